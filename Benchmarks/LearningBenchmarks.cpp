// Look learning: building the analysis image of a 12 MP photo at 768 pixels and measuring its
// features (style model included), and one style-model prediction.
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/AnalysisImage.hpp"
#include "Ardenhue/Learning/Features.hpp"
#include "Ardenhue/Learning/StyleEstimate.hpp"
#include "Platform/Image.hpp"
#include "Platform/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace ardenhue;

namespace {

// A 4000 × 3000 photo-like picture: a sky gradient over textured, colourful ground.
const kestrune::Image& photo()
{
    // The picture is computed from the pixel positions alone, so it is the same in each run. It is
    // built once, and the benchmarks fetch it before their loops to keep that cost out of the
    // timing.
    static const kestrune::Image image = [] {
        kestrune::Image im(4000, 3000);
        // Rows can be filled in parallel without a lock because each call writes only the pixels
        // of its own row.
        kestrune::parallelFor(3000, [&](std::size_t row) {
            for (int x = 0; x < 4000; ++x) {
                const float fx = x / 4000.0f, fy = static_cast<float>(row) / 3000.0f;
                Float3 lab;
                // Rows 0 to 1199 are sky, as row 1200 gives exactly 0.4. Lightness rises from 0.6
                // at the top towards 0.72 there, while chroma falls from 0.08 towards 0.048.
                if (fy < 0.4f)
                    lab = ColorMath::lchToLab(Float3(0.6f + 0.3f * fy, 0.08f * (1 - fy), 4.2f));
                else
                    lab = ColorMath::lchToLab(Float3(0.3f + 0.3f * std::sin(fx * 40) * std::sin(fy * 30) + 0.2f * fy,
                                                     0.05f + 0.04f * std::cos(fx * 13), 1.0f + 2.0f * fx));
                // The formulas above can give colours that sRGB cannot hold, so they are mapped
                // into its gamut before being stored.
                const Float3 rgb = ColorMath::gamutMapToSrgb(lab);
                float* p = im.pixel(x, static_cast<int>(row));
                p[0] = rgb.x, p[1] = rgb.y, p[2] = rgb.z, p[3] = 1;
            }
        });
        return im;
    }();
    return image;
}

void BM_AnalysisImageAndFeatures12MP(benchmark::State& state)
{
    const kestrune::Image& image = photo();
    // The result is dropped: the call is here so that any work done on first use happens before
    // the timed loop.
    StyleEstimate::weights();
    for (auto _ : state) {
        const AnalysisImage analysis = AnalysisImage::fromImage(image, 768);
        Features features = Features::extract(analysis);
        benchmark::DoNotOptimize(features);
    }
}
// Wall-clock time is used because the default, the main thread's CPU time, would leave out work
// done on other threads.
BENCHMARK(BM_AnalysisImageAndFeatures12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnalysisImage12MP(benchmark::State& state)
{
    const kestrune::Image& image = photo();
    for (auto _ : state) {
        AnalysisImage analysis = AnalysisImage::fromImage(image, 768);
        benchmark::DoNotOptimize(analysis);
    }
}
BENCHMARK(BM_AnalysisImage12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FeaturesExtract768(benchmark::State& state)
{
    // The analysis image is prepared once, so the loop times the feature extraction alone.
    const AnalysisImage analysis = AnalysisImage::fromImage(photo(), 768);
    StyleEstimate::weights();
    for (auto _ : state) {
        Features features = Features::extract(analysis);
        benchmark::DoNotOptimize(features);
    }
}
BENCHMARK(BM_FeaturesExtract768)->Unit(benchmark::kMillisecond);

void BM_StyleEstimatePredict(benchmark::State& state)
{
    const AnalysisImage analysis = AnalysisImage::fromImage(photo(), 768);
    // The samples are kept in a vector of their own, which outlives the temporary they come from,
    // and drawing them is not timed.
    const std::vector<Sample> samples = analysis.sample(12288).samples;
    StyleEstimate::weights();
    for (auto _ : state) {
        auto estimate = StyleEstimate::predict(samples, 1.0f);
        benchmark::DoNotOptimize(estimate);
    }
}
BENCHMARK(BM_StyleEstimatePredict)->Unit(benchmark::kMicrosecond);

} // namespace
