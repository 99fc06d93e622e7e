/*
 * Computes python-chess's status flags for a Bits position, and whether the core can play it.
 * status adds the castling and en passant flags to placement_status's board flags. The en passant
 * square that valid_ep_square accepts feeds the check tests. Both status and core_playable compare
 * the raw castling rights with the cleaned b.castling.
 */
#include "game/validity.h"

#include "core/rules.h"
#include "game/keys.h"

namespace qvk::game {

namespace {

constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ull;

PieceSets piece_sets(const Bits& b) {
    Bitboard sets[NPIECES] = {};
    for (const Color c : {WHITE, BLACK})
        for (int t = PAWN; t <= KING; t++) sets[piece_of(c, PieceType(t))] = b.of(c, PieceType(t));
    return PieceSets(sets);
}

int count(Bitboard b) {
    return __builtin_popcountll(b);
}

// Each piece beyond the starting set must have come from a pawn.
bool standard_material(const Bits& b, Color c) {
    // Each piece above its starting count counts as one promotion. Bishops are counted per square
    // colour, with one allowed on each. Example: three queens and seven pawns give 2 + 7 = 9 > 8,
    // which is too much material.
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
        // Pawns, knights and kings cannot uncover a check, so two of them never give check
        // together.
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
    return ep_follows_double_push(piece_sets(b), b.turn, b.ep) ? b.ep : NO_SQUARE;
}

uint32_t status(const Bits& b, Bitboard raw) {
    uint32_t errors = STATUS_VALID;
    // Any right that cleaning removed shows up here.
    if (raw != b.castling) errors |= STATUS_INVALID_CASTLING_RIGHTS;
    const Square valid_ep = valid_ep_square(b);
    if (b.ep != valid_ep) errors |= STATUS_INVALID_EP_SQUARE;
    return errors | placement_status(b, valid_ep);
}

bool core_playable(const Bits& b, Bitboard raw) {
    // The raw rights must survive cleaning unchanged and lie on standard corners with the king on
    // e1/e8.
    return position_errors(piece_sets(b), b.turn, b.ep) == 0 && raw == b.castling &&
           raw == standard_castling(b, raw);
}

}  // namespace qvk::game
