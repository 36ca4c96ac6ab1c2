// Independent jobs run by several threads at once. The install's file operations each wait (for
// the disk, or under Wine for a round trip to its server and a search of a folder), and several
// under way at once overlap their waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace app {

// 0 when every job returned 0; otherwise the first failure met (a Windows error) and the index of
// its job. The jobs not begun when a failure is met are not run.
struct ParallelResult {
    std::uint32_t error = 0;
    std::size_t failedJob = 0;
};

// How many threads at most, and one thread more for each this many jobs: a thread costs more to
// start than a few jobs take.
struct Threads {
    std::size_t most = 8;
    std::size_t jobsEach = 8;
};

// Runs job(0) .. job(count - 1) on the calling thread and the threads `threads` allows (fewer
// when no more can be started), each job once, in no set order.
ParallelResult RunInParallel(std::size_t count, const std::function<std::uint32_t(std::size_t job)>& job,
                             Threads threads = {});

}  // namespace app
