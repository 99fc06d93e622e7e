#pragma once

// Counting many positions at one depth on a pool of threads that share one perft table. Each
// thread takes the next position not yet taken, loads it into a position of its own and walks
// it; the calling thread only waits and polls (parallel/workers.h), so a caller that released
// the interpreter's lock can take it back there to look for signals and report progress.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "parallel/workers.h"
#include "perft/table.h"
#include "perft/walk.h"

namespace qvk::perft {

struct Progress {
    u128 nodes = 0;    // sum of weight x count over the finished positions
    size_t done = 0;   // positions finished
    size_t total = 0;  // positions in the call
};

// Called on the calling thread every poll interval and once at the end; false cancels.
using ProgressPoll = std::function<bool(const Progress&)>;

// perft(fen, depth) for every FEN text, into counts (same order). A position that is not legal
// counts 0, as in the facade's perft. weights (empty, or one per position) only scale the node
// total that progress reports. Returns false if the call was cancelled (counts are then
// incomplete). Throws std::invalid_argument for FEN text the reader refuses or a depth that runs
// past the 255-ply history, std::overflow_error for a count past 2^128. root_ply is how many plies
// below the caller's root the positions stand: their lines share the root's history.
bool count_positions(const std::vector<std::string>& fens, const std::vector<uint64_t>& weights, int depth,
                     PerftTable& table, int threads, CancelToken& cancel, std::vector<u128>& counts,
                     const ProgressPoll& poll = {},
                     std::chrono::milliseconds interval = DEFAULT_POLL_INTERVAL, int root_ply = 0);

}  // namespace qvk::perft
