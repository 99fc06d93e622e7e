#pragma once

// Playing a legal move as the facade does, clocks included: the batch calls and the env layer both
// advance positions this way.

#include <climits>

#include "libqvk.h"

namespace qvk::batch {

inline void play_move(Position& p, Move m) {
    const bool zeroing = piece_type_of(p.at(m.from())) == PAWN || (m.flags() & CAPTURE_BIT);
    const Color mover = p.turn();
    if (mover == WHITE)
        p.play<WHITE>(m);
    else
        p.play<BLACK>(m);
    // The clocks stop at the largest int instead of overflowing.
    const auto advanced = [](int clock) { return clock == INT_MAX ? clock : clock + 1; };
    p.halfmove = zeroing ? 0 : advanced(p.halfmove);
    if (mover == BLACK) p.fullmove = advanced(p.fullmove);
}

}  // namespace qvk::batch
