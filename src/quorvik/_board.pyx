# cython: language_level=3, binding=False, embedsignature=True, embedsignature.format=clinic
# cython: always_allow_keywords=True, autotestdict=False
# distutils: language = c++
"""The game-level Board (python-chess conventions) over the native core; exported by quorvik."""

cimport cython
from cpython.list cimport PyList_New, PyList_SET_ITEM
from cpython.number cimport PyNumber_Index
from cpython.object cimport PyObject
from cpython.ref cimport Py_INCREF
from libc.stdint cimport int64_t, uint8_t, uint16_t, uint64_t
from quorvik._boundary cimport qvk_guard_methods
from quorvik._core cimport initialise_core

initialise_core()

import enum


cdef extern from "Python.h":
    bint PyUnicode_IS_ASCII(object o)
    const char* PyUnicode_AsUTF8AndSize(object o, Py_ssize_t* size) except NULL


__all__ = [
    "Board", "Move", "Piece", "SquareSet", "LegalMoveGenerator", "Outcome", "Termination",
    "InvalidMoveError", "IllegalMoveError", "AmbiguousMoveError",
    "WHITE", "BLACK", "COLORS", "PAWN", "KNIGHT", "BISHOP", "ROOK", "QUEEN", "KING", "PIECE_TYPES",
    "SQUARES", "SQUARE_NAMES", "square_name", "parse_square", "STARTING_FEN", "STARTING_BOARD_FEN",
]

WHITE = True
BLACK = False
COLORS = [WHITE, BLACK]
PAWN = 1
KNIGHT = 2
BISHOP = 3
ROOK = 4
QUEEN = 5
KING = 6
PIECE_TYPES = [PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING]

SQUARES = list(range(64))
SQUARE_NAMES = [f + r for r in "12345678" for f in "abcdefgh"]
for _i, _name in enumerate(SQUARE_NAMES):
    globals()[_name.upper()] = _i
    __all__.append(_name.upper())
del _i, _name
cdef dict _SQUARES_BY_NAME = {name: i for i, name in enumerate(SQUARE_NAMES)}

STARTING_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
STARTING_BOARD_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"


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


@cython.final
cdef class SquareSet:
    """An immutable set of squares over a 64-bit mask (bit i is square i)."""

    def __cinit__(self, squares=0):
        cdef uint64_t mask = 0
        cdef Py_ssize_t s
        if isinstance(squares, SquareSet):
            self.mask = (<SquareSet>squares).mask
            return
        if hasattr(squares, "__index__"):
            self.mask = PyNumber_Index(squares) & 0xFFFF_FFFF_FFFF_FFFF
            return
        for square in squares:
            s = _square_index(square)
            if s < 0:
                raise ValueError(f"squares must be 0-63, got {square!r}")
            mask |= <uint64_t>1 << s
        self.mask = mask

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

# By FenError value; {fen} is the text as given, {board} its placement field.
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
    "no white king in fen: {fen}",
    "more than one white king in fen: {fen}",
    "no black king in fen: {fen}",
    "more than one black king in fen: {fen}",
    "pawns on the first or last rank in fen: {fen}",
    "kings on adjacent squares in fen: {fen}",
    "the side not to move is in check in fen: {fen}",
    "en passant square does not follow a double pawn push in fen: {fen}",
)

cdef int _EN_PASSANT_INVALID = len(_FEN_MESSAGES) - 1


cdef int _load_text(Game* g, str fen) except -1:
    """Loads FEN text; returns the FenError value (0 when loaded), nothing changed otherwise."""
    cdef Py_ssize_t n
    cdef const char* p
    cdef bytes normalised
    if PyUnicode_IS_ASCII(fen):
        p = PyUnicode_AsUTF8AndSize(fen, &n)
        return <int>g.load_fen(p, n)
    # Fields are split at any whitespace, as str.split() does; no field holds another
    # non-ASCII character, so each becomes a "?" that every field refuses.
    normalised = " ".join(fen.split()).encode("ascii", "replace")
    return <int>g.load_fen(normalised, len(normalised))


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
    # Anything else, refused or not, the general way.
    cdef Game* g = new Game()
    try:
        _load(g, fen)
    except BaseException:
        del g
        raise
    return g


cdef int _load(Game* g, object fen) except -1:
    if fen is None:
        raise ValueError("Board(None), an empty board, is not supported: a Board needs one king of "
                         "each colour; give FEN text instead")
    if not isinstance(fen, str):
        raise TypeError(f"fen must be a str, not {type(fen).__name__}")
    cdef int error = _load_text(g, fen)
    if error:
        parts = fen.split()
        raise ValueError(_FEN_MESSAGES[error].format(fen=repr(fen), board=repr(parts[0] if parts else "")))
    return 0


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
        return isinstance(move, Move) and self.board._find(<Move>move) >= 0

    def __repr__(self):
        sans = ", ".join(self.board.san(m) for m in _legal_list(self.board.g))
        return f"<LegalMoveGenerator at {id(self):#x} ({sans})>"


@cython.final
cdef class Board:
    """A chess game: a position, its legal moves and the moves that led to it.

    Follows python-chess's conventions: colours are ``True`` (White) and ``False`` (Black),
    squares 0 (a1) to 63 (h8), piece types 1 (pawn) to 6 (king), moves are :class:`Move` values.
    """

    def __cinit__(self, fen=STARTING_FEN, *, chess960=False):
        if fen is _NO_GAME:
            return  # the caller puts a game in
        if chess960:
            raise ValueError("Chess960 is not supported")
        self.g = _new_game(fen)

    def __dealloc__(self):
        del self.g

    # -- construction and conversion ------------------------------------------------------

    @classmethod
    def from_chess(cls, board):
        """A Board with the position and move stack of a python-chess ``chess.Board``."""
        import chess
        if not isinstance(board, chess.Board):
            raise TypeError(f"expected a chess.Board, got {type(board).__name__}")
        if board.chess960 or type(board).uci_variant != "chess":
            raise ValueError("only standard chess boards can be converted")
        root = board.root()
        cdef Board b = Board()
        # The en passant square as given, unless it follows no double push: then only a legal
        # capture would show it, and there is none.
        text = root.fen(en_passant="fen")
        if _load_text(b.g, text) == _EN_PASSANT_INVALID:
            text = root.fen()
        _load(b.g, text)
        for m in board.move_stack:
            b.push(Move(m.from_square, m.to_square, m.promotion))
        return b

    def to_chess(self):
        """The same game as a python-chess ``chess.Board`` (position and move stack)."""
        import chess
        cdef char buf[128]
        cdef int n = self.g.write_root_fen(buf)
        b = chess.Board(buf[:n].decode("ascii"))
        for m in self.move_stack:
            b.push(chess.Move(m.from_square, m.to_square, m.promotion))
        return b

    def set_fen(self, fen):
        """Loads FEN text and forgets the moves; ValueError (naming the field) if it is refused."""
        _load(self.g, fen)

    def reset(self):
        """Back to the starting position, with no moves."""
        _load(self.g, STARTING_FEN)

    def clear_stack(self):
        """Forgets the moves: the current position becomes the start of the game."""
        self.g.clear_stack()

    def root(self):
        """A new Board at the position the game started from."""
        cdef char buf[128]
        cdef int n = self.g.write_root_fen(buf)
        return Board(buf[:n].decode("ascii"))

    def copy(self, *, stack=True):
        """A copy; ``stack=False`` drops the moves, an integer keeps that many of the last."""
        cdef Board b = _new_board()
        cdef Ply ply
        cdef Py_ssize_t keep, total
        b.g = new Game(self.g[0])
        if stack is True:
            return b
        if not stack:
            b.g.clear_stack()
            return b
        keep = stack
        if keep < 0:
            raise ValueError(f"stack must be a bool or a non-negative int, got {stack!r}")
        total = self.g.stack_size()
        if keep >= total:
            return b
        moves = self.move_stack[total - keep:]
        for _ in range(keep):
            b.g.pop(ply)
        b.g.clear_stack()
        for m in moves:
            b.push(m)
        return b

    def __copy__(self):
        return self.copy()

    def __deepcopy__(self, memo):
        return self.copy()

    def __reduce__(self):
        cdef char buf[128]
        cdef int n = self.g.write_root_fen(buf)
        cdef size_t i, count = self.g.stack_size()
        cdef bytearray data = bytearray(2 * count)
        cdef PyMove v
        for i in range(count):
            v = (<Move>_stack_move(self.g.stack()[i])).packed
            data[2 * i] = v & 0xFF
            data[2 * i + 1] = v >> 8
        return (_restore_board, (buf[:n].decode("ascii"), bytes(data)))

    # -- reading the position --------------------------------------------------------------

    @property
    def turn(self):
        """The side to move: True for White, False for Black."""
        return self.g.turn() == 0

    @property
    def chess960(self):
        """Always False."""
        return False

    @property
    def halfmove_clock(self):
        """Plies since the last capture or pawn move."""
        return self.g.halfmove()

    @property
    def fullmove_number(self):
        """The move number, starting at 1 and growing after each Black move."""
        return self.g.fullmove()

    def ply(self):
        """Half-moves since the start as the move number and turn tell it."""
        return 2 * (self.g.fullmove() - 1) + (self.g.turn() == 1)

    @property
    def ep_square(self):
        """The square a double push skipped on the last move, whether or not it can be captured."""
        cdef int s = self.g.ep_square()
        return None if s == NO_SQUARE else s

    def has_legal_en_passant(self):
        """Whether an en passant capture is legal now."""
        return self.g.legal_ep_square() != NO_SQUARE

    def has_pseudo_legal_en_passant(self):
        """Whether a pawn stands ready to capture en passant (pins and check not considered)."""
        return self.g.pseudo_legal_ep()

    @property
    def castling_rights(self):
        """The rook squares whose castling rights remain, as a mask (python-chess's cleaned rights)."""
        return _castling_mask(self.g.castling())

    def clean_castling_rights(self):
        """The same as ``castling_rights``: rights are cleaned when the position is loaded."""
        return _castling_mask(self.g.castling())

    def has_castling_rights(self, bint color):
        return (self.g.castling() & (3 if color else 12)) != 0

    def has_kingside_castling_rights(self, bint color):
        return (self.g.castling() & (1 if color else 4)) != 0

    def has_queenside_castling_rights(self, bint color):
        return (self.g.castling() & (2 if color else 8)) != 0

    def fen(self, *, bint shredder=False, en_passant="legal"):
        """FEN text. The en passant square shows only with a legal capture (``en_passant="legal"``),
        after every double push (``"fen"``) or with a capture that ignores pins (``"xfen"``);
        ``shredder=True`` writes castling rights as rook files (``HAha``)."""
        cdef char buf[128]
        cdef EpMode mode = _ep_mode(en_passant)
        cdef int n = self.g.write_fen(buf, mode, shredder)
        return buf[:n].decode("ascii")

    def board_fen(self):
        """The placement field of the FEN text."""
        cdef char buf[128]
        cdef int n = self.g.write_board_fen(buf)
        return buf[:n].decode("ascii")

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

    def king(self, bint color):
        """The square of a side's king."""
        cdef uint64_t b = self.g.pieces(<Color>_color(color), <PieceType>5)
        return _squares_of(b)[0]

    def pieces_mask(self, Py_ssize_t piece_type, bint color):
        """The squares of a side's pieces of one type, as a mask."""
        _check_piece_type(piece_type)
        return self.g.pieces(<Color>_color(color), <PieceType>(piece_type - 1))

    def pieces(self, Py_ssize_t piece_type, bint color):
        """The squares of a side's pieces of one type, as a SquareSet."""
        _check_piece_type(piece_type)
        return SquareSet(self.g.pieces(<Color>_color(color), <PieceType>(piece_type - 1)))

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

    # -- moves -----------------------------------------------------------------------------

    @property
    def legal_moves(self):
        """The legal moves, as a live view (iterate, ``len``, ``in``)."""
        return LegalMoveGenerator(self)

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
        if move.packed == 0:
            return -1
        return self.g.find(move.from_square, move.to_square, (move.packed >> 12) & 7)

    cdef str _fen_now(self):
        cdef char buf[128]
        cdef int n = self.g.write_fen(buf, EpMode.LEGAL, False)
        return buf[:n].decode("ascii")

    cdef int _push_null(self, str text) except -1:
        if self.g.in_check():
            raise IllegalMoveError(f"illegal null move {text} in {self._fen_now()}: the side to move is in check")
        self.g.push_null()
        return 0

    def is_legal(self, Move move not None):
        """Whether a move is legal now (a king's step onto its own corner rook reads as castling)."""
        return self._find(move) >= 0

    def push(self, Move move not None):
        """Plays a legal move or the null move; IllegalMoveError (nothing changed) otherwise."""
        if move.packed == 0:
            self._push_null(repr(move))
            return
        cdef int i = self._find(move)
        if i < 0:
            raise IllegalMoveError(f"illegal move: {move!r} in {self._fen_now()}")
        self.g.push(self.g.legal_moves()[i])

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
            self._push_null(repr(uci))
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
            self._push_null(repr(san))
            return _move(0)
        cdef Move m = _move(to_py_move(self.g.legal_moves()[i]))
        self.g.push(self.g.legal_moves()[i])
        return m

    def san(self, Move move not None):
        """The SAN of a legal move (``"--"`` for the null move), exactly as python-chess writes it."""
        cdef char buf[16]
        if move.packed == 0:
            return "--"
        cdef int i = self._find(move)
        if i < 0:
            raise IllegalMoveError(f"illegal move: {move!r} in {self._fen_now()}")
        cdef int n = write_san(self.g[0], self.g.legal_moves()[i], buf)
        return buf[:n].decode("ascii")

    def san_and_push(self, Move move not None):
        """The SAN of a move, then plays it."""
        text = self.san(move)
        self.push(move)
        return text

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

    def is_capture(self, Move move not None):
        """Whether a move takes a piece, en passant included."""
        cdef uint64_t touched = (<uint64_t>1 << move.from_square) ^ (<uint64_t>1 << move.to_square)
        return (touched & self.g.occupied(<Color>(1 - self.g.turn()))) != 0 or self._is_en_passant(move)

    def is_en_passant(self, Move move not None):
        """Whether a move is an en passant capture."""
        return self._is_en_passant(move)

    cdef bint _is_en_passant(self, Move move):
        cdef int ep = self.g.ep_square()
        cdef int diff = move.to_square - move.from_square
        return (ep == move.to_square and (self.g.piece_at(move.from_square) & 7) == 0
                and self.g.piece_at(move.from_square) != NO_PIECE
                and (diff == 7 or diff == -7 or diff == 9 or diff == -9)
                and self.g.piece_at(move.to_square) == NO_PIECE)

    def is_castling(self, Move move not None):
        """Whether a move is castling: a king's step of two files, or onto its own rook."""
        cdef int p = self.g.piece_at(move.from_square)
        cdef int q = self.g.piece_at(move.to_square)
        if p == NO_PIECE or (p & 7) != 5:
            return False
        cdef int diff = (move.from_square & 7) - (move.to_square & 7)
        return diff > 1 or diff < -1 or (q != NO_PIECE and (q & 7) == 3 and (q >= 8) == (self.g.turn() == 1))

    def is_zeroing(self, Move move not None):
        """Whether a move resets the half-move clock (a pawn move or a capture)."""
        cdef uint64_t touched = (<uint64_t>1 << move.from_square) ^ (<uint64_t>1 << move.to_square)
        cdef uint64_t pawns = self.g.pieces(<Color>0, <PieceType>0) | self.g.pieces(<Color>1, <PieceType>0)
        return (touched & (pawns | self.g.occupied(<Color>(1 - self.g.turn())))) != 0

    def gives_check(self, Move move not None):
        """Whether a legal move gives check."""
        if move.packed == 0:
            return False
        cdef int i = self._find(move)
        if i < 0:
            raise IllegalMoveError(f"illegal move: {move!r} in {self._fen_now()}")
        return self.g.gives_check(self.g.legal_moves()[i])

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

    def _repr_html_(self):
        return f"<pre>{self}</pre><p><code>{self.fen()}</code></p>"


cdef object _castling_mask(uint8_t rights):
    cdef uint64_t mask = 0
    if rights & 1:
        mask |= <uint64_t>1 << 7
    if rights & 2:
        mask |= 1
    if rights & 4:
        mask |= <uint64_t>1 << 63
    if rights & 8:
        mask |= <uint64_t>1 << 56
    return mask


def _restore_board(str fen not None, bytes moves not None):
    """Rebuilds a pickled Board: its starting FEN text and moves (two bytes each)."""
    cdef Board b = Board(fen)
    cdef Py_ssize_t i
    cdef int v
    if len(moves) % 2:
        raise ValueError("pickled Board: the move data has an odd length")
    for i in range(0, len(moves), 2):
        v = moves[i] | (moves[i + 1] << 8)
        if v >= 7 * 4096:
            raise ValueError(f"pickled Board: bad move value {v}")
        b.push(_move(v))
    return b


# Every method of the classes refuses a foreign `self` (see method_guard.h).
for _cls in (Move, Piece, SquareSet, Outcome, LegalMoveGenerator, Board):
    qvk_guard_methods(_cls, type(_restore_board))
del _cls
