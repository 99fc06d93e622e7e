"""quorvik.batch side by side with its peers, ratios from one run.

    python bench/bench_batch.py [--quick]

The peers are benchmark tools only: pip install -r bench/requirements-bench.txt (rust-chess,
fastchess, bulletchess, cozy-chess-py) and, for pgx, scripts/requirements-pgx.txt. A peer that is
not installed is reported and left out. Positions are FEN texts of seeded random games. Every
figure is the best of several runs; the machine's other load shows in all of them alike.
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
import time
from collections.abc import Callable
from pathlib import Path

import chess
import numpy as np

from quorvik import Board, batch
from quorvik.libquorvik import Quorvik

from bench_python import random_game_fens

THREADS = os.cpu_count() or 1


def best(fn: Callable[[], object], repeat: int) -> float:
    """The fastest of `repeat` runs of fn(), in seconds."""
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        fn()
        times.append(time.perf_counter() - started)
    return min(times)


def peer(name: str):  # type: ignore[no-untyped-def]
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"  ({name} is not installed: pip install -r bench/requirements-bench.txt)")
        return None


def line(label: str, seconds: float, count: int, base: float | None = None, target: str = "") -> float:
    per = seconds / count * 1e6
    ratio = f"{base / per:8.1f}x" if base else " " * 9
    print(f"  {label:<52} {per:9.3f} us/pos {count / seconds / 1e6:8.2f} M pos/s {ratio} {target}")
    return per


def moves_section(fens: list[str], repeat: int) -> None:
    print(f"\nFEN list -> CSR moves ({len(fens)} positions)")
    loop = line("Python loop Quorvik(fen).moves()", best(lambda: [Quorvik(f).moves() for f in fens], repeat), len(fens))
    one = line("batch.legal_moves(fens, threads=1)", best(lambda: batch.legal_moves(fens, threads=1), repeat),
               len(fens), loop, "vs the loop (goal >= 5x)")
    line(f"batch.legal_moves(fens, threads={THREADS})",
         best(lambda: batch.legal_moves(fens, threads=THREADS), repeat), len(fens), one, "vs one thread (goal ~2x)")
    rust_chess = peer("rust_chess")
    if rust_chess is not None:
        def theirs() -> None:
            boards = rust_chess.BoardBatch.from_fens(fens)
            [list(g) for g in boards.generate_legal_moves()]

        rust = line("rust-chess BoardBatch.from_fens + listing", best(theirs, repeat), len(fens))
        print(f"  ours against rust-chess: {rust / one:.1f}x on one thread, "
              f"{rust / (best(lambda: batch.legal_moves(fens, threads=THREADS), repeat) / len(fens) * 1e6):.1f}x "
              f"on {THREADS} (goal >= 10x)")


def masks_section(fens: list[str], copies: int, repeat: int) -> None:
    packed = np.tile(batch.from_fens(fens), copies)
    n = len(packed)
    print(f"\nPacked -> legal action masks ({n} positions)")
    dense = line(f"legal_action_mask, (N, 4672) bool, threads={THREADS}",
                 best(lambda: batch.legal_action_mask(packed, threads=THREADS), repeat), n, target="(goal >= 5 M pos/s)")
    line("legal_action_mask, threads=1", best(lambda: batch.legal_action_mask(packed, threads=1), repeat), n)
    line(f"legal_action_mask packbits, (N, 584) uint8, threads={THREADS}",
         best(lambda: batch.legal_action_mask(packed, packbits=True, threads=THREADS), repeat), n)
    line(f"legal_actions, CSR int32, threads={THREADS}",
         best(lambda: batch.legal_actions(packed, threads=THREADS), repeat), n)
    buffer = np.empty((n, batch.ACTIONS), np.bool_)
    line("(memory alone: writing an (N, 4672) bool array once)", best(lambda: buffer.fill(False), repeat), n)
    if peer("pgx") is None:
        return
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
    from pgx_oracle import BATCH, PgxMasks

    oracle = PgxMasks()
    sample = fens[: 4 * BATCH]
    oracle(sample[:BATCH])  # compile
    theirs = line("pgx legal_action_mask (jit, vmap, CPU)", best(lambda: oracle(sample), max(1, repeat // 2)), len(sample))
    print(f"  ours against pgx: {theirs / dense:.0f}x (goal >= 100x)")


def planes_section(fens: list[str], repeat: int) -> None:
    print(f"\nPlanes, board construction from FEN included ({len(fens)} positions)")
    ours = line("batch.planes(fens, dtype=float32) (20 planes)",
                best(lambda: batch.planes(fens, dtype=np.float32, threads=THREADS), repeat), len(fens))
    line("batch.planes(fens) uint8", best(lambda: batch.planes(fens, threads=THREADS), repeat), len(fens))
    packed = batch.from_fens(fens)
    line("batch.planes(packed) uint8 (no FEN reading)", best(lambda: batch.planes(packed, threads=THREADS), repeat),
         len(fens))
    line("batch.planes(packed, dtype=float32)", best(lambda: batch.planes(packed, dtype=np.float32, threads=THREADS),
                                                     repeat), len(fens))
    # What any call returning a new float32 array of this size pays before computing anything: the
    # kernel hands over fresh pages, which are then written once.
    shape = (len(fens), batch.PLANES, 8, 8)
    line("(memory alone: a new (N, 20, 8, 8) float32 array written once)",
         best(lambda: np.empty(shape, np.float32).fill(0), repeat), len(fens))
    fastchess = peer("fastchess")
    if fastchess is not None:
        theirs = line("fastchess Board(fen).to_tensor() (18 planes, float32)",
                      best(lambda: [fastchess.Board(f).to_tensor() for f in fens], repeat), len(fens))
        print(f"  ours against fastchess: {theirs / ours:.1f}x (goal >= 10x)")


def fen_section(fens: list[str], repeat: int) -> None:
    print(f"\nFEN reading, one board per FEN text ({len(fens)} positions)")
    print(f"  {'':<40} {'one at a time':>14} {'all kept':>14}")
    rows: list[tuple[str, Callable[[str], object]]] = [("quorvik Quorvik(fen)", Quorvik), ("quorvik Board(fen)", Board)]
    for module, label, make in [
        ("fastchess", "fastchess Board(fen)", lambda m: m.Board),
        ("bulletchess", "bulletchess Board.from_fen(fen)", lambda m: m.Board.from_fen),
        ("cozy_chess", "cozy-chess-py Board.from_fen(fen)", lambda m: m.Board.from_fen),
    ]:
        m = peer(module)
        if m is not None:
            rows.append((label, make(m)))

    def one_at_a_time(make: Callable[[str], object]) -> None:
        for f in fens:
            make(f)

    # Rounds go over every reader in turn, so a burst of load from elsewhere falls on all alike;
    # each figure is its best round.
    singles = [float("inf")] * len(rows)
    kepts = [float("inf")] * len(rows)
    for _ in range(repeat):
        for i, (_label, make) in enumerate(rows):
            singles[i] = min(singles[i], best(lambda: one_at_a_time(make), 1))
            kepts[i] = min(kepts[i], best(lambda: [make(f) for f in fens], 1))
    figures = []
    for (label, _make), single, kept in zip(rows, singles, kepts):
        single, kept = single / len(fens) * 1e6, kept / len(fens) * 1e6
        figures.append((label, single, kept))
        print(f"  {label:<40} {single:9.3f} us/pos {kept:9.3f} us/pos")
    line("quorvik batch.from_fens(fens, threads=1) (packed records)",
         best(lambda: batch.from_fens(fens, threads=1), repeat), len(fens))
    peers = figures[2:]
    if peers:
        for column, name in ((1, "one at a time"), (2, "all kept")):
            fastest = min(f[column] for f in peers)
            print(f"  Quorvik(fen) against the fastest peer, {name}: {fastest / figures[0][column]:.2f}x (goal > 1)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer positions and runs")
    args = parser.parse_args()
    count, repeat, copies = (4000, 3, 5) if args.quick else (20000, 5, 10)
    fens = random_game_fens(count, seed=12345)
    print(f"quorvik.batch benchmark: {count} FENs from random games, {THREADS} threads available")
    moves_section(fens, repeat)
    masks_section(fens, copies, repeat)
    planes_section(fens, repeat)
    fen_section(fens, repeat)


if __name__ == "__main__":
    main()
