#pragma once

// What pgx shows after an illegal action. pgx's step applies the action's squares without asking
// whether a piece can make that move (an empty square moves emptiness, an underpromotion plane
// makes a piece, an off-board target wraps to h8 as JAX indexing does), then flips the board to
// the other side and ends the game. The record keeps the position before the action; this
// rebuilds pgx's board from it for the terminal observation.

#include <cstdint>

#include "env/observation.h"

namespace qvk::env {

// Fills v (and the quad board it points to, `board`) with pgx's view after r.illegal_action.
void illegal_view(const GameRecord& r, uint64_t (&board)[4], PgxView& v);

}  // namespace qvk::env
