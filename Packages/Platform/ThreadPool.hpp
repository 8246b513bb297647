// The one shared pool of worker threads: background jobs and data-parallel loops over rows,
// tiles or cube slices all run here, so the machine is never oversubscribed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrune {

class ThreadPool {
public:
    /// A pool with `threads` workers (at least one).
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The process-wide pool, one worker per processor this process may run on.
    static ThreadPool& shared();

    /// The processors this process may run on (its affinity mask, which a container's CPU set or
    /// `taskset` narrows), at least 1. More workers than that only take turns on the same cores.
    static unsigned usableProcessors();

    unsigned threadCount() const { return static_cast<unsigned>(workers_.size()); }

    /// Runs every queued job, then ends the workers. The program calls it on the shared pool
    /// before it returns from main, so that no job still runs while static objects are
    /// destroyed. Jobs submitted afterwards run at once on the submitting thread.
    void shutdown();

    /// True on one of this pool's worker threads.
    bool isWorkerThread() const;

    /// Runs `job` on a worker. An exception escaping `job` is dropped; use `async` to see it.
    void submit(std::function<void()> job);

    /// Runs `fn` on a worker; the future carries its result or its exception.
    template <class F>
    auto async(F fn) -> std::future<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = task->get_future();
        submit([task] { (*task)(); });
        return future;
    }

    /// Calls `body(i)` for every i in [0, count) across the workers and the calling thread and
    /// returns when all calls have finished. The first exception thrown by a call stops the
    /// items not yet started and is rethrown here. Safe to call from inside a pool job: the
    /// caller works through the items itself, so nested loops never wait on a busy pool.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

private:
    void workerLoop();

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

/// `ThreadPool::shared().parallelFor(count, body)`.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

/// Splits [0, count) into about `chunks` contiguous ranges and calls `body(begin, end)` for each
/// in parallel; useful for row loops where one call per row would be too fine.
void parallelForRanges(std::size_t count, const std::function<void(std::size_t, std::size_t)>& body,
                       std::size_t minimumPerRange = 1);

} // namespace kestrune
