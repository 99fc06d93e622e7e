#pragma once

// Stored games back to training rows: a selection of a shard's games is replayed from their move
// codes, and every position from ply `skip` on becomes a row: the packed position (as the PGN
// reader packs it), the move played as an action of the 4,672 layout (batch/actions.h), the game's
// result for the side to move, and the ply. Games are spread over worker threads; each game's rows
// have fixed places, so the rows do not depend on the thread count.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/packed.h"
#include "parallel/workers.h"

namespace qvk::data {

// A shard's games as arrays the caller keeps alive for the call.
struct StoredGames {
    const uint8_t* codes = nullptr;
    const int64_t* code_offsets = nullptr;  // games + 1
    const int32_t* plies = nullptr;
    const int32_t* start_index = nullptr;  // -1 for the standard start, else a row of starts
    const PackedPosition* starts = nullptr;
    size_t nstarts = 0;
    const int8_t* results = nullptr;  // White's result: 1, 0 or -1
    size_t games = 0;
};

struct Rows {
    PackedPosition* positions;
    int32_t* actions;
    float* values;
    int32_t* plies;
    int64_t* games;  // the selected game's index in the shard
    // Optional, per row, made while the position and its moves are at hand: quorvik.env's
    // observations of the game at that ply, its "planes" (the batch layer's planes of the position,
    // the mover's view; PLANE_CELLS bytes) or its "bitplanes" (env/observation.h; BITPLANE_WORDS
    // words); and the legal moves as actions, bit a % 8 of byte a / 8 (ACTIONS / 8 bytes).
    uint8_t* planes = nullptr;
    uint64_t* bitplanes = nullptr;
    uint8_t* mask_bits = nullptr;
    // Optional: the row in the selection's order r is written at slots[r] instead (a shuffle made
    // while writing, so the shuffled rows need no second copy). Every slot must lie within the rows.
    const int64_t* slots = nullptr;
};

struct ReplayOutcome {
    bool cancelled = false;
    int64_t bad_game = -1;  // the first bad game of the selection (its index in the shard), and why
    int64_t bad_ply = -1;
    std::string why;
};

// Replays games selection[0 .. n) into the rows offsets[k] .. offsets[k + 1] of selection[k], which
// must be max(plies - skip, 0) rows long.
ReplayOutcome replay(const StoredGames& games, const int64_t* selection, size_t n, int skip, const int64_t* offsets,
                     const Rows& out, int threads, const Poll& poll);

}  // namespace qvk::data
