#pragma once

// The plain perft walk over the core: play and undo in place, the leaves counted in bulk one ply
// early without writing the moves. The facade's perft and the bench are built on it.

#include <cstdint>

#include "core/bitboard.h"
#include "core/makemove.h"
#include "core/movegen.h"
#include "core/position.h"

// Thrown inside a checked walk when a line would run past the history's last record.
struct HistoryExhausted {};

// Lets a caller stop a long walk: `check(context)` runs at every node with at least
// PERFT_CHECK_DEPTH plies left (thousands of times a second), and a nonzero answer stops the walk.
// It unwinds through its undos, so the position ends as it began; its count is then meaningless.
struct PerftInterrupt {
    int (*check)(const void* context);
    const void* context = nullptr;
    bool stopped = false;
};
constexpr uint64_t PERFT_CHECK_DEPTH = 3;

// The number of legal moves of Us, counted without writing them.
template <Color Us, bool Popcnt> inline int64_t count_leaves(Position& p) {
    if constexpr (Popcnt) return p.count_legals_popcnt<Us>();
    return p.count_legals<Us>();
}

// Us is the side to move and depth at least 1. Leaves are counted with the population count
// instruction when Popcnt. With Checked, a line that would run past the history's last record
// throws HistoryExhausted; unchecked, the caller keeps ply + depth - 1 within the history.
template <Color Us, bool Checked, bool Popcnt>
int64_t perft_walk(Position& p, uint64_t depth, PerftInterrupt* stop = nullptr) {
    if (depth == 1) return count_leaves<Us, Popcnt>(p);
    if (stop && depth >= PERFT_CHECK_DEPTH && stop->check(stop->context)) {
        stop->stopped = true;
        return 0;
    }
    MoveList<Us> list(p);
    if (Checked && p.ply() == MAX_PLY && list.size()) throw HistoryExhausted();
    int64_t nodes = 0;
    for (const Move m : list) {
        p.play<Us>(m);
        // The last ply is counted here rather than in a call of its own.
        nodes += depth == 2 ? count_leaves<~Us, Popcnt>(p) : perft_walk<~Us, Checked, Popcnt>(p, depth - 1, stop);
        p.undo<Us>(m);
        if (stop && stop->stopped) return 0;
    }
    return nodes;
}

// The same, with the leaf counter chosen for this CPU.
template <Color Us, bool Checked>
int64_t perft_walk(Position& p, uint64_t depth, PerftInterrupt* stop = nullptr) {
    return CPU_HAS_POPCNT ? perft_walk<Us, Checked, true>(p, depth, stop)
                          : perft_walk<Us, Checked, false>(p, depth, stop);
}

// The unchecked walk for the side to move; depth 0 counts the position itself.
inline int64_t perft_walk(Position& p, uint64_t depth, PerftInterrupt* stop = nullptr) {
    if (depth == 0) return 1;
    return p.turn() == WHITE ? perft_walk<WHITE, false>(p, depth, stop) : perft_walk<BLACK, false>(p, depth, stop);
}
