// The per-call worker threads: every item done once whatever the thread count, failures and
// cancellation reach the caller, and polling happens while the workers run. Suites whose names end
// in "Threads" are also run under ThreadSanitizer (scripts/sanitize.sh thread).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/workers.h"

namespace {

using namespace std::chrono_literals;

// The parameter is the thread count handed to run_chunks or run_workers; every test here runs with
// 1, 2, 3 and 8 threads.
class WorkersThreads : public ::testing::TestWithParam<int> {};

TEST_P(WorkersThreads, EveryItemOnceWhateverTheCount) {
    const size_t n = 10007;  // not a multiple of the chunk
    // seen counts visits per index, so a skipped or repeated item shows up as a value other than
    // 1.
    std::vector<int> seen(n, 0);
    std::vector<long> out(n, 0);
    qvk::CancelToken cancel;
    const bool finished = qvk::run_chunks(
        n, 64, GetParam(),
        [&](size_t begin, size_t end, int) {
            // With n = 10007 and chunks of 64, there are 156 full chunks plus a last chunk of 23
            // items, so the tail bound must be handled.
            for (size_t i = begin; i < end; i++) {
                seen[i]++;
                out[i] = long(i) * long(i) % 9973;
            }
        },
        cancel);
    EXPECT_TRUE(finished);
    for (size_t i = 0; i < n; i++) {
        // ASSERT stops at the first bad item instead of reporting thousands of failures.
        ASSERT_EQ(seen[i], 1) << "item " << i;
        ASSERT_EQ(out[i], long(i) * long(i) % 9973) << "item " << i;
    }
}

TEST_P(WorkersThreads, FirstFailureReachesTheCallerAfterTheJoin) {
    qvk::CancelToken cancel;
    // Chunk size 1 makes begin == 10 exactly one item, and the poll always returns true, so only
    // the throw can end the run early.
    EXPECT_THROW(qvk::run_chunks(
                     1000, 1, GetParam(),
                     [&](size_t begin, size_t, int) {
                         if (begin == 10) throw std::invalid_argument("row 10 is bad");
                     },
                     cancel, [] { return true; }, 1ms),
                 std::invalid_argument);
    EXPECT_TRUE(cancel.cancelled());
}

TEST_P(WorkersThreads, PollFalseCancelsLongWork) {
    qvk::CancelToken cancel;
    std::atomic<int> polls{0};
    const auto start = std::chrono::steady_clock::now();
    // Workers spin until cancelled, so only the poll can stop them: it returns true on calls 1 and
    // 2 and false on call 3.
    const bool finished = qvk::run_workers(
        GetParam(),
        [&](int) {
            while (!cancel.cancelled()) std::this_thread::sleep_for(1ms);
        },
        cancel, [&] { return ++polls < 3; }, 10ms);
    EXPECT_FALSE(finished);
    EXPECT_GE(polls.load(), 3);
    // A loose bound that catches a hang without depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_P(WorkersThreads, PollFailureCancelsAndIsRethrown) {
    qvk::CancelToken cancel;
    EXPECT_THROW(qvk::run_workers(
                     GetParam(),
                     [&](int) {
                         while (!cancel.cancelled()) std::this_thread::sleep_for(1ms);
                     },
                     cancel, []() -> bool { throw std::runtime_error("interrupted"); }, 5ms),
                 std::runtime_error);
}

TEST_P(WorkersThreads, EmptyRangeFinishesAtOnce) {
    qvk::CancelToken cancel;
    int calls = 0;
    // Zero items must return true without ever calling the body, whatever the thread count.
    EXPECT_TRUE(qvk::run_chunks(0, 16, GetParam(), [&](size_t, size_t, int) { calls++; }, cancel));
    EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, WorkersThreads, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

}  // namespace
