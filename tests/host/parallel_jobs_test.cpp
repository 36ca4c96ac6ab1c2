// Jobs run by several threads: each job once, the threads as many as asked for and under way
// together, and a failure told with its job, the jobs not yet begun left alone.
#include "app/parallel_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

TEST(ParallelJobsTest, EveryJobRunsOnce) {
    struct Case {
        std::size_t count;
        app::Threads threads;
    };
    constexpr Case cases[] = {{0, {}},         {1, {}},      {7, {8, 8}},  {9, {8, 8}}, {1000, {8, 8}},
                              {1000, {16, 4}}, {50, {1, 8}}, {50, {0, 8}}, {50, {4, 0}}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> runs(c.count);
        const app::ParallelResult result = app::RunInParallel(
            c.count,
            [&runs](std::size_t job) {
                ++runs[job];
                return 0u;
            },
            c.threads);
        EXPECT_EQ(result.error, 0u) << c.count;
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i], 1) << "job " << i << " of " << c.count;
    }
}

// Each job waits until `expected` jobs are under way at once (or a generous while has passed):
// with fewer threads than asked for, the most seen together stays below it.
TEST(ParallelJobsTest, TheThreadsAskedForRunTogether) {
    struct Case {
        std::size_t count;
        app::Threads threads;
        int expected;  // threads at once: one per `jobsEach` jobs beyond the first, at most `most`
    };
    constexpr Case cases[] = {{16, {4, 4}, 4}, {5, {4, 4}, 2}, {4, {4, 4}, 1}, {100, {3, 1}, 3}};
    for (const Case& c : cases) {
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0;
        int most = 0;
        app::RunInParallel(
            c.count,
            [&](std::size_t) {
                std::unique_lock lock(mutex);
                most = std::max(most, ++running);
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(2), [&] { return most >= c.expected; });
                --running;
                return 0u;
            },
            c.threads);
        EXPECT_EQ(most, c.expected) << c.count << " jobs";
    }
}

TEST(ParallelJobsTest, AFailureIsToldWithItsJobAndStopsTheJobsNotBegun) {
    std::vector<int> runs(50, 0);
    const app::ParallelResult result = app::RunInParallel(50,
                                                          [&runs](std::size_t job) {
                                                              ++runs[job];
                                                              return job == 5 ? 32u : 0u;
                                                          },
                                                          {1, 8});
    EXPECT_EQ(result.error, 32u);
    EXPECT_EQ(result.failedJob, 5u);
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], i <= 5 ? 1 : 0) << "job " << i;

    // With several threads, the failure is the one met, whatever else ran beside it.
    const app::ParallelResult several =
        app::RunInParallel(200, [](std::size_t job) { return job == 150 ? 5u : 0u; }, {8, 8});
    EXPECT_EQ(several.error, 5u);
    EXPECT_EQ(several.failedJob, 150u);
}

}  // namespace
