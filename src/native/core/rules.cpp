/*
 * Judges placements given as per-piece sets, folding the separate tests into error flags, and over
 * a whole Position classifies its state, finds the en passant square worth recording and writes
 * moves as UCI text.
 */
#include "core/rules.h"

namespace qvk {

uint32_t king_errors(const PieceSets& s) {
    uint32_t e = 0;
    const int white = count_bits(s.of[WHITE_KING]), black = count_bits(s.of[BLACK_KING]);
    if (white == 0) e |= NO_WHITE_KING;
    if (white > 1) e |= TOO_MANY_WHITE_KINGS;
    if (black == 0) e |= NO_BLACK_KING;
    if (black > 1) e |= TOO_MANY_BLACK_KINGS;
    return e;
}

bool pawns_on_backrank(const PieceSets& s) {
    return (s.of[WHITE_PAWN] | s.of[BLACK_PAWN]) & (MASK_RANK[0] | MASK_RANK[7]);
}

bool kings_adjacent(const PieceSets& s) {
    return PSEUDO_LEGAL_ATTACKS[KING][first_square(s.of[WHITE_KING])] & s.of[BLACK_KING];
}

bool opposite_check(const PieceSets& s, Color turn) {
    const Square k = first_square(s.of[piece_of(~turn, KING)]);
    const Bitboard occ = s.occupied();
    const auto of = [&](PieceType t) { return s.of[piece_of(turn, t)]; };
    // Pawn checks are found from the king's square: with White to move and the Black king on d5,
    // PAWN_ATTACKS[BLACK][d5] is c4 and e4, the squares a White pawn checks from.
    return (PAWN_ATTACKS[~turn][k] & of(PAWN)) | (PSEUDO_LEGAL_ATTACKS[KNIGHT][k] & of(KNIGHT)) |
           (lookup_bishop_attacks(k, occ) & (of(BISHOP) | of(QUEEN))) | (lookup_rook_attacks(k, occ) & (of(ROOK) | of(QUEEN)));
}

bool ep_follows_double_push(const PieceSets& s, Color turn, Square ep) {
    // With White to move the square must be on rank index 5; for e6 the test below wants e6 and e7
    // empty and a Black pawn on e5.
    if (ep == NO_SQUARE || rank_index(ep) != (turn == WHITE ? 5 : 2)) return false;
    const int up = turn == WHITE ? 8 : -8;
    const Bitboard occ = s.occupied();
    return !(occ & SQUARE_BB[ep]) && !(occ & SQUARE_BB[ep + up]) &&
           (s.of[piece_of(~turn, PAWN)] & SQUARE_BB[ep - up]);
}

uint32_t position_errors(const PieceSets& s, Color turn, Square ep) {
    uint32_t e = king_errors(s);
    if (pawns_on_backrank(s)) e |= PAWNS_ON_BACKRANK;
    // Adjacency and check each look up one king square, so they run only when both king counts are
    // exactly one.
    if (!(e & KING_ERRORS)) {
        if (kings_adjacent(s)) e |= KINGS_ADJACENT;
        if (opposite_check(s, turn)) e |= OPPOSITE_CHECK;
    }
    if (ep != NO_SQUARE && !ep_follows_double_push(s, turn, ep)) e |= INVALID_EP_SQUARE;
    return e;
}

PositionState classify(Position& p, int& count, bool& check) {
    check = p.in_check();
    count = p.count_legals();
    if (count == 0) return check ? STATE_CHECKMATE : STATE_STALEMATE;
    return check ? STATE_CHECK : STATE_OPEN;
}

uint8_t castling_rights_in_place(const PieceSets& s, uint8_t rights) {
    // A square holding any other piece reads as NO_PIECE, which never matches the king or rook the
    // template asks for.
    return castling_rights_in_place(rights, [&s](Square sq) {
        for (const Piece pc : {WHITE_KING, WHITE_ROOK, BLACK_KING, BLACK_ROOK})
            if (s.of[pc] & SQUARE_BB[sq]) return pc;
        return NO_PIECE;
    });
}

Square attacked_ep_square(const Position& p) {
    const Square ep = ep_square(p);
    if (ep == NO_SQUARE) return NO_SQUARE;
    const Color us = p.turn();
    // PAWN_ATTACKS of the other colour from ep gives the squares from which a pawn of the mover
    // captures on ep.
    return PAWN_ATTACKS[~us][ep] & p.bitboard_of(us, PAWN) ? ep : NO_SQUARE;
}

Square legal_ep_square(const Position& p, const Move* begin, const Move* end) {
    for (const Move* m = begin; m != end; ++m)
        if (m->flags() == EN_PASSANT) return ep_square(p);
    return NO_SQUARE;
}

Square legal_ep_square(Position& p) {
    // The cheap pseudo-legal test runs first, so full generation is paid only when a pawn attacks
    // the square.
    if (attacked_ep_square(p) == NO_SQUARE) return NO_SQUARE;
    Move list[MAX_MOVES];
    return legal_ep_square(p, list, p.generate_legals(list));
}

int move_uci(Move m, char* out) {
    const char* from = SQSTR[m.from()];
    const char* to = SQSTR[m.to()];
    int n = 0;
    out[n++] = from[0];
    out[n++] = from[1];
    out[n++] = to[0];
    out[n++] = to[1];
    // The low two flag bits pick the promotion letter; the length is 4, or 5 with a promotion.
    if (m.flags() & PROMOTION_BIT) out[n++] = "nbrq"[m.flags() & 3];
    out[n] = '\0';
    return n;
}

}  // namespace qvk
