/*
 * Counts perft for many FEN texts on worker threads, each claiming one position at a time and
 * walking it with a copy of a shared WalkContext. Counts go straight to their own slot, while the
 * node total and done count are kept under a mutex for the poll's snapshots.
 */
#include "perft/deep_perft.h"

#include "core/perft.h"
#include "core/rules.h"

#include <mutex>
#include <stdexcept>

namespace qvk::perft {

namespace {

// Progress totals stop at the largest u128 instead of wrapping; the counts themselves are not
// clamped here.
u128 saturating_add(u128 a, u128 b) {
    u128 sum;
    return __builtin_add_overflow(a, b, &sum) ? ~u128(0) : sum;
}

u128 saturating_mul(u128 a, uint64_t b) {
    u128 product;
    return __builtin_mul_overflow(a, u128(b), &product) ? ~u128(0) : product;
}

// The count of one position, from a fresh position this thread owns.
u128 count_one(const std::string& fen, int depth, WalkContext& ctx) {
    Position p;
    Position::set(fen, p);
    if (position_errors(p)) return 0;  // an illegal position has no moves to count
    try {
        return hashed_perft(p, depth, ctx);
    } catch (const HistoryExhausted&) {
        throw std::invalid_argument("Depth exceeds the 255-ply history, got " + std::to_string(depth));
    }
}

}  // namespace

bool count_positions(const std::vector<std::string>& fens, const std::vector<uint64_t>& weights, int depth,
                     PerftTable& table, int threads, CancelToken& cancel, std::vector<u128>& counts,
                     const ProgressPoll& poll, std::chrono::milliseconds interval, int root_ply) {
    if (depth < 0) throw std::invalid_argument("Depth must be non-negative, got " + std::to_string(depth));
    if (!weights.empty() && weights.size() != fens.size())
        throw std::invalid_argument("one weight per position, got " + std::to_string(weights.size()) + " for " +
                                    std::to_string(fens.size()));
    counts.assign(fens.size(), 0);
    std::mutex m;
    Progress progress;
    progress.total = fens.size();
    auto snapshot = [&] {
        std::lock_guard<std::mutex> lock(m);
        return progress;
    };

    if (root_ply < 0 || root_ply > MAX_PLY)
        throw std::invalid_argument("root ply must be 0-" + std::to_string(MAX_PLY) + ", got " +
                                    std::to_string(root_ply));
    // The positions stand root_ply plies into the root's history, so the walk gets only the plies
    // left, e.g. MAX_PLY - 3 for root_ply 3.
    WalkContext ctx{table, cancel, MAX_PLY - root_ply};
    Poll wrapped;
    if (poll) wrapped = [&] { return poll(snapshot()); };
    const bool finished = run_chunks(
        fens.size(), 1, threads,
        [&](size_t begin, size_t end, int) {
            for (size_t i = begin; i < end; i++) {
                // A fresh copy per position, so no walk state carries over between positions.
                WalkContext mine = ctx;
                u128 n;
                try {
                    n = count_one(fens[i], depth, mine);
                } catch (const WalkCancelled&) {
                    // A cancelled walk leaves this slot at the 0 assigned above.
                    return;
                }
                counts[i] = n;
                std::lock_guard<std::mutex> lock(m);
                // Example: a count of 20 with weight 3 adds 60; with no weights each count adds
                // itself.
                progress.nodes = saturating_add(progress.nodes, saturating_mul(n, weights.empty() ? 1 : weights[i]));
                progress.done++;
            }
        },
        cancel, wrapped, interval);
    // A last poll reports the final totals; refusing it reports cancellation although every count
    // was written.
    if (finished && poll && !poll(snapshot())) return false;
    return finished;
}

}  // namespace qvk::perft
