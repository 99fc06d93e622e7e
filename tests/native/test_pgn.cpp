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
#include <vector>

#include "../../fuzz/pgn_fuzz_entry.h"
#include "pgn/annotations.h"
#include "pgn/collection.h"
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
    std::vector<GameSpan> spans;
    split_games(text.data(), text.size(), true, 1, spans);
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto& s : spans) out.emplace_back(s.begin, s.end);
    return out;
}

TEST(PgnSplitter, GamesEndAtBlankLinesOutsideComments) {
    // A blank line inside a comment does not end the game; one between tags does not either.
    const std::string text = "[A \"1\"]\n\n[B \"2\"]\n1. e4 {a\n\nb} e5\n\n% x\n1. d4\n";
    EXPECT_EQ(split(text), (std::vector<std::pair<size_t, size_t>>{{0, 34}, {34, text.size()}}));
    // An unterminated comment stops at a line that starts the next game.
    const std::string open = "1. e4 {never closed\n\n[Event \"b\"]\n1. d4 *\n";
    EXPECT_EQ(split(open), (std::vector<std::pair<size_t, size_t>>{{0, 21}, {21, open.size()}}));
    EXPECT_TRUE(split("\xef\xbb\xbf\n\n% only\n; skipped\n").empty());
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

TEST_P(PgnThreads, GamesComeInFileOrderWhateverTheCount) {
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "[Event \"" + std::to_string(i) + "\"]\n\n1. e4 e5 2. Nf3 {[%clk 0:00:0" + std::to_string(i % 10) +
                "]} Nc6 $" + std::to_string(i % 5) + " ({x} 2... d6 ! 3. d4) 3. Bb5 a6 " + (i % 7 ? "" : "4. Kxx ") + "*\n\n";
    ReadOptions options;
    options.annotations = true;
    options.variations = true;
    options.comments = true;
    Collection one(options, 1, 1 << 20), many(options, GetParam(), 1 << 20);
    std::vector<GameRecord> a, b, part;
    one.feed(text.data(), text.size(), true, a);
    for (size_t at = 0; at < text.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, text.size() - at);
        many.feed(text.data() + at, n, at + n == text.size(), part);
        b.insert(b.end(), part.begin(), part.end());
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
