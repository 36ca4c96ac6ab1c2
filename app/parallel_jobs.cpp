#include "app/parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace app {

ParallelResult RunInParallel(std::size_t count, const std::function<std::uint32_t(std::size_t job)>& job,
                             Threads threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{count};
    std::atomic<std::uint32_t> failure{0};
    const auto run = [&] {
        for (std::size_t i; (i = next++) < count && failure == 0;) {
            const std::uint32_t error = job(i);
            std::uint32_t expected = 0;
            if (error != 0 && failure.compare_exchange_strong(expected, error)) failed = i;
        }
    };
    const std::size_t helpers =
        count == 0 || threads.most == 0
            ? 0
            : std::min(threads.most - 1, (count - 1) / std::max<std::size_t>(threads.jobsEach, 1));
    std::vector<std::thread> started;
    try {
        for (std::size_t i = 0; i < helpers; ++i) started.emplace_back(run);
    } catch (const std::system_error&) {
        // No more threads to be had (a 32-bit address space short of room for stacks): the jobs
        // run on those there are, the calling thread's at least.
    }
    run();
    for (std::thread& thread : started) thread.join();
    return {failure, failure != 0 ? failed.load() : 0};
}

}  // namespace app
