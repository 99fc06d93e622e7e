/*
 * Builds the sliding-piece attack tables by magic multiplication, plus the between-square, line
 * and per-piece tables, once at start-up from the slow reference in sliding_attacks.
 * fill_magic_table walks every occupancy subset of each square's mask, asks the reference for its
 * attack set and stores it at the magic index that lookup_rook_attacks and lookup_bishop_attacks
 * later compute. The other builders read only the reference functions and the constant leaper
 * tables. So only the two magic builders must have run before any lookup or x-ray call.
 */
#include "core/attacks.h"

#include <cstddef>

// Collision-free for each square's mask at the fixed shifts; a1, b1, e4 and h8 of both tables
// are the published values, the rest came from a seeded search.
const Bitboard ROOK_MAGICS[64] = {
    0x0080001020400080, 0x0040001000200040, 0x3100090020001043, 0x410004100100200A,
    0x0100080010050002, 0x1300010002040008, 0x4200050200442888, 0x4200002040820401,
    0x1181800040008020, 0x00E0402010004004, 0x8020808010002000, 0x0101000900100020,
    0x0000800400080080, 0x0484808024000200, 0x0284000822840130, 0x2006000204408524,
    0x0040868000400C20, 0x0CC0110020408100, 0x0010008010802000, 0x1010220008104200,
    0x0022808008020400, 0x0810080140200410, 0x2008010100040200, 0x404202001C430084,
    0x0240400080208000, 0x0800400080200084, 0x0400220200408010, 0x0000100080080081,
    0x0000040080080080, 0x8102000280040080, 0x2200010080800200, 0x0085000100128D4A,
    0x0090401080800028, 0x0012200049401001, 0x0000100080802000, 0x1000080080801000,
    0x02A0040080800800, 0x4000800200800401, 0xC041102244000821, 0x0900208042000114,
    0x0040400480248000, 0x2180500020024000, 0x1400200100410010, 0x0060200A00420012,
    0x0120110008010004, 0x0003000204010008, 0x020B000200010004, 0x0C01010080420004,
    0x0000310040800100, 0x0158842000400080, 0x0680100082E00280, 0x2010004800108580,
    0x2020040080080280, 0x2000020004008080, 0x1200321130484400, 0x084084009A412200,
    0x4080188000204101, 0x0004108024400101, 0x4300108040082202, 0x0201001000042009,
    0x0001000208009005, 0x4A0100A804000241, 0x0008084100821004, 0x0001FFFAABFAD1A2,
};

const Bitboard BISHOP_MAGICS[64] = {
    0x0002020202020200, 0x0002020202020000, 0x0241010109002008, 0x960404008400B8CA,
    0x4204030800500040, 0x0802411040000120, 0x1014008808088010, 0x6000422410082408,
    0x0200880901040400, 0x00302008A2004044, 0x4242088204002088, 0x0000442420830000,
    0x8080484840060232, 0x081008240421001C, 0x9000022801080884, 0x0008020220840400,
    0x31200008A0012202, 0x626020310C210044, 0x0010080111002100, 0x0048010648110020,
    0xC900804C08A00089, 0x0200200100884001, 0x002400085E021080, 0x4400418424020800,
    0x10D0488204A08422, 0x8428C84084100083, 0x4014480104080010, 0x2020080011004088,
    0x0000840000802000, 0x0008020000220100, 0x0080808301082846, 0x0044130000804138,
    0x0088201040880280, 0x0188828800204800, 0x0000402810100048, 0x0402004042940100,
    0x2104204010040100, 0x00008A0880041000, 0x6481182500808400, 0x2002004908004C00,
    0x000088200A001000, 0x0411082104001001, 0x0840410401004080, 0x84100A0212001400,
    0x4100080104000041, 0x0040100048402481, 0x102052008A200900, 0x0004081081000830,
    0x0114010CC2200000, 0x010484042202A800, 0x0022020084440841, 0x0802481020880008,
    0x210140A405041001, 0x00000922080A0400, 0x0AC1080800808200, 0x0002241400A20004,
    0x100304010108022A, 0x0008320212220200, 0x0084000888480808, 0x8008880040460800,
    0x8800010104450400, 0x01202008E1280680, 0x0280080288120C20, 0x0002020202020200,
};

Bitboard ROOK_ATTACK_MASKS[64];
int ROOK_ATTACK_SHIFTS[64];
// One slot per index a shift can yield. A corner rook's mask has 12 squares, giving shift 52 and
// 4096 slots. The widest bishop mask, on d4, e4, d5 or e5, has 9 squares, hence 512 below.
Bitboard ROOK_ATTACKS[64][4096];
Bitboard BISHOP_ATTACK_MASKS[64];
int BISHOP_ATTACK_SHIFTS[64];
Bitboard BISHOP_ATTACKS[64][512];
// Only aligned pairs are written, so every other pair keeps the zero that static storage starts
// with; the same holds for LINE.
Bitboard SQUARES_BETWEEN_BB[64][64];
Bitboard LINE[64][64];
Bitboard PAWN_ATTACKS[NCOLORS][64];
Bitboard PSEUDO_LEGAL_ATTACKS[NPIECE_TYPES][64];

// A full 64-bit reversal: swap neighbouring bits, then pairs, then nibbles, then bytes. Unlike a
// byte swap alone, it also mirrors the order within a rank, so the trick below works along ranks
// as well as files and diagonals.
Bitboard reverse(Bitboard b) {
    b = ((b << 1) & 0xaaaaaaaaaaaaaaaa) | ((b >> 1) & 0x5555555555555555);
    b = ((b << 2) & 0xcccccccccccccccc) | ((b >> 2) & 0x3333333333333333);
    b = ((b << 4) & 0xf0f0f0f0f0f0f0f0) | ((b >> 4) & 0x0f0f0f0f0f0f0f0f);
    return __builtin_bswap64(b);
}

// Hyperbola quintessence: o - 2r flips the bits up to the first blocker above s; the same on the
// reversed board finds the one below.
Bitboard sliding_attacks(Square s, Bitboard occ, Bitboard mask) {
    const Bitboard o = occ & mask, r = SQUARE_BB[s];
    // Take a rook on a1 on its file with a blocker on a4. Then o - 2r sets bits 1 to 23. In the
    // reversed half, 2 * reverse(r) wraps to zero, so that half gives back just bit 24. Masked to
    // file a, the result is a2, a3, a4.
    return ((o - 2 * r) ^ reverse(reverse(o) - 2 * reverse(r))) & mask;
}

Bitboard get_rook_attacks_for_init(Square s, Bitboard occ) {
    return sliding_attacks(s, occ, MASK_FILE[file_index(s)]) |
           sliding_attacks(s, occ, MASK_RANK[rank_index(s)]);
}

Bitboard get_bishop_attacks_for_init(Square s, Bitboard occ) {
    return sliding_attacks(s, occ, MASK_DIAGONAL[diagonal_index(s)]) |
           sliding_attacks(s, occ, MASK_ANTI_DIAGONAL[anti_diagonal_index(s)]);
}

Bitboard get_xray_rook_attacks(Square s, Bitboard occ, Bitboard blockers) {
    const Bitboard attacks = lookup_rook_attacks(s, occ);
    // Only the first piece hit on each ray can be seen through; pieces further on are not in the
    // attack set.
    blockers &= attacks;
    // Squares in both sets cancel, including the lifted blockers, since the second lookup still
    // reaches them. Take a rook on a1, a blocker on a3 and the next piece on a6. The sets a2-a3
    // and a2-a6 leave a4, a5, a6.
    return attacks ^ lookup_rook_attacks(s, occ ^ blockers);
}

Bitboard get_xray_bishop_attacks(Square s, Bitboard occ, Bitboard blockers) {
    const Bitboard attacks = lookup_bishop_attacks(s, occ);
    blockers &= attacks;
    return attacks ^ lookup_bishop_attacks(s, occ ^ blockers);
}

namespace {

// Stores each square's relevant-occupancy mask and shift, then the attack set of every subset of
// the mask at its magic index (subsets visited by the carry-rippler). The magics are collision-free,
// so a later subset landing on a filled slot writes the same set.
template <size_t Width>
void fill_magic_table(Bitboard masks[64], int shifts[64], Bitboard (*attacks)[Width], const Bitboard magics[64],
                      Bitboard (*lines_of)(Square), Bitboard (*reference)(Square, Bitboard)) {
    const Bitboard edge_ranks = MASK_RANK[0] | MASK_RANK[7];
    const Bitboard edge_files = MASK_FILE[0] | MASK_FILE[7];
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        const Bitboard f = MASK_FILE[file_index(s)], r = MASK_RANK[rank_index(s)];
        // The board's edges never block anything beyond them, except along the piece's own edge.
        const Bitboard mask = lines_of(s) & ~(edge_ranks & ~r) & ~(edge_files & ~f);
        masks[s] = mask;
        // The product's top count_bits(mask) bits become the index, so it stays below 2^count,
        // inside the row width.
        shifts[s] = 64 - count_bits(mask);
        Bitboard subset = 0;
        // The loop is do-while so the empty subset, the first value, is stored too. The step wraps
        // back to zero after the full mask, which ends the loop.
        do {
            attacks[s][(subset * magics[s]) >> shifts[s]] = reference(s, subset);
            subset = (subset - mask) & mask;
        } while (subset);
    }
}

// The squares of s's file and rank, or of its two diagonals, without s.
Bitboard rook_lines(Square s) { return MASK_FILE[file_index(s)] ^ MASK_RANK[rank_index(s)]; }
Bitboard bishop_lines(Square s) {
    return MASK_DIAGONAL[diagonal_index(s)] ^ MASK_ANTI_DIAGONAL[anti_diagonal_index(s)];
}

}  // namespace

void initialise_rook_attacks() {
    fill_magic_table(ROOK_ATTACK_MASKS, ROOK_ATTACK_SHIFTS, ROOK_ATTACKS, ROOK_MAGICS, rook_lines,
                     get_rook_attacks_for_init);
}

void initialise_bishop_attacks() {
    fill_magic_table(BISHOP_ATTACK_MASKS, BISHOP_ATTACK_SHIFTS, BISHOP_ATTACKS, BISHOP_MAGICS, bishop_lines,
                     get_bishop_attacks_for_init);
}

void initialise_squares_between() {
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            const Square a = Square(i), b = Square(j);
            const Bitboard both = SQUARE_BB[a] | SQUARE_BB[b];
            // Each square, with the other as the only blocker, sees up to and including the other,
            // so the common squares are exactly those strictly between. For example, a1 and a4
            // give a2, a3, and adjacent squares give none.
            if (file_index(a) == file_index(b) || rank_index(a) == rank_index(b))
                SQUARES_BETWEEN_BB[a][b] = get_rook_attacks_for_init(a, both) & get_rook_attacks_for_init(b, both);
            else if (diagonal_index(a) == diagonal_index(b) || anti_diagonal_index(a) == anti_diagonal_index(b))
                SQUARES_BETWEEN_BB[a][b] =
                    get_bishop_attacks_for_init(a, both) & get_bishop_attacks_for_init(b, both);
        }
    }
}

void initialise_line() {
    for (int i = 0; i < 64; i++) {
        for (int j = 0; j < 64; j++) {
            const Square a = Square(i), b = Square(j);
            const Bitboard both = SQUARE_BB[a] | SQUARE_BB[b];
            if (file_index(a) == file_index(b) || rank_index(a) == rank_index(b))
                LINE[a][b] = both | (get_rook_attacks_for_init(a, 0) & get_rook_attacks_for_init(b, 0));
            else if (diagonal_index(a) == diagonal_index(b) || anti_diagonal_index(a) == anti_diagonal_index(b))
                LINE[a][b] = both | (get_bishop_attacks_for_init(a, 0) & get_bishop_attacks_for_init(b, 0));
        }
    }
}

void initialise_pseudo_legal() {
    for (int s = 0; s < 64; s++) {
        // The constant leaper tables are copied into arrays that can be indexed by colour or piece
        // type at run time, beside the slider entries.
        PAWN_ATTACKS[WHITE][s] = WHITE_PAWN_ATTACKS[s];
        PAWN_ATTACKS[BLACK][s] = BLACK_PAWN_ATTACKS[s];
        PSEUDO_LEGAL_ATTACKS[KNIGHT][s] = KNIGHT_ATTACKS[s];
        PSEUDO_LEGAL_ATTACKS[KING][s] = KING_ATTACKS[s];
    }
    for (int i = 0; i < 64; i++) {
        const Square s = Square(i);
        PSEUDO_LEGAL_ATTACKS[ROOK][s] = get_rook_attacks_for_init(s, 0);
        PSEUDO_LEGAL_ATTACKS[BISHOP][s] = get_bishop_attacks_for_init(s, 0);
        // This reads the rook and bishop entries written just above in the same pass.
        PSEUDO_LEGAL_ATTACKS[QUEEN][s] = PSEUDO_LEGAL_ATTACKS[ROOK][s] | PSEUDO_LEGAL_ATTACKS[BISHOP][s];
    }
}

// This must run before any lookup, x-ray or move-generation call. Each builder overwrites its
// whole table, so a second run leaves the same contents.
void initialise_all_databases() {
    initialise_rook_attacks();
    initialise_bishop_attacks();
    initialise_squares_between();
    initialise_line();
    initialise_pseudo_legal();
}
