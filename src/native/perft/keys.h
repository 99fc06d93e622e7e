#pragma once

// Keys of a whole position for the perft table: two independent 64-bit keys per (position,
// remaining depth). The core's hash covers the piece placement only; the first key adds the side
// to move, the castling rights, the en passant square and the depth to it. The second key is a
// Zobrist key of its own, from independent random tables, computed from scratch at each node.
//
// What the keys cover is exactly what a perft count depends on:
// - castling rights as generation uses them: a right counts only while its king and rook stand on
//   their home squares (a right whose piece has left can never come back: any piece arriving on
//   a home square enters it);
// - the en passant square only when a pawn of the side to move attacks it: otherwise no en passant
//   move can be generated, and the square is gone after the next move.
// Positions that differ only in such dead rights or squares have equal counts and share entries.

#include <array>
#include <cstdint>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/position.h"
#include "core/rules.h"
#include "core/zobrist.h"

namespace qvk::perft {

struct Key {
    uint64_t k1;
    uint64_t k2;
};

namespace detail {

using zobrist::splitmix64;

struct KeyTables {
    uint64_t piece2[NPIECES][NSQUARES]{};
    uint64_t side[2]{};
    uint64_t castling[2][16]{};
    uint64_t en_passant[2][NSQUARES]{};
};

// Seeded apart from the core's xorshift keys, so the second key is independent of the first.
constexpr KeyTables make_key_tables() {
    KeyTables t{};
    uint64_t state = 0x5d3a6b1f0c8e2947;
    for (auto& row : t.piece2)
        for (auto& key : row) key = splitmix64(state);
    for (auto& key : t.side) key = splitmix64(state);
    for (auto& row : t.castling)
        for (auto& key : row) key = splitmix64(state);
    for (auto& row : t.en_passant)
        for (auto& key : row) key = splitmix64(state);
    return t;
}

}  // namespace detail

inline constexpr detail::KeyTables KEYS = detail::make_key_tables();

// Both keys of a depth, mixed in by value so that any depth has its own pair.
inline uint64_t depth_key(int depth, int which) {
    uint64_t state = uint64_t(uint32_t(depth)) * 2 + uint64_t(which) + 0x2b7e151628aed2a6;
    return detail::splitmix64(state);
}


// The second key's placement part, from scratch.
inline uint64_t placement_key2(const Position& p) {
    uint64_t k = 0;
    for (const Piece pc : {WHITE_PAWN, WHITE_KNIGHT, WHITE_BISHOP, WHITE_ROOK, WHITE_QUEEN, WHITE_KING, BLACK_PAWN,
                           BLACK_KNIGHT, BLACK_BISHOP, BLACK_ROOK, BLACK_QUEEN, BLACK_KING}) {
        Bitboard b = p.bitboard_of(pc);
        while (b) k ^= KEYS.piece2[pc][pop_first_square(b)];
    }
    return k;
}

// The keys of p (the side to move's perft) at `depth` plies remaining.
inline Key position_key(const Position& p, int depth) {
    const Color us = p.turn();
    const unsigned rights = live_castling_rights(p);
    const Square ep = attacked_ep_square(p);
    uint64_t k1 = p.get_hash() ^ KEYS.castling[0][rights] ^ depth_key(depth, 0);
    uint64_t k2 = placement_key2(p) ^ KEYS.castling[1][rights] ^ depth_key(depth, 1);
    if (us == BLACK) {
        k1 ^= KEYS.side[0];
        k2 ^= KEYS.side[1];
    }
    if (ep != NO_SQUARE) {
        k1 ^= KEYS.en_passant[0][ep];
        k2 ^= KEYS.en_passant[1][ep];
    }
    return {k1, k2};
}

}  // namespace qvk::perft
