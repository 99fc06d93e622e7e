# cython: language_level=3
# Declarations of the native game layer (src/native/game). Calls that can allocate are declared
# `except +` so that no C++ exception ever reaches the interpreter.

from libc.stdint cimport int64_t, uint8_t, uint16_t, uint32_t, uint64_t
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
        CASTLING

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

    const uint8_t RESTORE_EDITED

    cdef struct Ply:
        CoreMove move
        bool null
        bool irreversible
        uint8_t restore
        int64_t halfmove_before

    cdef struct FenFields:
        CorePiece board[64]
        Bitboard pieces[15]
        Bitboard promoted

    FenError read_fen(const char* text, size_t len, FenFields& out)
    FenError read_placement(const char* text, size_t len, FenFields& out)
    FenError read_castling_field(const char* text, size_t len, const Bitboard* pieces, Bitboard& raw)

    # python-chess's reading of a position (attack_queries.h).
    cdef struct Bits:
        Bitboard type[6]
        Bitboard color[2]
        Bitboard occupied
        Color turn
        Bitboard castling
        Square ep

    Bitboard attacks_mask(const Bits& b, int s)
    Bitboard attackers_mask(const Bits& b, Color c, int s, Bitboard occupied)
    Bitboard pin_mask(const Bits& b, Color c, int s)
    Bitboard checkers_mask(const Bits& b)
    int unique_king(const Bits& b, Color c)
    bool was_into_check(const Bits& b)

    const FenFields& empty_fields()

    cdef cppclass Game:
        Game() except +
        @staticmethod
        Game* current_of(const Game&) except +
        Game(const FenFields&) except +
        Game(const Game&) except +
        FenError load_fen(const char* text, size_t len) except +
        FenError load_fen_any(const char* text, size_t len) except +
        void clear_stack() except +
        void keep_last(size_t n) except +
        bool is_free()
        Bitboard castling_rights()
        Bitboard clean_castling_rights()
        Bitboard promoted()
        Bits bits()
        uint32_t status()
        int check_after_any(PyMove m) except +
        void set_position(const Bits& b, Bitboard raw_castling, Bitboard promoted) except +
        void set_turn(Color c) except +
        void set_castling_rights(Bitboard raw) except +
        void set_ep_square(Square s) except +
        void set_halfmove(int64_t v) except +
        void set_fullmove(int64_t v) except +
        void set_promoted(Bitboard promoted) except +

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
        int check_after(CoreMove m) except +

        int write_fen(char* out, EpMode mode, bool shredder, bool promoted)
        int write_board_fen(char* out, bool promoted)
        int write_root_fen(char* out) except +


cdef extern from "game/free_moves.h" namespace "qvk::game":
    # python-chess's move rules on any board, as PyMoves (MOVE_LIST_SIZE entries of room).
    const int MOVE_LIST_SIZE
    int pseudo_legal_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out)
    int pseudo_legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out)
    int castling_moves(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out)
    int free_legal_moves "qvk::game::legal_moves"(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out)
    int legal_ep(const Bits& b, Bitboard from_mask, Bitboard to_mask, PyMove* out)
    bool free_is_castling "qvk::game::is_castling"(const Bits& b, PyMove m)
    bool free_is_en_passant "qvk::game::is_en_passant"(const Bits& b, PyMove m)
    bool free_is_capture "qvk::game::is_capture"(const Bits& b, PyMove m)
    bool free_is_zeroing "qvk::game::is_zeroing"(const Bits& b, PyMove m)
    bool free_is_pseudo_legal "qvk::game::is_pseudo_legal"(const Bits& b, PyMove m)
    bool free_is_into_check "qvk::game::is_into_check"(const Bits& b, PyMove m)
    bool reduces_castling_rights(const Bits& b, PyMove m)


cdef extern from "game/validity.h" namespace "qvk::game":
    Bitboard castling_squares(uint8_t bits)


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

    int write_san(Game& g, CoreMove m, char* out, bool long_form) except +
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
    cdef int _uci_index(self, str uci, PyMove* v) except -2
    cdef int _san_index(self, str san) except -2
    cdef str _algebraic(self, Move move, bint long_form)
    cdef bint _castling_side(self, bint color, bint kingside)
    cdef int _check_after(self, Move move) except -1


# A Board around a game made elsewhere (quorvik.batch), which it owns from then on.
cdef Board adopt_game(Game* g)

# Whether an object is a python-chess Board (without importing chess).
cdef bint is_chess_board(object o) except -1
