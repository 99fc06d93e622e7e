#pragma once

// What is wrong with a position, in python-chess's terms: its Status flags, the en passant square
// a double push can have left, the castling rights standard chess can hold. And the one question
// the game asks of them: can the core's generator play this position as python-chess would?

#include <cstdint>

#include "core/rules.h"
#include "game/attack_queries.h"

namespace qvk::game {

// python-chess's Status flag values.
enum StatusFlag : uint32_t {
    STATUS_VALID = 0,
    STATUS_EMPTY_BOARD = 1 << 0,
    STATUS_MISSING_KING = 1 << 1,
    STATUS_TOO_MANY_KINGS = 1 << 2,
    STATUS_PAWNS_ON_BACKRANK = 1 << 3,
    STATUS_INVALID_CASTLING_RIGHTS = 1 << 4,
    STATUS_INVALID_EP_SQUARE = 1 << 5,
    STATUS_OPPOSITE_CHECK = 1 << 6,
    STATUS_IMPOSSIBLE_CHECK = 1 << 7,
    STATUS_TOO_MUCH_MATERIAL = 1 << 8,
};

constexpr Bitboard CORNERS = SQUARE_BB[a1] | SQUARE_BB[h1] | SQUARE_BB[a8] | SQUARE_BB[h8];
constexpr Bitboard BACKRANKS = MASK_RANK[0] | MASK_RANK[7];

// The castling rights of `raw` that standard chess can use on this placement: a rook of the side on
// its corner and the side's only king on e1/e8 (python-chess's clean_castling_rights() before any
// move is played).
Bitboard standard_castling(const Bits& b, Bitboard raw);

// The en passant square when a double push can just have skipped it, else NO_SQUARE (a1 never:
// python-chess reads square 0 as none).
Square valid_ep_square(const Bits& b);

// python-chess's status() flags; `raw` is the castling_rights attribute (b.castling is what it
// cleans to).
uint32_t status(const Bits& b, Bitboard raw);

// Whether the core plays this position exactly as python-chess does: one king a side, no pawn on a
// back rank, the side not to move not in check, an en passant square only where a double push can
// have left it, castling rights only on corners with their king and rook at home.
bool core_playable(const Bits& b, Bitboard raw);

// The four castling bits (CastlingRights) of a rook-square mask, and back.
inline uint8_t castling_bits(Bitboard rooks) {
    return uint8_t(((rooks & SQUARE_BB[h1]) ? WHITE_KINGSIDE : 0) | ((rooks & SQUARE_BB[a1]) ? WHITE_QUEENSIDE : 0) |
                   ((rooks & SQUARE_BB[h8]) ? BLACK_KINGSIDE : 0) | ((rooks & SQUARE_BB[a8]) ? BLACK_QUEENSIDE : 0));
}
inline Bitboard castling_squares(uint8_t bits) {
    return ((bits & WHITE_KINGSIDE) ? SQUARE_BB[h1] : 0) | ((bits & WHITE_QUEENSIDE) ? SQUARE_BB[a1] : 0) |
           ((bits & BLACK_KINGSIDE) ? SQUARE_BB[h8] : 0) | ((bits & BLACK_QUEENSIDE) ? SQUARE_BB[a8] : 0);
}

}  // namespace qvk::game
