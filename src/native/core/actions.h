#pragma once

// The AlphaZero policy encoding, 8 x 8 x 73 = 4672 actions, in the layout of the pgx chess
// environment, so that masks and policies trained there carry over:
//
// - The board is seen from the mover: with Black to move it is mirrored top to bottom (square s is
//   read as s ^ 56), so the mover's pawns always advance up the board.
// - Action = 73 * from + plane, where `from` numbers the mover's-view squares file by file
//   (a1 = 0, a2 = 1, ..., a8 = 7, b1 = 8, ..., h8 = 63).
// - Planes 0-8 are underpromotions from the seventh rank: plane = 3 * piece + direction, piece 0
//   rook, 1 bishop, 2 knight; direction 0 straight ahead, 1 capturing towards the h-file, 2
//   capturing towards the a-file.
// - Planes 9-72 are every other move, by its step in (rank, file): 9 + k for the k-th entry of the
//   step list below: distances 7 ... 1 down the file, 1 ... 7 up it, 7 ... 1 towards the a-file,
//   1 ... 7 towards the h-file, then the four diagonals, then the eight knight jumps. A promotion
//   to a queen and castling (the king's two-square step) are moves of this kind.

#include <array>
#include <cstdint>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/types.h"

namespace qvk {

constexpr int ACTION_PLANES = 73;
constexpr int ACTIONS = 64 * ACTION_PLANES;

namespace detail {

struct Step {
    int8_t dr, dc;  // rank and file change
};

constexpr std::array<Step, 64> make_steps() {
    std::array<Step, 64> t{};
    int k = 0;
    for (int d = -7; d <= -1; d++) t[k++] = {int8_t(d), 0};           // down
    for (int d = 1; d <= 7; d++) t[k++] = {int8_t(d), 0};             // up
    for (int d = -7; d <= -1; d++) t[k++] = {0, int8_t(d)};           // towards a
    for (int d = 1; d <= 7; d++) t[k++] = {0, int8_t(d)};             // towards h
    for (int d = -7; d <= -1; d++) t[k++] = {int8_t(d), int8_t(d)};   // down, towards a
    for (int d = 1; d <= 7; d++) t[k++] = {int8_t(d), int8_t(d)};     // up, towards h
    for (int d = 7; d >= 1; d--) t[k++] = {int8_t(d), int8_t(-d)};    // up, towards a
    for (int d = 1; d <= 7; d++) t[k++] = {int8_t(-d), int8_t(d)};    // down, towards h
    const int knight[8][2] = {{-1, -2}, {1, -2}, {-2, -1}, {2, -1}, {-1, 2}, {1, 2}, {-2, 1}, {2, 1}};
    for (const auto& j : knight) t[k++] = {int8_t(j[0]), int8_t(j[1])};
    return t;
}

// The plane of each (rank change + 7, file change + 7); -1 for a step no piece makes.
constexpr std::array<std::array<int8_t, 15>, 15> make_plane_of(const std::array<Step, 64>& steps) {
    std::array<std::array<int8_t, 15>, 15> t{};
    for (auto& row : t)
        for (auto& x : row) x = -1;
    for (int k = 0; k < 64; k++) t[steps[k].dr + 7][steps[k].dc + 7] = int8_t(9 + k);
    return t;
}

}  // namespace detail

inline constexpr std::array<detail::Step, 64> ACTION_STEPS = detail::make_steps();
inline constexpr std::array<std::array<int8_t, 15>, 15> PLANE_OF_STEP = detail::make_plane_of(ACTION_STEPS);

// The mover's view of a square, and its file-by-file number.
constexpr int view_square(Color mover, int s) { return mover == WHITE ? s : s ^ 56; }
// Its own inverse: a file-by-file number back to the square.
constexpr int file_major(int s) { return (s & 7) * 8 + (s >> 3); }

namespace detail {

// The action of every from-to step of each mover, underpromotions aside; -1 where no piece steps.
struct ActionTable {
    int16_t of[NCOLORS][64][64];
    constexpr ActionTable() : of{} {
        for (int c = 0; c < NCOLORS; c++)
            for (int from = 0; from < 64; from++)
                for (int to = 0; to < 64; to++) {
                    const int f = view_square(Color(c), from), t = view_square(Color(c), to);
                    const int plane = PLANE_OF_STEP[(t >> 3) - (f >> 3) + 7][(t & 7) - (f & 7) + 7];
                    of[c][from][to] = int16_t(plane < 0 ? -1 : file_major(f) * ACTION_PLANES + plane);
                }
    }
};

}  // namespace detail

inline constexpr detail::ActionTable ACTION_TABLE;

// The action of a legal move of `mover`.
inline int action_of(Color mover, Move m) {
    const int flags = m.flags();
    if ((flags & PROMOTION_BIT) && (flags & 3) != 3) {
        // Knight 0, bishop 1, rook 2 in the kind's low bits; rook 0, bishop 1, knight 2 here.
        const int f = view_square(mover, m.from());
        const int dc = (m.to() & 7) - (m.from() & 7);
        return file_major(f) * ACTION_PLANES + 3 * (2 - (flags & 3)) + (dc == 0 ? 0 : dc > 0 ? 1 : 2);
    }
    return ACTION_TABLE.of[mover][m.from()][m.to()];
}

// What an action names: from and to squares (board squares, not the mover's view) and, for an
// underpromotion, the new piece's type; promotion is -1 when the action names no underpromotion.
// False when the action leaves the board or is outside 0 .. ACTIONS - 1.
struct ActionTarget {
    int from, to, underpromotion;
};

inline bool decode_action(Color mover, long long action, ActionTarget& out) {
    if (action < 0 || action >= ACTIONS) return false;
    const int f = file_major(int(action / ACTION_PLANES));
    const int plane = int(action % ACTION_PLANES);
    int dr, dc;
    out.underpromotion = -1;
    if (plane < 9) {
        if ((f >> 3) != 6) return false;
        dr = 1;
        dc = plane % 3 == 0 ? 0 : plane % 3 == 1 ? 1 : -1;
        out.underpromotion = plane / 3 == 0 ? ROOK : plane / 3 == 1 ? BISHOP : KNIGHT;
    } else {
        dr = ACTION_STEPS[plane - 9].dr;
        dc = ACTION_STEPS[plane - 9].dc;
    }
    const int r = (f >> 3) + dr, c = (f & 7) + dc;
    if (r < 0 || r > 7 || c < 0 || c > 7) return false;
    out.from = view_square(mover, f);
    out.to = view_square(mover, 8 * r + c);
    return true;
}

// Whether legal move m is the one `target` names: an underpromotion names its piece, any other
// action names the move without a promotion or with a queen.
inline bool names(const ActionTarget& target, Move m) {
    if (m.from() != target.from || m.to() != target.to) return false;
    const int flags = m.flags();
    if (target.underpromotion >= 0) return (flags & PROMOTION_BIT) && (flags & 3) + 1 == target.underpromotion;
    return !(flags & PROMOTION_BIT) || (flags & 3) == 3;
}

}  // namespace qvk
