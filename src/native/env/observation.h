#pragma once

// Observations of a game record, functions of the record alone (no env needed):
//
// - pgx: pgx's chess observation, 8 x 8 x 119 float32, row r column c being the square on file c
//   and rank 8 - r as the side to move sees the board (mirrored top to bottom for Black). Channels
//   14 i .. 14 i + 13 show the position i plies back: the mover's pawns ... king, the other side's,
//   then two repetition planes (all ones when that position occurs once in the game, or more than
//   once); absent positions have zero pieces and the first repetition plane set. Then the colour
//   to move (112), steps / 512 (113), castling rights (114-117: own queen-side, own king-side,
//   other queen-side, other king-side) and halfmoves / 100 (118).
// - bitplanes: the same 119 channels as uint64 words, bit 8 r + c for row r column c; channels 113
//   and 118 hold the step count and the halfmove clock as integers. expand_bitplanes makes the
//   float32 array of them.
// - planes: the batch layer's 20 planes of the current position (batch/planes.h), uint8.
//
// After an illegal action pgx plays the action's squares anyway and shows that board; the pgx and
// bitplanes observations of a record ended that way do the same (illegal_view.h).

#include <cstdint>

#include "env/record.h"

namespace qvk::env {

constexpr int PGX_CHANNELS = 119;
constexpr int PGX_VALUES = 64 * PGX_CHANNELS;
constexpr int BITPLANE_WORDS = PGX_CHANNELS;
constexpr int STEP_CHANNEL = 113, HALFMOVE_CHANNEL = 118;

// What pgx shows: up to HISTORY boards (quad bitboards, newest first, null when absent) from the
// observer's side, and the scalars.
struct PgxView {
    const uint64_t* boards[HISTORY];
    uint8_t repeated;  // bit i: board i occurs again in the game
    Color observer;
    int32_t steps;
    uint8_t castling;  // CASTLE_* bits
    int32_t halfmove;
};

void render_bitplanes(const PgxView& v, uint64_t* out);
void write_bitplanes(const GameRecord& r, uint64_t* out);
void expand_bitplanes(const uint64_t* in, float* out);
void write_pgx(const GameRecord& r, float* out);
// The batch planes of r's position; p is scratch.
void write_planes(const GameRecord& r, Position& p, uint8_t* out);

}  // namespace qvk::env
