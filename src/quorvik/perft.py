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

import math as _math
import operator as _operator
import threading as _threading
import time as _time
from collections.abc import Callable as _Callable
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

__all__ = ["DEFAULT_CONNECT_TIMEOUT", "DEFAULT_HASH_MIB", "PerftProgress", "count_batch", "distributed", "perft"]

#: Table size used when the caller gives none: room for about 8 million subtree counts.
DEFAULT_HASH_MIB = 256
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


def _check_progress(progress: object) -> None:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, got {type(progress).__name__}")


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
    hash_mib: float = ...,
    divide: _Literal[False] = ...,
    progress: _ProgressCallback | None = ...,
) -> int: ...
@_overload
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = ...,
    hash_mib: float = ...,
    divide: _Literal[True],
    progress: _ProgressCallback | None = ...,
) -> dict[str, int]: ...
@_overload
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = ...,
    hash_mib: float = ...,
    divide: bool,
    progress: _ProgressCallback | None = ...,
) -> int | dict[str, int]: ...
def perft(
    fen_or_board: str | _HasFen,
    depth: int,
    *,
    threads: int | None = None,
    hash_mib: float = DEFAULT_HASH_MIB,
    divide: bool = False,
    progress: _ProgressCallback | None = None,
) -> int | dict[str, int]:
    """Count the leaf nodes of the legal-move tree of a position to ``depth`` plies.

    ``fen_or_board`` is FEN text, a ``Quorvik`` or anything with a ``fen()`` method (such as a
    ``Board``); illegal positions and text that does not parse raise ``ValueError``. ``threads``
    defaults to every core this process may use; ``hash_mib`` sizes the transposition table
    (fractions allowed; refused beyond the memory available). With ``divide`` the result is a
    dict of UCI root move to its count, in the generator's order. ``progress``, if given, is
    called with a :class:`PerftProgress` about 20 times a second and once at the end; an
    exception from it stops the count and propagates. Ctrl-C raises ``KeyboardInterrupt``
    within a fraction of a second.
    """
    fen = _root_fen(fen_or_board)
    depth = _check_depth(depth)
    nthreads = _args.threads(threads)
    nbytes = _hash_bytes(hash_mib)
    divide = bool(divide)
    _check_progress(progress)
    if depth == 0:
        if divide:
            raise ValueError("divide needs a depth of 1 or more, got 0")
        return 1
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
    """
    if delay:
        _time.sleep(delay)
    table = _worker_table(_hash_bytes(hash_mib))
    return _perft.count(list(fens), _check_depth(depth), table, _args.threads(threads), root_ply=root_ply)


def distributed(
    fen: str | _HasFen,
    depth: int,
    *,
    split_depth: int = 4,
    client: Client | str | None = None,
    hash_mib: float = DEFAULT_HASH_MIB,
    divide: bool = False,
    batches_per_thread: int = 8,
    progress: _ProgressCallback | None = None,
    timeout: float = DEFAULT_CONNECT_TIMEOUT,
    _task_delay: float = 0.0,
) -> int | dict[str, int]:
    """The count of :func:`perft`, split over a Dask cluster.

    The tree is expanded to ``split_depth`` plies (at most ``depth - 1``; 1-6), positions
    reached by several paths are merged, and batches of unique positions are counted as tasks,
    each worker process with a ``hash_mib`` table of its own. ``client`` is a
    ``distributed.Client``, a scheduler address (``"tcp://host:8786"``), or None to start a
    ``LocalCluster`` of one single-threaded worker process per core on this machine for the
    call. The workers need quorvik installed. ``progress`` is called as each batch finishes;
    the cluster's dashboard shows the tasks too. A scheduler that cannot be reached within
    ``timeout`` seconds raises ``ConnectionError``. Without Dask, ``ImportError`` names the extra
    to install. Ctrl-C stops the expansion as it stops the count (``KeyboardInterrupt``).
    """
    root = _root_fen(fen)
    depth = _check_depth(depth)
    _hash_bytes(hash_mib)
    divide = bool(divide)
    _check_progress(progress)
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

    # Imported here, so that quorvik and quorvik.perft load without Dask; its API is untyped.
    dd = _require("dask.distributed", "Dask", "distributed", "quorvik.perft.distributed")

    owned: list[_Any] = []
    session: _Any = client
    try:
        if client is None:
            cluster = dd.LocalCluster(
                n_workers=_args.default_threads(),
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
            )
            owned.append(cluster)
            session = dd.Client(cluster)
            owned.append(session)
        elif isinstance(client, str):
            try:
                session = dd.Client(client, timeout=timeout)
            except OSError as exc:
                # Dask's own message ("Timed out trying to connect ...") names the address.
                raise ConnectionError(f"cannot reach the Dask scheduler: {exc}") from None
            owned.append(session)
        # The cluster first, so that an unreachable one fails at once whatever the split costs.
        split = max(1 if divide else 0, min(split_depth, depth - 1))
        split, roots, fens, paths = _perft.plan(root, split, 2**62, divide)
        weights = _weights(paths)
        threads = max(1, sum(session.nthreads().values()))
        size = max(1, _math.ceil(len(fens) / (threads * batches_per_thread)))
        starts = list(range(0, len(fens), size))
        futures = session.map(
            count_batch,
            [fens[s : s + size] for s in starts],
            depth=depth - split,
            hash_mib=hash_mib,
            root_ply=split,
            threads=1,
            delay=_task_delay,
            pure=True,
            retries=2,
        )
        first = dict(zip((f.key for f in futures), starts))
        counts: list[int] = [0] * len(fens)
        start = _time.monotonic()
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
            session.cancel(futures)
            raise
    finally:
        for owner in reversed(owned):
            owner.close()
    return _divided(roots, paths, counts) if divide else _total(paths, counts)


del annotations  # the future import's name: no part of the API
