#pragma once

// Bit operations on bitboards: counting, scanning from the lowest square, shifting by one step.

#include "core/types.h"

const Bitboard k1 = 0x5555555555555555;
const Bitboard k2 = 0x3333333333333333;
const Bitboard k4 = 0x0f0f0f0f0f0f0f0f;
const Bitboard kf = 0x0101010101010101;

// Bit-parallel count, for sets that may hold many squares.
inline int count_bits(Bitboard b) {
    b = b - ((b >> 1) & k1);
    b = (b & k2) + ((b >> 2) & k2);
    b = (b + (b >> 4)) & k4;
    return int((b * kf) >> 56);
}

// One round per set bit: for sets that are nearly always tiny, such as the checkers.
inline int count_bits_sparse(Bitboard b) {
    int count = 0;
    for (; b; b &= b - 1) count++;
    return count;
}

// Whether this CPU has a population count instruction; read once at load. The detection must be
// initialised first, since this may run before the runtime's own constructors.
inline const bool CPU_HAS_POPCNT = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt"));

const Bitboard MAGIC = 0x03f79d71b4cb0a89;

// DEBRUIJN64[((2^(b+1) - 1) * MAGIC) >> 58] == b.
inline constexpr int DEBRUIJN64[64] = {
    0,  47, 1,  56, 48, 27, 2,  60, 57, 49, 41, 37, 28, 16, 3,  61,
    54, 58, 35, 52, 50, 42, 21, 44, 38, 32, 29, 23, 17, 11, 4,  62,
    46, 55, 26, 59, 40, 36, 15, 53, 34, 51, 20, 43, 31, 22, 10, 45,
    25, 39, 14, 33, 19, 30, 9,  24, 13, 18, 8,  12, 7,  6,  5,  63,
};

// The square of the lowest set bit. The empty set gives h8 (63): the de Bruijn scan of
// b ^ (b - 1) sees all ones there, and callers (the king-contact test) rely on it. The hardware
// scan gives the same square for every other set and is cheaper.
inline Square first_square(Bitboard b) {
#if defined(__GNUC__) || defined(__clang__)
    return b ? Square(__builtin_ctzll(b)) : h8;
#else
    return Square(DEBRUIJN64[((b ^ (b - 1)) * MAGIC) >> 58]);
#endif
}

inline Square pop_first_square(Bitboard& b) {
    Square s = first_square(b);
    b &= b - 1;
    return s;
}

// Every square moved one step; squares that leave the board or wrap around an edge drop out.
template <Direction D> constexpr Bitboard shift_toward(Bitboard b) {
    constexpr Bitboard not_a = ~Bitboard(0x0101010101010101);
    constexpr Bitboard not_h = ~Bitboard(0x8080808080808080);
    switch (D) {
    case NORTH: return b << 8;
    case SOUTH: return b >> 8;
    case EAST: return (b & not_h) << 1;
    case WEST: return (b & not_a) >> 1;
    case NORTH_EAST: return (b & not_h) << 9;
    case NORTH_WEST: return (b & not_a) << 7;
    case SOUTH_EAST: return (b & not_h) >> 7;
    case SOUTH_WEST: return (b & not_a) >> 9;
    }
    return 0;
}

inline Bitboard shift_toward(Direction d, Bitboard b) {
    switch (d) {
    case NORTH: return shift_toward<NORTH>(b);
    case SOUTH: return shift_toward<SOUTH>(b);
    case EAST: return shift_toward<EAST>(b);
    case WEST: return shift_toward<WEST>(b);
    case NORTH_EAST: return shift_toward<NORTH_EAST>(b);
    case NORTH_WEST: return shift_toward<NORTH_WEST>(b);
    case SOUTH_EAST: return shift_toward<SOUTH_EAST>(b);
    case SOUTH_WEST: return shift_toward<SOUTH_WEST>(b);
    }
    return 0;
}

// An 8 x 8 grid of 0/1 digits, rank 8 first, each digit followed by a blank; not flushed.
void print_bitboard(Bitboard b);
