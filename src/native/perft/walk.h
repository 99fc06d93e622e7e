#pragma once

// The hashed perft walk: play/undo in place on a position the calling thread owns, the subtree
// count of every node with two or more plies left looked up in and stored into the shared table,
// leaves counted in bulk one ply early.
//
// Counts are 64-bit up to NARROW_DEPTH plies, where no count can overflow: no position has more
// than MAX_MOVES (1096) legal moves and 1096^6 < 2^64. Deeper nodes sum in 128 bits, checked, and
// store their count only when it fits the table's 64-bit word.

#include <cstdint>
#include <stdexcept>

#include "core/movegen.h"
#include "core/perft.h"
#include "parallel/workers.h"
#include "perft/table.h"

namespace qvk::perft {

using u128 = unsigned __int128;

constexpr int NARROW_DEPTH = 6;

// Thrown through a walk to abandon it once its count has been cancelled; nothing partial is
// stored on the way out.
struct WalkCancelled {};

struct WalkContext {
    PerftTable& table;
    const CancelToken& cancel;
    // A line that still has moves to play at this ply has run out of history. Work items start
    // below the root, so theirs is nearer, as if they had been played from it.
    int last_ply = MAX_PLY;
};

template <Color Us, bool Popcnt> uint64_t walk_narrow(Position& p, int depth, WalkContext& ctx) {
    if (depth == 1) return uint64_t(count_leaves<Us, Popcnt>(p));
    if (ctx.cancel.cancelled()) throw WalkCancelled{};
    const Key key = position_key(p, depth);
    uint64_t nodes;
    if (ctx.table.probe(key, nodes)) return nodes;
    const MoveList<Us> list(p);
    if (p.ply() >= ctx.last_ply && list.size()) throw HistoryExhausted();
    nodes = 0;
    for (const Move m : list) {
        p.play<Us>(m);
        nodes += walk_narrow<~Us, Popcnt>(p, depth - 1, ctx);
        p.undo<Us>(m);
    }
    ctx.table.store(key, nodes);
    return nodes;
}

template <Color Us, bool Popcnt> u128 walk(Position& p, int depth, WalkContext& ctx) {
    if (depth == 0) return 1;
    if (depth <= NARROW_DEPTH) return walk_narrow<Us, Popcnt>(p, depth, ctx);
    if (ctx.cancel.cancelled()) throw WalkCancelled{};
    const Key key = position_key(p, depth);
    uint64_t stored;
    if (ctx.table.probe(key, stored)) return stored;
    const MoveList<Us> list(p);
    if (p.ply() >= ctx.last_ply && list.size()) throw HistoryExhausted();
    u128 nodes = 0;
    for (const Move m : list) {
        p.play<Us>(m);
        const u128 child = walk<~Us, Popcnt>(p, depth - 1, ctx);
        p.undo<Us>(m);
        if (__builtin_add_overflow(nodes, child, &nodes))
            throw std::overflow_error("perft count exceeds 2^128 at depth " + std::to_string(depth));
    }
    if (nodes >> 64 == 0) ctx.table.store(key, uint64_t(nodes));
    return nodes;
}

// The count of p for its side to move at `depth` plies.
inline u128 hashed_perft(Position& p, int depth, WalkContext& ctx) {
    if (CPU_HAS_POPCNT)
        return p.turn() == WHITE ? walk<WHITE, true>(p, depth, ctx) : walk<BLACK, true>(p, depth, ctx);
    return p.turn() == WHITE ? walk<WHITE, false>(p, depth, ctx) : walk<BLACK, false>(p, depth, ctx);
}

}  // namespace qvk::perft
