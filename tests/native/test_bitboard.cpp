// Core types, constant tables and bit operations.

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "core/bitboard.h"
#include "core/types.h"

namespace {

// Sets of every density: sparse, dense and in between.
Bitboard random_set(std::mt19937_64& rng) {
    // Density is picked from one draw. Case 0 ANDs three words, so each bit is set with
    // probability 1/8 (sparse). Case 1 ORs two, giving 3/4 (dense). Cases 2 and 3 return a plain
    // word at 1/2, so half of all draws are middling.
    switch (rng() % 4) {
    case 0: return rng() & rng() & rng();
    case 1: return rng() | rng();
    default: return rng();
    }
}

// Swaps std::cout's buffer for a string stream around the call to f and restores the old buffer
// before returning, so whatever f prints comes back as text.
std::string capture_stdout(void (*f)(Bitboard), Bitboard b) {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    f(b);
    std::cout.rdbuf(old);
    return out.str();
}

}  // namespace

// Checks the piece encoding: colour times eight plus type, so colour 1 with type 2 is 8*1+2 = 10.
// Both accessors must give the parts back for every colour/type pair.
TEST(Vocabulary, PieceValuesAreColourTimesEightPlusType) {
    for (int c = 0; c < NCOLORS; c++) {
        for (int t = 0; t < NPIECE_TYPES; t++) {
            const Piece p = piece_of(Color(c), PieceType(t));
            EXPECT_EQ(p, 8 * c + t);
            EXPECT_EQ(piece_type_of(p), t);
            EXPECT_EQ(piece_color_of(p), c);
        }
    }
    // NO_PIECE at 14 is the index of the last character of PIECE_STR, which Texts checks;
    // NO_SQUARE at 64 is one past h8.
    EXPECT_EQ(NO_PIECE, 14);
    EXPECT_EQ(NPIECES, 15);
    EXPECT_EQ(BLACK_QUEEN, piece_of(BLACK, QUEEN));
    EXPECT_EQ(piece_type_of(BLACK_KNIGHT), KNIGHT);
    EXPECT_EQ(piece_color_of(WHITE_KING), WHITE);
    EXPECT_EQ(NO_SQUARE, 64);
    EXPECT_EQ(h8, 63);
}

TEST(Vocabulary, Texts) {
    // PIECE_STR is indexed by Piece value: white letters sit at 0–5, black at 8–13 and the empty
    // marker at 14.
    EXPECT_STREQ(PIECE_STR, "PNBRQK~>pnbrqk.");
    EXPECT_EQ(PIECE_STR[NO_PIECE], '.');
    EXPECT_STREQ(DEFAULT_FEN, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -");
    for (int s = 0; s < 64; s++) {
        // Each name is built from the index: file letter from s % 8 and rank digit from s / 8, so
        // s = 10 gives "c2".
        const std::string name{char('a' + s % 8), char('1' + s / 8)};
        EXPECT_EQ(SQSTR[s], name);
    }
    // SQSTR has a 65th entry, so NO_SQUARE names to "None" like any other square.
    EXPECT_STREQ(SQSTR[NO_SQUARE], "None");
}

TEST(Vocabulary, SquareGeometry) {
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        EXPECT_EQ(file_index(s), i % 8);
        EXPECT_EQ(rank_index(s), i / 8);
        // Diagonals are rank minus file plus 7, so h1 (rank 0, file 7) is 0, the long a1–h8
        // diagonal is 7 and a8 is 14. Anti-diagonals are rank plus file, from a1 at 0 to h8 at 14.
        EXPECT_EQ(diagonal_index(s), 7 + i / 8 - i % 8);
        EXPECT_EQ(anti_diagonal_index(s), i / 8 + i % 8);
    }
    EXPECT_EQ(diagonal_index(a1), 7);
    EXPECT_EQ(anti_diagonal_index(a1), 0);
    EXPECT_EQ(diagonal_index(h1), 0);
    EXPECT_EQ(anti_diagonal_index(h8), 14);
    // For Black, rank_seen_from flips the rank (1 becomes 7 - 1 = 6) and direction_seen_from turns
    // directions through a half turn; for White both are unchanged.
    EXPECT_EQ(rank_seen_from(WHITE, 1), 1);
    EXPECT_EQ(rank_seen_from(BLACK, 1), 6);
    EXPECT_EQ(direction_seen_from(WHITE, NORTH_WEST), NORTH_WEST);
    EXPECT_EQ(direction_seen_from(BLACK, NORTH), SOUTH);
    EXPECT_EQ(direction_seen_from(BLACK, NORTH_WEST), SOUTH_EAST);
}

TEST(ConstantTables, SquareBitboards) {
    // Each of the 64 entries must hold exactly its own bit; the square's name is streamed with any
    // failure.
    for (int s = 0; s < 64; s++) EXPECT_EQ(SQUARE_BB[s], Bitboard(1) << s) << SQSTR[s];
    // The generator reads the absent en passant square through this entry.
    EXPECT_EQ(SQUARE_BB[NO_SQUARE], 0u);
}

TEST(ConstantTables, LineMasksHoldExactlyTheirSquares) {
    // Every line mask is rebuilt by dropping each square into its file, rank, diagonal and
    // anti-diagonal with the index formulas of SquareGeometry. The tables are then compared line
    // by line.
    Bitboard file[8] = {}, rank[8] = {}, diag[15] = {}, anti[15] = {};
    for (int s = 0; s < 64; s++) {
        const Bitboard b = Bitboard(1) << s;
        file[s % 8] |= b;
        rank[s / 8] |= b;
        diag[7 + s / 8 - s % 8] |= b;
        anti[s / 8 + s % 8] |= b;
    }
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(MASK_FILE[i], file[i]) << "file " << i;
        EXPECT_EQ(MASK_RANK[i], rank[i]) << "rank " << i;
    }
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(MASK_DIAGONAL[i], diag[i]) << "diagonal " << i;
        EXPECT_EQ(MASK_ANTI_DIAGONAL[i], anti[i]) << "anti-diagonal " << i;
    }
    // Literal spot checks of the edge lines, for example diagonal 0 is the lone h1 bit (0x80) and
    // diagonal 14 the lone a8 bit.
    EXPECT_EQ(MASK_FILE[0], 0x0101010101010101u);
    EXPECT_EQ(MASK_FILE[7], 0x8080808080808080u);
    EXPECT_EQ(MASK_RANK[0], 0xFFu);
    EXPECT_EQ(MASK_RANK[7], 0xFF00000000000000u);
    EXPECT_EQ(MASK_DIAGONAL[0], 0x80u);
    EXPECT_EQ(MASK_DIAGONAL[7], 0x8040201008040201u);
    EXPECT_EQ(MASK_DIAGONAL[14], 0x0100000000000000u);
    EXPECT_EQ(MASK_ANTI_DIAGONAL[0], 0x1u);
    EXPECT_EQ(MASK_ANTI_DIAGONAL[7], 0x0102040810204080u);
    EXPECT_EQ(MASK_ANTI_DIAGONAL[14], 0x8000000000000000u);
}

TEST(BitOperations, CountsAgreeWithHardwarePopcount) {
    // A fixed seed keeps every run on the same inputs. ASSERT stops at the first disagreement, so
    // one bug is not reported 20000 times. The sparse counter is also fed dense sets, so it must
    // be right at any density.
    std::mt19937_64 rng(1);
    for (int i = 0; i < 20000; i++) {
        const Bitboard b = random_set(rng);
        ASSERT_EQ(count_bits(b), __builtin_popcountll(b)) << std::hex << b;
        ASSERT_EQ(count_bits_sparse(b), __builtin_popcountll(b)) << std::hex << b;
    }
    // The all-ones and empty sets are extremes the random draws almost never produce.
    EXPECT_EQ(count_bits(~Bitboard(0)), 64);
    EXPECT_EQ(count_bits_sparse(~Bitboard(0)), 64);
    EXPECT_EQ(count_bits(0), 0);
    EXPECT_EQ(count_bits_sparse(0), 0);
}

TEST(BitOperations, DeBruijnTableInvertsTheScan) {
    for (int b = 0; b < 64; b++) {
        // low holds bits 0 through b. The top six bits of its product with MAGIC must index an
        // entry equal to b. For b = 63 a shift by 64 would be undefined in C++, so the all-ones
        // word is written out directly.
        const Bitboard low = b == 63 ? ~Bitboard(0) : (Bitboard(1) << (b + 1)) - 1;
        EXPECT_EQ(DEBRUIJN64[(low * MAGIC) >> 58], b);
    }
    const int first[8] = {0, 47, 1, 56, 48, 27, 2, 60};
    for (int i = 0; i < 8; i++) EXPECT_EQ(DEBRUIJN64[i], first[i]);
    EXPECT_EQ(DEBRUIJN64[63], 63);
}

TEST(BitOperations, FirstSquare) {
    EXPECT_EQ(first_square(0), h8);  // the scan's defined result for the empty set
    // A set holding only h8 gives the same result as the empty set, so the result alone cannot
    // tell them apart.
    EXPECT_EQ(first_square(0x8000000000000000u), h8);
    EXPECT_EQ(first_square(1), a1);
    std::mt19937_64 rng(2);
    for (int i = 0; i < 20000; i++) {
        // OR-ing in one random bit keeps b non-empty, since __builtin_ctzll has no defined result
        // for zero.
        const Bitboard b = random_set(rng) | (Bitboard(1) << (rng() % 64));
        ASSERT_EQ(first_square(b), __builtin_ctzll(b)) << std::hex << b;
    }
}

TEST(BitOperations, PopFirstSquareWalksUpward) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 2000; i++) {
        const Bitboard b = random_set(rng);
        // Pops until the set is empty. Each pop must return a higher square than the last and
        // clear exactly the lowest bit (before & (before - 1)). The popped squares must rebuild
        // the original set.
        Bitboard rest = b, rebuilt = 0;
        int previous = -1;
        while (rest) {
            const Bitboard before = rest;
            const Square s = pop_first_square(rest);
            ASSERT_GT(int(s), previous);
            ASSERT_EQ(rest, before & (before - 1));
            previous = s;
            rebuilt |= SQUARE_BB[s];
        }
        ASSERT_EQ(rebuilt, b);
    }
}

TEST(BitOperations, ShiftTowardDropsSquaresThatLeaveTheBoard) {
    const Direction dirs[8] = {NORTH, SOUTH, EAST, WEST, NORTH_EAST, NORTH_WEST, SOUTH_EAST, SOUTH_WEST};
    // df and dr give each direction's file and rank step, in the same order as dirs; NORTH_WEST,
    // for example, is file -1, rank +1.
    const int df[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    const int dr[8] = {1, -1, 0, 0, 1, 1, -1, -1};
    std::mt19937_64 rng(4);
    for (int i = 0; i < 3000; i++) {
        const Bitboard b = random_set(rng);
        for (int d = 0; d < 8; d++) {
            Bitboard expected = 0;
            for (int s = 0; s < 64; s++) {
                const int f = s % 8 + df[d], r = s / 8 + dr[d];
                // A bit is kept only if its moved file and rank both stay within 0..7. An h-file
                // bit shifted east therefore vanishes instead of wrapping onto the a-file of the
                // next rank.
                if ((b >> s & 1) && f >= 0 && f < 8 && r >= 0 && r < 8) expected |= Bitboard(1) << (8 * r + f);
            }
            ASSERT_EQ(shift_toward(dirs[d], b), expected) << "direction " << dirs[d] << " of " << std::hex << b;
        }
    }
    // Shifting the h-file north-east or rank 8 north must leave nothing. The last check uses the
    // template form, with the direction as a compile-time argument.
    EXPECT_EQ(shift_toward(NORTH_EAST, MASK_FILE[7]), 0u);
    EXPECT_EQ(shift_toward(NORTH, MASK_RANK[7]), 0u);
    EXPECT_EQ(shift_toward(SOUTH_WEST, SQUARE_BB[b2]), SQUARE_BB[a1]);
    EXPECT_EQ(shift_toward<NORTH_WEST>(SQUARE_BB[b2]), SQUARE_BB[a3]);
}

TEST(BitOperations, PrintBitboard) {
    // print_bitboard writes eight rows of eight digits, each digit followed by a space, then a
    // blank line after the board.
    const std::string zero_line = "0 0 0 0 0 0 0 0 \n";
    std::string empty;
    for (int i = 0; i < 8; i++) empty += zero_line;
    EXPECT_EQ(capture_stdout(print_bitboard, 0), empty + "\n");

    std::string a1_only;
    for (int i = 0; i < 7; i++) a1_only += zero_line;
    // a1 is the first cell of the last row printed.
    a1_only += "1 0 0 0 0 0 0 0 \n\n";
    EXPECT_EQ(capture_stdout(print_bitboard, SQUARE_BB[a1]), a1_only);

    // Rank 8 first, file a first within a rank.
    EXPECT_EQ(capture_stdout(print_bitboard, SQUARE_BB[h8] | SQUARE_BB[b1]),
              "0 0 0 0 0 0 0 1 \n" + std::string(zero_line) + zero_line + zero_line + zero_line +
                  zero_line + zero_line + "0 1 0 0 0 0 0 0 \n\n");
}
