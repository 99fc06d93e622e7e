// The PGN reader's pieces: the movetext tokenizer's boundaries (python-chess's expression),
// the splitter's game ends, the [%clk]/[%eval] reader, results independent of the thread count
// (the "Threads" suite also runs under ThreadSanitizer), and the fuzz corpus replayed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "../../fuzz/pgn_fuzz_entry.h"
#include "pgn/annotations.h"
#include "pgn/collection.h"
#include "pgn/game_reader.h"
#include "pgn/splitter.h"
#include "pgn/tokens.h"
#include "pgn/writer.h"

namespace {

using namespace qvk::pgn;

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    const char* p = line.data();
    const char* end = p + line.size();
    Token t;
    while (next_token(p, end, t)) {
        out.emplace_back(t.begin, t.end);
        p = t.end;
    }
    return out;
}

TEST(PgnTokens, BoundariesFollowTheMovetextExpression) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("1.e4 e5 2.Nf3"), (V{"e4", "e5", "Nf3"}));
    EXPECT_EQ(tokens("Nf3Nc6"), (V{"Nf3N", "c6"}));  // the promotion letter is taken greedily
    EXPECT_EQ(tokens("e8=Q+ exd8=N# O-O-O 0-0 0-1"), (V{"e8=Q", "exd8=N", "O-O-O", "0-0", "0-1"}));
    EXPECT_EQ(tokens("1/2-1/2 * 1-0 -- Z0 0000 @@@@ P@e4"), (V{"1/2-1/2", "*", "1-0", "--", "Z0", "0000", "@@@@", "P@e4"}));
    EXPECT_EQ(tokens("e4!? $12 (d4) {c} ;rest e5"), (V{"e4", "!?", "$12", "(", "d4", ")", "{c}", ";rest e5"}));
    EXPECT_EQ(tokens("{open"), (V{"{open"}));
}

std::vector<std::pair<size_t, size_t>> split(const std::string& text) {
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto& s : split_games(text.data(), text.size())) out.emplace_back(s.begin, s.end);
    return out;
}

TEST(PgnSplitter, GamesEndAtBlankLinesOutsideComments) {
    // A blank line inside a comment does not end the game; one between tags does not either. A game
    // starts at its first line that is not skipped.
    const std::string text = "[A \"1\"]\n\n[B \"2\"]\n1. e4 {a\n\nb} e5\n\n% x\n1. d4\n";
    EXPECT_EQ(split(text), (std::vector<std::pair<size_t, size_t>>{{0, 34}, {38, text.size()}}));
    // An unterminated comment stops at a line that starts the next game.
    const std::string open = "1. e4 {never closed\n\n[Event \"b\"]\n1. d4 *\n";
    EXPECT_EQ(split(open), (std::vector<std::pair<size_t, size_t>>{{0, 21}, {21, open.size()}}));
    EXPECT_TRUE(split("\xef\xbb\xbf\n\n% only\n; skipped\n").empty());
}

// What a scanner fed `piece` bytes at a time finds: each game's text, first line, and whether it
// was cut. The buffer keeps only what keep_from() asks for, as the collection does.
std::vector<std::tuple<std::string, int64_t, bool>> scan(const std::string& text, size_t limit, size_t piece) {
    GameScanner scanner(limit);
    std::string buffer;
    uint64_t base = 0;
    std::vector<std::tuple<std::string, int64_t, bool>> out;
    for (size_t at = 0;;) {
        const size_t n = std::min(piece, text.size() - at);
        buffer.erase(0, size_t(scanner.keep_from() - base));
        base = scanner.keep_from();
        buffer.append(text, at, n);
        at += n;
        GameSpan g;
        while (scanner.next(buffer.data(), base, buffer.size(), at == text.size(), g))
            out.emplace_back(buffer.substr(g.begin - base, g.end - g.begin), g.first_line, g.cut);
        if (at == text.size()) return out;
    }
}

struct ScanCase {
    const char* name;
    std::string text;
    size_t limit;
    std::vector<std::tuple<std::string, int64_t, bool>> games;
};

class PgnScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PgnScanner, CutsLongGamesWhereverTheBlocksEnd) {
    const ScanCase& c = GetParam();
    for (size_t piece : {size_t(1), size_t(7), c.text.size()}) EXPECT_EQ(scan(c.text, c.limit, piece), c.games) << piece;
}

const std::string GAME_B = "[Event \"b\"]\n\n1. d4 *\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PgnScanner,
    ::testing::Values(
        // Read up to the last blank within the limit; the rest of the game goes by, the next is read.
        ScanCase{"past_the_limit",
                 "[Event \"a\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 *\n\n" + GAME_B,
                 24,
                 {{"[Event \"a\"]\n\n1. e4 e5 ", 1, true}, {GAME_B, 5, false}}},
        ScanCase{"within_the_limit", "[Event \"a\"]\n\n1. e4 *\n\n" + GAME_B, 24,
                 {{"[Event \"a\"]\n\n1. e4 *\n\n", 1, false}, {GAME_B, 5, false}}},
        // No line break at all (a one-line gzip bomb): cut all the same.
        ScanCase{"no_line_breaks", std::string(100, 'x'), 10, {{std::string(10, 'x'), 1, true}}},
        ScanCase{"one_long_movetext_line", "1. e4 " + std::string(30, 'e') + " *", 12, {{"1. e4 ", 1, true}}},
        // A skipped line of any length before a game is no game.
        ScanCase{"long_comment_line_first", "%" + std::string(50, 'x') + "\n" + GAME_B, 24, {{GAME_B, 2, false}}},
        // A line of blanks longer than the limit is no blank line: it does not end the game.
        ScanCase{"long_blank_line",
                 "1. e4\n" + std::string(40, ' ') + "\n1. d4\n\n" + GAME_B,
                 30,
                 {{"1. e4\n" + std::string(24, ' '), 1, true}, {GAME_B, 5, false}}},
        // A comment left open in the part cut off still ends at the next [Event line.
        ScanCase{"open_comment_then_event",
                 "1. e4 {" + std::string(40, 'c') + "\n" + GAME_B,
                 24,
                 {{"1. e4 ", 1, true}, {GAME_B, 2, false}}},
        // A blank line inside a comment of the part cut off does not end the skipping.
        ScanCase{"comment_over_blank_lines",
                 "1. e4 {" + std::string(40, 'c') + "\n\n}\n2. Nf3 *\n\n" + GAME_B,
                 24,
                 {{"1. e4 ", 1, true}, {GAME_B, 6, false}}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(PgnCollection, ComesInBatchesAndReportsACutGameOnce) {
    // Tiny games: a call reads one batch, whatever the block holds.
    std::string text;
    for (int i = 0; i < 3000; i++) text += "*\n\n";
    text += "[Event \"long\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 *\n\n" + GAME_B;
    Collection c(ReadOptions{}, 2, 40);
    std::vector<GameRecord> batch, all;
    c.feed(text.data(), text.size(), true, batch);
    EXPECT_EQ(batch.size(), MAX_BATCH_GAMES);
    EXPECT_TRUE(c.more());
    qvk_pgn_fuzz::feed_all(c, nullptr, 0, true, all);
    all.insert(all.begin(), batch.begin(), batch.end());
    ASSERT_EQ(all.size(), 3002u);
    EXPECT_EQ(all[2999].line, 5999);
    const GameRecord& cut = all[3000];
    ASSERT_EQ(cut.errors.size(), 1u);
    EXPECT_EQ(cut.errors[0].kind, ErrorKind::TOO_LONG);
    EXPECT_EQ(cut.moves.size(), 4u);  // "1. e4 e5 2. Nf3 Nc6 " fits in 40 bytes after the tag line
    EXPECT_EQ(all[3001].tags[0].second, "b");
    EXPECT_TRUE(all[3001].errors.empty());
    EXPECT_FALSE(c.more());
}

TEST(PgnGameReader, NestingPastTheLimitIsReportedAndSkipped) {
    std::string text = "1. e4 e5 ";
    const size_t n = MAX_VARIATION_DEPTH + 2;
    for (size_t i = 0; i < n; i++) text += "( e5 ";
    text += std::string(n, ')') + " 2. Nf3 *";
    ReadOptions options;
    options.variations = true;
    GameRecord g;
    ASSERT_TRUE(read_game(text.data(), text.data() + text.size(), 1, options, g));
    EXPECT_EQ(g.moves.size(), 3u);
    EXPECT_EQ(g.variations.size(), MAX_VARIATION_DEPTH);
    ASSERT_EQ(g.errors.size(), 1u);
    EXPECT_EQ(g.errors[0].kind, ErrorKind::VARIATION);
    EXPECT_EQ(g.variations.back().parent, int32_t(MAX_VARIATION_DEPTH) - 2);
    EXPECT_EQ(g.variations.back().moves.size(), 1u);
}

TEST(PgnAnnotations, LastCommandOfEachKindCounts) {
    Annotations a;
    const std::string c = "[%clk 1:02:03.5] [%eval 0.123] [%eval -1.5,30] [%clk 0:00:07] [%emt 0:00:01]";
    read_annotations(c.data(), c.data() + c.size(), a);
    EXPECT_EQ(a.clock, 7);
    EXPECT_EQ(a.eval_cp, -150);
    EXPECT_TRUE(std::isnan(a.eval_mate));
    Annotations m;
    const std::string d = "[%eval #-3] [%eval 12345678901.]";
    read_annotations(d.data(), d.data() + d.size(), m);
    EXPECT_EQ(m.eval_mate, -3);
    EXPECT_TRUE(std::isnan(m.eval_cp));
}

class PgnThreads : public ::testing::TestWithParam<int> {};

std::string numbered_games(int n) {
    std::string text;
    for (int i = 0; i < n; i++)
        text += "[Event \"" + std::to_string(i) + "\"]\n\n1. e4 e5 2. Nf3 {[%clk 0:00:0" + std::to_string(i % 10) +
                "]} Nc6 $" + std::to_string(i % 5) + " ({x} 2... d6 ! 3. d4) 3. Bb5 a6 " + (i % 7 ? "" : "4. Kxx ") + "*\n\n";
    return text;
}

TEST_P(PgnThreads, GamesComeInFileOrderWhateverTheCount) {
    const std::string text = numbered_games(300);
    ReadOptions options;
    options.annotations = true;
    options.variations = true;
    options.comments = true;
    Collection one(options, 1, 1 << 20), many(options, GetParam(), 1 << 20);
    std::vector<GameRecord> a, b;
    qvk_pgn_fuzz::feed_all(one, text.data(), text.size(), true, a);
    for (size_t at = 0; at < text.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, text.size() - at);
        qvk_pgn_fuzz::feed_all(many, text.data() + at, n, at + n == text.size(), b);
    }
    ASSERT_EQ(a.size(), 300u);
    EXPECT_EQ(qvk_pgn_fuzz::summary(a), qvk_pgn_fuzz::summary(b));
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].tags[0].second, std::to_string(i));
        ASSERT_EQ(b[i].notes.size(), a[i].notes.size());
        EXPECT_EQ(b[i].notes[4].nags, std::vector<int64_t>{int64_t(i % 5)});
        ASSERT_EQ(b[i].variations.size(), 1u);
        EXPECT_EQ(b[i].variations[0].notes[0].starting_comments, std::vector<std::string>{"x"});
    }
}

TEST(PgnWriter, WritesTheTreePythonChessBuildsInItsOrder) {
    // python-chess makes "1. c4" a sibling of 1. d4 and "2. Nc3" one of 1. e4, and writes them so.
    const std::string text =
        "[Event \"w\"]\n\n{ start } 1. e4 $1 { a } ( 1. d4 ( 1. c4 ) d5 ) 1... e5 ( ( 2. Nc3 ) 1... c5 ) 2. Nf3 -- *\n";
    ReadOptions options;
    options.variations = true;
    options.comments = true;
    GameRecord game;
    ASSERT_TRUE(read_game(text.data(), text.data() + text.size(), 1, options, game));
    std::string out, why;
    WriteOptions columns;
    columns.columns = 30;
    ASSERT_TRUE(write_game(game, columns, out, why)) << why;
    EXPECT_EQ(out,
              "[Event \"w\"]\n[Site \"?\"]\n[Date \"????.??.??\"]\n[Round \"?\"]\n[White \"?\"]\n[Black \"?\"]\n"
              "[Result \"*\"]\n\n{ start } 1. e4 $1 { a } ( 1.\nd4 d5 ) ( 1. c4 ) ( 1. Nc3 )\n1... e5 ( 1... c5 ) 2. Nf3 --\n*");
    game.moves[1].to = game.moves[1].from;  // not a legal move any more
    out.clear();
    EXPECT_FALSE(write_game(game, columns, out, why));
    EXPECT_EQ(why, "illegal move e7e7");
    EXPECT_TRUE(out.empty());
}

TEST_P(PgnThreads, ReadersOnTwoThreadsShareNothing) {
    // Two Python threads may each feed a reader of their own at once (only one reader is refused
    // to a second caller): the readers and their workers share no state.
    const std::string text = numbered_games(1000);
    ReadOptions options;
    options.variations = true;
    std::vector<GameRecord> alone, first, second;
    Collection a(options, 1, 1 << 20);
    qvk_pgn_fuzz::feed_all(a, text.data(), text.size(), true, alone);
    std::thread other([&] {
        Collection b(options, GetParam(), 1 << 20);
        qvk_pgn_fuzz::feed_all(b, text.data(), text.size(), true, second);
    });
    Collection c(options, GetParam(), 1 << 20);
    qvk_pgn_fuzz::feed_all(c, text.data(), text.size(), true, first);
    other.join();
    EXPECT_EQ(qvk_pgn_fuzz::summary(first), qvk_pgn_fuzz::summary(alone));
    EXPECT_EQ(qvk_pgn_fuzz::summary(second), qvk_pgn_fuzz::summary(alone));
}

INSTANTIATE_TEST_SUITE_P(Counts, PgnThreads, ::testing::Values(1, 2, 4), [](const ::testing::TestParamInfo<int>& info) {
    return std::to_string(info.param) + "_threads";
});

TEST(PgnFuzzRegressions, CorpusAndKeptInputsReplay) {
    namespace fs = std::filesystem;
    const fs::path fuzz = fs::path(QVK_TEST_DATA_DIR) / ".." / "fuzz";
    int replayed = 0;
    for (const char* sub : {"corpus_pgn", "regressions_pgn"}) {
        if (!fs::is_directory(fuzz / sub)) continue;
        for (const auto& e : fs::directory_iterator(fuzz / sub)) {
            if (!e.is_regular_file() || e.path().filename().string()[0] == '.') continue;
            std::ifstream in(e.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                qvk_pgn_fuzz::run_one(bytes.data(), bytes.size());
            } catch (const qvk_pgn_fuzz::CheckFailure& f) {
                ADD_FAILURE() << e.path().filename() << ": " << f.what;
            }
            replayed++;
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
