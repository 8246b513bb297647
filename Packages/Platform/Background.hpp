// Background work for the main thread's coroutines: `co_await runInBackground(fn)` runs `fn` on
// the shared pool and resumes the awaiting coroutine on its own thread with the result (QCoro
// awaits a QFuture through the event loop of the thread that awaits it).
#pragma once

#include "Platform/ThreadPool.hpp"

#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>

namespace kestrune {

template <class F>
auto runInBackground(F fn) -> QFuture<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    ThreadPool::shared().submit([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                promise->addResult(fn());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace kestrune
