#!/usr/bin/env python3
"""Deep perft figures: quorvik's hashed, threaded engine beside Stockfish's unhashed perft.

Default run: perft(8) of the start position (published: 84,998,978,956) with quorvik.perft
(--threads, --hash MiB) and then with Debian's Stockfish ("go perft 8", one thread, no table),
the two times and the ratio printed side by side. Expect Stockfish to take several minutes.

--dask DEPTH: perft(DEPTH) through quorvik.perft.distributed on a LocalCluster of this
machine (one single-threaded worker per core), checked against the published count, with its
time; --estimate DEPTH first prints a forecast of that run from the two depths below it.

Nothing here runs in the test command: these are long, documented runs (see docs/performance.md).
"""

from __future__ import annotations

import argparse
import os
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from stockfish_peer import DEFAULT_STOCKFISH, START_FEN, Stockfish  # noqa: E402

from quorvik.perft import distributed, perft  # noqa: E402

# Published start-position counts.
PUBLISHED = {
    5: 4_865_609,
    6: 119_060_324,
    7: 3_195_901_860,
    8: 84_998_978_956,
    9: 2_439_530_234_167,
    10: 69_352_859_712_417,
    11: 2_097_651_003_696_806,
}


def check(depth: int, nodes: int) -> str:
    want = PUBLISHED.get(depth)
    if want is None:
        return "unpublished"
    return "exact" if nodes == want else f"WRONG (published {want:,})"


def cpu_seconds(pid: int | None = None) -> float:
    """CPU time (user + system) of this process, or of process pid."""
    if pid is None:
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return usage.ru_utime + usage.ru_stime
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def local_run(args: argparse.Namespace) -> None:
    # The machine may be shared: CPU seconds are printed beside wall seconds.
    cpu = cpu_seconds()
    start = time.perf_counter()
    nodes = perft(START_FEN, args.depth, threads=args.threads, hash_mib=args.hash)
    ours = time.perf_counter() - start
    cpu = cpu_seconds() - cpu
    print(
        f"quorvik perft({args.depth}) threads={args.threads} hash={args.hash} MiB: {nodes:,} nodes "
        f"in {ours:.2f} s wall, {cpu:.2f} s CPU ({check(args.depth, nodes)}), "
        f"{nodes / ours / 1e6:,.0f} Mnodes/s",
        flush=True,
    )
    if args.no_stockfish:
        return
    sf = Stockfish([args.stockfish])
    try:
        sf_cpu = cpu_seconds(sf.proc.pid)
        sf_nodes, theirs = sf.perft(START_FEN, args.depth)
        sf_cpu = cpu_seconds(sf.proc.pid) - sf_cpu
    finally:
        sf.close()
    print(
        f"stockfish go perft {args.depth} (1 thread, no table): {sf_nodes:,} nodes in {theirs:.2f} s "
        f"wall, {sf_cpu:.2f} s CPU ({check(args.depth, sf_nodes)}), "
        f"{sf_nodes / theirs / 1e6:,.0f} Mnodes/s",
        flush=True,
    )
    print(f"ratio (wall): quorvik {theirs / ours:.1f}x faster; CPU seconds: {sf_cpu / cpu:.1f}x fewer")


def dask_time(depth: int, args: argparse.Namespace) -> tuple[int, float]:
    start = time.perf_counter()
    nodes = distributed(START_FEN, depth, split_depth=args.split_depth, hash_mib=args.hash)
    assert isinstance(nodes, int)
    return nodes, time.perf_counter() - start


def dask_run(args: argparse.Namespace) -> None:
    if args.estimate:
        times = []
        for d in (args.dask - 2, args.dask - 1):
            nodes, seconds = dask_time(d, args)
            times.append(seconds)
            print(f"dask perft({d}): {nodes:,} in {seconds:.1f} s ({check(d, nodes)})", flush=True)
        growth = times[1] / max(times[0], 1e-9)
        print(
            f"estimate for perft({args.dask}): {times[1] * growth:.0f} s "
            f"(growth {growth:.1f}x per ply)",
            flush=True,
        )
        if times[1] * growth > args.budget:
            print(f"over the {args.budget:.0f} s budget: not run")
            return
    nodes, seconds = dask_time(args.dask, args)
    print(
        f"dask perft({args.dask}) split {args.split_depth} hash {args.hash} MiB per worker: "
        f"{nodes:,} nodes in {seconds:.1f} s ({check(args.dask, nodes)})"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--depth", type=int, default=8)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--hash", type=float, default=1024, help="MiB (per worker with --dask)")
    parser.add_argument("--stockfish", default=DEFAULT_STOCKFISH)
    parser.add_argument("--no-stockfish", action="store_true")
    parser.add_argument("--dask", type=int, metavar="DEPTH", help="run perft(DEPTH) on Dask instead")
    parser.add_argument("--split-depth", type=int, default=4)
    parser.add_argument("--estimate", action="store_true", help="forecast --dask from two smaller depths")
    parser.add_argument("--budget", type=float, default=3600, help="seconds --estimate allows")
    args = parser.parse_args()
    if args.dask is not None:
        dask_run(args)
    else:
        local_run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
