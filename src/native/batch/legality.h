#pragma once

// Legality and classification of a loaded position, by the facade's rules and in its order, with a
// reason for every refusal: the facade only says "illegal", a batch names the row and the reason.
// The Python tests compare every state with the facade's.

#include <cstdlib>

#include "libqvk.h"

namespace qvk::batch {

// nullptr for a position the facade takes as legal, else why not.
inline const char* illegal_reason(const Position& p) {
    const int white_kings = count_bits(p.bitboard_of(WHITE_KING));
    const int black_kings = count_bits(p.bitboard_of(BLACK_KING));
    if (white_kings == 0) return "no white king";
    if (white_kings > 1) return "more than one white king";
    if (black_kings == 0) return "no black king";
    if (black_kings > 1) return "more than one black king";
    const Bitboard pawns = p.bitboard_of(WHITE_PAWN) | p.bitboard_of(BLACK_PAWN);
    if (pawns & (MASK_RANK[0] | MASK_RANK[7])) return "a pawn on the first or last rank";
    if (p.turn() == WHITE ? p.in_check<BLACK>() : p.in_check<WHITE>()) return "the side not to move is in check";
    const Square w = first_square(p.bitboard_of(WHITE_KING));
    const Square b = first_square(p.bitboard_of(BLACK_KING));
    if (std::abs(file_index(w) - file_index(b)) <= 1 && std::abs(rank_index(w) - rank_index(b)) <= 1)
        return "the kings stand next to each other";
    return nullptr;
}

// The facade's state of a legal position (checkmate, stalemate, check or open), with the number of
// legal moves and whether the side to move is in check.
template <Color Us> inline QVK_POSITION_STATE state_of(Position& p, int& count, bool& check) {
    check = p.in_check<Us>();
    count = CPU_HAS_POPCNT ? p.count_legals_popcnt<Us>() : p.count_legals<Us>();
    if (count == 0) return check ? QVK_CHECKMATE : QVK_STALEMATE;
    return check ? QVK_CHECK : QVK_OPEN_STATE;
}

inline QVK_POSITION_STATE state_of(Position& p, int& count, bool& check) {
    return p.turn() == WHITE ? state_of<WHITE>(p, count, check) : state_of<BLACK>(p, count, check);
}

}  // namespace qvk::batch
