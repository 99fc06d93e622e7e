#!/usr/bin/env python3
"""Perft speed of qvk_bench beside Debian's Stockfish, on the same positions and depths.

Side by side (default): for each position of the suite, at qvk_bench's benchmark depth, run
qvk_bench on it (core walk and facade perft) and then Stockfish's "go perft", and print a table
of nodes per second and the ratio ours / Stockfish's, per position and in total. With --runs N
every position is measured N times and the medians are shown.

Stockfish runs as one long-lived process talking UCI over pipes: "go perft" runs on its search
thread, so its input stays open until it prints "Nodes searched:", and only the time from
sending "go perft" to that line is counted.

--callgrind: instructions per node under valgrind's callgrind (repeatable, unlike wall time on a
shared machine) for both engines on the start position at depth 5 and Kiwipete at depth 4, with
the start-up cost (the same run at depth 1) subtracted. Measure a build without AVX-512, which
callgrind cannot run (the default portable build).

Standard library only.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DEFAULT_BENCH = ROOT / "build" / "native" / "qvk_bench"
DEFAULT_STOCKFISH = "/usr/games/stockfish"

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE_FEN = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
CALLGRIND_CASES = [("start", START_FEN, 5), ("kiwipete", KIWIPETE_FEN, 4)]


class PeerError(RuntimeError):
    pass


@dataclass
class Planned:
    pos: int
    depth: int
    expected: int | None
    fen: str
    core: list[float] = field(default_factory=list)  # seconds per run
    facade: list[float] = field(default_factory=list)
    stockfish: list[float] = field(default_factory=list)
    nodes: int = 0


# ---------------------------------------------------------------------------------------------
# qvk_bench
# ---------------------------------------------------------------------------------------------


def bench_args(args: argparse.Namespace) -> list[str]:
    extra = []
    if args.suite:
        extra.append(str(args.suite))
    if args.depth_scale:
        extra += ["--depth-scale", str(args.depth_scale)]
    if args.max_nodes is not None:
        extra += ["--max-nodes", str(args.max_nodes)]
    return extra


def run_bench(bench: Path, argv: list[str]) -> str:
    proc = subprocess.run([str(bench), *argv], capture_output=True, text=True)
    if proc.returncode != 0:
        raise PeerError(
            f"qvk_bench {' '.join(argv)} exited with {proc.returncode}\n{proc.stdout}{proc.stderr}"
        )
    return proc.stdout


def read_plan(bench: Path, args: argparse.Namespace) -> list[Planned]:
    plan = []
    for line in run_bench(bench, ["--plan", *bench_args(args)]).splitlines():
        # plan <pos> depth <d> expected <n|-> fen <FEN ...>
        f = line.split()
        if not f or f[0] != "plan":
            continue
        expected = None if f[5] == "-" else int(f[5])
        plan.append(Planned(int(f[1]), int(f[3]), expected, " ".join(f[7:])))
    if not plan:
        raise PeerError("qvk_bench --plan listed no positions")
    return plan


def bench_position(
    bench: Path, args: argparse.Namespace, p: Planned
) -> dict[str, tuple[int, float]]:
    """Runs qvk_bench on one suite position: {walk: (nodes, seconds)}."""
    out = run_bench(bench, ["--only", str(p.pos), *bench_args(args)])
    results = {}
    for line in out.splitlines():
        # result <pos> <walk> depth <d> nodes <n> seconds <s> mnps <m> <verdict>
        f = line.split()
        if f and f[0] == "result":
            results[f[2]] = (int(f[6]), float(f[8]))
    if set(results) != {"core", "facade"}:
        raise PeerError(f"unexpected qvk_bench output:\n{out}")
    return results


# ---------------------------------------------------------------------------------------------
# Stockfish over UCI
# ---------------------------------------------------------------------------------------------


class Stockfish:
    def __init__(self, argv: list[str]):
        self.proc = subprocess.Popen(
            argv,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            bufsize=1,
        )
        self.send("uci")
        self.wait_for("uciok")
        self.send("isready")
        self.wait_for("readyok")

    def send(self, line: str) -> None:
        assert self.proc.stdin is not None
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait_for(self, prefix: str) -> str:
        assert self.proc.stdout is not None
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise PeerError(f"stockfish closed its output while we waited for {prefix!r}")
            if line.startswith(prefix):
                return line

    def perft(self, fen: str, depth: int) -> tuple[int, float]:
        """(nodes, seconds from sending "go perft" to the "Nodes searched:" line)."""
        self.send(f"position fen {fen}")
        self.send("isready")
        self.wait_for("readyok")
        start = time.perf_counter()
        self.send(f"go perft {depth}")
        line = self.wait_for("Nodes searched:")
        seconds = time.perf_counter() - start
        return int(line.split(":", 1)[1]), seconds

    def close(self) -> None:
        try:
            self.send("quit")
            assert self.proc.stdin is not None
            self.proc.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        self.proc.wait()


# ---------------------------------------------------------------------------------------------
# Side by side
# ---------------------------------------------------------------------------------------------


def mnps(nodes: float, seconds: float) -> float:
    return nodes / seconds / 1e6 if seconds > 0 else 0.0


def ratio(theirs: float, ours: float) -> float:
    """Our speed over theirs, from the two times for the same nodes."""
    return theirs / ours if ours > 0 else float("inf")


def side_by_side(args: argparse.Namespace) -> int:
    plan = read_plan(args.bench, args)
    sf = Stockfish([args.stockfish])
    run_totals: list[list[float]] = []  # per run: nodes, core s, facade s, stockfish s
    try:
        for run in range(args.runs):
            totals: list[float] = [0, 0.0, 0.0, 0.0]
            for p in plan:
                ours = bench_position(args.bench, args, p)
                nodes, sf_seconds = sf.perft(p.fen, p.depth)
                core_nodes, core_s = ours["core"]
                facade_nodes, facade_s = ours["facade"]
                if not (core_nodes == facade_nodes == nodes):
                    raise PeerError(
                        f"position {p.pos} depth {p.depth}: counts differ: core {core_nodes}, "
                        f"facade {facade_nodes}, stockfish {nodes}"
                    )
                p.nodes = nodes
                p.core.append(core_s)
                p.facade.append(facade_s)
                p.stockfish.append(sf_seconds)
                totals[0] += nodes
                totals[1] += core_s
                totals[2] += facade_s
                totals[3] += sf_seconds
            run_totals.append(totals)
            n, c, f, s = totals
            print(
                f"run {run + 1}: nodes {n}  core {mnps(n, c):.1f}  facade {mnps(n, f):.1f}  "
                f"stockfish {mnps(n, s):.1f} Mnodes/s  core/stockfish {ratio(s, c):.2f}x",
                flush=True,
            )
    finally:
        sf.close()

    print()
    med = statistics.median
    head = (
        f"{'pos':>3} {'depth':>5} {'nodes':>11}  {'core Mn/s':>9} {'facade Mn/s':>11} "
        f"{'sf Mn/s':>8} {'core/sf':>7} {'facade/sf':>9}"
    )
    print(head)
    print("-" * len(head))
    for p in plan:
        c, f, s = med(p.core), med(p.facade), med(p.stockfish)
        print(
            f"{p.pos:>3} {p.depth:>5} {p.nodes:>11}  {mnps(p.nodes, c):>9.1f} "
            f"{mnps(p.nodes, f):>11.1f} {mnps(p.nodes, s):>8.1f} "
            f"{ratio(s, c):>7.2f} {ratio(s, f):>9.2f}"
        )
    print("-" * len(head))
    n = int(run_totals[0][0])
    c = med(t[1] for t in run_totals)
    f = med(t[2] for t in run_totals)
    s = med(t[3] for t in run_totals)
    print(
        f"{'all':>3} {'':>5} {n:>11}  {mnps(n, c):>9.1f} {mnps(n, f):>11.1f} {mnps(n, s):>8.1f} "
        f"{ratio(s, c):>7.2f} {ratio(s, f):>9.2f}"
    )
    print(
        f"\ntotal (median of {args.runs} run{'s' if args.runs != 1 else ''}): "
        f"core {mnps(n, c):.1f}, facade {mnps(n, f):.1f}, stockfish {mnps(n, s):.1f} Mnodes/s; "
        f"ratio core {ratio(s, c):.2f}x, facade {ratio(s, f):.2f}x"
    )
    return 0


# ---------------------------------------------------------------------------------------------
# Instructions per node under callgrind
# ---------------------------------------------------------------------------------------------


def callgrind_total(out_file: Path) -> int:
    """The instruction count of a callgrind output file (its "summary:" or "totals:" line)."""
    total = None
    for line in out_file.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            total = int(line.split()[1])
    if total is None:
        raise PeerError(f"no instruction total in {out_file}")
    return total


def valgrind_prefix(out_file: Path) -> list[str]:
    return ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"]


def ours_under_callgrind(bench: Path, fen: str, depth: int, tmp: Path) -> tuple[int, int]:
    out_file = tmp / f"qvk.{depth}.out"
    argv = valgrind_prefix(out_file) + [str(bench), "--fen", fen, "--depth", str(depth)]
    argv += ["--walk", "core"]
    proc = subprocess.run(argv, capture_output=True, text=True)
    if proc.returncode != 0:
        raise PeerError(f"{' '.join(argv)} failed:\n{proc.stdout}{proc.stderr}")
    nodes = next(int(l.split()[6]) for l in proc.stdout.splitlines() if l.startswith("result "))
    return nodes, callgrind_total(out_file)


def stockfish_under_callgrind(stockfish: str, fen: str, depth: int, tmp: Path) -> tuple[int, int]:
    out_file = tmp / f"sf.{depth}.out"
    sf = Stockfish(valgrind_prefix(out_file) + [stockfish])
    try:
        nodes, _ = sf.perft(fen, depth)
    finally:
        sf.close()
    if sf.proc.returncode != 0:
        raise PeerError(f"stockfish under callgrind exited with {sf.proc.returncode}")
    return nodes, callgrind_total(out_file)


def callgrind(args: argparse.Namespace) -> int:
    if shutil.which("valgrind") is None:
        raise PeerError("valgrind not found: apt-get install valgrind")
    rows = []
    with tempfile.TemporaryDirectory(prefix="qvk-callgrind-") as tmpdir:
        tmp = Path(tmpdir)
        for name, fen, depth in CALLGRIND_CASES:
            for engine, measure, target in (
                ("quorvik", ours_under_callgrind, args.bench),
                ("stockfish", stockfish_under_callgrind, args.stockfish),
            ):
                n1, ir1 = measure(target, fen, 1, tmp)
                n, ir = measure(target, fen, depth, tmp)
                per_node = (ir - ir1) / (n - n1)
                rows.append((name, depth, engine, n, ir - ir1, per_node))
                print(
                    f"callgrind {name} depth {depth} {engine}: nodes {n} instructions {ir - ir1} "
                    f"(start-up {ir1} subtracted) per node {per_node:.1f}",
                    flush=True,
                )
    print()
    print(
        f"{'position':<10} {'depth':>5} {'nodes':>10} "
        f"{'quorvik Ir/node':>15} {'stockfish Ir/node':>17}"
    )
    for name, _, depth in CALLGRIND_CASES:
        ours = next(r for r in rows if r[0] == name and r[2] == "quorvik")
        theirs = next(r for r in rows if r[0] == name and r[2] == "stockfish")
        print(f"{name:<10} {depth:>5} {ours[3]:>10} {ours[5]:>15.1f} {theirs[5]:>17.1f}")
    return 0


# ---------------------------------------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    add = ap.add_argument
    add("--bench", type=Path, default=DEFAULT_BENCH, help="qvk_bench binary (%(default)s)")
    add("--stockfish", default=DEFAULT_STOCKFISH, help="Stockfish binary (%(default)s)")
    add("--suite", type=Path, help="perft suite file (qvk_bench's default if omitted)")
    add("--runs", type=int, default=1, help="measure each position this many times (medians)")
    add("--depth-scale", type=int, default=0, help="subtract this from every benchmark depth")
    add("--max-nodes", type=int, help="node budget per position for the depth choice")
    add("--callgrind", action="store_true", help="instructions per node under callgrind instead")
    args = ap.parse_args(argv)
    if args.runs < 1:
        ap.error("--runs must be at least 1")
    if not os.access(args.bench, os.X_OK):
        ap.error(f"{args.bench} is not an executable; build it first (see bench/README.md)")
    if shutil.which(args.stockfish) is None:
        ap.error(f"{args.stockfish} not found (apt-get install stockfish)")
    try:
        return callgrind(args) if args.callgrind else side_by_side(args)
    except PeerError as e:
        print(f"stockfish_peer: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
