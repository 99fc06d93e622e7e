"""Ctrl-C during long counts: Quorvik.perft (which keeps the GIL), the deep engine (which releases
it) and the command line. Each case prints how long the interruption took; the bound asserted is
loose on purpose (the machine may be shared), the figures are in the printed lines."""

from __future__ import annotations

import os
import pty
import signal
import subprocess
import sys
import time

import pytest

from helpers import KIWIPETE, START, drain

LOOSE_BOUND = 1.0  # seconds; the aim is well under 0.2


# Each case runs in a fresh interpreter: nothing an earlier test left behind (signal handlers,
# threads) can stand in the way, and a count that is never interrupted ends with the timeout
# instead of hanging the run.
INTERRUPT_MAIN = """
import _thread, signal, threading, time
from quorvik.libquorvik import Quorvik, perft as legacy_perft
from quorvik.perft import perft
q = Quorvik({fen!r})
q.play(*q.moves()[3])
before = q.fen()
fired = []
def fire(*args):
    fired.append(time.perf_counter())
    _thread.interrupt_main()
if {via_alarm}:
    # The count holds the GIL, so no other Python thread runs: the call comes from a SIGALRM
    # handler, run by the count's own signal checks.
    signal.signal(signal.SIGALRM, fire)
    signal.setitimer(signal.ITIMER_REAL, 0.3)
else:
    threading.Timer(0.3, fire).start()
try:
    {call}
    print("not interrupted")
except KeyboardInterrupt:
    took = time.perf_counter() - fired[0]
    print(f"{{took * 1000:.1f}}", q.fen() == before, q.perft(2) == Quorvik(before).perft(2))
"""


@pytest.mark.parametrize(
    ("call", "via_alarm"),
    [("q.perft(10)", True), ("legacy_perft(before, 10)", True), ("perft(q, 10, threads=2)", False)],
    ids=["Quorvik.perft", "legacy perft", "deep perft"],
)
def test_interrupt_main_during_a_count(call: str, via_alarm: bool) -> None:
    code = INTERRUPT_MAIN.format(fen=KIWIPETE, call=call, via_alarm=via_alarm)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    took, same_fen, same_count = done.stdout.split()
    print(f"{call}: KeyboardInterrupt {took} ms after interrupt_main")
    assert (same_fen, same_count) == ("True", "True")
    assert float(took) / 1000 < LOOSE_BOUND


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


def _sigint(proc: subprocess.Popen[str]) -> tuple[str, str, float]:
    """Sends SIGINT and waits for the process: its output and the seconds it took to end."""
    sent = time.perf_counter()
    proc.send_signal(signal.SIGINT)
    try:
        out, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    return out, err, time.perf_counter() - sent


def _sigint_after_ready(argv: list[str]) -> tuple[subprocess.CompletedProcess[str], float]:
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.stdout is not None
    assert proc.stdout.readline().strip() == "ready"
    time.sleep(1.0)
    out, err, took = _sigint(proc)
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
        out, _, took = _sigint(proc)
        shown += drain(master)
    finally:
        os.close(master)
    print(f"quorvik perft 10: exit {proc.returncode} {took * 1000:.0f} ms after SIGINT")
    assert proc.returncode == 130
    assert shown.endswith(b"interrupted\r\n")
    assert "nodes" not in out
    assert took < 2 * LOOSE_BOUND


PLAN_CHILD = """
import dask.distributed  # imported before "ready", so that the signal meets the plan
from quorvik.perft import distributed

class NoCluster:  # the count is never reached: the plan comes first
    def __getattr__(self, name):
        raise AssertionError(f"the plan finished before the signal came ({{name}})")

print("ready", flush=True)
try:
    distributed({fen!r}, 7, split_depth=5, client=NoCluster())
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_sigint_during_the_distributed_plan() -> None:
    # The five-ply expansion held the GIL without looking for signals for 6 to 10 s.
    pytest.importorskip("distributed")
    done, took = _sigint_after_ready([sys.executable, "-c", PLAN_CHILD.format(fen=START)])
    print(f"distributed(split_depth=5): process done {took * 1000:.0f} ms after SIGINT")
    assert done.stdout.splitlines()[-1:] == ["interrupted"], done.stderr
    assert took < 2 * LOOSE_BOUND
