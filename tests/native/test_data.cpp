// The data layer: move codes (the escape for indices past 254), the converter's columns and tally
// and the replayed rows (with their observations and masks) the same for any thread count (the "Threads" suite also runs under
// ThreadSanitizer), replayed positions equal to the PGN reader's, and corrupt records refused with
// the game and ply. Behaviour against python-chess is tested from Python (tests/test_data.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "data/converter.h"
#include "data/game_walk.h"
#include "data/move_codes.h"
#include "data/replay.h"
#include "core/actions.h"
#include "batch/planes.h"
#include "env/observation.h"
#include "game/game.h"
#include "game/san.h"

namespace {

using namespace qvk::data;

// Random games as PGN text, written with the game layer's SAN: some with a FEN start, results of
// every kind, a null move now and then, clocks on most moves.
std::string random_collection(unsigned seed, int games) {
    // Seeding mt19937 makes the collection a function of seed and games only, so each test sees
    // the same games on every run.
    std::mt19937 rng(seed);
    static const char* const results[] = {"1-0", "0-1", "1/2-1/2", "*"};
    // The first start has pawns one step from promotion beside castling rooks; the second has a
    // live en passant square on f6.
    static const char* const starts[] = {"r3k2r/1P4P1/8/8/8/8/1p4p1/R3K2R w KQkq - 0 1",
                                         "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3"};
    std::string out;
    for (int i = 0; i < games; i++) {
        qvk::game::Game g;
        out += "[Event \"" + std::to_string(i) + "\"]\n[WhiteElo \"" + std::to_string(1000 + rng() % 1500) +
               "\"]\n[Result \"" + results[rng() % 4] + "\"]\n";
        // About one game in five starts from one of these FENs. The game object loads it too, so
        // the moves written are legal from that start.
        if (rng() % 5 == 0) {
            const std::string fen = starts[rng() % 2];
            g.load_fen(fen.data(), fen.size());
            out += "[FEN \"" + fen + "\"]\n";
        }
        out += "\n";
        const int plies = int(rng() % 150);
        // A game stops early once the side to move has no legal moves, so mates and stalemates end
        // it before the drawn ply count.
        for (int ply = 0; ply < plies && g.legal_count(); ply++) {
            if (ply % 2 == 0) out += std::to_string(ply / 2 + 1) + ". ";
            // Roughly one ply in 200 becomes the null move "--", never while in check. The
            // converter drops such games under Drop::NULL_MOVE.
            if (rng() % 200 == 0 && !g.in_check()) {
                out += "-- ";
                g.push_null();
                continue;
            }
            char san[qvk::game::SAN_BUFFER];
            const Move m = g.legal_moves()[rng() % unsigned(g.legal_count())];
            // The SAN is written before the push because write_san works from the position the
            // move is played in.
            out.append(san, size_t(qvk::game::write_san(g, m, san)));
            g.push(m);
            // About three moves in four get a clock comment, so the clock column is filled
            // unevenly.
            if (rng() % 4) out += " {[%clk 0:0" + std::to_string(rng() % 10) + ":3" + std::to_string(rng() % 10) + "]}";
            out += " ";
        }
        // Every game's move text ends in "*", whatever its Result tag says.
        out += "*\n\n";
    }
    return out;
}

struct Converted {
    Columns columns;
    Tally tally;
};

// The text is fed in block-sized chunks, and only the last chunk is flagged as the end. Chunk
// edges therefore fall inside tags and moves; the odd 8191-byte block in DataThreads relies on
// this.
Converted convert(const std::string& text, int threads, size_t block) {
    Converter c(Filters{}, threads, 1 << 20);
    Converted out;
    for (size_t at = 0; at < text.size(); at += block) {
        const size_t n = std::min(block, text.size() - at);
        EXPECT_TRUE(c.feed(text.data() + at, n, at + n == text.size()));
    }
    c.take(out.columns);
    out.tally = c.tally();
    return out;
}

struct Replayed {
    std::vector<qvk::PackedPosition> positions;
    std::vector<int32_t> actions, plies;
    std::vector<float> values;
    std::vector<int64_t> games;
    std::vector<uint8_t> planes, mask;
    std::vector<uint64_t> bitplanes;
    ReplayOutcome outcome;
};

// Every game replayed, backwards; with `observations`, the planes, bitplanes and mask bits too.
Replayed replay_all(const Columns& c, const std::vector<int8_t>& results, int threads, int skip = 0,
                    bool observations = false, const std::vector<int64_t>* slots = nullptr) {
    const size_t n = c.games();
    // offsets[i] is the first row of the i-th selected game. A game of p plies gives max(p - skip,
    // 0) rows, so plies 10, 2, 5 with skip 3 give offsets 0, 7, 7, 9.
    std::vector<int64_t> selection(n), offsets(n + 1, 0);
    for (size_t i = 0; i < n; i++) {
        selection[i] = int64_t(n - 1 - i);  // backwards: rows follow the selection, not the shard
        offsets[i + 1] = offsets[i] + std::max<int64_t>(c.plies[n - 1 - i] - skip, 0);
    }
    // start_index maps each game to its packed FEN start, in game order, or to -1 when its FEN
    // entry is not valid.
    std::vector<int32_t> start_index(n, -1);
    std::vector<qvk::PackedPosition> starts;
    std::string why;
    for (size_t i = 0; i < n; i++) {
        if (!c.fen.valid[i]) continue;
        qvk::pgn::PgnBoard board;
        // The FEN is cut from the concatenated data string between the game's two offsets.
        const std::string fen = c.fen.data.substr(size_t(c.fen.offsets[i]), size_t(c.fen.offsets[i + 1] - c.fen.offsets[i]));
        EXPECT_TRUE(board.load_fen(fen.data(), fen.size(), why));
        starts.emplace_back();
        EXPECT_TRUE(board.pack(starts.back(), why));
        start_index[i] = int32_t(starts.size() - 1);
    }
    StoredGames g{c.codes.data(), c.code_offsets.data(), c.plies.data(), start_index.data(), starts.data(),
                  starts.size(), results.data(), n};
    Replayed r;
    const size_t rows = size_t(offsets[n]);
    r.positions.resize(rows);
    r.actions.resize(rows);
    r.plies.resize(rows);
    r.values.resize(rows);
    r.games.resize(rows);
    Rows out{r.positions.data(), r.actions.data(), r.values.data(), r.plies.data(), r.games.data()};
    // Observation buffers are sized only on request: PLANE_CELLS bytes, ACTIONS / 8 mask bytes
    // (one bit per action) and BITPLANE_WORDS words per row.
    if (observations) {
        r.planes.resize(rows * qvk::batch::PLANE_CELLS);
        r.mask.resize(rows * (qvk::ACTIONS / 8));
        r.bitplanes.resize(rows * qvk::env::BITPLANE_WORDS);
        out.planes = r.planes.data();
        out.mask_bits = r.mask.data();
        out.bitplanes = r.bitplanes.data();
    }
    // With slots, row r is written to index slots[r] of every output instead of r.
    if (slots) out.slots = slots->data();
    r.outcome = replay(g, selection.data(), n, skip, offsets.data(), out, threads, {});
    return r;
}

// "1-0" maps to 1 and "0-1" to -1; anything else, "1/2-1/2" and "*" included, maps to 0.
std::vector<int8_t> results_of(const Columns& c) {
    std::vector<int8_t> out;
    for (size_t i = 0; i < c.games(); i++) {
        const std::string r = c.result.data.substr(size_t(c.result.offsets[i]), size_t(c.result.offsets[i + 1] - c.result.offsets[i]));
        out.push_back(r == "1-0" ? 1 : r == "0-1" ? -1 : 0);
    }
    return out;
}

bool same_records(const std::vector<qvk::PackedPosition>& a, const std::vector<qvk::PackedPosition>& b) {
    // Sizes are compared first, so memcmp never reads past the shorter vector; the records are
    // then compared byte for byte.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

TEST(DataMoveCodes, IndicesPast254TakeASecondByte) {
    std::vector<uint8_t> codes;
    // Indices up to 254 take one byte. 255 is the escape: index i of 255 or more is written as 255
    // then i - 255, so 255 gives 255, 0 and 300 gives 255, 45. The tail 255, 255 makes
    // MAX_CODED_INDEX 510.
    for (int i : {0, 7, 254, 255, 300, MAX_CODED_INDEX}) append_code(i, codes);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, 7, 254, 255, 0, 255, 45, 255, 255}));
    const uint8_t* p = codes.data();
    const uint8_t* end = codes.data() + codes.size();
    for (int i : {0, 7, 254, 255, 300, MAX_CODED_INDEX}) EXPECT_EQ(read_code(p, end), i);
    // Reading at the end yields -1.
    EXPECT_EQ(read_code(p, end), -1);
    const uint8_t cut[] = {255};
    const uint8_t* q = cut;
    EXPECT_EQ(read_code(q, cut + 1), -1);  // an escape without its second byte
}

TEST(DataGameWalk, ReplayedPositionsAreTheReadersAndEveryGameIsCounted) {
    const std::string text = random_collection(3, 60);
    // The 4096-byte chunks cut games mid-text.
    const Converted c = convert(text, 1, 4096);
    // Kept games plus the counts of every drop reason must add up to the 60 games read, so no game
    // is lost or counted twice.
    int64_t counted = c.tally.kept;
    for (int64_t d : c.tally.dropped) counted += d;
    EXPECT_EQ(c.tally.read, 60);
    EXPECT_EQ(counted, 60);
    EXPECT_GT(c.tally.kept, 20);
    // About a quarter of Result tags are "*", so more than 5 of 60 games dropped for an unknown
    // result is expected.
    EXPECT_GT(c.tally.dropped[int(Drop::UNKNOWN_RESULT)], 5);
    EXPECT_GT(c.tally.dropped[int(Drop::NULL_MOVE)], 0);

    // The reader's own packed positions of the kept games, in order.
    qvk::pgn::Collection reader(qvk::pgn::ReadOptions{false, false, true}, 1, 1 << 20);
    std::vector<qvk::pgn::GameRecord> games;
    ASSERT_TRUE(reader.feed(text.data(), text.size(), true, games));
    Filters all;
    std::vector<qvk::PackedPosition> expected;
    // The reader's games are walked in reverse to match replay_all's backwards selection. Only
    // games classify keeps are used, so the concatenated positions line up row for row with the
    // replay.
    for (size_t i = games.size(); i-- > 0;)
        if (classify(games[i], all) == Drop::KEPT) expected.insert(expected.end(), games[i].positions.begin(), games[i].positions.end());
    const Replayed r = replay_all(c.columns, results_of(c.columns), 2);
    ASSERT_EQ(r.outcome.bad_game, -1) << r.outcome.why;
    EXPECT_TRUE(same_records(r.positions, expected));
}

TEST(DataFilters, RatingsTimeControlsAndSpeeds) {
    // rating_of accepts only digit strings. "?", the empty string, the letter-O value and the
    // ten-digit value all give -1, as does a null pointer.
    const std::string values[] = {"1500", "0", "?", "", "15OO", "1234567890"};
    const int64_t ratings[] = {1500, 0, -1, -1, -1, -1};
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(rating_of(&values[i]), ratings[i]) << values[i];
    EXPECT_EQ(rating_of(nullptr), -1);
    // speed_of takes "base+increment" seconds and names a speed band; "-" is correspondence. Text
    // without a '+' or with non-numeric parts gives nullptr.
    EXPECT_STREQ(speed_of("15+0"), "ultrabullet");
    EXPECT_STREQ(speed_of("60+1"), "bullet");
    EXPECT_STREQ(speed_of("180+2"), "blitz");
    EXPECT_STREQ(speed_of("480+0"), "rapid");
    EXPECT_STREQ(speed_of("1800+30"), "classical");
    EXPECT_STREQ(speed_of("-"), "correspondence");
    EXPECT_EQ(speed_of("300"), nullptr);
    EXPECT_EQ(speed_of("a+b"), nullptr);
}

TEST(DataReplay, CorruptRecordsNameTheFirstBadGameAndPly) {
    // Only games of at least three plies are used, so the third move code (index 2) exists to be
    // damaged.
    const Converted c = convert(random_collection(5, 60), 1, 1 << 20);
    std::vector<size_t> long_games;
    for (size_t i = 0; i < c.columns.games(); i++)
        if (c.columns.plies[i] >= 3) long_games.push_back(i);
    ASSERT_GE(long_games.size(), 2u);
    // Damaging two games checks that the reported game is b, the first in selection order, with
    // one and with three threads. The answer must not depend on which thread finishes first.
    const size_t a = long_games[0], b = long_games[1];
    const std::vector<int8_t> results = results_of(c.columns);
    struct Case {
        const char* name;
        void (*damage)(Columns&, std::vector<int8_t>&, size_t);
        int64_t ply;
        const char* why;
    };
    const Case cases[] = {
        {"code past the list", [](Columns& x, std::vector<int8_t>&, size_t g) { x.codes[size_t(x.code_offsets[g]) + 2] = 254; },
         2, "move code 254 names no legal move"},
        {"codes end early", [](Columns& x, std::vector<int8_t>&, size_t g) { x.plies[g] += 1; }, -2, "the move codes end early"},
        {"codes left over", [](Columns& x, std::vector<int8_t>&, size_t g) { x.plies[g] -= 1; }, -1, "more move codes than plies"},
        {"result", [](Columns&, std::vector<int8_t>& r, size_t g) { r[g] = 3; }, -1, "result 3 is none of 1, 0, -1"},
    };
    for (const Case& k : cases) {
        for (int threads : {1, 3}) {
            Columns bad = c.columns;
            std::vector<int8_t> res = results;
            k.damage(bad, res, a);
            k.damage(bad, res, b);
            // replay_all walks the games backwards: b comes first.
            const Replayed r = replay_all(bad, res, threads);
            EXPECT_EQ(r.outcome.bad_game, int64_t(b)) << k.name;
            EXPECT_EQ(r.outcome.bad_ply, k.ply == -2 ? int64_t(c.columns.plies[b]) : k.ply) << k.name;
            // rfind(k.why, 0) == 0 holds when why starts with the expected text, so detail may
            // follow it.
            EXPECT_EQ(r.outcome.why.rfind(k.why, 0), 0u) << k.name << ": " << r.outcome.why;
        }
    }
}

class DataThreads : public ::testing::TestWithParam<int> {};

TEST_P(DataThreads, ColumnsAndRowsDoNotDependOnTheThreadCount) {
    // The single-chunk run is compared with the odd 8191-byte chunking run on several threads;
    // columns and tally must match exactly.
    const std::string text = random_collection(7, 300);
    const Converted one = convert(text, 1, 1 << 20);
    const Converted many = convert(text, GetParam(), 8191);
    EXPECT_EQ(one.columns.codes, many.columns.codes);
    EXPECT_EQ(one.columns.code_offsets, many.columns.code_offsets);
    EXPECT_EQ(one.columns.plies, many.columns.plies);
    EXPECT_EQ(one.columns.clock.values.size(), many.columns.clock.values.size());
    EXPECT_EQ(one.columns.event.data, many.columns.event.data);
    EXPECT_EQ(one.columns.white_elo, many.columns.white_elo);
    EXPECT_EQ(one.tally.kept, many.tally.kept);
    EXPECT_EQ(one.tally.positions, many.tally.positions);

    const std::vector<int8_t> results = results_of(one.columns);
    // skip 3 drops each game's first three plies, and observations are on, so planes, masks and
    // bitplanes are compared too.
    const Replayed a = replay_all(one.columns, results, 1, 3, true);
    const Replayed b = replay_all(one.columns, results, GetParam(), 3, true);
    ASSERT_EQ(b.outcome.bad_game, -1) << b.outcome.why;
    EXPECT_TRUE(same_records(a.positions, b.positions));
    EXPECT_EQ(a.actions, b.actions);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(a.plies, b.plies);
    EXPECT_EQ(a.games, b.games);
    EXPECT_EQ(a.planes, b.planes);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.bitplanes, b.bitplanes);

    // Written to their slots of a shuffle as they are made, the rows are the same rows.
    std::vector<int64_t> slots(a.actions.size());
    // r * 7919 mod N is a permutation of 0..N-1 when gcd(N, 7919) is 1, as the next assertion
    // checks. With N = 10, for example, r = 1 goes to 9 and r = 2 to 8.
    for (size_t r = 0; r < slots.size(); r++) slots[r] = int64_t((r * 7919) % slots.size());
    ASSERT_EQ(std::gcd(slots.size(), size_t(7919)), 1u);
    const Replayed c = replay_all(one.columns, results, GetParam(), 3, true, &slots);
    for (size_t r = 0; r < slots.size(); r++) {
        const size_t at = size_t(slots[r]);
        ASSERT_EQ(c.actions[at], a.actions[r]);
        ASSERT_EQ(std::memcmp(&c.positions[at], &a.positions[r], sizeof a.positions[r]), 0);
        // Only the first bitplane word of each row is compared here; the full rows were compared
        // above.
        ASSERT_EQ(c.bitplanes[at * qvk::env::BITPLANE_WORDS], a.bitplanes[r * qvk::env::BITPLANE_WORDS]);
    }
}

// The name generator makes the instance names 1, 2 and 4, one per thread count.
INSTANTIATE_TEST_SUITE_P(Counts, DataThreads, ::testing::Values(1, 2, 4), [](const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param);
});

}  // namespace
