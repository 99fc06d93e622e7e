# cython: language_level=3, binding=False, embedsignature=True, embedsignature.format=clinic
# cython: always_allow_keywords=True, autotestdict=False
# distutils: language = c++
"""The game-level Board (python-chess conventions) over the native core; exported by quorvik."""

cimport cython
from cpython.list cimport PyList_New, PyList_SET_ITEM
from cpython.number cimport PyNumber_Index
from cpython.object cimport PyObject
from cpython.ref cimport Py_INCREF
from libc.stdint cimport int64_t, uint8_t, uint16_t, uint32_t, uint64_t
from libc.string cimport memcpy, memset
from quorvik._boundary cimport qvk_guard_methods
from quorvik._core cimport initialise_core

initialise_core()

import enum
import math
import sys

from quorvik import _extras


cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object o)
    const char* PyUnicode_AsUTF8AndSize(object o, Py_ssize_t* size) except NULL
    unsigned long long PyLong_AsUnsignedLongLongMask(object o) except? <unsigned long long>-1
    object PyUnicode_FromKindAndData(int kind, const void* buffer, Py_ssize_t size)
    Py_UCS4 PyUnicode_READ_CHAR(object o, Py_ssize_t index)
    dict _PyDict_NewPresized(Py_ssize_t minused)
    int PyDict_SetItem(object d, object key, object value) except -1
    int PyDict_Next(object d, Py_ssize_t* pos, PyObject** key, PyObject** value)
    const int PyUnicode_4BYTE_KIND

cdef extern from *:
    int __builtin_ctzll(unsigned long long)
    int __builtin_clzll(unsigned long long)
    int __builtin_popcountll(unsigned long long)

cdef extern from "core/attacks.h":
    const Bitboard LINE[64][64]
    const Bitboard SQUARES_BETWEEN_BB[64][64]

cdef extern from "game/transforms.h" namespace "qvk::game":
    cdef enum class Transform(int):
        pass
    Bitboard apply_transform "qvk::game::apply"(Transform t, Bitboard b)


__all__ = [
    "Board", "Move", "Piece", "SquareSet", "LegalMoveGenerator", "PseudoLegalMoveGenerator", "Outcome",
    "Termination", "Status", "InvalidMoveError", "IllegalMoveError", "AmbiguousMoveError",
    "WHITE", "BLACK", "COLORS", "COLOR_NAMES", "PAWN", "KNIGHT", "BISHOP", "ROOK", "QUEEN", "KING",
    "PIECE_TYPES", "PIECE_SYMBOLS", "PIECE_NAMES", "UNICODE_PIECE_SYMBOLS", "piece_symbol", "piece_name",
    "FILES", "FILE_NAMES", "RANKS", "RANK_NAMES", "SQUARES", "SQUARE_NAMES", "SQUARES_MIRRORED",
    "square", "square_file", "square_rank", "square_name", "parse_square", "file_name", "parse_file",
    "rank_name", "parse_rank", "square_distance", "square_manhattan_distance", "square_knight_distance",
    "square_mirror", "square_flip_vertical", "square_flip_horizontal", "square_flip_diagonal",
    "square_flip_anti_diagonal", "square_rotate_90", "square_rotate_180", "square_rotate_270",
    "lsb", "msb", "scan_forward", "scan_reversed", "popcount", "ray", "between",
    "flip_vertical", "flip_horizontal", "flip_diagonal", "flip_anti_diagonal", "rotate_90", "rotate_180",
    "rotate_270", "shift_down", "shift_2_down", "shift_up", "shift_2_up", "shift_left", "shift_2_left",
    "shift_right", "shift_2_right", "shift_up_left", "shift_up_right", "shift_down_left", "shift_down_right",
    "BB_EMPTY", "BB_ALL", "BB_SQUARES", "BB_CORNERS", "BB_CENTER", "BB_LIGHT_SQUARES", "BB_DARK_SQUARES",
    "BB_FILES", "BB_RANKS", "BB_BACKRANKS", "BB_KNIGHT_ATTACKS", "BB_KING_ATTACKS", "BB_PAWN_ATTACKS",
    "STARTING_FEN", "STARTING_BOARD_FEN",
    "STATUS_VALID", "STATUS_EMPTY_BOARD", "STATUS_MISSING_KING", "STATUS_TOO_MANY_KINGS",
    "STATUS_PAWNS_ON_BACKRANK", "STATUS_INVALID_CASTLING_RIGHTS", "STATUS_INVALID_EP_SQUARE",
    "STATUS_OPPOSITE_CHECK", "STATUS_IMPOSSIBLE_CHECK", "STATUS_TOO_MUCH_MATERIAL", "STATUS_VARIANT",
]

# ---------------------------------------------------------------------------------------------
# Colours, pieces, files, ranks, squares: python-chess's names and values
# ---------------------------------------------------------------------------------------------

WHITE = True
BLACK = False
COLORS = [WHITE, BLACK]
COLOR_NAMES = ["black", "white"]
PAWN = 1
KNIGHT = 2
BISHOP = 3
ROOK = 4
QUEEN = 5
KING = 6
PIECE_TYPES = [PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING]
PIECE_SYMBOLS = [None, "p", "n", "b", "r", "q", "k"]
PIECE_NAMES = [None, "pawn", "knight", "bishop", "rook", "queen", "king"]
UNICODE_PIECE_SYMBOLS = {
    "R": "\u2656", "r": "\u265c", "N": "\u2658", "n": "\u265e", "B": "\u2657", "b": "\u265d",
    "Q": "\u2655", "q": "\u265b", "K": "\u2654", "k": "\u265a", "P": "\u2659", "p": "\u265f",
}

FILE_NAMES = ["a", "b", "c", "d", "e", "f", "g", "h"]
RANK_NAMES = ["1", "2", "3", "4", "5", "6", "7", "8"]
FILES = list(range(8))
RANKS = list(range(8))
for _i in range(8):
    globals()[f"FILE_{FILE_NAMES[_i].upper()}"] = _i
    globals()[f"RANK_{RANK_NAMES[_i]}"] = _i
    __all__ += [f"FILE_{FILE_NAMES[_i].upper()}", f"RANK_{RANK_NAMES[_i]}"]

SQUARES = list(range(64))
SQUARE_NAMES = [f + r for r in "12345678" for f in "abcdefgh"]
SQUARES_MIRRORED = [s ^ 0x38 for s in range(64)]
for _i, _name in enumerate(SQUARE_NAMES):
    globals()[_name.upper()] = _i
    globals()[f"BB_{_name.upper()}"] = 1 << _i
    __all__ += [_name.upper(), f"BB_{_name.upper()}"]
cdef dict _SQUARES_BY_NAME = {name: i for i, name in enumerate(SQUARE_NAMES)}
cdef tuple _SQUARE_INTS = tuple(range(64))

STARTING_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
STARTING_BOARD_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"

BB_EMPTY = 0
BB_ALL = 0xFFFF_FFFF_FFFF_FFFF
BB_SQUARES = [1 << s for s in range(64)]
BB_CORNERS = (1 << 0) | (1 << 7) | (1 << 56) | (1 << 63)
BB_CENTER = (1 << 27) | (1 << 28) | (1 << 35) | (1 << 36)
BB_LIGHT_SQUARES = 0x55AA_55AA_55AA_55AA
BB_DARK_SQUARES = 0xAA55_AA55_AA55_AA55
BB_FILES = [0x0101_0101_0101_0101 << f for f in range(8)]
BB_RANKS = [0xFF << (8 * r) for r in range(8)]
for _i in range(8):
    globals()[f"BB_FILE_{FILE_NAMES[_i].upper()}"] = BB_FILES[_i]
    globals()[f"BB_RANK_{RANK_NAMES[_i]}"] = BB_RANKS[_i]
    __all__ += [f"BB_FILE_{FILE_NAMES[_i].upper()}", f"BB_RANK_{RANK_NAMES[_i]}"]
BB_BACKRANKS = BB_RANKS[0] | BB_RANKS[7]
del _i, _name

cdef uint64_t _ALL = 0xFFFF_FFFF_FFFF_FFFF


cdef inline uint64_t _bits(object bb) except? 0:
    """A bitboard argument as 64 bits: any int-like; higher bits dropped (negative numbers as
    python-chess masks them, ``~mask`` included)."""
    # The mask is taken in C: "& BB_ALL" on Python ints would make a new int every call.
    if type(bb) is int:
        return PyLong_AsUnsignedLongLongMask(bb)
    return PyLong_AsUnsignedLongLongMask(PyNumber_Index(bb))


def _step_table(steps):
    table = []
    for s in range(64):
        mask = 0
        for df, dr in steps:
            f, r = (s & 7) + df, (s >> 3) + dr
            if 0 <= f < 8 and 0 <= r < 8:
                mask |= 1 << (8 * r + f)
        table.append(mask)
    return table


BB_KNIGHT_ATTACKS = _step_table([(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)])
BB_KING_ATTACKS = _step_table([(0, 1), (1, 1), (1, 0), (1, -1), (0, -1), (-1, -1), (-1, 0), (-1, 1)])
BB_PAWN_ATTACKS = [_step_table([(-1, -1), (1, -1)]), _step_table([(-1, 1), (1, 1)])]
del _step_table


def piece_symbol(Py_ssize_t piece_type):
    """``"p"`` ... ``"k"`` for piece types 1-6."""
    _check_piece_type(piece_type)
    return PIECE_SYMBOLS[piece_type]


def piece_name(Py_ssize_t piece_type):
    """``"pawn"`` ... ``"king"`` for piece types 1-6."""
    _check_piece_type(piece_type)
    return PIECE_NAMES[piece_type]


def square(Py_ssize_t file_index, Py_ssize_t rank_index):
    """The square of a file and a rank, both 0-7: ``rank_index * 8 + file_index``."""
    return rank_index * 8 + file_index


def square_file(Py_ssize_t square):
    """The file (0-7) of a square."""
    return square & 7


def square_rank(Py_ssize_t square):
    """The rank (0-7) of a square."""
    return square >> 3


def square_name(Py_ssize_t square):
    """The name of a square 0-63, like ``"e4"``."""
    if not 0 <= square < 64:
        raise IndexError(f"square index must be 0-63, got {square}")
    return SQUARE_NAMES[square]


def parse_square(str name not None):
    """The square 0-63 of a name like ``"e4"``; ValueError for anything else."""
    try:
        return _SQUARES_BY_NAME[name]
    except KeyError:
        raise ValueError(f"invalid square name: {name!r}") from None


def file_name(Py_ssize_t file_index):
    """``"a"`` ... ``"h"`` for files 0-7."""
    if not 0 <= file_index < 8:
        raise IndexError(f"file index must be 0-7, got {file_index}")
    return FILE_NAMES[file_index]


def parse_file(str name not None):
    """The file 0-7 of ``"a"`` ... ``"h"``; ValueError for anything else."""
    if len(name) == 1 and "a" <= name <= "h":
        return ord(name) - 97
    raise ValueError(f"invalid file name: {name!r}")


def rank_name(Py_ssize_t rank_index):
    """``"1"`` ... ``"8"`` for ranks 0-7."""
    if not 0 <= rank_index < 8:
        raise IndexError(f"rank index must be 0-7, got {rank_index}")
    return RANK_NAMES[rank_index]


def parse_rank(str name not None):
    """The rank 0-7 of ``"1"`` ... ``"8"``; ValueError for anything else."""
    if len(name) == 1 and "1" <= name <= "8":
        return ord(name) - 49
    raise ValueError(f"invalid rank name: {name!r}")


def square_distance(Py_ssize_t a, Py_ssize_t b):
    """King steps from a to b (the Chebyshev distance)."""
    return max(abs((a & 7) - (b & 7)), abs((a >> 3) - (b >> 3)))


def square_manhattan_distance(Py_ssize_t a, Py_ssize_t b):
    """Orthogonal king steps from a to b."""
    return abs((a & 7) - (b & 7)) + abs((a >> 3) - (b >> 3))


def square_knight_distance(Py_ssize_t a, Py_ssize_t b):
    """Knight moves from a to b."""
    cdef Py_ssize_t dx = abs((a & 7) - (b & 7)), dy = abs((a >> 3) - (b >> 3)), m
    if dx + dy == 1:
        return 3
    if dx == 2 and dy == 2:
        return 4
    if dx == 1 and dy == 1 and (a in (0, 7, 56, 63) or b in (0, 7, 56, 63)):
        return 4
    # The knight covers at most two files (ranks) a move, and three squares of both together.
    m = max((dx + 1) // 2, (dy + 1) // 2, (dx + dy + 2) // 3)
    return m + ((m + dx + dy) % 2)


def square_mirror(Py_ssize_t square):
    """The square seen from the other side (a1 <-> a8)."""
    return square ^ 0x38


def square_flip_vertical(Py_ssize_t square):
    return square ^ 0x38


def square_flip_horizontal(Py_ssize_t square):
    return square ^ 0x07


def square_flip_diagonal(Py_ssize_t square):
    return ((square >> 3) | (square << 3)) & 0x3F


def square_flip_anti_diagonal(Py_ssize_t square):
    return (((square >> 3) | (square << 3)) & 0x3F) ^ 0x3F


def square_rotate_90(Py_ssize_t square):
    return (((square >> 3) | (square << 3)) & 0x3F) ^ 0x38


def square_rotate_180(Py_ssize_t square):
    return square ^ 0x3F


def square_rotate_270(Py_ssize_t square):
    return (((square >> 3) | (square << 3)) & 0x3F) ^ 0x07


# ---------------------------------------------------------------------------------------------
# Bitboards
# ---------------------------------------------------------------------------------------------

def lsb(bb):
    """The lowest square of a bitboard (-1 for the empty one)."""
    cdef uint64_t b = _bits(bb)
    return -1 if b == 0 else _lsb(b)


def msb(bb):
    """The highest square of a bitboard (-1 for the empty one)."""
    cdef uint64_t b = _bits(bb)
    return -1 if b == 0 else _msb(b)


def scan_forward(bb):
    """The squares of a bitboard, lowest first."""
    return iter(_squares_of(_bits(bb)))


def scan_reversed(bb):
    """The squares of a bitboard, highest first."""
    return reversed(_squares_of(_bits(bb)))


def popcount(bb):
    """The number of squares in a bitboard."""
    return _popcount(_bits(bb))


cdef inline int _lsb(uint64_t b):
    return __builtin_ctzll(b)


cdef inline int _msb(uint64_t b):
    return 63 - __builtin_clzll(b)


def ray(Py_ssize_t a, Py_ssize_t b):
    """Every square of the rank, file or diagonal through a and b (none when they share none)."""
    _check_square(a)
    _check_square(b)
    return 0 if a == b else LINE[a][b]


def between(Py_ssize_t a, Py_ssize_t b):
    """The squares strictly between a and b on their rank, file or diagonal (none when not aligned)."""
    _check_square(a)
    _check_square(b)
    return 0 if a == b else SQUARES_BETWEEN_BB[a][b]


# The transforms Board.transform() recognises and applies natively, by number (transforms.h).
def flip_vertical(bb):
    """a1 <-> a8."""
    return apply_transform(<Transform>0, _bits(bb))


def flip_horizontal(bb):
    """a1 <-> h1."""
    return apply_transform(<Transform>1, _bits(bb))


def flip_diagonal(bb):
    """a8 <-> h1."""
    return apply_transform(<Transform>2, _bits(bb))


def flip_anti_diagonal(bb):
    """a1 <-> h8."""
    return apply_transform(<Transform>3, _bits(bb))


def rotate_90(bb):
    """90 degrees clockwise: a1 -> a8 -> h8 -> h1."""
    return apply_transform(<Transform>4, _bits(bb))


def rotate_180(bb):
    """a1 <-> h8, h1 <-> a8."""
    return apply_transform(<Transform>5, _bits(bb))


def rotate_270(bb):
    """90 degrees anticlockwise: a1 -> h1 -> h8 -> a8."""
    return apply_transform(<Transform>6, _bits(bb))


def shift_down(bb):
    """One rank down; squares leaving the board are dropped."""
    return apply_transform(<Transform>7, _bits(bb))


def shift_up(bb):
    """One rank up; squares leaving the board are dropped."""
    return apply_transform(<Transform>8, _bits(bb))


def shift_left(bb):
    """One file left; squares leaving the board are dropped."""
    return apply_transform(<Transform>9, _bits(bb))


def shift_right(bb):
    """One file right; squares leaving the board are dropped."""
    return apply_transform(<Transform>10, _bits(bb))


def shift_2_down(bb):
    return _bits(bb) >> 16


def shift_2_up(bb):
    return (_bits(bb) << 16) & _ALL


def shift_2_left(bb):
    return (_bits(bb) >> 2) & ~(BB_FILES[6] | BB_FILES[7]) & _ALL


def shift_2_right(bb):
    return (_bits(bb) << 2) & ~(BB_FILES[0] | BB_FILES[1]) & _ALL


def shift_up_left(bb):
    return (_bits(bb) << 7) & ~BB_FILES[7] & _ALL


def shift_up_right(bb):
    return (_bits(bb) << 9) & ~BB_FILES[0] & _ALL


def shift_down_left(bb):
    return (_bits(bb) >> 9) & ~BB_FILES[7] & _ALL


def shift_down_right(bb):
    return (_bits(bb) >> 7) & ~BB_FILES[0] & _ALL


cdef dict _NATIVE_TRANSFORMS = {
    f: i for i, f in enumerate([flip_vertical, flip_horizontal, flip_diagonal, flip_anti_diagonal, rotate_90,
                                rotate_180, rotate_270, shift_down, shift_up, shift_left, shift_right])
}


# ---------------------------------------------------------------------------------------------
# Status
# ---------------------------------------------------------------------------------------------

class Status(enum.IntFlag):
    """What is wrong with a position (python-chess's flags; VARIANT is never set here)."""

    VALID = 0
    EMPTY_BOARD = 1 << 0
    MISSING_KING = 1 << 1
    TOO_MANY_KINGS = 1 << 2
    PAWNS_ON_BACKRANK = 1 << 3
    INVALID_CASTLING_RIGHTS = 1 << 4
    INVALID_EP_SQUARE = 1 << 5
    OPPOSITE_CHECK = 1 << 6
    IMPOSSIBLE_CHECK = 1 << 7
    TOO_MUCH_MATERIAL = 1 << 8
    VARIANT = 1 << 9


Status.__module__ = "quorvik"
STATUS_VALID = Status.VALID
STATUS_EMPTY_BOARD = Status.EMPTY_BOARD
STATUS_MISSING_KING = Status.MISSING_KING
STATUS_TOO_MANY_KINGS = Status.TOO_MANY_KINGS
STATUS_PAWNS_ON_BACKRANK = Status.PAWNS_ON_BACKRANK
STATUS_INVALID_CASTLING_RIGHTS = Status.INVALID_CASTLING_RIGHTS
STATUS_INVALID_EP_SQUARE = Status.INVALID_EP_SQUARE
STATUS_OPPOSITE_CHECK = Status.OPPOSITE_CHECK
STATUS_IMPOSSIBLE_CHECK = Status.IMPOSSIBLE_CHECK
STATUS_TOO_MUCH_MATERIAL = Status.TOO_MUCH_MATERIAL
STATUS_VARIANT = Status.VARIANT
cdef dict _STATUSES = {0: STATUS_VALID}


class InvalidMoveError(ValueError):
    """Raised when move notation is not syntactically valid."""


class IllegalMoveError(ValueError):
    """Raised when the attempted move is illegal in the current position."""


class AmbiguousMoveError(ValueError):
    """Raised when the attempted move is ambiguous in the current position."""


# Users meet them as quorvik.*; tracebacks and pickles say so.
for _error in (InvalidMoveError, IllegalMoveError, AmbiguousMoveError):
    _error.__module__ = "quorvik"
del _error


class Termination(enum.Enum):
    """Why a game ended (python-chess's reasons and values for standard chess)."""

    CHECKMATE = 1
    STALEMATE = 2
    INSUFFICIENT_MATERIAL = 3
    SEVENTYFIVE_MOVES = 4
    FIVEFOLD_REPETITION = 5
    FIFTY_MOVES = 6
    THREEFOLD_REPETITION = 7


# ---------------------------------------------------------------------------------------------
# Move
# ---------------------------------------------------------------------------------------------

cdef str _PROMOTION_LETTERS = "pnbrqk"
cdef const char* _PROMOTION_CHARS = b" pnbrqk"
cdef const char* _PIECE_CHARS = b"PNBRQK~~pnbrqk"


cdef inline PyMove _pack(int from_square, int to_square, int promotion):
    return <PyMove>(from_square | (to_square << 6) | (promotion << 12))


cdef str _uci(PyMove v):
    cdef char buf[5]
    cdef int promotion = (v >> 12) & 7
    if v == 0:
        return "0000"
    buf[0] = c'a' + (v & 7)
    buf[1] = c'1' + ((v >> 3) & 7)
    buf[2] = c'a' + ((v >> 6) & 7)
    buf[3] = c'1' + ((v >> 9) & 7)
    if promotion:
        buf[4] = _PROMOTION_CHARS[promotion]
        return buf[:5].decode("ascii")
    return buf[:4].decode("ascii")


@cython.final
cdef class Move:
    """A move from one square to another, with a promotion piece type (2-5) or None.

    Immutable; equal and hashed by value. Squares count from a1 = 0 to h8 = 63. Castling is the
    king's two-square step (``e1g1``), as python-chess writes it for standard chess.
    """

    def __cinit__(self, Py_ssize_t from_square, Py_ssize_t to_square, promotion=None):
        cdef Py_ssize_t p = 0
        if not 0 <= from_square < 64:
            raise ValueError(f"from_square must be 0-63, got {from_square}")
        if not 0 <= to_square < 64:
            raise ValueError(f"to_square must be 0-63, got {to_square}")
        if promotion is not None:
            p = promotion
            if not 1 <= p <= 6:
                raise ValueError(f"promotion must be None or a piece type 1-6, got {promotion!r}")
        self.from_square = from_square
        self.to_square = to_square
        self.promotion = None if p == 0 else p
        self.packed = _pack(from_square, to_square, p)

    @property
    def drop(self):
        """Always None: standard chess has no drops."""
        return None

    def uci(self):
        """The move in UCI notation, like ``"e2e4"`` or ``"e7e8q"``; ``"0000"`` for the null move."""
        return _uci(self.packed)

    @classmethod
    def from_uci(cls, str uci not None):
        """Reads UCI notation as python-chess does; InvalidMoveError if it is not UCI."""
        cdef PyMove v = 0
        cdef UciStatus status = _read_uci(uci, &v)
        if status == UciStatus.MOVE:
            return _move(v)
        if status == UciStatus.NULL_MOVE:
            return _move(0)
        if status == UciStatus.DROP:
            raise InvalidMoveError(f"invalid uci (drops are not supported in standard chess): {uci!r}")
        raise InvalidMoveError(_uci_syntax_message(status, uci))

    @classmethod
    def null(cls):
        """The null move (``"0000"``), which only passes the turn; it is falsy."""
        return _move(0)

    def __bool__(self):
        return self.packed != 0

    def __eq__(self, other):
        if isinstance(other, Move):
            return self.packed == (<Move>other).packed
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, Move):
            return self.packed != (<Move>other).packed
        return NotImplemented

    def __hash__(self):
        return self.packed

    def __repr__(self):
        return f"Move.from_uci({_uci(self.packed)!r})"

    def __str__(self):
        return _uci(self.packed)

    def __reduce__(self):
        return (Move, (self.from_square, self.to_square, self.promotion))

    def __copy__(self):
        return self

    def __deepcopy__(self, memo):
        return self


# One shared object per distinct move value, made on first use: listing moves then costs a
# reference per move. Moves are immutable, so sharing them is safe.
cdef PyObject* _move_table[7 * 4096]


cdef Move _intern_move(PyMove v):
    cdef int promotion = (v >> 12) & 7
    cdef Move m = Move.__new__(Move, v & 63, (v >> 6) & 63, promotion if promotion else None)
    Py_INCREF(m)
    _move_table[v] = <PyObject*>m
    return m


cdef inline Move _move(PyMove v):
    cdef PyObject* p = _move_table[v]
    if p is NULL:
        return _intern_move(v)
    return <Move>p


# python-chess's moves are taken wherever a Move is: read by their attributes (quorvik never
# imports chess), and only after the exact type test, so that quorvik's own moves pay nothing.
cdef inline Move _as_move(object move):
    if type(move) is Move:
        return <Move>move
    return _foreign_move(move)


cdef Move _foreign_move(object move):
    if move is None:
        raise TypeError("expected a quorvik.Move or a chess.Move, got None")
    try:
        from_square = move.from_square
        to_square = move.to_square
        promotion = move.promotion
    except AttributeError:
        raise TypeError(f"expected a quorvik.Move or a chess.Move, got {type(move).__name__}") from None
    if getattr(move, "drop", None) is not None:
        raise InvalidMoveError(f"invalid move (drops are not supported in standard chess): {move!r}")
    return _move((<Move>Move(from_square, to_square, promotion)).packed)


cdef Move _move_or_none(object move):
    """The Move `in` looks for, or None for anything that names no move here (python-chess's
    answer for those is False, not an error)."""
    if type(move) is Move:
        return <Move>move
    try:
        return _foreign_move(move)
    except (TypeError, ValueError):
        return None


cdef bint _is_chess_move(object o) except -1:
    chess = sys.modules.get("chess")
    return chess is not None and isinstance(o, chess.Move)


cdef bint is_chess_board(object o) except -1:
    chess = sys.modules.get("chess")
    return chess is not None and isinstance(o, chess.Board)


cdef UciStatus _read_uci(str uci, PyMove* out):
    cdef Py_ssize_t n
    cdef const char* p
    if PyUnicode_IS_ASCII(uci):
        p = PyUnicode_AsUTF8AndSize(uci, &n)
        return parse_uci(p, n, out[0])
    # No UCI text holds other characters; only the length decides which complaint applies.
    return UciStatus.INVALID if 4 <= len(uci) <= 5 else UciStatus.LENGTH


cdef str _uci_syntax_message(UciStatus status, str uci):
    if status == UciStatus.SAME_SQUARES:
        return f"invalid uci (use 0000 for null moves): {uci!r}"
    if status == UciStatus.LENGTH:
        return f"expected uci string to be of length 4 or 5: {uci!r}"
    return f"invalid uci: {uci!r}"


# ---------------------------------------------------------------------------------------------
# Piece
# ---------------------------------------------------------------------------------------------

@cython.final
cdef class Piece:
    """A piece type (1 pawn ... 6 king) and a colour (True White, False Black)."""

    def __cinit__(self, Py_ssize_t piece_type, bint color):
        if not 1 <= piece_type <= 6:
            raise ValueError(f"piece_type must be 1-6 (PAWN-KING), got {piece_type}")
        self.piece_type = piece_type
        self.color = color

    def symbol(self):
        """``P N B R Q K`` for White, ``p n b r q k`` for Black."""
        s = _PROMOTION_LETTERS[self.piece_type - 1]
        return s.upper() if self.color else s

    def unicode_symbol(self, *, bint invert_color=False):
        """The chess figurine of the piece (``"\u2658"`` for a white knight); with ``invert_color``
        the other colour's."""
        return (_FIGURINES_INVERTED if invert_color else _FIGURINES)[self.piece_type - 1 + (0 if self.color else 8)]

    @classmethod
    def from_symbol(cls, str symbol not None):
        """The piece of a symbol like ``"N"`` or ``"q"``; ValueError for anything else."""
        if len(symbol) == 1 and symbol in "pnbrqkPNBRQK":
            return _PIECES[("pnbrqkPNBRQK".index(symbol))]
        raise ValueError(f"invalid piece symbol: {symbol!r}")

    def __eq__(self, other):
        if isinstance(other, Piece):
            return self.piece_type == (<Piece>other).piece_type and self.color == (<Piece>other).color
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, Piece):
            return not (self.piece_type == (<Piece>other).piece_type and self.color == (<Piece>other).color)
        return NotImplemented

    def __hash__(self):
        return self.piece_type + (-1 if self.color else 5)

    def __repr__(self):
        return f"Piece.from_symbol({self.symbol()!r})"

    def __str__(self):
        return self.symbol()

    def __reduce__(self):
        return (Piece, (self.piece_type, self.color))


# Black pawn ... black king, then white pawn ... white king.
cdef tuple _PIECES = tuple([Piece(t, c) for c in (False, True) for t in range(1, 7)])


# Figurines by core piece value (white pawn 0 ... black king 13).
cdef tuple _FIGURINES = tuple([UNICODE_PIECE_SYMBOLS.get(c, "") for c in "PNBRQK~~pnbrqk"])
cdef tuple _FIGURINES_INVERTED = tuple([UNICODE_PIECE_SYMBOLS.get(c, "") for c in "pnbrqk~~PNBRQK"])


# The same figurines as code points.
cdef Py_UCS4 _GLYPHS[14]
cdef Py_UCS4 _GLYPHS_INVERTED[14]
for _i in range(14):
    _GLYPHS[_i] = ord(_FIGURINES[_i]) if _FIGURINES[_i] else 0
    _GLYPHS_INVERTED[_i] = ord(_FIGURINES_INVERTED[_i]) if _FIGURINES_INVERTED[_i] else 0
del _i


cdef inline object _piece(int core):
    if core == NO_PIECE:
        return None
    return _PIECES[(core & 7) + (0 if core >= 8 else 6)]


# ---------------------------------------------------------------------------------------------
# SquareSet
# ---------------------------------------------------------------------------------------------

cdef inline int _popcount(uint64_t b):
    cdef int n = 0
    while b:
        b &= b - 1
        n += 1
    return n


cdef list _squares_of(uint64_t b):
    cdef list out = []
    cdef int s
    for s in range(64):
        if b & (<uint64_t>1 << s):
            out.append(s)
    return out


cdef Py_ssize_t _square_index(object square) except -2:
    """0-63 for an integer-like square, else -1."""
    if not hasattr(square, "__index__"):
        return -1
    square = PyNumber_Index(square)
    return square if 0 <= square < 64 else -1


cdef uint64_t _mask_of(object squares) except? 0xFFFF:
    """The mask of anything python-chess reads as a set of squares: a SquareSet, an int-like mask,
    or an iterable of squares 0-63."""
    cdef uint64_t mask = 0
    cdef Py_ssize_t s
    if isinstance(squares, SquareSet):
        return (<SquareSet>squares).mask
    if hasattr(squares, "__index__"):
        return PyNumber_Index(squares) & 0xFFFF_FFFF_FFFF_FFFF
    for square in squares:
        s = _square_index(square)
        if s < 0:
            raise ValueError(f"squares must be 0-63, got {square!r}")
        mask |= <uint64_t>1 << s
    return mask


cdef inline SquareSet _squareset(uint64_t mask):
    cdef SquareSet r = SquareSet.__new__(SquareSet)
    r.mask = mask
    return r


@cython.final
@cython.freelist(32)
cdef class SquareSet:
    """An immutable set of squares over a 64-bit mask (bit i is square i).

    python-chess's set operations are here (``|``, ``&``, ``-``, ``^``, ``~``, shifts, subset
    tests); its in-place mutators are not, since these sets are immutable and hashable.
    """

    def __cinit__(self, squares=None):
        if squares is None:
            return  # empty, or filled in by _squareset
        if type(squares) is int:
            self.mask = squares & 0xFFFF_FFFF_FFFF_FFFF
        else:
            self.mask = _mask_of(squares)

    def __iter__(self):
        return iter(_squares_of(self.mask))

    def __reversed__(self):
        return reversed(_squares_of(self.mask))

    def __len__(self):
        return _popcount(self.mask)

    def __contains__(self, square):
        cdef Py_ssize_t s = _square_index(square)
        return s >= 0 and (self.mask >> s & 1) != 0

    def __bool__(self):
        return self.mask != 0

    def __int__(self):
        return self.mask

    def __index__(self):
        return self.mask

    def isdisjoint(self, other):
        return not (self.mask & _mask_of(other))

    def issubset(self, other):
        return not (self.mask & ~_mask_of(other))

    def issuperset(self, other):
        return not (~self.mask & _mask_of(other))

    def union(self, other):
        return _squareset(self.mask | _mask_of(other))

    def intersection(self, other):
        return _squareset(self.mask & _mask_of(other))

    def difference(self, other):
        return _squareset(self.mask & ~_mask_of(other))

    def symmetric_difference(self, other):
        return _squareset(self.mask ^ _mask_of(other))

    def __or__(self, other):
        return _squareset(self.mask | _mask_of(other))

    def __ror__(self, other):
        return _squareset(self.mask | _mask_of(other))

    def __and__(self, other):
        return _squareset(self.mask & _mask_of(other))

    def __rand__(self, other):
        return _squareset(self.mask & _mask_of(other))

    def __sub__(self, other):
        return _squareset(self.mask & ~_mask_of(other))

    def __rsub__(self, other):
        return _squareset(_mask_of(other) & ~self.mask)

    def __xor__(self, other):
        return _squareset(self.mask ^ _mask_of(other))

    def __rxor__(self, other):
        return _squareset(self.mask ^ _mask_of(other))

    def __invert__(self):
        return _squareset(~self.mask)

    def __lshift__(self, Py_ssize_t shift):
        return _squareset(self.mask << shift if 0 <= shift < 64 else 0)

    def __rshift__(self, Py_ssize_t shift):
        return _squareset(self.mask >> shift if 0 <= shift < 64 else 0)

    def copy(self):
        return self

    def mirror(self):
        """The set seen from the other side (a1 <-> a8)."""
        return _squareset(apply_transform(<Transform>0, self.mask))

    def tolist(self):
        """64 bools, square by square."""
        return [(self.mask >> s & 1) != 0 for s in range(64)]

    def carry_rippler(self):
        """Every subset of the set, as masks, the empty one first."""
        cdef uint64_t subset = 0
        cdef list out = []
        while True:
            out.append(subset)
            subset = (subset - self.mask) & self.mask
            if not subset:
                return iter(out)

    @classmethod
    def ray(cls, Py_ssize_t a, Py_ssize_t b):
        return _squareset(ray(a, b))

    @classmethod
    def between(cls, Py_ssize_t a, Py_ssize_t b):
        return _squareset(between(a, b))

    @classmethod
    def from_square(cls, Py_ssize_t square):
        _check_square(square)
        return _squareset(<uint64_t>1 << square)

    def __eq__(self, other):
        if isinstance(other, SquareSet):
            return self.mask == (<SquareSet>other).mask
        if isinstance(other, int):
            return self.mask == other
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, SquareSet):
            return self.mask != (<SquareSet>other).mask
        if isinstance(other, int):
            return self.mask != other
        return NotImplemented

    def __hash__(self):
        return hash(self.mask)

    def __repr__(self):
        return f"SquareSet(0x{self.mask:019_X})"

    def __str__(self):
        rows = []
        for rank in range(7, -1, -1):
            rows.append(" ".join("1" if self.mask >> (8 * rank + f) & 1 else "." for f in range(8)))
        return "\n".join(rows)

    def _repr_svg_(self):
        from quorvik import svg
        return svg.board(squares=self, size=390)

    def __reduce__(self):
        return (SquareSet, (self.mask,))


# ---------------------------------------------------------------------------------------------
# Outcome
# ---------------------------------------------------------------------------------------------

@cython.final
cdef class Outcome:
    """How a game ended: a Termination and the winner (True White, False Black, None a draw)."""

    cdef readonly object termination
    cdef readonly object winner

    def __cinit__(self, termination, winner):
        if not isinstance(termination, Termination):
            raise TypeError(f"termination must be a Termination, got {termination!r}")
        if winner is not None and winner is not True and winner is not False:
            raise TypeError(f"winner must be True, False or None, got {winner!r}")
        self.termination = termination
        self.winner = winner

    def result(self):
        """``"1-0"``, ``"0-1"`` or ``"1/2-1/2"``."""
        return "1/2-1/2" if self.winner is None else ("1-0" if self.winner else "0-1")

    def __eq__(self, other):
        if isinstance(other, Outcome):
            return self.termination is (<Outcome>other).termination and self.winner is (<Outcome>other).winner
        return NotImplemented

    def __ne__(self, other):
        if isinstance(other, Outcome):
            return not (self.termination is (<Outcome>other).termination and self.winner is (<Outcome>other).winner)
        return NotImplemented

    def __hash__(self):
        return hash((self.termination, self.winner))

    def __repr__(self):
        return f"Outcome(termination={self.termination!r}, winner={self.winner!r})"

    def __reduce__(self):
        return (Outcome, (self.termination, self.winner))


cdef tuple _TERMINATIONS = (None,) + tuple(Termination)
cdef Outcome _WHITE_MATES = Outcome(Termination.CHECKMATE, True)
cdef Outcome _BLACK_MATES = Outcome(Termination.CHECKMATE, False)
cdef tuple _DRAWS = (None, None) + tuple([Outcome(t, None) for t in tuple(Termination)[1:]])


# ---------------------------------------------------------------------------------------------
# FEN errors
# ---------------------------------------------------------------------------------------------

# By FenError value; {fen} is the text as given, {board} its placement field. Every position
# python-chess reads loads; only text it refuses (and Chess960 castling letters) is refused.
cdef tuple _FEN_MESSAGES = (
    None,
    "empty fen",
    "expected 'w' or 'b' for turn part of fen: {fen}",
    "invalid castling part in fen: {fen}",
    "invalid en passant part in fen: {fen}",
    "invalid half-move clock in fen: {fen}",
    "half-move clock cannot be negative: {fen}",
    "half-move clock above 2**53 in fen: {fen}",
    "invalid fullmove number in fen: {fen}",
    "fullmove number cannot be negative: {fen}",
    "fullmove number above 2**53 in fen: {fen}",
    "fen string has more parts than expected: {fen}",
    "expected 8 rows in position part of fen: {board}",
    "two subsequent digits in position part of fen: {board}",
    "'~' not after piece in position part of fen: {board}",
    "invalid character in position part of fen: {board}",
    "expected 8 columns per row in position part of fen: {board}",
    "castling rights other than K, Q, k, q, A, H, a, h (Chess960) are not supported: {fen}",
)

cdef int _CASTLING_CHESS960 = len(_FEN_MESSAGES) - 1


cdef int _load_text(Game* g, str fen) except -1:
    """Loads FEN text; returns the FenError value (0 when loaded), nothing changed otherwise."""
    cdef Py_ssize_t n
    cdef const char* p
    cdef bytes normalised
    if PyUnicode_IS_ASCII(fen):
        p = PyUnicode_AsUTF8AndSize(fen, &n)
        return <int>g.load_fen_any(p, n)
    # Fields are split at any whitespace, as str.split() does; no field holds another
    # non-ASCII character, so each becomes a "?" that every field refuses.
    normalised = " ".join(fen.split()).encode("ascii", "replace")
    return <int>g.load_fen_any(normalised, len(normalised))


cdef Game* _new_game(object fen) except NULL:
    """A game at the position of FEN text, read as _load reads it."""
    cdef FenFields fields
    cdef Py_ssize_t n
    cdef const char* p
    if fen is STARTING_FEN:
        return new Game()
    if isinstance(fen, str) and PyUnicode_IS_ASCII(fen):
        p = PyUnicode_AsUTF8AndSize(fen, &n)
        if read_fen(p, n, fields) == FenError.OK:
            return new Game(fields)
    elif fen is None:
        return new Game(empty_fields())
    # Anything else, refused or not, the general way.
    cdef Game* g = new Game()
    try:
        if is_chess_board(fen):
            _load_chess(g, fen)
        else:
            _load(g, fen)
    except BaseException:
        del g
        raise
    return g


cdef int _load(Game* g, object fen) except -1:
    if fen is None:
        _clear(g)
        return 0
    if not isinstance(fen, str):
        raise TypeError(f"fen must be a str, not {type(fen).__name__}")
    cdef int error = _load_text(g, fen)
    if error:
        parts = fen.split()
        raise ValueError(_FEN_MESSAGES[error].format(fen=repr(fen), board=repr(parts[0] if parts else "")))
    return 0


# ---------------------------------------------------------------------------------------------
# Positions as python-chess sets them up
# ---------------------------------------------------------------------------------------------

cdef Bits _no_pieces(Game* g):
    """The game's turn and en passant square on an empty board."""
    cdef Bits b = g.bits()
    cdef int i
    for i in range(6):
        b.type[i] = 0
    b.color[0] = b.color[1] = b.occupied = 0
    return b


cdef int _clear(Game* g) except -1:
    """python-chess's clear(): an empty board, White to move, no rights, fresh clocks, no moves."""
    cdef Bits b = _no_pieces(g)
    b.turn = <Color>0
    b.ep = <Square>NO_SQUARE
    g.set_position(b, 0, 0)
    g.set_halfmove(0)
    g.set_fullmove(1)
    return 0


cdef Bits _read_placement_field(str fen, uint64_t* promoted) except *:
    """python-chess's set_board_fen reading (messages and all) into pieces."""
    cdef FenFields f
    cdef Py_ssize_t n
    cdef const char* p
    cdef bytes text
    cdef Bits b
    cdef int t
    cdef FenError e
    fen = fen.strip()
    if " " in fen:
        raise ValueError(f"expected position part of fen, got multiple parts: {fen!r}")
    # Characters outside ASCII are each one invalid character, as there.
    text = fen.encode("ascii", "replace")
    e = read_placement(text, len(text), f)
    if e != FenError.OK:
        raise ValueError(_FEN_MESSAGES[<int>e].format(board=repr(fen), fen=repr(fen)))
    for t in range(6):
        b.type[t] = f.pieces[t] | f.pieces[t + 8]
    b.color[0] = f.pieces[0] | f.pieces[1] | f.pieces[2] | f.pieces[3] | f.pieces[4] | f.pieces[5]
    b.color[1] = f.pieces[8] | f.pieces[9] | f.pieces[10] | f.pieces[11] | f.pieces[12] | f.pieces[13]
    b.occupied = b.color[0] | b.color[1]
    promoted[0] = f.promoted
    return b


cdef inline Bits _starting_placement():
    cdef Bits b
    b.type[0] = 0x00FF_0000_0000_FF00
    b.type[1] = 0x4200_0000_0000_0042
    b.type[2] = 0x2400_0000_0000_0024
    b.type[3] = 0x8100_0000_0000_0081
    b.type[4] = 0x0800_0000_0000_0008
    b.type[5] = 0x1000_0000_0000_0010
    b.color[0] = 0x0000_0000_0000_FFFF
    b.color[1] = 0xFFFF_0000_0000_0000
    b.occupied = 0xFFFF_0000_0000_FFFF
    return b


cdef int _place(Bits* b, object square, object piece) except -1:
    """One item of a piece map into b (a later item for the same square replaces an earlier one)."""
    cdef Py_ssize_t sq = square if type(square) is int else PyNumber_Index(square)
    cdef uint64_t m
    cdef Piece p
    cdef int t
    _check_square(sq)
    if type(piece) is not Piece:
        raise TypeError(f"expected a quorvik.Piece for square {sq}, got {type(piece).__name__}")
    p = <Piece>piece
    m = <uint64_t>1 << sq
    if b.occupied & m:
        for t in range(6):
            b.type[t] &= ~m
        b.color[0] &= ~m
        b.color[1] &= ~m
    b.type[p.piece_type - 1] |= m
    b.color[_color(p.color)] |= m
    b.occupied |= m
    return 0


cdef int _set_placement(Game* g, Bits placement, uint64_t promoted) except -1:
    """A new placement under the game's turn, castling rights and en passant square; no moves."""
    cdef Bits now = g.bits()
    placement.turn = now.turn
    placement.ep = now.ep
    g.set_position(placement, g.castling_rights(), promoted)
    return 0


cdef int _put(Game* g, Py_ssize_t square, int piece_type, bint color, bint promoted) except -1:
    """python-chess's set_piece_at (piece_type 0: remove_piece_at); forgets the moves."""
    cdef Bits b = g.bits()
    cdef uint64_t m = <uint64_t>1 << square
    cdef uint64_t marks = g.promoted() & ~m
    cdef int t
    for t in range(6):
        b.type[t] &= ~m
    b.color[0] &= ~m
    b.color[1] &= ~m
    if piece_type:
        b.type[piece_type - 1] |= m
        b.color[_color(color)] |= m
        if promoted:
            marks |= m
    b.occupied = b.color[0] | b.color[1]
    g.set_position(b, g.castling_rights(), marks)
    return 0


cdef tuple _state_of(Game* g):
    """Everything python-chess keeps of a position: placement (promoted pieces marked), turn,
    castling rights as set, en passant square as set, clocks, promoted marks."""
    cdef char buf[256]
    cdef int n = g.write_board_fen(buf, True)
    cdef int ep = g.ep_square()
    return (buf[:n].decode("ascii"), g.turn() == 0, g.castling_rights(), None if ep == NO_SQUARE else ep,
            g.halfmove(), g.fullmove(), g.promoted())


cdef int _set_state(Game* g, tuple state) except -1:
    """Loads a _state_of tuple; forgets the moves."""
    cdef uint64_t marks = 0
    cdef Bits b = _read_placement_field(state[0], &marks)
    b.turn = <Color>(0 if state[1] else 1)
    b.ep = <Square>(NO_SQUARE if state[3] is None else state[3])
    g.set_position(b, state[2], state[6])
    g.set_halfmove(state[4])
    g.set_fullmove(state[5])
    return 0


cdef int _edit_state(Game* g, tuple state) except -1:
    """The parts of a _state_of tuple that python-chess's setters change without forgetting moves."""
    cdef int ep
    cdef tuple now = _state_of(g)
    if now[0].replace("~", "") != state[0].replace("~", ""):
        raise ValueError("the placement changed with moves on the stack, which python-chess's setters do not do")
    if now[1] != state[1]:
        g.set_turn(<Color>(0 if state[1] else 1))
    if now[2] != state[2]:
        g.set_castling_rights(state[2])
    if now[3] != state[3]:
        ep = NO_SQUARE if state[3] is None else state[3]
        g.set_ep_square(<Square>ep)
    if now[4] != state[4]:
        g.set_halfmove(state[4])
    if now[5] != state[5]:
        g.set_fullmove(state[5])
    if now[6] != state[6]:
        g.set_promoted(state[6])
    return 0


cdef tuple _history(Game* g, Py_ssize_t keep):
    """The last `keep` moves of a game, each with the state it was edited to after it (or None),
    and the state before them: what replays the end of the game exactly."""
    cdef Game* c = new Game(g[0])
    cdef list entries = []
    cdef Ply ply
    cdef Py_ssize_t i
    try:
        for i in range(keep):
            edited = _state_of(c) if c.stack().back().restore & RESTORE_EDITED else None
            c.pop(ply)
            entries.append((_stack_move(ply), edited))
        entries.reverse()
        return _state_of(c), entries
    finally:
        del c


cdef int _replay(Game* g, tuple root, list entries) except -1:
    cdef Move m
    cdef int i
    _set_state(g, root)
    for m, edited in entries:
        if m.packed == 0:
            g.push_null()
        else:
            i = _find_in(g, m)
            if i < 0:
                raise ValueError(f"cannot replay {m.uci()} in {_fen_of(g)}")
            g.push(g.legal_moves()[i])
        if edited is not None:
            _edit_state(g, edited)
    return 0


cdef int _find_in(Game* g, Move move):
    """The index of a legal move in the game's list (a king's step onto its corner rook read as
    castling), or -1."""
    if move.packed == 0:
        return -1
    return g.find(move.from_square, move.to_square, (move.packed >> 12) & 7)


cdef str _fen_of(Game* g):
    cdef char buf[256]
    cdef int n = g.write_fen(buf, EpMode.LEGAL, False, False)
    return buf[:n].decode("ascii")


cdef str _san_of(Game* g, int index, bint long_form):
    cdef char buf[32]
    cdef int n = write_san(g[0], g.legal_moves()[index], buf, long_form)
    return buf[:n].decode("ascii")


# ---------------------------------------------------------------------------------------------
# Board
# ---------------------------------------------------------------------------------------------

cdef object _NO_GAME = object()


cdef inline Board _new_board():
    return Board.__new__(Board, _NO_GAME)  # no game yet: the caller puts one in


cdef Board adopt_game(Game* g):
    cdef Board b
    try:
        b = _new_board()
    except BaseException:
        del g
        raise
    b.g = g
    return b


cdef Board _current_copy(Board board):
    """A new Board at board's position with no moves (python-chess's copy(stack=False))."""
    cdef Board b = _new_board()
    b.g = Game.current_of(board.g[0])
    return b


cdef inline bint _truth(object o) except -1:
    return o


cdef inline int _color(bint color):
    return 0 if color else 1


cdef inline EpMode _ep_mode(object en_passant) except *:
    if en_passant == "legal":
        return EpMode.LEGAL
    if en_passant == "fen":
        return EpMode.FEN
    if en_passant == "xfen":
        return EpMode.XFEN
    raise ValueError(f"en_passant must be 'legal', 'fen' or 'xfen', got {en_passant!r}")


cdef inline int _check_square(Py_ssize_t square) except -1:
    if not 0 <= square < 64:
        raise IndexError(f"square index must be 0-63, got {square}")
    return 0


cdef inline int _check_piece_type(Py_ssize_t piece_type) except -1:
    if not 1 <= piece_type <= 6:
        raise ValueError(f"piece_type must be 1-6 (PAWN-KING), got {piece_type}")
    return 0


cdef inline Move _stack_move(const Ply& p):
    return _move(0 if p.null else to_py_move(p.move))


cdef list _legal_list(Game* g):
    cdef int n = g.legal_count()
    cdef const CoreMove* ms = g.legal_moves()
    cdef list out = PyList_New(n)
    cdef Move m
    cdef int i
    for i in range(n):
        m = _move(to_py_move(ms[i]))
        Py_INCREF(m)
        PyList_SET_ITEM(out, i, m)
    return out


cdef list _py_moves(const PyMove* ms, int n):
    cdef list out = PyList_New(n)
    cdef Move m
    cdef int i
    for i in range(n):
        m = _move(ms[i])
        Py_INCREF(m)
        PyList_SET_ITEM(out, i, m)
    return out


cdef list _legal_masked(Game* g, uint64_t from_mask, uint64_t to_mask):
    """python-chess's generate_legal_moves(from_mask, to_mask): castling is selected by its rook's
    square."""
    cdef PyMove buf[MOVE_LIST_SIZE]
    cdef int n, i, kind, rook
    cdef const CoreMove* ms
    cdef list out
    if g.is_free():
        n = free_legal_moves(g.bits(), from_mask, to_mask, buf)
        return _py_moves(buf, n)
    if from_mask == _ALL and to_mask == _ALL:
        return _legal_list(g)
    ms = g.legal_moves()
    out = []
    for i in range(g.legal_count()):
        if not (from_mask >> ms[i].from_() & 1):
            continue
        kind = ms[i].flags()
        rook = ms[i].to()
        if kind == 2:
            rook = ms[i].from_() + 3
        elif kind == 3:
            rook = ms[i].from_() - 4
        if to_mask >> rook & 1:
            out.append(_move(to_py_move(ms[i])))
    return out


@cython.final
cdef class LegalMoveGenerator:
    """A live view of a board's legal moves: iterable, with ``len``, ``in`` and ``bool``."""

    cdef Board board

    def __cinit__(self, Board board not None):
        self.board = board

    def __len__(self):
        return self.board.g.legal_count()

    def count(self):
        """The number of legal moves."""
        return self.board.g.legal_count()

    def __bool__(self):
        return self.board.g.legal_count() > 0

    def __iter__(self):
        return iter(_legal_list(self.board.g))

    def __contains__(self, move):
        cdef Move m = _move_or_none(move)
        return m is not None and self.board._find(m) >= 0

    def __repr__(self):
        sans = ", ".join(self.board.san(m) for m in _legal_list(self.board.g))
        return f"<LegalMoveGenerator at {id(self):#x} ({sans})>"


cdef int _pseudo_count(Game* g):
    cdef PyMove buf[MOVE_LIST_SIZE]
    return pseudo_legal_moves(g.bits(), _ALL, _ALL, buf)


cdef list _pseudo_list(Game* g, uint64_t from_mask, uint64_t to_mask):
    cdef PyMove buf[MOVE_LIST_SIZE]
    cdef int n = pseudo_legal_moves(g.bits(), from_mask, to_mask, buf)
    return _py_moves(buf, n)


@cython.final
cdef class PseudoLegalMoveGenerator:
    """A live view of a board's pseudo-legal moves (they may leave the king in check; castling only
    when fully legal): iterable, with ``len``, ``in`` and ``bool``."""

    cdef Board board

    def __cinit__(self, Board board not None):
        self.board = board

    # Counted natively: list() asks for the length before it iterates.
    def __len__(self):
        return _pseudo_count(self.board.g)

    def count(self):
        """The number of pseudo-legal moves."""
        return _pseudo_count(self.board.g)

    def __bool__(self):
        return _pseudo_count(self.board.g) > 0

    def __iter__(self):
        return iter(_pseudo_list(self.board.g, _ALL, _ALL))

    def __contains__(self, move):
        cdef Move m = _move_or_none(move)
        return m is not None and free_is_pseudo_legal(self.board.g.bits(), m.packed)

    def __repr__(self):
        b = self.board
        text = ", ".join(b.san(m) if b.is_legal(m) else b.uci(m) for m in _pseudo_list(b.g, _ALL, _ALL))
        return f"<PseudoLegalMoveGenerator at {id(self):#x} ({text})>"


@cython.final
cdef class _Refused:
    """A name of python-chess's Board that belongs to its variants, Chess960 or the xboard protocol:
    reading it raises AttributeError with the reason (hasattr() says False). A descriptor per name
    keeps Board's attribute lookup the interpreter's own, which method calls rely on for speed."""

    cdef str message

    def __cinit__(self, str name, str reason):
        self.message = f"quorvik.Board has no {name!r}: {reason}"

    def __get__(self, instance, owner):
        if instance is None:
            return self
        raise AttributeError(self.message)


cdef str _VARIANTS = "variants are not supported: quorvik.Board plays standard chess"
cdef str _CHESS960 = "Chess960 is not supported: quorvik.Board plays standard chess"
cdef str _XBOARD = "the xboard protocol's notation is not supported: use SAN (san, parse_san) or UCI"


cdef inline int64_t _clock(object value, str name) except? -1:
    v = PyNumber_Index(value)
    if not -(1 << 53) <= v <= (1 << 53):
        raise ValueError(f"{name} must be within +-2**53, got {v}")
    return v


@cython.final
cdef class Board:
    """A chess game: a position, its legal moves and the moves that led to it.

    Follows python-chess's conventions: colours are ``True`` (White) and ``False`` (Black),
    squares 0 (a1) to 63 (h8), piece types 1 (pawn) to 6 (king), moves are :class:`Move` values.
    Editing can make positions that are not valid chess (no king, pawns on a back rank, ...):
    ``status()`` says what is wrong, and moves follow python-chess's rules for them.
    ``Board(chess_board)`` is ``Board.from_chess(chess_board)``, and every call that takes a move
    takes a ``chess.Move`` too.
    """

    def __cinit__(self, fen=STARTING_FEN, *, chess960=False):
        if fen is _NO_GAME:
            return  # the caller puts a game in
        if chess960:
            raise ValueError("Chess960 is not supported")
        self.g = _new_game(fen)

    def __dealloc__(self):
        del self.g

    #: The FEN of the standard start (python-chess's class attribute).
    starting_fen = STARTING_FEN

    # python-chess's names for its variants, Chess960 and the xboard protocol.
    aliases = _Refused("aliases", _VARIANTS)
    uci_variant = _Refused("uci_variant", _VARIANTS)
    xboard_variant = _Refused("xboard_variant", _VARIANTS)
    tbw_suffix = _Refused("tbw_suffix", _VARIANTS)
    tbz_suffix = _Refused("tbz_suffix", _VARIANTS)
    tbw_magic = _Refused("tbw_magic", _VARIANTS)
    tbz_magic = _Refused("tbz_magic", _VARIANTS)
    pawnless_tbw_suffix = _Refused("pawnless_tbw_suffix", _VARIANTS)
    pawnless_tbz_suffix = _Refused("pawnless_tbz_suffix", _VARIANTS)
    pawnless_tbw_magic = _Refused("pawnless_tbw_magic", _VARIANTS)
    pawnless_tbz_magic = _Refused("pawnless_tbz_magic", _VARIANTS)
    connected_kings = _Refused("connected_kings", _VARIANTS)
    one_king = _Refused("one_king", _VARIANTS)
    captures_compulsory = _Refused("captures_compulsory", _VARIANTS)
    packed_variants = _Refused("packed_variants", _VARIANTS)
    is_variant_end = _Refused("is_variant_end", _VARIANTS)
    is_variant_loss = _Refused("is_variant_loss", _VARIANTS)
    is_variant_win = _Refused("is_variant_win", _VARIANTS)
    is_variant_draw = _Refused("is_variant_draw", _VARIANTS)
    chess960_pos = _Refused("chess960_pos", _CHESS960)
    set_chess960_pos = _Refused("set_chess960_pos", _CHESS960)
    from_chess960_pos = _Refused("from_chess960_pos", _CHESS960)
    has_chess960_castling_rights = _Refused("has_chess960_castling_rights", _CHESS960)
    xboard = _Refused("xboard", _XBOARD)
    parse_xboard = _Refused("parse_xboard", _XBOARD)
    push_xboard = _Refused("push_xboard", _XBOARD)

    # -- construction and conversion ------------------------------------------------------

    @classmethod
    def empty(cls, *, chess960=False):
        """An empty board (python-chess's ``Board(None)``): no pieces, White to move."""
        if chess960:
            raise ValueError("Chess960 is not supported")
        cdef Board b = _new_board()
        b.g = new Game(empty_fields())
        return b

    @classmethod
    def from_epd(cls, str epd not None, *, chess960=False):
        """A Board from EPD text and its operations: ``(board, operations)``."""
        if chess960:
            raise ValueError("Chess960 is not supported")
        cdef Board b = Board(None)
        return b, b.set_epd(epd)

    @classmethod
    def from_packed(cls, packed, *, chess960=False):
        """A Board from python-chess's packed setup (``pack()``)."""
        if chess960:
            raise ValueError("Chess960 is not supported")
        cdef Board b = Board(None)
        b.unpack(packed)
        return b

    @classmethod
    def from_chess(cls, board):
        """A Board with the position, move stack and edits of a python-chess ``chess.Board``
        (``Board(board)`` is the same)."""
        _require_chess("quorvik.Board.from_chess")
        if not is_chess_board(board):
            raise TypeError(f"expected a chess.Board, got {type(board).__name__}")
        cdef Board b = _new_board()
        b.g = _new_game(board)
        return b

    def to_chess(self):
        """The same game as a python-chess ``chess.Board`` (position, move stack and edits)."""
        chess = _require_chess("quorvik.Board.to_chess")
        root, entries = _history(self.g, self.g.stack_size())
        b = chess.Board(None)
        _put_chess_state(b, root, True)
        for m, edited in entries:
            b.push(chess.Move(m.from_square, m.to_square, m.promotion))
            if edited is not None:
                _put_chess_state(b, edited, False)
        return b

    def set_fen(self, fen):
        """Loads FEN text and forgets the moves; ValueError (naming the field) if it is refused."""
        _load(self.g, fen)

    def set_board_fen(self, str fen not None):
        """Sets the pieces from a FEN placement field and forgets the moves (turn, castling rights,
        en passant square and clocks stay)."""
        cdef uint64_t marks = 0
        cdef Bits b = _read_placement_field(fen, &marks)
        _set_placement(self.g, b, marks)

    def set_piece_map(self, pieces):
        """Sets the pieces from a mapping of squares to Pieces and forgets the moves."""
        cdef Bits b = _no_pieces(self.g)
        cdef Py_ssize_t pos = 0
        cdef PyObject* key
        cdef PyObject* value
        if type(pieces) is dict:
            # The items straight from the dict: no view, no tuple per item.
            while PyDict_Next(pieces, &pos, &key, &value):
                _place(&b, <object>key, <object>value)
        else:
            for square, piece in pieces.items():
                _place(&b, square, piece)
        _set_placement(self.g, b, 0)

    def set_castling_fen(self, str castling_fen not None):
        """Sets the castling rights from FEN letters (``"KQkq"``, ``"-"``) and forgets the moves."""
        cdef bytes text
        cdef const char* p
        cdef Py_ssize_t n
        cdef Bitboard pieces[15]
        cdef uint64_t raw = 0
        cdef int t
        cdef FenError e
        if PyUnicode_IS_ASCII(castling_fen):
            p = PyUnicode_AsUTF8AndSize(castling_fen, &n)
        else:
            text = castling_fen.encode("ascii", "replace")
            p = text
            n = len(text)
        for t in range(6):
            pieces[t] = self.g.pieces(<Color>0, <PieceType>t)
            pieces[t + 8] = self.g.pieces(<Color>1, <PieceType>t)
        e = read_castling_field(p, n, pieces, raw)
        if e == FenError.CASTLING:
            raise ValueError(f"invalid castling fen: {castling_fen!r}")
        if e != FenError.OK:
            raise ValueError(_FEN_MESSAGES[_CASTLING_CHESS960].format(fen=repr(castling_fen)))
        # The moves go first: with none on the stack, no state is kept for the edit.
        if self.g.stack_size():
            self.g.clear_stack()
        self.g.set_castling_rights(raw)

    def set_piece_at(self, Py_ssize_t square, piece, *, bint promoted=False):
        """Puts a Piece on a square (None empties it) and forgets the moves."""
        _check_square(square)
        if piece is None:
            _put(self.g, square, 0, False, False)
            return
        if not isinstance(piece, Piece):
            raise TypeError(f"expected a quorvik.Piece or None, got {type(piece).__name__}")
        _put(self.g, square, (<Piece>piece).piece_type, (<Piece>piece).color, promoted)

    def remove_piece_at(self, Py_ssize_t square):
        """Empties a square and forgets the moves; returns the Piece that stood there, or None."""
        _check_square(square)
        was = _piece(self.g.piece_at(square))
        _put(self.g, square, 0, False, False)
        return was

    def piece_map(self, *, mask=BB_ALL):
        """The pieces by square (highest square first, as python-chess lists them)."""
        cdef uint64_t m = _bits(mask) & (self.g.occupied(<Color>0) | self.g.occupied(<Color>1))
        # Sized once for every piece, and filled with the shared Piece and square objects.
        cdef dict out = _PyDict_NewPresized(_popcount(m))
        cdef int s
        while m:
            s = _msb(m)
            m ^= <uint64_t>1 << s
            PyDict_SetItem(out, _SQUARE_INTS[s], _piece(self.g.piece_at(s)))
        return out

    def reset(self):
        """Back to the starting position, with no moves."""
        _load(self.g, STARTING_FEN)

    def reset_board(self):
        """The starting placement; turn, castling rights, en passant square and clocks stay. Forgets
        the moves."""
        _set_placement(self.g, _starting_placement(), 0)

    def clear(self):
        """An empty board: White to move, no castling rights, fresh clocks, no moves."""
        _clear(self.g)

    def clear_board(self):
        """Takes every piece off and forgets the moves (turn, rights and clocks stay)."""
        _set_placement(self.g, _no_pieces(self.g), 0)

    def clear_stack(self):
        """Forgets the moves: the current position becomes the start of the game."""
        self.g.clear_stack()

    def root(self):
        """A new Board at the position the game started from (no moves)."""
        if self.g.stack_size() == 0:
            return _current_copy(self)
        cdef Board b = _new_board()
        cdef Ply ply
        b.g = new Game(self.g[0])
        while b.g.pop(ply):
            pass
        b.g.clear_stack()
        return b

    def copy(self, *, stack=True):
        """A copy; ``stack=False`` drops the moves, an integer keeps that many of the last."""
        cdef Board b
        cdef Py_ssize_t keep
        if stack is False or (stack is not True and not stack):
            return _current_copy(self)
        b = _new_board()
        b.g = new Game(self.g[0])
        if stack is True:
            return b
        keep = stack
        if keep < 0:
            raise ValueError(f"stack must be a bool or a non-negative int, got {stack!r}")
        b.g.keep_last(keep)
        return b

    def __copy__(self):
        return self.copy()

    def __deepcopy__(self, memo):
        return self.copy()

    def __reduce__(self):
        cdef size_t i, count = self.g.stack_size()
        root, entries = _history(self.g, count)
        cdef bytearray data = bytearray(2 * count)
        cdef PyMove v
        edits = []
        for i in range(count):
            v = (<Move>entries[i][0]).packed
            data[2 * i] = v & 0xFF
            data[2 * i + 1] = v >> 8
            if entries[i][1] is not None:
                edits.append((i, entries[i][1]))
        return (_restore_board, (root, bytes(data), tuple(edits)))

    # -- reading the position --------------------------------------------------------------

    @property
    def turn(self):
        """The side to move: True for White, False for Black."""
        return self.g.turn() == 0

    @turn.setter
    def turn(self, value):
        self.g.set_turn(<Color>(0 if value else 1))

    @property
    def chess960(self):
        """Always False."""
        return False

    @property
    def halfmove_clock(self):
        """Plies since the last capture or pawn move."""
        return self.g.halfmove()

    @halfmove_clock.setter
    def halfmove_clock(self, value):
        self.g.set_halfmove(_clock(value, "halfmove_clock"))

    @property
    def fullmove_number(self):
        """The move number, starting at 1 and growing after each Black move."""
        return self.g.fullmove()

    @fullmove_number.setter
    def fullmove_number(self, value):
        self.g.set_fullmove(_clock(value, "fullmove_number"))

    def ply(self):
        """Half-moves since the start as the move number and turn tell it."""
        return 2 * (self.g.fullmove() - 1) + (self.g.turn() == 1)

    @property
    def ep_square(self):
        """The square a double push skipped on the last move, whether or not it can be captured."""
        cdef int s = self.g.ep_square()
        return None if s == NO_SQUARE else s

    @ep_square.setter
    def ep_square(self, value):
        cdef Py_ssize_t s
        if value is None:
            self.g.set_ep_square(<Square>NO_SQUARE)
            return
        s = PyNumber_Index(value)
        if not 0 <= s < 64:
            raise ValueError(f"ep_square must be None or a square 0-63, got {value!r}")
        self.g.set_ep_square(<Square>s)

    @property
    def promoted(self):
        """The squares of promoted pieces, as a mask (written as ``~`` in FEN with ``promoted=True``)."""
        return self.g.promoted()

    @promoted.setter
    def promoted(self, value):
        self.g.set_promoted(_bits(value))

    def has_legal_en_passant(self):
        """Whether an en passant capture is legal now."""
        return self.g.legal_ep_square() != NO_SQUARE

    def has_pseudo_legal_en_passant(self):
        """Whether a pawn stands ready to capture en passant (pins and check not considered)."""
        return self.g.pseudo_legal_ep()

    @property
    def castling_rights(self):
        """The rook squares holding castling rights, as a mask, as set (see clean_castling_rights())."""
        return self.g.castling_rights()

    @castling_rights.setter
    def castling_rights(self, value):
        self.g.set_castling_rights(_bits(value))

    def clean_castling_rights(self):
        """The castling rights move generation uses: those whose king and rook stand at home."""
        return self.g.clean_castling_rights()

    def has_castling_rights(self, bint color):
        return (self.g.clean_castling_rights() & BB_RANKS[0 if color else 7]) != 0

    def has_kingside_castling_rights(self, bint color):
        return self._castling_side(color, True)

    def has_queenside_castling_rights(self, bint color):
        return self._castling_side(color, False)

    cdef bint _castling_side(self, bint color, bint kingside):
        cdef uint64_t backrank = 0xFF if color else <uint64_t>0xFF << 56
        cdef uint64_t kings = self.g.pieces(<Color>_color(color), <PieceType>5) & backrank
        cdef uint64_t rights = self.g.clean_castling_rights() & backrank
        cdef uint64_t rook
        if not kings:
            return False
        while rights:
            rook = rights & (~rights + 1)
            if (rook > kings) if kingside else (rook < kings):
                return True
            rights &= rights - 1
        return False

    def castling_xfen(self):
        """The castling field of X-FEN (``"KQkq"``; a rook's file where K or Q would be ambiguous)."""
        return self.fen().split(" ")[2]

    def castling_shredder_fen(self):
        """The castling field of Shredder-FEN (rook files: ``"HAha"``)."""
        return self.fen(shredder=True).split(" ")[2]

    def fen(self, *, bint shredder=False, en_passant="legal", promoted=None):
        """FEN text. The en passant square shows only with a legal capture (``en_passant="legal"``),
        after every double push (``"fen"``) or with a capture that ignores pins (``"xfen"``);
        ``shredder=True`` writes castling rights as rook files (``HAha``); ``promoted=True`` marks
        promoted pieces (``Q~``)."""
        cdef char buf[256]
        cdef EpMode mode = _ep_mode(en_passant)
        cdef int n = self.g.write_fen(buf, mode, shredder, _truth(promoted))
        return buf[:n].decode("ascii")

    def shredder_fen(self, *, en_passant="legal", promoted=None):
        """FEN text with Shredder-FEN castling rights (``HAha``)."""
        return self.fen(shredder=True, en_passant=en_passant, promoted=promoted)

    def board_fen(self, *, promoted=None):
        """The placement field of the FEN text (promoted pieces marked ``~`` with ``promoted=True``)."""
        cdef char buf[256]
        cdef int n = self.g.write_board_fen(buf, _truth(promoted))
        return buf[:n].decode("ascii")

    def epd(self, operations={}, *, bint shredder=False, en_passant="legal", promoted=None):
        """EPD text: the first four FEN fields, then the operations (a mapping of opcodes to None,
        str, int, float, a legal Move, or for ``pv``/``am``/``bm`` a list of moves)."""
        cdef char buf[256]
        cdef int n = self.g.write_fen(buf, _ep_mode(en_passant), shredder, _truth(promoted))
        text = buf[:n].decode("ascii").rsplit(" ", 2)[0]
        if operations:
            return text + " " + _epd_operations(self, operations)
        return text

    def set_epd(self, str epd not None):
        """Sets the position from EPD text (``hmvc`` and ``fmvn`` give the clocks) and returns its
        operations: str, int, float, Move, or lists of moves for ``pv``, ``am`` and ``bm``."""
        parts = epd.strip().rstrip(";").split(None, 4)
        if len(parts) <= 4:
            self.set_fen(epd)
            return {}
        text = " ".join(parts[:4])
        operations = _parse_epd_operations(parts[4], text)
        fields = parts[:4] + [str(operations["hmvc"]) if "hmvc" in operations else "0",
                              str(operations["fmvn"]) if "fmvn" in operations else "1"]
        self.set_fen(" ".join(fields))
        return operations

    def pack(self, *, en_passant="legal", bint ignore_counters=False):
        """python-chess's packed setup: the position in at most 24 bytes for legal positions."""
        return _pack_setup(self, en_passant, ignore_counters)

    def unpack(self, packed):
        """Sets the position from a packed setup (``pack()``) and forgets the moves."""
        _unpack_setup(self.g, packed)

    def status(self):
        """What is wrong with the position, as Status flags (``Status.VALID`` when nothing is)."""
        cdef uint32_t v = self.g.status()
        found = _STATUSES.get(v)
        if found is None:
            found = _STATUSES[v] = Status(v)
        return found

    def is_valid(self):
        """Whether status() is VALID: one king a side, no pawns on the back ranks, the side not to
        move not in check, possible checks, castling rights and en passant square."""
        return self.g.status() == 0

    def piece_at(self, Py_ssize_t square):
        """The Piece on a square, or None."""
        _check_square(square)
        return _piece(self.g.piece_at(square))

    def piece_type_at(self, Py_ssize_t square):
        """The piece type (1-6) on a square, or None."""
        _check_square(square)
        cdef int p = self.g.piece_at(square)
        return None if p == NO_PIECE else (p & 7) + 1

    def color_at(self, Py_ssize_t square):
        """The colour of the piece on a square, or None."""
        _check_square(square)
        cdef int p = self.g.piece_at(square)
        return None if p == NO_PIECE else p < 8

    def piece_count(self):
        """The number of pieces on the board."""
        return _popcount(self.g.occupied(<Color>0) | self.g.occupied(<Color>1))

    def king(self, bint color):
        """The square of a side's king, or None when it has none or several."""
        cdef int k = unique_king(self.g.bits(), <Color>_color(color))
        return None if k < 0 else k

    def pieces_mask(self, Py_ssize_t piece_type, bint color):
        """The squares of a side's pieces of one type, as a mask."""
        _check_piece_type(piece_type)
        return self.g.pieces(<Color>_color(color), <PieceType>(piece_type - 1))

    def pieces(self, Py_ssize_t piece_type, bint color):
        """The squares of a side's pieces of one type, as a SquareSet."""
        _check_piece_type(piece_type)
        return _squareset(self.g.pieces(<Color>_color(color), <PieceType>(piece_type - 1)))

    @property
    def occupied(self):
        """Every occupied square, as a mask."""
        return self.g.occupied(<Color>0) | self.g.occupied(<Color>1)

    @property
    def occupied_co(self):
        """The squares of each side as masks, indexed by colour: ``occupied_co[WHITE]``."""
        return (self.g.occupied(<Color>1), self.g.occupied(<Color>0))

    @property
    def pawns(self):
        return self.g.pieces(<Color>0, <PieceType>0) | self.g.pieces(<Color>1, <PieceType>0)

    @property
    def knights(self):
        return self.g.pieces(<Color>0, <PieceType>1) | self.g.pieces(<Color>1, <PieceType>1)

    @property
    def bishops(self):
        return self.g.pieces(<Color>0, <PieceType>2) | self.g.pieces(<Color>1, <PieceType>2)

    @property
    def rooks(self):
        return self.g.pieces(<Color>0, <PieceType>3) | self.g.pieces(<Color>1, <PieceType>3)

    @property
    def queens(self):
        return self.g.pieces(<Color>0, <PieceType>4) | self.g.pieces(<Color>1, <PieceType>4)

    @property
    def kings(self):
        return self.g.pieces(<Color>0, <PieceType>5) | self.g.pieces(<Color>1, <PieceType>5)

    def zobrist_hash(self):
        """A 64-bit key of the position: equal for positions python-chess counts as the same
        (placement, side to move, castling rights, legal en passant square)."""
        return self.g.key().hash

    # -- attacks ---------------------------------------------------------------------------

    def attacks_mask(self, Py_ssize_t square):
        """The squares the piece on a square attacks, as a mask (pinned pieces attack too)."""
        _check_square(square)
        return attacks_mask(self.g.bits(), square)

    def attacks(self, Py_ssize_t square):
        """The squares the piece on a square attacks, as a SquareSet."""
        _check_square(square)
        return _squareset(attacks_mask(self.g.bits(), square))

    def attackers_mask(self, bint color, Py_ssize_t square, occupied=None):
        """The pieces of a side that attack a square, as a mask; sliders see through every square
        outside ``occupied`` (default: the board's pieces)."""
        _check_square(square)
        cdef Bits b = self.g.bits()
        return attackers_mask(b, <Color>_color(color), square, b.occupied if occupied is None else _bits(occupied))

    def attackers(self, bint color, Py_ssize_t square, occupied=None):
        """The pieces of a side that attack a square, as a SquareSet."""
        _check_square(square)
        cdef Bits b = self.g.bits()
        return _squareset(attackers_mask(b, <Color>_color(color), square,
                                         b.occupied if occupied is None else _mask_of(occupied)))

    def is_attacked_by(self, bint color, Py_ssize_t square, occupied=None):
        """Whether a side attacks a square."""
        _check_square(square)
        cdef Bits b = self.g.bits()
        return attackers_mask(b, <Color>_color(color), square,
                              b.occupied if occupied is None else _mask_of(occupied)) != 0

    def pin_mask(self, bint color, Py_ssize_t square):
        """The line along which the piece on a square is pinned to its king, as a mask; every square
        when it is not pinned."""
        _check_square(square)
        return pin_mask(self.g.bits(), <Color>_color(color), square)

    def pin(self, bint color, Py_ssize_t square):
        """The pin's line as a SquareSet (every square when not pinned)."""
        _check_square(square)
        return _squareset(pin_mask(self.g.bits(), <Color>_color(color), square))

    def is_pinned(self, bint color, Py_ssize_t square):
        """Whether the piece on a square is pinned to its king."""
        _check_square(square)
        return pin_mask(self.g.bits(), <Color>_color(color), square) != _ALL

    def checkers_mask(self):
        """The pieces giving check, as a mask."""
        return checkers_mask(self.g.bits())

    def checkers(self):
        """The pieces giving check, as a SquareSet."""
        return _squareset(checkers_mask(self.g.bits()))

    def was_into_check(self):
        """Whether the side not to move is in check (the last move left its king attacked)."""
        return was_into_check(self.g.bits())

    # -- moves -----------------------------------------------------------------------------

    @property
    def legal_moves(self):
        """The legal moves, as a live view (iterate, ``len``, ``in``)."""
        return LegalMoveGenerator(self)

    @property
    def pseudo_legal_moves(self):
        """The pseudo-legal moves (may leave the king in check), as a live view."""
        return PseudoLegalMoveGenerator(self)

    def generate_legal_moves(self, from_mask=BB_ALL, to_mask=BB_ALL):
        """The legal moves from squares of from_mask to squares of to_mask (castling by its rook's
        square), as an iterator."""
        return iter(_legal_masked(self.g, _bits(from_mask), _bits(to_mask)))

    def generate_legal_ep(self, from_mask=BB_ALL, to_mask=BB_ALL):
        cdef PyMove buf[MOVE_LIST_SIZE]
        return iter(_py_moves(buf, legal_ep(self.g.bits(), _bits(from_mask), _bits(to_mask), buf)))

    def generate_legal_captures(self, from_mask=BB_ALL, to_mask=BB_ALL):
        cdef uint64_t f = _bits(from_mask), t = _bits(to_mask)
        cdef uint64_t them = self.g.occupied(<Color>(1 - self.g.turn()))
        cdef PyMove buf[MOVE_LIST_SIZE]
        out = _legal_masked(self.g, f, t & them)
        out += _py_moves(buf, legal_ep(self.g.bits(), f, t, buf))
        return iter(out)

    def generate_pseudo_legal_moves(self, from_mask=BB_ALL, to_mask=BB_ALL):
        return iter(_pseudo_list(self.g, _bits(from_mask), _bits(to_mask)))

    def generate_pseudo_legal_ep(self, from_mask=BB_ALL, to_mask=BB_ALL):
        cdef PyMove buf[MOVE_LIST_SIZE]
        return iter(_py_moves(buf, pseudo_legal_ep(self.g.bits(), _bits(from_mask), _bits(to_mask), buf)))

    def generate_pseudo_legal_captures(self, from_mask=BB_ALL, to_mask=BB_ALL):
        cdef uint64_t f = _bits(from_mask), t = _bits(to_mask)
        cdef uint64_t them = self.g.occupied(<Color>(1 - self.g.turn()))
        cdef PyMove buf[MOVE_LIST_SIZE]
        out = _pseudo_list(self.g, f, t & them)
        out += _py_moves(buf, pseudo_legal_ep(self.g.bits(), f, t, buf))
        return iter(out)

    def generate_castling_moves(self, from_mask=BB_ALL, to_mask=BB_ALL):
        cdef PyMove buf[MOVE_LIST_SIZE]
        return iter(_py_moves(buf, castling_moves(self.g.bits(), _bits(from_mask), _bits(to_mask), buf)))

    @property
    def move_stack(self):
        """The moves played since the start, oldest first (a new list)."""
        cdef size_t i, n = self.g.stack_size()
        cdef list out = PyList_New(n)
        cdef Move m
        for i in range(n):
            m = _stack_move(self.g.stack()[i])
            Py_INCREF(m)
            PyList_SET_ITEM(out, i, m)
        return out

    cdef int _find(self, Move move):
        return _find_in(self.g, move)

    cdef str _fen_now(self):
        return _fen_of(self.g)

    def is_legal(self, move):
        """Whether a move is legal now (a king's step onto its own corner rook reads as castling)."""
        cdef Move mv = _as_move(move)
        return self._find(mv) >= 0

    def is_pseudo_legal(self, move):
        """Whether a move is pseudo-legal: legal but for leaving the king in check."""
        cdef Move mv = _as_move(move)
        return free_is_pseudo_legal(self.g.bits(), mv.packed)

    def is_into_check(self, move):
        """Whether a pseudo-legal move would leave the mover's king in check."""
        cdef Move mv = _as_move(move)
        return free_is_into_check(self.g.bits(), mv.packed)

    def find_move(self, Py_ssize_t from_square, Py_ssize_t to_square, promotion=None):
        """The legal move from one square to another; a pawn reaching the last rank promotes to a
        queen unless told otherwise, and a king's step onto its own corner rook castles.
        IllegalMoveError when there is none."""
        _check_square(from_square)
        _check_square(to_square)
        cdef Py_ssize_t p = 0 if promotion is None else PyNumber_Index(promotion)
        cdef int to = to_square
        cdef int piece = self.g.piece_at(from_square)
        if not 0 <= p <= 6:
            raise ValueError(f"promotion must be None or a piece type 1-6, got {promotion!r}")
        if promotion is None and piece != NO_PIECE and piece & 7 == 0 and (to_square < 8 or to_square >= 56):
            p = 5
        if p == 0 and (from_square == 4 or from_square == 60) and piece != NO_PIECE and piece & 7 == 5:
            if to_square == from_square + 3:
                to = from_square + 2
            elif to_square == from_square - 4:
                to = from_square - 2
        cdef Move move = _move(_pack(from_square, to, p))
        if self._find(move) < 0:
            raise IllegalMoveError(f"no matching legal move for {move.uci()} ({SQUARE_NAMES[from_square]} -> "
                                   f"{SQUARE_NAMES[to_square]}) in {self._fen_now()}")
        return move

    def push(self, move):
        """Plays a legal move or the null move; IllegalMoveError (nothing changed) otherwise."""
        cdef Move mv = _as_move(move)
        if mv.packed == 0:
            self.g.push_null()
            return
        cdef int i = self._find(mv)
        if i < 0:
            raise IllegalMoveError(f"illegal move: {mv!r} in {self._fen_now()}")
        self.g.push(self.g.legal_moves()[i])

    def uci(self, move, *, chess960=None):
        """The UCI text of a move as this board writes it: a king's step onto its own corner rook as
        the castling move (``e1g1``)."""
        cdef Move mv = _as_move(move)
        if chess960:
            raise ValueError("Chess960 is not supported")
        cdef int f = mv.from_square, t = mv.to_square, p = (mv.packed >> 12) & 7
        cdef uint64_t kings = self.kings, rooks = self.rooks
        if (f == 4 and kings & 16) or (f == 60 and kings >> 60 & 1):
            if t == f + 2 and not (rooks >> t & 1) or t == f - 2 and not (rooks >> t & 1):
                p = 0  # read as the king onto its rook, which carries no promotion
            elif p == 0 and t == f + 3:
                t = f + 2
            elif p == 0 and t == f - 4:
                t = f - 2
        return _uci(_pack(f, t, p))

    def parse_uci(self, str uci not None):
        """The legal move (or null move) a UCI text names; InvalidMoveError or IllegalMoveError."""
        cdef PyMove v = 0
        cdef int i = self._uci_index(uci, &v)
        return _move(0) if i < 0 else _move(to_py_move(self.g.legal_moves()[i]))

    def push_uci(self, str uci not None):
        """Plays the move a UCI text names and returns it; on an error nothing changes."""
        cdef PyMove v = 0
        cdef int i = self._uci_index(uci, &v)
        if i < 0:
            self.g.push_null()
            return _move(0)
        cdef Move m = _move(to_py_move(self.g.legal_moves()[i]))
        self.g.push(self.g.legal_moves()[i])
        return m

    cdef int _uci_index(self, str uci, PyMove* v) except -2:
        """The legal move's index, or -1 for the null move."""
        cdef UciStatus status = _read_uci(uci, v)
        cdef int i
        if status == UciStatus.NULL_MOVE:
            return -1
        if status == UciStatus.MOVE:
            i = self.g.find(v[0] & 63, (v[0] >> 6) & 63, (v[0] >> 12) & 7)
            if i >= 0:
                return i
        if status == UciStatus.MOVE or status == UciStatus.DROP:
            raise IllegalMoveError(f"illegal uci: {uci!r} in {self._fen_now()}")
        raise InvalidMoveError(f"{_uci_syntax_message(status, uci)} in {self._fen_now()}")

    cdef int _san_index(self, str san) except -2:
        """The legal move's index, or -1 for the null move."""
        cdef Py_ssize_t n
        cdef const char* p
        cdef SanResult r
        if PyUnicode_IS_ASCII(san):
            p = PyUnicode_AsUTF8AndSize(san, &n)
            r = parse_san(self.g[0], p, n)
        else:
            r.status = SanStatus.MULTI_LEG if "," in san else SanStatus.INVALID
        if r.status == SanStatus.MOVE:
            return r.index
        if r.status == SanStatus.NULL_MOVE:
            return -1
        fen = self._fen_now()
        if r.status == SanStatus.INVALID:
            raise InvalidMoveError(f"invalid san: {san!r} in {fen}")
        if r.status == SanStatus.MULTI_LEG:
            raise InvalidMoveError(f"unsupported multi-leg move: {san!r} in {fen}")
        if r.status == SanStatus.AMBIGUOUS:
            raise AmbiguousMoveError(f"ambiguous san: {san!r} in {fen}")
        if r.status == SanStatus.MISSING_PROMOTION:
            raise IllegalMoveError(f"missing promotion piece type: {san!r} in {fen}")
        if r.status == SanStatus.NO_MATCHING:
            sought = _uci(_pack(r.from_, r.sought_to, r.sought_promotion))
            raise IllegalMoveError(f"no matching legal move for {sought} "
                                   f"({SQUARE_NAMES[r.from_]} -> {SQUARE_NAMES[r.to]}) in {fen}")
        raise IllegalMoveError(f"illegal san: {san!r} in {fen}")

    def parse_san(self, str san not None):
        """The legal move (or null move) a SAN text names, read as python-chess reads SAN."""
        cdef int i = self._san_index(san)
        return _move(0) if i < 0 else _move(to_py_move(self.g.legal_moves()[i]))

    def push_san(self, str san not None):
        """Plays the move a SAN text names and returns it; on an error nothing changes."""
        cdef int i = self._san_index(san)
        if i < 0:
            self.g.push_null()
            return _move(0)
        cdef Move m = _move(to_py_move(self.g.legal_moves()[i]))
        self.g.push(self.g.legal_moves()[i])
        return m

    def san(self, move):
        """The SAN of a legal move (``"--"`` for the null move), exactly as python-chess writes it."""
        cdef Move mv = _as_move(move)
        return self._algebraic(mv, False)

    def lan(self, move):
        """The long algebraic notation of a legal move (``"Ng1-f3"``, ``"e4xd5"``, ``"O-O"``)."""
        cdef Move mv = _as_move(move)
        return self._algebraic(mv, True)

    cdef str _algebraic(self, Move move, bint long_form):
        if move.packed == 0:
            return "--"
        cdef int i = self._find(move)
        if i < 0:
            raise IllegalMoveError(f"illegal move: {move!r} in {self._fen_now()}")
        return _san_of(self.g, i, long_form)

    def san_and_push(self, move):
        """The SAN of a move, then plays it."""
        cdef Move mv = _as_move(move)
        text = self.san(mv)
        self.push(mv)
        return text

    def variation_san(self, variation):
        """A line of legal moves from here in SAN with move numbers (``"1. e4 e5 2. Nf3"``);
        IllegalMoveError at the first illegal one. The board does not change."""
        cdef Game* g = new Game(self.g[0])
        cdef list out = []
        cdef int i
        cdef Move m
        try:
            g.clear_stack()
            for move in variation:
                m = _as_move(move)
                i = _find_in(g, m)
                if i < 0:
                    raise IllegalMoveError(f"illegal move {m.uci()} in position {_fen_of(g)}")
                if g.turn() == 0:
                    out.append(f"{g.fullmove()}. {_san_of(g, i, False)}")
                elif not out:
                    out.append(f"{g.fullmove()}... {_san_of(g, i, False)}")
                else:
                    out.append(_san_of(g, i, False))
                g.push(g.legal_moves()[i])
        finally:
            del g
        return " ".join(out)

    def pop(self):
        """Takes back the last move and returns it; IndexError when there is none."""
        cdef Ply p
        if not self.g.pop(p):
            raise IndexError("pop from an empty move stack")
        return _stack_move(p)

    def peek(self):
        """The last move played; IndexError when there is none."""
        if self.g.stack_size() == 0:
            raise IndexError("peek at an empty move stack")
        return _stack_move(self.g.stack()[self.g.stack_size() - 1])

    # -- what a move is --------------------------------------------------------------------

    def is_capture(self, move):
        """Whether a move takes a piece, en passant included."""
        cdef Move mv = _as_move(move)
        return free_is_capture(self.g.bits(), mv.packed)

    def is_en_passant(self, move):
        """Whether a move is an en passant capture."""
        cdef Move mv = _as_move(move)
        return free_is_en_passant(self.g.bits(), mv.packed)

    def is_castling(self, move):
        """Whether a move is castling: a king's step of two files, or onto its own rook."""
        cdef Move mv = _as_move(move)
        return free_is_castling(self.g.bits(), mv.packed)

    def is_kingside_castling(self, move):
        cdef Move mv = _as_move(move)
        return free_is_castling(self.g.bits(), mv.packed) and mv.to_square & 7 > mv.from_square & 7

    def is_queenside_castling(self, move):
        cdef Move mv = _as_move(move)
        return free_is_castling(self.g.bits(), mv.packed) and mv.to_square & 7 < mv.from_square & 7

    def is_zeroing(self, move):
        """Whether a move resets the half-move clock (a pawn move or a capture)."""
        cdef Move mv = _as_move(move)
        return free_is_zeroing(self.g.bits(), mv.packed)

    def is_irreversible(self, move):
        """Whether a move can never be undone: it resets the clock, loses castling rights or gives
        up a legal en passant capture."""
        cdef Move mv = _as_move(move)
        cdef Bits b = self.g.bits()
        return (free_is_zeroing(b, mv.packed) or reduces_castling_rights(b, mv.packed)
                or self.g.legal_ep_square() != NO_SQUARE)

    cdef int _check_after(self, Move move) except -1:
        """0 no check, 1 check, 2 checkmate after a legal, pseudo-legal or null move."""
        if move.packed == 0:
            return self.g.check_after_any(0)
        cdef int i = self._find(move)
        if i >= 0:
            return self.g.check_after(self.g.legal_moves()[i])
        if free_is_pseudo_legal(self.g.bits(), move.packed):
            return self.g.check_after_any(move.packed)
        raise IllegalMoveError(f"not a pseudo-legal move: {move!r} in {self._fen_now()}")

    def gives_check(self, move):
        """Whether a (pseudo-)legal move gives check."""
        cdef Move mv = _as_move(move)
        return self._check_after(mv) != 0

    def gives_checkmate(self, move):
        """Whether a (pseudo-)legal move gives checkmate."""
        cdef Move mv = _as_move(move)
        return self._check_after(mv) == 2

    # -- game state -------------------------------------------------------------------------

    def is_check(self):
        """Whether the side to move is in check."""
        return self.g.in_check()

    def is_checkmate(self):
        return self.g.in_check() and not self.g.has_legal_moves()

    def is_stalemate(self):
        return not self.g.in_check() and not self.g.has_legal_moves()

    def is_insufficient_material(self):
        """Neither side can mate (python-chess's material rules)."""
        return has_insufficient_material(self.g[0], <Color>0) and has_insufficient_material(self.g[0], <Color>1)

    def has_insufficient_material(self, bint color):
        """Whether a side lacks the material to mate (python-chess's rules)."""
        return has_insufficient_material(self.g[0], <Color>_color(color))

    def is_seventyfive_moves(self):
        return is_halfmoves(self.g[0], 150)

    def is_fifty_moves(self):
        return is_halfmoves(self.g[0], 100)

    def can_claim_fifty_moves(self):
        return can_claim_fifty_moves(self.g[0])

    def is_repetition(self, count=3):
        """Whether this position has occurred ``count`` times since the last irreversible move."""
        count = PyNumber_Index(count)
        if count <= 1:
            return True
        if count > 0x7FFFFFFF:
            return False  # more positions than any game holds
        return is_repetition(self.g[0], <int>count)

    def is_fivefold_repetition(self):
        return is_repetition(self.g[0], 5)

    def can_claim_threefold_repetition(self):
        """A third occurrence now, or one that a move can make."""
        return can_claim_threefold_repetition(self.g[0])

    def can_claim_draw(self):
        return can_claim_fifty_moves(self.g[0]) or can_claim_threefold_repetition(self.g[0])

    def outcome(self, *, bint claim_draw=False):
        """The Outcome if the game has ended (claimable draws count with ``claim_draw``), else None."""
        cdef int t = <int>outcome(self.g[0], claim_draw)
        if t == 0:
            return None
        if t == 1:
            return _WHITE_MATES if self.g.turn() == 1 else _BLACK_MATES
        return _DRAWS[t]

    def is_game_over(self, *, bint claim_draw=False):
        return <int>outcome(self.g[0], claim_draw) != 0

    def result(self, *, bint claim_draw=False):
        """``"1-0"``, ``"0-1"``, ``"1/2-1/2"`` or ``"*"`` while the game goes on."""
        o = self.outcome(claim_draw=claim_draw)
        return "*" if o is None else o.result()

    # -- transforms ---------------------------------------------------------------------------

    def apply_transform(self, f):
        """Applies a bitboard transform (``quorvik.flip_vertical`` ..., or any function python-chess
        would take) to every piece set, the castling rights, the en passant square and the promoted
        marks; forgets the moves."""
        _transform(self.g, f, False)

    def transform(self, f):
        """A new Board with a transform applied (no moves)."""
        cdef Board b = _current_copy(self)
        _transform(b.g, f, False)
        return b

    def apply_mirror(self):
        """Mirrors the board vertically, swaps the colours and the side to move; forgets the moves."""
        _transform(self.g, flip_vertical, True)

    def mirror(self):
        """A new Board, mirrored vertically with colours and turn swapped (no moves)."""
        cdef Board b = _current_copy(self)
        _transform(b.g, flip_vertical, True)
        return b

    # -- comparison and display ---------------------------------------------------------------

    def __eq__(self, other):
        if not isinstance(other, Board):
            return NotImplemented
        cdef Board o = <Board>other
        return (self.g.halfmove() == o.g.halfmove() and self.g.fullmove() == o.g.fullmove()
                and self.g.key() == o.g.key())

    def __ne__(self, other):
        if not isinstance(other, Board):
            return NotImplemented
        return not self == other

    __hash__ = None

    def __repr__(self):
        return f"Board({self.fen()!r})"

    def __str__(self):
        cdef char buf[128]
        cdef int rank, file, p, n = 0
        for rank in range(7, -1, -1):
            for file in range(8):
                p = self.g.piece_at(8 * rank + file)
                buf[n] = c'.' if p == NO_PIECE else _PIECE_CHARS[p]
                buf[n + 1] = c' ' if file < 7 else c'\n'
                n += 2
        return buf[:n - 1].decode("ascii")

    def unicode(self, *, bint invert_color=False, bint borders=False, str empty_square not None="\u2b58",
                bint orientation=True):
        """The board in chess figurines, rank 8 on top (rank 1 with ``orientation=False``); with
        ``borders`` a grid and coordinates."""
        cdef list rows = []
        cdef list cells
        cdef int i, j, rank, file, p
        cdef tuple symbols = _FIGURINES_INVERTED if invert_color else _FIGURINES
        cdef const Py_UCS4* glyphs = _GLYPHS
        cdef Py_UCS4 text[128]  # 64 cells, each with the space or newline after it
        cdef Py_UCS4 empty
        cdef int n = 0
        if not borders and len(empty_square) == 1:
            # The common picture, written character by character into one string.
            empty = PyUnicode_READ_CHAR(empty_square, 0)
            if invert_color:
                glyphs = _GLYPHS_INVERTED
            for i in range(8):
                rank = 7 - i if orientation else i
                for j in range(8):
                    file = j if orientation else 7 - j
                    p = self.g.piece_at(8 * rank + file)
                    text[n] = empty if p == NO_PIECE else glyphs[p]
                    text[n + 1] = c' ' if j < 7 else c'\n'
                    n += 2
            return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text, n - 1)
        line = "  " + "-" * 17
        for i in range(8):
            rank = 7 - i if orientation else i
            cells = []
            for j in range(8):
                file = j if orientation else 7 - j
                p = self.g.piece_at(8 * rank + file)
                cells.append(empty_square if p == NO_PIECE else symbols[p])
            if borders:
                rows.append(line)
                rows.append(f"{rank + 1} |" + "|".join(cells) + "|")
            else:
                rows.append(" ".join(cells))
        if borders:
            rows.append(line)
            rows.append("   " + ("a b c d e f g h" if orientation else "h g f e d c b a"))
        return "\n".join(rows)

    def _repr_html_(self):
        return f"<pre>{self}</pre><p><code>{self.fen()}</code></p>"

    def _repr_svg_(self):
        """The board as an SVG picture (notebooks show it): the last move and a check marked."""
        from quorvik import svg
        return svg.board(self, size=390, lastmove=self.peek() if self.g.stack_size() else None,
                         check=self.king(self.turn) if self.g.in_check() else None)


# ---------------------------------------------------------------------------------------------
# Transforms
# ---------------------------------------------------------------------------------------------

cdef int _transform(Game* g, object f, bint mirror) except -1:
    """python-chess's apply_transform (and apply_mirror): f on every piece set, the castling rights,
    the promoted marks and the en passant square; the moves are forgotten."""
    cdef Bits b = g.bits()
    cdef Bits out
    cdef uint64_t masks[10]
    cdef uint64_t seen = 0, ep_mask
    cdef int ep = g.ep_square()
    cdef int i, t
    cdef int native = _NATIVE_TRANSFORMS.get(f, -1)
    for t in range(6):
        masks[t] = b.type[t]
    masks[6] = b.color[0]
    masks[7] = b.color[1]
    masks[8] = g.castling_rights()
    masks[9] = g.promoted()
    if native < 0 and not callable(f):
        raise TypeError(f"expected a bitboard transform (a function of one mask), got {type(f).__name__}")
    for i in range(10):
        masks[i] = apply_transform(<Transform>native, masks[i]) if native >= 0 else _bits(f(masks[i]))
    ep_mask = 0
    if ep != NO_SQUARE:
        ep_mask = apply_transform(<Transform>native, <uint64_t>1 << ep) if native >= 0 else _bits(f(<uint64_t>1 << ep))
    # A function python-chess would take may still map two pieces onto one square.
    for t in range(6):
        if seen & masks[t]:
            raise ValueError("the transform puts two pieces on one square")
        seen |= masks[t]
    if masks[6] & masks[7] or (masks[6] | masks[7]) != seen:
        raise ValueError("the transform does not map the sides' pieces as it maps the pieces")
    for t in range(6):
        out.type[t] = masks[t]
    out.color[0] = masks[7] if mirror else masks[6]
    out.color[1] = masks[6] if mirror else masks[7]
    out.occupied = seen
    out.turn = <Color>(1 - b.turn if mirror else b.turn)
    out.ep = <Square>(NO_SQUARE if ep_mask == 0 else _msb(ep_mask))
    out.castling = 0
    g.set_position(out, masks[8], masks[9])
    return 0


# ---------------------------------------------------------------------------------------------
# python-chess's boards, for from_chess and to_chess
# ---------------------------------------------------------------------------------------------

cdef object _require_chess(str feature):
    return _extras.require("chess", "python-chess", "chess", feature)


cdef int _load_chess(Game* g, object board) except -1:
    """The position, move stack and edits of a python-chess board, replayed into g."""
    cdef Move m
    cdef int i
    if board.chess960 or type(board).uci_variant != "chess":
        raise ValueError("only standard chess boards can be converted")
    moves = list(board.move_stack)
    after = []
    c = board.copy()
    for _ in moves:
        after.append(_chess_state(c))
        c.pop()
    after.reverse()
    _set_state(g, _chess_state(c))
    for move, state in zip(moves, after):
        m = _as_move(move)
        if m.packed == 0:
            g.push_null()
        else:
            i = _find_in(g, m)
            if i < 0:
                raise IllegalMoveError(f"illegal move: {m!r} in {_fen_of(g)}")
            g.push(g.legal_moves()[i])
        if _state_of(g) != state:
            _edit_state(g, state)
    return 0


cdef tuple _chess_state(object b):
    return (b.board_fen(promoted=True), True if b.turn else False, b.castling_rights & BB_ALL, b.ep_square, b.halfmove_clock,
            b.fullmove_number, b.promoted & BB_ALL)


cdef int _put_chess_state(object b, tuple state, bint placement) except -1:
    if placement:
        b.set_board_fen(state[0])
    b.turn = state[1]
    b.castling_rights = state[2]
    b.ep_square = state[3]
    b.halfmove_clock = state[4]
    b.fullmove_number = state[5]
    b.promoted = state[6]
    return 0


def _move_triples(Board board not None):
    """The moves of a Board's stack as Quorvik.moves() triples (from, to, flags); (0, 0, 0) for a
    null move."""
    cdef size_t i, n = board.g.stack_size()
    cdef list out = []
    for i in range(n):
        p = board.g.stack()[i]
        if p.null:
            out.append((0, 0, 0))
        else:
            out.append((p.move.from_(), p.move.to(), p.move.flags()))
    return out


def _restore_board(tuple root not None, bytes moves not None, tuple edits not None):
    """Rebuilds a pickled Board: its starting state, moves (two bytes each) and the states edits
    left after some of them."""
    cdef Board b = Board(None)
    cdef Py_ssize_t i
    cdef int v
    if len(moves) % 2:
        raise ValueError("pickled Board: the move data has an odd length")
    cdef dict after = dict(edits)
    entries = []
    for i in range(0, len(moves), 2):
        v = moves[i] | (moves[i + 1] << 8)
        if v >= 7 * 4096:
            raise ValueError(f"pickled Board: bad move value {v}")
        entries.append((_move(v), after.get(i // 2)))
    _replay(b.g, root, entries)
    return b


# ---------------------------------------------------------------------------------------------
# EPD
# ---------------------------------------------------------------------------------------------

cdef int _check_epd_opcode(object opcode) except -1:
    if not isinstance(opcode, str):
        raise TypeError(f"epd opcodes are str, got {type(opcode).__name__}")
    if not opcode:
        raise ValueError("empty string is not a valid epd opcode")
    if opcode == "-":
        raise ValueError("dash (-) is not a valid epd opcode")
    if not opcode[0].isalpha():
        raise ValueError(f"expected epd opcode to start with a letter, got: {opcode!r}")
    for bad in (" ", "\n", "\t", "\r"):
        if bad in opcode:
            raise ValueError(f"invalid character {bad!r} in epd opcode: {opcode!r}")
    return 0


cdef str _epd_operations(Board board, object operations):
    cdef list ops = []
    for opcode, operand in operations.items():
        _check_epd_opcode(opcode)
        if operand is None:
            ops.append(f"{opcode};")
        elif isinstance(operand, Move) or _is_chess_move(operand):
            ops.append(f"{opcode} {board.san(operand)};")
        elif isinstance(operand, int):
            ops.append(f"{opcode} {operand};")
        elif isinstance(operand, float):
            assert math.isfinite(operand), f"expected numeric epd operand to be finite, got: {operand}"
            ops.append(f"{opcode} {operand};")
        elif opcode == "pv" and not isinstance(operand, str) and hasattr(operand, "__iter__"):
            line = board.copy(stack=False)
            ops.append(opcode + "".join([" " + line.san_and_push(m) for m in operand]) + ";")
        elif opcode in ("am", "bm") and not isinstance(operand, str) and hasattr(operand, "__iter__"):
            ops.append(opcode + "".join([" " + s for s in sorted(board.san(m) for m in operand)]) + ";")
        else:
            text = (str(operand).replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r")
                    .replace("\n", "\\n").replace('"', '\\"'))
            ops.append(f'{opcode} "{text}";')
    return " ".join(ops)


cdef dict _parse_epd_operations(str text, str fen4):
    """The operations of EPD text, read as python-chess reads them: an opcode, then nothing, a
    quoted string (escapes \\r \\n \\t), a number, or moves in SAN (on the EPD's position, made
    when the first move is met), each ended by ";" or the end of the text."""
    cdef dict ops = {}
    cdef str state = "opcode"
    cdef str opcode = ""
    cdef str operand = ""
    cdef Board position = None
    cdef object value
    cdef Py_ssize_t i, n = len(text)
    for i in range(n + 1):
        ch = text[i] if i < n else None
        end = ch is None or ch == ";"
        if state == "opcode":
            if ch is not None and ch in " \t\r\n":
                if opcode == "-":
                    opcode = ""
                elif opcode:
                    _check_epd_opcode(opcode)
                    state = "after_opcode"
            elif end:
                if opcode == "-":
                    opcode = ""
                elif opcode:
                    _check_epd_opcode(opcode)
                    ops[opcode] = [] if opcode in ("pv", "am", "bm") else None
                    opcode = ""
            else:
                opcode += ch
        elif state == "after_opcode":
            if ch is not None and ch in " \t\r\n":
                pass
            elif ch == '"':
                state = "string"
            elif end:
                ops[opcode] = [] if opcode in ("pv", "am", "bm") else None
                opcode = ""
                state = "opcode"
            else:
                operand = ch
                state = "numeric" if ch in "+-.0123456789" else "san"
        elif state == "numeric":
            if operand == "-" and ch == "-":
                operand += ch  # "--": a null move, not a number
                state = "san"
            elif end:
                if "." in operand or "e" in operand or "E" in operand:
                    value = float(operand)
                    if not math.isfinite(value):
                        raise ValueError(f"invalid numeric operand for epd operation {opcode!r}: {operand!r}")
                    ops[opcode] = value
                else:
                    ops[opcode] = int(operand)
                opcode = operand = ""
                state = "opcode"
            else:
                operand += ch
        elif state == "string":
            if ch is None or ch == '"':
                ops[opcode] = operand
                opcode = operand = ""
                state = "opcode"
            elif ch == "\\":
                state = "string_escape"
            else:
                operand += ch
        elif state == "string_escape":
            if ch is None:
                ops[opcode] = operand
                opcode = operand = ""
                state = "opcode"
            else:
                operand += {"r": "\r", "n": "\n", "t": "\t"}.get(ch, ch)
                state = "string"
        else:  # san
            if end:
                if position is None:
                    position = Board(fen4 + " 0 1")
                if opcode == "pv":
                    line = []
                    for token in operand.split():
                        line.append(position.push_san(token))
                    for _ in line:
                        position.pop()
                    ops[opcode] = line
                elif opcode in ("am", "bm"):
                    ops[opcode] = [position.parse_san(token) for token in operand.split()]
                else:
                    ops[opcode] = position.parse_san(operand)
                opcode = operand = ""
                state = "opcode"
            else:
                operand += ch
    return ops


# ---------------------------------------------------------------------------------------------
# python-chess's packed setup
# ---------------------------------------------------------------------------------------------

cdef bytes _pack_setup(Board board, object en_passant, bint ignore_counters):
    cdef Game* g = board.g
    cdef int64_t halfmove = 0 if ignore_counters else g.halfmove()
    cdef int64_t fullmove = 1 if ignore_counters else g.fullmove()
    cdef uint64_t white = g.occupied(<Color>0)
    cdef uint64_t occupied = white | g.occupied(<Color>1)
    cdef uint64_t castling = g.clean_castling_rights()
    cdef uint64_t m
    cdef unsigned char out[8 + 32 + 20]
    cdef unsigned char nibble
    cdef int s, p, t, ep, pushed_to, k = 0, n = 8, i
    cdef int64_t ply
    cdef bint w, black_to_move = g.turn() == 1, broken_turn
    cdef EpMode mode = _ep_mode(en_passant)
    if not 0 <= halfmove <= 0xFFFF_FFFF:
        raise ValueError(f"half-move clock out of range for packed setup: {halfmove}")
    if not 1 <= fullmove <= 0xFFFF_FFFF:
        raise ValueError(f"fullmove number out of range for packed setup: {fullmove}")
    if mode == EpMode.FEN:
        ep = g.ep_square()
    elif mode == EpMode.XFEN:
        ep = g.ep_square() if g.pseudo_legal_ep() else NO_SQUARE
    else:
        ep = g.legal_ep_square()
    # The pawn that made the double push is marked in place of the en passant square.
    pushed_to = -1 if ep == NO_SQUARE else ep ^ 8
    for i in range(8):
        out[i] = (occupied >> (56 - 8 * i)) & 0xFF
    memset(out + 8, 0, sizeof(out) - 8)
    m = occupied
    while m:
        s = _lsb(m)
        m &= m - 1
        p = g.piece_at(s)
        t = p & 7
        w = white >> s & 1
        if t == 0 and s == pushed_to and w == (s < 32):
            nibble = 12
            pushed_to = -1
        elif t == 3 and castling >> s & 1:
            nibble = 13 if w else 14
        elif t == 5 and not w and black_to_move:
            nibble = 15
        else:
            nibble = 2 * t + (0 if w else 1)
        out[8 + k // 2] |= nibble << (4 * (k & 1))
        k += 1
    if pushed_to != -1:
        raise ValueError(f"en passant square without corresponding pawn: {SQUARE_NAMES[ep]}")
    n = 8 + (k + 1) // 2
    ply = 2 * (fullmove - 1) + black_to_move
    broken_turn = black_to_move and not g.pieces(<Color>1, <PieceType>5)
    if halfmove > 0 or ply > 1 or broken_turn:
        n = _leb128(out, n, halfmove)
    if ply > 1 or broken_turn:
        n = _leb128(out, n, ply)
    while n > 0 and out[n - 1] == 0:
        n -= 1
    return (<char*>out)[:n]


cdef int _leb128(unsigned char* out, int n, int64_t v):
    while v > 127:
        out[n] = (v & 127) | 128
        n += 1
        v >>= 7
    out[n] = v
    return n + 1


cdef int64_t _read_leb128(const unsigned char* buf, Py_ssize_t* at):
    """python-chess's reading of a LEB128 number: at most five bytes."""
    cdef int64_t n = 0
    cdef int shift = 0, k
    cdef unsigned char byte
    for k in range(5):
        byte = buf[at[0]]
        at[0] += 1
        n |= <int64_t>(byte & 127) << shift
        shift += 7
        if not byte & 128:
            break
    return n


cdef int _unpack_setup(Game* g, object packed) except -1:
    cdef bytes data = bytes(packed)
    cdef unsigned char buf[69 + 16]
    cdef unsigned char nibbles[64 + 2]
    cdef uint64_t occupied = 0, raw = 0, m
    cdef int64_t halfmove, ply, fullmove
    cdef Py_ssize_t at, n = len(data), k, count
    cdef int s, nibble, ep = NO_SQUARE, variant
    cdef bint black = False
    cdef Bits b
    if n > 69:
        raise ValueError(f"packed setup too long: {n} bytes")
    memset(buf, 0, sizeof(buf))
    memcpy(buf, <const char*>data, n)
    for k in range(8):
        occupied = (occupied << 8) | buf[k]
    count = (_popcount(occupied) + 1) // 2
    at = 8
    for k in range(count):
        nibbles[2 * k] = buf[at] & 0xF
        nibbles[2 * k + 1] = buf[at] >> 4
        at += 1
    halfmove = _read_leb128(buf, &at)
    ply = _read_leb128(buf, &at)
    variant = buf[at]
    if halfmove > 0xFFFF_FFFF:
        raise ValueError(f"half-move clock out of range in packed setup: {halfmove}")
    fullmove = 1 + ply // 2
    if fullmove > 0xFFFF_FFFF:
        raise ValueError(f"fullmove number out of range in packed setup: {fullmove}")
    if variant not in (0, 2, 3):
        raise ValueError(f"unexpected variant in packed setup for chess: {variant}")
    for k in range(6):
        b.type[k] = 0
    b.color[0] = b.color[1] = 0
    k = 0
    m = occupied
    while m:
        s = _lsb(m)
        m &= m - 1
        nibble = nibbles[k]
        k += 1
        if nibble < 12:
            b.type[nibble // 2] |= <uint64_t>1 << s
            b.color[nibble % 2] |= <uint64_t>1 << s
        elif nibble == 12:
            ep = s ^ 8
            b.type[0] |= <uint64_t>1 << s
            b.color[0 if s < 32 else 1] |= <uint64_t>1 << s
        elif nibble == 15:
            black = True
            b.type[5] |= <uint64_t>1 << s
            b.color[1] |= <uint64_t>1 << s
        else:
            raw |= <uint64_t>1 << s
            b.type[3] |= <uint64_t>1 << s
            b.color[0 if nibble == 13 else 1] |= <uint64_t>1 << s
    b.occupied = b.color[0] | b.color[1]
    b.turn = <Color>(1 if black or ply % 2 else 0)
    b.ep = <Square>ep
    g.set_position(b, raw, 0)
    g.set_halfmove(halfmove)
    g.set_fullmove(fullmove)
    return 0


# Every method of the classes refuses a foreign `self` (see method_guard.h).
for _cls in (Move, Piece, SquareSet, Outcome, LegalMoveGenerator, PseudoLegalMoveGenerator, Board, _Refused):
    qvk_guard_methods(_cls, type(_restore_board))
del _cls
