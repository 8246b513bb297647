// The canvas's costs on the main thread: counting the histogram of a 2560-pixel preview, and
// drawing that preview into the editor's canvas at fit (first draw of a new render and a redraw)
// and enlarged.
#include "Imaging/CanvasController.hpp"
#include "Imaging/Histogram.hpp"
#include "UI/ImageCanvas.hpp"

#include "BenchMain.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using kestrune::Image;

namespace {

Image preview()
{
    const int w = 2560, h = 1707;
    Image image(w, h);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            float* p = image.pixel(x, row);
            p[0] = 0.5f + 0.5f * std::sin(x * 0.013f);
            p[1] = static_cast<float>(row) / h;
            p[2] = static_cast<float>((x * 7 + row * 13) % 255) / 255.0f;
            p[3] = 1;
        }
    return image;
}

const std::shared_ptr<const Image>& sharedPreview()
{
    static const auto image = std::make_shared<const Image>(preview());
    return image;
}

void BM_HistogramCompute2560(benchmark::State& state)
{
    const auto& image = sharedPreview();
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrune::Histogram::compute(*image));
}
BENCHMARK(BM_HistogramCompute2560)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One paint of a 1600 × 1000 point canvas (as in a full-screen editor) at `zoom`; `newRender`
/// hands it a new render before each paint, as every slider step does, with the 8-bit picture
/// the session converts in the background when `prepared` (else the canvas converts it).
void drawCanvas(benchmark::State& state, double zoom, bool newRender, bool prepared = false)
{
    QImage bitmap;
    if (prepared) {
        bitmap = QImage(2560, 1707, QImage::Format_RGBA8888);
        bitmap.fill(QColor(120, 80, 40));
    }
    kestrune::CanvasController controller;
    controller.setZoom(zoom);
    kestrune::ImageCanvas canvas(&controller);
    canvas.resize(1600, 1000);
    canvas.setFullSize({6000, 4000});
    QImage target(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    std::int64_t generation = 0;
    canvas.setImage(sharedPreview(), ++generation);
    canvas.render(&target);
    for (auto _ : state) {
        if (newRender)
            canvas.setImage(sharedPreview(), ++generation, bitmap);
        canvas.render(&target);
        QCoreApplication::processEvents(); // the queued publication
    }
    state.counters["conversions"] = static_cast<double>(canvas.pictureConversions());
}

void BM_CanvasDrawFitNewRender(benchmark::State& state) { drawCanvas(state, 1, true); }
void BM_CanvasDrawFitNewPreparedRender(benchmark::State& state) { drawCanvas(state, 1, true, true); }
void BM_CanvasDrawZoom3NewPreparedRender(benchmark::State& state) { drawCanvas(state, 3, true, true); }
void BM_CanvasDrawFitRedraw(benchmark::State& state) { drawCanvas(state, 1, false); }
void BM_CanvasDrawZoom3NewRender(benchmark::State& state) { drawCanvas(state, 3, true); }
void BM_CanvasDrawZoom3Redraw(benchmark::State& state) { drawCanvas(state, 3, false); }
BENCHMARK(BM_CanvasDrawFitNewRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanvasDrawFitNewPreparedRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanvasDrawZoom3NewPreparedRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanvasDrawFitRedraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanvasDrawZoom3NewRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CanvasDrawZoom3Redraw)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::widgets);
