// Speed of the image filters at preview size (2560 × 1920 ≈ 4.9 MP) and of the large Gaussian at
// full size (6000 × 4000 = 24 MP). Run pinned to 8 cores: taskset -c 0-7 FiltersBenchmarks
#include "Platform/Filters.hpp"

#include <benchmark/benchmark.h>

#include <random>

using kestrune::Image;
namespace filters = kestrune::filters;

namespace {

// The generator has a fixed seed, so each run of the program filters the same pixels. One noise
// value n in [0, 0.1) is drawn per pixel and shared by the three colours: red lies around 0.2 to
// 0.3, green 0.5 to 0.6, and blue falls from 0.7 towards 0.6 as the other two rise. Alpha is 1
// throughout.
Image makePicture(int w, int h)
{
    Image image(w, h);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    // The pointer walks the buffer straight through, four floats per pixel, so this relies on rows
    // following each other without padding.
    float* p = image.data();
    for (std::size_t i = 0; i < image.pixelCount(); ++i, p += 4) {
        const float n = dist(rng) * 0.1f;
        p[0] = 0.2f + n;
        p[1] = 0.5f + n;
        p[2] = 0.7f - n;
        p[3] = 1.0f;
    }
    return image;
}

// Built on the first call and kept until exit. Benchmarks that pass it to run() have it ready
// before their timed loop begins, since the argument is evaluated first.
const Image& preview()
{
    static const Image image = makePicture(2560, 1920);
    return image;
}

// Kept apart from the preview picture so that its 6000 × 4000 × 4 floats, about 384 MB, are filled
// only when a full-size benchmark is selected.
const Image& fullSize()
{
    static const Image image = makePicture(6000, 4000);
    return image;
}

template <class F>
void run(benchmark::State& state, const Image& image, F filter)
{
    for (auto _ : state) {
        // The result is created and destroyed inside the loop, so allocating and freeing the
        // output is part of the measured time.
        Image out = filter(image);
        // Makes the result count as used, so the compiler can't drop the filter's work.
        benchmark::DoNotOptimize(out.data());
    }
    // One item is one input pixel, which makes rates comparable between picture sizes. A preview
    // pass of 10 ms gives 4,915,200 / 0.01 s, about 492 million items per second.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(image.pixelCount()));
}

// L = 2560, s = 1 where the radii depend on them.
const double L = 2560.0;

} // namespace

static void GaussianSigma50Preview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::gaussianBlur(i, 50); }); }
// Same sigma as the preview run on about 4.9 times the pixels, so a lower item rate here shows a
// cost that grows faster than the pixel count.
static void GaussianSigma50FullSize(benchmark::State& s) { run(s, fullSize(), [](const Image& i) { return filters::gaussianBlur(i, 50); }); }
static void GaussianSigma3Preview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::gaussianBlur(i, 3.07); }); }
static void BoxBlurRadius5Preview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::boxBlur(i, 5); }); }
// The radius is 0.012 × 2560 = 30.72 pixels.
static void UnsharpMaskPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::unsharpMask(i, 0.012 * L, 0.65); }); }
static void SharpenLuminancePreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::sharpenLuminance(i, 0.9, 1.4); }); }
static void NoiseReductionPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::noiseReduction(i, 0.02, 0.4); }); }
static void HighlightShadowPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::highlightShadowAdjust(i, 0.55, 0.45, 0.004 * L); }); }
static void MinimumComponentPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::minimumComponent(i); }); }
// The radius is 0.006 × 2560 = 15.36 pixels; the next benchmark runs the same filter at 50, which
// shows how the cost depends on the radius.
static void MorphologyMinimumPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::morphologyMinimum(i, 0.006 * L); }); }
static void MorphologyMinimumRadius50Preview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::morphologyMinimum(i, 50); }); }
static void ColorMatrixPreview(benchmark::State& s)
{
    run(s, preview(), [](const Image& i) {
        return filters::colorMatrix(i, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {-0.92f, -0.92f, -0.92f, 0});
    });
}
// The lower bound of 0.25 cuts through the red range of the test picture, so red is raised where n
// is below 0.05 and kept elsewhere; green and blue already lie above it.
static void ColorClampPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::colorClamp(i, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}); }); }
static void DivideBlendPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::divideBlend(i, i); }); }
static void DissolvePreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::dissolve(i, i, 0.45); }); }
static void SoftLightBlendPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::softLightBlend(i, i); }); }
static void LinearToSRGBPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::linearToSRGBToneCurve(i); }); }
// The centre is half of 2560 × 1920, and 3200 is that picture's diagonal, so the radius is 992
// pixels. These numbers must change along with the preview size.
static void VignettePreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::vignetteEffect(i, 1280, 960, 0.31 * 3200, 0.9, 0.55); }); }
// The picture supplies only its extent; its pixels are not read here.
static void RandomNoisePreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::randomNoise(i.extent(), 0, 1.0); }); }
static void RandomNoiseScaledPreview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::randomNoise(i.extent(), 0, 1.6); }); }
static void DownsampleTo1400Preview(benchmark::State& s) { run(s, preview(), [](const Image& i) { return filters::downsampled(i, 1400.0 / L); }); }
static void GuidedFilterMask1400Preview(benchmark::State& s)
{
    // A membership mask as the colour highlight makes it: grey (w, w, w, 1) at 1400 pixels.
    Image mask = filters::downsampled(preview(), 1400.0 / L);
    for (std::size_t i = 0; i < mask.pixelCount(); ++i) {
        float* p = mask.data() + 4 * i;
        p[1] = p[2] = p[0];
        p[3] = 1.0f;
    }
    // The mask is prepared once, outside the timed loop, and is smaller than the full preview
    // picture passed with it. Capturing it by reference is fine because run() finishes before the
    // mask goes out of scope.
    run(s, preview(), [&](const Image& i) { return filters::guidedFilter(mask, i, 5, 0.0008); });
}
static void AreaAveragePreview(benchmark::State& s)
{
    // The average goes straight to DoNotOptimize, without the Image result that run() expects.
    for (auto _ : s)
        benchmark::DoNotOptimize(filters::areaAverage(preview(), preview().extent()));
    s.SetItemsProcessed(s.iterations() * static_cast<long long>(preview().pixelCount()));
}

// Wall time drives the iteration count and the item rate, so work a filter hands to other threads
// is included. With no fixed count, the library repeats each benchmark until the timing is long
// enough.
BENCHMARK(GaussianSigma50Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GaussianSigma50FullSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GaussianSigma3Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BoxBlurRadius5Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnsharpMaskPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SharpenLuminancePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NoiseReductionPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HighlightShadowPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MinimumComponentPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MorphologyMinimumPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MorphologyMinimumRadius50Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColorMatrixPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ColorClampPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DivideBlendPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DissolvePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SoftLightBlendPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LinearToSRGBPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(VignettePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RandomNoisePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RandomNoiseScaledPreview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DownsampleTo1400Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GuidedFilterMask1400Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AreaAveragePreview)->Unit(benchmark::kMillisecond)->UseRealTime();
