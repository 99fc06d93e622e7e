#pragma once

// A position as python-chess's rules read it, whatever the placement (no king, several kings, pawns
// on the back rank), and the attack questions asked of it: attacks, attackers, pins, checkers.

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/position.h"
#include "core/types.h"

namespace qvk::game {

struct Bits {
    Bitboard type[NPIECE_TYPES];  // both colours, by the core's PieceType
    Bitboard color[NCOLORS];
    Bitboard occupied;
    Color turn;
    Bitboard castling;  // the rights generation uses: python-chess's clean_castling_rights()
    Square ep;          // NO_SQUARE or any square, as set

    Bitboard of(Color c, PieceType t) const { return type[t] & color[c]; }
    Bitboard sliders_diag() const { return type[BISHOP] | type[QUEEN]; }
    Bitboard sliders_orth() const { return type[ROOK] | type[QUEEN]; }
    // The piece type on s, or -1 for an empty square.
    int type_at(int s) const {
        const Bitboard b = SQUARE_BB[s];
        if (!(occupied & b)) return -1;
        for (int t = 0; t < NPIECE_TYPES; t++)
            if (type[t] & b) return t;
        return -1;
    }
};

Bits bits_of(const Position& p, Bitboard castling, Square ep);

// python-chess's ray (the whole line through a and b; none when they share no line or are one
// square) and between (the squares strictly between them on that line).
inline Bitboard ray(int a, int b) {
    return a == b ? 0 : LINE[a][b];
}
inline Bitboard between(int a, int b) {
    return a == b ? 0 : SQUARES_BETWEEN_BB[a][b];
}
inline int msb(Bitboard b) {
    return 63 - __builtin_clzll(b);
}
inline int lsb(Bitboard b) {
    return __builtin_ctzll(b);
}

// The squares the piece on s attacks (none for an empty square); pinned pieces still attack.
Bitboard attacks_mask(const Bits& b, int s);
// The pieces of colour c that attack s, sliders seeing through everything outside `occupied`.
Bitboard attackers_mask(const Bits& b, Color c, int s, Bitboard occupied);
inline Bitboard attackers_mask(const Bits& b, Color c, int s) {
    return attackers_mask(b, c, s, b.occupied);
}
// The line along which the piece on s is pinned to a king of colour c (all kings when several),
// or every square when it is not pinned.
Bitboard pin_mask(const Bits& b, Color c, int s);
// The side to move's pieces that stand alone between its king and an enemy slider.
Bitboard slider_blockers(const Bits& b, int king);
// The pieces giving check to any king of the side to move.
Bitboard checkers_mask(const Bits& b);
// The square of colour c's king when it has exactly one, else -1.
int unique_king(const Bits& b, Color c);
// Whether a king of the side not to move is attacked.
bool was_into_check(const Bits& b);

}  // namespace qvk::game
