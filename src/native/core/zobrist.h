#pragma once

// Hash keys: one 64-bit key per Piece value (the nameless 6 and 7 and NO_PIECE included) and
// square. The hash covers the piece placement only.

#include <cstdint>

#include "core/types.h"

namespace zobrist {
extern uint64_t zobrist_table[NPIECES][NSQUARES];
// Built by initialise_core (core/startup.h), right after the attack tables.
void initialise_zobrist_keys();

// A step of splitmix64: keys computed at compile time from a fixed seed, the same in every build.
constexpr uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}
}  // namespace zobrist
