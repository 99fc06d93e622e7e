// The deep-perft engine: its keys, the lock-free table (torn and foreign entries rejected, weak
// keys caught by the other key), the split into work items, and counts equal to the published
// ones and to the facade's unhashed walk for any table size and thread count. Suites whose names
// end in "Threads" also run under ThreadSanitizer (scripts/sanitize.sh thread).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "facade/libqvk.h"
#include "perft/deep_perft.h"
#include "perft/plan.h"

namespace {

using namespace qvk::perft;
using namespace std::chrono_literals;

const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
const char* KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

struct Case {
    std::string fen;
    int depth;
    int64_t nodes;
};

// Every suite position at its deepest listed depth with at most `limit` leaves.
std::vector<Case> suite_cases(int64_t limit) {
    std::vector<Case> out;
    std::ifstream in(QVK_DATA_DIR "/perft_suite.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Case c{"", 0, 0};
        std::getline(fields, c.fen, ';');
        while (!c.fen.empty() && c.fen.back() == ' ') c.fen.pop_back();
        std::string pair;
        while (std::getline(fields, pair, ';')) {
            std::istringstream dp(pair);
            char d;
            int depth;
            int64_t count;
            if (dp >> d >> depth >> count && count <= limit && depth > c.depth) c = {c.fen, depth, count};
        }
        if (c.depth > 0) out.push_back(c);
    }
    return out;
}

Position load(const std::string& fen) {
    Position p;
    Position::set(fen, p);
    return p;
}

int64_t facade_perft(const std::string& fen, int depth) { return qvk::QVKPosition(fen).perft(unsigned(depth)); }

u128 count_one(const std::string& fen, int depth, PerftTable& table, int threads = 1) {
    qvk::CancelToken cancel;
    std::vector<u128> counts;
    EXPECT_TRUE(count_positions({fen}, {}, depth, table, threads, cancel, counts));
    return counts.at(0);
}

Key key_of(const std::string& fen, int depth) {
    const Position p = load(fen);
    return position_key(p, depth);
}

bool same(Key a, Key b) { return a.k1 == b.k1 && a.k2 == b.k2; }

}  // namespace

TEST(DeepPerftKeys, CoverWhatTheCountDependsOn) {
    // A transposition (knights out and back) has the same keys; the side, the depth, a live
    // right and a live en passant square each change both.
    const Key start = key_of(START, 5);
    EXPECT_TRUE(same(start, key_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 4 3", 5)));
    for (const Key other :
         {key_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", 5), key_of(START, 4),
          key_of("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Qkq - 0 1", 5)}) {
        EXPECT_NE(start.k1, other.k1);
        EXPECT_NE(start.k2, other.k2);
    }
    const std::string ep = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
    const std::string no_ep = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 3";
    EXPECT_FALSE(same(key_of(ep, 3), key_of(no_ep, 3)));
    // Dead rights and squares no pawn can take on do not split entries.
    EXPECT_TRUE(same(key_of("4k3/8/8/8/8/8/8/4K3 w KQkq e3 0 1", 3), key_of("4k3/8/8/8/8/8/8/4K3 w - - 0 1", 3)));
    EXPECT_TRUE(same(key_of("r3k3/8/8/8/8/8/8/4K2R w KQkq - 0 1", 3), key_of("r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1", 3)));
}

TEST(DeepPerftTable, ForeignAndTornEntriesAreRejected) {
    PerftTable table(1);  // one bucket: every key meets every other
    ASSERT_EQ(table.buckets(), 1u);
    const Key p{0x1234, 0x5678}, q{0x9abc, 0xdef0};
    uint64_t n = 0;
    EXPECT_FALSE(table.probe(p, n));
    table.store(p, 1000);
    table.store(q, 7);
    ASSERT_TRUE(table.probe(p, n));
    EXPECT_EQ(n, 1000u);
    ASSERT_TRUE(table.probe(q, n));
    EXPECT_EQ(n, 7u);
    // Same first key, other second key (a 64-bit clash): not found.
    EXPECT_FALSE(table.probe({p.k1, p.k2 ^ 1}, n));
    EXPECT_FALSE(table.probe({p.k1 ^ 1, p.k2}, n));

    // Forge every mix of the words of the two entries: only the untouched ones are found.
    PerftTable::Entry& e0 = table.entry_for_test(p, 0);
    PerftTable::Entry& e1 = table.entry_for_test(p, 1);
    const PerftTable::Entry a = e0, b = e1;
    for (int mix = 1; mix < 7; mix++) {
        for (int w = 0; w < 3; w++) e0.words[w] = (mix >> w) & 1 ? b.words[w] : a.words[w];
        e1 = e0;
        EXPECT_FALSE(table.probe(p, n) && n != 1000) << "mix " << mix;
        EXPECT_FALSE(table.probe(q, n) && n != 7) << "mix " << mix;
        EXPECT_FALSE(table.probe(p, n) && table.probe(q, n)) << "mix " << mix;
    }
}

TEST(DeepPerftTable, ReplacesTheCheaperEntry) {
    PerftTable table(1);
    uint64_t n;
    table.store({1, 1}, 500);
    table.store({2, 2}, 10);
    table.store({3, 3}, 20);  // evicts the 10
    EXPECT_TRUE(table.probe({1, 1}, n));
    EXPECT_FALSE(table.probe({2, 2}, n));
    EXPECT_TRUE(table.probe({3, 3}, n));
}

TEST(DeepPerftTable, RefusesMoreThanTheMemory) {
    EXPECT_THROW(PerftTable(uint64_t(1) << 62), std::invalid_argument);
    EXPECT_GT(available_memory_bytes(), uint64_t(1) << 20);
}

TEST(DeepPerft, SuiteCountsWithATinyTable) {
    // Four buckets: constant replacement and every probe meets foreign entries.
    for (const Case& c : suite_cases(3000000)) {
        PerftTable table(4 * PerftTable::BUCKET_BYTES);
        EXPECT_EQ(count_one(c.fen, c.depth, table), u128(c.nodes)) << c.fen << " depth " << c.depth;
    }
}

TEST(DeepPerft, WeakFirstKeyIsCaughtBySecond) {
    // With three bits of the first key left, nearly every probe is a first-key clash; the second
    // key must reject them all. With both keys cut down, the counts go wrong: the check matters.
    for (const Case& c : suite_cases(200000)) {
        PerftTable table(64 * PerftTable::BUCKET_BYTES);
        table.weaken_keys_for_test({0x7, ~uint64_t(0)});
        EXPECT_EQ(count_one(c.fen, c.depth, table), u128(c.nodes)) << c.fen;
    }
    PerftTable weak(64 * PerftTable::BUCKET_BYTES);
    weak.weaken_keys_for_test({0x7, 0x7});
    EXPECT_NE(count_one(KIWIPETE, 4, weak), u128(4085603));
}

TEST(DeepPerft, DepthsAndOddPositions) {
    PerftTable table(1 << 24);
    EXPECT_EQ(count_one(START, 0, table), u128(1));
    EXPECT_EQ(count_one(START, 1, table), u128(20));
    // Illegal positions count 0 like the facade's perft; mate and stalemate too.
    EXPECT_EQ(count_one("8/8/8/3kK3/8/8/8/8 w - - 0 1", 3, table), u128(0));
    EXPECT_EQ(count_one("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 4, table), u128(0));
    // Deeper than the history: an error, not a wrong count or a crash.
    EXPECT_THROW(count_one(START, 300, table), std::invalid_argument);
    EXPECT_THROW(count_one("not a fen", 2, table), std::invalid_argument);
    // A wide (128-bit) top node: depth 7 of a small endgame.
    const std::string fen = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
    EXPECT_EQ(count_one(fen, 7, table), u128(178633661));
}

TEST(DeepPerftPlan, ItemsTimesPathsGiveTheCount) {
    PerftTable table(1 << 22);
    for (const bool divide : {false, true}) {
        const Plan plan = make_plan(KIWIPETE, 3, SIZE_MAX, divide);
        ASSERT_EQ(plan.split, 3);
        std::set<std::string> unique;
        std::vector<std::string> fens;
        for (const PlanItem& item : plan.items) {
            EXPECT_TRUE(unique.insert(item.fen).second) << "item listed twice: " << item.fen;
            fens.push_back(item.fen);
        }
        EXPECT_LT(plan.items.size(), 97862u);  // transpositions merged
        qvk::CancelToken cancel;
        std::vector<u128> counts;
        ASSERT_TRUE(count_positions(fens, {}, 1, table, 1, cancel, counts));
        std::map<int, u128> per_group;
        for (size_t i = 0; i < plan.items.size(); i++)
            for (const auto& [group, paths] : plan.items[i].paths) per_group[group] += counts[i] * paths;
        if (!divide) {
            EXPECT_EQ(per_group[0], u128(4085603));
            continue;
        }
        ASSERT_EQ(plan.root_moves.size(), 48u);
        for (size_t i = 0; i < plan.root_moves.size(); i++) {
            qvk::QVKPosition child(KIWIPETE);
            const Move m = plan.root_moves[i];
            child.play_move(m.from(), m.to(), m.flags());
            EXPECT_EQ(per_group[int(i)], u128(child.perft(3))) << "root move " << i;
        }
    }
    // Stopping early once there are enough items, and never past the limit.
    EXPECT_EQ(make_plan(START, 4, 100, false).split, 2);
    EXPECT_EQ(make_plan(START, 0, 100, false).split, 0);
    EXPECT_EQ(make_plan("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", 3, 100, true).items.size(),
              0u);
}

class DeepPerftThreads : public ::testing::TestWithParam<int> {};

TEST_P(DeepPerftThreads, CountsDoNotDependOnTheThreads) {
    // One small table shared by all threads: concurrent replacement in every bucket.
    PerftTable table(256 * PerftTable::BUCKET_BYTES);
    std::vector<std::string> fens;
    std::vector<int64_t> want;
    for (const Case& c : suite_cases(100000)) {
        fens.push_back(c.fen);
        want.push_back(facade_perft(c.fen, 3));
    }
    qvk::CancelToken cancel;
    std::vector<u128> counts;
    std::atomic<int> polls{0};
    Progress last;
    ASSERT_TRUE(count_positions(
        fens, std::vector<uint64_t>(fens.size(), 2), 3, table, GetParam(), cancel, counts,
        [&](const Progress& p) {
            polls++;
            last = p;
            return true;
        },
        1ms));
    for (size_t i = 0; i < fens.size(); i++) EXPECT_EQ(counts[i], u128(want[i])) << fens[i];
    EXPECT_GE(polls.load(), 1);
    EXPECT_EQ(last.done, fens.size());
    u128 total = 0;
    for (const int64_t n : want) total += 2 * u128(n);
    EXPECT_EQ(last.nodes, total);
}

TEST_P(DeepPerftThreads, PollFalseStopsALongCountQuickly) {
    PerftTable table(1 << 20);
    qvk::CancelToken cancel;
    std::vector<u128> counts;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration stopped_after{};
    int polls = 0;
    const bool finished = count_positions(
        {START, KIWIPETE}, {}, 9, table, GetParam(), cancel, counts,
        [&](const Progress&) {
            if (++polls < 3) return true;
            stopped_after = std::chrono::steady_clock::now() - start;
            return false;
        },
        10ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(finished);
    EXPECT_LT(elapsed - stopped_after, 200ms);
}

INSTANTIATE_TEST_SUITE_P(Counts, DeepPerftThreads, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

TEST(DeepPerftPlanThreads, AWorkerPlansAsTheCallerAndStopsWhenThePollSaysSo) {
    // The binding has the plan made on a worker while the calling thread polls for signals.
    const Plan direct = make_plan(KIWIPETE, 2, SIZE_MAX, true);
    qvk::CancelToken cancel;
    Plan planned;
    ASSERT_TRUE(make_plan(KIWIPETE, 2, SIZE_MAX, true, planned, cancel, [] { return true; }, 1ms));
    ASSERT_EQ(planned.items.size(), direct.items.size());
    for (size_t i = 0; i < direct.items.size(); i++) {
        EXPECT_EQ(planned.items[i].fen, direct.items[i].fen);
        EXPECT_EQ(planned.items[i].paths, direct.items[i].paths);
    }

    // Six plies from the start take minutes; a poll that says stop ends it within an item.
    qvk::CancelToken stop;
    Plan partial;
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration stopped_after{};
    const bool finished = make_plan(
        START, 6, SIZE_MAX, false, partial, stop,
        [&] {
            if (++polls < 3) return true;
            stopped_after = std::chrono::steady_clock::now() - start;
            return false;
        },
        10ms);
    EXPECT_FALSE(finished);
    EXPECT_LT(std::chrono::steady_clock::now() - start - stopped_after, 2000ms);
}

namespace {
int checks_left = 0;
int stop_after_checks() { return --checks_left < 0; }
}  // namespace

TEST(FacadePerftInterrupt, StopsAndLeavesThePositionAsItWas) {
    for (const char* fen : {KIWIPETE, "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"}) {
        qvk::QVKPosition q(fen);
        const std::string before = q.fen();
        const uint64_t hash = q._position.get_hash();
        checks_left = 5;
        EXPECT_THROW(q.perft(6, stop_after_checks), qvk::PerftInterrupted);
        EXPECT_EQ(q.fen(), before);
        EXPECT_EQ(q._position.get_hash(), hash);
        checks_left = 1 << 30;
        EXPECT_EQ(q.perft(4, stop_after_checks), q.perft(4));
    }
}
