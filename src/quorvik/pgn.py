"""Reading PGN game collections: games one by one, whole arrays per file, Parquet, Dask.

The reader is native: a file is read in blocks, each block is cut at game boundaries and its
games are read on a pool of threads with the GIL released, and the games come out in the file's
order whatever the thread count. SAN is resolved against the legal moves, as python-chess does,
and every game reads as python-chess's ``chess.pgn.read_game`` reads it (same games, headers,
mainline moves and errors; README "PGN collections" lists where it differs).

Files may be plain, gzip, bzip2 or Zstandard compressed (the last needs the ``zstandard``
package); the kind is told by the file's first bytes.
"""

from __future__ import annotations

import bz2 as _bz2
import gzip as _gzip
import io as _io
import math as _math
import os as _os
import re as _re
import zlib as _zlib
from collections.abc import Callable as _Callable
from collections.abc import Iterable as _Iterable
from collections.abc import Iterator as _Iterator
from dataclasses import dataclass as _dataclass
from dataclasses import field as _field
from pathlib import Path as _Path
from typing import IO as _IO
from typing import Any as _Any
from typing import Literal as _Literal
from typing import TypeVar as _TypeVar

import numpy as _np
import numpy.typing as _npt

from quorvik import _args, _board, _pgn
from quorvik._board import Board as _Board
from quorvik._extras import require as _require

__all__ = [
    "BLOCK_SIZE",
    "MAX_GAME_BYTES",
    "TAG_ROSTER",
    "Game",
    "PgnError",
    "Plies",
    "open_pgn",
    "read_games",
    "read_plies",
    "to_parquet",
    "uci",
    "write_games",
]

_Source = _args.PathArg | _IO[bytes] | _IO[str]
_Errors = _Literal["report", "raise"]

BLOCK_SIZE = 8 << 20
MAX_GAME_BYTES = 256 << 20

_SQUARES = [f + r for r in "12345678" for f in "abcdefgh"]


class PgnError(ValueError):
    """A game the reader could not read completely.

    ``kind`` is one of ``"san"`` (an illegal, ambiguous or malformed move), ``"fen"`` (a FEN tag
    that does not load), ``"variant"`` (a variant other than standard chess), ``"tag"`` (a broken
    tag pair), ``"comment"`` (a comment that is never closed), ``"variation"`` (a variation that is
    never closed) or ``"too_long"``. ``game`` counts from 0 in the file, ``line`` from 1.
    """

    def __init__(self, file: str, game: int, line: int, kind: str, message: str, text: str) -> None:
        super().__init__(f"{file}: game {game}, line {line}: {message}")
        self.file = file
        self.game = game
        self.line = line
        self.kind = kind
        self.message = message
        self.text = text


def uci(moves: _npt.NDArray[_np.int32]) -> list[str]:
    """UCI texts of move triples (from-square, to-square, flags); the null move (0, 0, 0) is "0000"."""
    out = []
    for f, t, fl in moves.tolist():
        if f == t:
            out.append("0000")
        elif fl & 4:
            out.append(_SQUARES[f] + _SQUARES[t] + "nbrq"[fl & 3])
        else:
            out.append(_SQUARES[f] + _SQUARES[t])
    return out


TAG_ROSTER = ["Event", "Site", "Date", "Round", "White", "Black", "Result"]
_TAG_NAME = _re.compile(r"^[A-Za-z0-9][A-Za-z0-9_+#=:-]*\Z")


@_dataclass(eq=False)
class Game:
    """One game: its headers (the Seven Tag Roster always present, as python-chess has them), the
    mainline as move triples in ``Quorvik.moves()`` form, and the errors met while reading it.

    ``clocks``, ``evals`` and ``mates`` (one value per mainline move, NaN where the move's comment
    has none) are filled when the game was read with ``annotations=True``: seconds from
    ``[%clk ...]``, and centipawns or moves to mate from White's point of view from
    ``[%eval ...]``. ``variations`` (with ``variations=True``) lists the mainline's variations as
    dicts ``{"start": i, "moves": [...], "variations": [...]}``, where ``start`` is the index of the
    parent line's move that the variation replaces.

    With ``comments=True`` the game keeps what python-chess's game tree keeps besides the moves:
    ``comments`` and ``nags`` (one list per mainline move: the comments after it, its NAGs sorted),
    ``root_comments`` and ``root_nags`` (before the first move), and in each variation dict
    ``"comments"``, ``"nags"``, ``"starting_comments"`` and ``"starting_nags"`` (written before
    its first move). ``str(game)`` and ``write_games`` write a game as python-chess's exporters do.
    """

    index: int
    line: int
    headers: dict[str, str]
    move_array: _npt.NDArray[_np.int32]
    errors: list[PgnError] = _field(default_factory=list)
    clocks: _npt.NDArray[_np.float64] | None = None
    evals: _npt.NDArray[_np.float64] | None = None
    mates: _npt.NDArray[_np.float64] | None = None
    variations: list[dict[str, _Any]] | None = None
    comments: list[list[str]] | None = None
    nags: list[list[int]] | None = None
    root_comments: list[str] = _field(default_factory=list)
    root_nags: list[int] = _field(default_factory=list)

    @property
    def moves(self) -> list[str]:
        """The mainline as UCI texts."""
        return uci(self.move_array)

    @property
    def result(self) -> str:
        return self.headers.get("Result", "*")

    @classmethod
    def from_board(cls, board: _Board) -> Game:
        """The game of a ``quorvik.Board``: its moves from the position it started at (a ``FEN`` and
        ``SetUp`` header when that is not the standard start) and its result, as
        ``chess.pgn.Game.from_board`` makes it."""
        headers = {"Event": "?", "Site": "?", "Date": "????.??.??", "Round": "?", "White": "?", "Black": "?",
                   "Result": "*"}
        fen = board.root().fen()
        if fen != _board.STARTING_FEN:
            headers["FEN"] = fen
            headers["SetUp"] = "1"
        headers["Result"] = board.result()
        return cls(0, 0, headers, _np.array(_board._move_triples(board), dtype=_np.int32).reshape(-1, 3))

    def pgn(self, *, columns: int | None = 80) -> str:
        """The game as PGN text, as python-chess's ``StringExporter`` writes it: lines of at most
        ``columns`` characters (None: the movetext on one line), no newline at the end."""
        return _write(self, columns, False)

    def __str__(self) -> str:
        return _write(self, None, False)

    def __repr__(self) -> str:
        h = self.headers
        return (
            f"<Game {self.index} {h.get('White', '?')!r} - {h.get('Black', '?')!r} {self.result}, "
            f"{len(self.move_array)} plies, {len(self.errors)} errors>"
        )


def _format_clock(seconds: float) -> str:
    """A clock comment as python-chess's set_clock writes it."""
    ms = round(max(0.0, seconds) * 1000)
    hours, ms = divmod(ms, 3_600_000)
    minutes, ms = divmod(ms, 60_000)
    secs = f"{ms // 1000:02d}.{ms % 1000:03d}".rstrip("0").rstrip(".")
    return f"[%clk {hours:d}:{minutes:02d}:{secs}]"


def _annotation_comments(game: Game) -> list[list[str]] | None:
    """Comments python-chess's set_clock and set_eval would give each move, for a game read with
    annotations but not comments."""
    if game.clocks is None and game.evals is None:
        return None
    out: list[list[str]] = []
    for i in range(len(game.move_array)):
        texts = []
        if game.clocks is not None and not _math.isnan(game.clocks[i]):
            texts.append(_format_clock(float(game.clocks[i])))
        if game.evals is not None and not _math.isnan(game.evals[i]):
            texts.append(f"[%eval {float(game.evals[i]) / 100:.2f}]")
        elif game.mates is not None and not _math.isnan(game.mates[i]) and game.mates[i] != 0:
            texts.append(f"[%eval #{int(game.mates[i])}]")
        out.append(texts)
    return out


def _check_headers(headers: dict[str, str]) -> list[tuple[str, str]]:
    """The headers in python-chess's order (the roster first), refused as its Headers refuses them."""
    for key, value in headers.items():
        if key not in TAG_ROSTER and not _TAG_NAME.match(key):
            raise ValueError(f"invalid pgn header tag: {key!r}")
        if "\n" in value or "\r" in value:
            raise ValueError(f"line break in pgn header {key}: {value!r}")
    return [(k, headers[k]) for k in TAG_ROSTER if k in headers] + [
        (k, v) for k, v in headers.items() if k not in TAG_ROSTER
    ]


def _write(game: Game, columns: int | None, file: bool) -> str:
    if columns is not None and columns < 1:
        raise ValueError(f"columns must be positive or None, got {columns}")
    comments = game.comments if game.comments is not None else _annotation_comments(game)
    moves = _np.ascontiguousarray(game.move_array, dtype=_np.int32)
    if moves.size == 0:
        moves = moves.reshape(0, 3)
    if moves.ndim != 2 or moves.shape[1] != 3:
        raise ValueError(f"game {game.index}: move_array must be (n, 3) triples, got shape {moves.shape}")
    try:
        return _pgn.write_game(_check_headers(game.headers), moves, comments, game.nags, list(game.root_comments),
                               list(game.root_nags), game.variations, columns or 0, file)
    except ValueError as e:
        raise ValueError(f"game {game.index}: {e}") from None


@_dataclass(eq=False)
class Plies:
    """A collection as arrays with one row per mainline ply: ``game`` (the game's index in the
    file), ``ply`` (from 0 in its game), ``moves`` (an int32 ``(n, 3)`` array of triples), and with
    ``annotations=True`` ``clock``, ``eval_cp`` and ``eval_mate`` (NaN where absent), with
    ``positions=True`` ``positions`` (the position before each move, a ``quorvik.batch.PACKED_DTYPE``
    array). Per game: ``headers``, ``lines`` (first line), ``offsets`` (its first row; one more
    entry at the end) and ``errors``."""

    game: _npt.NDArray[_np.int64]
    ply: _npt.NDArray[_np.int32]
    moves: _npt.NDArray[_np.int32]
    clock: _npt.NDArray[_np.float64] | None
    eval_cp: _npt.NDArray[_np.float64] | None
    eval_mate: _npt.NDArray[_np.float64] | None
    headers: list[dict[str, str]]
    lines: _npt.NDArray[_np.int64]
    offsets: _npt.NDArray[_np.int64]
    errors: list[PgnError]
    positions: _npt.NDArray[_np.void] | None = None

    def __len__(self) -> int:
        return len(self.ply)


def _utf8(text: str) -> bytes:
    # A stream opened with errors="surrogateescape" (Latin-1 files often are) holds the bytes it
    # could not decode as lone surrogates: they become those bytes again, as a binary read of the
    # file would give them. Other lone surrogates are kept as UTF-8 would write them.
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogatepass")


class _TextAsBytes(_io.RawIOBase):
    """A text stream read as UTF-8 bytes."""

    def __init__(self, handle: _IO[str]) -> None:
        self._handle = handle
        self._rest = b""

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            data = self._rest + _utf8(self._handle.read())
            self._rest = b""
            return data
        while len(self._rest) < size:
            chunk = self._handle.read(size)
            if not chunk:
                break
            self._rest += _utf8(chunk)
        data, self._rest = self._rest[:size], self._rest[size:]
        return data


class _ZstdFrames:
    """Follows the frame layout of a Zstandard stream (RFC 8878: magic number, frame header, blocks,
    checksum; skippable frames) over its compressed bytes as they go by, to tell whether the stream
    ends between frames. zstandard's reader ends a stream cut inside a frame without a word."""

    def __init__(self) -> None:
        self._state = "magic"
        self._head = bytearray()  # the field being gathered
        self._want = 4
        self._skip = 0  # bytes to pass over: block contents, skippable frames, checksums
        self._checksum = False

    def feed(self, data: bytes) -> None:
        view = memoryview(data)
        pos, n = 0, len(view)
        while pos < n and self._state != "other":
            if self._skip:
                step = min(self._skip, n - pos)
                self._skip -= step
                pos += step
                continue
            step = min(self._want - len(self._head), n - pos)
            self._head += view[pos : pos + step]
            pos += step
            if len(self._head) == self._want:
                value = int.from_bytes(self._head, "little")
                self._head.clear()
                self._field(value)

    def _field(self, value: int) -> None:
        if self._state == "magic":
            if value == 0xFD2FB528:
                self._state, self._want = "descriptor", 1
            elif value & 0xFFFFFFF0 == 0x184D2A50:
                self._state, self._want = "skippable", 4
            else:
                self._state = "other"  # no frame: the decompressor says what is wrong
        elif self._state == "skippable":
            self._skip = value
            self._state, self._want = "magic", 4
        elif self._state == "descriptor":
            single = value >> 5 & 1
            self._checksum = bool(value >> 2 & 1)
            rest = (1 - single) + (0, 1, 2, 4)[value & 3] + (single, 2, 4, 8)[value >> 6]
            self._state, self._want = ("header", rest) if rest else ("block", 3)
        elif self._state == "header":
            self._state, self._want = "block", 3
        else:  # a block header: last-block bit, type (raw, RLE, compressed, reserved), size
            kind = value >> 1 & 3
            if kind == 3:
                self._state = "other"
                return
            self._skip = 1 if kind == 1 else value >> 3
            if value & 1:
                self._skip += 4 if self._checksum else 0
                self._state, self._want = "magic", 4

    def between_frames(self) -> bool:
        return self._state == "other" or (self._state == "magic" and not self._head and not self._skip)


class _FrameTap:
    """The compressed bytes on their way to the decompressor, shown to the frame walk."""

    def __init__(self, raw: _IO[bytes], frames: _ZstdFrames) -> None:
        self._raw = raw
        self._frames = frames

    def read(self, size: int = -1) -> bytes:
        data = self._raw.read(size)
        self._frames.feed(data)
        return data

    def close(self) -> None:
        self._raw.close()


class _ZstdReader(_io.RawIOBase):
    """Zstandard-compressed bytes read decompressed, in bounded reads, with the errors of gzip and
    bz2: EOFError for a stream cut short, OSError for corrupt data."""

    def __init__(self, raw: _IO[bytes], zstandard: _Any) -> None:
        self._frames = _ZstdFrames()
        self._error = zstandard.ZstdError
        self._reader = zstandard.ZstdDecompressor().stream_reader(
            _FrameTap(raw, self._frames), read_across_frames=True
        )

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        try:
            data: bytes = self._reader.read(size)
        except self._error as exc:
            raise OSError(f"corrupt compressed data: {exc}") from None
        if not data and size != 0 and not self._frames.between_frames():
            raise EOFError("Compressed file ended before the end-of-stream marker was reached")
        return data

    def close(self) -> None:
        self._reader.close()
        super().close()


def _decompressed(raw: _IO[bytes]) -> _IO[bytes]:
    head = raw.peek(4)[:4] if hasattr(raw, "peek") else b""
    if head[:2] == b"\x1f\x8b":
        return _gzip.GzipFile(fileobj=raw, mode="rb")  # type: ignore[return-value]
    if head[:3] == b"BZh":
        return _bz2.BZ2File(raw, mode="rb")
    if head == b"\x28\xb5\x2f\xfd":
        zstandard = _require("zstandard", "zstandard", "zstd", "reading Zstandard-compressed PGN")
        return _ZstdReader(raw, zstandard)  # type: ignore[return-value]
    return raw


def open_pgn(source: _Source) -> _IO[bytes]:
    """A binary stream of PGN text from a path or an open file, decompressed when the file is
    gzip, bzip2 or Zstandard (told by its first bytes)."""
    if _args.is_path(source):
        raw: _IO[bytes] = open(_args.path(source), "rb")
    elif isinstance(source, _io.TextIOBase) or "b" not in getattr(source, "mode", "b"):
        return _TextAsBytes(source)  # type: ignore[arg-type,return-value]
    else:
        raw = source  # type: ignore[assignment]
    if not hasattr(raw, "peek"):
        raw = _io.BufferedReader(raw)  # type: ignore[type-var]
    return _decompressed(raw)


def _name(source: _Source) -> str:
    if _args.is_path(source):
        return _args.path(source)
    return str(getattr(source, "name", "<stream>"))


def _read(stream: _IO[bytes], size: int) -> bytes:
    try:
        return stream.read(size)
    except _zlib.error as exc:  # gzip's inflater; bz2 and Zstandard raise OSError themselves
        raise OSError(f"corrupt compressed data: {exc}") from None


def _blocks(source: _Source, block_size: int) -> _Iterator[tuple[bytes, bool]]:
    stream = open_pgn(source)
    try:
        data = _read(stream, block_size)
        while True:
            try:
                nxt = _read(stream, block_size) if data else b""
            except (OSError, EOFError):
                # A file cut short or corrupt: the games complete before the fault come first.
                yield data, False
                raise
            yield data, not nxt
            if not nxt:
                return
            data = nxt
    finally:
        if _args.is_path(source) or stream is not source:
            stream.close()


_Batch = _TypeVar("_Batch")


def _batches(reader: _pgn.Reader, feed: _Callable[[bytes, bool], _Batch], source: _Source, block_size: int
             ) -> _Iterator[tuple[_Batch, int]]:
    """What each call of feed returns, with the bytes it was given: a block's games come in batches,
    so memory stays within a few blocks whatever the games look like."""
    for data, final in _blocks(source, block_size):
        yield feed(data, final), len(data)
        while reader.more:
            yield feed(b"", final), 0


def _check_arguments(errors: str, block_size: int) -> None:
    _args.choice("errors", errors, ("report", "raise"))
    if block_size < 1:
        raise ValueError(f"block_size must be positive, got {block_size}")


def _pgn_errors(file: str, game: int, raw: list[tuple[str, int, str, str]]) -> list[PgnError]:
    return [PgnError(file, game, line, kind, message, text) for kind, line, message, text in raw]


def _variations(raw: list[_Any]) -> list[dict[str, _Any]]:
    # The records come flat, each after its parent: nested without recursion, at any depth.
    top: list[dict[str, _Any]] = []
    made: list[dict[str, _Any]] = []
    for parent, start, moves, notes in raw:
        variation: dict[str, _Any] = {"start": start, "moves": uci(moves), "variations": []}
        if notes is not None:
            comments, nags, starting, starting_nags = notes
            variation.update(comments=comments, nags=nags, starting_comments=starting[0] if starting else [],
                             starting_nags=starting_nags[0] if starting_nags else [])
        (top if parent < 0 else made[parent]["variations"]).append(variation)
        made.append(variation)
    return top


def read_games(
    source: _Source,
    *,
    errors: _Errors = "report",
    annotations: bool = False,
    variations: bool = False,
    comments: bool = False,
    threads: int | None = None,
    block_size: int = BLOCK_SIZE,
    max_game_bytes: int = MAX_GAME_BYTES,
    encoding: str = "utf-8",
) -> _Iterator[Game]:
    """Yields the games of a PGN file (a path or an open file, text or binary) in file order.

    A game with an error keeps what was read before it (its ``errors`` say what and where);
    reading goes on with the next game. With ``errors="raise"`` the first error is raised as
    ``PgnError`` instead. ``threads`` is the number of reading threads (default: one per core).
    Memory stays within a few blocks of ``block_size`` bytes whatever the games look like; a single
    game longer than ``max_game_bytes`` is cut there and reported (kind ``"too_long"``), and
    variations nested deeper than 10,000 levels are reported (kind ``"variation"``) and skipped. A
    compressed file cut short raises ``EOFError``, a corrupt one ``OSError``, after the games before
    the fault. ``comments=True`` keeps comments and NAGs (see ``Game``), in variations too with
    ``variations=True``.
    """
    _check_arguments(errors, block_size)
    reader = _pgn.Reader(annotations, variations, threads, max_game_bytes, encoding, False, comments)
    name = _name(source)
    index = 0
    for batch, _ in _batches(reader, reader.feed, source, block_size):
        for line, headers, moves, raw_errors, ann, raw_vars, notes in batch:
            errs = _pgn_errors(name, index, raw_errors) if raw_errors else []
            if errs and errors == "raise":
                raise errs[0]
            game = Game(index, line, headers, moves, errs)
            if ann is not None:
                game.clocks, game.evals, game.mates = ann[:, 0], ann[:, 1], ann[:, 2]
            if raw_vars is not None:
                game.variations = _variations(raw_vars)
            if notes is not None:
                all_comments, all_nags = notes[0], notes[1]
                game.root_comments, game.root_nags = all_comments[0], all_nags[0]
                game.comments, game.nags = all_comments[1:], all_nags[1:]
            index += 1
            yield game


def read_plies(
    source: _Source,
    *,
    errors: _Errors = "report",
    annotations: bool = False,
    positions: bool = False,
    threads: int | None = None,
    block_size: int = BLOCK_SIZE,
    max_game_bytes: int = MAX_GAME_BYTES,
    encoding: str = "utf-8",
    progress: _Callable[[int, int], None] | None = None,
) -> Plies:
    """Reads a whole PGN file into arrays with one row per mainline ply (see ``Plies``).

    ``progress``, when given, is called after each batch of games with the bytes read so far (after
    decompression) and the games read so far. Limits and errors are those of ``read_games``.

    ``positions=True`` adds the packed record of the position before each move (the layout of
    ``quorvik.batch.PACKED_DTYPE``, so the rows go straight into ``quorvik.batch`` calls): the
    position as its FEN text shows it, en passant square only where a capture is legal.
    """
    _check_arguments(errors, block_size)
    reader = _pgn.Reader(annotations, False, threads, max_game_bytes, encoding, positions)
    name = _name(source)
    counts: list[_npt.NDArray[_np.int64]] = []
    lines: list[_npt.NDArray[_np.int64]] = []
    moves: list[_npt.NDArray[_np.int32]] = []
    anns: list[_npt.NDArray[_np.float64]] = []
    packed: list[_npt.NDArray[_np.void]] = []
    headers: list[dict[str, str]] = []
    errs: list[PgnError] = []
    done = 0
    for (c, h, e, ln, m, a, p), size in _batches(reader, reader.feed_plies, source, block_size):
        done += size
        for i, raw in enumerate(e):
            if raw:
                found = _pgn_errors(name, len(headers) + i, raw)
                if errors == "raise":
                    raise found[0]
                errs.extend(found)
        counts.append(c)
        lines.append(ln)
        moves.append(m)
        headers.extend(h)
        if a is not None:
            anns.append(a)
        if p is not None:
            packed.append(p)
        if progress is not None:
            progress(done, len(headers))
    count = _np.concatenate(counts) if counts else _np.zeros(0, _np.int64)
    offsets = _np.zeros(len(count) + 1, dtype=_np.int64)
    _np.cumsum(count, out=offsets[1:])
    game = _np.repeat(_np.arange(len(count), dtype=_np.int64), count)
    ply = (_np.arange(offsets[-1], dtype=_np.int64) - _np.repeat(offsets[:-1], count)).astype(_np.int32)
    all_moves = _np.concatenate(moves) if moves else _np.zeros((0, 3), _np.int32)
    ann = _np.concatenate(anns) if annotations and anns else _np.zeros((0, 3), _np.float64)
    return Plies(
        game=game,
        ply=ply,
        moves=all_moves,
        clock=ann[:, 0].copy() if annotations else None,
        eval_cp=ann[:, 1].copy() if annotations else None,
        eval_mate=ann[:, 2].copy() if annotations else None,
        headers=headers,
        lines=_np.concatenate(lines) if lines else _np.zeros(0, _np.int64),
        offsets=offsets,
        errors=errs,
        positions=(_np.concatenate(packed) if packed else _empty_packed()) if positions else None,
    )


def write_games(target: _args.PathArg | _IO[str] | _IO[bytes], games: _Iterable[Game], *,
                columns: int | None = 80) -> int:
    """Writes games as PGN text, each as python-chess's ``FileExporter`` writes it (lines of at most
    ``columns`` characters, a blank line after each game), to a path or an open file (text, or
    binary as UTF-8). Returns the number of characters written."""
    written = 0
    own = _args.is_path(target)
    handle: _Any = open(_args.path(target), "w", encoding="utf-8", newline="") if _args.is_path(target) else target
    binary = not own and (isinstance(handle, (_io.RawIOBase, _io.BufferedIOBase)) or "b" in getattr(handle, "mode", ""))
    try:
        for game in games:
            text = _write(game, columns, True)
            handle.write(text.encode("utf-8") if binary else text)
            written += len(text)
    finally:
        if own:
            handle.close()
    return written


def _empty_packed() -> _npt.NDArray[_np.void]:
    from quorvik.batch import PACKED_DTYPE

    return _np.zeros(0, PACKED_DTYPE)


def _write_parquet(path: str, out_dir: str, annotations: bool, threads: int | None) -> tuple[str, str, int, int]:
    """One file to two Parquet tables: ``<stem>.plies.parquet`` and ``<stem>.games.parquet``."""
    pa = _require("pyarrow", "pyarrow", "parquet", "quorvik.pgn.to_parquet")
    pq = _require("pyarrow.parquet", "pyarrow", "parquet", "quorvik.pgn.to_parquet")

    plies = read_plies(path, annotations=annotations, threads=threads)
    stem = _Path(path).name
    out = _Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    columns: dict[str, _Any] = {
        "game": plies.game,
        "ply": plies.ply,
        "from_square": plies.moves[:, 0].copy(),
        "to_square": plies.moves[:, 1].copy(),
        "flags": plies.moves[:, 2].copy(),
        "uci": uci(plies.moves),
    }
    if annotations:
        columns.update(clock=plies.clock, eval_cp=plies.eval_cp, eval_mate=plies.eval_mate)
    plies_path = out / f"{stem}.plies.parquet"
    pq.write_table(pa.table(columns), plies_path)
    by_game: dict[int, list[str]] = {}
    for e in plies.errors:
        by_game.setdefault(e.game, []).append(str(e))
    n = len(plies.headers)
    games = pa.table(
        {
            "game": _np.arange(n, dtype=_np.int64),
            "source": [path] * n,
            "line": plies.lines,
            "first_row": plies.offsets[:-1],
            "plies": _np.diff(plies.offsets),
            "result": [h.get("Result", "*") for h in plies.headers],
            "headers": pa.array([list(h.items()) for h in plies.headers], type=pa.map_(pa.string(), pa.string())),
            "errors": pa.array([by_game.get(i, []) for i in range(n)], type=pa.list_(pa.string())),
        }
    )
    games_path = out / f"{stem}.games.parquet"
    pq.write_table(games, games_path)
    return str(plies_path), str(games_path), n, len(plies)


def _check_table_names(files: _Iterable[_args.PathArg]) -> None:
    """Raises ValueError, naming them, when two files would write the same ``to_parquet`` tables
    (tables are named for the file's name, its folder aside)."""
    seen: dict[str, str] = {}
    for f in files:
        path = _args.path(f)
        stem = _Path(path).name
        if stem in seen:
            raise ValueError(
                f"{seen[stem]} and {path} would both write {stem}.plies.parquet and {stem}.games.parquet; "
                "give the files distinct names"
            )
        seen[stem] = path


def to_parquet(
    paths: _args.PathArg | _Iterable[_args.PathArg],
    out_dir: _args.PathArg,
    *,
    annotations: bool = False,
    threads: int | None = None,
    dask: bool = False,
    client: _Any = None,
) -> list[tuple[str, str, int, int]]:
    """Writes each PGN file's per-ply table (``<name>.plies.parquet``) and its per-game table
    (``<name>.games.parquet``: headers, result, errors, first row) to ``out_dir`` with pyarrow.
    Returns ``(plies_path, games_path, games, plies)`` per file, in the order given. Two files of
    the same name (in different folders) are refused before anything is written.

    With ``dask=True`` or a ``dask.distributed`` ``client``, each file is one task on the cluster
    (a ``LocalCluster`` is started for the call when no client is given); otherwise the files are
    read one after another here, each on ``threads`` threads.
    """
    files = [_args.path(paths)] if _args.is_path(paths) else [_args.path(p) for p in paths]
    _check_table_names(files)
    out = _args.path(out_dir)
    if not dask and client is None:
        return [_write_parquet(f, out, annotations, threads) for f in files]
    dd = _require("dask.distributed", "Dask", "distributed", "quorvik.pgn.to_parquet(dask=True)")

    own = client is None
    cluster = dd.LocalCluster(processes=True, dashboard_address=None) if own else None
    c = dd.Client(cluster) if own else client
    try:
        futures = c.map(_write_parquet, files, out_dir=out, annotations=annotations, threads=threads, pure=False)
        return list(c.gather(futures))
    finally:
        if own:
            c.close()
            assert cluster is not None
            cluster.close()


del annotations  # the future import's name: no part of the API
