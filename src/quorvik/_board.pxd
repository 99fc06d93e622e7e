# cython: language_level=3
# Declarations of the native game layer (src/native/game). Calls that can allocate are declared
# `except +` so that no C++ exception ever reaches the interpreter.

from libc.stdint cimport int64_t, uint8_t, uint16_t, uint64_t
from libcpp cimport bool
from libcpp.vector cimport vector


cdef extern from "game/game.h":
    # The core's types, as far as the binding reads them.
    ctypedef uint64_t Bitboard
    ctypedef int Color
    ctypedef int PieceType
    ctypedef int CorePiece "Piece"
    ctypedef int Square
    const int NO_PIECE
    const int NO_SQUARE

    cdef cppclass CoreMove "Move":
        CoreMove()
        CoreMove(uint16_t)
        int to "to"()
        int from_ "from"()
        int flags()


cdef extern from "game/game.h" namespace "qvk::game":
    ctypedef uint16_t PyMove
    PyMove to_py_move(CoreMove m)

    cdef enum class FenError(int):
        OK

    cdef enum class EpMode(int):
        LEGAL
        FEN
        XFEN

    const int FEN_BUFFER

    cdef cppclass PositionKey:
        uint64_t hash
        uint8_t castling
        uint8_t ep
        bool operator==(const PositionKey&)

    cdef struct Ply:
        CoreMove move
        bool null
        bool irreversible
        int64_t halfmove_before

    cdef struct FenFields:
        pass

    FenError read_fen(const char* text, size_t len, FenFields& out)

    cdef cppclass Game:
        Game() except +
        Game(const FenFields&) except +
        Game(const Game&) except +
        FenError load_fen(const char* text, size_t len) except +
        void clear_stack()

        Color turn()
        int64_t halfmove()
        int64_t fullmove()
        uint8_t castling()
        Square ep_square()
        Square legal_ep_square()
        bool pseudo_legal_ep()
        bool in_check()
        const PositionKey& key()
        CorePiece piece_at(int sq)
        Bitboard pieces(Color c, PieceType t)
        Bitboard occupied(Color c)

        int legal_count()
        const CoreMove* legal_moves()
        int find(int from_square, int to_square, int promotion)
        bool has_legal_moves()

        void push(CoreMove m) except +
        void push_null() except +
        bool pop(Ply& out) except +
        size_t stack_size()
        const vector[Ply]& stack()

        bool gives_check(CoreMove m) except +

        int write_fen(char* out, EpMode mode, bool shredder)
        int write_board_fen(char* out)
        int write_root_fen(char* out) except +


cdef extern from "game/san.h" namespace "qvk::game":
    const int SAN_BUFFER

    cdef enum class SanStatus(int):
        MOVE
        NULL_MOVE
        INVALID
        MULTI_LEG
        ILLEGAL
        AMBIGUOUS
        MISSING_PROMOTION
        NO_MATCHING

    cdef struct SanResult:
        SanStatus status
        CoreMove move
        int index
        int from_ "from"
        int to
        int sought_to
        int sought_promotion

    cdef enum class UciStatus(int):
        MOVE
        NULL_MOVE
        INVALID
        SAME_SQUARES
        LENGTH
        DROP

    int write_san(Game& g, CoreMove m, char* out) except +
    SanResult parse_san(Game& g, const char* s, size_t n) except +
    UciStatus parse_uci(const char* s, size_t n, PyMove& out)


cdef extern from "game/draw.h" namespace "qvk::game":
    cdef enum class CTermination "qvk::game::Termination"(int):
        NONE

    bool has_insufficient_material(const Game& g, Color c)
    bool is_repetition(const Game& g, int count)
    bool can_claim_threefold_repetition(Game& g) except +
    bool can_claim_fifty_moves(Game& g)
    bool is_halfmoves(Game& g, int64_t n)
    CTermination outcome(Game& g, bool claim_draw) except +


cdef class Move:
    cdef readonly int from_square
    cdef readonly int to_square
    cdef readonly object promotion
    cdef PyMove packed


cdef class Piece:
    cdef readonly int piece_type
    cdef readonly bint color


cdef class SquareSet:
    cdef readonly uint64_t mask


cdef class Board:
    cdef Game* g
    cdef int _find(self, Move move)
    cdef str _fen_now(self)
    cdef int _push_null(self, str text) except -1
    cdef int _uci_index(self, str uci, PyMove* v) except -2
    cdef int _san_index(self, str san) except -2
    cdef bint _is_en_passant(self, Move move)


# A Board around a game made elsewhere (quorvik.batch), which it owns from then on.
cdef Board adopt_game(Game* g)
