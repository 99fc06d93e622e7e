#pragma once

// Whether one move is legal, decided from the attack tables without listing the legal moves: what
// reading SAN needs, where the piece kind and the destination leave one or two candidates, and what
// the legal en passant square of a position needs. The answers are the generator's
// (core/movegen.h), including its reading of en passant in check.

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/movegen.h"
#include "core/position.h"

namespace qvk {

// Whether the mover's king stands unattacked once `m` is made: m moves a piece of Us by its own
// movement onto an empty or enemy square (castling aside). The captured piece, and for en passant
// the pawn behind the destination, no longer attacks or blocks.
template <Color Us> inline bool king_safe_after(const Position& p, Move m) {
    constexpr Color Them = ~Us;
    const Square from = m.from(), to = m.to();
    const Bitboard taken =
        m.flags() == EN_PASSANT ? SQUARE_BB[to - direction_seen_from(Us, NORTH)] : SQUARE_BB[to];
    const Bitboard occ = ((p.all_pieces<WHITE>() | p.all_pieces<BLACK>()) & ~SQUARE_BB[from] & ~taken) | SQUARE_BB[to];
    const Bitboard left = ~taken & ~SQUARE_BB[to];
    const Square king = p.at(from) == piece_of(Us, KING) ? to : first_square(p.bitboard_of(Us, KING));
    if ((PAWN_ATTACKS[Us][king] & p.bitboard_of(Them, PAWN) & left) |
        (PSEUDO_LEGAL_ATTACKS[KNIGHT][king] & p.bitboard_of(Them, KNIGHT) & left) |
        (PSEUDO_LEGAL_ATTACKS[KING][king] & p.bitboard_of(Them, KING)))
        return false;
    // A slider's table is read only when one stands on a line with the king on an empty board.
    const Bitboard diagonal = p.diagonal_sliders<Them>() & left, straight = p.orthogonal_sliders<Them>() & left;
    if ((PSEUDO_LEGAL_ATTACKS[BISHOP][king] & diagonal) && (lookup_bishop_attacks(king, occ) & diagonal)) return false;
    return !((PSEUDO_LEGAL_ATTACKS[ROOK][king] & straight) && (lookup_rook_attacks(king, occ) & straight));
}

// Whether the pawn of Us on `from` may take en passant now. Besides a square a double push has just
// skipped and a safe king, the generator asks that a checked side takes the pawn that gives check:
// an en passant capture never blocks a slider's check.
template <Color Us> inline bool en_passant_legal(const Position& p, Square from) {
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    const Square ep = p.history[p.ply()].epsq;
    if (!movegen::en_passant_possible<Us>(p, ep) || p.at(from) != piece_of(Us, PAWN) ||
        !(PAWN_ATTACKS[Us][from] & SQUARE_BB[ep]))
        return false;
    const Bitboard checkers = movegen::checkers_and_pins<Us>(p, movegen::sides_of<Us>(p)).checkers;
    if (checkers && checkers != SQUARE_BB[ep - Up]) return false;
    return king_safe_after<Us>(p, Move(from, ep, EN_PASSANT));
}

// The en passant square of p when a legal capture onto it exists, else NO_SQUARE.
template <Color Us> inline Square legal_en_passant_square(const Position& p) {
    const Square ep = p.history[p.ply()].epsq;
    if (ep == NO_SQUARE) return NO_SQUARE;
    for (Bitboard b = PAWN_ATTACKS[~Us][ep] & p.bitboard_of(Us, PAWN); b;)
        if (en_passant_legal<Us>(p, pop_first_square(b))) return ep;
    return NO_SQUARE;
}

}  // namespace qvk
