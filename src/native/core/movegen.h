#pragma once

// Legal move generation and the check test. The generator is strictly legal: it works out the
// attacked squares, the checkers and the pinned pieces first, and confines every piece to legal
// destinations with masks. It is made of one small step per piece kind (namespace movegen),
// called by Position::generate in numbered order; the order of the list is part of the interface:
//   king moves; then either the captures of a checking pawn or knight (the list ends there), or
//   en passant, castling, pinned sliders and pinned pawns (no check only); then knights, diagonal
//   sliders, straight sliders and pawns in fixed groups.
// Every set is walked from its lowest square up.

#include <cstddef>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/move.h"
#include "core/position.h"
#include "core/types.h"

namespace movegen {

// ---------------------------------------------------------------------------------------------
// Writing or counting
// ---------------------------------------------------------------------------------------------

// Writing stores each move at `list` and advances it; counting only advances the pointer by the
// number of moves a set stands for, so the pointer difference is the count and nothing is stored.
// All modes walk the same steps, so a count is always the length of the written list.

// The sets counted at perft leaves hold a few squares each: clearing bit by bit beats the
// bit-parallel count when there is no population count instruction.
template <GenMode Mode> inline int count_moves(Bitboard b) {
#if defined(__POPCNT__)
    return __builtin_popcountll(b);
#else
    if constexpr (Mode == COUNT_POPCNT) return __builtin_popcountll(b);
    return count_bits_sparse(b);
#endif
}

template <GenMode Mode> inline Move* add_one(Move* list, Move m) {
    if constexpr (Mode == WRITE) *list = m;
    return list + 1;
}

// One move of kind F from `from` to each square of `to`, by increasing destination.
template <MoveFlags F, GenMode Mode> inline Move* add_moves(Square from, Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(to);
    while (to) *list++ = Move(from, pop_first_square(to), F);
    return list;
}

// A piece's quiet moves, then its captures.
template <GenMode Mode>
inline Move* add_targets(Square from, Bitboard targets, Bitboard quiet, Bitboard capture, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(targets & (quiet | capture));
    list = add_moves<QUIET, WRITE>(from, targets & quiet, list);
    return add_moves<CAPTURE, WRITE>(from, targets & capture, list);
}

// Four moves to one destination, knight first.
template <bool Capture, GenMode Mode> inline Move* add_promotions(Square from, Square to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4;
    constexpr int base = Capture ? CAPTURE_PROMOTION_KNIGHT : PROMOTION_KNIGHT;
    *list++ = Move(from, to, MoveFlags(base));
    *list++ = Move(from, to, MoveFlags(base + 1));
    *list++ = Move(from, to, MoveFlags(base + 2));
    *list++ = Move(from, to, MoveFlags(base + 3));
    return list;
}

// Promotions from one pawn to each square of `to`.
template <bool Capture, GenMode Mode> inline Move* add_promotion_targets(Square from, Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4 * count_moves<Mode>(to);
    while (to) list = add_promotions<Capture, WRITE>(from, pop_first_square(to), list);
    return list;
}

// A pawn group: one move of kind F to each square of `to`, from the square Back steps behind.
template <MoveFlags F, int Back, GenMode Mode> inline Move* add_pawn_moves(Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + count_moves<Mode>(to);
    while (to) {
        const Square s = pop_first_square(to);
        *list++ = Move(Square(s - Back), s, F);
    }
    return list;
}

template <bool Capture, int Back, GenMode Mode> inline Move* add_pawn_promotions(Bitboard to, Move* list) {
    if constexpr (Mode != WRITE) return list + 4 * count_moves<Mode>(to);
    while (to) {
        const Square s = pop_first_square(to);
        list = add_promotions<Capture, WRITE>(Square(s - Back), s, list);
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// What the steps read
// ---------------------------------------------------------------------------------------------

// Step 1: both sides' pieces, computed once per call.
struct Sides {
    Bitboard us, them, all;
    Square our_king, their_king;
    Bitboard our_diag, our_orth;      // bishops and queens; rooks and queens
    Bitboard their_diag, their_orth;
};

// Step 4: the enemy pieces that give check, and the mover's pieces pinned to its king.
struct Pins {
    Bitboard checkers, pinned;
};

// Where a piece other than the king may go: onto an enemy piece (capture) or an empty square
// (quiet). Without check, everywhere; in check by a slider, onto it or between it and the king.
struct Masks {
    Bitboard capture, quiet;
};

template <Color Us> QVK_INLINE Sides sides_of(const Position& p) {
    constexpr Color Them = ~Us;
    Sides s;
    s.us = p.all_pieces<Us>();
    s.them = p.all_pieces<Them>();
    s.all = s.us | s.them;
    s.our_king = first_square(p.bitboard_of(Us, KING));
    s.their_king = first_square(p.bitboard_of(Them, KING));
    s.our_diag = p.diagonal_sliders<Us>();
    s.our_orth = p.orthogonal_sliders<Us>();
    s.their_diag = p.diagonal_sliders<Them>();
    s.their_orth = p.orthogonal_sliders<Them>();
    return s;
}

// The mover's pieces other than the king that attack sq.
template <Color Us> QVK_INLINE Bitboard attackers_of(const Position& p, const Sides& s, Square sq) {
    return (PAWN_ATTACKS[~Us][sq] & p.bitboard_of(Us, PAWN)) |
           (PSEUDO_LEGAL_ATTACKS[KNIGHT][sq] & p.bitboard_of(Us, KNIGHT)) |
           (lookup_bishop_attacks(sq, s.all) & s.our_diag) | (lookup_rook_attacks(sq, s.all) & s.our_orth);
}

// ---------------------------------------------------------------------------------------------
// The steps, in the order Position::generate calls them
// ---------------------------------------------------------------------------------------------

// Step 2: every square the opponent attacks, with our king lifted off the board so that it cannot
// hide behind itself on the line of a checking slider.
template <Color Us> QVK_INLINE Bitboard danger_squares(const Position& p, const Sides& s) {
    constexpr Color Them = ~Us;
    Bitboard danger =
        pawn_set_attacks<Them>(p.bitboard_of(Them, PAWN)) | PSEUDO_LEGAL_ATTACKS[KING][s.their_king];
    Bitboard bb = p.bitboard_of(Them, KNIGHT);
    while (bb) danger |= PSEUDO_LEGAL_ATTACKS[KNIGHT][pop_first_square(bb)];
    const Bitboard occ_without_king = s.all ^ SQUARE_BB[s.our_king];
    bb = s.their_diag;
    while (bb) danger |= lookup_bishop_attacks(pop_first_square(bb), occ_without_king);
    bb = s.their_orth;
    while (bb) danger |= lookup_rook_attacks(pop_first_square(bb), occ_without_king);
    return danger;
}

// Step 3: king steps to empty squares, then king captures; written first in every case.
template <GenMode Mode> QVK_INLINE Move* king_moves(const Sides& s, Bitboard danger, Move* list) {
    const Bitboard targets = PSEUDO_LEGAL_ATTACKS[KING][s.our_king] & ~(s.us | danger);
    return add_targets<Mode>(s.our_king, targets, ~s.them, s.them, list);
}

// Step 4: looking from the king with only enemy pieces as blockers finds each line's first enemy
// piece; the own pieces in between decide check (none) or pin (one).
template <Color Us> QVK_INLINE Pins checkers_and_pins(const Position& p, const Sides& s) {
    constexpr Color Them = ~Us;
    Pins pins;
    pins.checkers = (PSEUDO_LEGAL_ATTACKS[KNIGHT][s.our_king] & p.bitboard_of(Them, KNIGHT)) |
                    (PAWN_ATTACKS[Us][s.our_king] & p.bitboard_of(Them, PAWN));
    pins.pinned = 0;
    Bitboard candidates = (lookup_rook_attacks(s.our_king, s.them) & s.their_orth) |
                          (lookup_bishop_attacks(s.our_king, s.them) & s.their_diag);
    while (candidates) {
        const Square sq = pop_first_square(candidates);
        const Bitboard between = SQUARES_BETWEEN_BB[s.our_king][sq] & s.us;
        if (between == 0)
            pins.checkers |= SQUARE_BB[sq];
        else if ((between & (between - 1)) == 0)
            pins.pinned |= between;
    }
    return pins;
}

// En passant belongs to the side to move, and only a square that a double push of the enemy can
// just have skipped counts: on the mover's sixth rank, empty, with the square the pawn left empty
// and the enemy pawn just beyond. A bogus square from FEN text is stored and written back but
// never captures anything.
template <Color Us> QVK_INLINE bool en_passant_possible(const Position& p, Square epsq) {
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    constexpr Piece TheirPawn = piece_of(~Us, PAWN);
    if (epsq == NO_SQUARE || p.turn() != Us || p.at(epsq) != NO_PIECE) return false;
    return rank_index(epsq) == rank_seen_from(Us, 5) && p.at(epsq - Up) == TheirPawn &&
           p.at(epsq + Up) == NO_PIECE;
}

// With the capturer on the en passant square and both pawns off their squares, no enemy slider
// may see the king. This is the rank case of two pawns vanishing at once, and also covers the
// diagonal openings that only inconsistent FEN text can create.
template <Color Us> QVK_INLINE bool en_passant_safe(const Sides& s, Square from, Square epsq) {
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    const Bitboard occ = (s.all ^ SQUARE_BB[from] ^ SQUARE_BB[epsq - Up]) | SQUARE_BB[epsq];
    return !(lookup_rook_attacks(s.our_king, occ) & s.their_orth) &&
           !(lookup_bishop_attacks(s.our_king, occ) & s.their_diag);
}

// Step 6.1-6.2, check by a pawn or knight: only taking the checker helps. The pawn that has just
// made its double push may go en passant; then every unpinned attacker of the checker takes it,
// all kinds together by square, a pawn on the seventh rank with the four capture-promotions.
template <Color Us, GenMode Mode>
QVK_INLINE Move* captures_of_checker(const Position& p, const Sides& s, Square checker, Bitboard not_pinned,
                                     Move* list) {
    constexpr Color Them = ~Us;
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    constexpr Piece OurPawn = piece_of(Us, PAWN);
    constexpr int Rank7 = rank_seen_from(Us, 6);

    // 6.1
    const Square epsq = p.history[p.ply()].epsq;
    if (p.at(checker) == piece_of(Them, PAWN) && en_passant_possible<Us>(p, epsq) && checker == epsq - Up) {
        Bitboard bb = PAWN_ATTACKS[Them][epsq] & p.bitboard_of(OurPawn) & not_pinned;
        while (bb) {
            const Square sq = pop_first_square(bb);
            if (en_passant_safe<Us>(s, sq, epsq)) list = add_one<Mode>(list, Move(sq, epsq, EN_PASSANT));
        }
    }
    // 6.2
    Bitboard bb = attackers_of<Us>(p, s, checker) & not_pinned;
    while (bb) {
        const Square sq = pop_first_square(bb);
        if (p.at(sq) == OurPawn && rank_index(sq) == Rank7)
            list = add_promotions<true, Mode>(sq, checker, list);
        else
            list = add_one<Mode>(list, Move(sq, checker, CAPTURE));
    }
    return list;
}

// Step 7.1: en passant without check, unpinned pawns first, then at most one pawn pinned along the
// capture's own line.
template <Color Us, GenMode Mode>
QVK_INLINE Move* en_passant_moves(const Position& p, const Sides& s, Bitboard pinned, Move* list) {
    constexpr Color Them = ~Us;
    const Square epsq = p.history[p.ply()].epsq;
    if (!en_passant_possible<Us>(p, epsq)) return list;
    const Bitboard takers = PAWN_ATTACKS[Them][epsq] & p.bitboard_of(Us, PAWN);
    Bitboard bb = takers & ~pinned;
    while (bb) {
        const Square sq = pop_first_square(bb);
        if (en_passant_safe<Us>(s, sq, epsq)) list = add_one<Mode>(list, Move(sq, epsq, EN_PASSANT));
    }
    bb = takers & pinned & LINE[epsq][s.our_king];
    if (bb) {
        const Square sq = first_square(bb);
        if (en_passant_safe<Us>(s, sq, epsq)) list = add_one<Mode>(list, Move(sq, epsq, EN_PASSANT));
    }
    return list;
}

// Step 7.2: castling needs the right, a free and safe path (the b-file square may be attacked),
// and the king and rook really on their home squares.
template <Color Us, GenMode Mode>
QVK_INLINE Move* castling_moves(const Position& p, const Sides& s, Bitboard danger, Move* list) {
    constexpr Square KingHome = Us == WHITE ? e1 : e8;
    constexpr Square KingSideRook = Us == WHITE ? h1 : h8, QueenSideRook = Us == WHITE ? a1 : a8;
    constexpr Square KingSideTarget = Us == WHITE ? g1 : g8, QueenSideTarget = Us == WHITE ? c1 : c8;
    constexpr Bitboard MayBeAttacked = SQUARE_BB[Us == WHITE ? b1 : b8];
    constexpr Piece OurKing = piece_of(Us, KING), OurRook = piece_of(Us, ROOK);

    const Bitboard entry = p.history[p.ply()].entry;
    if (!(entry & oo_mask<Us>()) && !((s.all | danger) & oo_blockers_mask<Us>()) && p.at(KingHome) == OurKing &&
        p.at(KingSideRook) == OurRook)
        list = add_one<Mode>(list, Move(KingHome, KingSideTarget, OO));
    if (!(entry & ooo_mask<Us>()) && !((s.all | (danger & ~MayBeAttacked)) & ooo_blockers_mask<Us>()) &&
        p.at(KingHome) == OurKing && p.at(QueenSideRook) == OurRook)
        list = add_one<Mode>(list, Move(KingHome, QueenSideTarget, OOO));
    return list;
}

// Step 7.3: pinned bishops, rooks and queens move along their pin line. Pinned knights never move.
template <GenMode Mode>
QVK_INLINE Move* pinned_slider_moves(const Position& p, const Sides& s, Bitboard pinned, const Masks& m,
                                     Move* list) {
    Bitboard bb = pinned & (s.our_diag | s.our_orth);
    while (bb) {
        const Square sq = pop_first_square(bb);
        const Bitboard targets = lookup_attacks(piece_type_of(p.at(sq)), sq, s.all) & LINE[s.our_king][sq];
        list = add_targets<Mode>(sq, targets, m.quiet, m.capture, list);
    }
    return list;
}

// Step 7.4: a pinned pawn captures its pinner and pushes along a file pin; on the seventh rank it
// can only capture-promote onto the pinner.
template <Color Us, GenMode Mode>
QVK_INLINE Move* pinned_pawn_moves(const Position& p, const Sides& s, Bitboard pinned, const Masks& m,
                                   Move* list) {
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    constexpr Bitboard Rank3 = MASK_RANK[rank_seen_from(Us, 2)];
    constexpr int Rank7 = rank_seen_from(Us, 6);

    Bitboard bb = pinned & p.bitboard_of(Us, PAWN);
    while (bb) {
        const Square sq = pop_first_square(bb);
        const Bitboard line = LINE[s.our_king][sq];
        if (rank_index(sq) == Rank7) {
            list = add_promotion_targets<true, Mode>(sq, PAWN_ATTACKS[Us][sq] & m.capture & line, list);
            continue;
        }
        list = add_moves<CAPTURE, Mode>(sq, PAWN_ATTACKS[Us][sq] & s.them & line, list);
        const Bitboard one = shift_toward<Up>(SQUARE_BB[sq]) & ~s.all & line;
        if (one) {
            list = add_one<Mode>(list, Move(sq, sq + Up, QUIET));
            if (shift_toward<Up>(one & Rank3) & ~s.all & line)
                list = add_one<Mode>(list, Move(sq, sq + Up + Up, DOUBLE_PUSH));
        }
    }
    return list;
}

// Steps 8.1-8.3: unpinned knights (P = KNIGHT), bishops and queens by their diagonal moves
// (BISHOP), rooks and queens by their straight moves (ROOK); piece by piece, quiet moves first.
template <PieceType P, GenMode Mode>
QVK_INLINE Move* piece_moves(Bitboard pieces, Bitboard occ, const Masks& m, Move* list) {
    while (pieces) {
        const Square sq = pop_first_square(pieces);
        list = add_targets<Mode>(sq, lookup_attacks<P>(sq, occ), m.quiet, m.capture, list);
    }
    return list;
}

// Step 8.4: unpinned pawns in groups, each group by destination square: single pushes, double
// pushes, captures in the first and then the second direction, then the same for promotions.
template <Color Us, GenMode Mode>
QVK_INLINE Move* pawn_moves(const Position& p, const Sides& s, Bitboard not_pinned, const Masks& m, Move* list) {
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    constexpr Direction UpLeft = direction_seen_from(Us, NORTH_WEST);  // first capture direction
    constexpr Direction UpRight = direction_seen_from(Us, NORTH_EAST);
    constexpr Bitboard Rank7 = MASK_RANK[rank_seen_from(Us, 6)];
    constexpr Bitboard Rank3 = MASK_RANK[rank_seen_from(Us, 2)];

    const Bitboard free_pawns = p.bitboard_of(Us, PAWN) & not_pinned;

    // 8.4.1-8.4.4 Pawns that do not promote. A double push may block a check that the single step
    // cannot, so the single step needs only an empty square.
    Bitboard bb = free_pawns & ~Rank7;
    Bitboard singles = shift_toward<Up>(bb) & ~s.all;
    const Bitboard doubles = shift_toward<Up>(singles & Rank3) & m.quiet;
    singles &= m.quiet;
    list = add_pawn_moves<QUIET, Up, Mode>(singles, list);
    list = add_pawn_moves<DOUBLE_PUSH, 2 * Up, Mode>(doubles, list);
    list = add_pawn_moves<CAPTURE, UpLeft, Mode>(shift_toward<UpLeft>(bb) & m.capture, list);
    list = add_pawn_moves<CAPTURE, UpRight, Mode>(shift_toward<UpRight>(bb) & m.capture, list);

    // 8.4.5-8.4.7 Pawns on the seventh rank.
    bb = free_pawns & Rank7;
    if (bb) {
        list = add_pawn_promotions<false, Up, Mode>(shift_toward<Up>(bb) & m.quiet, list);
        list = add_pawn_promotions<true, UpLeft, Mode>(shift_toward<UpLeft>(bb) & m.capture, list);
        list = add_pawn_promotions<true, UpRight, Mode>(shift_toward<UpRight>(bb) & m.capture, list);
    }
    return list;
}

}  // namespace movegen

// ---------------------------------------------------------------------------------------------
// The generator and the check test
// ---------------------------------------------------------------------------------------------

// Writes every legal move of Us from `list` on and returns the end (or, counting, only moves the
// pointer). Leaves the checkers and pinned pieces in the position.
template <Color Us, GenMode Mode> QVK_INLINE Move* Position::generate(Move* list) {
    using namespace movegen;
    constexpr Color Them = ~Us;

    // 1. Sets.
    const Sides s = sides_of<Us>(*this);

    // 2. Danger.
    const Bitboard danger = danger_squares<Us>(*this, s);

    // 3. King moves come first in every case.
    list = king_moves<Mode>(s, danger, list);

    // 4. Checkers and pins.
    const Pins pins = checkers_and_pins<Us>(*this, s);
    checkers = pins.checkers;
    pinned = pins.pinned;
    const Bitboard not_pinned = ~pins.pinned;

    // 5. Two checkers or more: only the king moves.
    if (pins.checkers & (pins.checkers - 1)) return list;

    Masks m;
    if (pins.checkers) {
        // 6. Single check: taking a pawn or knight is all there is (6.1, 6.2); a slider can also
        // be blocked (6.3).
        const Square checker = first_square(pins.checkers);
        if (board[checker] == piece_of(Them, PAWN) || board[checker] == piece_of(Them, KNIGHT))
            return captures_of_checker<Us, Mode>(*this, s, checker, not_pinned, list);
        m = {pins.checkers, SQUARES_BETWEEN_BB[s.our_king][checker]};
    } else {
        // 7. No check.
        m = {s.them, ~s.all};
        list = en_passant_moves<Us, Mode>(*this, s, pins.pinned, list);
        list = castling_moves<Us, Mode>(*this, s, danger, list);
        list = pinned_slider_moves<Mode>(*this, s, pins.pinned, m, list);
        list = pinned_pawn_moves<Us, Mode>(*this, s, pins.pinned, m, list);
    }

    // 8. Free pieces.
    list = piece_moves<KNIGHT, Mode>(bitboard_of(Us, KNIGHT) & not_pinned, s.all, m, list);
    list = piece_moves<BISHOP, Mode>(s.our_diag & not_pinned, s.all, m, list);
    list = piece_moves<ROOK, Mode>(s.our_orth & not_pinned, s.all, m, list);
    list = pawn_moves<Us, Mode>(*this, s, not_pinned, m, list);

    // 9.
    return list;
}

// Out of check, a move of an unpinned piece other than the king cannot expose the king, so one
// free square for such a pawn push or knight or slider move is a legal move. Anything else (check,
// only the king or pinned pieces able to move, en passant, castling) takes the full count.
template <Color Us> inline bool Position::has_legal_move() {
    using namespace movegen;
    constexpr Direction Up = direction_seen_from(Us, NORTH);
    const Sides s = sides_of<Us>(*this);
    const Pins pins = checkers_and_pins<Us>(*this, s);
    if (!pins.checkers) {
        checkers = 0;
        pinned = pins.pinned;
        const Bitboard free = ~pins.pinned;
        if (shift_toward<Up>(bitboard_of(Us, PAWN) & free) & ~s.all) return true;
        const Bitboard reach = ~s.us;
        Bitboard bb = bitboard_of(Us, KNIGHT) & free;
        while (bb)
            if (PSEUDO_LEGAL_ATTACKS[KNIGHT][pop_first_square(bb)] & reach) return true;
        bb = s.our_diag & free;
        while (bb)
            if (lookup_bishop_attacks(pop_first_square(bb), s.all) & reach) return true;
        bb = s.our_orth & free;
        while (bb)
            if (lookup_rook_attacks(pop_first_square(bb), s.all) & reach) return true;
    }
    return count_legals<Us>() != 0;
}

template <Color C> inline bool Position::in_check() const {
    const Square k = first_square(piece_bb[piece_of(C, KING)]);
    const Bitboard all = all_pieces<WHITE>() | all_pieces<BLACK>();
    return (PAWN_ATTACKS[C][k] & piece_bb[piece_of(~C, PAWN)]) |
           (PSEUDO_LEGAL_ATTACKS[KNIGHT][k] & piece_bb[piece_of(~C, KNIGHT)]) |
           (lookup_bishop_attacks(k, all) & diagonal_sliders<~C>()) |
           (lookup_rook_attacks(k, all) & orthogonal_sliders<~C>());
}

inline Move* Position::generate_legals(Move* list) {
    return side_to_play == WHITE ? generate_legals<WHITE>(list) : generate_legals<BLACK>(list);
}
inline int Position::count_legals() {
    if (side_to_play == WHITE) return CPU_HAS_POPCNT ? count_legals_popcnt<WHITE>() : count_legals<WHITE>();
    return CPU_HAS_POPCNT ? count_legals_popcnt<BLACK>() : count_legals<BLACK>();
}
inline bool Position::has_legal_move() {
    return side_to_play == WHITE ? has_legal_move<WHITE>() : has_legal_move<BLACK>();
}
inline bool Position::in_check() const { return side_to_play == WHITE ? in_check<WHITE>() : in_check<BLACK>(); }

// The legal moves of Us, built around one generate_legals call. The slots are not cleared: only
// the written part is ever read.
template <Color Us> class MoveList {
public:
    explicit MoveList(Position& p) : last(p.generate_legals<Us>(list)) {}

    const Move* begin() const { return list; }
    const Move* end() const { return last; }
    size_t size() const { return size_t(last - list); }

private:
    Move list[MAX_MOVES];
    Move* last;
};
