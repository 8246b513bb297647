// Looks panel figures: a frame of the panel scrolling over 200 looks (20 built-in, 180 user
// looks) at the inspector's width, offscreen, with an empty thumbnail cache and with every
// thumbnail cached (main-thread processor time per frame); one look thumbnail of the open photo
// (a 17-point composite and a 260-pixel base render); the base of an open 24 MP JPEG and 24 MP
// RAW photo (the RAW one edited with other decoder settings, so the decoder takes turns between
// two demosaiced pictures); and rendering a cube on a 420 × 280 base.
#include "UI/Looks/LooksPanel.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Looks/LookGridView.hpp"
#include "UI/Looks/LookPreview.hpp"
#include "UI/Looks/LookThumbnailCache.hpp"

#include "RawTestDNG.hpp"

#include "BenchLibrary.hpp"
#include "BenchMain.hpp"

#include <QApplication>
#include <QCoroFuture>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

using namespace kestrune;
namespace fs = std::filesystem;

[[maybe_unused]] const bool app = bench::useApplication(bench::Application::widgets);

namespace {

using bench::threadMs;
using bench::catalog;
using bench::photoFor;
using bench::writeJPEG;

const LookStore::StockCube& stockLook()
{
    const auto& stock = LookStore::stockCubes().at(5);
    LookBaker::shared().insertCube(stock.hash, stock.cube);
    return stock;
}

// The application model with 180 user looks, each with a cube of its own, besides the built-in 20.
AppModel& model()
{
    static AppModel* made = [] {
        catalog();
        auto* m = new AppModel();
        m->setMainContext(&catalog());
        std::vector<LookAsset> list = m->looks().assets();
        const auto& stock = LookStore::stockCubes();
        for (int i = 0; i < 180; ++i) {
            const ardenhue::CubeLUT cube = stock[static_cast<std::size_t>(i) % stock.size()].cube.withIntensity(
                0.3f + 0.6f * static_cast<float>(i) / 180.0f);
            const std::string hash = LookStore::hash(cube);
            LookBaker::shared().insertCube(hash, cube);
            LookAsset look;
            look.id = Uuid::random().toString();
            look.name = "User Look " + std::to_string(i + 1);
            look.kind = i % 3 == 0 ? LookAsset::Kind::imported : LookAsset::Kind::custom;
            look.cubeHash = hash;
            look.createdAt = LookAsset::now();
            list.push_back(look);
        }
        m->looks().commit(list);
        return m;
    }();
    return *made;
}

LooksPanel& panel()
{
    static LooksPanel* made = [] {
        auto* p = new LooksPanel(model(), &catalog());
        p->resize(300, 860);
        p->show();
        QApplication::processEvents();
        return p;
    }();
    return *made;
}

void drain(LooksPanel& page)
{
    for (int i = 0; i < 20000; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (LookThumbnailCache::shared().pending() == 0) {
            bool waiting = false;
            for (LookGridView* grid : page.grids())
                waiting = waiting || grid->gridModel().pendingCount() > 0;
            if (!waiting)
                return;
        }
    }
}

// One scrolled frame: the scroll bar moves by `step` (wrapping at the end) and the visible part
// paints at once; the queued answers that arrived are delivered between frames.
void scrollFrames(benchmark::State& state, bool cached)
{
    LooksPanel& page = panel();
    QScrollBar* bar = page.scrollArea()->verticalScrollBar();
    if (cached) {
        // Every cell painted once and answered.
        for (int v = 0; v <= bar->maximum(); v += 200) {
            bar->setValue(v);
            page.scrollArea()->viewport()->repaint();
            drain(page);
        }
    }
    bar->setValue(0);
    double longest = 0, total = 0;
    long frames = 0;
    const int step = 48;
    for (auto _ : state) {
        const double start = threadMs();
        bar->setValue(bar->value() + step > bar->maximum() ? 0 : bar->value() + step);
        page.scrollArea()->viewport()->repaint();
        const double ms = threadMs() - start;
        longest = std::max(longest, ms);
        total += ms;
        ++frames;
        state.SetIterationTime(ms / 1e3);
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["frame_ms_mean"] = total / std::max(1L, frames);
    state.counters["frame_ms_max"] = longest;
    state.counters["looks"] = static_cast<double>(model().looks().assets().size());
    state.counters["content_px"] = bar->maximum() + bar->pageStep();
}

void BM_PanelScrollEmptyCache(benchmark::State& state) { scrollFrames(state, false); }
BENCHMARK(BM_PanelScrollEmptyCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(250);

void BM_PanelScrollCached(benchmark::State& state) { scrollFrames(state, true); }
BENCHMARK(BM_PanelScrollCached)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(250);

// A miss of the thumbnail cache for the open photo: its 17-point composite with a look and tone
// settings, rendered on a 260-pixel base.
void BM_LookThumbnailMiss(benchmark::State& state)
{
    Bitmap8 picture(260, 173);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>((i * 37) % 251);
    LookThumbnailCache::Request request{*LookPreview::base(picture, 260, "open"), EditRecipe(), false,
                                        stockLook().hash};
    request.recipe.contrast = 20;
    request.recipe.saturation = 10;
    request.recipe.exposure = 0.3;
    LookThumbnailCache::render(request); // the look's cube is read once
    for (auto _ : state)
        benchmark::DoNotOptimize(LookThumbnailCache::render(request));
}
BENCHMARK(BM_LookThumbnailMiss)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderOnBase420x280(benchmark::State& state)
{
    Bitmap8 picture(420, 280);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>((i * 31) % 253);
    const LookPreview::Base base = *LookPreview::base(picture, 420, "b");
    const ardenhue::CubeLUT& cube = stockLook().cube;
    for (auto _ : state)
        benchmark::DoNotOptimize(LookPreview::render(base, cube));
}
BENCHMARK(BM_RenderOnBase420x280)->Unit(benchmark::kMicrosecond)->UseRealTime();

template <class T>
T await(QFuture<T> future)
{
    while (!future.isFinished())
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return future.result();
}

std::optional<LookPreview::Base> awaitBase(EditSession& session)
{
    std::optional<LookPreview::Base> result;
    bool done = false;
    auto run = [](EditSession& s, std::optional<LookPreview::Base>& out, bool& flag) -> QCoro::Task<> {
        QCoro::Task<std::optional<LookPreview::Base>> making = LookPreview::base(s);
        out = co_await std::move(making);
        flag = true;
    };
    auto task = run(session, result, done);
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    return result;
}

void settle(EditSession& session)
{
    while (session.isLoading() || session.isRendering() || !session.source())
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    QApplication::processEvents();
}

void BM_BaseOfOpenJpeg24MP(benchmark::State& state)
{
    writeJPEG("24mp.jpg", 6000, 4000);
    auto session = EditSession::make(photoFor("24mp.jpg", false), &catalog());
    session->load();
    settle(*session);
    awaitBase(*session);
    for (auto _ : state)
        benchmark::DoNotOptimize(awaitBase(*session));
    state.counters["source_long_edge"] =
        std::max(session->source()->image->width(), session->source()->image->height());
}
BENCHMARK(BM_BaseOfOpenJpeg24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaseOfOpenRaw24MP(benchmark::State& state)
{
    const fs::path path = LibraryPaths::originals() / "24mp.dng";
    if (!fs::exists(path))
        rawtest::write24MP(path);
    Photo* photo = photoFor("24mp.dng", true);
    EditRecipe edited;
    edited.rawHighlightRecovery = false;
    edited.noiseReduction = 30;
    photo->setRecipe(edited);
    catalog().save();
    auto session = EditSession::make(photo, &catalog());
    session->load();
    settle(*session);
    awaitBase(*session);
    const int demosaicsBefore = session->source()->raw->demosaicCount();
    double contrast = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(awaitBase(*session));
        // The session renders with its own decoder settings between two bases.
        state.PauseTiming();
        EditRecipe r = session->recipe();
        r.contrast = (contrast += 1);
        session->replace(r, "Contrast");
        settle(*session);
        state.ResumeTiming();
    }
    state.counters["new_demosaics"] = session->source()->raw->demosaicCount() - demosaicsBefore;
}
BENCHMARK(BM_BaseOfOpenRaw24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace
