// Perft over the suite file: the core walk at every depth up to a few million leaves, and the
// facade's perft on the shallow depths.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "facade/libqvk.h"
#include "core/perft.h"
#include "tools/perft_suite.h"
#include "core/position.h"

namespace {

// Deeper counts belong to the benchmark; these keep the whole run to a few seconds.
const int64_t CORE_LIMIT = 5000000;
// Counts above this are skipped in the facade test. It is lower than CORE_LIMIT, so the facade
// only rechecks the shallower depths that the core walk also covers.
const int64_t FACADE_LIMIT = 1000000;

// Each test instance receives one parsed suite entry and is named after its line number by the
// instantiation at the end.
class Perft : public ::testing::TestWithParam<perft_suite::Entry> {};

// The message of the std::runtime_error that parsing `text` throws, or "" when it parses.
std::string parse_error(const std::string& text) {
    std::istringstream in(text);
    // Only std::runtime_error is caught. Any other exception from parse escapes and fails the
    // calling test.
    try {
        perft_suite::parse(in, "suite");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PerftSuiteReader, LinesCommentsAndCounts) {
    std::istringstream in(
        "# comment\n\n  8/8/8/8/8/8/8/8 w - - ;D2 400;D1   20 \r\n\t# indented comment\nK7/8 b;D3 0\n");
    const std::vector<perft_suite::Entry> suite = perft_suite::parse(in, "suite");
    ASSERT_EQ(suite.size(), 2u);
    EXPECT_EQ(suite[0].fen, "8/8/8/8/8/8/8/8 w - -");
    EXPECT_EQ(suite[0].line, 3);
    EXPECT_EQ(suite[0].counts, (std::map<int, int64_t>{{1, 20}, {2, 400}}));
    EXPECT_EQ(suite[1].fen, "K7/8 b");
    EXPECT_EQ(suite[1].line, 5);
    EXPECT_EQ(suite[1].counts, (std::map<int, int64_t>{{3, 0}}));
    std::ostringstream out;
    out << suite[0];
    // Counts are held in a map ordered by depth, so printing writes D1 before D2 even though the
    // text listed D2 first.
    EXPECT_EQ(out.str(), "8/8/8/8/8/8/8/8 w - - ;D1 20 ;D2 400");
}

TEST(PerftSuiteReader, MalformedLinesNameTheirLine) {
    EXPECT_EQ(parse_error("K7/8 w ;D1 3\n;D1 3"), "suite:2: no FEN text before the first ';'");
    EXPECT_EQ(parse_error("#\nK7/8 w"), "suite:2: no ';D<depth> <nodes>' counts after the FEN text");
    // Each bad field follows a valid ';D2 5', so the error must come from that field. The last two
    // fields overflow the depth and the node count.
    for (const char* field : {"", "D1", "D 3", "d1 3", "D1 3x", "D1 -3", "Dx 3", "D1 3 4", "D99999999999 1",
                              "D1 99999999999999999999"})
        EXPECT_EQ(parse_error(std::string("K7/8 w ;D2 5 ; ") + field),
                  std::string("suite:1: expected 'D<depth> <nodes>', got '") + field + "'");
    EXPECT_EQ(parse_error("K7/8 w ;D2 5 ;D2 5"), "suite:1: depth 2 listed twice");
    // A path that cannot be opened throws the same exception type as a malformed line.
    EXPECT_THROW(perft_suite::read("/nonexistent/perft_suite.txt"), std::runtime_error);
}

TEST(PerftSuite, FileHoldsThePublishedPositions) {
    const std::vector<perft_suite::Entry> suite = perft_suite::read(perft_suite::default_path());
    // Streaming the path makes a missing or short suite file name itself in the failure.
    ASSERT_GE(suite.size(), 20u) << perft_suite::default_path();
    std::map<std::string, std::map<int, int64_t>> by_fen;
    for (const perft_suite::Entry& s : suite) {
        for (const auto& [depth, count] : s.counts) EXPECT_GT(count, 0) << "line " << s.line;
        // A FEN repeated in the file keeps the counts from its last line.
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
    const perft_suite::Entry& s = GetParam();
    Position p;
    Position::set(s.fen, p);
    // The hash is taken before any walk so it can be compared once every depth has run.
    const uint64_t hash = p.get_hash();
    for (const auto& [depth, count] : s.counts) {
        // The check uses continue rather than break, so smaller counts listed after a skipped one
        // are still checked.
        if (count > CORE_LIMIT) continue;
        EXPECT_EQ(perft_walk(p, uint64_t(depth)), count) << s.fen << " depth " << depth;
    }
    // The FEN, hash and ply must all match the start after every walk, so perft_walk has to undo
    // each move it makes.
    EXPECT_EQ(p.fen(), s.fen);
    EXPECT_EQ(p.get_hash(), hash);
    EXPECT_EQ(p.ply(), 0);
}

TEST_P(Perft, FacadeMatchesThePublishedCounts) {
    const perft_suite::Entry& s = GetParam();
    qvk::QVKPosition q(s.fen);
    // The internal state is copied so the end of the test can confirm perft left it unchanged.
    const auto state = q._state;
    // Depth 0 counts only the starting position as a single leaf.
    EXPECT_EQ(q.perft(0), 1);
    for (const auto& [depth, count] : s.counts) {
        if (count > FACADE_LIMIT) continue;
        EXPECT_EQ(q.perft(unsigned(depth)), count) << s.fen << " depth " << depth;
    }
    EXPECT_EQ(q.fen(), s.fen);
    EXPECT_EQ(q._state, state);
}

INSTANTIATE_TEST_SUITE_P(Suite, Perft, ::testing::ValuesIn(perft_suite::read(perft_suite::default_path())),
                         [](const ::testing::TestParamInfo<perft_suite::Entry>& info) {
                             // Suite entries come from separate lines, so "line<N>" gives each
                             // instance a distinct name that points at its source line.
                             return "line" + std::to_string(info.param.line);
                         });
