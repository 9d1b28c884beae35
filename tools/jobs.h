// jobs.h - the pool that converts several inputs at once, and the
// progress line it keeps on a terminal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fax::tools {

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
                std::fprintf(stderr, "faxconv: %zu/%zu files, %.1f pages/s", done, count,
                             seconds > 0 ? pages / seconds : 0.0);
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
