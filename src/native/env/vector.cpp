#include "env/vector.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "batch/legality.h"
#include "batch/planes.h"
#include "env/observation.h"
#include "env/start.h"
#include "env/step.h"

namespace qvk::env {

namespace {

// Games per chunk: enough that claiming one costs nothing, few enough that two threads share 64
// games evenly.
constexpr size_t CHUNK = 16;
// Calls over fewer rows finish within milliseconds: they run without a poll (one thread starts
// fewer).
constexpr size_t POLLED_ROWS = 4096;
// A call starts a thread for every 250 us of work, no more: starting and joining one costs some
// 20-50 us on a quiet machine, and on a busy one each waits for the scheduler, which a step of 256
// games (about 150 us) does not repay.
constexpr double WORK_PER_THREAD_NS = 250e3;
// Rough costs of one game, in nanoseconds, by what the call writes.
constexpr double GAME_NS = 600, PGX_GAME_NS = 2500, CHECK_NS = 300;

double game_ns(const Config& c) { return c.obs == ObsKind::PGX ? PGX_GAME_NS : GAME_NS; }

// The lowest bad row found so far, and why.
class FirstBad {
public:
    int64_t row() const { return row_.load(std::memory_order_relaxed); }
    void offer(int64_t row, const std::string& why) {
        std::lock_guard<std::mutex> lock(m_);
        if (row < row_.load(std::memory_order_relaxed)) {
            row_.store(row, std::memory_order_relaxed);
            why_ = why;
        }
    }
    batch::Outcome outcome(bool finished) const {
        batch::Outcome out;
        out.cancelled = !finished;
        if (finished && row() != INT64_MAX) {
            out.bad_row = row();
            out.reason = why_;
        }
        return out;
    }

private:
    std::mutex m_;
    std::atomic<int64_t> row_{INT64_MAX};
    std::string why_;
};

// Runs body(i, scratch) for i in [0, n) on up to c.threads workers (one per WORK_PER_THREAD_NS of
// the estimated ns_per_game), each with its own scratch.
template <class Body> bool for_games(size_t n, double ns_per_game, const Config& c, Body&& body) {
    const size_t chunks = (n + CHUNK - 1) / CHUNK;
    const size_t worth = size_t(double(n) * ns_per_game / WORK_PER_THREAD_NS) + 1;
    const int workers =
        int(std::max<size_t>(1, std::min({size_t(std::max(c.threads, 1)), chunks, worth})));
    std::vector<std::unique_ptr<Scratch>> scratch;
    for (int w = 0; w < workers; w++) scratch.push_back(std::make_unique<Scratch>());
    CancelToken cancel;
    return run_chunks(
        n, CHUNK, workers,
        [&](size_t begin, size_t end, int w) {
            for (size_t i = begin; i < end; i++) body(i, *scratch[size_t(w)]);
        },
        cancel, n >= POLLED_ROWS ? c.poll : Poll{});
}

// The colour an observation of r is for: pgx hands a game ended by an illegal action to the other
// side.
Color observer(const GameRecord& r) {
    return Color(r.position.turn ^ (r.termination == ILLEGAL_ACTION ? 1 : 0));
}

void write_obs(ObsKind kind, const GameRecord& r, Scratch& s, void* base, size_t i) {
    uint8_t* row = static_cast<uint8_t*>(base) + i * obs_bytes(kind);
    switch (kind) {
    case ObsKind::PGX: write_pgx(r, reinterpret_cast<float*>(row)); break;
    case ObsKind::BITPLANES: write_bitplanes(r, reinterpret_cast<uint64_t*>(row)); break;
    case ObsKind::PLANES: write_planes(r, s.pos, row); break;
    case ObsKind::NONE: break;
    }
}

// The observation, mask and player of row i as games[i] stands; s holds its legal moves.
void write_row(const GameRecord& r, Scratch& s, const Config& c, const Outputs& o, size_t i) {
    if (o.obs) write_obs(c.obs, r, s, o.obs, i);
    if (o.mask && c.mask != MaskKind::NONE)
        write_mask(s, Color(r.position.turn), c.mask == MaskKind::PACKED, o.mask + i * mask_bytes(c.mask));
    if (o.player) o.player[i] = int8_t(observer(r));
}

void write_result(const GameRecord& r, const StepResult& res, bool ended_now, const Outputs& o, size_t i) {
    if (o.reward) o.reward[i] = res.reward;
    if (o.terminated) o.terminated[i] = res.terminated;
    if (o.truncated) o.truncated[i] = res.truncated;
    if (o.termination) o.termination[i] = ended_now ? r.termination : 0;
    if (o.rewards) {
        const int w = ended_now ? winner(r) : -1;
        o.rewards[2 * i] = w < 0 ? 0.0f : w == 0 ? 1.0f : -1.0f;
        o.rewards[2 * i + 1] = w < 0 ? 0.0f : w == 1 ? 1.0f : -1.0f;
    }
}

}  // namespace

size_t obs_bytes(ObsKind kind) {
    switch (kind) {
    case ObsKind::PGX: return PGX_VALUES * sizeof(float);
    case ObsKind::BITPLANES: return BITPLANE_WORDS * sizeof(uint64_t);
    case ObsKind::PLANES: return batch::PLANE_CELLS;
    case ObsKind::NONE: return 0;
    }
    return 0;
}

size_t mask_bytes(MaskKind kind) {
    return kind == MaskKind::DENSE ? ACTIONS : kind == MaskKind::PACKED ? ACTIONS / 8 : 0;
}

batch::Outcome step_games(GameRecord* games, const GameRecord* starts, size_t n, const int64_t* actions,
                          const Config& c, const Outputs& o) {
    FirstBad first;
    // 1. With raise_illegal, every action is checked before any game moves.
    if (c.raise_illegal) {
        const bool finished = for_games(n, GAME_NS / 2, c, [&](size_t i, Scratch& s) {
            if (games[i].over() || action_is_legal(games[i], actions[i], s)) return;
            first.offer(int64_t(i), "action " + std::to_string(actions[i]) + " is not legal here");
        });
        const batch::Outcome out = first.outcome(finished);
        if (out.cancelled || out.bad_row >= 0) return out;
    }
    // 2. The steps.
    const bool finished = for_games(n, game_ns(c), c, [&](size_t i, Scratch& s) {
        GameRecord& r = games[i];
        if (o.final) o.final[i] = 0;
        if (r.over() && c.autoreset == Autoreset::NEXT_STEP) {
            r = starts[i];
            list_moves(r, s);
            write_result(r, StepResult{}, false, o, i);
            write_row(r, s, c, o, i);
            return;
        }
        if (c.validate) {
            std::string why;
            if (!validate(r, s.pos, why)) {
                first.offer(int64_t(i), why);
                return;
            }
        }
        const bool was_over = r.over();
        const StepResult res = step(r, actions[i], c.rules, c.max_steps, s, c.validate);
        const bool ended_now = !was_over && r.over();
        write_result(r, res, ended_now, o, i);
        if (ended_now && c.autoreset == Autoreset::SAME_STEP) {
            if (o.final_obs) write_obs(c.obs, r, s, o.final_obs, i);
            if (o.final) o.final[i] = 1;
            r = starts[i];
            list_moves(r, s);
        }
        write_row(r, s, c, o, i);
    });
    return first.outcome(finished);
}

batch::Outcome show_games(GameRecord* games, const GameRecord* starts, const uint8_t* which, size_t n,
                          const Config& c, const Outputs& o) {
    FirstBad first;
    const bool finished = for_games(n, game_ns(c), c, [&](size_t i, Scratch& s) {
        if (starts && (!which || which[i])) games[i] = starts[i];
        list_moves(games[i], s);
        write_row(games[i], s, c, o, i);
    });
    return first.outcome(finished);
}

batch::Outcome start_games(const batch::Rows& rows, GameRecord* out, const Config& c) {
    FirstBad first;
    const bool finished = for_games(rows.n, GAME_NS, c, [&](size_t i, Scratch& s) {
        std::string why;
        if (first.row() < int64_t(i)) return;
        if (rows.packed) {
            if (!unpack(rows.packed[i], s.pos, why)) {
                first.offer(int64_t(i), why);
                return;
            }
        } else {
            const batch::Text& t = rows.fens[i];
            if (!t.data) {
                first.offer(int64_t(i), "FEN text that cannot be encoded as UTF-8");
                return;
            }
            try {
                Position::set(t.data, t.size, s.pos);
            } catch (const std::invalid_argument& e) {
                first.offer(int64_t(i), e.what());
                return;
            }
        }
        if (const char* reason = batch::illegal_reason(s.pos)) {
            first.offer(int64_t(i), std::string("illegal position: ") + reason);
            return;
        }
        if (!start_record(s.pos, c.rules, out[i], why)) first.offer(int64_t(i), why);
    });
    return first.outcome(finished);
}

batch::Outcome check_games(const GameRecord* games, size_t n, const Config& c) {
    FirstBad first;
    const bool finished = for_games(n, CHECK_NS, c, [&](size_t i, Scratch& s) {
        std::string why;
        if (first.row() < int64_t(i)) return;
        if (!validate(games[i], s.pos, why)) first.offer(int64_t(i), why);
    });
    return first.outcome(finished);
}

}  // namespace qvk::env
