"""quorvik.Board against python-chess's Board, per call, on the same positions, in one run.

Prints microseconds per call for each and the ratio python-chess / quorvik. The positions are
every ply of seeded random games (openings, middle games and endings alike); a call is one
position's worth: construct from FEN, list the legal moves, push_uci + pop, push_san + pop, the SAN
of every legal move, outcome(). The next row plays one seeded random game of up to 200 plies (moves
chosen beforehand, so both libraries play the same game), listing the legal moves, writing the SAN
of the move and pushing it at each ply. Goals: 20x per call, 30x for the game.

Then every call of the rest of python-chess's Board surface (EPD, attacks and pins, editing,
generators and notation, move tests, transforms, the module's square helpers, packed setups), SVG
pictures and PGN writing, each against python-chess's own; goal 20x. A row's time is per call: a
row that calls once per square or per legal move divides by the number of calls.

Usage: python bench/bench_board.py [--quick] [--only SUBSTRING]
"""

from __future__ import annotations

import argparse
import io
import random
from collections.abc import Callable
from typing import Any

import chess
import chess.pgn
import chess.svg

import quorvik
import quorvik.pgn
import quorvik.svg
from bench_python import per_call_us


def random_positions(count: int, seed: int) -> list[tuple[str, str]]:
    """(FEN, a legal move in UCI) for every ply of seeded random games, count in all."""
    rng = random.Random(seed)
    out: list[tuple[str, str]] = []
    while len(out) < count:
        board = chess.Board()
        while len(out) < count and board.ply() < 200:
            moves = list(board.legal_moves)
            if not moves:
                break
            move = rng.choice(moves)
            out.append((board.fen(), move.uci()))
            board.push(move)
    return out


def random_game(plies: int, seed: int) -> list[str]:
    rng = random.Random(seed)
    board = chess.Board()
    for _ in range(plies):
        moves = list(board.legal_moves)
        if not moves:
            break
        board.push(rng.choice(moves))
    return [m.uci() for m in board.move_stack]


def cases(lib: Any, positions: list[tuple[str, str]], game: list[str]) -> dict[str, Callable[[], object]]:
    """The timed calls for one library (chess or quorvik: the same API)."""
    fens = [fen for fen, _ in positions]
    boards = [lib.Board(fen) for fen in fens]
    ucis = [uci for _, uci in positions]
    sans = [chess.Board(fen).san(chess.Move.from_uci(uci)) for fen, uci in positions]
    moves = [list(b.legal_moves) for b in boards]
    move_type = lib.Move

    def construct() -> None:
        for fen in fens:
            lib.Board(fen)

    def listing() -> None:
        for b in boards:
            list(b.legal_moves)

    def uci_push_pop() -> None:
        for b, uci in zip(boards, ucis):
            b.push_uci(uci)
            b.pop()

    def san_push_pop() -> None:
        for b, san in zip(boards, sans):
            b.push_san(san)
            b.pop()

    def san_all() -> None:
        for b, ms in zip(boards, moves):
            for m in ms:
                b.san(m)

    def outcome() -> None:
        for b in boards:
            b.outcome()

    def outcome_claim() -> None:
        for b in boards:
            b.outcome(claim_draw=True)

    def play_game() -> None:
        b = lib.Board()
        for uci in game:
            list(b.legal_moves)
            m = move_type.from_uci(uci)
            b.san(m)
            b.push(m)

    return {
        "Board(fen)": construct,
        "list(legal_moves)": listing,
        "push_uci + pop": uci_push_pop,
        "push_san + pop": san_push_pop,
        "san() of every legal move": san_all,
        "outcome()": outcome,
        "outcome(claim_draw=True)": outcome_claim,
        "200-ply game, SAN of each move": play_game,
    }


def surface_cases(lib: Any, positions: list[tuple[str, str]], game: list[str]) -> dict[str, tuple[Callable[[], object], int]]:
    """The rest of the Board surface: name -> (one run over the positions, calls in one run)."""
    ours = lib is quorvik
    fens = [fen for fen, _ in positions]
    boards = [lib.Board(fen) for fen in fens]
    scratch = [lib.Board(fen) for fen in fens]
    n = len(boards)
    legal = [list(b.legal_moves) for b in boards]
    pseudo = [list(b.pseudo_legal_moves) for b in boards]
    pieces = [b.piece_map() for b in boards]
    epds = [chess.Board(fen).epd() for fen in fens]
    ops_texts = [e + (f" bm {chess.Board(f).san(chess.Move.from_uci(u))};" if u else "") + ' id "x";'
                 for e, (f, u) in zip(epds, positions)]
    uci_moves = [lib.Move.from_uci(u) for _, u in positions]
    empty_square = [next(s for s in range(64) if b.piece_at(s) is None) for b in boards]
    knight = lib.Piece(lib.KNIGHT, lib.WHITE)
    lines = []
    for fen in fens:
        b = chess.Board(fen)
        line = []
        for _ in range(8):
            moves = list(b.legal_moves)
            if not moves:
                break
            line.append(moves[len(moves) // 2])
            b.push(line[-1])
        lines.append([lib.Move.from_uci(m.uci()) for m in line])
    rank2 = lib.BB_RANK_2 | lib.BB_RANK_7
    packs = [b.pack() for b in boards]
    total_legal = sum(len(m) for m in legal)
    total_pseudo = sum(len(m) for m in pseudo)
    few = boards[:40]
    few_moves = uci_moves[:40]
    squares64 = range(64)

    played = lib.Board()
    for u in game:
        played.push(lib.Move.from_uci(u))
    svg_board = quorvik.svg.board if ours else chess.svg.board
    pgn_game = quorvik.pgn.Game if ours else chess.pgn.Game

    gen = random.Random(3)
    import sys
    from pathlib import Path
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
    import pgn_gen

    texts = [str(pgn_gen.random_game(gen, i)) for i in range(20)]
    if ours:
        read = [g for t in texts for g in quorvik.pgn.read_games(io.StringIO(t), comments=True, variations=True)]

        def write_many() -> None:
            quorvik.pgn.write_games(io.StringIO(), read)
    else:
        parsed = [chess.pgn.read_game(io.StringIO(t)) for t in texts]

        def write_many() -> None:
            out = io.StringIO()
            for g in parsed:
                g.accept(chess.pgn.FileExporter(out))

    def each(f: Callable[[Any], object]) -> Callable[[], None]:
        def run() -> None:
            for b in boards:
                f(b)
        return run

    def each_square(f: Callable[[Any, int], object]) -> Callable[[], None]:
        def run() -> None:
            for b in boards:
                for s in squares64:
                    f(b, s)
        return run

    def each_legal(f: Callable[[Any, Any], object]) -> Callable[[], None]:
        def run() -> None:
            for b, ms in zip(boards, legal):
                for m in ms:
                    f(b, m)
        return run

    def each_pseudo(f: Callable[[Any, Any], object]) -> Callable[[], None]:
        def run() -> None:
            for b, ms in zip(boards, pseudo):
                for m in ms:
                    f(b, m)
        return run

    def set_epd() -> None:
        for b, t in zip(scratch, ops_texts):
            b.set_epd(t)

    def from_epd() -> None:
        for t in ops_texts:
            lib.Board.from_epd(t)

    def set_piece_map() -> None:
        for b, p in zip(scratch, pieces):
            b.set_piece_map(p)

    def set_and_remove() -> None:
        for b, s in zip(scratch, empty_square):
            b.set_piece_at(s, knight)
            b.remove_piece_at(s)

    def set_board_fen() -> None:
        for b, fen in zip(scratch, fens):
            b.set_board_fen(fen.split()[0])

    def set_castling() -> None:
        for b in scratch:
            b.set_castling_fen("KQkq")

    def castling_assign() -> None:
        for b in scratch:
            b.castling_rights = lib.BB_A1 | lib.BB_H8

    def ep_assign() -> None:
        for b in scratch:
            b.ep_square = None

    def masks() -> None:
        for b in boards:
            b.occupied, b.pawns, b.knights, b.bishops, b.rooks, b.queens, b.kings, b.occupied_co

    def variation() -> None:
        for b, line in zip(boards, lines):
            b.variation_san(line)

    def find() -> None:
        for b, m in zip(boards, uci_moves):
            b.find_move(m.from_square, m.to_square, m.promotion)

    def parse_uci() -> None:
        for b, (_, u) in zip(boards, positions):
            b.parse_uci(u)

    def apply_twice(f: Callable[[Any], None]) -> Callable[[], None]:
        def run() -> None:
            for b in scratch:
                f(b)
                f(b)
        return run

    def helpers() -> None:
        for s in squares64:
            lib.square(s & 7, s >> 3), lib.square_file(s), lib.square_rank(s), lib.square_distance(s, 63 - s)
            lib.square_mirror(s), lib.square_name(s)

    def piece_names() -> None:
        for t in lib.PIECE_TYPES:
            lib.piece_name(t), lib.piece_symbol(t), lib.Piece(t, True).unicode_symbol(), lib.Piece(t, False).unicode_symbol()

    def unpack() -> None:
        for b, p in zip(scratch, packs):
            b.unpack(p)

    def svg() -> None:
        for b, m in zip(few, few_moves):
            svg_board(b, size=390, lastmove=m)

    def from_board() -> None:
        str(pgn_game.from_board(played))

    return {
        "epd()": (each(lambda b: b.epd()), n),
        "epd(operations)": (lambda: [b.epd({"bm": [m], "id": "x", "acd": 12}) for b, m in zip(boards, uci_moves)], n),
        "set_epd(text with bm, id)": (set_epd, n),
        "Board.from_epd": (from_epd, n),
        "attacks(sq), every square": (each_square(lambda b, s: b.attacks(s)), 64 * n),
        "attacks_mask(sq)": (each_square(lambda b, s: b.attacks_mask(s)), 64 * n),
        "attackers(color, sq)": (each_square(lambda b, s: b.attackers(lib.WHITE, s)), 64 * n),
        "attackers_mask(color, sq)": (each_square(lambda b, s: b.attackers_mask(lib.BLACK, s)), 64 * n),
        "is_attacked_by(color, sq)": (each_square(lambda b, s: b.is_attacked_by(lib.WHITE, s)), 64 * n),
        "pin(color, sq)": (each_square(lambda b, s: b.pin(lib.WHITE, s)), 64 * n),
        "pin_mask(color, sq)": (each_square(lambda b, s: b.pin_mask(lib.BLACK, s)), 64 * n),
        "is_pinned(color, sq)": (each_square(lambda b, s: b.is_pinned(lib.WHITE, s)), 64 * n),
        "checkers()": (each(lambda b: b.checkers()), n),
        "checkers_mask()": (each(lambda b: b.checkers_mask()), n),
        "king(color)": (each(lambda b: b.king(lib.WHITE)), n),
        "piece_map()": (each(lambda b: b.piece_map()), n),
        "set_piece_map(map)": (set_piece_map, n),
        "piece_type_at(sq)": (each_square(lambda b, s: b.piece_type_at(s)), 64 * n),
        "color_at(sq)": (each_square(lambda b, s: b.color_at(s)), 64 * n),
        "set_piece_at + remove_piece_at": (set_and_remove, 2 * n),
        "clear()": (apply_twice(lambda b: b.clear()), 2 * n),
        "clear_board()": (apply_twice(lambda b: b.clear_board()), 2 * n),
        "reset_board()": (apply_twice(lambda b: b.reset_board()), 2 * n),
        "Board.empty()": (each(lambda b: lib.Board.empty()), n),
        "board_fen()": (each(lambda b: b.board_fen()), n),
        "set_board_fen(text)": (set_board_fen, n),
        "set_castling_fen(text)": (set_castling, n),
        "castling_rights (read)": (each(lambda b: b.castling_rights), n),
        "castling_rights = mask": (castling_assign, n),
        "ep_square = None": (ep_assign, n),
        "occupied, pawns, ... masks (8 reads)": (masks, 8 * n),
        "list(pseudo_legal_moves)": (each(lambda b: list(b.pseudo_legal_moves)), n),
        "generate_legal_moves(masks)": (each(lambda b: list(b.generate_legal_moves(rank2, lib.BB_ALL))), n),
        "generate_legal_captures()": (each(lambda b: list(b.generate_legal_captures())), n),
        "generate_pseudo_legal_moves()": (each(lambda b: list(b.generate_pseudo_legal_moves())), n),
        "lan() of every legal move": (each_legal(lambda b, m: b.lan(m)), total_legal),
        "variation_san(8 moves)": (variation, n),
        "find_move(from, to)": (find, n),
        "parse_uci(text)": (parse_uci, n),
        "is_pseudo_legal(move)": (each_pseudo(lambda b, m: b.is_pseudo_legal(m)), total_pseudo),
        "gives_check(move)": (each_legal(lambda b, m: b.gives_check(m)), total_legal),
        "gives_checkmate(move)": (each_legal(lambda b, m: b.gives_checkmate(m)), total_legal),
        "is_into_check(pseudo-legal move)": (each_pseudo(lambda b, m: b.is_into_check(m)), total_pseudo),
        "was_into_check()": (each(lambda b: b.was_into_check()), n),
        "is_irreversible(move)": (each_legal(lambda b, m: b.is_irreversible(m)), total_legal),
        "is_zeroing(move)": (each_legal(lambda b, m: b.is_zeroing(m)), total_legal),
        "is_capture(move)": (each_legal(lambda b, m: b.is_capture(m)), total_legal),
        "is_en_passant(move)": (each_legal(lambda b, m: b.is_en_passant(m)), total_legal),
        "is_castling(move)": (each_legal(lambda b, m: b.is_castling(m)), total_legal),
        "is_kingside_castling(move)": (each_legal(lambda b, m: b.is_kingside_castling(m)), total_legal),
        "has_legal_en_passant()": (each(lambda b: b.has_legal_en_passant()), n),
        "is_valid()": (each(lambda b: b.is_valid()), n),
        "status()": (each(lambda b: b.status()), n),
        "mirror()": (each(lambda b: b.mirror()), n),
        "transform(flip_horizontal)": (each(lambda b: b.transform(lib.flip_horizontal)), n),
        "apply_mirror()": (apply_twice(lambda b: b.apply_mirror()), 2 * n),
        "apply_transform(rotate_180)": (apply_twice(lambda b: b.apply_transform(lib.rotate_180)), 2 * n),
        "copy(stack=False)": (each(lambda b: b.copy(stack=False)), n),
        "root()": (each(lambda b: b.root()), n),
        "ply()": (each(lambda b: b.ply()), n),
        "unicode()": (each(lambda b: b.unicode()), n),
        "pack()": (each(lambda b: b.pack()), n),
        "unpack(bytes)": (unpack, n),
        "square helpers (6 calls a square)": (helpers, 6 * 64),
        "piece_name, piece_symbol, unicode_symbol": (piece_names, 24),
        "svg.board(board, lastmove=...)": (svg, len(few)),
        "Game.from_board + str, 200 plies": (from_board, 1),
        "write_games, 20 games with comments": (write_many, 1),
    }


# python-chess calls under this many microseconds cannot be beaten 20x: that is 40 ns, a method call.
FLOOR_US = 0.8


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer positions and shorter runs")
    parser.add_argument("--only", default="", help="only the rows whose name holds this text")
    args = parser.parse_args()
    min_time = 0.1 if args.quick else 0.5
    positions = random_positions(100 if args.quick else 400, seed=2024)
    game = random_game(200, seed=7)
    per_position = len(positions)

    ours = cases(quorvik, positions, game)
    theirs = cases(chess, positions, game)
    print(f"{len(positions)} positions from random games; game of {len(game)} plies; "
          f"python-chess {chess.__version__}")
    print(f"{'case':40s} {'python-chess us':>16s} {'quorvik us':>11s} {'ratio':>8s}  goal")
    for name in ours:
        if args.only not in name:
            continue
        count = 1 if name.startswith("200-ply") else per_position
        t_theirs = per_call_us(theirs[name], min_time) / count
        t_ours = per_call_us(ours[name], min_time) / count
        ratio = t_theirs / t_ours
        goal = 30 if name.startswith("200-ply") else (20 if "claim" not in name else None)
        mark = "" if goal is None else (f"{goal}x ok" if ratio >= goal else f"{goal}x BELOW")
        print(f"{name:40s} {t_theirs:16.2f} {t_ours:11.3f} {ratio:7.1f}x  {mark}")

    ours_more = surface_cases(quorvik, positions, game)
    theirs_more = surface_cases(chess, positions, game)
    below = []
    floor = []
    for name, (run, count) in ours_more.items():
        if args.only not in name:
            continue
        t_theirs = per_call_us(theirs_more[name][0], min_time) / count
        t_ours = per_call_us(run, min_time) / count
        ratio = t_theirs / t_ours
        mark = "20x ok" if ratio >= 20 else "20x BELOW"
        if ratio < 20:
            below.append(name)
            if t_theirs < FLOOR_US:
                floor.append(name)
        print(f"{name:40s} {t_theirs:16.3f} {t_ours:11.3f} {ratio:7.1f}x  {mark}")
    print(f"surface calls below 20x: {len(below)} of {len(ours_more)}")
    if floor:
        print(f"of these, {len(floor)} take python-chess under {FLOOR_US} us (an attribute read or a few lines of "
              f"Python there): 20x would need under {1000 * FLOOR_US / 20:.0f} ns a call, the floor of any call "
              "through an extension type (a Cython method call alone costs some 40-60 ns, a new int or SquareSet "
              "some 20 more):")
        print("  " + ", ".join(floor))


if __name__ == "__main__":
    main()
