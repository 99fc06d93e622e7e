/*
 * Writes the feature planes of one position as bytes or floats. Each bitboard becomes an 8 x 8
 * plane through constant tables that turn one rank byte into eight cells. Flags and clocks fill
 * whole planes. With Black to move in the mover's view, every board is byte-swapped first.
 */
#include "batch/planes.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace qvk::batch {

namespace {

// The eight bits of a byte as eight cells, lowest bit first: one table read writes one board row.
template <class T> struct RowSpread {
    // Entry b holds bit i of b in cell i; for example, byte 5 (binary 101) spreads to
    // 1,0,1,0,0,0,0,0.
    std::array<std::array<T, 8>, 256> of{};
    constexpr RowSpread() {
        for (int b = 0; b < 256; b++)
            for (int i = 0; i < 8; i++) of[b][i] = T((b >> i) & 1);
    }
};
constexpr RowSpread<uint8_t> BYTE_ROWS;
constexpr RowSpread<float> FLOAT_ROWS;

template <class T> inline const std::array<T, 8>& spread(int byte) {
    if constexpr (sizeof(T) == 1)
        return BYTE_ROWS.of[byte];
    else
        return FLOAT_ROWS.of[byte];
}

template <class T> inline void put_board(T* plane, Bitboard b) {
    // Byte r of the bitboard is rank r, and it is copied to row r of the plane.
    for (int r = 0; r < 8; r++) std::memcpy(plane + 8 * r, spread<T>(int((b >> (8 * r)) & 0xff)).data(), 8 * sizeof(T));
}

template <class T> inline void fill(T* plane, T value) { std::fill(plane, plane + 64, value); }

// Bytes clamp, so a clock of 300 writes 255 and a clock of -3 writes 0.
template <class T> inline T clock_cell(int clock) {
    if constexpr (sizeof(T) == 1)
        return T(std::clamp(clock, 0, 255));
    else
        return T(clock);
}

}  // namespace

template <class T> void write_planes(const Position& p, Square ep, bool mover_view, T* out) {
    const Color own = mover_view ? p.turn() : WHITE;
    // Mirroring top to bottom reverses the order of the ranks, that is of the bytes.
    const bool mirror = mover_view && p.turn() == BLACK;
    // Swapping the bytes swaps the ranks, so rank 8 lands in row 0 and the files stay in place.
    const auto view = [mirror](Bitboard b) { return mirror ? __builtin_bswap64(b) : b; };

    for (int t = PAWN; t <= KING; t++) {
        put_board(out + 64 * t, view(p.bitboard_of(own, PieceType(t))));
        put_board(out + 64 * (6 + t), view(p.bitboard_of(~own, PieceType(t))));
    }
    fill(out + 64 * 12, T(p.turn() == BLACK));

    // A right is held when its mask bit in the current ply's entry is clear.
    const Bitboard entry = p.history[p.ply()].entry;
    const bool white_oo = !(entry & WHITE_OO_MASK), white_ooo = !(entry & WHITE_OOO_MASK);
    const bool black_oo = !(entry & BLACK_OO_MASK), black_ooo = !(entry & BLACK_OOO_MASK);
    fill(out + 64 * 13, T(own == WHITE ? white_oo : black_oo));
    fill(out + 64 * 14, T(own == WHITE ? white_ooo : black_ooo));
    fill(out + 64 * 15, T(own == WHITE ? black_oo : white_oo));
    fill(out + 64 * 16, T(own == WHITE ? black_ooo : white_ooo));

    // The en passant square goes through the same view, so it lines up with the mirrored pieces.
    put_board(out + 64 * 17, view(SQUARE_BB[ep]));
    fill(out + 64 * 18, clock_cell<T>(p.halfmove));
    fill(out + 64 * 19, clock_cell<T>(p.fullmove));
}

// These match the header's extern declarations, so callers link to these two without instantiating
// their own.
template void write_planes<uint8_t>(const Position&, Square, bool, uint8_t*);
template void write_planes<float>(const Position&, Square, bool, float*);

}  // namespace qvk::batch
