// The env layer: records advanced by plain moves equal records stepped by actions (what a data
// pipeline replaying games relies on), and batched steps give the same bytes on any thread count.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "env/observation.h"
#include "env/start.h"
#include "env/step.h"
#include "env/vector.h"

namespace {

using namespace qvk::env;

GameRecord standard_start() {
    Position p;
    Position::set(DEFAULT_FEN, p);
    GameRecord r;
    std::string why;
    EXPECT_TRUE(start_record(p, Rules::PGX, r, why)) << why;
    return r;
}

TEST(EnvRecord, PlainMovesEqualSteppedActions) {
    std::mt19937 rng(3);
    for (int game = 0; game < 20; game++) {
        GameRecord by_moves = standard_start(), by_actions = by_moves;
        Position p;
        Scratch s;
        by_moves.load(p);
        while (!by_actions.over()) {
            Move moves[MAX_MOVES];
            const int n = legal_moves(p, moves);
            const Move m = moves[rng() % unsigned(n)];
            const int action = qvk::action_of(p.turn(), m);
            by_moves.play(p, m);
            step(by_actions, action, Rules::PGX, 512, s);
            by_moves.termination = by_actions.termination;  // the end is the env's to judge
            ASSERT_EQ(0, std::memcmp(&by_moves, &by_actions, sizeof by_moves));
            std::vector<float> a(PGX_VALUES), b(PGX_VALUES);
            write_pgx(by_moves, a.data());
            write_pgx(by_actions, b.data());
            ASSERT_EQ(a, b);
        }
    }
}

TEST(EnvRecord, ValidateAcceptsWhatTheEnvMakes) {
    GameRecord r = standard_start();
    Scratch s;
    std::string why;
    for (int ply = 0; ply < 30 && !r.over(); ply++) {
        list_moves(r, s);
        step(r, qvk::action_of(s.pos.turn(), s.moves[ply % s.count]), Rules::FIDE, 512, s);
        ASSERT_TRUE(validate(r, s.pos, why)) << why;
    }
    r.keys[r.key_count - 1] ^= 1;
    EXPECT_FALSE(validate(r, s.pos, why));
}

TEST(EnvThreads, StepsAreTheSameOnAnyThreadCount) {
    // Enough games that a call starts every thread it may (a thread per 250 us of work).
    const size_t n = 2048;
    std::vector<GameRecord> starts(n, standard_start());
    std::vector<GameRecord> one = starts, four = starts;
    std::vector<int64_t> actions(n);
    std::vector<uint8_t> mask_one(n * 584), mask_four(n * 584);
    std::vector<uint64_t> obs_one(n * BITPLANE_WORDS), obs_four(n * BITPLANE_WORDS);
    std::mt19937 rng(5);
    Config c;
    c.obs = ObsKind::BITPLANES;
    c.mask = MaskKind::PACKED;
    for (int ply = 0; ply < 60; ply++) {
        for (auto& a : actions) a = int64_t(rng() % 4672);  // mostly illegal: games end and restart
        Outputs o1, o4;
        o1.obs = obs_one.data();
        o1.mask = mask_one.data();
        o4.obs = obs_four.data();
        o4.mask = mask_four.data();
        c.threads = 1;
        step_games(one.data(), starts.data(), n, actions.data(), c, o1);
        c.threads = 4;
        step_games(four.data(), starts.data(), n, actions.data(), c, o4);
        ASSERT_EQ(0, std::memcmp(one.data(), four.data(), n * sizeof(GameRecord)));
        ASSERT_EQ(mask_one, mask_four);
        ASSERT_EQ(obs_one, obs_four);
    }
}

}  // namespace
