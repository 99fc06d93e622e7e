"""Training data figures, in one run on one collection: PGN reading in plies/s (a python-chess
pipeline, Debian's pgn-extract -Wuci, quorvik.pgn.read_plies and quorvik.data.convert on one and two
threads), bytes per position on disk, positions/s for Dataset.batches, and the projected time and
size for a collection of one million games.

    python bench/bench_data.py [--games 20000] [--python-chess-games 300] [--rounds 3]

The collection (cached under build/bench_data/) holds distinct random games with lichess's headers
(ratings, time control, ECO, termination, site, date) and a [%clk] comment on every move, so the
bytes per position are those of a lichess dump with clocks. It is written with quorvik.Board. Each
reader is timed in interleaved rounds (each once per round) and its best round kept, so a burst of
load from elsewhere falls on all of them alike.
"""

from __future__ import annotations

import argparse
import io
import logging
import os
import random
import shutil
import subprocess
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import TypeVar

import chess.pgn

from quorvik import Board, data, pgn

ROOT = Path(__file__).resolve().parent.parent
Key = TypeVar("Key")
TIME_CONTROLS = ["60+0", "180+0", "180+2", "300+0", "300+3", "600+0", "900+10"]


def _clock(seconds: int) -> str:
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def write_collection(path: Path, games: int, seed: int = 2025) -> None:
    """Random games with lichess's headers and a clock on every move."""
    rng = random.Random(seed)
    out = []
    for i in range(games):
        board = Board()
        tc = rng.choice(TIME_CONTROLS)
        base, inc = (int(x) for x in tc.split("+"))
        clocks = [base, base]
        words = []
        for ply in range(rng.randrange(20, 160)):
            moves = list(board.legal_moves)
            if not moves:
                break
            captures = [m for m in moves if board.is_capture(m)]
            move = rng.choice(captures) if captures and rng.random() < 0.3 else rng.choice(moves)
            if ply % 2 == 0:
                words.append(f"{ply // 2 + 1}.")
            words.append(board.san(move))
            board.push(move)
            side = ply % 2
            clocks[side] = max(0, clocks[side] - rng.randrange(0, max(2, base // 25)) + inc)
            words.append(f"{{ [%clk {_clock(clocks[side])}] }}")
        outcome = board.outcome()
        result = outcome.result() if outcome else rng.choice(["1-0", "0-1", "1/2-1/2"])
        site = "".join(rng.choice("abcdefghijkmnopqrstuvwxyzABCDEFGH0123456789") for _ in range(8))
        white, black = rng.randrange(800, 2800), rng.randrange(800, 2800)
        out.append(
            f'[Event "Rated game"]\n[Site "https://lichess.org/{site}"]\n[Date "2025.01.{rng.randrange(1, 29):02d}"]\n'
            f'[Round "-"]\n[White "player{rng.randrange(100000)}"]\n[Black "player{rng.randrange(100000)}"]\n'
            f'[Result "{result}"]\n[WhiteElo "{white}"]\n[BlackElo "{black}"]\n[TimeControl "{tc}"]\n'
            f'[ECO "{rng.choice("ABCDE")}{rng.randrange(100):02d}"]\n[Termination "Normal"]\n\n'
            + " ".join(words) + f" {result}\n\n"
        )
    tmp = path.with_suffix(".tmp")
    tmp.write_text("".join(out), encoding="utf-8")
    tmp.rename(path)


def collection(games: int) -> Path:
    path = ROOT / "build" / "bench_data" / f"lichess-like-{games}.pgn"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        print(f"writing {path.relative_to(ROOT)} ...", flush=True)
        write_collection(path, games)
    return path


def python_chess_pipeline(text: str, games: int) -> tuple[int, float]:
    """read_game, push every move, record the moves: (plies, seconds) for the first games."""
    cut = 0
    for _ in range(games):
        nxt = text.find("\n\n[Event", cut + 1)
        cut = len(text) if nxt < 0 else nxt
    handle = io.StringIO(text[:cut])
    start = time.perf_counter()
    plies = 0
    while (game := chess.pgn.read_game(handle)) is not None:
        board = game.board()
        moves = []
        for move in game.mainline_moves():
            board.push(move)
            moves.append(move.uci())
        plies += len(moves)
    return plies, time.perf_counter() - start


def best(rounds: int, runs: dict[Key, Callable[[], object]]) -> dict[Key, float]:
    """The best time of each run over interleaved rounds."""
    times = {name: float("inf") for name in runs}
    for _ in range(rounds):
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            times[name] = min(times[name], time.perf_counter() - start)
    return times


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--games", type=int, default=20_000)
    ap.add_argument("--python-chess-games", type=int, default=300)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--batch-size", type=int, default=1024)
    ap.add_argument("--batch-positions", type=int, default=500_000, help="positions per batches timing")
    args = ap.parse_args()
    logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)

    path = collection(args.games)
    size = path.stat().st_size
    plies = pgn.read_plies(path, threads=2)
    total_plies, games = len(plies), len(plies.headers)
    print(f"collection: {path.relative_to(ROOT)}: {games} games, {total_plies} plies, {size / 1e6:.1f} MB, "
          f"{total_plies / games:.1f} plies a game, a clock on every move")
    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))

    # 1. Reading PGN.
    pc_plies, pc_seconds = python_chess_pipeline(path.read_text(encoding="utf-8"), args.python_chess_games)
    rates: dict[str, float] = {"python-chess: read_game, push, record the moves": pc_plies / pc_seconds}
    work = Path(tempfile.mkdtemp(prefix="bench_data_"))
    counter = [0]

    def convert(threads: int) -> Callable[[], None]:
        def run() -> None:
            counter[0] += 1
            out = work / f"run{counter[0]}"
            data.convert(path, out, threads=threads)
            if threads == 2:
                shutil.rmtree(work / "kept", ignore_errors=True)
                out.rename(work / "kept")
            else:
                shutil.rmtree(out)
        return run

    runs: dict[str, Callable[[], object]] = {}
    extract = shutil.which("pgn-extract") or "/usr/games/pgn-extract"
    if Path(extract).exists():
        runs["pgn-extract -Wuci (one process)"] = lambda: subprocess.run(
            [extract, "-s", "-Wuci", "-o", "/dev/null", str(path)], check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs["quorvik.pgn.read_plies, 1 thread"] = lambda: pgn.read_plies(path, threads=1) and None
    runs["quorvik.pgn.read_plies, 2 threads"] = lambda: pgn.read_plies(path, threads=2) and None
    # What convert reads: the clocks too.
    runs["quorvik.pgn.read_plies, annotations=True, 2 threads"] = (
        lambda: pgn.read_plies(path, threads=2, annotations=True) and None)
    runs["quorvik.data.convert, 1 thread"] = convert(1)
    runs["quorvik.data.convert, 2 threads"] = convert(2)
    for name, seconds in best(args.rounds, runs).items():
        rates[name] = total_plies / seconds
    base = rates["python-chess: read_game, push, record the moves"]
    peer = rates.get("pgn-extract -Wuci (one process)")
    print()
    print(f"{'PGN reading':52} {'plies/s':>12} {'x python-chess':>15} {'x pgn-extract':>14}")
    for name, rate in rates.items():
        vs = f"{rate / peer:14.2f}" if peer else f"{'-':>14}"
        print(f"{name:52} {rate:12,.0f} {rate / base:15.1f} {vs}")
    print(f"(python-chess read the first {args.python_chess_games} games, {pc_plies} plies; its rate is extrapolated)")

    # 2. On disk.
    manifest = data.Dataset(work / "kept").manifest
    kept, positions, nbytes = manifest["games"], manifest["positions"], manifest["bytes"]
    print()
    print(f"dataset: {kept} games kept of {manifest['read']}, {positions} positions, {nbytes / 1e6:.2f} MB in "
          f"{len(manifest['shards'])} shards: {nbytes / positions:.2f} bytes per position "
          f"(PGN text: {size / total_plies:.1f} bytes per ply; the packed record of quorvik.batch: 48)")

    # 3. Batches: each kind timed over the same number of positions in interleaved rounds.
    ds = data.Dataset(work / "kept")
    limit = min(len(ds), args.batch_positions)
    kinds = [(obs, threads, mask) for obs in data.OBSERVATIONS for threads in (1, 2) for mask in (False, True)
             if not (obs == "pgx" and mask)]

    def batches(observation: str, threads: int, mask: bool) -> Callable[[], None]:
        def run() -> None:
            n = 0
            for b in ds.batches(args.batch_size, observation=observation, threads=threads, legal_action_mask=mask):
                n += len(b["action"])
                if n >= limit:
                    break
        return run

    times = best(args.rounds, {k: batches(*k) for k in kinds})
    print()
    print(f"{'Dataset.batches, shuffled, batch size ' + str(args.batch_size):52} {'positions/s':>12}")
    for (observation, threads, mask), seconds in times.items():
        label = f"{observation}, {threads} thread{'s' if threads > 1 else ''}" + (", legal_action_mask" if mask else "")
        print(f"{label:52} {limit / seconds:12,.0f}")

    # 4. A million games.
    convert_rate = rates["quorvik.data.convert, 2 threads"]
    plies_per_game = total_plies / games
    seconds = 1e6 * plies_per_game / convert_rate
    print()
    print(f"one million games like these ({plies_per_game:.0f} plies a game, {1e6 * size / games / 1e9:.2f} GB "
          f"of PGN): convert on 2 threads {seconds / 60:.1f} minutes, dataset "
          f"{1e6 * nbytes / manifest['read'] / 1e9:.2f} GB; python-chess's pipeline "
          f"{1e6 * plies_per_game / base / 3600:.1f} hours on one core")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
