# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# cython: boundscheck=False, wraparound=False
# distutils: language = c++
"""Native side of quorvik.data: PGN bytes to dataset columns, stored games back to training rows."""

cimport cython
cimport numpy as cnp
from libc.stdint cimport int8_t, int32_t, int64_t, uint8_t, uint64_t
from libc.string cimport memcpy
from libcpp cimport bool as cbool
from libcpp.string cimport string
from libcpp.vector cimport vector

import numpy as np

cnp.import_array()


from quorvik._boundary cimport Poll, SignalPoll, qvk_guard_methods
from quorvik._core cimport initialise_core

from quorvik import _args

initialise_core()


cdef extern from "core/packed.h" namespace "qvk":
    cdef cppclass PackedPosition:
        pass


cdef extern from "pgn/board_link.h" namespace "qvk::pgn":
    cdef cppclass PgnBoard:
        PgnBoard() except +
        cbool load_fen(const char* text, size_t n, string& message) except +
        cbool pack(PackedPosition& out, string& why) except +


cdef extern from "data/game_filter.h" namespace "qvk::data":
    cdef cppclass Filters:
        vector[string] results
        int64_t min_elo
        vector[string] time_controls
        int64_t min_plies
    const int DROP_REASONS
    const char* DROP_NAMES[8]


cdef extern from "data/converter.h" namespace "qvk::data":
    cdef cppclass TextColumn:
        string data
        vector[int32_t] offsets
        vector[uint8_t] valid

    cdef cppclass PlyColumn:
        vector[double] values
        vector[int64_t] offsets

    cdef cppclass Columns:
        vector[int32_t] plies
        vector[uint8_t] codes
        vector[int64_t] code_offsets
        PlyColumn clock, eval_cp, eval_mate
        vector[int32_t] white_elo, black_elo
        TextColumn event, site, date, result, time_control, termination, eco, fen
        size_t games()

    cdef cppclass ErrorNote:
        int64_t game
        int64_t line
        string message

    cdef cppclass Tally:
        int64_t read
        int64_t kept
        int64_t positions
        int64_t dropped[8]
        vector[ErrorNote] notes

    cdef cppclass NativeConverter "qvk::data::Converter":
        NativeConverter(Filters filters, int threads, size_t max_game_bytes) except +
        cbool feed(const char* data, size_t size, cbool final, const Poll& poll) except + nogil
        void take(Columns& out)
        const Tally& tally()
        size_t pending_bytes()


cdef extern from "data/replay.h" namespace "qvk::data":
    cdef cppclass StoredGames:
        const uint8_t* codes
        const int64_t* code_offsets
        const int32_t* plies
        const int32_t* start_index
        const PackedPosition* starts
        size_t nstarts
        const int8_t* results
        size_t games

    cdef cppclass Rows:
        PackedPosition* positions
        int32_t* actions
        float* values
        int32_t* plies
        int64_t* games
        uint8_t* planes
        uint64_t* bitplanes
        uint8_t* mask_bits
        const int64_t* slots

    cdef cppclass ReplayOutcome:
        cbool cancelled
        int64_t bad_game
        int64_t bad_ply
        string why

    ReplayOutcome native_replay "qvk::data::replay"(const StoredGames& games, const int64_t* selection, size_t n, int skip,
                         const int64_t* offsets, const Rows& out, int threads, const Poll& poll) except + nogil


DROP_REASON_NAMES = tuple(DROP_NAMES[i].decode("ascii") for i in range(DROP_REASONS))
TEXT_COLUMNS = ("event", "site", "date", "result", "time_control", "termination", "eco", "fen")


cdef object _packed_dtype():
    from quorvik.batch import PACKED_DTYPE
    if PACKED_DTYPE.itemsize != sizeof(PackedPosition):
        raise RuntimeError("quorvik.batch's PACKED_DTYPE does not fit this build's packed record")
    return PACKED_DTYPE


cdef object _array(const void* data, size_t n, object dtype):
    a = np.empty(n, dtype=dtype)
    if n:
        memcpy(cnp.PyArray_DATA(<cnp.ndarray>a), data, n * (<cnp.ndarray>a).itemsize)
    return a


cdef tuple _text(const TextColumn& c):
    return (_array(c.offsets.data(), c.offsets.size(), np.int32), c.data,
            _array(c.valid.data(), c.valid.size(), np.bool_))


cdef tuple _ply_column(const PlyColumn& c):
    return (_array(c.offsets.data(), c.offsets.size(), np.int64),
            _array(c.values.data(), c.values.size(), np.float64))


@cython.final
cdef class Converter:
    """PGN bytes fed block by block to the columns of the kept games (see data/converter.h)."""

    cdef NativeConverter* _c
    cdef readonly int threads
    cdef bint _feeding

    def __cinit__(self):
        self._c = NULL
        self._feeding = False

    def __init__(self, results=("1-0", "0-1", "1/2-1/2"), min_elo=None, time_controls=None, min_plies=0,
                 threads=None, Py_ssize_t max_game_bytes=256 << 20):
        cdef Filters f
        cdef int n = _args.threads(threads)
        if self._feeding:
            raise RuntimeError("the converter is in use: another call is feeding it")
        if max_game_bytes < 1:
            raise ValueError(f"max_game_bytes must be positive, got {max_game_bytes}")
        f.results = [r.encode("utf-8") for r in results]
        f.min_elo = -1 if min_elo is None else min_elo
        f.time_controls = [t.encode("utf-8") for t in (time_controls or ())]
        f.min_plies = min_plies
        self.threads = n
        del self._c
        self._c = new NativeConverter(f, n, <size_t>max_game_bytes)

    def __dealloc__(self):
        del self._c

    def __reduce__(self):
        raise TypeError("a converter holds a half-read file and cannot be pickled")

    cdef NativeConverter* _get(self) except NULL:
        if self._c == NULL:
            raise RuntimeError("Converter.__init__ was not called")
        return self._c

    def feed(self, bytes data not None, bint final=False):
        """Reads the games the bytes complete; the kept ones wait in the columns until take()."""
        # The bytes object is held by this frame, so the workers may read it without the GIL.
        cdef const char* p = data
        cdef size_t n = len(data)
        cdef SignalPoll signals
        cdef Poll poll = signals.signals()
        cdef cbool ok
        cdef NativeConverter* c = self._get()
        if self._feeding:
            raise RuntimeError("the converter is in use: another call is feeding it")
        # Held while the workers read the converter: __init__ and a second feed must wait for it.
        self._feeding = True
        try:
            with nogil:
                ok = c.feed(p, n, final, poll)
        finally:
            self._feeding = False
        signals.finish(not ok)

    @property
    def pending_bytes(self):
        return self._get().pending_bytes()

    @property
    def tally(self):
        """Games read, kept, positions kept, drops by reason and the first error notes."""
        cdef const Tally* t = &self._get().tally()
        return {
            "read": t.read,
            "kept": t.kept,
            "positions": t.positions,
            "dropped": {DROP_REASON_NAMES[i]: t.dropped[i] for i in range(DROP_REASONS)},
            "notes": [(t.notes[i].game, t.notes[i].line, t.notes[i].message.decode("utf-8", "replace"))
                      for i in range(t.notes.size())],
        }

    def take(self):
        """The columns of the games kept since the last take, as NumPy arrays: per game ``plies``,
        ``code_offsets`` (games + 1) over ``codes``, ``white_elo``/``black_elo`` (-1: none); per ply
        column (``clock``, ``eval_cp``, ``eval_mate``) a pair (offsets, values, NaN where absent);
        per header a triple (int32 offsets, UTF-8 bytes, valid)."""
        cdef Columns c
        self._get().take(c)
        out = {
            "plies": _array(c.plies.data(), c.plies.size(), np.int32),
            "codes": _array(c.codes.data(), c.codes.size(), np.uint8),
            "code_offsets": _array(c.code_offsets.data(), c.code_offsets.size(), np.int64),
            "clock": _ply_column(c.clock),
            "eval_cp": _ply_column(c.eval_cp),
            "eval_mate": _ply_column(c.eval_mate),
            "white_elo": _array(c.white_elo.data(), c.white_elo.size(), np.int32),
            "black_elo": _array(c.black_elo.data(), c.black_elo.size(), np.int32),
            "event": _text(c.event),
            "site": _text(c.site),
            "date": _text(c.date),
            "result": _text(c.result),
            "time_control": _text(c.time_control),
            "termination": _text(c.termination),
            "eco": _text(c.eco),
            "fen": _text(c.fen),
        }
        return out


def start_records(fens):
    """Packed start positions of FEN tags, read as the PGN reader reads them; ValueError naming the
    row of a text that does not load."""
    dtype = _packed_dtype()
    out = np.zeros(len(fens), dtype)
    cdef char* base = <char*>cnp.PyArray_DATA(<cnp.ndarray>out)
    cdef PgnBoard* board
    cdef string message
    cdef bytes text
    cdef Py_ssize_t i
    for i in range(len(fens)):
        text = fens[i].encode("utf-8")
        board = new PgnBoard()
        try:
            if not board.load_fen(text, len(text), message):
                raise ValueError(f"row {i}: {message.decode('utf-8', 'replace')}")
            if not board.pack((<PackedPosition*>(base + i * sizeof(PackedPosition)))[0], message):
                raise ValueError(f"row {i}: {message.decode('utf-8', 'replace')}")
        finally:
            del board
    return out


cdef extern from "batch/planes.h" namespace "qvk::batch":
    const int PLANES
    const int PLANE_CELLS


cdef extern from "core/actions.h" namespace "qvk":
    const int ACTIONS


cdef extern from "env/observation.h" namespace "qvk::env":
    const int BITPLANE_WORDS


def replay(const uint8_t[::1] codes, const int64_t[::1] code_offsets, const int32_t[::1] plies,
           const int32_t[::1] start_index, starts, const int8_t[::1] results, const int64_t[::1] selection,
           int skip, int threads, observation=None, bint mask=False, slots=None):
    """Replays the selected games: (positions, actions, values, plies, games, observations, mask
    bits) with one row per position from ply ``skip`` on, game after game in the selection's order.
    ``observation`` None, "planes" ((rows, 20, 8, 8) uint8) or "bitplanes" ((rows, 119) uint64):
    quorvik.env's observations; mask bits ((rows, 584) uint8) with ``mask``; None where not asked
    for. With ``slots`` (int64, one per row), the row in the selection's order r is written at
    row slots[r] instead. ValueError ``(game, ply, why)`` for a corrupt record."""
    if observation not in (None, "planes", "bitplanes"):
        raise ValueError(f"observation must be None, 'planes' or 'bitplanes', got {observation!r}")
    dtype = _packed_dtype()
    cdef size_t games = plies.shape[0], n = selection.shape[0], k
    if code_offsets.shape[0] != games + 1 or start_index.shape[0] != games or results.shape[0] != games:
        raise ValueError("the game columns differ in length")
    if not isinstance(starts, np.ndarray) or starts.dtype != dtype or starts.ndim != 1:
        raise TypeError("starts must be a one-dimensional PACKED_DTYPE array")
    if not starts.flags.c_contiguous:
        starts = np.ascontiguousarray(starts)
    if code_offsets[games] != codes.shape[0] or code_offsets[0] != 0:
        raise ValueError("the move codes and their offsets disagree")
    threads = _args.threads(threads)
    skip = max(skip, 0)
    offsets_obj = np.zeros(n + 1, np.int64)
    cdef int64_t[::1] offsets = offsets_obj
    cdef int64_t g
    for k in range(n):
        g = selection[k]
        if g < 0 or <size_t>g >= games:
            raise ValueError(f"selection {k}: no game {g}")
        offsets[k + 1] = offsets[k] + (plies[g] - skip if plies[g] > skip else 0)
    cdef size_t rows = <size_t>offsets[n]
    cdef const int64_t[::1] slot_view
    if slots is not None:
        slots = np.ascontiguousarray(slots, dtype=np.int64)
        if slots.shape != (rows,):
            raise ValueError(f"slots must hold one slot per row ({rows}), got shape {slots.shape}")
        if rows and (slots.min() < 0 or slots.max() >= <int64_t>rows or np.bincount(slots).max() != 1):
            raise ValueError("slots must name each row once")
        slot_view = slots
    positions = np.zeros(rows, dtype)
    actions = np.empty(rows, np.int32)
    values = np.empty(rows, np.float32)
    row_plies = np.empty(rows, np.int32)
    row_games = np.empty(rows, np.int64)
    if observation == "planes":
        obs_out = np.empty((rows, PLANES, 8, 8), np.uint8)
    elif observation == "bitplanes":
        obs_out = np.empty((rows, BITPLANE_WORDS), np.uint64)
    else:
        obs_out = None
    mask_out = np.empty((rows, ACTIONS // 8), np.uint8) if mask else None

    cdef StoredGames sg
    sg.codes = &codes[0] if codes.shape[0] else NULL
    sg.code_offsets = &code_offsets[0]
    sg.plies = &plies[0] if games else NULL
    sg.start_index = &start_index[0] if games else NULL
    sg.starts = <const PackedPosition*>cnp.PyArray_DATA(<cnp.ndarray>starts)
    sg.nstarts = <size_t>len(starts)
    sg.results = &results[0] if games else NULL
    sg.games = games
    cdef Rows out
    out.positions = <PackedPosition*>cnp.PyArray_DATA(<cnp.ndarray>positions)
    out.actions = <int32_t*>cnp.PyArray_DATA(<cnp.ndarray>actions)
    out.values = <float*>cnp.PyArray_DATA(<cnp.ndarray>values)
    out.plies = <int32_t*>cnp.PyArray_DATA(<cnp.ndarray>row_plies)
    out.games = <int64_t*>cnp.PyArray_DATA(<cnp.ndarray>row_games)
    out.planes = <uint8_t*>cnp.PyArray_DATA(<cnp.ndarray>obs_out) if observation == "planes" else NULL
    out.bitplanes = <uint64_t*>cnp.PyArray_DATA(<cnp.ndarray>obs_out) if observation == "bitplanes" else NULL
    out.mask_bits = <uint8_t*>cnp.PyArray_DATA(<cnp.ndarray>mask_out) if mask else NULL
    out.slots = &slot_view[0] if slots is not None and rows else NULL
    cdef const int64_t* sel = &selection[0] if n else NULL
    cdef SignalPoll signals
    cdef Poll poll = signals.signals()
    cdef ReplayOutcome res
    with nogil:
        res = native_replay(sg, sel, n, skip, &offsets[0], out, threads, poll)
    signals.finish(res.cancelled)
    if res.bad_game >= 0:
        raise ValueError(res.bad_game, res.bad_ply, res.why.decode("utf-8", "replace"))
    return positions, actions, values, row_plies, row_games, obs_out, mask_out


# Every method of the converter refuses a foreign `self` (see method_guard.h).
qvk_guard_methods(Converter, type(start_records))
