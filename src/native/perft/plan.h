#pragma once

// Splitting a count into work items: the tree is expanded breadth first to a split depth, and
// the positions found there are merged into unique ones, each with the number of paths that lead
// to it (per root move when the count is divided). The count of the root is then the sum over
// the items of multiplicity x perft(item, depth - split).
//
// Items are FEN texts with the en passant square and castling rights cut to the live ones (see
// keys.h), so transpositions that differ only in dead rights merge too, and the text can be sent
// to another process or machine unchanged.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/attacks.h"
#include "core/bitboard.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"
#include "core/types.h"
#include "parallel/workers.h"

namespace qvk::perft {

struct PlanItem {
    std::string fen;
    // (group, number of paths): the group is the root move's index when divided, else 0.
    std::vector<std::pair<int, uint64_t>> paths;
};

struct Plan {
    int split = 0;                // plies expanded; items are counted at depth - split
    std::vector<Move> root_moves;  // in generation order, when divided
    std::vector<PlanItem> items;  // in the order they were first reached
};

constexpr int MAX_SPLIT = 6;  // path counts stay below 2^64 (see walk.h)

// Expands the legal position `fen` ply by ply, up to max_split plies, stopping early once there
// are at least min_items items. With `divide` the first ply is always expanded and every item
// keeps its paths per root move. Throws std::invalid_argument for text the reader refuses. Once
// `cancel` is set the expansion stops within an item and the plan is incomplete.
Plan make_plan(const std::string& fen, int max_split, size_t min_items, bool divide,
               const CancelToken* cancel = nullptr);

// The same plan made on a worker thread while the calling thread waits and runs `poll` every
// interval (parallel/workers.h), so that a caller without the interpreter's lock answers Ctrl-C
// during a deep split. Returns false, with `out` incomplete, once the poll or `cancel` stopped it.
bool make_plan(const std::string& fen, int max_split, size_t min_items, bool divide, Plan& out, CancelToken& cancel,
               const Poll& poll, std::chrono::milliseconds interval = DEFAULT_POLL_INTERVAL);

// The FEN text of p with only live rights and en passant square, clocks 0 1.
std::string normalised_fen(const Position& p);

}  // namespace qvk::perft
