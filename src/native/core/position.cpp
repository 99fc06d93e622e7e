/*
 * Builds the empty position and two whole-board views that stand apart from the incremental
 * updates: the hash recomputed square by square, and a text diagram.
 */
#include "core/position.h"

Position::Position()
    : piece_bb{}, side_to_play(WHITE), game_ply(0), hash(0), history{}, checkers(0), pinned(0),
      halfmove(0), fullmove(1) {
    for (int s = 0; s < NSQUARES; s++) board[s] = NO_PIECE;
}

uint64_t Position::compute_hash() const {
    uint64_t h = 0;
    for (int s = 0; s < NSQUARES; s++)
        if (board[s] != NO_PIECE) h ^= zobrist::zobrist_table[board[s]][s];
    return h;
}

std::ostream& operator<<(std::ostream& os, const Position& p) {
    const char* header = "  A B C D E F G H\n";
    std::string out = header;
    // Ranks run from index 7 down, so rank 8 prints first; square 8 * rank + file puts a8 at 56.
    for (int rank = 7; rank >= 0; rank--) {
        const char digit = char('1' + rank);
        out += digit;
        for (int file = 0; file < 8; file++) {
            out += '|';
            out += PIECE_STR[p.board[8 * rank + file]];
        }
        out += '|';
        out += digit;
        out += '\n';
    }
    out += header;
    return os << out;
}
