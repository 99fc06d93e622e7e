#pragma once

// Calls over many game records at once, split over per-call worker threads (parallel/workers.h)
// the way the batch layer splits rows: every output is written by row index, so results do not
// depend on the number of threads. The records and outputs belong to the caller, who keeps them
// alive and untouched for the call.

#include <cstddef>
#include <cstdint>

#include "batch/batch.h"
#include "env/record.h"
#include "env/rules.h"

namespace qvk::env {

enum class ObsKind : uint8_t { PGX = 0, BITPLANES = 1, PLANES = 2, NONE = 3 };
enum class MaskKind : uint8_t { DENSE = 0, PACKED = 1, NONE = 2 };
enum class Autoreset : uint8_t { NEXT_STEP = 0, SAME_STEP = 1, DISABLED = 2 };

struct Config {
    Rules rules = Rules::PGX;
    int32_t max_steps = 512;
    ObsKind obs = ObsKind::PGX;
    MaskKind mask = MaskKind::DENSE;
    Autoreset autoreset = Autoreset::NEXT_STEP;
    bool raise_illegal = false;  // an illegal action stops the call before anything changes
    bool validate = false;       // records from outside: each is checked (start.h) before its step
    int threads = 1;
    Poll poll;
};

// Bytes of one row of each output.
size_t obs_bytes(ObsKind kind);
size_t mask_bytes(MaskKind kind);

// Where a call writes, row by row; any pointer may be null.
struct Outputs {
    void* obs = nullptr;
    uint8_t* mask = nullptr;
    float* reward = nullptr;       // the mover's
    float* rewards = nullptr;      // two a row: White's, Black's
    uint8_t* terminated = nullptr;
    uint8_t* truncated = nullptr;
    int8_t* player = nullptr;      // the colour the observation is for (0 White, 1 Black)
    uint8_t* termination = nullptr;
    void* final_obs = nullptr;     // same-step autoreset: the observation a finished game ended on
    uint8_t* final = nullptr;      // ... and which rows have one
};

// Steps games[i] by actions[i]. A game over before the call is reset to starts[i] (next-step
// autoreset: the action is ignored), left as it is (disabled), and a game that ends in the call is
// reset after its final observation (same-step). With c.validate a record that validate refuses is
// the call's bad row (the others are stepped all the same: the caller drops the lot).
batch::Outcome step_games(GameRecord* games, const GameRecord* starts, size_t n, const int64_t* actions,
                          const Config& c, const Outputs& o);

// Resets games[i] to starts[i] where which is null or which[i], then writes every row's
// observation, mask and player.
batch::Outcome show_games(GameRecord* games, const GameRecord* starts, const uint8_t* which, size_t n,
                          const Config& c, const Outputs& o);

// Start records from positions (packed records or FEN text, start_record's rules); the first bad
// row (text that does not parse, an illegal position, a game already over) and why.
batch::Outcome start_games(const batch::Rows& rows, GameRecord* out, const Config& c);

// The first record that validate refuses, and why.
batch::Outcome check_games(const GameRecord* games, size_t n, const Config& c);

}  // namespace qvk::env
