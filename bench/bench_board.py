"""quorvik.Board against python-chess's Board, per call, on the same positions, in one run.

Prints microseconds per call for each and the ratio python-chess / quorvik. The positions are
every ply of seeded random games (openings, middle games and endings alike); a call is one
position's worth: construct from FEN, list the legal moves, push_uci + pop, push_san + pop, the SAN
of every legal move, outcome(). The last row plays one seeded random game of up to 200 plies (moves
chosen beforehand, so both libraries play the same game), listing the legal moves, writing the SAN
of the move and pushing it at each ply. Goals: 20x per call, 30x for the game.

Usage: python bench/bench_board.py [--quick]
"""

from __future__ import annotations

import argparse
import random
from collections.abc import Callable
from typing import Any

import chess

import quorvik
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


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer positions and shorter runs")
    args = parser.parse_args()
    min_time = 0.1 if args.quick else 0.5
    positions = random_positions(100 if args.quick else 400, seed=2024)
    game = random_game(200, seed=7)
    per_position = len(positions)

    ours = cases(quorvik, positions, game)
    theirs = cases(chess, positions, game)
    print(f"{len(positions)} positions from random games; game of {len(game)} plies; "
          f"python-chess {chess.__version__}")
    print(f"{'case':34s} {'python-chess us':>16s} {'quorvik us':>11s} {'ratio':>8s}  goal")
    for name in ours:
        count = 1 if name.startswith("200-ply") else per_position
        t_theirs = per_call_us(theirs[name], min_time) / count
        t_ours = per_call_us(ours[name], min_time) / count
        ratio = t_theirs / t_ours
        goal = 30 if name.startswith("200-ply") else (20 if "claim" not in name else None)
        mark = "" if goal is None else (f"{goal}x ok" if ratio >= goal else f"{goal}x BELOW")
        print(f"{name:34s} {t_theirs:16.2f} {t_ours:11.3f} {ratio:7.1f}x  {mark}")


if __name__ == "__main__":
    main()
