// Render engine figures: a 2560-pixel preview render (straighten, crop, 33-point cube) of a
// decoded JPEG, the cube stage alone, the peak memory of a full-size 24 MP render, and a 24 MP
// RAW opened for a 2560-pixel preview plus its re-render after a white-balance change.
#include "BenchMemory.hpp"
#include "BenchPictures.hpp"
#include "Imaging/GeometryStage.hpp"
#include "Imaging/RenderEngine.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ImageWriter.hpp"

#include "RawTestDNG.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

using namespace kestrune;

namespace {

using bench::residentKB;
using bench::resetPeak;

// The scratch folder, removed at exit (the holder outlives every use).
struct BenchFolder {
    // The process id in the name keeps two runs at the same time in separate folders, so the one
    // that exits first does not delete the other's pictures.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kestrune-render-bench-" + std::to_string(::getpid()));
    BenchFolder() { std::filesystem::create_directories(path); }
    ~BenchFolder()
    {
        // The error_code overload reports a failure instead of throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
} scratch;

const std::filesystem::path& benchFolder()
{
    return scratch.path;
}

// The edits shared by the benchmarks that need both stages: straighten and crop give the geometry
// stage work, contrast and saturation go into the prepared cube.
EditRecipe previewRecipe()
{
    EditRecipe r;
    r.geometry.straighten = 3;
    r.geometry.crop = Rect(0.05, 0.05, 0.9, 0.9);
    r.contrast = 20;
    r.saturation = 10;
    return r;
}

std::filesystem::path jpeg24MP()
{
    // A function-local static runs the lambda on the first call only. The benchmark library may
    // enter a benchmark function several times while it settles the iteration count, and the
    // picture is still encoded and written once.
    static const std::filesystem::path path = [] {
        const auto p = benchFolder() / "24mp.jpg";
        const Image picture = bench::gradientPicture(6000, 4000);
        imagewriter::write(p, imagefile::bitmap8(picture, ColorSpace::sRGB), ImageFileType::jpeg, 0.9);
        return p;
    }();
    return path;
}

std::filesystem::path raw24MP()
{
    // Written on first use, as in jpeg24MP(), so a run filtered to benchmarks without RAW input
    // never makes the DNG.
    static const std::filesystem::path path = [] {
        const auto p = benchFolder() / "24mp.dng";
        rawtest::write24MP(p);
        return p;
    }();
    return path;
}

void BM_PreviewRender2560(benchmark::State& state)
{
    const Image decoded = bench::gradientPicture(2560, 1920);
    const EditRecipe recipe = previewRecipe();
    // Prepared before the loop, so the timing holds the render with a ready 33-point cube and not
    // the making of that cube.
    const auto look = LookBaker::shared().prepared(recipe, false, 33);
    for (auto _ : state) {
        Image out = RenderEngine::shared().apply(recipe, decoded, false, 1, look ? &*look : nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the input, before the crop: 2560 × 1920 is about 4.9 megapixels.
    state.counters["megapixels"] = decoded.pixelCount() / 1e6;
}
BENCHMARK(BM_PreviewRender2560)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GeometryStage2560(benchmark::State& state)
{
    // Same picture and recipe as BM_PreviewRender2560, so the two times can be set against each
    // other to see the share of geometry.
    const Image decoded = bench::gradientPicture(2560, 1920);
    const EditRecipe recipe = previewRecipe();
    for (auto _ : state) {
        Image out = GeometryStage::apply(recipe.geometry, decoded);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GeometryStage2560)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CubeStage2560(benchmark::State& state)
{
    // Not const, because the cube is applied in place: each turn starts from the colours the
    // previous turn left, and no copy of the picture enters the timing.
    Image image = bench::gradientPicture(2560, 1920);
    const auto look = LookBaker::shared().prepared(previewRecipe(), false, 33);
    for (auto _ : state) {
        imageops::applyColorCube(image, look->colorCube());
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_CubeStage2560)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullSizeRender24MP(benchmark::State& state)
{
    const auto path = jpeg24MP();
    EditRecipe recipe = previewRecipe();
    recipe.shadows = 30;
    recipe.sharpen = 40;
    long long peak = 0, before = 0;
    for (auto _ : state) {
        // The resident size is read first and the high-water mark reset right after it, so VmHWM
        // read at the end of the turn covers this turn and not a higher peak from earlier work.
        before = residentKB("VmRSS");
        resetPeak();
        // Opened inside the loop, so opening and decoding count in both the time and the peak.
        // With no size limit given the render is full size, where the preview benchmarks pass
        // 2560.0.
        auto source = RenderEngine::shared().openSource(path, false, std::nullopt);
        const auto decoded = RenderEngine::shared().decoded(*source, recipe);
        const auto look = LookBaker::shared().prepared(recipe, false, 65);
        Image out = RenderEngine::shared().apply(recipe, *decoded, false, source->scale, look ? &*look : nullptr);
        benchmark::DoNotOptimize(out.data());
        peak = std::max(peak, residentKB("VmHWM"));
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["peak_above_start_MB"] = static_cast<double>(peak - before) / 1024;
}
BENCHMARK(BM_FullSizeRender24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A RAW photo rendered at full size (the editor's full-resolution upgrade, export): peak memory.
void BM_FullSizeRawRender24MP(benchmark::State& state)
{
    const auto path = raw24MP();
    EditRecipe recipe = previewRecipe();
    long long peak = 0, before = 0;
    for (auto _ : state) {
        before = residentKB("VmRSS");
        resetPeak();
        auto source = RenderEngine::shared().openSource(path, true, std::nullopt);
        const auto decoded = RenderEngine::shared().decoded(*source, recipe);
        const auto look = LookBaker::shared().prepared(recipe, true, 65);
        // The decoded picture is handed over as the pointer itself, not dereferenced as in the
        // JPEG benchmark, and the result comes back as a pointer too.
        const auto out = RenderEngine::shared().apply(recipe, decoded, true, source->scale, look ? &*look : nullptr);
        benchmark::DoNotOptimize(out->data());
        peak = std::max(peak, residentKB("VmHWM"));
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["peak_above_start_MB"] = static_cast<double>(peak - before) / 1024;
}
BENCHMARK(BM_FullSizeRawRender24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_RawOpenPreview24MP(benchmark::State& state)
{
    const auto path = raw24MP();
    const EditRecipe recipe;
    for (auto _ : state) {
        auto source = RenderEngine::shared().openSource(path, true, 2560.0);
        const auto decoded = RenderEngine::shared().decoded(*source, recipe);
        // The recipe is untouched and no look is passed, so no cube takes part in this figure.
        const auto out = RenderEngine::shared().apply(recipe, decoded, true, source->scale, nullptr);
        benchmark::DoNotOptimize(out->data());
    }
}
BENCHMARK(BM_RawOpenPreview24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RawWhiteBalanceChange24MP(benchmark::State& state)
{
    // Opened once outside the loop: every turn works on the same source, which holds the decoder
    // whose demosaics are counted.
    auto source = RenderEngine::shared().openSource(raw24MP(), true, 2560.0);
    EditRecipe recipe;
    // The first decode is done here, before the count is read, so its demosaic is neither timed
    // nor included in new_demosaics.
    RenderEngine::shared().decoded(*source, recipe);
    const int demosaics = source->raw->demosaicCount();
    int i = 0;
    for (auto _ : state) {
        // Temperature alternates and exposure cycles through 0, 0.3 and 0.6, so no turn repeats
        // the settings of the one before; the pairs recur after six turns, starting with -25 and
        // 0, then 25 and 0.3.
        recipe.temperature = (i % 2) ? 25 : -25;
        recipe.exposure = (i % 3) * 0.3;
        ++i;
        const auto decoded = RenderEngine::shared().decoded(*source, recipe);
        const auto look = LookBaker::shared().prepared(recipe, true, 33);
        const auto out = RenderEngine::shared().apply(recipe, decoded, true, source->scale, look ? &*look : nullptr);
        benchmark::DoNotOptimize(out->data());
    }
    // Demosaics run by the loop alone; 0 means every white-balance change was served from the
    // picture already demosaiced.
    state.counters["new_demosaics"] = source->raw->demosaicCount() - demosaics;
    // The scale applies to each side, so it enters the area twice: a 6000 × 4000 source at scale
    // 0.5 would give 3000 × 2000, or 6 megapixels.
    state.counters["megapixels"] = static_cast<double>(source->fullSize.width * source->scale) *
                                   (source->fullSize.height * source->scale) / 1e6;
}
BENCHMARK(BM_RawWhiteBalanceChange24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decoder's share of a white-balance change: no demosaic, one pass over the cached picture.
void BM_RawWhiteBalanceDecodeOnly24MP(benchmark::State& state)
{
    auto source = RenderEngine::shared().openSource(raw24MP(), true, 2560.0);
    EditRecipe recipe;
    // Decodes once untimed, so the loop finds the demosaiced picture already there.
    RenderEngine::shared().decoded(*source, recipe);
    int i = 0;
    for (auto _ : state) {
        // The sign flips every turn, -25 first, so two decodes in a row never ask for the same
        // white balance.
        recipe.temperature = (i++ % 2) ? 25 : -25;
        const auto decoded = RenderEngine::shared().decoded(*source, recipe);
        benchmark::DoNotOptimize(decoded->data());
    }
}
BENCHMARK(BM_RawWhiteBalanceDecodeOnly24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
