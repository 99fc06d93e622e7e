#pragma once

// The rules every layer asks, written once: whether a position can be played (as error flags that
// each layer words and orders its own way), its state, castling rights, the en passant square, and
// the clocks.

#include <cstdint>
#include <limits>
#include <string>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/types.h"

namespace qvk {

// --- whether a position can be played ---------------------------------------------------------

// Why the generator cannot play a position; 0 for one it can. The generator needs one king a side;
// the others are positions that cannot arise in a game.
enum PositionError : uint32_t {
    NO_WHITE_KING = 1 << 0,
    TOO_MANY_WHITE_KINGS = 1 << 1,
    NO_BLACK_KING = 1 << 2,
    TOO_MANY_BLACK_KINGS = 1 << 3,
    PAWNS_ON_BACKRANK = 1 << 4,
    KINGS_ADJACENT = 1 << 5,
    OPPOSITE_CHECK = 1 << 6,  // the side not to move is in check (kings side by side: KINGS_ADJACENT)
    INVALID_EP_SQUARE = 1 << 7,  // asked only where the caller passes a square to judge
};
constexpr uint32_t KING_ERRORS = NO_WHITE_KING | TOO_MANY_WHITE_KINGS | NO_BLACK_KING | TOO_MANY_BLACK_KINGS;

// A placement as one set per Piece value (the unused values empty), as a position holds it.
struct PieceSets {
    Bitboard of[NPIECES];
    explicit PieceSets(const Position& p) {
        for (int pc = 0; pc < NPIECES; pc++) of[pc] = p.bitboard_of(Piece(pc));
    }
    explicit PieceSets(const Bitboard* sets) {  // NPIECES sets
        for (int pc = 0; pc < NPIECES; pc++) of[pc] = sets[pc];
    }
    // The squares of real pieces: the nameless values 6 and 7 an edited board may hold block nothing.
    Bitboard occupied() const {
        Bitboard all = 0;
        for (int t = PAWN; t <= KING; t++) all |= of[piece_of(WHITE, PieceType(t))] | of[piece_of(BLACK, PieceType(t))];
        return all;
    }
};

uint32_t king_errors(const PieceSets& s);
bool pawns_on_backrank(const PieceSets& s);
// With one king a side: whether they stand on neighbouring squares.
bool kings_adjacent(const PieceSets& s);
// With one king for the side not to move: whether a piece of `turn` other than its king attacks it.
bool opposite_check(const PieceSets& s, Color turn);
// Whether `ep` is a square a double push of the side not to move just skipped: on the mover's
// sixth rank, empty, an enemy pawn just beyond it and the square that pawn came from empty.
bool ep_follows_double_push(const PieceSets& s, Color turn, Square ep);

// Every error of the placement with `turn` to move; with `ep` other than NO_SQUARE, that square is
// judged too. The checks that need one king a side are made only when the kings are right.
uint32_t position_errors(const PieceSets& s, Color turn, Square ep = NO_SQUARE);
inline uint32_t position_errors(const Position& p) { return position_errors(PieceSets(p), p.turn()); }

// --- the state of a playable position -----------------------------------------------------------

// The state codes of the facade and the batch layer: bit 7 marks an illegal position.
enum PositionState : uint8_t {
    STATE_CHECKMATE = 0,
    STATE_STALEMATE = 2,
    STATE_CHECK = 4,
    STATE_OPEN = 32,
    STATE_ILLEGAL = 128,
};

// The state of a playable position, with its number of legal moves and whether the side to move is
// in check.
PositionState classify(Position& p, int& count, bool& check);

// --- castling rights ----------------------------------------------------------------------------

// The four rights as bits, in the order FEN text writes them (KQkq).
enum CastlingRights : uint8_t {
    NO_CASTLING = 0,
    WHITE_KINGSIDE = 1,
    WHITE_QUEENSIDE = 2,
    BLACK_KINGSIDE = 4,
    BLACK_QUEENSIDE = 8,
    ALL_CASTLING = 15,
};
inline constexpr const char* CASTLING_LETTERS = "KQkq";

// The squares (king and rook homes) whose entry ends each right, in bit order.
inline constexpr Bitboard CASTLING_RIGHT_MASKS[4] = {WHITE_OO_MASK, WHITE_OOO_MASK, BLACK_OO_MASK, BLACK_OOO_MASK};

// The rights a position records now (none of their squares entered since it was loaded).
inline uint8_t castling_rights(const Position& p) {
    const Bitboard entry = p.history[p.ply()].entry;
    uint8_t rights = 0;
    for (int r = 0; r < 4; r++)
        if (!(entry & CASTLING_RIGHT_MASKS[r])) rights |= uint8_t(1 << r);
    return rights;
}

// The history entry that records exactly `rights` at load.
inline Bitboard castling_entry(uint8_t rights) {
    Bitboard entry = ALL_CASTLING_MASK;
    for (int r = 0; r < 4; r++)
        if (rights & (1 << r)) entry &= ~CASTLING_RIGHT_MASKS[r];
    return entry;
}

// The rights among `rights` whose king and rook stand at home; `at(square)` is the piece there. A
// right whose king or rook has left can never be used again.
template <class At> inline uint8_t castling_rights_in_place(uint8_t rights, At&& at) {
    uint8_t kept = 0;
    if (at(e1) == WHITE_KING) {
        if (at(h1) == WHITE_ROOK) kept |= rights & WHITE_KINGSIDE;
        if (at(a1) == WHITE_ROOK) kept |= rights & WHITE_QUEENSIDE;
    }
    if (at(e8) == BLACK_KING) {
        if (at(h8) == BLACK_ROOK) kept |= rights & BLACK_KINGSIDE;
        if (at(a8) == BLACK_ROOK) kept |= rights & BLACK_QUEENSIDE;
    }
    return kept;
}
uint8_t castling_rights_in_place(const PieceSets& s, uint8_t rights);

// The rights a position records that can still be used: what generation and perft depend on.
inline uint8_t live_castling_rights(const Position& p) {
    return castling_rights_in_place(castling_rights(p), [&p](Square s) { return p.at(s); });
}

// --- the en passant square ----------------------------------------------------------------------

// The square the last double push skipped, whether or not a capture there is possible.
inline Square ep_square(const Position& p) { return p.history[p.ply()].epsq; }
// That square if a pawn of the side to move attacks it (a pseudo-legal capture), else NO_SQUARE.
Square attacked_ep_square(const Position& p);
// That square if an en passant capture is legal, else NO_SQUARE: the square FEN text shows by
// default and every packed record made from a game holds.
Square legal_ep_square(Position& p);
// The same from the legal moves of the side to move, already listed.
Square legal_ep_square(const Position& p, const Move* begin, const Move* end);

// --- clocks -------------------------------------------------------------------------------------

// After a move of `mover`: the halfmove clock restarts on a pawn move or capture and counts on
// otherwise; the fullmove number counts on after Black's move. Both stop at the type's largest value.
template <class Int> inline void advance_clocks(Int& halfmove, Int& fullmove, bool zeroing, Color mover) {
    constexpr Int top = std::numeric_limits<Int>::max();
    halfmove = zeroing ? 0 : (halfmove == top ? top : Int(halfmove + 1));
    if (mover == BLACK && fullmove != top) fullmove++;
}

// Whether the clock fields of FEN text, where they are numbers at all, fit an int: the reader
// keeps its default for a clock it cannot hold (as std::stoi's failure would), a record refuses it.
// When one does not fit, `why` names it.
bool fen_clocks_fit_int(const char* fen, size_t n, std::string& why);

// Whether a move of the piece on `from` with kind `flags` restarts the halfmove clock.
inline bool is_zeroing(const Position& p, Move m) {
    return piece_type_of(p.at(m.from())) == PAWN || (m.flags() & CAPTURE_BIT);
}

// Plays legal move m for the side to move and advances the position's own clocks, as the facade
// and every batch of positions do.
inline void play_move(Position& p, Move m) {
    const bool zeroing = is_zeroing(p, m);
    const Color mover = p.turn();
    p.play(m);
    advance_clocks(p.halfmove, p.fullmove, zeroing, mover);
}

// --- moves as text ------------------------------------------------------------------------------

// The UCI text of a move (e2e4, e7e8q) into out (at least 6 bytes, NUL-terminated); its length.
int move_uci(Move m, char* out);

}  // namespace qvk
