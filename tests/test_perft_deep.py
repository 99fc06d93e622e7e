"""quorvik.perft.perft: the hashed, threaded engine against the unhashed walk, and its arguments."""

from __future__ import annotations

import math
import sys

import pytest

import quorvik.perft
from quorvik import _perft
from quorvik.libquorvik import Move, Quorvik
from quorvik.perft import DEFAULT_HASH_MIB, PerftProgress, job_hash_mib, perft
from quorvik.suite import read_suite

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
TINY_HASH = 1 / 1024  # 1 KiB: sixteen buckets, replaced all the time


def suite_cases(limit: int) -> list[tuple[str, int, int]]:
    """(fen, depth, nodes) for each suite position at its deepest depth with at most limit nodes."""
    cases = []
    for entry in read_suite():
        fitting = [d for d in entry.depths() if (entry.expected(d) or 0) <= limit]
        if fitting:
            depth = max(fitting)
            cases.append((entry.fen, depth, entry.expected(depth) or 0))
    return cases


CASES = suite_cases(100_000)


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("hash_mib", [TINY_HASH, 16], ids=["tiny-table", "16MiB"])
@pytest.mark.parametrize(("fen", "depth", "nodes"), CASES, ids=[f"{d}:{f}" for f, d, _ in CASES])
def test_counts_equal_the_unhashed_walk(
    fen: str, depth: int, nodes: int, threads: int, hash_mib: float
) -> None:
    assert Quorvik(fen).perft(depth) == nodes
    assert perft(fen, depth, threads=threads, hash_mib=hash_mib) == nodes


@pytest.mark.parametrize("fen", [START, KIWIPETE, "8/P1k5/K7/8/8/8/8/8 w - - 0 1"])
def test_divide_matches_per_move_walks_in_generator_order(fen: str) -> None:
    got = perft(fen, 3, divide=True, threads=2, hash_mib=TINY_HASH)
    want = {}
    for m in Quorvik(fen).legal_moves():
        child = Quorvik(fen)
        child.play(m.from_square, m.to_square, m.flags)
        want[m.uci] = child.perft(2)
    assert list(got.items()) == list(want.items())


class _BoardLike:
    """Anything with a fen() method stands for a board."""

    def __init__(self, fen: str) -> None:
        self._fen = fen

    def fen(self) -> str:
        return self._fen


@pytest.mark.parametrize(
    "position",
    [KIWIPETE, Quorvik(KIWIPETE), _BoardLike(KIWIPETE)],
    ids=["fen", "quorvik", "board-like"],
)
def test_positions_come_as_text_generators_or_boards(position: object) -> None:
    assert perft(position, 3) == 97862  # type: ignore[arg-type]


def test_quorvik_argument_is_left_as_it_was() -> None:
    q = Quorvik(KIWIPETE)
    q.play(*q.moves()[5])
    before = q.fen()
    perft(q, 3)
    assert q.fen() == before


def test_depth_zero_and_ends_of_the_game() -> None:
    assert perft(START, 0) == 1
    assert perft(START, 1, divide=True)["g1f3"] == 1
    assert perft("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 5) == 0
    assert perft("k7/2Q5/1K6/8/8/8/8/8 b - - 0 1", 4, divide=True) == {}


def test_counts_past_64_bits_are_python_ints() -> None:
    # Depth 7 of a position with up to 1096-move nodes would pass 2^64 only far deeper; what is
    # checked here is that a wide top node and the Python sums give the exact published count.
    n = perft("8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 7, threads=2)
    assert n == 178633661 and isinstance(n, int)


def test_progress_reports_up_to_the_total() -> None:
    seen: list[PerftProgress] = []
    n = perft(KIWIPETE, 4, threads=2, progress=seen.append)
    assert seen, "progress was never called"
    last = seen[-1]
    assert (last.nodes, last.done) == (n, last.total)
    assert last.remaining == 0
    assert all(a.done <= b.done and a.nodes <= b.nodes for a, b in zip(seen, seen[1:]))
    assert PerftProgress(0, 0, 5, 1.0).remaining is None


def test_progress_exception_stops_the_count() -> None:
    def fail(p: PerftProgress) -> None:
        raise ZeroDivisionError("stop here")

    with pytest.raises(ZeroDivisionError, match="stop here"):
        perft(START, 7, progress=fail)


POSITION_3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"


@pytest.mark.parametrize(
    ("fen", "depth", "mib"),
    [
        (START, 0, 1),
        (START, 2, 1),
        # Room for twice the positions two plies above the leaves: 8,902 of them at depth 5
        # (1 MiB holds 16,384), 197,281 at depth 6, about 4.4 million (extrapolated) at 7.
        (START, 5, 1),
        (START, 6, 16),
        (START, 7, DEFAULT_HASH_MIB),
        (START, 2**31 - 1, DEFAULT_HASH_MIB),
        (KIWIPETE, 5, 8),
        (POSITION_3, 7, 64),
        ("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", 9, 1),  # stalemate: nothing to store
    ],
    ids=["start-0", "start-2", "start-5", "start-6", "start-7", "start-deepest", "kiwipete-5", "position3-7",
         "no-moves"],
)
def test_the_table_is_sized_to_the_job(fen: str, depth: int, mib: int) -> None:
    assert job_hash_mib(fen, depth) == mib


@pytest.mark.parametrize(("hash_mib", "nbytes"), [(None, 16 << 20), (1, 1 << 20), (0.5, 1 << 19)],
                         ids=["sized-to-the-job", "given", "given-fraction"])
def test_perft_takes_the_size_given_else_the_jobs(
    monkeypatch: pytest.MonkeyPatch, hash_mib: float | None, nbytes: int
) -> None:
    made: list[int] = []
    real = _perft.Table

    def table(n: int) -> _perft.Table:
        made.append(n)
        return real(n)

    monkeypatch.setattr(quorvik.perft._perft, "Table", table)
    assert perft(START, 6, hash_mib=hash_mib) == 119060324
    assert made == [nbytes]


@pytest.mark.parametrize(
    ("args", "kwargs", "error", "message"),
    [
        ((START, -1), {}, ValueError, "Depth must be non-negative, got -1"),
        ((START, 2**31), {}, ValueError, "Depth too large, got 2147483648"),
        ((START, 2.5), {}, TypeError, "depth must be an int, got float"),
        ((START, 300), {}, ValueError, "Depth exceeds the 255-ply history, got 300"),
        # The first depth past the history: work items start below the root and share its limit.
        ((START, 257), {}, ValueError, "Depth exceeds the 255-ply history, got 257"),
        ((START, 0), {"divide": True}, ValueError, "divide needs a depth of 1 or more, got 0"),
        ((START, 2), {"threads": 0}, ValueError, "threads must be 1-1024, got 0"),
        ((START, 2), {"threads": 10**6}, ValueError, "threads must be 1-1024, got 1000000"),
        ((START, 2), {"threads": "2"}, TypeError, "threads must be an int or None, got str"),
        ((START, 2), {"hash_mib": 0}, ValueError, "hash_mib must be a positive number of MiB, got 0"),
        ((START, 2), {"hash_mib": -5}, ValueError, "hash_mib must be a positive number of MiB"),
        ((START, 2), {"hash_mib": math.nan}, ValueError, "hash_mib must be a positive number of MiB"),
        ((START, 2), {"hash_mib": 2**41}, ValueError, "hash_mib must be a positive number of MiB"),
        ((START, 2), {"hash_mib": 10**9}, ValueError, "does not fit in the memory available"),
        ((START, 2), {"hash_mib": True}, TypeError, "hash_mib must be a number of MiB, got bool"),
        ((START, 2), {"progress": 5}, TypeError, "progress must be callable or None, got int"),
        (("garbage", 2), {}, ValueError, "Invalid FEN string: garbage"),
        (
            ("8/8/8/3kK3/8/8/8/8 w - - 0 1", 2),
            {},
            ValueError,
            "Invalid position from FEN: 8/8/8/3kK3/8/8/8/8 w - - 0 1",
        ),
        ((Quorvik("8/8/8/3kK3/8/8/8/8 w - - 0 1", strict=False), 2), {}, ValueError, "Invalid position"),
        ((b"8/8/8/8 w", 2), {}, TypeError, "expected FEN text, a Quorvik or a Board, got bytes"),
        ((None, 2), {}, TypeError, "got NoneType"),
        ((_BoardLike(5), 2), {}, TypeError, "fen() returned int, not str"),  # type: ignore[arg-type]
    ],
)
def test_bad_arguments(args: tuple[object, ...], kwargs: dict[str, object], error: type, message: str) -> None:
    with pytest.raises(error) as info:
        perft(*args, **kwargs)  # type: ignore[arg-type]
    assert message in str(info.value)


def test_import_does_not_load_dask() -> None:
    import subprocess

    code = "import quorvik, quorvik.perft, sys; print(any(m.split('.')[0] in ('dask', 'distributed') for m in sys.modules))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"


def test_root_moves_are_uci_of_the_generator() -> None:
    assert list(perft(START, 1, divide=True)) == [m.uci for m in Quorvik().legal_moves()]
    assert Move(12, 28, 1).uci in perft(START, 2, divide=True)


def test_plans_made_on_two_threads_at_once_are_the_plan() -> None:
    # The plan is made without the GIL (so that Ctrl-C reaches it): two at once change nothing.
    import threading

    from quorvik import _perft

    serial = _perft.plan(KIWIPETE, 3, 2**62, True)
    results: list[object] = [None, None]

    def plan(i: int) -> None:
        results[i] = _perft.plan(KIWIPETE, 3, 2**62, True)

    threads = [threading.Thread(target=plan, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [serial, serial]


