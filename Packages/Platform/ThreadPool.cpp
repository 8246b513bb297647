/*
 * Runs queued jobs on a fixed set of workers and builds parallel loops on the same queue. A loop
 * keeps its state in a shared batch, from which the caller and the queued helpers claim indices,
 * so it advances even if no helper gets to start. One mutex guards the queue and the stopping
 * flag. Once that flag is set, workers drain the queue and exit, and new jobs run on the
 * submitting thread.
 */
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <sched.h>
#include <atomic>
#include <exception>

namespace kestrune {

namespace {
thread_local const ThreadPool* currentPool = nullptr;

// One parallel loop in flight: items are claimed through `next`; `finished` counts items done.
struct Batch {
    std::size_t count = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::mutex mutex;
    std::condition_variable done;
    std::exception_ptr error;

    // Claims and runs items until none are left.
    void work()
    {
        for (;;) {
            // Relaxed order suffices, since only the uniqueness of the index matters. Late threads
            // push the counter past count, hence the >= below.
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count)
                return;
            try {
                (*body)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error)
                    error = std::current_exception();
                // Items not yet claimed are skipped; count them as finished.
                const std::size_t claimedUpTo = next.exchange(count, std::memory_order_relaxed);
                // With count 500 and `next` at 12, items 12 to 499 add 488; items already claimed
                // count themselves. A later throw finds `next` at count or above and adds nothing.
                if (claimedUpTo < count)
                    finished.fetch_add(count - claimedUpTo, std::memory_order_relaxed);
            }
            // The thrower's own item is still open when it adds the skipped ones, so the final
            // step to count is made here, by exactly one thread.
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                // Taking the mutex keeps the notification from falling between the waiter's check
                // and its sleep.
                std::lock_guard lock(mutex);
                done.notify_all();
            }
        }
    }
};
} // namespace

ThreadPool::ThreadPool(unsigned threads)
{
    threads = std::max(1u, threads);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        // The destructor lands here after an explicit shutdown.
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    // A worker that calls this skips itself, since a thread cannot join itself.
    for (auto& worker : workers_)
        if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
            worker.join();
}

unsigned ThreadPool::usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool& ThreadPool::shared()
{
    static ThreadPool pool(usableProcessors());
    return pool;
}

bool ThreadPool::isWorkerThread() const { return currentPool == this; }

void ThreadPool::submit(std::function<void()> job)
{
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // Unlocked first, because the job may call submit again and the mutex is not
            // recursive.
            lock.unlock();
            try {
                job();
            } catch (...) {
            }
            return;
        }
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::workerLoop()
{
    currentPool = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Testing the queue rather than the flag lets jobs queued before shutdown still run.
            if (queue_.empty())
                return; // stopping and drained
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A fire-and-forget job has nobody to report to.
        }
    }
}

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body)
{
    if (count == 0)
        return;
    if (count == 1) {
        body(0);
        return;
    }
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->body = &body;
    // The caller takes a share too: 3 items on 8 workers queue 2 helpers.
    const std::size_t helpers = std::min<std::size_t>(count - 1, workers_.size());
    for (std::size_t h = 0; h < helpers; ++h)
        submit([batch] { batch->work(); });
    batch->work();
    {
        std::unique_lock lock(batch->mutex);
        batch->done.wait(lock, [&] { return batch->finished.load(std::memory_order_acquire) >= count; });
    }
    // Helpers that start after the loop ended find no items and touch only the shared batch,
    // never `body`, which may be gone by then.
    if (batch->error)
        std::rethrow_exception(batch->error);
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body)
{
    ThreadPool::shared().parallelFor(count, body);
}

void parallelForRanges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body,
                       std::size_t minimumPerRange)
{
    if (count == 0)
        return;
    const std::size_t threads = ThreadPool::shared().threadCount();
    // Aims at four ranges per worker, to even out uneven work. For 1000 items on 8 workers that is
    // 32 each, in 32 ranges, the last holding 8; a minimum of 100 gives 10 ranges.
    const std::size_t perRange = std::max<std::size_t>(
        std::max<std::size_t>(1, minimumPerRange), (count + threads * 4 - 1) / (threads * 4));
    const std::size_t ranges = (count + perRange - 1) / perRange;
    parallelFor(ranges, [&](std::size_t r) {
        const std::size_t begin = r * perRange;
        body(begin, std::min(count, begin + perRange));
    });
}

} // namespace kestrune
