// Attack tables built at load, and the hash keys built right after them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/zobrist.h"

namespace {

// Each pair is a (file step, rank step) that walk adds to s % 8 and s / 8, so {0, 1} heads toward
// rank 8 and {1, 0} toward the h file.
const int ROOK_DIRS[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
// Diagonal steps change file and rank together by one, so from a1 the {1, 1} step passes b2, c3
// and on to h8.
const int BISHOP_DIRS[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};

// A ray walk: every square up to and including the first occupied one.
Bitboard walk(int s, Bitboard occ, const int (&dirs)[4][2]) {
    Bitboard out = 0;
    for (const auto& d : dirs) {
        // The first square tried is one step off s. File and rank are bounded separately, so a ray
        // ends at the edge and never wraps: from h1 the {1, 0} step gives file 8 and adds nothing.
        int f = s % 8 + d[0], r = s / 8 + d[1];
        while (f >= 0 && f < 8 && r >= 0 && r < 8) {
            const Bitboard b = Bitboard(1) << (8 * r + f);
            out |= b;
            // The occupied square is added before the break, so the first blocker counts as
            // attacked; walk takes no colour, so a blocker of either side is included.
            if (occ & b) break;
            f += d[0];
            r += d[1];
        }
    }
    return out;
}

// Sets the bit of each of the n steps from s that lands on the board and drops the rest: a knight
// on a1 keeps only c2 (bit 10) and b3 (bit 17), giving the 0x20400 checked below.
Bitboard leaper(int s, const int (*steps)[2], int n) {
    Bitboard out = 0;
    for (int i = 0; i < n; i++) {
        const int f = s % 8 + steps[i][0], r = s / 8 + steps[i][1];
        if (f >= 0 && f < 8 && r >= 0 && r < 8) out |= Bitboard(1) << (8 * r + f);
    }
    return out;
}

// A random subset of mask, of varying density.
Bitboard random_subset(std::mt19937_64& rng, Bitboard mask) {
    // Three densities: the AND of two draws keeps about a quarter of the bits, the OR about three
    // quarters, one draw about half, so both sparse and crowded occupancies are tried.
    switch (rng() % 3) {
    case 0: return rng() & rng() & mask;
    case 1: return (rng() | rng()) & mask;
    default: return rng() & mask;
    }
}

}  // namespace

// The step lists are the reference. Pawn steps go one file aside and one rank forward, up for
// White and down for Black, so a white pawn on h8 or a black pawn on a1 attacks nothing.
TEST(FixedTables, LeaperRowsMatchTheirGeometry) {
    const int knight[8][2] = {{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}};
    const int king[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    const int white_pawn[2][2] = {{-1, 1}, {1, 1}};
    const int black_pawn[2][2] = {{-1, -1}, {1, -1}};
    for (int s = 0; s < 64; s++) {
        EXPECT_EQ(KNIGHT_ATTACKS[s], leaper(s, knight, 8)) << SQSTR[s];
        EXPECT_EQ(KING_ATTACKS[s], leaper(s, king, 8)) << SQSTR[s];
        EXPECT_EQ(WHITE_PAWN_ATTACKS[s], leaper(s, white_pawn, 2)) << SQSTR[s];
        EXPECT_EQ(BLACK_PAWN_ATTACKS[s], leaper(s, black_pawn, 2)) << SQSTR[s];
        // The colour-indexed table must agree row for row with the two per-colour tables.
        EXPECT_EQ(PAWN_ATTACKS[WHITE][s], WHITE_PAWN_ATTACKS[s]);
        EXPECT_EQ(PAWN_ATTACKS[BLACK][s], BLACK_PAWN_ATTACKS[s]);
    }
    EXPECT_EQ(KNIGHT_ATTACKS[a1], 0x20400u);
    EXPECT_EQ(KNIGHT_ATTACKS[e4], 0x0000284400442800u);
    EXPECT_EQ(KING_ATTACKS[a1], 0x302u);
    EXPECT_EQ(KING_ATTACKS[h8], 0x40C0000000000000u);
    EXPECT_EQ(WHITE_PAWN_ATTACKS[a1], 0x200u);
    EXPECT_EQ(WHITE_PAWN_ATTACKS[e4], 0x0000002800000000u);
    EXPECT_EQ(BLACK_PAWN_ATTACKS[e4], 0x280000u);
    EXPECT_EQ(BLACK_PAWN_ATTACKS[h8], 0x0040000000000000u);
    EXPECT_EQ(WHITE_PAWN_ATTACKS[h8], 0u);
    EXPECT_EQ(BLACK_PAWN_ATTACKS[a1], 0u);
}

// Exact constants for four squares, so any edit to these rows shows up here; whether lookups built
// on them give right attacks is left to the lookup tests.
TEST(FixedTables, PublishedMagicRows) {
    EXPECT_EQ(ROOK_MAGICS[a1], 0x0080001020400080u);
    EXPECT_EQ(ROOK_MAGICS[b1], 0x0040001000200040u);
    EXPECT_EQ(ROOK_MAGICS[e4], 0x0000040080080080u);
    EXPECT_EQ(ROOK_MAGICS[h8], 0x0001FFFAABFAD1A2u);
    EXPECT_EQ(BISHOP_MAGICS[a1], 0x0002020202020200u);
    EXPECT_EQ(BISHOP_MAGICS[b1], 0x0002020202020000u);
    EXPECT_EQ(BISHOP_MAGICS[e4], 0x0000840000802000u);
    EXPECT_EQ(BISHOP_MAGICS[h8], 0x0002020202020200u);
}

TEST(MagicTables, MasksAndShifts) {
    for (int s = 0; s < 64; s++) {
        // f is the file 0..7 from a to h and r the rank 0..7 from 1 to 8, matching a1 = 0 and h8 =
        // 63.
        const int f = s % 8, r = s / 8;
        // The relevant squares: the empty-board rays minus each ray's last square.
        Bitboard rook = 0, bishop = 0;
        for (int t = 0; t < 64; t++) {
            if (t == s) continue;
            const int tf = t % 8, tr = t / 8;
            const Bitboard b = Bitboard(1) << t;
            // A rook ray's last square cannot block anything beyond it, so it is left out: a1
            // keeps a2..a7 (0x0001010101010100) and b1..g1 (0x7E), twelve squares in all.
            if (tf == f && tr != 0 && tr != 7) rook |= b;
            if (tr == r && tf != 0 && tf != 7) rook |= b;
            // For bishops every ray ends on the border, so every border square is dropped.
            if ((tf - f == tr - r || tf - f == r - tr) && tf != 0 && tf != 7 && tr != 0 && tr != 7)
                bishop |= b;
        }
        EXPECT_EQ(ROOK_ATTACK_MASKS[s], rook) << SQSTR[s];
        EXPECT_EQ(BISHOP_ATTACK_MASKS[s], bishop) << SQSTR[s];
        // The shift is 64 minus the mask size, so shifting right by it keeps as many top bits as
        // the mask has squares; a1's twelve give 52.
        EXPECT_EQ(ROOK_ATTACK_SHIFTS[s], 64 - __builtin_popcountll(rook)) << SQSTR[s];
        EXPECT_EQ(BISHOP_ATTACK_SHIFTS[s], 64 - __builtin_popcountll(bishop)) << SQSTR[s];

        const bool edge_f = f == 0 || f == 7, edge_r = r == 0 || r == 7;
        // A rook mask has 12 squares on a corner, 11 on any other edge square and 10 inside, hence
        // 52, 53 and 54.
        EXPECT_EQ(ROOK_ATTACK_SHIFTS[s], edge_f && edge_r ? 52 : edge_f || edge_r ? 53 : 54) << SQSTR[s];
        // ring is 1 for the four centre squares, then 3, 5 and 7 on the border. e4 (f 4, r 3)
        // gives max(1, 1) = 1: its bishop mask has 9 squares, shift 55; rings 3 and 5 give 7 and 5
        // squares.
        const int ring = std::max(std::abs(2 * f - 7), std::abs(2 * r - 7));  // 1 centre ... 7 edge
        const int bishop_shift = edge_f && edge_r ? 58 : ring == 1 ? 55 : ring == 3 ? 57 : 59;
        EXPECT_EQ(BISHOP_ATTACK_SHIFTS[s], bishop_shift) << SQSTR[s];
    }
    EXPECT_EQ(ROOK_ATTACK_MASKS[a1], 0x000101010101017Eu);
    EXPECT_EQ(ROOK_ATTACK_SHIFTS[a1], 52);
    EXPECT_EQ(ROOK_ATTACK_SHIFTS[e4], 54);
    EXPECT_EQ(BISHOP_ATTACK_MASKS[a1], 0x0040201008040200u);
    EXPECT_EQ(BISHOP_ATTACK_SHIFTS[a1], 58);
    EXPECT_EQ(BISHOP_ATTACK_SHIFTS[e4], 55);
}

TEST(MagicTables, LookupsMatchTheReferenceOnRandomOccupancies) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        for (int n = 0; n < 400; n++) {
            // Squares outside the masks must not matter, so use whole-board occupancies too.
            const Bitboard occ = n % 2 ? random_subset(rng, ~Bitboard(0)) : random_subset(rng, ROOK_ATTACK_MASKS[s]);
            // The builder functions and the table lookups are each held against the same walk, so
            // a fault in either one fails on its own line.
            const Bitboard rook = walk(s, occ, ROOK_DIRS), bishop = walk(s, occ, BISHOP_DIRS);
            ASSERT_EQ(get_rook_attacks_for_init(s, occ), rook) << SQSTR[s] << std::hex << " occ " << occ;
            ASSERT_EQ(get_bishop_attacks_for_init(s, occ), bishop) << SQSTR[s] << std::hex << " occ " << occ;
            ASSERT_EQ(lookup_rook_attacks(s, occ), rook) << SQSTR[s] << std::hex << " occ " << occ;
            ASSERT_EQ(lookup_bishop_attacks(s, occ), bishop) << SQSTR[s] << std::hex << " occ " << occ;
            ASSERT_EQ(lookup_attacks(QUEEN, s, occ), rook | bishop);
            ASSERT_EQ(lookup_attacks(ROOK, s, occ), rook);
            ASSERT_EQ(lookup_attacks(BISHOP, s, occ), bishop);
            ASSERT_EQ(lookup_attacks(KNIGHT, s, occ), KNIGHT_ATTACKS[s]);
            ASSERT_EQ(lookup_attacks(KING, s, occ), KING_ATTACKS[s]);
            // Leapers ignore the occupancy, and PAWN gives 0 whatever the occupancy.
            ASSERT_EQ(lookup_attacks(PAWN, s, occ), 0u);
        }
    }
    EXPECT_EQ(lookup_rook_attacks(a1, 0), 0x01010101010101FEu);
    // The a4 blocker (bit 24) cuts the file: a2, a3 and a4 stay, plus b1..h1.
    EXPECT_EQ(lookup_rook_attacks(a1, 0x01000000), 0x00000000010101FEu);  // the a4 blocker included
}

TEST(MagicTables, EveryMaskSubsetOfACornerAndACentreSquare) {
    for (const Square s : {a1, h8, d4, e5}) {
        for (const bool rook : {true, false}) {
            const Bitboard mask = rook ? ROOK_ATTACK_MASKS[s] : BISHOP_ATTACK_MASKS[s];
            Bitboard subset = 0;
            do {
                const Bitboard got = rook ? lookup_rook_attacks(s, subset) : lookup_bishop_attacks(s, subset);
                ASSERT_EQ(got, walk(s, subset, rook ? ROOK_DIRS : BISHOP_DIRS)) << SQSTR[s];
                // Steps to the next subset of mask in increasing order and wraps to 0 after the
                // full mask, ending the loop; the do form tests the empty subset first. With mask
                // 1010: 0, 0010, 1000, 1010, then 0.
                subset = (subset - mask) & mask;
            } while (subset);
        }
    }
}

TEST(SlidingAttacks, OneLineAndTheSquareItselfDoesNotMatter) {
    std::mt19937_64 rng(6);
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        const Bitboard lines[4] = {MASK_FILE[file_index(s)], MASK_RANK[rank_index(s)],
                                   MASK_DIAGONAL[diagonal_index(s)], MASK_ANTI_DIAGONAL[anti_diagonal_index(s)]};
        for (int n = 0; n < 50; n++) {
            const Bitboard occ = rng();
            for (const Bitboard line : lines) {
                // The reference is the queen walk from s cut to the one line, so along a file it
                // equals the rook's file rays.
                const Bitboard expected = (walk(s, occ, ROOK_DIRS) | walk(s, occ, BISHOP_DIRS)) & line;
                ASSERT_EQ(sliding_attacks(s, occ, line), expected) << SQSTR[s];
                // Setting or clearing the bit of s itself must give the same result, checked both
                // ways.
                ASSERT_EQ(sliding_attacks(s, occ | SQUARE_BB[s], line), expected) << SQSTR[s];
                ASSERT_EQ(sliding_attacks(s, occ & ~SQUARE_BB[s], line), expected) << SQSTR[s];
            }
        }
    }
}

TEST(SlidingAttacks, ReverseIsTheBitReversal) {
    std::mt19937_64 rng(7);
    for (int n = 0; n < 2000; n++) {
        const Bitboard b = rng() & rng();
        Bitboard expected = 0;
        // Bit i goes to bit 63 - i, so a1 swaps with h8 and b1 with g8: the board turned half
        // round.
        for (int i = 0; i < 64; i++)
            if (b >> i & 1) expected |= Bitboard(1) << (63 - i);
        ASSERT_EQ(reverse(b), expected);
    }
}

TEST(SlidingAttacks, XrayLooksThroughTheGivenBlockersOnly) {
    // Rook on a1 with pieces on a3, a5 and c1: through a3 it sees a4 and a5; c1 is not a blocker.
    const Bitboard occ = SQUARE_BB[a3] | SQUARE_BB[a5] | SQUARE_BB[c1];
    EXPECT_EQ(get_xray_rook_attacks(a1, occ, SQUARE_BB[a3]), SQUARE_BB[a4] | SQUARE_BB[a5]);
    EXPECT_EQ(get_xray_rook_attacks(a1, occ, SQUARE_BB[a5]), 0u);  // a5 is not first on its ray
    // Through c1 to the board's edge.
    EXPECT_EQ(get_xray_rook_attacks(a1, occ, SQUARE_BB[c1] | SQUARE_BB[a3]),
              SQUARE_BB[a4] | SQUARE_BB[a5] | SQUARE_BB[d1] | SQUARE_BB[e1] | SQUARE_BB[f1] | SQUARE_BB[g1] |
                  SQUARE_BB[h1]);
    // Bishop on c1 through d2 up to f4.
    const Bitboard bocc = SQUARE_BB[d2] | SQUARE_BB[f4] | SQUARE_BB[b2];
    // d2 and b2 are looked through and are not in the result, since they are attacked already;
    // beyond them come e3, f4 (the next blocker) and a3.
    EXPECT_EQ(get_xray_bishop_attacks(c1, bocc, SQUARE_BB[d2] | SQUARE_BB[b2]),
              SQUARE_BB[e3] | SQUARE_BB[f4] | SQUARE_BB[a3]);
}

TEST(PawnSets, SetAttacksAreTheUnionOfSinglePawns) {
    std::mt19937_64 rng(8);
    for (int n = 0; n < 2000; n++) {
        const Bitboard pawns = rng() & rng();
        for (const Color c : {WHITE, BLACK}) {
            Bitboard expected = 0, rest = pawns;
            while (rest) expected |= PAWN_ATTACKS[c][pop_first_square(rest)];
            ASSERT_EQ(pawn_set_attacks(c, pawns), expected);
        }
        // The forms with the colour as a template argument must match the run-time colour forms.
        ASSERT_EQ(pawn_set_attacks<WHITE>(pawns), pawn_set_attacks(WHITE, pawns));
        ASSERT_EQ(pawn_set_attacks<BLACK>(pawns), pawn_set_attacks(BLACK, pawns));
    }
}

TEST(LineTables, BetweenAndLineForEveryPair) {
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            const int fi = i % 8, ri = i / 8, fj = j % 8, rj = j / 8;
            Bitboard between = 0, line = 0;
            if (i == j) {
                // A square paired with itself counts as sharing its file (and rank).
                line = MASK_FILE[fi] | MASK_RANK[ri];
                between = line & ~SQUARE_BB[i];
            } else if (fi == fj || ri == rj || std::abs(fi - fj) == std::abs(ri - rj)) {
                // df and dr are the signs of the differences, each -1, 0 or 1: a1 to c3 gives (1,
                // 1), and between holds b2 alone.
                const int df = (fj > fi) - (fj < fi), dr = (rj > ri) - (rj < ri);
                for (int f = fi + df, r = ri + dr; f != fj || r != rj; f += df, r += dr)
                    between |= Bitboard(1) << (8 * r + f);
                // t is on the line when (ft - fi, rt - ri) is parallel to (df, dr); for a1 and c3
                // that is the whole long diagonal, 0x8040201008040201. Pairs on no shared line
                // keep both masks 0, such as a1 and b3.
                for (int t = 0; t < 64; t++) {
                    const int ft = t % 8, rt = t / 8;
                    // Collinear with i along the same step: (t - i) is a multiple of (df, dr).
                    if ((ft - fi) * dr == (rt - ri) * df) line |= Bitboard(1) << t;
                }
            }
            ASSERT_EQ(SQUARES_BETWEEN_BB[i][j], between) << SQSTR[i] << SQSTR[j];
            ASSERT_EQ(LINE[i][j], line) << SQSTR[i] << SQSTR[j];
        }
    }
    EXPECT_EQ(SQUARES_BETWEEN_BB[a1][h8], 0x0040201008040200u);
    EXPECT_EQ(SQUARES_BETWEEN_BB[a1][a8], 0x0001010101010100u);
    EXPECT_EQ(SQUARES_BETWEEN_BB[a1][b3], 0u);
    // A square with itself: the e file and rank 4 without e4, so rank 4 reads 0xEF, missing bit 4.
    EXPECT_EQ(SQUARES_BETWEEN_BB[e4][e4], 0x10101010EF101010u);
    EXPECT_EQ(LINE[a1][c3], 0x8040201008040201u);
    EXPECT_EQ(LINE[b1][c1], 0xFFu);
    EXPECT_EQ(LINE[a1][b3], 0u);
    EXPECT_EQ(LINE[e4][e4], 0x10101010FF101010u);
}

TEST(PseudoLegal, EmptyBoardAttacks) {
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        // The pawn row is left 0.
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[PAWN][s], 0u);
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[KNIGHT][s], KNIGHT_ATTACKS[s]);
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[KING][s], KING_ATTACKS[s]);
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[ROOK][s], walk(s, 0, ROOK_DIRS));
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[BISHOP][s], walk(s, 0, BISHOP_DIRS));
        EXPECT_EQ(PSEUDO_LEGAL_ATTACKS[QUEEN][s], walk(s, 0, ROOK_DIRS) | walk(s, 0, BISHOP_DIRS));
    }
    // A queen on d4 over an empty board: 14 rook squares plus 13 bishop squares.
    EXPECT_EQ(count_bits(PSEUDO_LEGAL_ATTACKS[QUEEN][d4]), 27);
}

TEST(Initialisation, BuildingAgainChangesNothing) {
    struct Snapshot {
        // 4096 is 2^12, one row per subset of a twelve-square rook mask; 512 is 2^9 for the
        // largest bishop mask of nine squares.
        Bitboard rook[64][4096], bishop[64][512], between[64][64], line[64][64], pawn[2][64], pseudo[6][64];
        Bitboard rook_masks[64], bishop_masks[64];
        int rook_shifts[64], bishop_shifts[64];
        uint64_t keys[NPIECES][NSQUARES];
    };
    auto take = [](Snapshot& s) {
        std::memcpy(s.rook, ROOK_ATTACKS, sizeof s.rook);
        std::memcpy(s.bishop, BISHOP_ATTACKS, sizeof s.bishop);
        std::memcpy(s.between, SQUARES_BETWEEN_BB, sizeof s.between);
        std::memcpy(s.line, LINE, sizeof s.line);
        std::memcpy(s.pawn, PAWN_ATTACKS, sizeof s.pawn);
        std::memcpy(s.pseudo, PSEUDO_LEGAL_ATTACKS, sizeof s.pseudo);
        std::memcpy(s.rook_masks, ROOK_ATTACK_MASKS, sizeof s.rook_masks);
        std::memcpy(s.bishop_masks, BISHOP_ATTACK_MASKS, sizeof s.bishop_masks);
        std::memcpy(s.rook_shifts, ROOK_ATTACK_SHIFTS, sizeof s.rook_shifts);
        std::memcpy(s.bishop_shifts, BISHOP_ATTACK_SHIFTS, sizeof s.bishop_shifts);
        std::memcpy(s.keys, zobrist::zobrist_table, sizeof s.keys);
    };
    // Each snapshot holds more than two megabytes of bitboards, so both go on the heap, not the
    // stack.
    auto before = std::make_unique<Snapshot>(), after = std::make_unique<Snapshot>();
    take(*before);
    // Tables first, then the keys, as at load; building again must give the same bytes.
    initialise_all_databases();
    zobrist::initialise_zobrist_keys();
    take(*after);
    EXPECT_EQ(std::memcmp(before.get(), after.get(), sizeof(Snapshot)), 0);
}

TEST(ZobristKeys, XorshiftStarSequence) {
    uint64_t x = 0xCBCE9AB4A8B56F41u;
    for (int p = 0; p < NPIECES; p++) {
        for (int s = 0; s < NSQUARES; s++) {
            // An xorshift step with shifts 12, 25 and 27. Only the output is multiplied, not the
            // state, so the keys come from successive states in table order, piece by piece and
            // square by square within each piece.
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            ASSERT_EQ(zobrist::zobrist_table[p][s], x * 0x2545F4914F6CDD1Du) << p << " " << SQSTR[s];
        }
    }
    // The first key is also the hash that put_piece gives a lone white pawn on a1.
    EXPECT_EQ(zobrist::zobrist_table[WHITE_PAWN][a1], 0x99DB020B573BFC2Au);
    EXPECT_EQ(zobrist::zobrist_table[WHITE_PAWN][b1], 0x0CB999A207B56F6Du);
    EXPECT_EQ(zobrist::zobrist_table[NO_PIECE][h8], 0xFB4FFED99B87DFA4u);
}
