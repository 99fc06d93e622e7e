#pragma once

// Board feature planes for learning: PLANES planes of 8 x 8 per position, row r column f being
// square 8 * r + f of the view (row 0 is rank 1, column 0 file a):
//
//   0-5    the own side's pawns, knights, bishops, rooks, queens, king
//   6-11   the other side's, in the same order
//   12     side to move: all ones when Black is to move
//   13-16  castling rights, all ones or all zeros: own king-side, own queen-side, other king-side,
//          other queen-side
//   17     the en passant square as the position stores it (FEN field 4), if any
//   18     the halfmove clock in every cell
//   19     the fullmove number in every cell
//
// In White's view the own side is White. In the mover's view it is the side to move, and with Black
// to move the board is mirrored top to bottom (the view of the policy encoding, actions.h). As bytes
// the clocks saturate at 0 and 255; as floats they are exact.

#include <cstdint>

#include "core/position.h"

namespace qvk::batch {

constexpr int PLANES = 20;
constexpr int PLANE_CELLS = PLANES * 64;

// Writes the planes of p into out (PLANE_CELLS values of T: uint8_t or float), with `ep` as the en
// passant square: the packed record's, where p itself keeps the square of every double push.
template <class T> void write_planes(const Position& p, Square ep, bool mover_view, T* out);
template <class T> void write_planes(const Position& p, bool mover_view, T* out) {
    write_planes(p, p.history[p.ply()].epsq, mover_view, out);
}

extern template void write_planes<uint8_t>(const Position&, Square, bool, uint8_t*);
extern template void write_planes<float>(const Position&, Square, bool, float*);

}  // namespace qvk::batch
