# cython: language_level=3, binding=True, embedsignature=False
# cython: always_allow_keywords=True, autotestdict=False
# cython: c_string_encoding=utf8
# distutils: language = c++

cimport cython
cimport numpy as cnp
from cpython.exc cimport PyErr_SetFromErrno
from cpython.unicode cimport PyUnicode_AsUTF8AndSize
from libc cimport errno as c_errno
from libc.stdio cimport FILE, clearerr, stdout
from libc.string cimport memcpy
from libcpp.memory cimport unique_ptr
from libcpp.string cimport string
from libcpp.utility cimport pair
from libcpp.vector cimport vector
from quorvik._core cimport initialise_core

initialise_core()


cdef extern from "Python.h":
    # Runs the signal handlers; -1 with their exception (KeyboardInterrupt) set.
    int _signals_pending "PyErr_CheckSignals" () noexcept


cdef extern from "<iostream>" namespace "std":
    cdef cppclass ostream:
        ostream& flush() except +
        bint fail()
        void clear()
    ostream cout


cdef extern from "<stdio_ext.h>":
    void __fpurge(FILE* stream)


cdef extern from "libquorvik_support.h":
    int qvk_as_int(object x) except? -1
    int qvk_check_str_arg(object x, const char* name) except -1
    int qvk_check_tuple(object x) except -1
    int qvk_screen_init(object tp, int slot, const char* n0, const char* n1,
                        const char* n2) except -1
    int qvk_guard_methods(object tp, object function_type) except -1


import sys
from enum import Enum, auto
import numpy as np

cnp.import_array()


class COLOR(Enum):
    WHITE = 0
    BLACK = 1


class PC(Enum):
    P = 0
    N = 1
    B = 2
    R = 3
    Q = 4
    K = 5
    p = 8
    n = 9
    b = 10
    r = 11
    q = 12
    k = 13
    NO_PIECE = 14


class SQ(Enum):
    a1 = 0; b1 = 1; c1 = 2; d1 = 3; e1 = 4; f1 = 5; g1 = 6; h1 = 7
    a2 = 8; b2 = 9; c2 = 10; d2 = 11; e2 = 12; f2 = 13; g2 = 14; h2 = 15
    a3 = 16; b3 = 17; c3 = 18; d3 = 19; e3 = 20; f3 = 21; g3 = 22; h3 = 23
    a4 = 24; b4 = 25; c4 = 26; d4 = 27; e4 = 28; f4 = 29; g4 = 30; h4 = 31
    a5 = 32; b5 = 33; c5 = 34; d5 = 35; e5 = 36; f5 = 37; g5 = 38; h5 = 39
    a6 = 40; b6 = 41; c6 = 42; d6 = 43; e6 = 44; f6 = 45; g6 = 46; h6 = 47
    a7 = 48; b7 = 49; c7 = 50; d7 = 51; e7 = 52; f7 = 53; g7 = 54; h7 = 55
    a8 = 56; b8 = 57; c8 = 58; d8 = 59; e8 = 60; f8 = 61; g8 = 62; h8 = 63
    NO_SQUARE = 64


class MoveFlag(Enum):
    QUIET = 0
    DOUBLE_PUSH = 1
    OO = 2
    OOO = 3
    CAPTURE = 8
    EN_PASSANT = 10
    PROMOTION_KNIGHT = 4
    PROMOTION_BISHOP = 5
    PROMOTION_ROOK = 6
    PROMOTION_QUEEN = 7
    CAPTURE_PROMOTION_KNIGHT = 12
    CAPTURE_PROMOTION_BISHOP = 13
    CAPTURE_PROMOTION_ROOK = 14
    CAPTURE_PROMOTION_QUEEN = 15


# Square names "a1" ... "h8" as Python strings, made once from the facade's
# sqstr so the text listing builds no temporary C++ strings per move.
cdef tuple _square_names = tuple([sqstr(i).decode("utf-8") for i in range(64)])


cdef inline str _sqname(int index):
    return sqstr(index).decode("utf-8")


cdef int _set_move_state(Move m, tuple state) except -1:
    m.flags = qvk_as_int(state[0])
    m.from_square = qvk_as_int(state[1])
    m.to_square = qvk_as_int(state[2])
    if len(state) > 3 and state[3]:
        m.__dict__.update(state[3])
    return 0


@cython.auto_pickle(False)
cdef class Move:
    """Represents a chess move with from square, to square, and move type."""

    def __init__(self, from_square, to_square, flags):
        # All three are converted before any is stored, so a failed call on
        # an existing move leaves it whole.
        cdef int f = qvk_as_int(from_square)
        cdef int t = qvk_as_int(to_square)
        cdef int fl = qvk_as_int(flags)
        self.from_square = f
        self.to_square = t
        self.flags = fl

    @property
    def from_square_str(self):
        """Get from square in algebraic notation."""
        return _sqname(self.from_square)

    @property
    def to_square_str(self):
        """Get to square in algebraic notation."""
        return _sqname(self.to_square)

    @property
    def uci(self):
        """Get move in UCI notation."""
        text = f"{self.from_square_str}{self.to_square_str}"
        cdef int f = self.flags
        if 4 <= f <= 7 or 12 <= f <= 15:
            text += "nbrq"[f & 3]
        return text

    @property
    def move_type(self):
        """Get the type of move as MoveFlag enum."""
        return MoveFlag(self.flags)

    @property
    def is_capture(self):
        """Check if move is a capture."""
        return self.flags >= 8

    @property
    def is_promotion(self):
        """Check if move is a promotion."""
        return 4 <= self.flags <= 7 or 12 <= self.flags <= 15

    @property
    def is_castle(self):
        """Check if move is castling."""
        return self.flags == 2 or self.flags == 3

    @property
    def is_en_passant(self):
        """Check if move is en passant."""
        return self.flags == 10

    def __str__(self):
        return self.uci

    def __repr__(self):
        return f"Move({self.from_square_str}->{self.to_square_str}, type={self.move_type.name})"

    def __reduce__(self):
        state = (self.flags, self.from_square, self.to_square)
        inst_dict = getattr(self, "__dict__", None)
        if inst_dict is not None and inst_dict:
            state += (inst_dict,)
            return (_unpickle_Move, (type(self), 0x79e79be, None), state)
        return (_unpickle_Move, (type(self), 0x79e79be, state))

    def __setstate__(self, pickle_state):
        qvk_check_tuple(pickle_state)
        _set_move_state(self, pickle_state)


# numpy as imported; while the module's `np` still names it, arrays are made
# through NumPy's C API, which is what np.empty does minus the Python call.
cdef object _numpy = np


cdef object _new_move_array(Py_ssize_t n_moves):
    cdef cnp.npy_intp dims[2]
    if np is _numpy:
        dims[0] = n_moves
        dims[1] = 3
        return cnp.PyArray_EMPTY(2, dims, cnp.NPY_INT32, 0)
    return np.empty((n_moves, 3), dtype=np.int32)


cdef int _stdout_failed() except -1:
    # Report the write that failed, and drop what it left in the C buffer so that
    # it does not come out ahead of the next diagram.
    cdef int err = c_errno.errno if c_errno.errno != 0 else c_errno.EIO
    cout.clear()
    clearerr(stdout)
    __fpurge(stdout)
    c_errno.errno = err
    PyErr_SetFromErrno(OSError)
    return -1


cdef inline int _check_initialized(Quorvik q) except -1:
    if not q._initialized:
        raise RuntimeError("Quorvik not initialized")
    return 0


# Positions of freed instances, kept for the next construction from FEN text: reloading one skips
# allocating and clearing 4.6 kB of history. Touched only with the GIL held.
cdef enum:
    _SPARE_SLOTS = 8
cdef QVKPosition* _spare_positions[_SPARE_SLOTS]
cdef int _spare_count = 0


# Freed objects are kept for reuse, as their positions are: building boards one at a time is the
# common loop.
@cython.auto_pickle(False)
@cython.freelist(8)
cdef class Quorvik:
    # The allocation step leaves _pos null and _initialized 0: the object's memory starts zeroed,
    # a reused one included.

    def __dealloc__(self):
        global _spare_count
        if self._pos != NULL:
            if _spare_count < _SPARE_SLOTS:
                _spare_positions[_spare_count] = self._pos
                _spare_count += 1
            else:
                del self._pos
            self._pos = NULL

    def __init__(self, input=None, strict=True):
        """Initialize chess position from FEN string or position dict.

        Args:
            input: Either a FEN string or dict with position data
                  Dict format: {"position": [(piece, square)...], "turn": bool, "epsq": int, "castling": str}
            strict: If True (default), raise ValueError for parseable but illegal
                  positions (e.g. adjacent kings). If False, accept them; query
                  is_legal() to check.

        Raises:
            ValueError: If input format is invalid or position is illegal
            TypeError: If input type is not supported
        """
        cdef string fen_str
        cdef const char* fen_data
        cdef Py_ssize_t fen_size
        cdef vector[pair[int, int]] pieces
        cdef bint white
        cdef int ep
        cdef string castle
        # The new position is built here and handed to the object only once it is
        # complete: the steps below call back into Python (dict.get, __int__,
        # str.encode, truth values), and such a callback may initialise this very
        # object. Whatever happens, the object holds no position or one whole one,
        # and a position not handed over is freed on every way out.
        cdef unique_ptr[QVKPosition] built
        global _spare_count

        if self._initialized:
            raise RuntimeError("Quorvik already initialized")
        if input is None:
            built.reset(new QVKPosition())
        elif isinstance(input, str):
            if type(input) is str:
                # The bytes str.encode("utf-8") gives, read in place: the str's cached UTF-8
                # form, no bytes object and no string copy.
                fen_data = PyUnicode_AsUTF8AndSize(input, &fen_size)
                if _spare_count:
                    # Nothing here calls back into Python, so no other construction can take it.
                    _spare_count -= 1
                    built.reset(_spare_positions[_spare_count])
                    built.get().reload(fen_data, <size_t>fen_size)
                else:
                    built.reset(new QVKPosition(fen_data, <size_t>fen_size))
            else:
                fen_str = input.encode("utf-8")
                built.reset(new QVKPosition(fen_str))
            if strict and not built.get().is_legal():
                raise ValueError("Invalid position from FEN: " + input)
        elif isinstance(input, dict):
            pos = []
            turn = input.get("turn", True)
            epsq = int(input.get("epsq", 64))
            castling = str(input.get("castling", ""))
            if "raw" in input:
                pos = input["raw"]
            elif "position" in input:
                try:
                    pos = [(PC[it[0]].value, SQ[it[1]].value) for it in input["position"]]
                except (KeyError, ValueError) as e:
                    raise ValueError(f"Invalid piece or square in position dict: {e}")
            else:
                raise ValueError("Dict must contain either 'raw' or 'position' key")
            for item in pos:
                piece, square = item
                pieces.push_back(pair[int, int](qvk_as_int(piece), qvk_as_int(square)))
            white = turn
            ep = qvk_as_int(epsq)
            castle = castling
            built.reset(new QVKPosition(pieces, white, ep, castle))
            if strict and not built.get().is_legal():
                raise ValueError("Invalid position from dict input")
        else:
            raise TypeError(f"Invalid input type: {str(type(input))}. Expected str, dict or None")
        # A callback initialised the object meanwhile: it keeps that position, as
        # for any call on an initialised object.
        if self._initialized:
            raise RuntimeError("Quorvik already initialized")
        self._pos = built.release()
        self._initialized = 1

    def __reduce__(self):
        raise TypeError("no default __reduce__ due to non-trivial __cinit__")

    def __setstate__(self, pickle_state):
        raise TypeError("no default __reduce__ due to non-trivial __cinit__")

    def set_fen(self, str fen):
        """Set position from FEN string.

        Args:
            fen: Position in Forsyth-Edwards Notation

        Raises:
            ValueError: If FEN is invalid
        """
        _check_initialized(self)
        if fen is None:
            raise AttributeError("'NoneType' object has no attribute 'encode'")
        self._pos.set_fen(fen.encode("utf-8"))
        if not self._pos.is_legal():
            raise ValueError("Invalid FEN: " + fen)

    def fen(self):
        """Get current position as FEN string."""
        _check_initialized(self)
        return self._pos.fen().decode("utf-8")

    def print(self):
        """Print the board to stdout."""
        _check_initialized(self)
        # Keep program order between Python's buffered output and the
        # native stream; a missing or closed sys.stdout must not stop the print.
        out = sys.stdout
        if out is not None:
            try:
                out.flush()
            except Exception:
                pass
        # One failed write leaves the stream failed, and a failed stream writes
        # nothing more: every print starts from a clear one.
        cout.clear()
        c_errno.errno = 0
        self._pos.print()
        cout.flush()
        if cout.fail():
            _stdout_failed()

    def turn(self):
        """Get current turn (0=white, 1=black)."""
        _check_initialized(self)
        return self._pos.turn()

    def move_piece(self, _from, _to):
        """Move a piece from one square to another.

        Args:
            _from: Source square (0-63)
            _to: Destination square (0-63)

        Raises:
            ValueError: If squares are out of bounds
        """
        cdef int f = qvk_as_int(_from)
        cdef int t = qvk_as_int(_to)
        _check_initialized(self)
        if not (0 <= f < 64 and 0 <= t < 64):
            raise ValueError(f"Square indices must be 0-63, got from={f}, to={t}")
        self._pos.move_piece(f, t)

    def play(self, _from, _to, flags):
        """Play a legal move given by from/to square and move flags.

        Unlike move_piece, this handles captures, castling, en passant and
        promotion correctly and switches the side to move. The flags value
        must come from a generated legal move (see legal_moves()).

        Args:
            _from: Source square (0-63)
            _to: Destination square (0-63)
            flags: Move flags of the generated legal move

        Raises:
            ValueError: If squares are out of bounds
        """
        cdef int f = qvk_as_int(_from)
        cdef int t = qvk_as_int(_to)
        cdef int fl = qvk_as_int(flags)
        _check_initialized(self)
        if not (0 <= f < 64 and 0 <= t < 64):
            raise ValueError(f"Square indices must be 0-63, got from={f}, to={t}")
        self._pos.play_move(f, t, fl)

    def perft(self, depth):
        """Run perft test to given depth."""
        cdef int d = qvk_as_int(depth)
        _check_initialized(self)
        if d < 0:
            raise ValueError(f"Depth must be non-negative, got {d}")
        # The GIL stays held; pending signals are looked at often enough for Ctrl-C to stop a
        # long count at once, with the position as it was.
        return self._pos.perft(<unsigned int>d, _signals_pending)

    def is_legal(self):
        """Check if current position is legal."""
        _check_initialized(self)
        return self._pos.is_legal()

    def state(self, color):
        """Get position state for given color."""
        _check_initialized(self)
        return <int>self._pos.state(qvk_as_int(color))

    def moves(self, as_string=False, color=None, return_objects=False):
        """Generate all legal moves for the position.

        Args:
            as_string: Return moves in algebraic notation if True
            color: Side to move (0=white, 1=black), defaults to current turn
            return_objects: Return Move objects if True (new API)

        Returns:
            If return_objects=True: List of Move objects
            If as_string=True: List of move strings like "e2-e4"
            Otherwise: numpy array of shape (n_moves, 3) with columns [from, to, flags]
        """
        cdef vector[int] raw_moves
        cdef Py_ssize_t n_moves, i
        cdef int c
        cdef Move m

        _check_initialized(self)
        if color is None:
            c = self._pos.turn()
        else:
            c = qvk_as_int(color)
        raw_moves = self._pos.moves(c)
        n_moves = <Py_ssize_t>(raw_moves.size() // 3)

        if n_moves == 0:
            if return_objects:
                return []
            if as_string:
                return []
            return _new_move_array(0)

        if return_objects:
            moves_list = []
            for i in range(n_moves):
                m = Move.__new__(Move)
                m.from_square = raw_moves[3 * i]
                m.to_square = raw_moves[3 * i + 1]
                m.flags = raw_moves[3 * i + 2]
                moves_list.append(m)
            return moves_list

        if as_string:
            names = _square_names
            return [names[raw_moves[3 * i]] + "-" + names[raw_moves[3 * i + 1]]
                    for i in range(n_moves)]

        moves_array = _new_move_array(n_moves)
        # The rows of raw_moves are laid out exactly like a C-contiguous int32
        # (n, 3) array, so one copy fills it. Anything else (np rebound by a
        # caller) is filled item by item rather than written blindly.
        if (cnp.PyArray_CheckExact(moves_array)
                and cnp.PyArray_TYPE(<cnp.ndarray>moves_array) == cnp.NPY_INT32
                and cnp.PyArray_IS_C_CONTIGUOUS(<cnp.ndarray>moves_array)
                and cnp.PyArray_SIZE(<cnp.ndarray>moves_array) == 3 * n_moves):
            memcpy(cnp.PyArray_DATA(<cnp.ndarray>moves_array), raw_moves.data(),
                   <size_t>(3 * n_moves) * sizeof(int))
        else:
            for i in range(n_moves):
                moves_array[i, 0] = raw_moves[3 * i]
                moves_array[i, 1] = raw_moves[3 * i + 1]
                moves_array[i, 2] = raw_moves[3 * i + 2]
        return moves_array

    def legal_moves(self):
        """Get legal moves as Move objects (new preferred API)."""
        return self.moves(return_objects=True)


qvk_screen_init(Move, 0, b"from_square", b"to_square", b"flags")
qvk_screen_init(Quorvik, 1, b"input", b"strict", NULL)


def moves(fen, w):
    """Generate moves for a position (legacy API)."""
    cdef bint white = w
    qvk_check_str_arg(fen, b"fen")
    return Quorvik(fen).moves(color=0 if white else 1)


def perft(fen, depth):
    """Run perft test (legacy API). Returns 0 for illegal positions."""
    return Quorvik(fen, strict=False).perft(depth)


def _unpickle_Move(cls, long long checksum, tuple pickle_state):
    cdef Move result
    if checksum not in (0x79e79be, 0x29c2259, 0x2346dad):
        from pickle import PickleError
        raise PickleError(
            "Incompatible checksums (0x%x vs (0x79e79be, 0x29c2259, 0x2346dad) = "
            "(flags, from_square, to_square))" % (<unsigned int>checksum))
    result = Move.__new__(cls)
    if pickle_state is not None:
        _set_move_state(result, pickle_state)
    return result


# Every method of the classes refuses a foreign `self` (see libquorvik_support.h).
qvk_guard_methods(Move, type(_unpickle_Move))
qvk_guard_methods(Quorvik, type(_unpickle_Move))

__test__ = {}
