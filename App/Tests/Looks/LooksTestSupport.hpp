// Helpers of the looks views' tests: waiting for coroutines and futures on the main thread's loop,
// and small pictures made in code.
#pragma once

#include "UI/Looks/LookPreview.hpp"

#include "Platform/Bitmap.hpp"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QTest>

#include <cstdint>
#include <optional>
#include <utility>

namespace kestrune::testing {

// Runs the event loop until `done` holds or `timeoutMs` passes; whether it held.
template <class F>
bool waitUntil(F done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

// The value of a task, awaited on the main thread's loop.
template <class T>
std::optional<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    std::optional<T> result;
    bool finished = false;
    auto runner = [](QCoro::Task<T> inner, std::optional<T>& out, bool& flag) -> QCoro::Task<> {
        out = co_await std::move(inner);
        flag = true;
    };
    auto running = runner(std::move(task), result, finished);
    if (!waitUntil([&] { return finished; }, timeoutMs))
        return std::nullopt;
    return result;
}

template <class T>
T awaitFuture(QFuture<T> future, int timeoutMs = 10000)
{
    waitUntil([&] { return future.isFinished(); }, timeoutMs);
    return future.result();
}

// A gradient picture: red across, green down, blue fixed.
inline Bitmap8 gradient(int width, int height, std::uint8_t blue = 90)
{
    Bitmap8 bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = blue;
            p[3] = 255;
        }
    return bitmap;
}

// A base of one colour.
inline LookPreview::Base solidBase(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                   std::string key)
{
    LookPreview::Base base;
    base.width = width;
    base.height = height;
    base.key = std::move(key);
    base.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < base.pixels.size(); i += 4) {
        base.pixels[i] = r, base.pixels[i + 1] = g, base.pixels[i + 2] = b, base.pixels[i + 3] = 255;
    }
    return base;
}

} // namespace kestrune::testing
