"""Deep perft: hashed, on every core, interruptible, and distributed on Dask.

:func:`perft` counts the leaf nodes of the legal-move tree with the native deep-perft engine:
a transposition table shared by a pool of C++ threads, with the interpreter's lock released for
the whole count. Ctrl-C stops it within a fraction of a second (``KeyboardInterrupt``).

:func:`distributed` splits the same count over a Dask cluster (``pip install
quorvik[distributed]``): the tree is expanded to a split depth, transpositions there are merged
into unique positions with their multiplicities, batches of them are counted by the native engine
on the workers, and the results are summed as multiplicity x count.

Counts are exact Python ints at any depth: the engine sums in 128 bits wherever a 64-bit count
could overflow, and the sums over work items are taken in Python.
"""

from __future__ import annotations

import contextlib as _contextlib
import logging as _logging
import math as _math
import multiprocessing as _multiprocessing
import operator as _operator
import signal as _signal
import threading as _threading
import time as _time
from collections.abc import Callable as _Callable
from collections.abc import Iterable as _Iterable
from collections.abc import Sequence as _Sequence
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import Any as _Any
from typing import Literal as _Literal
from typing import NamedTuple as _NamedTuple
from typing import Protocol as _Protocol
from typing import overload as _overload

from quorvik import _args, _perft
from quorvik._extras import require as _require
from quorvik.libquorvik import Move as _Move
from quorvik.libquorvik import Quorvik as _Quorvik

if _TYPE_CHECKING:
    from distributed import Client

__all__ = [
    "DEFAULT_CONNECT_TIMEOUT", "DEFAULT_HASH_MIB", "PerftProgress", "count_batch", "distributed", "job_hash_mib",
    "perft",
]

#: The largest table a count sizes to its job (room for about 8 million subtree counts), and
#: :func:`count_batch`'s table.
DEFAULT_HASH_MIB = 256
#: Seconds :func:`distributed` waits for the workers of the local cluster it starts.
_WORKER_START_TIMEOUT = 120.0
#: Seconds :func:`distributed` waits for a scheduler given by its address.
DEFAULT_CONNECT_TIMEOUT = 5.0
_MAX_DEPTH = 2**31 - 1
_MAX_HASH_MIB = 2**40  # a MiB count this large is a mistake, whatever the machine


class PerftProgress(_NamedTuple):
    """Where a count stands, as passed to a ``progress`` callback.

    ``nodes`` is the leaf count of the finished work items (each counted once per path that
    leads to it), ``done`` and ``total`` count work items, ``elapsed`` is in seconds.
    """

    nodes: int
    done: int
    total: int
    elapsed: float

    @property
    def remaining(self) -> float | None:
        """Estimated seconds left, from the share of work items done; None before the first."""
        if self.done == 0:
            return None
        return self.elapsed * (self.total - self.done) / self.done


_ProgressCallback = _Callable[[PerftProgress], object]


class _HasFen(_Protocol):
    def fen(self) -> str: ...


# --- argument checks ---------------------------------------------------------------------------


def _root_fen(fen_or_board: object) -> str:
    """The FEN text of a legal position, or the module's error for what was given."""
    if isinstance(fen_or_board, str):
        fen = fen_or_board
    else:
        get_fen = getattr(fen_or_board, "fen", None)
        if not callable(get_fen):
            raise TypeError(
                f"expected FEN text, a Quorvik or a Board, got {type(fen_or_board).__name__}"
            )
        fen = get_fen()
        if not isinstance(fen, str):
            raise TypeError(f"fen() returned {type(fen).__name__}, not str")
    # The generator's own checks and messages: text that does not parse, illegal positions.
    return _Quorvik(fen).fen()


def _check_depth(depth: object) -> int:
    try:
        value = _operator.index(depth)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"depth must be an int, got {type(depth).__name__}") from None
    if value < 0:
        raise ValueError(f"Depth must be non-negative, got {value}")
    if value > _MAX_DEPTH:
        raise ValueError(f"Depth too large, got {value}")
    return value


def _hash_bytes(hash_mib: object) -> int:
    if isinstance(hash_mib, bool) or not isinstance(hash_mib, (int, float)):
        raise TypeError(f"hash_mib must be a number of MiB, got {type(hash_mib).__name__}")
    if not (_math.isfinite(hash_mib) and 0 < hash_mib <= _MAX_HASH_MIB):
        raise ValueError(f"hash_mib must be a positive number of MiB, got {hash_mib!r}")
    return max(1, int(hash_mib * 2**20))


def _check_progress(progress: object, name: str = "progress") -> None:
    if progress is not None and not callable(progress):
        raise TypeError(f"{name} must be callable or None, got {type(progress).__name__}")


# --- the table's size ----------------------------------------------------------------------------

# Bytes of table per stored subtree count: two 24-byte entries share a 64-byte bucket, and the
# table is kept about half full so that the counts worth keeping rarely evict each other.
_BYTES_PER_COUNT = 64


def job_hash_mib(fen_or_board: str | _HasFen, depth: int) -> int:
    """The table size in MiB that :func:`perft` and :func:`distributed` take when ``hash_mib`` is None.

    The walk stores the count of every node with two or more plies left, so the table gets room
    for the positions ``depth - 2`` plies below the root: counted exactly up to three plies,
    beyond that extrapolated by the growth of the last ply counted. The size is a power of two
    from 1 MiB up to :data:`DEFAULT_HASH_MIB`, which every deep count reaches.
    """
    fen = _root_fen(fen_or_board)
    stored = _check_depth(depth) - 2
    if stored <= 0:
        return 1
    q = _Quorvik(fen)
    walked = min(stored, 3)
    nodes = q.perft(walked)  # at most a few million leaves, counted in bulk: milliseconds
    if nodes == 0:
        return 1
    log_nodes = _math.log2(nodes)
    if stored > walked:
        growth = nodes / q.perft(walked - 1)
        log_nodes += (stored - walked) * _math.log2(growth)
    want = log_nodes + _math.log2(_BYTES_PER_COUNT) - 20  # log2 of the MiB wanted
    return 1 << min(max(0, _math.ceil(want)), DEFAULT_HASH_MIB.bit_length() - 1)


def _table_bytes(fen: str, depth: int, hash_mib: object) -> int:
    return _hash_bytes(job_hash_mib(fen, depth) if hash_mib is None else hash_mib)


# --- combining work items ----------------------------------------------------------------------


def _divided(
    roots: _Sequence[tuple[int, int, int]], paths: _Sequence[_Sequence[tuple[int, int]]], counts: _Sequence[int]
) -> dict[str, int]:
    totals = [0] * len(roots)
    for item_paths, n in zip(paths, counts):
        for group, k in item_paths:
            totals[group] += k * n
    return {_Move(*move).uci: total for move, total in zip(roots, totals)}


def _total(paths: _Sequence[_Sequence[tuple[int, int]]], counts: _Sequence[int]) -> int:
    return sum(k * n for item_paths, n in zip(paths, counts) for _, k in item_paths)


def _weights(paths: _Sequence[_Sequence[tuple[int, int]]]) -> list[int]:
    return [sum(k for _, k in item_paths) for item_paths in paths]


# --- local ---------------------------------------------------------------------------------------


@_overload
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = ...,
    hash_mib: float | None = ...,
    divide: _Literal[False] = ...,
    progress: _ProgressCallback | None = ...,
) -> int: ...
@_overload
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = ...,
    hash_mib: float | None = ...,
    divide: _Literal[True],
    progress: _ProgressCallback | None = ...,
) -> dict[str, int]: ...
@_overload
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = ...,
    hash_mib: float | None = ...,
    divide: bool,
    progress: _ProgressCallback | None = ...,
) -> int | dict[str, int]: ...
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = None,
    hash_mib: float | None = None,
    divide: bool = False,
    progress: _ProgressCallback | None = None,
) -> int | dict[str, int]:
    """Count the leaf nodes of the legal-move tree of a position to ``depth`` plies.

    ``fen_or_board`` is FEN text, a ``Quorvik`` or anything with a ``fen()`` method (such as a
    ``Board``); illegal positions and text that does not parse raise ``ValueError``. ``threads``
    defaults to every core this process may use; ``hash_mib`` sizes the transposition table
    (fractions allowed; refused beyond the memory available), by default to the job
    (:func:`job_hash_mib`). With ``divide`` the result is a
    dict of UCI root move to its count, in the generator's order. ``progress``, if given, is
    called with a :class:`PerftProgress` about 20 times a second and once at the end; an
    exception from it stops the count and propagates. Ctrl-C raises ``KeyboardInterrupt``
    within a fraction of a second.
    """
    fen = _root_fen(fen_or_board)
    depth = _check_depth(depth)
    nthreads = _args.threads(threads)
    if hash_mib is not None:
        _hash_bytes(hash_mib)
    divide = bool(divide)
    _check_progress(progress)
    if depth == 0:
        if divide:
            raise ValueError("divide needs a depth of 1 or more, got 0")
        return 1
    nbytes = _table_bytes(fen, depth, hash_mib)
    # Enough items to keep every thread busy to the end, few enough to keep the plan cheap.
    max_split = max(1 if divide else 0, min(4, depth - 1))
    split, roots, fens, paths = _perft.plan(fen, max_split, max(256, 32 * nthreads), divide)
    table = _perft.Table(nbytes)
    start = _time.monotonic()
    callback = None
    if progress is not None:
        user = progress

        def callback(nodes: int, done: int, total: int) -> None:
            user(PerftProgress(nodes, done, total, _time.monotonic() - start))

    try:
        counts = _perft.count(fens, depth - split, table, nthreads, callback, _weights(paths), root_ply=split)
    except ValueError as exc:
        raise _history_error(exc, depth) from None
    return _divided(roots, paths, counts) if divide else _total(paths, counts)


def _history_error(exc: ValueError, depth: int) -> ValueError:
    # The engine names the depth of its work items; the caller asked for the root's.
    if str(exc).startswith("Depth exceeds the 255-ply history"):
        return ValueError(f"Depth exceeds the 255-ply history, got {depth}")
    return exc


# --- distributed -------------------------------------------------------------------------------

_tables_lock = _threading.Lock()
_tables: dict[int, _perft.Table] = {}


def _worker_table(nbytes: int) -> _perft.Table:
    # One table per worker process, kept between tasks: entries are exact for any root, so a
    # batch profits from the transpositions of the batches counted before it.
    with _tables_lock:
        table = _tables.get(nbytes)
        if table is None:
            _tables.clear()
            table = _tables[nbytes] = _perft.Table(nbytes)
        return table


def count_batch(
    fens: _Sequence[str],
    depth: int,
    hash_mib: float = DEFAULT_HASH_MIB,
    threads: int = 1,
    delay: float = 0.0,
    root_ply: int = 0,
) -> list[int]:
    """perft(fen, depth) of every FEN text, in order: the task that :func:`distributed` sends.

    A pure function of its arguments (a retried task computes the same counts). ``delay``
    seconds of sleep first, for tests that need a task to be running when they strike.
    ``root_ply``: how far below the caller's root the positions stand (the history limit).
    Run as a Dask task, the count stops within a poll once the task is cancelled or its worker
    starts closing (``RuntimeError``).
    """
    if delay:
        _time.sleep(delay)
    table = _worker_table(_hash_bytes(hash_mib))
    return _perft.count(list(fens), _check_depth(depth), table, _args.threads(threads), _cancel_poll(),
                        root_ply=root_ply)


def _cancel_poll() -> _Callable[[int, int, int], None] | None:
    # A cancelled batch (the caller's Ctrl-C) would otherwise run to its end, seconds or minutes,
    # holding its worker; a worker asked to close would wait for it until its nanny kills it.
    try:
        from distributed import get_worker

        worker = get_worker()
        key = worker.get_current_task()
    except (ImportError, ValueError, KeyError):  # not a Dask task
        return None

    def poll(nodes: int, done: int, total: int) -> None:
        task = worker.state.tasks.get(key)
        if task is None or task.state == "cancelled" or worker.status.name not in ("running", "paused"):
            raise RuntimeError("the task was cancelled")

    return poll


async def _tasks_stopped(dask_worker: _Any) -> None:
    """Run on every worker after a cancel: returns once no task runs there (at most a second)."""
    import asyncio

    for _ in range(50):
        if not dask_worker.state.executing_count:
            return
        await asyncio.sleep(0.02)


def _start_local_cluster(
    dd: _Any, status: _Callable[[str], object] | None
) -> tuple[_Any, _Any, set[_multiprocessing.process.BaseProcess]]:
    """A LocalCluster of one single-threaded worker process per core, a Client of it, and the
    worker processes."""
    n = _args.default_threads()
    # Ctrl-C at a terminal reaches the whole process group, and each worker would print its own
    # KeyboardInterrupt traceback while this process shuts the cluster down. Worker processes
    # inherit the signal mask of the thread that starts them, one the cluster's event loop thread
    # makes, so SIGINT is blocked while the cluster (with that thread, without workers) is made,
    # then unblocked here: only this process answers Ctrl-C, at once. multiprocessing's resource
    # tracker unblocks SIGINT in the thread that first starts it, so it is started first.
    from multiprocessing import resource_tracker

    resource_tracker.ensure_running()
    mask = _signal.pthread_sigmask(_signal.SIG_BLOCK, {_signal.SIGINT})
    try:
        # No dashboard; the scheduler's HTTP endpoints (kept without one) on a free port, not on
        # 8787, which another cluster on the machine may hold (a warning on every start).
        cluster = dd.LocalCluster(n_workers=0, threads_per_worker=1, processes=True, dashboard_address=None,
                                  scheduler_kwargs={"dashboard_address": ":0"})
    finally:
        _signal.pthread_sigmask(_signal.SIG_SETMASK, mask)
    owned = [cluster]
    before = set(_multiprocessing.active_children())
    try:
        owned.append(dd.Client(cluster))
        cluster.scale(n)
        for up in range(n + 1):
            if up:
                owned[-1].wait_for_workers(up, timeout=_WORKER_START_TIMEOUT)
            if status is not None:
                status(f"starting a local Dask cluster: {up}/{n} workers")
    except BaseException:
        # Closing waits for a starting worker to finish starting (seconds): the processes this
        # call started go first.
        _close_quietly(owned, set(_multiprocessing.active_children()) - before)
        raise
    return cluster, owned[-1], set(_multiprocessing.active_children()) - before


def _close_quietly(owned: _Sequence[_Any], processes: _Iterable[_multiprocessing.process.BaseProcess] = ()) -> None:
    # After a failure or Ctrl-C the cluster's own warnings and tracebacks (workers lost or killed
    # while starting, tasks cancelled, comms closed) say nothing the caller does not know.
    logs = [
        log for name, log in list(_logging.root.manager.loggerDict.items())
        if name.split(".")[0] in ("distributed", "tornado") and isinstance(log, _logging.Logger)
    ]
    levels = [log.level for log in logs]
    for log in logs:
        log.setLevel(_logging.CRITICAL + 1)
    try:
        for process in processes:
            process.kill()
        for owner in reversed(owned):
            owner.close()
    finally:
        for log, level in zip(logs, levels):
            log.setLevel(level)


def distributed(
    fen: str | _HasFen,
    depth: int,
    *,
    split_depth: int = 4,
    client: Client | str | None = None,
    hash_mib: float | None = None,
    divide: bool = False,
    batches_per_thread: int = 8,
    progress: _ProgressCallback | None = None,
    status: _Callable[[str], object] | None = None,
    timeout: float = DEFAULT_CONNECT_TIMEOUT,
    _task_delay: float = 0.0,
) -> int | dict[str, int]:
    """The count of :func:`perft`, split over a Dask cluster.

    The tree is expanded to ``split_depth`` plies (at most ``depth - 1``; 1-6), positions
    reached by several paths are merged, and batches of unique positions are counted as tasks,
    each worker process with a ``hash_mib`` table of its own (by default sized to the job,
    :func:`job_hash_mib`). ``client`` is a ``distributed.Client``, a scheduler address
    (``"tcp://host:8786"``), or None to start a ``LocalCluster`` of one single-threaded worker
    process per core on this machine for the call. The workers need quorvik installed.
    ``status``, if given, is called with a line for each step of the start-up (the local
    cluster's workers as they come up, the expansion, loading quorvik on the workers);
    ``progress`` is called as each batch finishes, its ``elapsed`` counting from the first task
    sent. The cluster's dashboard shows the tasks too. A scheduler that cannot be reached within
    ``timeout`` seconds raises ``ConnectionError``. Without Dask, ``ImportError`` names the extra
    to install. Ctrl-C stops the start-up, the expansion and the count (``KeyboardInterrupt``);
    a cluster started for the call is shut down without waiting for running tasks.
    """
    root = _root_fen(fen)
    depth = _check_depth(depth)
    if hash_mib is not None:
        _hash_bytes(hash_mib)
    divide = bool(divide)
    _check_progress(progress)
    _check_progress(status, "status")
    split_depth = _operator.index(split_depth)
    if not 1 <= split_depth <= _perft.MAX_SPLIT_DEPTH:
        raise ValueError(f"split_depth must be 1-{_perft.MAX_SPLIT_DEPTH}, got {split_depth}")
    batches_per_thread = _operator.index(batches_per_thread)
    if batches_per_thread < 1:
        raise ValueError(f"batches_per_thread must be 1 or more, got {batches_per_thread}")
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds, got {type(timeout).__name__}")
    if not (_math.isfinite(timeout) and timeout > 0):
        raise ValueError(f"timeout must be a positive number of seconds, got {timeout!r}")
    if depth == 0:
        if divide:
            raise ValueError("divide needs a depth of 1 or more, got 0")
        return 1
    table_mib = job_hash_mib(root, depth) if hash_mib is None else hash_mib

    def say(line: str) -> None:
        if status is not None:
            status(line)

    # Imported here, so that quorvik and quorvik.perft load without Dask; its API is untyped.
    say("loading Dask")
    dd = _require("dask.distributed", "Dask", "distributed", "quorvik.perft.distributed")

    owned: list[_Any] = []
    workers: set[_multiprocessing.process.BaseProcess] = set()
    session: _Any = client
    clean = False
    try:
        if client is None:
            cluster, session, workers = _start_local_cluster(dd, status)
            owned += [cluster, session]
        elif isinstance(client, str):
            say(f"connecting to the Dask scheduler at {client}")
            try:
                session = dd.Client(client, timeout=timeout)
            except OSError as exc:
                # Dask's own message ("Timed out trying to connect ...") names the address.
                raise ConnectionError(f"cannot reach the Dask scheduler: {exc}") from None
            owned.append(session)
        # The cluster first, so that an unreachable one fails at once whatever the split costs.
        split = max(1 if divide else 0, min(split_depth, depth - 1))
        say(f"expanding the tree to {split} plies")
        split, roots, fens, paths = _perft.plan(root, split, 2**62, divide)
        weights = _weights(paths)
        nthreads = session.nthreads()
        say(f"loading quorvik on {len(nthreads)} workers")
        session.run(_perft_loaded)  # so that the first tasks do not pay for the import
        threads = max(1, sum(nthreads.values()))
        size = max(1, _math.ceil(len(fens) / (threads * batches_per_thread)))
        starts = list(range(0, len(fens), size))
        start = _time.monotonic()
        futures = session.map(
            count_batch,
            [fens[s : s + size] for s in starts],
            depth=depth - split,
            hash_mib=table_mib,
            root_ply=split,
            threads=1,
            delay=_task_delay,
            pure=True,
            retries=2,
        )
        first = dict(zip((f.key for f in futures), starts))
        counts: list[int] = [0] * len(fens)
        nodes = done = 0
        try:
            for future in dd.as_completed(futures):
                s = first[future.key]
                try:
                    batch = future.result()
                except ValueError as exc:
                    raise _history_error(exc, depth) from None
                counts[s : s + len(batch)] = batch
                done += len(batch)
                nodes += sum(w * n for w, n in zip(weights[s : s + len(batch)], batch))
                if progress is not None:
                    progress(PerftProgress(nodes, done, len(fens), _time.monotonic() - start))
        except BaseException:
            if not workers:
                # The caller's cluster lives on: its batches see the cancel within a poll. A
                # cluster that fails here too must not hide what stopped the count.
                with _contextlib.suppress(Exception):
                    session.cancel(futures)
                    session.run(_tasks_stopped)
            raise
        clean = True
    finally:
        if clean:
            for owner in reversed(owned):
                owner.close()
        else:
            # A cluster of this call's own is not worth a graceful close, which waits for
            # running batches and warns about each.
            _close_quietly(owned, workers)
    return _divided(roots, paths, counts) if divide else _total(paths, counts)


def _perft_loaded() -> None:
    """Run on every worker before the tasks: quorvik.perft and its native tables, loaded."""


del annotations  # the future import's name: no part of the API
