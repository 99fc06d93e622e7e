/*
 * Turns stored games back into rows. Each selected game is checked, then replayed from its start
 * through its move codes. From ply skip on, each ply writes a packed position, optional planes,
 * bitplanes and legal-action mask, the action played, the value seen by the side to move, and the
 * ply and game index. replay spreads the selection over workers in chunks of eight, and each
 * worker has its own GameWalk. FirstBad keeps the corrupt game that comes earliest in the
 * selection, and workers stop at it.
 */
#include "data/replay.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/actions.h"
#include "batch/planes.h"
#include "env/observation.h"
#include "data/game_walk.h"
#include "data/move_codes.h"

namespace qvk::data {

namespace {

// The bad game that comes first in the selection, and why: the same whatever the thread count.
class FirstBad {
public:
    size_t at() const { return at_.load(std::memory_order_relaxed); }
    // Workers read at() without the lock in order to stop early. The lock makes the compare and
    // the write of out_ one step, so the smallest k wins whichever thread reports it first.
    void offer(size_t k, int64_t game, int64_t ply, std::string why) {
        std::lock_guard<std::mutex> lock(m_);
        if (k < at_.load(std::memory_order_relaxed)) {
            at_.store(k, std::memory_order_relaxed);
            out_.bad_game = game;
            out_.bad_ply = ply;
            out_.why = std::move(why);
        }
    }
    ReplayOutcome take() { return std::move(out_); }

private:
    std::mutex m_;
    // SIZE_MAX means no bad game yet, so no worker stops early.
    std::atomic<size_t> at_{SIZE_MAX};
    ReplayOutcome out_;
};

// One game into its rows; false with the ply and why when its record is corrupt.
bool replay_game(const StoredGames& g, int64_t game, int skip, int64_t row, const Rows& out, GameWalk& walk,
                 int64_t& bad_ply, std::string& why) {
    bad_ply = -1;
    if (game < 0 || size_t(game) >= g.games) {
        why = "no such game";
        return false;
    }
    const int32_t start = g.start_index[game];
    // A start of -1 means the standard start; any other negative value, or an index past nstarts,
    // is corrupt.
    if (start < -1 || (start >= 0 && size_t(start) >= g.nstarts)) {
        why = "start position " + std::to_string(start) + " is out of range";
        return false;
    }
    // The env record is kept only when bitplanes are asked for, the only output here that reads
    // it; start < 0 tells it this is the standard start.
    if (!walk.start(start < 0 ? standard_start() : g.starts[start], out.bitplanes != nullptr, start < 0, why)) {
        why = "start position: " + why;
        return false;
    }
    const int8_t result = g.results[game];
    if (result < -1 || result > 1) {
        why = "result " + std::to_string(result) + " is none of 1, 0, -1";
        return false;
    }
    const int64_t begin = g.code_offsets[game], end = g.code_offsets[game + 1];
    // Checking against the last offset keeps every code read inside the codes array.
    if (begin < 0 || end < begin || end > g.code_offsets[g.games]) {
        why = "its move codes are out of range";
        return false;
    }
    const uint8_t* p = g.codes + begin;
    const uint8_t* stop = g.codes + end;
    const int32_t plies = g.plies[game];
    if (plies < 0) {
        why = "a negative number of plies";
        return false;
    }
    for (int32_t ply = 0; ply < plies; ply++) {
        const int index = read_code(p, stop);
        const int n = walk.legal_count();
        if (index < 0 || index >= n) {
            bad_ply = ply;
            why = index < 0 ? "the move codes end early"
                            : "move code " + std::to_string(index) + " names no legal move (" + std::to_string(n) +
                                  " in the position)";
            return false;
        }
        const Move m = walk.legal_moves()[index];
        // Plies before skip are still played, to reach the later positions, but write no row. So a
        // game of 40 plies with skip 10 writes 30 rows, from offsets[k] on.
        if (ply >= skip) {
            const Color us = walk.turn();
            // With slots, a row number is mapped to its storage index; without slots, the row
            // itself is the index.
            const size_t at = size_t(out.slots ? out.slots[row] : row);
            walk.pack(out.positions[at]);
            if (out.planes)
                batch::write_planes(walk.position(), Square(out.positions[at].ep), true, out.planes + at * batch::PLANE_CELLS);
            if (out.bitplanes) env::write_bitplanes(walk.record(), out.bitplanes + at * env::BITPLANE_WORDS);
            if (out.mask_bits) {
                // Each row's mask has ACTIONS / 8 bytes; for action a, bit a & 7 of byte a >> 3 is
                // set, so action 19 sets bit 3 of byte 2.
                uint8_t* bits = out.mask_bits + at * (ACTIONS / 8);
                std::memset(bits, 0, ACTIONS / 8);
                const Move* ms = walk.legal_moves();
                for (int i = 0; i < n; i++) {
                    const int a = action_of(us, ms[i]);
                    bits[a >> 3] = uint8_t(bits[a >> 3] | (1 << (a & 7)));
                }
            }
            out.actions[at] = int32_t(action_of(us, m));
            // result is from White's side (1, 0 or -1) and is negated on Black's plies, so a 1-0
            // game gives -1 where Black moves.
            out.values[at] = float(us == WHITE ? result : -result);
            out.plies[at] = ply;
            out.games[at] = game;
            row++;
        }
        walk.play(m);
    }
    // Every ply is decoded but codes remain, so the range holds extra bytes, which is corrupt too.
    if (p != stop) {
        why = "more move codes than plies";
        return false;
    }
    return true;
}

}  // namespace

ReplayOutcome replay(const StoredGames& games, const int64_t* selection, size_t n, int skip, const int64_t* offsets,
                     const Rows& out, int threads, const Poll& poll) {
    const size_t chunk = 8;
    // There is at most one worker per chunk, and at least one even for an empty selection: n = 20
    // with 8 threads gives 3 chunks, so 3 workers.
    const int workers = int(std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), (n + chunk - 1) / chunk)));
    std::vector<std::unique_ptr<GameWalk>> walks;
    for (int w = 0; w < workers; w++) walks.push_back(std::make_unique<GameWalk>());
    FirstBad first;
    CancelToken cancel;
    const bool finished = run_chunks(
        n, chunk, workers,
        [&](size_t begin, size_t end, int w) {
            std::string why;
            int64_t bad_ply = -1;
            // Once an earlier game is known to be bad, the loop stops, so the rows of later games
            // may stay unwritten.
            for (size_t k = begin; k < end && k < first.at(); k++)
                if (!replay_game(games, selection[k], skip, offsets[k], out, *walks[size_t(w)], bad_ply, why))
                    first.offer(k, selection[k], bad_ply, why);
        },
        cancel, n > chunk ? poll : Poll{});
    // This is read only after run_chunks returns, when no worker can still offer.
    ReplayOutcome result = first.take();
    result.cancelled = !finished;
    return result;
}

}  // namespace qvk::data
