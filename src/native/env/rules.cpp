/*
 * Decides whether a game has ended under the pgx or the FIDE rules. judge tries the ends in the
 * order the Termination enum lists them, so a position with no legal move and too little material
 * reports insufficient material, not stalemate.
 */
#include "env/rules.h"

#include "game/draw.h"

namespace qvk::env {

namespace {
constexpr Bitboard DARK_SQUARES = 0xAA55AA55AA55AA55ull;
}

bool pgx_insufficient_material(const Position& p) {
    const auto both = [&p](PieceType t) { return p.bitboard_of(WHITE, t) | p.bitboard_of(BLACK, t); };
    const Bitboard all = p.all_pieces<WHITE>() | p.all_pieces<BLACK>();
    const int pieces = count_bits(all);
    if (pieces <= 2) return true;
    if (pieces == 3 && !(both(PAWN) | both(ROOK) | both(QUEEN))) return true;
    const Bitboard bishops = both(BISHOP);
    // All pieces but two are bishops, and either none or all of them stand on DARK_SQUARES.
    return pieces == count_bits(bishops) + 2 && (!(bishops & DARK_SQUARES) || !(bishops & ~DARK_SQUARES));
}

Termination judge(const GameRecord& r, const Position& p, int legal, bool in_check, Rules rules) {
    if (legal == 0 && in_check) return CHECKMATE;
    if (rules == Rules::PGX ? pgx_insufficient_material(p) : game::is_insufficient_material(p))
        return INSUFFICIENT_MATERIAL;
    if (legal == 0) return STALEMATE;
    if (p.halfmove >= 100) return HALFMOVES;
    if (r.occurrences(rules == Rules::PGX ? PGX_UNMATCHED : FIDE_UNMATCHED) >= 3) return REPETITION;
    return NOT_OVER;
}

}  // namespace qvk::env
