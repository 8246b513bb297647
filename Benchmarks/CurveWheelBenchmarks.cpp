// Painting the inspector's curve editor and colour wheel at 300 points wide: the curve editor with
// a five-point curve as each live write repaints it, and the colour wheel with a colour as each
// drag step repaints it (its hue disc painted once per size), plus that first paint of the disc.
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "UI/Inspector/ColorWheel.hpp"
#include "UI/Inspector/CurveEditor.hpp"

#include "BenchMain.hpp"

#include <QDateTime>
#include <QImage>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace kestrune;

void BM_CurveEditorPaint300(benchmark::State& state)
{
    LibraryPaths::ensure();
    auto context = CatalogContext::open(LibraryPaths::root() / "bench-curves.store");
    Photo* photo = context->insert(
        new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), "a"));
    photo->setRelativePath("bench/a.jpg");
    EditRecipe recipe;
    recipe.curves.master.points = {{0, 0.05}, {0.25, 0.2}, {0.5, 0.55}, {0.75, 0.85}, {1, 0.97}};
    photo->setRecipe(recipe);
    auto session = EditSession::make(photo, context.get());
    CurveEditor editor(*session);
    editor.resize(300, 300);
    QImage target(300, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        target.fill(Qt::transparent);
        editor.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_CurveEditorPaint300)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One paint of the wheel 300 wide (the disc 300 × 300 above the brightness slider); `newSize`
/// resizes it before each paint so that the hue disc is painted anew each time.
void paintWheel(benchmark::State& state, bool newSize)
{
    ColorWheel wheel;
    wheel.setColor(ColorWheel::HSV(0.6, 0.7, 0.8).rgb());
    wheel.resize(300, 330);
    QImage target(300, 330, QImage::Format_ARGB32_Premultiplied);
    wheel.render(&target);
    int step = 0;
    for (auto _ : state) {
        if (newSize) {
            state.PauseTiming();
            wheel.resize((++step % 2) ? 301 : 300, 330);
            state.ResumeTiming();
        }
        target.fill(Qt::transparent);
        wheel.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_ColorWheelPaint300(benchmark::State& state) { paintWheel(state, false); }
void BM_ColorWheelFirstPaint300(benchmark::State& state) { paintWheel(state, true); }
BENCHMARK(BM_ColorWheelPaint300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorWheelFirstPaint300)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::widgets);
