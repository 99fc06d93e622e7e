"""PGN files to a dataset directory: parts, tasks, shards and the manifest.

Each source is cut into parts: a compressed file is one part, a plain file one part per PART_BYTES
(each starting at the first game after its offset: a line starting with "[" after a blank line).
A part is one task, here or on a Dask worker: its games are read and coded natively
(quorvik._data.Converter) and written as shards of at most SHARD_GAMES games, in row groups of
ROW_GROUP_GAMES. The cut depends only on the files, so every way of running gives the same shards,
byte for byte. A shard is written under a hidden name and renamed when complete; the manifest comes
last, and a run that fails or is interrupted removes what it wrote.
"""

from __future__ import annotations

import io
import os
import re
import shutil
import time
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from quorvik import _args, _data
from quorvik.data._format import (
    COLUMNS,
    DROP_REASONS,
    FORMAT,
    MOVES_FORMAT,
    DataError,
    file_digest,
    move_order,
    optional,
    write_manifest,
)

BLOCK_SIZE = 8 << 20
PART_BYTES = 256 << 20
SHARD_GAMES = 1 << 20
ROW_GROUP_GAMES = 1 << 16
MAX_GAME_BYTES = 256 << 20
MAX_NOTES = 100
RESULTS = ("1-0", "0-1", "1/2-1/2")
SPEEDS = ("ultrabullet", "bullet", "blitz", "rapid", "classical", "correspondence")

# A game starts at a line beginning with "[" that follows a blank line.
_GAME_START = re.compile(rb"\n[ \t\f\v\r]*\n\[")


@dataclass(frozen=True)
class ConvertProgress:
    """Where a conversion stands: PGN text read (after decompression), games read, positions
    kept, seconds since the start."""

    bytes: int
    games: int
    positions: int
    elapsed: float

    @property
    def rate(self) -> float:
        """Positions kept a second."""
        return self.positions / self.elapsed if self.elapsed > 0 else 0.0


@dataclass(frozen=True)
class _Filters:
    results: tuple[str, ...]
    min_elo: int | None
    time_controls: tuple[str, ...] | None
    min_plies: int


@dataclass(frozen=True)
class _Task:
    """One part of one source: bytes [start, end) of a plain file, or all of a compressed one."""

    source: int
    part: int
    path: str
    start: int
    end: int | None
    out_dir: str
    filters: _Filters
    threads: int
    shard_games: int
    row_group_games: int


@dataclass
class _PartResult:
    read: int = 0
    kept: int = 0
    positions: int = 0
    bytes: int = 0
    dropped: dict[str, int] = field(default_factory=dict)
    notes: list[dict[str, Any]] = field(default_factory=list)
    shards: list[dict[str, Any]] = field(default_factory=list)


# --- arguments ---------------------------------------------------------------------------------


def _sources(sources: Any) -> list[str]:
    if _args.is_path(sources):
        sources = [sources]
    try:
        items = list(sources)
    except TypeError:
        raise TypeError(f"sources must be a path or paths of PGN files, got {type(sources).__name__}") from None
    out = []
    for s in items:
        if not _args.is_path(s):
            raise TypeError(f"sources must be paths of PGN files, got {type(s).__name__}")
        path = _args.path(s)
        if not os.path.isfile(path):
            raise DataError(f"{path}: no such PGN file" if not os.path.exists(path) else f"{path}: not a file")
        if not os.access(path, os.R_OK):
            raise DataError(f"{path}: cannot be read (permission denied)")
        out.append(path)
    if not out:
        raise ValueError("sources: no PGN file given")
    return out


def _count_arg(name: str, value: Any, minimum: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, got {type(value).__name__}")
    if value < minimum:
        raise ValueError(f"{name} must be at least {minimum}, got {value}")
    return int(value)


def _filters(min_elo: Any, time_controls: Any, results: Any, min_plies: Any) -> _Filters:
    if isinstance(results, str):
        results = (results,)
    kept = tuple(results)
    for r in kept:
        if r not in RESULTS:
            raise ValueError(f"results may hold 1-0, 0-1 and 1/2-1/2 only, got {r!r}")
    tcs: tuple[str, ...] | None = None
    if time_controls is not None:
        if isinstance(time_controls, str):
            time_controls = (time_controls,)
        tcs = tuple(time_controls)
        for t in tcs:
            if not isinstance(t, str) or not t:
                raise ValueError(f"time_controls must be TimeControl values or speeds {SPEEDS}, got {t!r}")
    return _Filters(
        results=kept,
        min_elo=None if min_elo is None else _count_arg("min_elo", min_elo, 0),
        time_controls=tcs,
        min_plies=_count_arg("min_plies", min_plies, 0),
    )


def _prepare_out_dir(out_dir: Any) -> tuple[Path, bool]:
    """The output directory, which must be new or empty; whether this run created it."""
    if not _args.is_path(out_dir):
        raise TypeError(f"out_dir must be a path, got {type(out_dir).__name__}")
    out = Path(_args.path(out_dir))
    created = False
    if out.exists():
        if not out.is_dir():
            raise DataError(f"{out}: out_dir exists and is not a directory")
        if any(out.iterdir()):
            raise DataError(f"{out}: out_dir is not empty; convert writes a new dataset into an empty directory")
    else:
        try:
            out.mkdir(parents=True)
        except OSError as exc:
            raise DataError(f"{out}: cannot create out_dir: {exc.strerror or exc}") from None
        created = True
    probe = out / ".quorvik-write-test"
    try:
        probe.write_bytes(b"")
        probe.unlink()
    except OSError as exc:
        if created:
            shutil.rmtree(out, ignore_errors=True)
        raise DataError(f"{out}: cannot write into out_dir: {exc.strerror or exc}") from None
    return out, created


def _clear(out: Path, created: bool) -> None:
    """Removes what a failed run wrote: everything in the directory, which was empty before."""
    if created:
        shutil.rmtree(out, ignore_errors=True)
        return
    for entry in out.iterdir():
        try:
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        except OSError:
            pass


# --- parts -------------------------------------------------------------------------------------


def _compressed(path: str) -> bool:
    from quorvik import pgn

    stream = pgn.open_pgn(path)
    try:
        # open_pgn hands back the plain file itself when it finds no compression.
        return type(stream) is not io.BufferedReader
    finally:
        stream.close()


def _next_game_start(f: Any, offset: int, size: int) -> int | None:
    """The first game start at or after offset, or None before the end of the file."""
    window = 1 << 20
    at = max(0, offset - 8)
    while at < size:
        f.seek(at)
        chunk = f.read(window + 8)
        for m in _GAME_START.finditer(chunk):
            start = at + m.end() - 1
            if start >= offset:
                return start
        at += window
    return None


def _parts(path: str, part_bytes: int) -> list[tuple[int, int | None]]:
    if _compressed(path):
        return [(0, None)]
    size = os.path.getsize(path)
    bounds = [0]
    with open(path, "rb") as f:
        target = part_bytes
        while target < size:
            start = _next_game_start(f, target, size)
            if start is None:
                break
            bounds.append(start)
            target = start + part_bytes
    bounds.append(size)
    return list(zip(bounds[:-1], bounds[1:]))


def _blocks(task: _Task) -> Iterator[tuple[bytes, bool]]:
    if task.end is None:
        from quorvik import pgn

        stream = pgn.open_pgn(task.path)
        done = 0
        try:
            data = stream.read(BLOCK_SIZE)
            while True:
                nxt = stream.read(BLOCK_SIZE) if data else b""
                done += len(data)
                yield data, not nxt
                if not nxt:
                    return
                data = nxt
        except (OSError, EOFError, ValueError) as exc:
            raise DataError(
                f"{task.path}: the compressed data is truncated or corrupt after {done} bytes of PGN text: {exc}"
            ) from None
        except Exception as exc:  # zstandard's own error class
            if type(exc).__module__.startswith("zstandard"):
                raise DataError(
                    f"{task.path}: the compressed data is truncated or corrupt after {done} bytes of PGN text: {exc}"
                ) from None
            raise
        finally:
            stream.close()
    with open(task.path, "rb") as f:
        f.seek(task.start)
        left = task.end - task.start
        while True:
            data = f.read(min(BLOCK_SIZE, left))
            left -= len(data)
            if len(data) == 0 and left > 0:
                raise DataError(f"{task.path}: the file became shorter while it was read")
            yield data, left <= 0
            if left <= 0:
                return


# --- shards ------------------------------------------------------------------------------------


def _schema(pa: Any) -> Any:
    text = pa.string()
    ply = pa.list_(pa.float64())
    return pa.schema(
        [
            ("event", text),
            ("site", text),
            ("date", text),
            ("white_elo", pa.int32()),
            ("black_elo", pa.int32()),
            ("time_control", text),
            ("result", text),
            ("termination", text),
            ("eco", text),
            ("fen", text),
            ("plies", pa.int32()),
            ("moves", pa.list_(pa.uint8())),
            ("clocks", ply),
            ("eval_cp", ply),
            ("eval_mate", ply),
        ]
    )


def _text_array(pa: Any, column: tuple[npt.NDArray[np.int32], bytes, npt.NDArray[np.bool_]]) -> Any:
    offsets, data, valid = column
    n = len(valid)
    bitmap = np.packbits(valid, bitorder="little")
    raw = pa.Array.from_buffers(
        pa.binary(), n, [pa.py_buffer(bitmap), pa.py_buffer(offsets), pa.py_buffer(data)], null_count=int(n - valid.sum())
    )
    try:
        return raw.cast(pa.string())
    except pa.ArrowInvalid:
        # Headers that are not UTF-8 are decoded with replacement characters, as the reader does.
        return pa.array([None if v is None else v.decode("utf-8", "replace") for v in raw.to_pylist()], pa.string())


def _ply_array(pa: Any, column: tuple[npt.NDArray[np.int64], npt.NDArray[np.float64]]) -> Any:
    offsets, values = column
    has = np.diff(offsets) > 0
    return pa.ListArray.from_arrays(
        pa.array(offsets.astype(np.int32)), pa.array(values, mask=np.isnan(values)), mask=pa.array(~has)
    )


def _table(pa: Any, cols: dict[str, Any]) -> Any:
    n = len(cols["plies"])
    elo = {k: pa.array(cols[k], mask=cols[k] < 0) for k in ("white_elo", "black_elo")}
    arrays = {
        "event": _text_array(pa, cols["event"]),
        "site": _text_array(pa, cols["site"]),
        "date": _text_array(pa, cols["date"]),
        "white_elo": elo["white_elo"],
        "black_elo": elo["black_elo"],
        "time_control": _text_array(pa, cols["time_control"]),
        "result": _text_array(pa, cols["result"]),
        "termination": _text_array(pa, cols["termination"]),
        "eco": _text_array(pa, cols["eco"]),
        "fen": _text_array(pa, cols["fen"]),
        "plies": pa.array(cols["plies"]),
        "moves": pa.ListArray.from_arrays(
            pa.array(cols["code_offsets"].astype(np.int32)), pa.array(cols["codes"], pa.uint8())
        ),
        "clocks": _ply_array(pa, cols["clock"]),
        "eval_cp": _ply_array(pa, cols["eval_cp"]),
        "eval_mate": _ply_array(pa, cols["eval_mate"]),
    }
    table = pa.table(arrays, schema=_schema(pa))
    assert table.num_rows == n
    return table


class _ShardWriter:
    """Kept games in order into shards of at most shard_games games, row groups of row_group_games."""

    def __init__(self, task: _Task) -> None:
        self.pa = optional("pyarrow", "parquet")
        self.pq = optional("pyarrow.parquet", "parquet")
        self.task = task
        self.out = Path(task.out_dir)
        self.pending: list[Any] = []
        self.pending_rows = 0
        self.writer: Any = None
        self.partial: Path | None = None
        self.games = self.positions = 0
        self.shards: list[dict[str, Any]] = []

    def add(self, cols: dict[str, Any]) -> None:
        if len(cols["plies"]):
            self.pending.append(_table(self.pa, cols))
            self.pending_rows += len(cols["plies"])
        while self.pending_rows >= self._room():
            self._write(self._room())

    def close(self) -> None:
        while self.pending_rows:
            self._write(min(self.pending_rows, self._room()))
        self._finish()

    def abandon(self) -> None:
        if self.writer is not None:
            self.writer.close()
            self.writer = None
        if self.partial is not None:
            self.partial.unlink(missing_ok=True)

    def _room(self) -> int:
        return min(self.task.row_group_games, self.task.shard_games - self.games)

    def _write(self, rows: int) -> None:
        table = self.pa.concat_tables(self.pending)
        head, rest = table.slice(0, rows), table.slice(rows)
        self.pending = [rest] if rest.num_rows else []
        self.pending_rows = rest.num_rows
        if self.writer is None:
            self.partial = self.out / f".{self._name()}.partial"
            self.writer = self.pq.ParquetWriter(
                self.partial, _schema(self.pa), compression="zstd", compression_level=3
            )
        self.writer.write_table(head.combine_chunks(), row_group_size=rows)
        self.games += rows
        self.positions += int(head.column("plies").to_numpy().sum())
        if self.games == self.task.shard_games:
            self._finish()

    def _name(self) -> str:
        return f"{self.task.source:05d}-{self.task.part:05d}-{len(self.shards):04d}.parquet"

    def _finish(self) -> None:
        if self.writer is None:
            return
        self.writer.close()
        self.writer = None
        assert self.partial is not None
        final = self.out / self._name()
        digest = file_digest(self.partial)
        size = self.partial.stat().st_size
        os.replace(self.partial, final)
        self.partial = None
        self.shards.append(
            {"file": final.name, "games": self.games, "positions": self.positions, "bytes": size, "sha256": digest}
        )
        self.games = self.positions = 0


def _convert_part(task: _Task, progress: Callable[[int, int, int], None] | None = None) -> _PartResult:
    """One task: reads a part, writes its shards, and reports what it read and kept."""
    f = task.filters
    conv = _data.Converter(f.results, f.min_elo, f.time_controls, f.min_plies, task.threads, MAX_GAME_BYTES)
    writer = _ShardWriter(task)
    done = 0
    try:
        for data, final in _blocks(task):
            conv.feed(data, final)
            writer.add(conv.take())
            done += len(data)
            if progress is not None:
                t = conv.tally
                progress(len(data), t["read"], t["positions"])
        writer.close()
    except BaseException:
        writer.abandon()
        raise
    t = conv.tally
    return _PartResult(
        read=t["read"],
        kept=t["kept"],
        positions=t["positions"],
        bytes=done,
        dropped=t["dropped"],
        notes=[
            {"source": task.path, "offset": task.start, "game": g, "line": line, "message": m}
            for g, line, m in t["notes"]
        ],
        shards=writer.shards,
    )


# --- the run -----------------------------------------------------------------------------------


def _run_local(tasks: list[_Task], progress: Callable[[ConvertProgress], None] | None) -> list[_PartResult]:
    start = time.monotonic()
    totals = [0, 0, 0]
    out = []
    for task in tasks:
        base = (totals[1], totals[2])

        def step(nbytes: int, games: int, positions: int, base: tuple[int, int] = base) -> None:
            totals[0] += nbytes
            totals[1], totals[2] = base[0] + games, base[1] + positions
            if progress is not None:
                progress(ConvertProgress(totals[0], totals[1], totals[2], time.monotonic() - start))

        out.append(_convert_part(task, step))
    return out


def _run_dask(
    tasks: list[_Task], client: Any, progress: Callable[[ConvertProgress], None] | None
) -> list[_PartResult]:
    dd: Any = optional("dask.distributed", "distributed")
    owned: list[Any] = []
    session: Any = client
    try:
        if isinstance(client, str) and client == "local":
            cluster = dd.LocalCluster(
                n_workers=max(1, len(os.sched_getaffinity(0))),
                threads_per_worker=1,
                processes=True,
                dashboard_address=":0",
            )
            owned.append(cluster)
            session = dd.Client(cluster)
            owned.append(session)
        elif isinstance(client, str):
            session = dd.Client(client)
            owned.append(session)
        futures = session.map(_convert_part, tasks, pure=False)
        index = {f.key: i for i, f in enumerate(futures)}
        results: list[_PartResult | None] = [None] * len(tasks)
        start = time.monotonic()
        done = [0, 0, 0]
        try:
            for future in dd.as_completed(futures):
                r: _PartResult = future.result()
                results[index[future.key]] = r
                done[0] += r.bytes
                done[1] += r.read
                done[2] += r.positions
                if progress is not None:
                    progress(ConvertProgress(done[0], done[1], done[2], time.monotonic() - start))
        except BaseException:
            session.cancel(futures)
            raise
        return [r for r in results if r is not None]
    finally:
        for owner in reversed(owned):
            owner.close()


def convert(
    sources: _args.PathArg | Iterable[_args.PathArg],
    out_dir: _args.PathArg,
    *,
    min_elo: int | None = None,
    time_controls: Iterable[str] | None = None,
    results: Iterable[str] = RESULTS,
    min_plies: int = 0,
    threads: int | None = None,
    client: Any = None,
    progress: Callable[[ConvertProgress], None] | None = None,
) -> dict[str, Any]:
    """Converts PGN files (plain, .gz, .bz2 or .zst) into a dataset directory and returns its
    manifest (also written to ``out_dir/manifest.json``). See the module's documentation."""
    paths = _sources(sources)
    filters = _filters(min_elo, time_controls, results, min_plies)
    if threads is not None:
        threads = _args.threads(threads)
    if client is not None and not isinstance(client, str) and not hasattr(client, "map"):
        raise TypeError(f"client must be 'local', a scheduler address or a dask.distributed.Client, got {client!r}")
    if progress is not None and not callable(progress):
        raise TypeError("progress must be callable")
    optional("pyarrow.parquet", "parquet")
    if client is not None:
        optional("dask.distributed", "distributed")
    out, created = _prepare_out_dir(out_dir)
    try:
        task_threads = threads if threads is not None else (1 if client is not None else _args.default_threads())
        tasks = []
        sizes = []
        for i, path in enumerate(paths):
            parts = _parts(path, PART_BYTES)
            sizes.append(os.path.getsize(path))
            for k, (start, end) in enumerate(parts):
                tasks.append(_Task(i, k, path, start, end, str(out), filters, task_threads, SHARD_GAMES, ROW_GROUP_GAMES))
        done = _run_local(tasks, progress) if client is None else _run_dask(tasks, client, progress)
        manifest = _manifest(paths, sizes, tasks, done, filters)
        write_manifest(out, manifest)
        return manifest
    except BaseException:
        _clear(out, created)
        raise


def _manifest(
    paths: list[str], sizes: list[int], tasks: list[_Task], done: list[_PartResult], filters: _Filters
) -> dict[str, Any]:
    from importlib.metadata import version

    dropped = {reason: 0 for reason in DROP_REASONS}
    notes: list[dict[str, Any]] = []
    shards: list[dict[str, Any]] = []
    for r in done:
        for k, v in r.dropped.items():
            dropped[k] += v
        notes.extend(r.notes[: MAX_NOTES - len(notes)])
        shards.extend(r.shards)
    parts = [sum(1 for t in tasks if t.source == i) for i in range(len(paths))]
    return {
        "format": FORMAT,
        "producer": f"quorvik {version('quorvik')}",
        "move_order": move_order(),
        "moves_format": MOVES_FORMAT,
        "columns": COLUMNS,
        "sources": [{"path": p, "bytes": s, "parts": n} for p, s, n in zip(paths, sizes, parts)],
        "filters": {
            "results": list(filters.results),
            "min_elo": filters.min_elo,
            "time_controls": None if filters.time_controls is None else list(filters.time_controls),
            "min_plies": filters.min_plies,
        },
        "read": sum(r.read for r in done),
        "games": sum(s["games"] for s in shards),
        "positions": sum(s["positions"] for s in shards),
        "bytes": sum(s["bytes"] for s in shards),
        "dropped": dropped,
        "drop_reasons": DROP_REASONS,
        "errors": notes,
        "shards": shards,
    }
