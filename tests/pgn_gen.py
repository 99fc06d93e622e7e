"""Seeded random PGN collections written by python-chess, for the PGN reader's differential tests
and its benchmark: random legal games with comments ([%clk] and [%eval] among them), NAGs, nested
variations, FEN starts (promotions and en passant close at hand), castling and results."""

from __future__ import annotations

import random

import chess
import chess.pgn

# Starts where promotions, castling and en passant come up within a few random moves.
FEN_STARTS = [
    "4k3/1P4P1/8/8/8/8/1p4p1/4K3 w - - 0 1",
    "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/2P5/8/3k4/8/8/5Kp1/8 b - - 0 1",
    "r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R w KQkq - 0 1",
]


def _pick(rng: random.Random, board: chess.Board) -> chess.Move | None:
    moves = list(board.legal_moves)
    if not moves:
        return None
    # Prefer captures, checks and promotions now and then, so SAN has x, + and = in it.
    special = [m for m in moves if m.promotion or board.is_capture(m) or board.is_castling(m)]
    if special and rng.random() < 0.35:
        return rng.choice(special)
    return rng.choice(moves)


def random_game(rng: random.Random, index: int, rich: bool = True, max_plies: int = 120) -> chess.pgn.Game:
    game = chess.pgn.Game()
    game.headers["Event"] = f"Generated {index}"
    game.headers["White"] = f"Player {rng.randrange(1000)}"
    game.headers["Black"] = f'Player "{rng.randrange(1000)}"'
    game.headers["Round"] = str(index)
    if rich and rng.random() < 0.2:
        game.setup(chess.Board(rng.choice(FEN_STARTS)))
    board = game.board()
    node: chess.pgn.GameNode = game
    if rich and rng.random() < 0.1:
        game.comments.append("before the first move")
        game.nags.add(rng.choice([10, 13]))
    clock = 300.0
    for _ in range(rng.randrange(10, max_plies)):
        move = _pick(rng, board)
        if move is None:
            break
        parent = node
        node = node.add_variation(move)
        if rich and rng.random() < 0.08:
            # A variation: an alternative to this move, a few moves deep.
            alts = [m for m in board.legal_moves if m != move]
            if alts:
                alt = rng.choice(alts)
                var = parent.add_variation(alt)
                if rng.random() < 0.5:
                    var.comments.append("another idea")
                if rng.random() < 0.3:
                    var.starting_comments.append("instead")
                    var.starting_nags.add(rng.choice([140, 142]))
                vb = board.copy(stack=False)
                vb.push(alt)
                for _ in range(rng.randrange(0, 4)):
                    m = _pick(rng, vb)
                    if m is None:
                        break
                    var = var.add_variation(m)
                    vb.push(m)
        board.push(move)
        clock = max(0.0, clock - rng.random() * 10)
        if rich:
            r = rng.random()
            if r < 0.3:
                node.set_clock(round(clock, 1))
                if rng.random() < 0.5:
                    node.set_eval(chess.engine.PovScore(chess.engine.Cp(rng.randrange(-500, 500)), chess.WHITE))
            elif r < 0.35:
                node.comments.append("a comment { with } no [%clk] inside"[: rng.randrange(5, 20)].replace("{", "").replace("}", ""))
            if rng.random() < 0.05:
                node.nags.add(rng.choice([1, 2, 3, 4, 5, 6, 14]))
    outcome = board.outcome()
    game.headers["Result"] = outcome.result() if outcome else rng.choice(["1-0", "0-1", "1/2-1/2", "*"])
    return game


def collection(seed: int, games: int, rich: bool = True) -> str:
    rng = random.Random(seed)
    return "\n\n".join(str(random_game(rng, i, rich)) for i in range(games)) + "\n"


def read_with_python_chess(path: str) -> list[chess.pgn.Game]:
    out = []
    with open(path, encoding="utf-8") as f:
        while (game := chess.pgn.read_game(f)) is not None:
            out.append(game)
    return out


TIME_CONTROLS = ["60+0", "180+0", "180+2", "300+0", "300+3", "600+0", "900+10", "1800+0", "-"]
TERMINATIONS = ["Normal", "Time forfeit", "Abandoned"]


def lichess_game(rng: random.Random, index: int, max_plies: int = 120) -> chess.pgn.Game:
    """A random game with the headers of a lichess dump (ratings now and then missing), a clock on
    every move and now and then evals."""
    game = random_game(rng, index, rich=False, max_plies=max_plies)
    h = game.headers
    h["Event"] = rng.choice(["Rated Blitz game", "Rated Bullet game", "Casual Rapid game"])
    h["Site"] = "https://lichess.org/" + "".join(rng.choice("abcdefghijkmnopqrstuvwxyzABCDEFGH0123456789") for _ in range(8))
    h["Date"] = f"2024.{rng.randrange(1, 13):02d}.{rng.randrange(1, 29):02d}"
    for side in ("WhiteElo", "BlackElo"):
        h[side] = str(rng.randrange(600, 2900)) if rng.random() < 0.95 else "?"
    tc = rng.choice(TIME_CONTROLS)
    h["TimeControl"] = tc
    h["ECO"] = f"{rng.choice('ABCDE')}{rng.randrange(100):02d}"
    h["Termination"] = rng.choice(TERMINATIONS)
    base, inc = (int(x) for x in tc.split("+")) if tc != "-" else (0, 0)
    clocks = [float(base), float(base)]
    evals = rng.random() < 0.2
    for i, node in enumerate(game.mainline()):
        if tc != "-":
            side = i % 2
            clocks[side] = max(0.0, clocks[side] - rng.randrange(0, max(2, base // 30)) + inc)
            node.set_clock(clocks[side])
        if evals:
            node.set_eval(chess.engine.PovScore(chess.engine.Cp(rng.randrange(-400, 400)), chess.WHITE))
    return game


def lichess_collection(seed: int, games: int, max_plies: int = 120) -> str:
    rng = random.Random(seed)
    return "\n\n".join(str(lichess_game(rng, i, max_plies)) for i in range(games)) + "\n"
