/*
 * Builds a Bits snapshot from a Position and answers attack questions over it with the core's
 * precomputed attack tables and slider lookups. bits_of merges both colours per piece type and
 * stores turn, castling rights and en passant square as passed in; every other function reads only
 * that snapshot. attacks_mask looks out from a square and attackers_mask looks in toward one.
 * pin_mask, checkers_mask and was_into_check loop over each king of a colour, so boards with no
 * king or several kings need no special case.
 */
#include "game/attack_queries.h"

namespace qvk::game {

Bits bits_of(const Position& p, Bitboard castling, Square ep) {
    Bits b;
    for (int t = 0; t < NPIECE_TYPES; t++)
        b.type[t] = p.bitboard_of(WHITE, PieceType(t)) | p.bitboard_of(BLACK, PieceType(t));
    b.color[WHITE] = p.all_pieces<WHITE>();
    b.color[BLACK] = p.all_pieces<BLACK>();
    b.occupied = b.color[WHITE] | b.color[BLACK];
    b.turn = p.turn();
    b.castling = castling;
    b.ep = ep;
    return b;
}

Bitboard attacks_mask(const Bits& b, int s) {
    const Bitboard sq = SQUARE_BB[s];
    const Square at = Square(s);
    // A pawn's colour picks its attack table, and any pawn not in the white set is read as black.
    if (sq & b.type[PAWN]) return PAWN_ATTACKS[(sq & b.color[WHITE]) ? WHITE : BLACK][s];
    if (sq & b.type[KNIGHT]) return PSEUDO_LEGAL_ATTACKS[KNIGHT][s];
    if (sq & b.type[KING]) return PSEUDO_LEGAL_ATTACKS[KING][s];
    Bitboard attacks = 0;
    // A queen sits in both slider sets, so its diagonal and orthogonal attacks are joined.
    if (sq & b.sliders_diag()) attacks = lookup_bishop_attacks(at, b.occupied);
    if (sq & b.sliders_orth()) attacks |= lookup_rook_attacks(at, b.occupied);
    return attacks;
}

Bitboard attackers_mask(const Bits& b, Color c, int s, Bitboard occupied) {
    const Square at = Square(s);
    // Each table is used in reverse: a knight on s attacks exactly the knights s would reach.
    // Pawns use the opposite colour's table, since a white pawn attacks s only if a black pawn on
    // s would attack its square. Colour is filtered once, at the end.
    const Bitboard attackers = (PSEUDO_LEGAL_ATTACKS[KING][s] & b.type[KING]) |
                               (PSEUDO_LEGAL_ATTACKS[KNIGHT][s] & b.type[KNIGHT]) |
                               (lookup_rook_attacks(at, occupied) & b.sliders_orth()) |
                               (lookup_bishop_attacks(at, occupied) & b.sliders_diag()) |
                               (PAWN_ATTACKS[~c][s] & b.type[PAWN]);
    return attackers & b.color[c];
}

namespace {

// The pin of s to one king: the first line from the king (file, rank, diagonals, in that order)
// that holds s decides; an enemy slider on it with nothing but s in between pins.
Bitboard pin_to(const Bits& b, Color c, int s, int king) {
    const Bitboard square = SQUARE_BB[s];
    // The king's own square is taken off the file and rank so that s equal to the king matches no
    // line and stays unpinned.
    const Bitboard file = MASK_FILE[file_index(Square(king))] & ~SQUARE_BB[king];
    const Bitboard rank = MASK_RANK[rank_index(Square(king))] & ~SQUARE_BB[king];
    const Bitboard diagonals = PSEUDO_LEGAL_ATTACKS[BISHOP][king];
    const Bitboard lines[3] = {file, rank, diagonals};
    const Bitboard sliders[3] = {b.sliders_orth(), b.sliders_orth(), b.sliders_diag()};
    for (int i = 0; i < 3; i++) {
        // Only the first line holding s is tried, and the loop then breaks.
        if (!(lines[i] & square)) continue;
        for (Bitboard snipers = lines[i] & sliders[i] & b.color[~c]; snipers;) {
            const int sniper = msb(snipers);
            snipers ^= SQUARE_BB[sniper];
            // A sniper pins when the only piece between it and the king is s. For example, with
            // the king on e1, s on e4 and an enemy rook on e8, e2 to e7 hold only e4, so the whole
            // e-file is returned.
            if ((between(sniper, king) & (b.occupied | square)) == square) return ray(king, sniper);
        }
        break;
    }
    // Every square means not pinned, which leaves pin_mask's intersection unchanged.
    return ~Bitboard(0);
}

}  // namespace

Bitboard pin_mask(const Bits& b, Color c, int s) {
    // Pins to each king are intersected; with no king the mask stays all squares.
    Bitboard mask = ~Bitboard(0);
    for (Bitboard kings = b.of(c, KING); kings;) {
        const int king = msb(kings);
        kings ^= SQUARE_BB[king];
        mask &= pin_to(b, c, s, king);
    }
    return mask;
}

Bitboard slider_blockers(const Bits& b, int king) {
    // Candidate snipers are enemy sliders on the king's empty-board rook or bishop lines; blockers
    // in between are found below.
    const Bitboard snipers = ((PSEUDO_LEGAL_ATTACKS[ROOK][king] & b.sliders_orth()) |
                              (PSEUDO_LEGAL_ATTACKS[BISHOP][king] & b.sliders_diag())) &
                             b.color[~b.turn];
    Bitboard blockers = 0;
    for (Bitboard s = snipers; s; s &= s - 1) {
        const Bitboard between_pieces = between(king, lsb(s)) & b.occupied;
        // Exactly one piece between (x & (x - 1) clears its only bit). It may be of either colour
        // until the final filter.
        if (between_pieces && !(between_pieces & (between_pieces - 1))) blockers |= between_pieces;
    }
    return blockers & b.color[b.turn];
}

Bitboard checkers_mask(const Bits& b) {
    Bitboard checkers = 0;
    for (Bitboard kings = b.of(b.turn, KING); kings; kings &= kings - 1)
        checkers |= attackers_mask(b, ~b.turn, lsb(kings));
    return checkers;
}

int unique_king(const Bits& b, Color c) {
    const Bitboard kings = b.of(c, KING);
    // A king set that is non-empty with a single bit means exactly one king.
    return kings && !(kings & (kings - 1)) ? lsb(kings) : -1;
}

bool was_into_check(const Bits& b) {
    // After a move the turn has passed, so the mover's kings are those of ~turn, attacked by the
    // side now to move.
    for (Bitboard kings = b.of(~b.turn, KING); kings; kings &= kings - 1)
        if (attackers_mask(b, b.turn, lsb(kings))) return true;
    return false;
}

}  // namespace qvk::game
