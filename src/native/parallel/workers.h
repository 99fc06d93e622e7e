#pragma once

// Work split over threads that one call owns: they are started for the call and joined before it
// returns, so nothing outlives the call and there is no pool to leave broken across fork().
//
// The calling thread does none of the work. It waits, and every `interval` runs `poll`, which may
// take the interpreter's lock to look for a pending signal or to report progress; `poll` returning
// false cancels the call. So a long call answers Ctrl-C within one interval plus the time a
// worker needs to notice the token.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvk {

// Set once to stop every worker of a call; workers read it between small units of work.
class CancelToken {
public:
    void cancel() noexcept { flag_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> flag_{false};
};

// The number of threads a call uses when the caller leaves it open: every core, at least one.
inline int default_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

using Poll = std::function<bool()>;
constexpr std::chrono::milliseconds DEFAULT_POLL_INTERVAL{50};

// Runs body(worker) for worker = 0 .. workers - 1, each on its own thread. Returns false when the
// call was cancelled (by poll or by the token's owner). The first exception a body throws cancels
// the others and is rethrown here once every thread has been joined.
inline bool run_workers(int workers, const std::function<void(int)>& body, CancelToken& cancel,
                        const Poll& poll = {}, std::chrono::milliseconds interval = DEFAULT_POLL_INTERVAL) {
    workers = std::max(workers, 1);
    std::mutex m;
    std::condition_variable done_cv;
    int running = 0;
    std::exception_ptr failure;

    auto record_failure = [&](std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(m);
        if (!failure) failure = e;
        cancel.cancel();
    };

    // 1. Nothing to poll and one worker: the calling thread does the work itself.
    if (workers == 1 && !poll) {
        body(0);
        return !cancel.cancelled();
    }

    // 2. Start the workers. A thread that cannot be started cancels the ones already running.
    std::vector<std::thread> threads;
    threads.reserve(size_t(workers));
    try {
        for (int w = 0; w < workers; w++) {
            {
                std::lock_guard<std::mutex> lock(m);
                running++;
            }
            try {
                threads.emplace_back([&, w] {
                    try {
                        body(w);
                    } catch (...) {
                        record_failure(std::current_exception());
                    }
                    std::lock_guard<std::mutex> lock(m);
                    running--;
                    done_cv.notify_all();
                });
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                running--;
                throw;
            }
        }
    } catch (...) {
        record_failure(std::current_exception());
    }

    // 3. Wait, polling between waits; keep polling errors from escaping before the join.
    {
        std::unique_lock<std::mutex> lock(m);
        while (running > 0) {
            if (done_cv.wait_for(lock, interval, [&] { return running == 0; })) break;
            if (poll && !cancel.cancelled()) {
                lock.unlock();
                bool go_on = false;
                try {
                    go_on = poll();
                } catch (...) {
                    record_failure(std::current_exception());
                }
                if (!go_on) cancel.cancel();
                lock.lock();
            }
        }
    }
    for (std::thread& t : threads) t.join();

    if (failure) std::rethrow_exception(failure);
    return !cancel.cancelled();
}

// Items [0, n) in chunks of `chunk`, claimed in order by whichever worker is free:
// body(begin, end, worker). The split is by item index, so results written per item do not
// depend on the number of workers.
template <class Body>
bool run_chunks(size_t n, size_t chunk, int workers, Body&& body, CancelToken& cancel, const Poll& poll = {},
                std::chrono::milliseconds interval = DEFAULT_POLL_INTERVAL) {
    chunk = std::max<size_t>(chunk, 1);
    const size_t chunks = (n + chunk - 1) / chunk;
    workers = int(std::min<size_t>(size_t(std::max(workers, 1)), std::max<size_t>(chunks, 1)));
    std::atomic<size_t> next{0};
    return run_workers(
        workers,
        [&](int w) {
            for (;;) {
                if (cancel.cancelled()) return;
                const size_t c = next.fetch_add(1, std::memory_order_relaxed);
                if (c >= chunks) return;
                const size_t begin = c * chunk;
                body(begin, std::min(n, begin + chunk), w);
            }
        },
        cancel, poll, interval);
}

}  // namespace qvk
