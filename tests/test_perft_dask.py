"""quorvik.perft.distributed on a LocalCluster of two single-threaded worker processes."""

from __future__ import annotations

import contextlib
import os
import pty
import select
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Iterator
from pathlib import Path

import pytest

from quorvik.perft import PerftProgress, distributed, perft

from helpers import drain

pytest.importorskip("distributed")
from dask.distributed import Client, LocalCluster  # noqa: E402

START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
POSITION_3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"


@pytest.fixture(scope="module")
def cluster() -> Iterator[LocalCluster]:
    with LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as c:
        yield c


@pytest.fixture(scope="module")
def client(cluster: LocalCluster) -> Iterator[Client]:
    with Client(cluster) as c:
        yield c


@pytest.mark.parametrize(
    ("fen", "depth", "split_depth"),
    [(START, 4, 2), (KIWIPETE, 3, 2), (POSITION_3, 5, 3), (START, 1, 4)],
    ids=["start", "kiwipete", "position3", "depth-below-split"],
)
def test_equal_to_the_local_count(client: Client, fen: str, depth: int, split_depth: int) -> None:
    want = perft(fen, depth)
    assert distributed(fen, depth, split_depth=split_depth, client=client, hash_mib=1) == want


def test_divide_and_progress(client: Client) -> None:
    seen: list[PerftProgress] = []
    got = distributed(KIWIPETE, 3, split_depth=2, client=client, divide=True, progress=seen.append)
    assert got == perft(KIWIPETE, 3, divide=True)
    assert list(got) == list(perft(KIWIPETE, 1, divide=True))
    assert seen and seen[-1].done == seen[-1].total and seen[-1].nodes == sum(got.values())


def test_scheduler_address_runs_unchanged(cluster: LocalCluster) -> None:
    assert distributed(START, 3, split_depth=1, client=cluster.scheduler_address) == 8902


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"split_depth": 0}, "split_depth must be 1-6, got 0"),
        ({"split_depth": 7}, "split_depth must be 1-6, got 7"),
        ({"batches_per_thread": 0}, "batches_per_thread must be 1 or more, got 0"),
        ({"hash_mib": 0}, "hash_mib must be a positive number of MiB"),
        ({"timeout": 0}, "timeout must be a positive number of seconds, got 0"),
        ({"timeout": float("nan")}, "timeout must be a positive number of seconds, got nan"),
    ],
)
def test_bad_arguments_fail_before_any_cluster(kwargs: dict[str, object], message: str) -> None:
    with pytest.raises(ValueError, match=message):
        distributed(START, 3, **kwargs)  # type: ignore[arg-type]


def test_a_worker_lost_mid_run_changes_nothing(cluster: LocalCluster, client: Client) -> None:
    # Every task sleeps a little first, so the kill lands while tasks are running on both
    # workers; the scheduler hands the lost worker's tasks to the other (and to its restart).
    pids: dict[str, int] = client.run(os.getpid)
    first_done = threading.Event()
    result: dict[str, object] = {}

    def run() -> None:
        try:
            result["nodes"] = distributed(
                KIWIPETE,
                4,
                split_depth=2,
                client=client,
                batches_per_thread=4,
                progress=lambda p: first_done.set(),
                _task_delay=0.4,
            )
        except BaseException as exc:  # reported below
            result["error"] = exc

    worker = threading.Thread(target=run)
    worker.start()
    assert first_done.wait(60), "no batch finished"
    victim = sorted(pids.values())[0]
    os.kill(victim, signal.SIGKILL)
    worker.join(120)
    assert not worker.is_alive()
    assert "error" not in result, result.get("error")
    assert result["nodes"] == 4085603
    assert victim not in client.run(os.getpid).values()


def test_an_unreachable_scheduler_fails_at_once_in_one_line() -> None:
    # It took 30 s, and the command line then said "cannot write the results: Timed out".
    with pytest.raises(ConnectionError, match=r"^cannot reach the Dask scheduler: .*tcp://127\.0\.0\.1:1 after 1 s"):
        distributed(START, 3, client="tcp://127.0.0.1:1", timeout=1)
    out = subprocess.run([sys.executable, "-m", "quorvik", "perft", "3", "--dask", "tcp://127.0.0.1:1"],
                         capture_output=True, text=True, timeout=120)
    assert (out.returncode, out.stdout) == (2, "")
    assert out.stderr == ("quorvik perft: error: cannot reach the Dask scheduler: Timed out trying to connect to "
                          "tcp://127.0.0.1:1 after 5 s\n")


def test_start_up_steps_are_told(client: Client) -> None:
    seen: list[str] = []
    assert distributed(START, 3, split_depth=2, client=client, status=seen.append) == 8902
    assert seen == ["loading Dask", "expanding the tree to 2 plies", "loading quorvik on 2 workers"]


def _ctrl_c_at(argv: list[str], shown_first: bytes, delay: float) -> tuple[int, bytes, float, float]:
    """Runs argv on a terminal in a process group of its own and, `delay` seconds after it has shown
    `shown_first`, sends SIGINT to the group, as Ctrl-C at a terminal does. Returns the exit status,
    everything shown, and the seconds from the signal until the process ended and until every
    process of its group is gone."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    shown = b""
    try:
        deadline = time.monotonic() + 120
        while shown_first not in shown:
            assert time.monotonic() < deadline, f"{shown_first!r} not shown in 120 s: {shown!r}"
            if select.select([master], [], [], 0.1)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO: the terminal's other side is closed
                    chunk = b""
                assert chunk, f"ended before showing {shown_first!r}: {shown!r}"
                shown += chunk
        time.sleep(delay)
        sent = time.monotonic()
        os.killpg(proc.pid, signal.SIGINT)
        status = proc.wait(timeout=60)
        ended = time.monotonic() - sent
        # A worker spawned just before the signal ends once it finds its parent gone.
        while time.monotonic() - sent < 60:
            try:
                os.killpg(proc.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.01)
        gone = time.monotonic() - sent
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        shown += drain(master)  # everything the group wrote, once no process holds the terminal
    finally:
        os.close(master)
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    return status, shown, ended, gone


@pytest.mark.parametrize(
    ("shown_first", "delay"),
    [(b"starting a local Dask cluster: 0/", 0.2), (b"loading quorvik on", 1.5)],
    ids=["while-the-workers-start", "while-they-count"],
)
def test_ctrl_c_on_the_command_line_ends_quietly(shown_first: bytes, delay: float) -> None:
    # The workers printed a KeyboardInterrupt traceback each, then the cluster warned for 4 s
    # about workers it had to kill.
    status, shown, ended, gone = _ctrl_c_at([sys.executable, "-m", "quorvik", "perft", "9", "--dask"], shown_first,
                                            delay)
    print(f"quorvik perft 9 --dask: exit {status} {ended * 1000:.0f} ms after SIGINT, every process gone after "
          f"{gone * 1000:.0f} ms")
    # What stays on the screen: each progress line overwrites the one before, the last is cleared.
    text = shown.replace(b"\x1b[K", b"").replace(b"\r\n", b"\n")
    lines = [line.rsplit(b"\r", 1)[-1] for line in text.split(b"\n")]
    assert (status, [line for line in lines if line]) == (130, [b"interrupted"]), shown.decode(errors="replace")
    # Some 0.3 s on a quiet machine (the figure printed above), 5 s seen under heavy load: the bound
    # is loose for a shared machine.
    assert ended < 15 and gone < 60


STOPPED_CHILD = """
import _thread, threading
from dask.distributed import Client, LocalCluster
from quorvik.perft import distributed

def started(line):
    if line.startswith("loading quorvik"):
        threading.Timer(1.0, _thread.interrupt_main).start()

if __name__ == "__main__":
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster, Client(cluster) as client:
        try:
            distributed({fen!r}, 8, client=client, status=started)
        except KeyboardInterrupt:
            print(sorted(client.run(lambda dask_worker: dask_worker.state.executing_count).values()))
            print(distributed({fen!r}, 3, client=client))
"""


def test_ctrl_c_stops_the_batches_on_the_callers_cluster(tmp_path: Path) -> None:
    # The cancelled batches ran to their end (seconds each), holding the caller's workers.
    script = tmp_path / "child.py"
    script.write_text(STOPPED_CHILD.format(fen=START))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=180)
    assert done.stdout.split("\n")[:2] == ["[0, 0]", "8902"], done.stderr
