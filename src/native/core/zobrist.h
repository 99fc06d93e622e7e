#pragma once

// Hash keys: one 64-bit key per Piece value (the nameless 6 and 7 and NO_PIECE included) and
// square. The hash covers the piece placement only.

#include <cstdint>

#include "types.h"

namespace zobrist {
extern uint64_t zobrist_table[NPIECES][NSQUARES];
// Built at load, right after the attack tables (tables_initialised in libqvk.h).
void initialise_zobrist_keys();
}  // namespace zobrist
