// jobs.h - the pool that converts several inputs at once, and the
// progress line it keeps on a terminal.
#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fax::tools {

// The cores this process may run on (its affinity mask, as taskset or a
// cluster engine's cgroup sets it), at least 1.
inline unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(k) for k in 0..count-1 on `jobs` threads. report(k) runs under
// one lock, in the order the inputs finish; it returns the pages the input
// gave, for the progress line (shown on standard error when progress).
inline void RunJobs(size_t count, unsigned jobs, bool progress,
                    const std::function<void(size_t)>& work,
                    const std::function<int(size_t)>& report) {
    std::mutex mutex;
    std::atomic<size_t> next{0};
    size_t done = 0;
    int pages = 0;
    const auto started = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (;;) {
            const size_t k = next++;
            if (k >= count) return;
            work(k);
            std::lock_guard<std::mutex> lock(mutex);
            if (progress) std::fputs("\r\033[K", stderr);
            pages += report(k);
            ++done;
            if (progress) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                // The time left at the rate of the files done so far.
                const long left = static_cast<long>(seconds / static_cast<double>(done) *
                                                    static_cast<double>(count - done) + 0.5);
                std::fprintf(stderr, "faxconv: %zu/%zu files, %.1f pages/s, %ld:%02ld left", done,
                             count, seconds > 0 ? pages / seconds : 0.0, left / 60, left % 60);
                std::fflush(stderr);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    if (progress) std::fputs("\r\033[K", stderr);
}

}  // namespace fax::tools
