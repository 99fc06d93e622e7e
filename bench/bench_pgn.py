"""PGN reading speed: python-chess's read_game loop, Debian's pgn-extract converting to UCI
(-Wuci), and quorvik.pgn.read_plies on one and two threads, on the same collection, in one run;
then the peak memory and time of python-chess and quorvik on hostile input.

    python bench/bench_pgn.py [--games 100000] [--unique 1000] [--python-chess-games 1000]
    python bench/bench_pgn.py --hostile-only

The collection (cached under build/bench_pgn/) is written by python-chess: --unique seeded random
games with checks, captures, castling and promotions, each repeated with its own headers until
--games games (writing 100,000 distinct games with python-chess takes longer than reading them).
python-chess reads only the first --python-chess-games games; its rate is extrapolated.
"""

from __future__ import annotations

import argparse
import io
import logging
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import chess.pgn

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
import pgn_gen  # noqa: E402

from quorvik import pgn  # noqa: E402


def collection(games: int, unique: int) -> Path:
    out = ROOT / "build" / "bench_pgn" / f"games-{games}-{unique}.pgn"
    if out.exists():
        return out
    out.parent.mkdir(parents=True, exist_ok=True)
    rng = pgn_gen.random.Random(2024)
    bodies = []
    for i in range(unique):
        g = pgn_gen.random_game(rng, i, rich=False, max_plies=160)
        text = str(g)
        bodies.append(text[text.index("\n\n") + 2 :])
    tmp = out.with_suffix(".tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        for i in range(games):
            body = bodies[i % unique]
            result = body.rsplit(" ", 1)[-1].strip()
            f.write(
                f'[Event "Bench {i}"]\n[Site "quorvik"]\n[Date "2024.01.01"]\n[Round "{i}"]\n'
                f'[White "Player {i % 997}"]\n[Black "Player {i % 991}"]\n[Result "{result}"]\n\n{body}\n\n'
            )
    tmp.rename(out)
    return out


# Hostile input, each read whole by each reader in a fresh process: what it costs at the peak.
HOSTILE = {
    "variations nested 10,000 deep (50 kB)": "'1. e4 e5 ' + '( e5 ' * 10_000 + ')' * 10_000 + ' *\\n'",
    "350,000 games of '*' (1 MB)": "'*\\n\\n' * 350_000",
    "16 MB without a line break": "'1. e4 e5 ' + 'x' * (16 << 20)",
}

HOSTILE_CHILD = """
import io, logging, sys, time
def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))
text = {text}
if sys.argv[1] == "python-chess":
    import chess.pgn
    logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)
    handle = io.StringIO(text)
    def read():
        n = 0
        while chess.pgn.read_game(handle) is not None:
            n += 1
        return n
else:
    from quorvik import pgn
    handle = io.BytesIO(text.encode())
    def read():
        return sum(1 for _ in pgn.read_games(handle, variations=True))
del text  # each reader's input is made before the count starts, in the form it reads
before = status("VmRSS:")
start = time.perf_counter()
games = read()
print(games, time.perf_counter() - start, (status("VmHWM:") - before) / 1024)
"""


def hostile() -> None:
    print()
    print(f"{'hostile input (read whole, fresh process)':40} {'reader':13} {'games':>7} {'seconds':>8} {'peak MiB':>9}")
    for name, text in HOSTILE.items():
        for reader in ("python-chess", "quorvik"):
            out = subprocess.run([sys.executable, "-c", HOSTILE_CHILD.format(text=text), reader],
                                 capture_output=True, text=True, check=True)
            games, seconds, mib = out.stdout.split()
            print(f"{name:40} {reader:13} {int(games):7d} {float(seconds):8.2f} {float(mib):9.1f}")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--games", type=int, default=100_000)
    ap.add_argument("--unique", type=int, default=1000)
    ap.add_argument("--python-chess-games", type=int, default=1000)
    ap.add_argument("--hostile-only", action="store_true", help="only the hostile-input table")
    args = ap.parse_args()
    logging.getLogger("chess.pgn").setLevel(logging.CRITICAL)
    if args.hostile_only:
        hostile()
        return

    path = collection(args.games, args.unique)
    data = path.read_bytes()
    plies = pgn.read_plies(path, threads=1)
    print(f"collection: {path.relative_to(ROOT)}: {len(plies.headers)} games, {len(plies)} plies, "
          f"{len(data) / 1e6:.1f} MB, {len(plies) / len(plies.headers):.1f} plies a game")
    print("load average at start: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    rows: list[tuple[str, float]] = []

    # python-chess: the read_game loop over the first games, extrapolated.
    text = data.decode("utf-8")
    cut = 0
    for _ in range(args.python_chess_games):
        cut = text.index("\n\n[Event", cut + 1) if "\n\n[Event" in text[cut + 1 :] else len(text)
    handle = io.StringIO(text[:cut])
    start = time.perf_counter()
    n = 0
    while chess.pgn.read_game(handle) is not None:
        n += 1
    rows.append((f"python-chess read_game loop ({n} games, extrapolated)", n / (time.perf_counter() - start)))

    extract = shutil.which("pgn-extract") or "/usr/games/pgn-extract"
    if Path(extract).exists():
        start = time.perf_counter()
        subprocess.run([extract, "-s", "-Wuci", "-o", "/dev/null", str(path)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows.append(("pgn-extract -Wuci (one process)", len(plies.headers) / (time.perf_counter() - start)))

    for threads in (1, 2):
        best = 0.0
        for _ in range(2):
            start = time.perf_counter()
            got = pgn.read_plies(path, threads=threads)
            best = max(best, len(got.headers) / (time.perf_counter() - start))
        rows.append((f"quorvik.pgn.read_plies, {threads} thread{'s' if threads > 1 else ''}", best))
    start = time.perf_counter()
    got = pgn.read_plies(path, threads=2, positions=True)
    rows.append(("quorvik.pgn.read_plies, positions=True, 2 threads", len(got.headers) / (time.perf_counter() - start)))
    del got
    start = time.perf_counter()
    count = sum(1 for _ in pgn.read_games(path, threads=2))
    rows.append(("quorvik.pgn.read_games (Game objects), 2 threads", count / (time.perf_counter() - start)))

    base = rows[0][1]
    peer = rows[1][1] if len(rows) > 1 and rows[1][0].startswith("pgn-extract") else None
    print(f"{'reader':58} {'games/s':>10} {'x python-chess':>15} {'x pgn-extract':>14}")
    for name, rate in rows:
        vs_peer = f"{rate / peer:14.2f}" if peer else f"{'':14}"
        print(f"{name:58} {rate:10.0f} {rate / base:15.1f} {vs_peer}")
    print("load average at end: " + " ".join(f"{x:.2f}" for x in os.getloadavg()))
    hostile()


if __name__ == "__main__":
    main()
