# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# distutils: language = c++
"""Calls over many chess positions at once, on native threads with the GIL released.

Positions come as a packed array (``PACKED_DTYPE``, one fixed-size record per position) or as a
sequence of FEN strings, where a ``quorvik.Board`` or a python-chess ``chess.Board`` may stand in
for the FEN of its current position. Results are arrays indexed by row and do not depend on ``threads``.
A bad row (FEN text that does not parse, a record that is no legal position, an illegal move)
raises ``ValueError`` naming the lowest such row and why; with ``errors="mark"`` the call goes on
and marks the row instead (state 128, no moves, a zero mask, a zero record with a status).
"""

cimport cython
cimport numpy as cnp
from cpython.unicode cimport PyUnicode_DecodeASCII
from cython.operator cimport dereference as deref
from libc.stdint cimport int32_t, int64_t, uint8_t
from libcpp.string cimport string
from libcpp.vector cimport vector

from quorvik cimport _batch as nat
from quorvik._board cimport Board, FenFields, Game, adopt_game, is_chess_board
from quorvik._boundary cimport SignalPoll
from quorvik._core cimport initialise_core

initialise_core()

from operator import index as _index

import numpy as _np

from quorvik import _args

cnp.import_array()

__all__ = [
    "ACTIONS", "PACKED_DTYPE", "PLANES", "STATUS_BAD_FEN", "STATUS_ILLEGAL", "STATUS_ILLEGAL_MOVE", "STATUS_OK",
    "action_to_move", "from_boards", "from_fens", "in_check", "legal_action_mask", "legal_actions", "legal_moves",
    "move_counts", "move_to_action", "move_to_uci", "perft", "planes", "play", "states", "to_boards", "to_fens",
    "uci_to_move",
]


cdef extern from "Python.h":
    # Declared here without an exception value: a text that cannot be encoded marks its row.
    const char* utf8_of "PyUnicode_AsUTF8AndSize"(object text, Py_ssize_t* size)
    int PyErr_ExceptionMatches(object exc)
    void PyErr_Clear()


# The packed record (src/native/core/packed.h): no gaps, so that NumPy keeps the dtype through
# concatenation and the like.
PACKED_DTYPE = _np.dtype([
    ("board", "<u8", (4,)),
    ("halfmove", "<i4"),
    ("fullmove", "<i4"),
    ("turn", "u1"),
    ("castling", "u1"),
    ("ep", "u1"),
    ("status", "u1"),
    ("reserved", "u1", (4,)),
])
ACTIONS = nat.ACTIONS
PLANES = nat.PLANES

STATUS_OK = 0
STATUS_BAD_FEN = 1
STATUS_ILLEGAL = 2
STATUS_ILLEGAL_MOVE = 3

cdef object _PACKED = PACKED_DTYPE
cdef tuple _ERRORS = ("raise", "mark")


# =============================================================================================
# One call: its rows, options and what they point into
# =============================================================================================

@cython.final
@cython.auto_pickle(False)
cdef class _Call:
    cdef nat.Rows rows
    cdef nat.Options opts
    cdef SignalPoll signals
    cdef vector[nat.Text] texts
    cdef object keep  # what rows point into: the call's copy of a packed array, or a tuple of str


cdef int _load_texts(vector[nat.Text]* texts, tuple seq, str what) except -1:
    """Pointers to the UTF-8 text of each str (kept alive by seq); NULL for text that has none."""
    cdef Py_ssize_t i, size = 0, n = len(seq)
    cdef const char* data
    texts.resize(n)
    for i in range(n):
        s = seq[i]
        if not isinstance(s, str):
            raise TypeError(f"row {i}: expected {what} as str, got {type(s).__name__}")
        data = utf8_of(s, &size)
        if data == NULL:
            if not PyErr_ExceptionMatches(UnicodeEncodeError):
                return -1
            PyErr_Clear()
            size = 0
        deref(texts)[i].data = data
        deref(texts)[i].size = <size_t>size
    return 0


cdef tuple _text_rows(object values, str name, str what):
    if isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a sequence of {what} strings, not a single {type(values).__name__}")
    if isinstance(values, _np.ndarray) and (<cnp.ndarray>values).ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {values.shape}")
    try:
        return tuple(values)
    except TypeError as exc:
        raise TypeError(f"{name} must be a packed array (quorvik.batch.PACKED_DTYPE) or a sequence of "
                        f"{what} strings, got {type(values).__name__}") from exc


cdef tuple _fen_rows(tuple seq):
    """The rows as FEN text: a quorvik.Board or a python-chess Board stands for its current
    position's FEN, which is read as any other row is."""
    cdef Py_ssize_t i
    cdef list rows = None
    for i in range(len(seq)):
        b = seq[i]
        if type(b) is str:
            continue
        if isinstance(b, Board):
            text = (<Board>b)._fen_now()
        elif is_chess_board(b):
            text = _chess_fen(b, i)
        else:
            continue  # refused with its row when the text is read
        if rows is None:
            rows = list(seq)
        rows[i] = text
    return seq if rows is None else tuple(rows)


cdef str _chess_fen(object board, Py_ssize_t row):
    if board.chess960 or type(board).uci_variant != "chess":
        raise ValueError(f"row {row}: only standard chess boards can be converted")
    return board.fen()


cdef bint _mark_mode(object errors) except -1:
    return _args.choice("errors", errors, _ERRORS) == "mark"


cdef tuple _object_rows(object values, str name, str what):
    if isinstance(values, (str, bytes, bytearray)) or (isinstance(values, _np.ndarray) and
                                                      (<cnp.ndarray>values).dtype.kind != "O"):
        raise TypeError(f"{name} must be a sequence of {what}, got {type(values).__name__}")
    try:
        return tuple(values)
    except TypeError as exc:
        raise TypeError(f"{name} must be a sequence of {what}, got {type(values).__name__}") from exc


cdef _Call _call(object positions, object errors, object threads):
    """Checks the arguments every call shares and pins the rows for the call."""
    cdef _Call c = _Call.__new__(_Call)
    cdef cnp.ndarray arr
    cdef Py_ssize_t n
    # 1. errors and threads.
    c.opts.mark = _mark_mode(errors)
    c.opts.threads = _args.threads(threads)
    c.opts.poll = c.signals.signals()
    # 2. The rows. The workers read them without the GIL, so they read what this call owns: its own
    # copy of a packed array, or the text of str objects held in a tuple.
    if isinstance(positions, _np.ndarray) and (<cnp.ndarray>positions).dtype.kind == "V":
        arr = <cnp.ndarray>positions
        if arr.dtype != _PACKED:
            raise TypeError(f"positions must have dtype quorvik.batch.PACKED_DTYPE, got {arr.dtype}")
        if arr.ndim != 1:
            raise ValueError(f"positions must be one-dimensional, got shape {positions.shape}")
        arr = _np.array(arr, order="C", copy=True)
        c.keep = arr
        c.rows.packed = <const nat.PackedPosition*>cnp.PyArray_DATA(arr)
        c.rows.n = <size_t>arr.shape[0]
        return c
    if isinstance(positions, _np.ndarray) and (<cnp.ndarray>positions).dtype.kind not in "UO":
        raise TypeError(f"positions must be a packed array (quorvik.batch.PACKED_DTYPE) or a sequence of "
                        f"FEN strings, got an array of dtype {positions.dtype}")
    seq = _fen_rows(_text_rows(positions, "positions", "FEN"))
    _load_texts(&c.texts, seq, "FEN text")
    c.keep = seq
    c.rows.fens = c.texts.data()
    c.rows.n = <size_t>len(seq)
    return c


cdef int _finish(_Call c, nat.Outcome& out) except -1:
    """Raises what the call ended with: a signal handler's exception, or its first bad row."""
    c.signals.finish(out.cancelled)
    if out.bad_row >= 0:
        raise ValueError(f"row {out.bad_row}: {out.reason.decode('utf-8', 'replace')}")
    return 0


cdef cnp.ndarray _int_rows(object values, str name, Py_ssize_t n, int width):
    """The call's own int64 copy of an (n,) or (n, width) integer array."""
    arr = _np.asarray(values)
    if arr.dtype.kind not in "iu":
        raise TypeError(f"{name} must be an integer array, got dtype {arr.dtype}")
    if width == 0 and arr.ndim != 1:
        raise ValueError(f"{name} must have shape (N,), got {arr.shape}")
    if width != 0 and (arr.ndim != 2 or arr.shape[1] != width):
        raise ValueError(f"{name} must have shape (N, {width}), got {arr.shape}")
    if arr.shape[0] != n:
        raise ValueError(f"{name} has {arr.shape[0]} rows for {n} positions")
    return _np.array(arr, dtype=_np.int64, order="C", copy=True)


cdef inline void* _data(cnp.ndarray arr) noexcept:
    return cnp.PyArray_DATA(arr)


# =============================================================================================
# Converters
# =============================================================================================

def from_fens(fens, *, errors="raise", threads=None):
    """Packed records of FEN strings: a one-dimensional array of PACKED_DTYPE.

    Each text is read as ``Quorvik(fen)`` reads it (the same reader and checks). With
    ``errors="mark"`` a text that does not parse gives a zero record with status 1, an illegal
    position one with status 2.
    """
    cdef _Call c = _call(fens, errors, threads)
    if c.rows.packed != NULL:
        raise TypeError("fens must be a sequence of FEN strings, got a packed array")
    cdef cnp.ndarray out = _np.empty(c.rows.n, _PACKED)
    cdef nat.PackedPosition* po = <nat.PackedPosition*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.from_fens(c.rows, po, c.opts)
    _finish(c, res)
    return out


def to_fens(positions, *, errors="raise", threads=None):
    """FEN text of each position, as ``Quorvik.fen()`` writes it (None for a marked row)."""
    cdef _Call c = _call(positions, errors, threads)
    cdef nat.TextTable table
    cdef nat.Outcome res
    with nogil:
        res = nat.to_fens(c.rows, table, c.opts)
    _finish(c, res)
    cdef size_t n = c.rows.n, i, at = 0
    cdef const char* text = NULL
    out = [None] * n
    for i in range(n):
        if i % table.chunk == 0:
            text = table.chunks[i // table.chunk].data()
            at = 0
        if table.lengths[i]:
            out[i] = PyUnicode_DecodeASCII(text + at, table.lengths[i], NULL)
            at += table.lengths[i]
    return out


def from_boards(boards, *, errors="raise"):
    """Packed records of the current positions of ``quorvik.Board`` (or python-chess ``chess.Board``)
    objects; their moves are not kept.

    Runs on the calling thread. A clock past the record's int32 range raises ``ValueError``, or with
    ``errors="mark"`` gives a zero record with status 2.
    """
    cdef bint mark = _mark_mode(errors)
    seq = _object_rows(boards, "boards", "quorvik.Board objects")
    cdef Py_ssize_t i, n = len(seq)
    cdef cnp.ndarray out = _np.zeros(n, _PACKED)
    cdef nat.PackedPosition* po = <nat.PackedPosition*>_data(out)
    cdef string why
    for i in range(n):
        b = seq[i]
        if is_chess_board(b):
            b = Board(_chess_fen(b, i))
        if not isinstance(b, Board):
            raise TypeError(f"row {i}: expected a quorvik.Board, got {type(b).__name__}")
        if (<Board>b).g == NULL:
            raise ValueError(f"row {i}: the Board holds no game")
        if not nat.pack_game((<Board>b).g[0], po[i], why) and not mark:
            raise ValueError(f"row {i}: {why.decode('utf-8', 'replace')}")
    return out


def to_boards(positions, *, errors="raise", threads=None):
    """A new ``quorvik.Board`` for each position, with no moves (None for a marked row).

    The Board holds what ``Board(fen)`` would make of the row's FEN text, read without the text:
    castling rights whose king and rook are not at home are dropped, an en passant square that
    follows no double push is dropped (as ``Board.from_chess`` does), a fullmove number of 0 reads
    as 1. A row that holds no legal position, or a negative clock, raises ``ValueError``; with
    ``errors="mark"`` it gives None. FEN strings are read first, as ``from_fens`` reads them (on
    ``threads``); the Boards are made on the calling thread.
    """
    cdef bint mark = _mark_mode(errors)
    if not (isinstance(positions, _np.ndarray) and (<cnp.ndarray>positions).dtype.kind == "V"):
        positions = from_fens(positions, errors=errors, threads=threads)
    cdef _Call c = _call(positions, errors, threads)
    cdef size_t i, n = c.rows.n
    cdef FenFields fields
    cdef string why
    out = [None] * n
    for i in range(n):
        if nat.game_fields(c.rows.packed[i], fields, why):
            out[i] = adopt_game(new Game(fields))
        elif not mark:
            raise ValueError(f"row {i}: {why.decode('utf-8', 'replace')}")
    return out


# =============================================================================================
# Moves and classification
# =============================================================================================

cdef tuple _move_table(object positions, object errors, object threads, bint actions):
    cdef _Call c = _call(positions, errors, threads)
    cdef nat.MoveTable table
    cdef nat.Outcome res
    with nogil:
        res = nat.legal_moves(c.rows, actions, table, c.opts)
    _finish(c, res)
    cdef cnp.ndarray values = (_np.empty(table.total(), _np.int32) if actions
                               else _np.empty((table.total(), 3), _np.int32))
    cdef cnp.ndarray offsets = _np.empty(c.rows.n + 1, _np.int64)
    cdef int32_t* pv = <int32_t*>_data(values)
    cdef int64_t* po = <int64_t*>_data(offsets)
    with nogil:
        table.write(pv, po, c.opts.threads)
    return values, offsets


def legal_moves(positions, *, errors="raise", threads=None):
    """The legal moves of every position in one array: ``(moves, offsets)``.

    ``moves`` is an int32 array of shape (total, 3) holding from-square, to-square and flags, the
    values and order of ``Quorvik.moves()``; the moves of row i are
    ``moves[offsets[i]:offsets[i + 1]]`` (``offsets``: int64, shape (N + 1,)).
    """
    return _move_table(positions, errors, threads, False)


def legal_actions(positions, *, errors="raise", threads=None):
    """The action index of every legal move, in the order of ``legal_moves``: ``(actions, offsets)``.

    ``actions`` is int32 of shape (total,); row i's actions are ``actions[offsets[i]:offsets[i + 1]]``.
    """
    return _move_table(positions, errors, threads, True)


cdef _classify(object positions, object errors, object threads, int which):
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray out = _np.empty(c.rows.n, (_np.int32, _np.uint8, _np.bool_)[which])
    cdef void* p = _data(out)
    cdef int32_t* counts = <int32_t*>p if which == 0 else <int32_t*>NULL
    cdef uint8_t* codes = <uint8_t*>p if which == 1 else <uint8_t*>NULL
    cdef uint8_t* checks = <uint8_t*>p if which == 2 else <uint8_t*>NULL
    cdef nat.Outcome res
    with nogil:
        res = nat.classify(c.rows, counts, codes, checks, c.opts)
    _finish(c, res)
    return out


def move_counts(positions, *, errors="raise", threads=None):
    """The number of legal moves of each position (int32, shape (N,))."""
    return _classify(positions, errors, threads, 0)


def states(positions, *, errors="raise", threads=None):
    """The state code of each position (uint8): 0 checkmate, 2 stalemate, 4 check, 32 open; 128 marks a bad row."""
    return _classify(positions, errors, threads, 1)


def in_check(positions, *, errors="raise", threads=None):
    """Whether the side to move is in check (bool, shape (N,))."""
    return _classify(positions, errors, threads, 2)


def perft(positions, depth, *, errors="raise", threads=None):
    """The perft count of each position to ``depth`` plies (int64, shape (N,))."""
    d = _index(depth)
    if not 0 <= d <= 256:
        raise ValueError(f"depth must be 0-256, got {d}")
    cdef int plies = d
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray out = _np.empty(c.rows.n, _np.int64)
    cdef int64_t* po = <int64_t*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.perft(c.rows, plies, po, c.opts)
    _finish(c, res)
    return out


def play(positions, moves, *, errors="raise", threads=None):
    """Plays one move in each position; returns the new positions as a packed array.

    ``moves`` is an (N, 3) integer array of from-square, to-square, flags (rows of
    ``Quorvik.moves()``) or an (N,) array of action indices. A move that is not legal in its row is
    not played: it raises ``ValueError``, or with ``errors="mark"`` gives a zero record with status 3.
    """
    cdef _Call c = _call(positions, errors, threads)
    arr = _np.asarray(moves)
    cdef cnp.ndarray owned = _int_rows(arr, "moves", <Py_ssize_t>c.rows.n, 3 if arr.ndim == 2 else 0)
    cdef bint triples = owned.ndim == 2
    cdef cnp.ndarray out = _np.empty(c.rows.n, _PACKED)
    cdef int64_t* m = <int64_t*>_data(owned)
    cdef int64_t* by_triples = m if triples else <int64_t*>NULL
    cdef int64_t* by_actions = <int64_t*>NULL if triples else m
    cdef nat.PackedPosition* po = <nat.PackedPosition*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.play(c.rows, by_triples, by_actions, po, c.opts)
    _finish(c, res)
    return out


# =============================================================================================
# The policy encoding
# =============================================================================================

def legal_action_mask(positions, *, packbits=False, errors="raise", threads=None):
    """Which of the 4672 actions are legal moves: bool, shape (N, 4672).

    With ``packbits=True`` the mask comes as uint8 of shape (N, 584), eight actions a byte in the
    layout of ``_np.packbits(mask, axis=1, bitorder="little")``.
    """
    cdef bint bits = bool(packbits)
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray out = (_np.empty((c.rows.n, nat.ACTIONS // 8), _np.uint8) if bits
                            else _np.empty((c.rows.n, nat.ACTIONS), _np.bool_))
    cdef uint8_t* po = <uint8_t*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.action_mask(c.rows, bits, po, c.opts)
    _finish(c, res)
    return out


def action_to_move(positions, actions, *, errors="raise", threads=None):
    """The legal move each action names, as (N, 3) int32 triples; marked rows hold -1."""
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray owned = _int_rows(actions, "actions", <Py_ssize_t>c.rows.n, 0)
    cdef cnp.ndarray out = _np.empty((c.rows.n, 3), _np.int32)
    cdef int64_t* pa = <int64_t*>_data(owned)
    cdef int32_t* po = <int32_t*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.actions_to_moves(c.rows, pa, po, c.opts)
    _finish(c, res)
    return out


def move_to_action(positions, moves, *, errors="raise", threads=None):
    """The action index of a legal move per row, from (N, 3) triples (int32, shape (N,)); marked rows hold -1."""
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray owned = _int_rows(moves, "moves", <Py_ssize_t>c.rows.n, 3)
    cdef cnp.ndarray out = _np.empty(c.rows.n, _np.int32)
    cdef int64_t* pm = <int64_t*>_data(owned)
    cdef int32_t* po = <int32_t*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.moves_to_actions(c.rows, pm, po, c.opts)
    _finish(c, res)
    return out


def uci_to_move(positions, ucis, *, errors="raise", threads=None):
    """The legal move each UCI text names (such as "e2e4", "e7e8q"), as (N, 3) int32 triples."""
    cdef _Call c = _call(positions, errors, threads)
    seq = _text_rows(ucis, "ucis", "UCI")
    if <size_t>len(seq) != c.rows.n:
        raise ValueError(f"ucis has {len(seq)} rows for {c.rows.n} positions")
    cdef vector[nat.Text] texts
    _load_texts(&texts, seq, "UCI text")
    cdef cnp.ndarray out = _np.empty((c.rows.n, 3), _np.int32)
    cdef int32_t* po = <int32_t*>_data(out)
    cdef nat.Outcome res
    with nogil:
        res = nat.uci_to_moves(c.rows, texts.data(), po, c.opts)
    _finish(c, res)
    return out


def move_to_uci(moves, *, errors="raise"):
    """The UCI text of each (from, to, flags) triple, such as "e2e4" or "e7e8q".

    Needs no position: any triple of squares 0-63 and a move kind is written; anything else raises
    ``ValueError``, or with ``errors="mark"`` gives None.
    """
    cdef bint mark
    if isinstance(errors, str) and errors in ("raise", "mark"):
        mark = errors == "mark"
    else:
        raise ValueError(f"errors must be 'raise' or 'mark', got {errors!r}")
    arr = _np.asarray(moves)
    cdef cnp.ndarray owned = _int_rows(arr, "moves", arr.shape[0] if arr.ndim == 2 else -1, 3)
    cdef const int64_t* m = <const int64_t*>_data(owned)
    cdef Py_ssize_t i, n = owned.shape[0]
    cdef char text[8]
    cdef int size
    out = [None] * n
    for i in range(n):
        size = nat.move_uci(m[3 * i], m[3 * i + 1], m[3 * i + 2], text)
        if size:
            out[i] = PyUnicode_DecodeASCII(text, size, NULL)
        elif not mark:
            raise ValueError(f"row {i}: not a move: from={m[3 * i]}, to={m[3 * i + 1]}, flags={m[3 * i + 2]}")
    return out


# =============================================================================================
# Feature planes
# =============================================================================================

def planes(positions, *, view="mover", dtype=_np.uint8, errors="raise", threads=None):
    """Board feature planes of shape (N, 20, 8, 8), uint8 or float32 (see the README for the layout).

    ``view="mover"`` sees the board from the side to move (mirrored top to bottom for Black),
    ``view="white"`` always from White.
    """
    if not (isinstance(view, str) and view in ("mover", "white")):
        raise ValueError(f"view must be 'mover' or 'white', got {view!r}")
    cdef bint mover = view == "mover"
    dt = _np.dtype(dtype)
    if dt != _np.uint8 and dt != _np.float32:
        raise ValueError(f"dtype must be uint8 or float32, got {dt}")
    cdef bint floats = dt == _np.float32
    cdef _Call c = _call(positions, errors, threads)
    cdef cnp.ndarray out = _np.empty((c.rows.n, nat.PLANES, 8, 8), dt)
    cdef void* p = _data(out)
    cdef uint8_t* as_bytes = <uint8_t*>NULL if floats else <uint8_t*>p
    cdef float* as_floats = <float*>p if floats else <float*>NULL
    cdef nat.Outcome res
    with nogil:
        res = nat.planes(c.rows, mover, as_bytes, as_floats, c.opts)
    _finish(c, res)
    return out

