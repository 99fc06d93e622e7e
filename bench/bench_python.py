"""Per-call cost of the Python API side by side with python-chess.

Prints a table of microseconds per call and the ratio python-chess / quorvik.
Targets: at least 20x for construction plus the array listing, at least 5x for
the Move-object and text forms. Usage: python bench/bench_python.py [--quick]
"""

import argparse
import random
import time

import chess

from quorvik.libquorvik import Quorvik

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"


def per_call_us(fn, min_time):
    """Best-of-five microseconds per call of fn(), each run lasting about min_time."""
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        elapsed = time.perf_counter() - t0
        if elapsed >= min_time / 5:
            break
        n *= 2
    best = elapsed
    for _ in range(4):
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        best = min(best, time.perf_counter() - t0)
    return best / n * 1e6


def random_game_fens(count, seed):
    """FEN texts of every position along seeded random games, count in all."""
    rng = random.Random(seed)
    fens = []
    while len(fens) < count:
        board = chess.Board()
        while len(fens) < count and not board.is_game_over(claim_draw=False) and board.ply() < 200:
            fens.append(board.fen())
            board.push(rng.choice(list(board.legal_moves)))
    return fens


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter runs and a 2,000 position batch")
    args = parser.parse_args()
    min_time = 0.1 if args.quick else 0.5
    batch_size = 2000 if args.quick else 10000

    rows = []  # (case, ours us, python-chess us, target ratio or None)
    for name, fen in (("start", START), ("kiwipete", KIWIPETE)):
        q, board = Quorvik(fen), chess.Board(fen)
        cases = [
            ("construct", lambda: Quorvik(fen), lambda: chess.Board(fen), None),
            ("moves() array", q.moves, lambda: list(board.legal_moves), None),
            ("legal_moves() objects", q.legal_moves, lambda: [m.uci() for m in board.legal_moves], 5),
            ("moves(as_string=True)", lambda: q.moves(as_string=True),
             lambda: [m.uci() for m in board.legal_moves], 5),
            ("construct + array", lambda: Quorvik(fen).moves(),
             lambda: list(chess.Board(fen).legal_moves), 20),
            ("construct + objects", lambda: Quorvik(fen).legal_moves(),
             lambda: [m.uci() for m in chess.Board(fen).legal_moves], 5),
            ("construct + text", lambda: Quorvik(fen).moves(as_string=True),
             lambda: [m.uci() for m in chess.Board(fen).legal_moves], 5),
        ]
        for case, ours, theirs, target in cases:
            rows.append((f"{name}: {case}", per_call_us(ours, min_time), per_call_us(theirs, min_time), target))

    fens = random_game_fens(batch_size, seed=12345)

    def ours_batch():
        return [Quorvik(f).moves() for f in fens]

    def theirs_batch():
        return [list(chess.Board(f).legal_moves) for f in fens]

    # Same answers before timing: the batch compares like with like.
    for f, a, b in zip(fens, ours_batch(), theirs_batch()):
        assert len(a) == len(b), f
    ours_s = min(_timed(ours_batch) for _ in range(3))
    theirs_s = min(_timed(theirs_batch) for _ in range(3))
    rows.append((f"batch of {len(fens)} FENs: construct + array", ours_s / len(fens) * 1e6,
                 theirs_s / len(fens) * 1e6, 20))

    width = max(len(r[0]) for r in rows)
    print(f"{'case':<{width}}  {'quorvik us':>11}  {'python-chess us':>15}  {'ratio':>7}  target")
    for case, ours, theirs, target in rows:
        ratio = theirs / ours
        verdict = "" if target is None else (f">={target}x " + ("ok" if ratio >= target else "MISSED"))
        print(f"{case:<{width}}  {ours:>11.3f}  {theirs:>15.3f}  {ratio:>6.1f}x  {verdict}")
    print(f"batch totals: quorvik {ours_s * 1e3:.1f} ms, python-chess {theirs_s * 1e3:.1f} ms")


def _timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


if __name__ == "__main__":
    main()
