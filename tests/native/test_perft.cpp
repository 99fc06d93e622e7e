// Perft over the suite file: the core walk at every depth up to a few million leaves, and the
// facade's perft on the shallow depths.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libqvk.h"
#include "perft.h"
#include "position.h"

namespace {

const char* SUITE_PATH = QVK_DATA_DIR "/perft_suite.txt";

// Deeper counts belong to the benchmark; these keep the whole run to a few seconds.
const int64_t CORE_LIMIT = 5000000;
const int64_t FACADE_LIMIT = 1000000;

struct SuiteLine {
    int line_number;
    std::string fen;
    std::map<int, int64_t> counts;  // depth -> leaves
};

// "FEN ;D1 20 ;D2 400"; blank lines and lines starting with '#' are skipped.
std::vector<SuiteLine> load_suite() {
    std::vector<SuiteLine> out;
    std::ifstream in(SUITE_PATH);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        SuiteLine s{number, "", {}};
        std::getline(fields, s.fen, ';');
        while (!s.fen.empty() && s.fen.back() == ' ') s.fen.pop_back();
        std::string pair;
        while (std::getline(fields, pair, ';')) {
            std::istringstream dp(pair);
            std::string depth;
            int64_t count = -1;
            dp >> depth >> count;
            if (depth.size() >= 2 && depth[0] == 'D') s.counts[std::stoi(depth.substr(1))] = count;
        }
        out.push_back(s);
    }
    return out;
}

class Perft : public ::testing::TestWithParam<SuiteLine> {};

}  // namespace

TEST(PerftSuite, FileHoldsThePublishedPositions) {
    const std::vector<SuiteLine> suite = load_suite();
    ASSERT_GE(suite.size(), 20u) << SUITE_PATH;
    std::map<std::string, std::map<int, int64_t>> by_fen;
    for (const SuiteLine& s : suite) {
        EXPECT_FALSE(s.counts.empty()) << "line " << s.line_number;
        for (const auto& [depth, count] : s.counts) EXPECT_GT(count, 0) << "line " << s.line_number;
        by_fen[s.fen] = s.counts;
    }
    const std::pair<const char*, std::pair<int, int64_t>> deepest[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", {6, 119060324}},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", {5, 193690690}},
        {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", {7, 178633661}},
        {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", {5, 15833292}},
        {"r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", {5, 15833292}},
        {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", {5, 89941194}},
        {"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", {5, 164075551}},
    };
    for (const auto& [fen, dc] : deepest) {
        ASSERT_EQ(by_fen.count(fen), 1u) << fen;
        EXPECT_EQ(by_fen[fen].size(), size_t(dc.first)) << fen;  // every depth from 1 on
        EXPECT_EQ(by_fen[fen][dc.first], dc.second) << fen;
    }
}

TEST_P(Perft, CoreWalkMatchesThePublishedCounts) {
    const SuiteLine& s = GetParam();
    Position p;
    Position::set(s.fen, p);
    const uint64_t hash = p.get_hash();
    for (const auto& [depth, count] : s.counts) {
        if (count > CORE_LIMIT) continue;
        EXPECT_EQ(perft_walk(p, uint64_t(depth)), count) << s.fen << " depth " << depth;
    }
    EXPECT_EQ(p.fen(), s.fen);
    EXPECT_EQ(p.get_hash(), hash);
    EXPECT_EQ(p.ply(), 0);
}

TEST_P(Perft, FacadeMatchesThePublishedCounts) {
    const SuiteLine& s = GetParam();
    qvk::QVKPosition q(s.fen);
    const auto state = q._state;
    EXPECT_EQ(q.perft(0), 1);
    for (const auto& [depth, count] : s.counts) {
        if (count > FACADE_LIMIT) continue;
        EXPECT_EQ(q.perft(unsigned(depth)), count) << s.fen << " depth " << depth;
    }
    EXPECT_EQ(q.fen(), s.fen);
    EXPECT_EQ(q._state, state);
}

INSTANTIATE_TEST_SUITE_P(Suite, Perft, ::testing::ValuesIn(load_suite()),
                         [](const ::testing::TestParamInfo<SuiteLine>& info) {
                             return "line" + std::to_string(info.param.line_number);
                         });
