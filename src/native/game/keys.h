#pragma once

#include <array>
#include <cstdint>

#include "core/position.h"
#include "core/zobrist.h"

namespace qvk::game {

// The keys the core's placement hash leaves out: side to move, the four castling rights and the
// file of a legal en passant capture. splitmix64 from a fixed seed, so every build has the same
// keys.
namespace detail {
constexpr std::array<uint64_t, 13> make_extra_keys() {
    std::array<uint64_t, 13> keys{};
    uint64_t state = 0x71756F7276696B21ull;  // "quorvik!"
    for (auto& k : keys) k = zobrist::splitmix64(state);
    return keys;
}
}  // namespace detail

inline constexpr std::array<uint64_t, 13> EXTRA_KEYS = detail::make_extra_keys();
inline constexpr uint64_t BLACK_TO_MOVE_KEY = EXTRA_KEYS[0];
inline constexpr uint64_t castling_key(int right_index) {
    return EXTRA_KEYS[1 + right_index];
}
inline constexpr uint64_t ep_file_key(int file) {
    return EXTRA_KEYS[5 + file];
}

// Everything python-chess's transposition key holds, so that two records are equal exactly when the
// positions are: placement by piece type and by colour, side to move, castling rights and the
// square of a legal en passant capture. The hash comes first so most comparisons end at one word.
struct PositionKey {
    uint64_t hash;
    Bitboard by_type[NPIECE_TYPES];
    Bitboard by_color[NCOLORS];
    uint8_t turn;
    uint8_t castling;
    uint8_t ep;  // NO_SQUARE when no legal en passant capture exists
    // Castling rights off the corners, which only an edited board can have (python-chess keeps them).
    Bitboard castling_other = 0;

    bool operator==(const PositionKey& o) const {
        if (hash != o.hash || turn != o.turn || castling != o.castling || ep != o.ep ||
            castling_other != o.castling_other)
            return false;
        for (int t = 0; t < NPIECE_TYPES; t++)
            if (by_type[t] != o.by_type[t]) return false;
        return by_color[0] == o.by_color[0] && by_color[1] == o.by_color[1];
    }
    bool operator!=(const PositionKey& o) const { return !(*this == o); }
};

// The key of p, given its castling rights and legal en passant square (both derived by the caller).
inline PositionKey make_key(const Position& p, uint8_t castling, Square legal_ep) {
    PositionKey k;
    k.by_color[WHITE] = p.all_pieces<WHITE>();
    k.by_color[BLACK] = p.all_pieces<BLACK>();
    for (int t = 0; t < NPIECE_TYPES; t++)
        k.by_type[t] = p.bitboard_of(WHITE, PieceType(t)) | p.bitboard_of(BLACK, PieceType(t));
    k.turn = uint8_t(p.turn());
    k.castling = castling;
    k.ep = uint8_t(legal_ep);
    uint64_t h = p.get_hash();
    if (p.turn() == BLACK) h ^= BLACK_TO_MOVE_KEY;
    for (int r = 0; r < 4; r++)
        if (castling & (1 << r)) h ^= castling_key(r);
    if (legal_ep != NO_SQUARE) h ^= ep_file_key(file_index(legal_ep));
    k.hash = h;
    return k;
}

}  // namespace qvk::game
