// Crop tools figures: the overlay's own paint (dimming, thirds, frame, corner marks and edge
// capsules over a 1400 × 900 canvas), and dragging the bottom-right handle on a 2560-pixel
// preview in crop mode, where each accepted move writes the draft and the whole turned and
// straightened picture renders again: the time from the move to the canvas paint that shows its
// render (median and slowest 5 %), one move at a time and as a stream of moves every 8 ms that
// the renderer cannot keep up with (newest wins, so no queue may build).
#include "Imaging/CanvasController.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/RecipeChanges.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Editor/CropOverlay.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"

#include "BenchLibrary.hpp"
#include "BenchMain.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::catalog;
using bench::writeJPEG;
using bench::photoFor;

// The typical edit: a built-in look, tone, clarity and sharpening; turned a quarter and tilted.
EditRecipe typicalRecipe()
{
    // The typical edit on a turned, straightened picture: the whole turned picture renders.
    EditRecipe r = bench::typicalRecipe();
    r.geometry.quarterTurns = 1;
    r.geometry.straighten = 5;
    return r;
}

void runUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The canvas, counting its paints and stamping the last one's end.
class TimedCanvas : public ImageCanvas {
public:
    using ImageCanvas::ImageCanvas;
    std::int64_t paints = 0;
    std::int64_t paintedGeneration = -1;
    std::int64_t pendingGeneration = 0;
    QElapsedTimer clock;
    double lastPaintMs = 0;
    double longestPaintMs = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const double begin = clock.nsecsElapsed() / 1e6;
        ImageCanvas::paintEvent(event);
        longestPaintMs = std::max(longestPaintMs, clock.nsecsElapsed() / 1e6 - begin);
        ++paints;
        paintedGeneration = pendingGeneration;
        lastPaintMs = clock.nsecsElapsed() / 1e6;
    }
};

void sendMove(QWidget* widget, QEvent::Type type, const QPointF& position, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, QPointF(widget->mapToGlobal(QPoint())) + position,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

void BM_CropOverlayPaint(benchmark::State& state)
{
    writeJPEG("small.jpg", 600, 400);
    auto session = EditSession::make(photoFor("small.jpg"), &catalog());
    CanvasController controller;
    QWidget host;
    host.resize(1400, 900);
    ImageCanvas canvas(&controller, &host);
    controller.setImageRect(Rect(44, 44, 1312, 812));
    Geometry draft;
    draft.crop = Rect(0.12, 0.1, 0.7, 0.75);
    session->setCropDraft(draft);
    session->setIsCropping(true);
    CropOverlay overlay(*session, controller, canvas, &host);
    overlay.setGeometry(host.rect());
    QImage target(1400, 900, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // The two layers as the window paints them: the shade under the masked overlay.
        overlay.shade()->render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
        overlay.render(&target, QPoint(), overlay.mask(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(target.bits());
    }
}
BENCHMARK(BM_CropOverlayPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

struct DragRig {
    std::unique_ptr<EditSession> session;
    CanvasController controller;
    QWidget host;
    TimedCanvas* canvas = nullptr;
    CropOverlay* overlay = nullptr;

    DragRig()
    {
        writeJPEG("drag.jpg", 3840, 2560);
        session = EditSession::make(photoFor("drag.jpg"), &catalog());
        session->load();
        runUntil([&] { return !session->isLoading() && !session->isRendering(); });
        session->replace(typicalRecipe(), "Paste Adjustments");
        runUntil([&] { return !session->isRendering(); });
        host.resize(1400, 900);
        canvas = new TimedCanvas(&controller, &host);
        canvas->clock.start();
        canvas->setGeometry(host.rect());
        canvas->setInsets(44);
        bindCanvas(*canvas, *session);
        QObject::connect(session.get(), &EditSession::renderGenerationChanged, canvas,
                         [this] { canvas->pendingGeneration = session->renderGeneration(); });
        session->beginCrop();
        overlay = new CropOverlay(*session, controller, *canvas, &host);
        overlay->setGeometry(host.rect());
        host.show();
        runUntil([&] { return !session->isRendering() && controller.imageRect().size.width > 0; });
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QPointF brHandle() const
    {
        const Point p = cropgeometry::handlePoint(cropgeometry::Handle::br, overlay->selection());
        return {p.x, p.y};
    }
};

// One move at a time: each lasts until the canvas has painted the render it asked for.
void BM_CropHandleDragBR2560(benchmark::State& state)
{
    DragRig rig;
    std::vector<double> latencies;
    const QPointF press = rig.brHandle();
    sendMove(rig.overlay, QEvent::MouseButtonPress, press, Qt::LeftButton);
    double offset = 0;
    long ignored = 0;
    for (auto _ : state) {
        offset -= 2;
        const double start = rig.canvas->clock.nsecsElapsed() / 1e6;
        const auto requests = rig.session->renderRequestCount();
        sendMove(rig.overlay, QEvent::MouseMove, press + QPointF(offset, offset * 0.6), Qt::LeftButton);
        if (rig.session->renderRequestCount() == requests) {
            ++ignored; // an ignored change renders nothing
            continue;
        }
        runUntil([&] {
            return !rig.session->isRendering() && rig.canvas->paintedGeneration == rig.session->renderGeneration();
        });
        latencies.push_back(rig.canvas->lastPaintMs - start);
    }
    sendMove(rig.overlay, QEvent::MouseButtonRelease, press + QPointF(offset, offset * 0.6), Qt::NoButton);
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["moves"] = static_cast<double>(latencies.size());
    state.counters["ignored"] = static_cast<double>(ignored);
    state.counters["preview_long_edge"] =
        std::max(rig.session->source()->image->width(), rig.session->source()->image->height());
    state.counters["undo_steps"] = rig.session->undoStack().count();
    state.counters["canvas_paint_max_ms"] = rig.canvas->longestPaintMs;
}
BENCHMARK(BM_CropHandleDragBR2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// A stream of moves 8 ms apart, faster than renders finish: newest wins, so the renders shown
// stay well below the moves and the paint after the last move of a burst follows within about
// two renders (no queue builds); the main thread's longest handling of one move is reported too.
void BM_CropHandleDragStreamBR2560(benchmark::State& state)
{
    DragRig rig;
    std::vector<double> settleAfterLast;
    double longestMove = 0;
    const QPointF press = rig.brHandle();
    sendMove(rig.overlay, QEvent::MouseButtonPress, press, Qt::LeftButton);
    const auto generationsBefore = rig.session->renderGeneration();
    const auto requestsBefore = rig.session->renderRequestCount();
    double offset = 0;
    long moves = 0;
    for (auto _ : state) {
        double last = 0;
        for (int i = 0; i < 12; ++i) {
            offset -= 1.5;
            last = rig.canvas->clock.nsecsElapsed() / 1e6;
            sendMove(rig.overlay, QEvent::MouseMove, press + QPointF(offset, offset * 0.6), Qt::LeftButton);
            longestMove = std::max(longestMove, rig.canvas->clock.nsecsElapsed() / 1e6 - last);
            ++moves;
            while (rig.canvas->clock.nsecsElapsed() / 1e6 < last + 8)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        runUntil([&] {
            return !rig.session->isRendering() && rig.canvas->paintedGeneration == rig.session->renderGeneration();
        });
        settleAfterLast.push_back(rig.canvas->lastPaintMs - last);
    }
    sendMove(rig.overlay, QEvent::MouseButtonRelease, press + QPointF(offset, offset * 0.6), Qt::NoButton);
    state.counters["moves"] = static_cast<double>(moves);
    state.counters["requests"] = static_cast<double>(rig.session->renderRequestCount() - requestsBefore);
    state.counters["renders_shown"] = static_cast<double>(rig.session->renderGeneration() - generationsBefore);
    state.counters["last_move_to_paint_median_ms"] = percentile(settleAfterLast, 0.5);
    state.counters["last_move_to_paint_max_ms"] = percentile(settleAfterLast, 1.0);
    state.counters["main_move_ms_max"] = longestMove;
}
BENCHMARK(BM_CropHandleDragStreamBR2560)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace

// A 2560-pixel screen, so the preview decodes at 2560 pixels as on such a display.
[[maybe_unused]] const bool start = kestrune::bench::onStart([](int, char**) -> std::optional<int> {
    if (!std::getenv("QT_QPA_PLATFORM")) {
        const fs::path config = fs::temp_directory_path() / "kestrune-crop-bench-screen.json";
        std::ofstream(config) << R"({"screens": [{"name": "Bench", "x": 0, "y": 0, "width": 2560, "height": 1440,
            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    }
    return std::nullopt;
});
[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::widgets);
