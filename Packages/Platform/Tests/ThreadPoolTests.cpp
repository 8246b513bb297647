/*
 * Checks loops and jobs by counting: bodies bump atomic counters, and the totals are compared once
 * the blocking call or the future has returned. The shared pool serves most cases; a pool with a
 * single worker and one that is shut down are built locally, so the shared pool stays running for
 * the other tests.
 */
#include "Platform/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <stdexcept>
#include <vector>

using kestrune::ThreadPool;

TEST(ThreadPool, ParallelForRunsEveryItemOnceForZeroOneAndMany)
{
    // Counts 0 and 1 return early in parallelFor, and 2 is the smallest count that queues a
    // helper.
    for (std::size_t count : {0u, 1u, 2u, 1000u}) {
        std::vector<std::atomic<int>> hits(count);
        kestrune::parallelFor(count, [&](std::size_t i) { hits[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(hits[i].load(), 1) << "count " << count << " item " << i;
    }
}

TEST(ThreadPool, ExceptionInOneItemReachesTheCaller)
{
    std::atomic<int> ran{0};
    EXPECT_THROW(kestrune::parallelFor(500,
                                       [&](std::size_t i) {
                                           ran.fetch_add(1);
                                           if (i == 7)
                                               throw std::runtime_error("item 7");
                                       }),
                 std::runtime_error);
    // The total varies with timing: items claimed before the throw still run, the rest are
    // skipped.
    EXPECT_GE(ran.load(), 1);
    // The pool is still usable afterwards.
    std::atomic<int> after{0};
    kestrune::parallelFor(100, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
}

TEST(ThreadPool, NestedParallelForDoesNotDeadlockEvenOnOneWorker)
{
    ThreadPool pool(1);
    std::atomic<int> inner{0};
    // The caller and the one worker each work through their inner loops themselves, so all 8 * 8
    // calls finish without a free worker.
    pool.parallelFor(8, [&](std::size_t) {
        pool.parallelFor(8, [&](std::size_t) { inner.fetch_add(1); });
    });
    EXPECT_EQ(inner.load(), 64);

    // A loop started from inside a pool job, on the shared pool.
    auto future = ThreadPool::shared().async([] {
        std::atomic<int> n{0};
        kestrune::parallelFor(64, [&](std::size_t) {
            kestrune::parallelFor(16, [&](std::size_t) { n.fetch_add(1); });
        });
        return n.load();
    });
    EXPECT_EQ(future.get(), 64 * 16);
}

TEST(ThreadPool, AsyncCarriesResultsAndExceptions)
{
    auto value = ThreadPool::shared().async([] { return 42; });
    EXPECT_EQ(value.get(), 42);
    auto failing = ThreadPool::shared().async([]() -> int { throw std::logic_error("no"); });
    EXPECT_THROW(failing.get(), std::logic_error);
}

TEST(ThreadPool, RangesCoverTheWholeCountWithoutOverlap)
{
    std::vector<std::atomic<int>> hits(10007);
    // The count does not divide evenly: 8 workers would give 32 ranges of 313, the last one cut to
    // 304.
    kestrune::parallelForRanges(hits.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            hits[i].fetch_add(1);
    }, 64);
    for (auto& h : hits)
        ASSERT_EQ(h.load(), 1);
}

TEST(ThreadPool, ShutdownRunsQueuedJobsAndLaterJobsRunInline)
{
    ThreadPool pool(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        pool.submit([&] { ran.fetch_add(1); });
    pool.shutdown();
    EXPECT_EQ(ran.load(), 50);
    const auto caller = std::this_thread::get_id();
    std::thread::id where;
    // A plain variable is enough here, because after shutdown the job has run before submit
    // returns.
    pool.submit([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, caller);
    std::atomic<int> items{0};
    pool.parallelFor(10, [&](std::size_t) { items.fetch_add(1); });
    EXPECT_EQ(items.load(), 10);
    pool.shutdown(); // twice is fine
}
