"""The command line, run as a process (python -m quorvik) the way its users run it."""

from __future__ import annotations

import os
import pty
import re
import subprocess
import sys
from importlib import metadata
from pathlib import Path

import chess
import pytest

import quorvik
from quorvik.cli import bench_depth
from quorvik.libquorvik import Quorvik
from quorvik.suite import default_suite, parse_suite, read_suite

from helpers import FOOLS_MATE, KIWIPETE, START, drain, oracle_perft

PROMOTION = "8/P1k5/K7/8/8/8/8/8 w - - 0 1"
STALEMATE = "k7/2Q5/1K6/8/8/8/8/8 b - - 0 1"
CHECK = "4k3/8/8/8/8/8/4r3/4K3 w - - 0 1"
KINGS_TOUCH = "8/8/8/3kK3/8/8/8/8 w - - 0 1"


def run(*args: str | bytes, stderr: int | None = None) -> subprocess.CompletedProcess[str]:
    """Run python -m quorvik with args."""
    return subprocess.run(
        [sys.executable, "-m", "quorvik", *args],
        capture_output=stderr is None,
        stdout=subprocess.PIPE if stderr is not None else None,
        stderr=stderr,
        text=True,
        timeout=120,
    )


def values(stdout: str) -> dict[str, str]:
    """The 'key value' lines of an output."""
    return dict(
        line.split(" ", 1) for line in stdout.splitlines() if re.fullmatch(r"[a-z]+ \S.*", line)
    )


class TestPerft:
    @pytest.mark.parametrize(
        ("args", "nodes"),
        [
            (["3"], 8902),
            (["0"], 1),
            (["2", "--fen", KIWIPETE], 2039),
            (["1", "--fen", FOOLS_MATE], 0),
            (["3", "--fen", STALEMATE], 0),
        ],
    )
    def test_counts(self, args: list[str], nodes: int) -> None:
        r = run("perft", *args)
        assert r.returncode == 0, r.stderr
        v = values(r.stdout)
        assert v["nodes"] == str(nodes)
        assert re.fullmatch(r"\d+", v["nps"])
        assert r.stderr == ""

    @pytest.mark.parametrize(
        "fen", [START, KIWIPETE, PROMOTION], ids=["start", "kiwipete", "promotion"]
    )
    def test_divide_matches_python_chess_per_root_move(self, fen: str) -> None:
        depth = 3
        r = run("perft", str(depth), "--fen", fen, "--divide")
        assert r.returncode == 0, r.stderr
        lines = [line for line in r.stdout.splitlines() if ": " in line]
        got = {uci: int(n) for uci, n in (line.split(": ") for line in lines)}
        board = chess.Board(fen)
        want = {}
        for move in board.legal_moves:
            board.push(move)
            want[move.uci()] = oracle_perft(board, depth - 1)
            board.pop()
        assert got == want
        # One line per root move, in the generator's order, then the total.
        order = [m.uci for m in Quorvik(fen).legal_moves()]
        assert [line.split(":")[0] for line in lines] == order
        assert values(r.stdout)["nodes"] == str(sum(want.values()))

    def test_divide_line_format(self) -> None:
        r = run("perft", "4", "--divide")
        assert "e2e4: 13160" in r.stdout.splitlines()
        assert values(r.stdout)["nodes"] == "197281"

    def test_progress_goes_to_stderr_only_on_a_terminal(self) -> None:
        master, slave = pty.openpty()
        try:
            r = run("perft", "3", stderr=slave)
            os.close(slave)
            slave = -1
            shown = drain(master)
        finally:
            os.close(master)
            if slave >= 0:
                os.close(slave)
        assert r.returncode == 0
        assert values(r.stdout)["nodes"] == "8902"
        assert b"perft 3: [####################] 100% 8,902 nodes" in shown
        # Without a terminal (the other tests) stderr stays empty.
        assert run("perft", "3").stderr == ""


class TestMoves:
    @pytest.mark.parametrize(
        ("fen", "count", "state"),
        [
            (START, 20, "open"),
            (FOOLS_MATE, 0, "checkmate"),
            (STALEMATE, 0, "stalemate"),
            (CHECK, 3, "check"),
            (KINGS_TOUCH, 0, "illegal"),
        ],
        ids=["open", "checkmate", "stalemate", "check", "illegal"],
    )
    def test_state_and_count(self, fen: str, count: int, state: str) -> None:
        r = run("moves", "--fen", fen)
        assert r.returncode == 0, r.stderr
        v = values(r.stdout)
        assert (v["count"], v["state"]) == (str(count), state)
        assert len(r.stdout.splitlines()) == count + 2

    def test_formats(self) -> None:
        q = Quorvik(PROMOTION)
        uci = run("moves", "--fen", PROMOTION).stdout.splitlines()[:-2]
        assert uci == [m.uci for m in q.legal_moves()]
        assert {"a7a8q", "a7a8r", "a7a8b", "a7a8n"} <= set(uci)
        text = run("moves", "--fen", PROMOTION, "--format", "text").stdout.splitlines()[:-2]
        assert text == q.moves(as_string=True)
        array = run("moves", "--fen", PROMOTION, "--format", "array").stdout.splitlines()[:-2]
        assert [[int(x) for x in line.split()] for line in array] == q.moves().tolist()

    def test_color_lists_the_other_side(self) -> None:
        r = run("moves", "--color", "black")
        assert r.stdout.splitlines()[:-2] == [
            m.uci for m in Quorvik().moves(color=1, return_objects=True)
        ]
        assert values(r.stdout)["state"] == "open"


class TestShow:
    def test_diagram_then_fen_turn_and_state_in_order(self) -> None:
        fen = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"
        r = run("show", "--fen", fen)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.splitlines()
        assert lines[0] == "  A B C D E F G H" == lines[9]
        assert lines[5] == "4|.|.|.|.|P|.|.|.|4"
        assert lines[10:] == [f"fen {fen}", "turn black", "state open"]

    def test_illegal_position_is_shown(self) -> None:
        r = run("show", "--fen", KINGS_TOUCH)
        assert r.returncode == 0
        assert r.stdout.splitlines()[-1] == "state illegal"


class TestSuite:
    def test_shipped_suite_passes(self) -> None:
        r = run("suite", "--max-depth", "2")
        assert r.returncode == 0, r.stdout + r.stderr
        v = values(r.stdout)
        entries = read_suite()
        checks = sum(1 for e in entries for d in e.depths() if d <= 2)
        assert (v["positions"], v["checks"], v["passed"], v["failed"]) == (
            str(len(entries)),
            str(checks),
            str(checks),
            "0",
        )
        assert "FAIL" not in r.stdout

    def test_failures_are_reported_and_exit_1(self, tmp_path: Path) -> None:
        suite = tmp_path / "s.txt"
        suite.write_text(f"# two positions\n{START} ;D1 20 ;D2 401\n\n{KINGS_TOUCH} ;D1 0 ;D2 5\n")
        r = run("suite", str(suite))
        assert r.returncode == 1
        fails = [line for line in r.stdout.splitlines() if line.startswith("FAIL")]
        assert fails == [
            f"FAIL {suite}:2 depth 2 expected 401 got 400 fen {START}",
            f"FAIL {suite}:4 depth 2 expected 5 got 0 fen {KINGS_TOUCH}",
        ]
        v = values(r.stdout)
        assert (v["checks"], v["passed"], v["failed"], v["nodes"]) == ("4", "2", "2", "420")

    @pytest.mark.parametrize(
        ("text", "message"),
        [
            (
                "garbage ;D1 20\n",
                ":1: Failed to initialize position from FEN: Invalid FEN string: garbage",
            ),
            (f"# c\n{START} ;X1 20\n", ":2: expected 'D<depth> <nodes>', got 'X1 20'"),
            (f"{START}\n", ":1: no ';D<depth> <nodes>' counts"),
        ],
    )
    def test_malformed_file(self, tmp_path: Path, text: str, message: str) -> None:
        suite = tmp_path / "s.txt"
        suite.write_text(text)
        r = run("suite", str(suite))
        assert r.returncode == 2
        assert r.stdout == ""
        assert message in r.stderr and len(r.stderr.splitlines()) == 1


def test_bench_total_is_the_suite_signature() -> None:
    scale = 3
    r = run("bench", "--depth-scale", str(scale))
    assert r.returncode == 0, r.stdout + r.stderr
    entries = read_suite()
    rows = [line for line in r.stdout.splitlines() if re.match(r"\s*\d+\s", line)]
    assert len(rows) == len(entries)
    # Benchmark depths are listed depths, so the signature is known in advance.
    expected = [e.expected(bench_depth(e, scale)) for e in entries]
    assert [int(row.split()[2]) for row in rows] == expected
    assert values(r.stdout)["nodes"] == str(sum(n for n in expected if n is not None))
    assert "total" in r.stdout


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["perft", "-1"], "quorvik perft: error: Depth must be non-negative, got -1"),
        (["perft", "two"], "invalid int value: 'two'"),
        (["perft", "99999999999"], "Depth too large"),
        (["perft", "3", "--bogus"], "unrecognized arguments: --bogus"),
        (["perft", "1", "--fen", "garbage"], "Invalid FEN string: garbage"),
        (["perft", "1", "--fen", KINGS_TOUCH], f"Invalid position from FEN: {KINGS_TOUCH}"),
        (["perft", "1", "--fen", "x" * 100_000], "Invalid FEN string: xxx"),
        (["perft", "1", "--fen", b"\xff"], "surrogates not allowed"),
        (["moves", "--color", "red"], "invalid choice: 'red'"),
        (["moves", "--format", "xml"], "invalid choice: 'xml'"),
        (["show", "--fen", ""], "Invalid FEN string"),
        (["suite", "/nonexistent/suite.txt"], "cannot read /nonexistent/suite.txt"),
        (["suite", "--max-depth", "-1"], "--max-depth must be non-negative, got -1"),
        (["bench", "--depth-scale", "-1"], "--depth-scale must be 0-64, got -1"),
        (["selfplay", "--envs", "0"], "--envs must be 1-1000000, got 0"),
        (["selfplay", "--games", "-3"], "--games must be non-negative, got -3"),
        (["selfplay", "--threads", "0"], "threads must be 1-1024, got 0"),
        (["selfplay", "--max-steps", "0"], "max_steps must be 1-2147483647 or None, got 0"),
        (["selfplay", "--rules", "chess960"], "invalid choice: 'chess960'"),
        (["frobnicate"], "invalid choice: 'frobnicate'"),
        ([], "the following arguments are required: COMMAND"),
    ],
)
def test_bad_input_is_one_line_and_exit_2(args: list[str | bytes], message: str) -> None:
    r = run(*args)
    assert r.returncode == 2
    assert r.stdout == ""
    assert len(r.stderr.splitlines()) == 1, r.stderr
    assert message in r.stderr
    assert r.stderr.startswith("quorvik")


def test_selfplay_totals() -> None:
    r = run("selfplay", "--envs", "16", "--games", "40", "--seed", "3", "--rules", "fide", "--threads", "2")
    assert r.returncode == 0, r.stderr
    totals = dict(line.split() for line in r.stdout.splitlines())
    ends = ("checkmate", "insufficient_material", "stalemate", "halfmoves", "repetition", "step_limit")
    assert int(totals["games"]) == 40 == sum(int(totals[e]) for e in ends)
    assert 40 <= int(totals["plies"]) <= 40 * 512 and int(totals["steps_per_second"]) > 0
    again = run("selfplay", "--envs", "16", "--games", "40", "--seed", "3", "--rules", "fide", "--threads", "1")
    assert [l for l in again.stdout.splitlines() if not l.startswith("steps_per_second")] == [
        l for l in r.stdout.splitlines() if not l.startswith("steps_per_second")]


def test_closed_stdout_ends_quietly() -> None:
    p = subprocess.Popen(
        [sys.executable, "-m", "quorvik", "perft", "2", "--divide"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert p.stdout is not None and p.stderr is not None
    p.stdout.close()  # no reader left: every write fails with EPIPE
    err = p.stderr.read().decode()
    assert p.wait(timeout=60) == 1
    assert "Traceback" not in err


def test_help_exits_0() -> None:
    r = run("--help")
    assert r.returncode == 0
    for command in ("perft", "moves", "show", "suite", "bench"):
        assert command in r.stdout


def test_version_is_the_distributions() -> None:
    # One version: pyproject's, as the installed metadata (editable or wheel) carries it.
    want = metadata.version("quorvik")
    pyproject = (Path(__file__).parents[1] / "pyproject.toml").read_text()
    assert re.search(r'^version = "(.*)"$', pyproject, re.M).group(1) == want  # type: ignore[union-attr]
    assert quorvik.__version__ == want
    r = run("--version")
    assert (r.returncode, r.stdout, r.stderr) == (0, f"quorvik {want}\n", "")


def test_shipped_suite_and_console_script() -> None:
    assert default_suite().is_file()
    assert len(read_suite()) >= 6
    try:
        dist = metadata.distribution("quorvik")
    except metadata.PackageNotFoundError:
        pytest.skip("quorvik is not installed as a distribution")
    scripts = [
        ep for ep in dist.entry_points if ep.group == "console_scripts" and ep.name == "quorvik"
    ]
    assert [ep.value for ep in scripts] == ["quorvik.cli:main"]


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (";D1 20", "no FEN text"),
        ("8/8/8/8/8/8/8/8 w - - 0 1 ;D1 20 ;D1 21", "depth 1 listed twice"),
        ("8/8/8/8/8/8/8/8 w - - 0 1 ;D1 -3", "expected 'D<depth> <nodes>'"),
    ],
)
def test_suite_reader_names_the_line(text: str, message: str) -> None:
    with pytest.raises(ValueError, match=f"^x.txt:3: {re.escape(message)}"):
        parse_suite(["# comment", "", text], "x.txt")
