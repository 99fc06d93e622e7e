#pragma once

// Attack tables: the fixed leaper tables and magic multipliers, the tables computed from them at
// load, their builders, and the lookups the move generator reads them through.

#include <array>

#include "core/bitboard.h"
#include "core/types.h"

namespace detail {
constexpr Bitboard leaper_attacks(int s, const int (*steps)[2], int n) {
    Bitboard b = 0;
    for (int i = 0; i < n; i++) {
        int f = (s & 7) + steps[i][0], r = (s >> 3) + steps[i][1];
        if (f >= 0 && f < 8 && r >= 0 && r < 8) b |= Bitboard(1) << (8 * r + f);
    }
    return b;
}
constexpr int KNIGHT_STEPS[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2},
                                    {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
constexpr int KING_STEPS[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1},
                                  {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
constexpr int WHITE_PAWN_STEPS[2][2] = {{-1, 1}, {1, 1}};
constexpr int BLACK_PAWN_STEPS[2][2] = {{-1, -1}, {1, -1}};
template <int N> constexpr std::array<Bitboard, 64> make_leaper_table(const int (&steps)[N][2]) {
    std::array<Bitboard, 64> t{};
    for (int s = 0; s < 64; s++) t[s] = leaper_attacks(s, steps, N);
    return t;
}
}  // namespace detail

// Fixed leaper tables. A pawn's entry does not depend on whether a pawn could stand there.
inline constexpr std::array<Bitboard, 64> KNIGHT_ATTACKS =
    detail::make_leaper_table(detail::KNIGHT_STEPS);
inline constexpr std::array<Bitboard, 64> KING_ATTACKS = detail::make_leaper_table(detail::KING_STEPS);
inline constexpr std::array<Bitboard, 64> WHITE_PAWN_ATTACKS =
    detail::make_leaper_table(detail::WHITE_PAWN_STEPS);
inline constexpr std::array<Bitboard, 64> BLACK_PAWN_ATTACKS =
    detail::make_leaper_table(detail::BLACK_PAWN_STEPS);

extern const Bitboard ROOK_MAGICS[64];
extern const Bitboard BISHOP_MAGICS[64];

// Built by initialise_core (core/startup.h), read-only afterwards. Fixed row widths of
// 4096 and 512 slots keep the index free of per-square offsets.
extern Bitboard ROOK_ATTACK_MASKS[64];
extern int ROOK_ATTACK_SHIFTS[64];
extern Bitboard ROOK_ATTACKS[64][4096];
extern Bitboard BISHOP_ATTACK_MASKS[64];
extern int BISHOP_ATTACK_SHIFTS[64];
extern Bitboard BISHOP_ATTACKS[64][512];
extern Bitboard SQUARES_BETWEEN_BB[64][64];
extern Bitboard LINE[64][64];
extern Bitboard PAWN_ATTACKS[NCOLORS][64];
extern Bitboard PSEUDO_LEGAL_ATTACKS[NPIECE_TYPES][64];

// The slow, table-free reference that fills the tables.
Bitboard reverse(Bitboard b);
Bitboard sliding_attacks(Square s, Bitboard occ, Bitboard mask);
Bitboard get_rook_attacks_for_init(Square s, Bitboard occ);
Bitboard get_bishop_attacks_for_init(Square s, Bitboard occ);

// Each builder writes its tables completely; initialise_all_databases runs them in this order.
void initialise_rook_attacks();
void initialise_bishop_attacks();
void initialise_squares_between();
void initialise_line();
void initialise_pseudo_legal();
void initialise_all_databases();

inline Bitboard lookup_rook_attacks(Square s, Bitboard occ) {
    return ROOK_ATTACKS[s][((occ & ROOK_ATTACK_MASKS[s]) * ROOK_MAGICS[s]) >> ROOK_ATTACK_SHIFTS[s]];
}

inline Bitboard lookup_bishop_attacks(Square s, Bitboard occ) {
    return BISHOP_ATTACKS[s]
                         [((occ & BISHOP_ATTACK_MASKS[s]) * BISHOP_MAGICS[s]) >> BISHOP_ATTACK_SHIFTS[s]];
}

// Rays that start with a blocker from `blockers`: the squares behind it up to the next piece.
Bitboard get_xray_rook_attacks(Square s, Bitboard occ, Bitboard blockers);
Bitboard get_xray_bishop_attacks(Square s, Bitboard occ, Bitboard blockers);

// The same with the piece type fixed at compile time, for the move generator's loops.
template <PieceType P> inline Bitboard lookup_attacks(Square s, Bitboard occ) {
    switch (P) {
    case ROOK: return lookup_rook_attacks(s, occ);
    case BISHOP: return lookup_bishop_attacks(s, occ);
    case QUEEN: return lookup_rook_attacks(s, occ) | lookup_bishop_attacks(s, occ);
    default: return PSEUDO_LEGAL_ATTACKS[P][s];
    }
}

inline Bitboard lookup_attacks(PieceType pt, Square s, Bitboard occ) {
    switch (pt) {
    case ROOK: return lookup_rook_attacks(s, occ);
    case BISHOP: return lookup_bishop_attacks(s, occ);
    case QUEEN: return lookup_rook_attacks(s, occ) | lookup_bishop_attacks(s, occ);
    default: return PSEUDO_LEGAL_ATTACKS[pt][s];
    }
}

// Squares attacked by every pawn of colour C at once.
template <Color C> constexpr Bitboard pawn_set_attacks(Bitboard pawns) {
    return C == WHITE ? shift_toward<NORTH_WEST>(pawns) | shift_toward<NORTH_EAST>(pawns)
                      : shift_toward<SOUTH_WEST>(pawns) | shift_toward<SOUTH_EAST>(pawns);
}

inline Bitboard pawn_set_attacks(Color c, Bitboard pawns) {
    return c == WHITE ? pawn_set_attacks<WHITE>(pawns) : pawn_set_attacks<BLACK>(pawns);
}
