"""Ctrl-C during long counts: Quorvik.perft (which keeps the GIL), the deep engine (which releases
it) and the command line. Each case prints how long the interruption took; the bound asserted is
loose on purpose (the machine may be shared), the figures are in the printed lines."""

from __future__ import annotations

import _thread
import os
import pty
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Callable, Iterator

import pytest

from quorvik.libquorvik import Quorvik
from quorvik.libquorvik import perft as legacy_perft
from quorvik.perft import perft

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
LOOSE_BOUND = 1.0  # seconds; the aim is well under 0.2


@pytest.fixture
def alarm_interrupts_main() -> Iterator[list[float]]:
    """Calls _thread.interrupt_main() from a SIGALRM handler 0.3 s on; yields [when it fired].

    A count that holds the GIL lets no other Python thread run, so a handler run by the count's
    own signal checks is the one place such a call can come from.
    """
    fired: list[float] = []

    def handler(signum: int, frame: object) -> None:
        fired.append(time.perf_counter())
        _thread.interrupt_main()

    old = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    try:
        yield fired
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


@pytest.mark.parametrize(
    "count",
    [lambda q: q.perft(10), lambda q: legacy_perft(q.fen(), 10)],
    ids=["Quorvik.perft", "legacy perft"],
)
def test_interrupt_main_during_gil_holding_perft(
    alarm_interrupts_main: list[float], count: Callable[[Quorvik], int]
) -> None:
    q = Quorvik(KIWIPETE)
    q.play(*q.moves()[3])
    before = q.fen()
    with pytest.raises(KeyboardInterrupt):
        count(q)
    took = time.perf_counter() - alarm_interrupts_main[0]
    print(f"KeyboardInterrupt {took * 1000:.1f} ms after interrupt_main")
    assert took < LOOSE_BOUND
    assert q.fen() == before
    assert q.perft(3) == Quorvik(before).perft(3)


def test_interrupt_main_during_deep_perft() -> None:
    fired: list[float] = []

    def interrupt() -> None:
        fired.append(time.perf_counter())
        _thread.interrupt_main()

    timer = threading.Timer(0.3, interrupt)  # the count releases the GIL: a thread can run
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            perft(KIWIPETE, 9, threads=2)
    finally:
        timer.cancel()
    took = time.perf_counter() - fired[0]
    print(f"deep perft: KeyboardInterrupt {took * 1000:.1f} ms after interrupt_main")
    assert took < LOOSE_BOUND
    assert perft(KIWIPETE, 3) == 97862  # the engine is usable again at once


CHILD = """
import sys, time
from quorvik.libquorvik import Quorvik
from quorvik.perft import perft
q = Quorvik({fen!r})
print("ready", flush=True)
try:
    {call}
except KeyboardInterrupt:
    print("interrupted", q.fen() == {fen!r}, q.perft(2), flush=True)
"""


def _sigint_after_ready(argv: list[str]) -> tuple[subprocess.CompletedProcess[str], float]:
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.stdout is not None
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(1.0)
    sent = time.perf_counter()
    proc.send_signal(signal.SIGINT)
    out, err = proc.communicate(timeout=60)
    took = time.perf_counter() - sent
    return subprocess.CompletedProcess(argv, proc.returncode, out, err), took


@pytest.mark.parametrize(
    "call", ["q.perft(10)", "perft(q, 10, threads=2)"], ids=["Quorvik.perft", "deep perft"]
)
def test_sigint_to_the_process(call: str) -> None:
    code = CHILD.format(fen=KIWIPETE, call=call)
    done, took = _sigint_after_ready([sys.executable, "-c", code])
    print(f"{call}: process done {took * 1000:.0f} ms after SIGINT")
    assert done.stdout.splitlines()[-1] == "interrupted True 2039", done.stderr
    assert took < 2 * LOOSE_BOUND


def test_sigint_to_the_command_line() -> None:
    # stderr on a terminal, as for a user at Ctrl-C: the progress bar shows when the count runs.
    master, slave = pty.openpty()
    proc = subprocess.Popen(
        [sys.executable, "-m", "quorvik", "perft", "10", "--fen", KIWIPETE],
        stdout=subprocess.PIPE,
        stderr=slave,
        text=True,
    )
    os.close(slave)
    shown = b""
    try:
        while b"perft 10: [" not in shown:
            chunk = os.read(master, 4096)
            assert chunk, "the command ended before its count started"
            shown += chunk
        sent = time.perf_counter()
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
        took = time.perf_counter() - sent
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # EIO once the child's side is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
    print(f"quorvik perft 10: exit {proc.returncode} {took * 1000:.0f} ms after SIGINT")
    assert proc.returncode == 130
    assert shown.endswith(b"interrupted\r\n")
    assert "nodes" not in out
    assert took < 2 * LOOSE_BOUND
