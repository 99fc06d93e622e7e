"""The ``quorvik`` command line (also ``python -m quorvik``).

Commands: ``perft``, ``moves``, ``show``, ``suite``, ``bench``, ``pgn``, ``selfplay`` and ``data``.
Results go to standard output in fixed ``key value`` lines a script can grep (``nodes <N>``, ...);
progress goes to standard error, and only when it is a terminal. Bad input ends the run
with one ``quorvik ...: error: ...`` line on standard error and exit status 2.
"""

from __future__ import annotations

import argparse
import os
import sys
import time
from collections.abc import Callable, Sequence
from typing import NoReturn, TextIO

from quorvik import _args
from quorvik import suite as _suite
from quorvik.libquorvik import Quorvik
from quorvik.perft import DEFAULT_CONNECT_TIMEOUT, DEFAULT_HASH_MIB, PerftProgress
from quorvik.perft import perft as deep_perft

STATE_NAMES = {0: "checkmate", 2: "stalemate", 4: "check", 32: "open", 128: "illegal"}
COLOR_NAMES = ("white", "black")


class _Version(argparse.Action):
    """--version: the installed distribution's version, read only when asked for."""

    def __init__(self, option_strings: Sequence[str], dest: str = argparse.SUPPRESS, **kwargs: object) -> None:
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS,
                         help="print the version and exit")

    def __call__(self, parser: argparse.ArgumentParser, *args: object) -> NoReturn:
        import quorvik

        sys.stdout.write(f"{parser.prog} {quorvik.__version__}\n")
        parser.exit(0)


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are a single line on stderr (exit status 2)."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {one_line(message)}\n")


def one_line(text: str) -> str:
    """Return text with each unprintable character escaped as in a Python literal (\\n, \\x1b).

    Messages echo what the user gave (FEN text, file names, suite lines); escaped, a message
    stays one line and cannot drive the terminal.
    """
    if text.isprintable():
        return text
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def _fail(prog: str, message: str) -> NoReturn:
    sys.stderr.write(f"{prog}: error: {one_line(message)}\n")
    raise SystemExit(2)


def state_name(q: Quorvik) -> str:
    """Return the state of q's side to move by name: checkmate, stalemate, check, open, illegal."""
    code = q.state(q.turn())
    return STATE_NAMES.get(code, f"unknown ({code})")


def _position(prog: str, fen: str | None, strict: bool) -> Quorvik:
    # The module's own message names what is wrong with the text.
    try:
        return Quorvik(fen, strict=strict)
    except ValueError as exc:  # UnicodeEncodeError (lone surrogates in argv) included
        _fail(prog, str(exc))


def _check_depth(prog: str, depth: int, what: str = "Depth") -> None:
    if depth < 0:
        _fail(prog, f"{what} must be non-negative, got {depth}")
    if depth > 2**31 - 1:
        _fail(prog, f"{what} too large, got {depth}")


class _Progress:
    """One self-overwriting status line on stderr, shown only when stderr is a terminal."""

    def __init__(self, stream: TextIO | None = None) -> None:
        self.stream = sys.stderr if stream is None else stream
        try:
            self.enabled = self.stream.isatty()
        except (AttributeError, ValueError):
            self.enabled = False
        self.shown = False

    def update(self, text: str) -> None:
        if self.enabled:
            self.stream.write(f"\r{text}\x1b[K")
            self.stream.flush()
            self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False


def _rate(nodes: int, seconds: float) -> int:
    return int(nodes / seconds) if seconds > 0 else 0


def _print_totals(nodes: int, seconds: float) -> None:
    print(f"nodes {nodes}")
    print(f"nps {_rate(nodes, seconds)}")


# --- perft -----------------------------------------------------------------------------------


def _progress_text(depth: int, p: PerftProgress) -> str:
    width = 20
    filled = width * p.done // p.total if p.total else width
    left = p.remaining
    eta = "" if left is None else f", {int(left) // 60}:{int(left) % 60:02d} left"
    percent = 100 * p.done // p.total if p.total else 100
    return f"perft {depth}: [{'#' * filled}{'.' * (width - filled)}] {percent}% {p.nodes:,} nodes{eta}"


def _cmd_perft(args: argparse.Namespace) -> int:
    prog = args.prog
    _check_depth(prog, args.depth)
    q = _position(prog, args.fen, strict=True)
    progress = _Progress()
    divide = args.divide and args.depth >= 1
    last: list[PerftProgress] = []

    # The nps line counts the count alone: the progress calls measure from the first work item,
    # after the table, the plan and a cluster's start-up.
    def show(p: PerftProgress) -> None:
        last[:] = [p]
        progress.update(_progress_text(args.depth, p))

    def status(line: str) -> None:
        progress.update(f"perft {args.depth}: {line}")

    start = time.perf_counter()
    result: int | dict[str, int]
    try:
        if args.dask is None:
            result = deep_perft(
                q, args.depth, threads=args.threads, hash_mib=args.hash, divide=divide, progress=show,
            )
        else:
            from quorvik.perft import distributed

            result = distributed(
                q, args.depth, client=args.dask or None, hash_mib=args.hash, divide=divide,
                progress=show, status=status, timeout=args.timeout,
            )
    except ImportError as exc:  # the one line naming the extra
        _fail(prog, f"--dask: {exc}")
    except (ValueError, TypeError) as exc:
        _fail(prog, str(exc))
    except ConnectionError as exc:
        if isinstance(exc, BrokenPipeError):  # a closed standard stream: main() handles it
            raise
        _fail(prog, str(exc))
    finally:
        progress.clear()
    seconds = last[0].elapsed if last else time.perf_counter() - start
    if isinstance(result, dict):
        for uci, n in result.items():
            print(f"{uci}: {n}")
        print()
        nodes = sum(result.values())
    else:
        nodes = result
    _print_totals(nodes, seconds)
    return 0


# --- moves and show ----------------------------------------------------------------------------


def _cmd_moves(args: argparse.Namespace) -> int:
    q = _position(args.prog, args.fen, strict=False)
    color = q.turn() if args.color is None else COLOR_NAMES.index(args.color)
    lines: list[str]
    if args.format == "uci":
        lines = [m.uci for m in q.moves(color=color, return_objects=True)]
    elif args.format == "text":
        lines = q.moves(as_string=True, color=color)
    else:
        lines = [f"{f} {t} {fl}" for f, t, fl in q.moves(color=color).tolist()]
    for line in lines:
        print(line)
    print(f"count {len(lines)}")
    print(f"state {state_name(q)}")
    return 0


def _cmd_show(args: argparse.Namespace) -> int:
    q = _position(args.prog, args.fen, strict=False)
    # The diagram goes through the native stdout stream; print() flushes Python's buffer first.
    q.print()
    print(f"fen {q.fen()}")
    print(f"turn {COLOR_NAMES[q.turn()]}")
    print(f"state {state_name(q)}")
    return 0


# --- suite and bench ---------------------------------------------------------------------------


def _load_suite(prog: str, path: str | None) -> list[tuple[_suite.SuiteEntry, Quorvik]]:
    try:
        entries = _suite.read_suite(path)
    except OSError as exc:
        _fail(prog, f"cannot read {path or 'the standard suite'}: {exc.strerror or exc}")
    except ValueError as exc:
        _fail(prog, f"{path}: {exc}" if isinstance(exc, UnicodeDecodeError) else str(exc))
    loaded = []
    for entry in entries:
        # Illegal positions are allowed: the module counts them as 0, which a file may expect.
        try:
            loaded.append((entry, Quorvik(entry.fen, strict=False)))
        except ValueError as exc:
            _fail(prog, f"{entry.source}: {exc}")
    return loaded


def _cmd_suite(args: argparse.Namespace) -> int:
    prog = args.prog
    if args.max_depth is not None:
        _check_depth(prog, args.max_depth, "--max-depth")
    loaded = _load_suite(prog, args.file)
    plan = [
        (i, entry, q, depth)
        for i, (entry, q) in enumerate(loaded, start=1)
        for depth in entry.depths()
        if args.max_depth is None or depth <= args.max_depth
    ]
    for _, entry, _, depth in plan:
        if depth > 2**31 - 1:
            _fail(prog, f"{entry.source}: depth {depth} is too large")
    progress = _Progress()
    checks = failed = nodes = 0
    seconds = 0.0
    for i, entry, q, depth in plan:
        progress.update(f"suite: position {i}/{len(loaded)} depth {depth}")
        start = time.perf_counter()
        try:
            got = q.perft(depth)
        except ValueError as exc:
            progress.clear()
            _fail(prog, f"{entry.source}: {exc}")
        seconds += time.perf_counter() - start
        nodes += got
        checks += 1
        expected = entry.expected(depth)
        if got != expected:
            failed += 1
            progress.clear()
            where = f"{entry.source} depth {depth}"
            print(one_line(f"FAIL {where} expected {expected} got {got} fen {entry.fen}"))
    progress.clear()
    if failed:
        print(f"suite: {failed} of {checks} checks failed")
    else:
        print(f"suite: all {checks} checks passed")
    print(f"positions {len(loaded)}")
    print(f"checks {checks}")
    print(f"passed {checks - failed}")
    print(f"failed {failed}")
    _print_totals(nodes, seconds)
    return 1 if failed else 0


# The node budget that picks a position's benchmark depth; the native qvk_bench uses the same
# rule, so both print the same signature.
BENCH_MAX_NODES = 200_000_000


def bench_depth(entry: _suite.SuiteEntry, depth_scale: int = 0) -> int:
    """Return a position's benchmark depth.

    That is its deepest listed depth whose count is at most BENCH_MAX_NODES (the shallowest
    listed one if none is), less depth_scale, never below 1.
    """
    depths = entry.depths()
    depth = depths[0]
    for d in depths:
        count = entry.expected(d)
        if count is not None and count <= BENCH_MAX_NODES:
            depth = d
    return max(1, depth - depth_scale)


def _cmd_bench(args: argparse.Namespace) -> int:
    prog = args.prog
    if not 0 <= args.depth_scale <= 64:
        _fail(prog, f"--depth-scale must be 0-64, got {args.depth_scale}")
    loaded = _load_suite(prog, None)
    progress = _Progress()
    total_nodes = mismatches = 0
    total_seconds = 0.0
    print(f"{'#':>3} {'depth':>5} {'nodes':>13} {'seconds':>9} {'Mnodes/s':>9}  position")
    for i, (entry, q) in enumerate(loaded, start=1):
        depth = bench_depth(entry, args.depth_scale)
        progress.update(f"bench: position {i}/{len(loaded)} depth {depth}")
        start = time.perf_counter()
        nodes = q.perft(depth)
        seconds = time.perf_counter() - start
        progress.clear()
        total_nodes += nodes
        total_seconds += seconds
        expected = entry.expected(depth)
        note = ""
        if expected is not None and nodes != expected:
            mismatches += 1
            note = f"  MISMATCH expected {expected}"
        print(
            f"{i:>3} {depth:>5} {nodes:>13} {seconds:>9.3f} {_rate(nodes, seconds) / 1e6:>9.1f}"
            f"  {entry.fen}{note}"
        )
    mnps = _rate(total_nodes, total_seconds) / 1e6
    print(f"{'total':>9} {total_nodes:>13} {total_seconds:>9.3f} {mnps:>9.1f}")
    _print_totals(total_nodes, total_seconds)
    return 1 if mismatches else 0


# --- selfplay ------------------------------------------------------------------------------------

SELFPLAY_ENDS = ("checkmate", "insufficient_material", "stalemate", "halfmoves", "repetition", "step_limit")


def random_legal_actions(rng: object, bits: object) -> object:
    """One uniformly random legal action per row of (N, 584) mask bits."""
    import numpy as np

    assert isinstance(rng, np.random.Generator) and isinstance(bits, np.ndarray)
    rows, cols = np.nonzero(np.unpackbits(bits, axis=1, bitorder="little"))
    counts = np.bincount(rows, minlength=len(bits))
    starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
    return cols[starts + (rng.random(len(bits)) * counts).astype(np.int64)]


def _cmd_selfplay(args: argparse.Namespace) -> int:
    import numpy as np

    from quorvik import _env

    prog = args.prog
    if not 1 <= args.envs <= 1_000_000:
        _fail(prog, f"--envs must be 1-1000000, got {args.envs}")
    if args.games < 0:
        _fail(prog, f"--games must be non-negative, got {args.games}")
    try:
        core = _env.VectorCore(args.envs, observation="none", rules=args.rules, max_steps=args.max_steps,
                               action_mask="packed", threads=args.threads)
    except (ValueError, TypeError) as exc:
        _fail(prog, str(exc))
    rng = np.random.default_rng(args.seed)
    progress = _Progress()
    ends = dict.fromkeys(SELFPLAY_ENDS, 0)
    games = plies = steps = 0
    start = time.perf_counter()
    core.reset()
    while games < args.games:
        core.step(random_legal_actions(rng, core.mask))
        steps += args.envs
        finished = np.flatnonzero(core.termination)[: args.games - games]
        for i in finished:
            ends[SELFPLAY_ENDS[int(core.termination[i]) - 1]] += 1
            plies += int(core.games[i]["steps"])
        games += len(finished)
        progress.update(f"selfplay: {games}/{args.games} games, {steps:,} steps")
    seconds = time.perf_counter() - start
    progress.clear()
    print(f"games {games}")
    print(f"plies {plies}")
    for name, count in ends.items():
        print(f"{name} {count}")
    print(f"steps {steps}")
    print(f"steps_per_second {_rate(steps, seconds)}")
    return 0


# --- the parser --------------------------------------------------------------------------------


def _check_threads(prog: str, threads: int | None) -> None:
    try:
        _args.threads(threads)
    except ValueError as e:
        _fail(prog, str(e))


def _cmd_pgn(args: argparse.Namespace) -> int:
    from quorvik import pgn

    _check_threads(args.prog, args.threads)
    if args.to_parquet:
        try:
            pgn._check_table_names(args.files)
        except ValueError as e:
            _fail(args.prog, str(e))
    progress = _Progress()
    games = plies = errors = 0
    start = time.perf_counter()
    for path in args.files:
        name = os.path.basename(path)
        try:
            size = os.path.getsize(path)
        except OSError as e:
            _fail(args.prog, f"cannot read {path}: {e.strerror}")

        def show(done: int, n: int, name: str = name, size: int = size) -> None:
            progress.update(
                one_line(f"{name}: {done / 1e6:.1f} MB read ({size / 1e6:.1f} MB on disk), {games + n} games")
            )

        try:
            read = pgn.read_plies(path, threads=args.threads, progress=show)
        except (OSError, EOFError, ImportError) as e:  # unreadable, cut short, corrupt; a missing extra
            progress.clear()
            _fail(args.prog, f"cannot read {path}: {e}")
        progress.clear()
        for err in read.errors:
            print(one_line(f"ERROR {err}"))
        games += len(read.headers)
        plies += len(read)
        errors += len(read.errors)
        if args.stats:
            results: dict[str, int] = {}
            for h in read.headers:
                results[h.get("Result", "*")] = results.get(h.get("Result", "*"), 0) + 1
            summary = " ".join(f"{r} {n}" for r, n in sorted(results.items()))
            print(one_line(
                f"file {path} games {len(read.headers)} plies {len(read)} errors {len(read.errors)} results {summary}"
            ))
    seconds = time.perf_counter() - start
    if args.to_parquet:
        try:
            written = pgn.to_parquet(args.files, args.to_parquet, threads=args.threads)
        except (OSError, EOFError, ImportError) as e:
            _fail(args.prog, f"cannot write the tables to {args.to_parquet}: {e}")
        for plies_path, games_path, _, _ in written:
            print(one_line(f"wrote {plies_path}"))
            print(one_line(f"wrote {games_path}"))
    print(f"games {games}")
    print(f"plies {plies}")
    print(f"errors {errors}")
    if args.stats:
        print(f"seconds {seconds:.3f}")
        print(f"games_per_second {_rate(games, seconds)}")
    return 1 if errors else 0


# --- data --------------------------------------------------------------------------------------


def _print_dataset(m: dict[str, object]) -> None:
    """The totals of a dataset's manifest as key value lines."""
    dropped = m["dropped"]
    assert isinstance(dropped, dict)
    games, positions, size = m["games"], m["positions"], m["bytes"]
    assert isinstance(positions, int) and isinstance(size, int)
    print(f"games {games}")
    print(f"positions {positions}")
    print(f"read {m['read']}")
    print(f"dropped {sum(dropped.values())}")
    for reason, n in dropped.items():
        print(f"dropped_{reason} {n}")
    shards = m["shards"]
    assert isinstance(shards, list)
    print(f"shards {len(shards)}")
    print(f"bytes {size}")
    print(f"bytes_per_position {size / positions if positions else 0:.2f}")


def _cmd_data_convert(args: argparse.Namespace) -> int:
    from quorvik import data

    prog = f"{args.prog} convert"
    _check_threads(prog, args.threads)
    progress = _Progress()
    known = None
    try:
        from quorvik.data._convert import _compressed

        if not any(_compressed(p) for p in args.files):
            known = sum(os.path.getsize(p) for p in args.files)
    except (OSError, ImportError, ValueError):
        pass

    def show(p: data.ConvertProgress) -> None:
        bar = ""
        if known:
            width = 20
            filled = min(width, width * p.bytes // known)
            bar = f"[{'#' * filled}{'.' * (width - filled)}] {min(100, 100 * p.bytes // known)}% "
        progress.update(
            f"convert: {bar}{p.bytes / 1e6:,.1f} MB, {p.games:,} games, {p.positions:,} positions, "
            f"{p.rate / 1e6:.2f} M positions/s"
        )

    start = time.perf_counter()
    try:
        manifest = data.convert(
            args.files,
            args.out,
            min_elo=args.min_elo,
            time_controls=args.time_control,
            min_plies=args.min_plies,
            threads=args.threads,
            client=None if args.dask is None else (args.dask or "local"),
            progress=show if progress.enabled else None,
        )
    except (ValueError, TypeError, ImportError, OSError) as exc:
        progress.clear()
        _fail(prog, str(exc))
    finally:
        progress.clear()
    seconds = time.perf_counter() - start
    _print_dataset(manifest)
    print(f"seconds {seconds:.3f}")
    print(f"positions_per_second {_rate(int(manifest['positions']), seconds)}")
    return 0


def _cmd_data_info(args: argparse.Namespace) -> int:
    from quorvik import data

    try:
        ds = data.Dataset(args.dir, verify=args.verify)
    except (ValueError, ImportError, OSError) as exc:
        _fail(f"{args.prog} info", str(exc))
    m = ds.manifest
    print(f"format {m['format']}")
    print(f"sources {len(m['sources'])}")
    _print_dataset(m)
    return 0


def build_parser() -> argparse.ArgumentParser:
    """Return the argument parser of the command line."""
    parser = _Parser(
        prog="quorvik",
        description="Chess legal-move generator: perft, move lists, perft suites, a benchmark.",
    )
    parser.add_argument("--version", action=_Version)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    fen_help = "position as FEN text, quoted (default: the standard starting position)"

    p = commands.add_parser(
        "perft",
        help="count the leaf nodes of the legal-move tree",
        description="Count the leaf nodes of the legal-move tree to DEPTH with the hashed, "
        "threaded engine (or on a Dask cluster). Illegal positions are refused.",
    )
    p.add_argument("depth", metavar="DEPTH", type=int, help="plies to search (0 or more)")
    p.add_argument("--fen", help=fen_help)
    p.add_argument(
        "--divide",
        action="store_true",
        help="also print 'move: count' for each root move (UCI), in generation order",
    )
    p.add_argument(
        "--threads", type=int, metavar="N", help="threads to count on (default: every core)"
    )
    p.add_argument(
        "--hash",
        type=float,
        metavar="MIB",
        help="transposition table size in MiB, per worker with --dask (default: sized to the job, "
        f"at most {DEFAULT_HASH_MIB})",
    )
    p.add_argument(
        "--dask",
        nargs="?",
        const="",
        metavar="ADDRESS",
        help="count on a Dask cluster: the scheduler at ADDRESS, or without one a local cluster "
        "of one worker process per core (needs quorvik[distributed])",
    )
    p.add_argument(
        "--timeout",
        type=float,
        default=DEFAULT_CONNECT_TIMEOUT,
        metavar="SECONDS",
        help=f"with --dask ADDRESS: how long to wait for the scheduler (default: {DEFAULT_CONNECT_TIMEOUT:g})",
    )
    p.set_defaults(run=_cmd_perft)

    p = commands.add_parser(
        "moves",
        help="list the legal moves and the state",
        description="List the legal moves of a side, then 'count N' and 'state NAME' "
        "(checkmate, stalemate, check, open or illegal; the state is the side to move's).",
    )
    p.add_argument("--fen", help=fen_help)
    p.add_argument(
        "--color", choices=COLOR_NAMES, help="side whose moves to list (default: the side to move)"
    )
    p.add_argument(
        "--format",
        choices=("uci", "text", "array"),
        default="uci",
        help="uci: e7e8q; text: e7-e8 (no promotion piece); array: 'from to flags' integers "
        "(default: uci)",
    )
    p.set_defaults(run=_cmd_moves)

    p = commands.add_parser(
        "show",
        help="print the board, FEN, side to move and state",
        description="Print the board diagram, then 'fen', 'turn' and 'state' lines.",
    )
    p.add_argument("--fen", help=fen_help)
    p.set_defaults(run=_cmd_show)

    p = commands.add_parser(
        "suite",
        help="check a perft suite file",
        description="Run a perft suite file (lines 'FEN ;D1 n ;D2 n ...', '#' comments), report "
        "every failing count, then a summary; exit status 1 if any count differs.",
    )
    p.add_argument(
        "file",
        metavar="FILE",
        nargs="?",
        help="suite file (default: the standard suite shipped with quorvik)",
    )
    p.add_argument("--max-depth", type=int, metavar="D", help="skip the depths above D")
    p.set_defaults(run=_cmd_suite)

    p = commands.add_parser(
        "bench",
        help="benchmark perft on the standard suite",
        description="Run perft on every position of the standard suite at its benchmark depth "
        "(its deepest listed depth with at most 200,000,000 nodes) and print nodes, seconds and "
        "Mnodes/s per position and in total. The total node count is a deterministic signature "
        "of the generator; every count is checked against the suite (exit status 1 on a "
        "mismatch).",
    )
    p.add_argument(
        "--depth-scale",
        type=int,
        default=0,
        metavar="N",
        help="take N plies off every benchmark depth, for a quicker run (0-64, default: 0)",
    )
    p.set_defaults(run=_cmd_bench)

    p = commands.add_parser(
        "pgn",
        help="read PGN files (plain, .gz, .bz2, .zst)",
        description="Read PGN game collections on every core: one ERROR line per game that could "
        "not be read completely (file, game, line, what), then the games, plies and errors in "
        "total. Exit status 1 if any game had an error.",
    )
    p.add_argument("files", metavar="FILE", nargs="+", help="PGN files, plain or compressed")
    p.add_argument("--to-parquet", metavar="DIR", help="also write each file's ply and game tables to DIR")
    p.add_argument("--stats", action="store_true", help="per-file counts and results, time and games/s")
    p.add_argument("--threads", type=int, metavar="N", help="reading threads (default: one per core)")
    p.set_defaults(run=_cmd_pgn)

    p = commands.add_parser(
        "selfplay",
        help="play random legal games natively (quorvik.env)",
        description="Play M games of uniformly random legal moves on N native envs at once and "
        "print the games, their plies, how they ended (checkmate, insufficient_material, "
        "stalemate, halfmoves, repetition, step_limit), the env steps and steps/s.",
    )
    p.add_argument("--envs", type=int, default=256, metavar="N", help="games played at once (default: 256)")
    p.add_argument("--games", type=int, default=1000, metavar="M", help="games to finish (default: 1000)")
    p.add_argument("--rules", choices=("pgx", "fide"), default="pgx", help="end rules (default: pgx)")
    p.add_argument("--max-steps", type=int, default=512, metavar="P", help="plies before a game is cut (default: 512)")
    p.add_argument("--seed", type=int, default=0, help="seed of the random moves (default: 0)")
    p.add_argument("--threads", type=int, metavar="T", help="native threads (default: every core)")
    p.set_defaults(run=_cmd_selfplay)

    p = commands.add_parser(
        "data",
        help="convert PGN files to a training dataset, or describe one",
        description="Training data: convert PGN files to Parquet shards of compact move codes "
        "(quorvik.data), or print what a dataset holds.",
    )
    data_commands = p.add_subparsers(dest="data_command", metavar="COMMAND", required=True)
    q = data_commands.add_parser(
        "convert",
        help="PGN files to a dataset directory",
        description="Convert PGN files (plain, .gz, .bz2, .zst) into a new dataset directory, then print "
        "the totals: games, positions, games read and dropped (by reason), shards, bytes, bytes per "
        "position, seconds and positions per second.",
    )
    q.add_argument("files", metavar="PGN", nargs="+", help="PGN files, plain or compressed")
    q.add_argument("--out", required=True, metavar="DIR", help="the dataset directory (new or empty)")
    q.add_argument("--min-elo", type=int, metavar="N", help="keep games whose players are both rated N or more")
    q.add_argument(
        "--time-control",
        action="append",
        metavar="TC",
        help="keep games of this TimeControl value or speed (ultrabullet, bullet, blitz, rapid, classical, "
        "correspondence); repeat for several",
    )
    q.add_argument("--min-plies", type=int, default=0, metavar="N", help="keep games of N plies or more")
    q.add_argument("--threads", type=int, metavar="N", help="threads per file (default: one per core)")
    q.add_argument(
        "--dask",
        nargs="?",
        const="",
        metavar="ADDRESS",
        help="convert on a Dask cluster: the scheduler at ADDRESS, or without one a local cluster of one "
        "worker process per core (needs quorvik[distributed]); the files must be readable by the workers",
    )
    q.set_defaults(run=_cmd_data_convert)
    q = data_commands.add_parser(
        "info",
        help="what a dataset directory holds",
        description="Check a dataset directory and print its totals.",
    )
    q.add_argument("dir", metavar="DIR", help="a dataset directory")
    q.add_argument("--verify", action="store_true", help="also check every shard's SHA-256")
    q.set_defaults(run=_cmd_data_info)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with argv (default: sys.argv[1:]) and return the exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    args.prog = f"{parser.prog} {args.command}"
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        status = run(args)
        sys.stdout.flush()
    except KeyboardInterrupt:
        sys.stderr.write("\ninterrupted\n")
        return 130
    except ImportError as exc:
        # A missing extra (its message names it) is bad input of the environment: one line.
        sys.stderr.write(one_line(f"{args.prog}: error: {exc}") + "\n")
        return 2
    except BrokenPipeError:
        # The reader went away (quorvik moves | head): stop quietly, without a second
        # error when the interpreter flushes stdout at exit.
        _drop_stdout()
        return 1
    except OSError as exc:
        # Standard output refused the results (a full disk, a closed descriptor); nothing
        # else is read or written past the loading of the input.
        reason = exc.strerror or str(exc)
        sys.stderr.write(one_line(f"{args.prog}: error: cannot write the results: {reason}") + "\n")
        _drop_stdout()
        return 1
    return status


def _drop_stdout() -> None:
    # Point file descriptor 1 at /dev/null, so that the interpreter's own flush at exit
    # does not fail a second time.
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, 1)
    finally:
        os.close(devnull)
