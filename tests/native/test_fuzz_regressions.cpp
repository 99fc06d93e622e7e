// Replays the fuzz corpus and every kept crash input through the fuzz target's own entry
// function, so a finding that was fixed stays fixed in the ordinary test run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/qvk_fuzz_entry.h"

namespace fs = std::filesystem;

namespace {

const fs::path FUZZ_DIR = fs::path(QVK_TEST_DATA_DIR) / ".." / "fuzz";

std::vector<fs::path> inputs_in(const char* sub) {
    std::vector<fs::path> out;
    const fs::path dir = FUZZ_DIR / sub;
    if (!fs::is_directory(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Every file must run to the end without a failed check or an exception of another type.
void replay(const std::vector<fs::path>& files) {
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            qvk_fuzz::run_one(bytes.data(), bytes.size());
        } catch (const qvk_fuzz::CheckFailure& e) {
            ADD_FAILURE() << f.filename() << ": " << e.what;
        } catch (const std::exception& e) {
            ADD_FAILURE() << f.filename() << ": escaped exception: " << e.what();
        }
    }
}

}  // namespace

TEST(FuzzRegressions, SeedCorpusReplaysCleanly) {
    const auto files = inputs_in("corpus");
    ASSERT_FALSE(files.empty()) << "no seed corpus in " << FUZZ_DIR / "corpus";
    replay(files);
}

TEST(FuzzRegressions, KeptCrashInputsReplayCleanly) { replay(inputs_in("regressions")); }

// The entry function itself must notice a broken invariant, or the replay above proves nothing.
TEST(FuzzRegressions, EntryRejectsACorruptedPosition) {
    qvk_fuzz::Session ses;
    ses.q = std::make_unique<qvk::QVKPosition>();
    ses.q->_state = qvk::QVK_CHECKMATE;
    EXPECT_THROW(ses.check(), qvk_fuzz::CheckFailure);

    // A board whose e2 shows a queen while the pawn's bitboard still holds the square.
    ses.q = std::make_unique<qvk::QVKPosition>();
    ses.check();
    ses.q->_position.put_piece(BLACK_QUEEN, e2);
    EXPECT_THROW(ses.check(), qvk_fuzz::CheckFailure);
}
