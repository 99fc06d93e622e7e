#pragma once

// Board geometry on bitboards: the flips and rotations that map the board onto itself, and the
// one-step shifts that push squares off an edge. Board.transform() applies them to every piece set.

#include <cstdint>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/position.h"
#include "core/types.h"

namespace qvk::game {

// Swaps the bits of b selected by mask with those `shift` places above them.
constexpr Bitboard delta_swap(Bitboard b, Bitboard mask, int shift) {
    const Bitboard t = ((b >> shift) ^ b) & mask;
    return b ^ t ^ (t << shift);
}

// a1 <-> a8: the ranks in reverse order.
constexpr Bitboard flip_vertical(Bitboard b) {
    return __builtin_bswap64(b);
}

// a1 <-> h1: the files in reverse order, within each rank.
constexpr Bitboard flip_horizontal(Bitboard b) {
    b = delta_swap(b, 0x5555555555555555ull, 1);
    b = delta_swap(b, 0x3333333333333333ull, 2);
    return delta_swap(b, 0x0F0F0F0F0F0F0F0Full, 4);
}

// a8 <-> h1: file and rank trade places (square f + 8r goes to r + 8f).
constexpr Bitboard flip_diagonal(Bitboard b) {
    b = delta_swap(b, 0x00000000F0F0F0F0ull, 28);
    b = delta_swap(b, 0x0000CCCC0000CCCCull, 14);
    return delta_swap(b, 0x00AA00AA00AA00AAull, 7);
}

// a1 <-> h8: the diagonal flip seen from the other corner.
constexpr Bitboard flip_anti_diagonal(Bitboard b) {
    return flip_vertical(flip_horizontal(flip_diagonal(b)));
}

constexpr Bitboard rotate_90(Bitboard b) {
    return flip_vertical(flip_diagonal(b));
}
constexpr Bitboard rotate_180(Bitboard b) {
    return flip_vertical(flip_horizontal(b));
}
constexpr Bitboard rotate_270(Bitboard b) {
    return flip_diagonal(flip_vertical(b));
}

constexpr Bitboard FILE_A_BB = 0x0101010101010101ull;
constexpr Bitboard FILE_H_BB = FILE_A_BB << 7;

constexpr Bitboard shift_down(Bitboard b) {
    return b >> 8;
}
constexpr Bitboard shift_up(Bitboard b) {
    return b << 8;
}
constexpr Bitboard shift_left(Bitboard b) {
    return (b >> 1) & ~FILE_H_BB;
}
constexpr Bitboard shift_right(Bitboard b) {
    return (b << 1) & ~FILE_A_BB;
}

// The transforms by number, in the order quorvik's module lists them; -1 for none of them.
enum class Transform : int {
    FLIP_VERTICAL,
    FLIP_HORIZONTAL,
    FLIP_DIAGONAL,
    FLIP_ANTI_DIAGONAL,
    ROTATE_90,
    ROTATE_180,
    ROTATE_270,
    SHIFT_DOWN,
    SHIFT_UP,
    SHIFT_LEFT,
    SHIFT_RIGHT,
};

constexpr Bitboard apply(Transform t, Bitboard b) {
    switch (t) {
    case Transform::FLIP_VERTICAL: return flip_vertical(b);
    case Transform::FLIP_HORIZONTAL: return flip_horizontal(b);
    case Transform::FLIP_DIAGONAL: return flip_diagonal(b);
    case Transform::FLIP_ANTI_DIAGONAL: return flip_anti_diagonal(b);
    case Transform::ROTATE_90: return rotate_90(b);
    case Transform::ROTATE_180: return rotate_180(b);
    case Transform::ROTATE_270: return rotate_270(b);
    case Transform::SHIFT_DOWN: return shift_down(b);
    case Transform::SHIFT_UP: return shift_up(b);
    case Transform::SHIFT_LEFT: return shift_left(b);
    case Transform::SHIFT_RIGHT: return shift_right(b);
    }
    return b;
}

// Compile-time checks of the geometry on single squares.
static_assert(flip_vertical(1) == (1ull << 56));
static_assert(flip_horizontal(1) == (1ull << 7));
static_assert(flip_diagonal(1ull << 56) == (1ull << 7));
static_assert(flip_anti_diagonal(1) == (1ull << 63));
static_assert(rotate_90(1) == (1ull << 56));
static_assert(rotate_270(1) == (1ull << 7));

}  // namespace qvk::game
