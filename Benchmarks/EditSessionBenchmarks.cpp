// Edit session figures: a slider drag on a 2560-pixel JPEG preview with a look, tone, clarity and
// sharpening (time from the change to the published frame, and the longest the main thread is
// busy for one change), the same for a curve point and the colour wheel, the settled full-size
// frame after a discrete change, an exposure drag on
// a 24 MP RAW preview, and a colour pick on a 24 MP original.
#include "Imaging/EditSession.hpp"

#include "Imaging/RecipeChanges.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"

#include "RawTestDNG.hpp"

#include "BenchLibrary.hpp"
#include "BenchMain.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::catalog;
using bench::writeJPEG;
using bench::photoFor;
using bench::typicalRecipe;
using bench::threadMs;

fs::path writeRAW(const std::string& name)
{
    catalog();
    const fs::path path = LibraryPaths::originals() / name;
    if (fs::exists(path))
        return path;
    rawtest::write24MP(path);
    return path;
}

// Runs the event loop until the session has published every queued render; the longest single
// turn of the loop, in main-thread processor time, goes to `longestTurnMs`. A turn waits for the
// next event (or 1 ms) rather than spinning, so that the main thread never takes a processor
// from the renders it waits for.
long turnsOver8ms = 0;

void settle(EditSession& session, double& longestTurnMs)
{
    // Processor time, so the waiting inside a turn does not count, only what its events cost.
    const auto turn = [&](bool wait) {
        const double start = threadMs();
        if (wait) {
            // Until the next published frame, or 1 ms at most (a render dropped for a newer
            // one, or the load, publishes none).
            QEventLoop loop;
            QTimer::singleShot(1, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            const auto published = QObject::connect(&session, &EditSession::renderGenerationChanged, &loop,
                                                    &QEventLoop::quit, Qt::QueuedConnection);
            loop.exec();
            QObject::disconnect(published);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = threadMs() - start;
        longestTurnMs = std::max(longestTurnMs, ms);
        turnsOver8ms += ms > 8;
    };
    turn(false);
    while (session.isLoading() || session.isRendering())
        turn(true);
    turn(false);
}

std::unique_ptr<EditSession> loaded(Photo* photo)
{
    auto session = EditSession::make(photo, &catalog());
    session->load();
    double ignored = 0;
    settle(*session, ignored);
    return session;
}

// One drag of `field` per run of iterations: each iteration is one slider step and lasts until
// its frame is published.
void dragFrames(benchmark::State& state, EditSession& session, const RecipeChanges::Slider& slider, double step)
{
    double longestChange = 0, longestTurn = 0;
    long frames = 0;
    turnsOver8ms = 0;
    double value = 0;
    for (auto _ : state) {
        value += step;
        const double start = threadMs();
        session.slide(slider, value);
        longestChange = std::max(longestChange, threadMs() - start);
        const auto before = session.renderGeneration();
        settle(session, longestTurn);
        frames += session.renderGeneration() - before;
    }
    state.counters["main_turns_over_8ms"] = static_cast<double>(turnsOver8ms);
    session.endSlide(slider);
    double ignored = 0;
    settle(session, ignored);
    state.counters["main_change_ms"] = longestChange;
    state.counters["main_longest_turn_ms"] = longestTurn;
    state.counters["proxy"] = session.displayIsProxy() ? 1 : 0;
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_SliderDragJPEG2560(benchmark::State& state)
{
    writeJPEG("drag.jpg", 3840, 2560);
    auto session = loaded(photoFor("drag.jpg", false));
    session->replace(typicalRecipe(), "Paste Adjustments");
    double ignored = 0;
    settle(*session, ignored);
    dragFrames(state, *session, {"Exposure", &EditRecipe::exposure, -4, 4, 0}, 0.05);
    state.counters["preview_long_edge"] = std::max(session->source()->image->width(), session->source()->image->height());
}
BENCHMARK(BM_SliderDragJPEG2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

// The same drag on a point of the master curve and on the colour wheel (each iteration one move,
// the highlight created by the first): the curves come last in the cube, the highlight after the
// detail steps. `move` makes the move of the given number; `step` names the drag's undo step.
template <typename Move>
void gestureFrames(benchmark::State& state, const Move& move, const char* step)
{
    writeJPEG("drag.jpg", 3840, 2560);
    auto session = loaded(photoFor("drag.jpg", false));
    session->replace(typicalRecipe(), "Paste Adjustments");
    double longestTurn = 0;
    settle(*session, longestTurn);
    int moves = 0;
    long frames = 0;
    for (auto _ : state) {
        move(*session, ++moves);
        const auto before = session->renderGeneration();
        settle(*session, longestTurn);
        frames += session->renderGeneration() - before;
    }
    session->endDrag(step);
    double ignored = 0;
    settle(*session, ignored);
    state.counters["main_longest_turn_ms"] = longestTurn;
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_CurveDragJPEG2560(benchmark::State& state)
{
    gestureFrames(
        state,
        [](EditSession& session, int move) {
            const double y = 0.5 + 0.2 * std::sin(move * 0.1);
            session.dragCurve(RecipeChanges::CurveChannel::master, {{0, 0}, {0.5, y}, {1, 1}});
        },
        "Curves");
}
BENCHMARK(BM_CurveDragJPEG2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_ColorWheelDragJPEG2560(benchmark::State& state)
{
    gestureFrames(
        state,
        [](EditSession& session, int move) {
            const float a = static_cast<float>(move) * 0.05f;
            session.dragHighlightColor({0.5f + 0.4f * std::cos(a), 0.5f + 0.4f * std::sin(a), 0.3f});
        },
        "Color Highlight");
}
BENCHMARK(BM_ColorWheelDragJPEG2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

void BM_SettledFrameJPEG2560(benchmark::State& state)
{
    writeJPEG("drag.jpg", 3840, 2560);
    auto session = loaded(photoFor("drag.jpg", false));
    session->replace(typicalRecipe(), "Paste Adjustments");
    double longestTurn = 0;
    settle(*session, longestTurn);
    double value = 0;
    for (auto _ : state) {
        value += 1;
        session->apply("Contrast", [value](EditRecipe& r) { r.contrast = value; });
        settle(*session, longestTurn);
    }
    state.counters["main_longest_turn_ms"] = longestTurn;
}
BENCHMARK(BM_SettledFrameJPEG2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_ExposureDragRAW24MP(benchmark::State& state)
{
    writeRAW("drag.dng");
    auto session = loaded(photoFor("drag.dng", true));
    dragFrames(state, *session, {"Exposure", &EditRecipe::exposure, -4, 4, 0}, 0.05);
}
BENCHMARK(BM_ExposureDragRAW24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ColorPickJPEG24MP(benchmark::State& state)
{
    writeJPEG("pick.jpg", 6000, 4000);
    auto session = loaded(photoFor("pick.jpg", false));
    session->replace(typicalRecipe(), "Paste Adjustments");
    session->requestFullResolution();
    while (session->loadingFull())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    double longestTurn = 0;
    settle(*session, longestTurn);
    double longestCall = 0;
    for (auto _ : state) {
        QElapsedTimer call;
        call.start();
        auto future = session->color({0.3, 0.6});
        longestCall = std::max(longestCall, call.nsecsElapsed() / 1e6);
        while (!future.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        benchmark::DoNotOptimize(future.result());
    }
    state.counters["main_call_ms"] = longestCall;
}
BENCHMARK(BM_ColorPickJPEG24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The pick's computation alone, on the calling thread, with and without the later stages.
void BM_PickColorDirect24MP(benchmark::State& state)
{
    const auto path = writeJPEG("pick.jpg", 6000, 4000);
    auto source = RenderEngine::shared().openSource(path, false, std::nullopt);
    const EditRecipe recipe = state.range(0) ? typicalRecipe() : EditRecipe();
    for (auto _ : state)
        benchmark::DoNotOptimize(EditSession::pickColor(*source, recipe, false, {0.3, 0.6}));
}
BENCHMARK(BM_PickColorDirect24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
