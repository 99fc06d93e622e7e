#include "validity.h"

#include "keys.h"

namespace qvk::game {

namespace {

constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ull;

int count(Bitboard b) {
    return __builtin_popcountll(b);
}

// Each piece beyond the starting set must have come from a pawn.
bool standard_material(const Bits& b, Color c) {
    const auto over = [](Bitboard pieces, int allowed) { return count(pieces) > allowed ? count(pieces) - allowed : 0; };
    const Bitboard bishops = b.of(c, BISHOP);
    const int promoted = over(b.of(c, KING), 1) + over(b.of(c, QUEEN), 1) + over(b.of(c, ROOK), 2) +
                         over(b.of(c, KNIGHT), 2) + over(bishops & ~DARK_SQUARES, 1) + over(bishops & DARK_SQUARES, 1);
    return count(b.of(c, PAWN)) + promoted <= 8;
}

bool attacked_for_king(const Bits& b, Bitboard path, Bitboard occupied) {
    for (; path; path &= path - 1)
        if (attackers_mask(b, ~b.turn, lsb(path), occupied)) return true;
    return false;
}

uint32_t placement_status(const Bits& b, Square valid_ep) {
    uint32_t errors = STATUS_VALID;
    if (!b.occupied) errors |= STATUS_EMPTY_BOARD;
    if (b.type[PAWN] & BACKRANKS) errors |= STATUS_PAWNS_ON_BACKRANK;
    for (const Color c : {WHITE, BLACK}) {
        const Bitboard kings = b.of(c, KING);
        if (!kings)
            errors |= STATUS_MISSING_KING;
        else if (kings & (kings - 1))
            errors |= STATUS_TOO_MANY_KINGS;
        if (!standard_material(b, c)) errors |= STATUS_TOO_MUCH_MATERIAL;
    }
    if (was_into_check(b)) errors |= STATUS_OPPOSITE_CHECK;

    const Bitboard checkers = checkers_mask(b);
    const Bitboard our_kings = b.of(b.turn, KING);
    if (checkers) {
        if (valid_ep != NO_SQUARE) {
            // The pushed pawn gives check alone, or its push uncovered one slider's check.
            const int pushed_to = valid_ep ^ a2, pushed_from = valid_ep ^ a4;
            const Bitboard before = (b.occupied & ~SQUARE_BB[pushed_to]) | SQUARE_BB[pushed_from];
            if (count(checkers) > 1 || (msb(checkers) != pushed_to && attacked_for_king(b, our_kings, before)))
                errors |= STATUS_IMPOSSIBLE_CHECK;
        } else if (count(checkers) > 2 || (count(checkers) == 2 && (ray(lsb(checkers), msb(checkers)) & our_kings))) {
            errors |= STATUS_IMPOSSIBLE_CHECK;
        }
        if (count(checkers & (b.type[PAWN] | b.type[KNIGHT] | b.type[KING])) > 1) errors |= STATUS_IMPOSSIBLE_CHECK;
    }
    return errors;
}

}  // namespace

Bitboard standard_castling(const Bits& b, Bitboard raw) {
    const Bitboard rooks = raw & b.type[ROOK];
    Bitboard white = rooks & MASK_RANK[0] & b.color[WHITE] & (SQUARE_BB[a1] | SQUARE_BB[h1]);
    Bitboard black = rooks & MASK_RANK[7] & b.color[BLACK] & (SQUARE_BB[a8] | SQUARE_BB[h8]);
    if (unique_king(b, WHITE) != e1) white = 0;
    if (unique_king(b, BLACK) != e8) black = 0;
    return white | black;
}

Square valid_ep_square(const Bits& b) {
    if (b.ep == NO_SQUARE || b.ep == a1) return NO_SQUARE;
    const Bitboard ep = SQUARE_BB[b.ep];
    const bool white = b.turn == WHITE;
    const Bitboard pawn = white ? ep >> 8 : ep << 8;
    const Bitboard origin = white ? ep << 8 : ep >> 8;
    if (rank_index(b.ep) != (white ? 5 : 2)) return NO_SQUARE;
    if (!(b.of(~b.turn, PAWN) & pawn)) return NO_SQUARE;
    if (b.occupied & (ep | origin)) return NO_SQUARE;
    return b.ep;
}

uint32_t status(const Bits& b, Bitboard raw) {
    uint32_t errors = STATUS_VALID;
    if (raw != b.castling) errors |= STATUS_INVALID_CASTLING_RIGHTS;
    const Square valid_ep = valid_ep_square(b);
    if (b.ep != valid_ep) errors |= STATUS_INVALID_EP_SQUARE;
    return errors | placement_status(b, valid_ep);
}

bool core_playable(const Bits& b, Bitboard raw) {
    const Bitboard white_kings = b.of(WHITE, KING), black_kings = b.of(BLACK, KING);
    if (count(white_kings) != 1 || count(black_kings) != 1) return false;
    if (b.type[PAWN] & BACKRANKS) return false;
    if (was_into_check(b)) return false;
    if (b.ep != NO_SQUARE && valid_ep_square(b) != b.ep) return false;
    return raw == b.castling && raw == standard_castling(b, raw);
}

uint8_t castling_bits(Bitboard rooks) {
    return uint8_t(((rooks & SQUARE_BB[h1]) ? WHITE_OO : 0) | ((rooks & SQUARE_BB[a1]) ? WHITE_OOO : 0) |
                   ((rooks & SQUARE_BB[h8]) ? BLACK_OO : 0) | ((rooks & SQUARE_BB[a8]) ? BLACK_OOO : 0));
}

Bitboard castling_squares(uint8_t bits) {
    return ((bits & WHITE_OO) ? SQUARE_BB[h1] : 0) | ((bits & WHITE_OOO) ? SQUARE_BB[a1] : 0) |
           ((bits & BLACK_OO) ? SQUARE_BB[h8] : 0) | ((bits & BLACK_OOO) ? SQUARE_BB[a8] : 0);
}

}  // namespace qvk::game
