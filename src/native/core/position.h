#pragma once

// The board position: pieces kept twice (a bitboard per Piece value and a piece per square), the
// side to move, the per-ply history, an incrementally updated hash, and the clocks. Loading and
// FEN text are in fen.cpp, moves in makemove.h, generation in movegen.h.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/move.h"
#include "core/types.h"
#include "core/zobrist.h"

// Castling rights live in UndoInfo::entry: a wing may still castle while neither its king square
// nor its rook square has been entered.
const Bitboard WHITE_OO_MASK = 0x90;
const Bitboard WHITE_OOO_MASK = 0x11;
const Bitboard WHITE_OO_BLOCKERS_AND_ATTACKERS_MASK = 0x60;
const Bitboard WHITE_OOO_BLOCKERS_AND_ATTACKERS_MASK = 0x0e;
const Bitboard BLACK_OO_MASK = 0x9000000000000000;
const Bitboard BLACK_OOO_MASK = 0x1100000000000000;
const Bitboard BLACK_OO_BLOCKERS_AND_ATTACKERS_MASK = 0x6000000000000000;
const Bitboard BLACK_OOO_BLOCKERS_AND_ATTACKERS_MASK = 0x0e00000000000000;
const Bitboard ALL_CASTLING_MASK = 0x9100000000000091;

template <Color C> constexpr Bitboard oo_mask() { return C == WHITE ? WHITE_OO_MASK : BLACK_OO_MASK; }
template <Color C> constexpr Bitboard ooo_mask() { return C == WHITE ? WHITE_OOO_MASK : BLACK_OOO_MASK; }
template <Color C> constexpr Bitboard oo_blockers_mask() {
    return C == WHITE ? WHITE_OO_BLOCKERS_AND_ATTACKERS_MASK : BLACK_OO_BLOCKERS_AND_ATTACKERS_MASK;
}
template <Color C> constexpr Bitboard ooo_blockers_mask() {
    return C == WHITE ? WHITE_OOO_BLOCKERS_AND_ATTACKERS_MASK : BLACK_OOO_BLOCKERS_AND_ATTACKERS_MASK;
}

// One history record: what a move cannot recompute when it is taken back.
struct UndoInfo {
    Bitboard entry;  // squares entered since loading, plus the homes of rights absent at load
    Piece captured;  // piece taken by the move that led here
    Square epsq;     // square a double push skipped on the move that led here

    constexpr UndoInfo() : entry(0), captured(NO_PIECE), epsq(NO_SQUARE) {}
    constexpr UndoInfo(Bitboard e, Piece c, Square ep) : entry(e), captured(c), epsq(ep) {}
    UndoInfo(const UndoInfo&) = default;
    UndoInfo& operator=(const UndoInfo&) = default;
};

// The history holds plies 0..MAX_PLY.
constexpr int HISTORY_SIZE = 256;
constexpr int MAX_PLY = HISTORY_SIZE - 1;

class Position {
    Bitboard piece_bb[NPIECES];
    Piece board[NSQUARES];
    Color side_to_play;
    int game_ply;
    uint64_t hash;

public:
    UndoInfo history[HISTORY_SIZE];
    Bitboard checkers;  // left behind by generate_legals
    Bitboard pinned;    // left behind by generate_legals
    int halfmove;
    int fullmove;

    Position();
    Position(const Position&) = default;
    Position& operator=(const Position&) = delete;

    // Placement primitives: nothing is checked; callers keep squares in 0..63, pieces in 0..14.
    inline void put_piece(Piece pc, Square s) {
        board[s] = pc;
        piece_bb[pc] |= SQUARE_BB[s];
        hash ^= zobrist::zobrist_table[pc][s];
    }

    // On an empty square this still toggles the hash by the NO_PIECE key of the square.
    inline void remove_piece(Square s) {
        hash ^= zobrist::zobrist_table[board[s]][s];
        piece_bb[board[s]] &= ~SQUARE_BB[s];
        board[s] = NO_PIECE;
    }

    // A capture: `to` holds the piece being taken.
    inline void move_piece(Square from, Square to) {
        const Piece p = board[from], q = board[to];
        hash ^= zobrist::zobrist_table[p][from] ^ zobrist::zobrist_table[p][to] ^
                zobrist::zobrist_table[q][to];
        const Bitboard mask = SQUARE_BB[from] | SQUARE_BB[to];
        piece_bb[p] ^= mask;
        piece_bb[q] &= ~mask;
        board[to] = p;
        board[from] = NO_PIECE;
    }

    // A step onto an empty square.
    inline void move_piece_quiet(Square from, Square to) {
        const Piece p = board[from];
        hash ^= zobrist::zobrist_table[p][from] ^ zobrist::zobrist_table[p][to];
        piece_bb[p] ^= SQUARE_BB[from] | SQUARE_BB[to];
        board[to] = p;
        board[from] = NO_PIECE;
    }

    Bitboard bitboard_of(Piece pc) const { return piece_bb[pc]; }
    Bitboard bitboard_of(Color c, PieceType pt) const { return piece_bb[piece_of(c, pt)]; }
    Piece at(Square s) const { return board[s]; }
    Color turn() const { return side_to_play; }
    int ply() const { return game_ply; }
    uint64_t get_hash() const { return hash; }

    // The hash recomputed from the board, the oracle for the incremental one.
    uint64_t compute_hash() const;

    // Makes the current history record record 0, so a long game never runs out of records.
    // Moves before it can no longer be taken back.
    void rebase_history() {
        history[0] = history[game_ply];
        game_ply = 0;
    }

    Bitboard all_pieces(Color c) const { return c == WHITE ? all_pieces<WHITE>() : all_pieces<BLACK>(); }
    template <Color C> Bitboard all_pieces() const {
        return piece_bb[piece_of(C, PAWN)] | piece_bb[piece_of(C, KNIGHT)] |
               piece_bb[piece_of(C, BISHOP)] | piece_bb[piece_of(C, ROOK)] |
               piece_bb[piece_of(C, QUEEN)] | piece_bb[piece_of(C, KING)];
    }
    template <Color C> Bitboard diagonal_sliders() const {
        return piece_bb[piece_of(C, BISHOP)] | piece_bb[piece_of(C, QUEEN)];
    }
    template <Color C> Bitboard orthogonal_sliders() const {
        return piece_bb[piece_of(C, ROOK)] | piece_bb[piece_of(C, QUEEN)];
    }

    // Loading and FEN text (fen.cpp).
    static void set(const std::string& fen, Position& p);
    static void set(const char* fen, size_t n, Position& p);  // the same, over n bytes of text
    std::string fen() const;
    // The placement field of the FEN text (rank 8 first), appended to out.
    void append_placement(std::string& out) const;
    static void set_position(std::vector<std::pair<Piece, Square>> pieces, Color side,
                             std::string castling, Square epsq, Position& p);
    // Loads the pieces of sets (indexed by Piece; the unused slots and NO_PIECE empty) and the side
    // to move at ply 0, with every castling right absent, no en passant square and fresh clocks:
    // loading without text. Nothing is checked; callers keep the sets disjoint.
    static void set_pieces(const Bitboard (&sets)[NPIECES], Color side, Position& p);

    // Moves (makemove.h): play requires a move that generate_legals lists for C, the side to
    // move; undo the last move played by C.
    template <Color C> QVK_INLINE void play(Move m);
    template <Color C> QVK_INLINE void undo(Move m);

    // Legal moves and the check test (movegen.h). generate_legals writes from `list` on and
    // returns the end.
    template <Color Us> Move* generate_legals(Move* list) { return generate<Us, WRITE>(list); }
    // The number of moves generate_legals would write, without writing them. The buffer is only
    // an anchor for the pointer arithmetic and is never touched.
    template <Color Us> int count_legals() {
        Move anchor[MAX_MOVES];
        return int(generate<Us, COUNT>(anchor) - anchor);
    }
    // The same count using the population count instruction: call only when CPU_HAS_POPCNT.
    template <Color Us> __attribute__((target("popcnt"))) int count_legals_popcnt() {
        Move anchor[MAX_MOVES];
        return int(generate<Us, COUNT_POPCNT>(anchor) - anchor);
    }
    // Whether count_legals would be nonzero, usually settled without the danger map. Leaves the
    // checkers and pinned pieces as generate_legals does.
    template <Color Us> bool has_legal_move();
    template <Color Us, GenMode Mode> QVK_INLINE Move* generate(Move* list);
    template <Color C> bool in_check() const;

    // The same for the side to move (undo: for the side that moved last), the colour chosen at run
    // time: for callers off the hot path. Perft and generation loops call the templates.
    inline void play(Move m);
    inline void undo(Move m);
    inline Move* generate_legals(Move* list);
    inline int count_legals();
    inline bool has_legal_move();
    inline bool in_check() const;

    friend std::ostream& operator<<(std::ostream& os, const Position& p);

private:
    // Places pc on s, taking off whatever stood there first so board, bitboards and hash agree.
    void place(Piece pc, Square s) {
        if (board[s] != NO_PIECE) remove_piece(s);
        put_piece(pc, s);
    }
};

// The board diagram: file letters, then rank 8 down to rank 1 between rank numbers; not flushed.
std::ostream& operator<<(std::ostream& os, const Position& p);
