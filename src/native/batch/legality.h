#pragma once

// The batch layer's words for the core's position errors, in the facade's order of checks: the
// facade only says "illegal", a batch names the row and the reason.

#include "core/rules.h"

namespace qvk::batch {

// nullptr for a position the facade takes as legal, else why not.
inline const char* illegal_reason(const Position& p) {
    const uint32_t e = position_errors(p);
    if (e & NO_WHITE_KING) return "no white king";
    if (e & TOO_MANY_WHITE_KINGS) return "more than one white king";
    if (e & NO_BLACK_KING) return "no black king";
    if (e & TOO_MANY_BLACK_KINGS) return "more than one black king";
    if (e & PAWNS_ON_BACKRANK) return "a pawn on the first or last rank";
    if (e & OPPOSITE_CHECK) return "the side not to move is in check";
    if (e & KINGS_ADJACENT) return "the kings stand next to each other";
    return nullptr;
}

}  // namespace qvk::batch
