// Speed of the image pipeline's operations at the sizes the editor and the exporter use: the look
// cube on a 2560-pixel preview (about 4.9 MP), straightening and cropping at 2560 pixels, and a
// Lanczos reduction of a 24 MP picture to a 2560-pixel long edge.
#include "Platform/ImageOps.hpp"
#include "Platform/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace kestrune;
using namespace kestrune::imageops;

namespace {

// A picture with smooth gradients and some noise, every value in [0, 1] with a little spill.
Image testPicture(int width, int height)
{
    Image image(width, height);
    parallelForRanges(static_cast<std::size_t>(height), [&](std::size_t r0, std::size_t r1) {
        std::mt19937 random(static_cast<unsigned>(r0));
        std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
        for (std::size_t row = r0; row < r1; ++row)
            for (int x = 0; x < width; ++x) {
                float* p = image.pixel(x, static_cast<int>(row));
                const float u = static_cast<float>(x) / width, v = static_cast<float>(row) / height;
                p[0] = u * u + noise(random);
                p[1] = 0.5f + 0.5f * std::sin(6 * u + 3 * v) + noise(random);
                p[2] = v + noise(random);
                p[3] = 1;
            }
    });
    return image;
}

// A 33-point cube with a gentle curve and a colour twist, as baked looks are.
std::vector<float> lookCube(int n)
{
    std::vector<float> cube(static_cast<std::size_t>(n) * n * n * 4);
    std::size_t i = 0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r, i += 4) {
                const float fr = r / float(n - 1), fg = g / float(n - 1), fb = b / float(n - 1);
                cube[i] = std::pow(fr, 0.9f) * 0.95f + 0.05f * fb;
                cube[i + 1] = fg * fg * (3 - 2 * fg);
                cube[i + 2] = 0.9f * fb + 0.1f * fr;
                cube[i + 3] = 1;
            }
    return cube;
}

constexpr int previewWidth = 2560, previewHeight = 1920; // 4.9 MP

void colorCubeStage(benchmark::State& state)
{
    const auto cube = lookCube(33);
    const Image source = testPicture(previewWidth, previewHeight);
    Image image = source;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.data(), source.data(), source.pixelCount() * Image::channels * sizeof(float));
        state.ResumeTiming();
        applyColorCube(image, ColorCube{cube.data(), 33});
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixelCount()));
}
BENCHMARK(colorCubeStage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The geometry steps at preview size: straighten by 3.5° (the whole kept rectangle), then crop
// the central 80 %.
void straightenThenCrop(benchmark::State& state)
{
    const Image source = testPicture(previewWidth, previewHeight);
    for (auto _ : state) {
        Image straight = straightened(source, 3.5);
        const int w = straight.width(), h = straight.height();
        Image crop = movedToOrigin(cropped(std::move(straight), IntRect{w / 10, h / 10, w * 8 / 10, h * 8 / 10}));
        benchmark::DoNotOptimize(crop.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixelCount()));
}
BENCHMARK(straightenThenCrop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same result with the crop folded into the resample: only the kept pixels are computed.
void straightenIntoCrop(benchmark::State& state)
{
    const Image source = testPicture(previewWidth, previewHeight);
    const double k = straightenScale(previewWidth, previewHeight, 3.5);
    const int w = static_cast<int>(std::lround(k * previewWidth)), h = static_cast<int>(std::lround(k * previewHeight));
    const IntRect keep{w / 10, h / 10, w * 8 / 10, h * 8 / 10};
    const AffineTransform t = straightenTransform(previewWidth, previewHeight, 3.5);
    for (auto _ : state) {
        Image crop = movedToOrigin(resampleAffine(source, t, keep, Edge::clamp, Sampling::bicubic));
        benchmark::DoNotOptimize(crop.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixelCount()));
}
BENCHMARK(straightenIntoCrop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void quarterTurn(benchmark::State& state)
{
    const Image source = testPicture(previewWidth, previewHeight);
    for (auto _ : state) {
        Image turned = rotatedQuarterTurns(source, -1);
        benchmark::DoNotOptimize(turned.data());
    }
}
BENCHMARK(quarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// A 24 MP picture (6000 × 4000) reduced to a 2560-pixel long edge.
void lanczos24MPTo2560(benchmark::State& state)
{
    const Image source = testPicture(6000, 4000);
    for (auto _ : state) {
        Image small = lanczosScaled(source, 2560.0 / 6000.0);
        benchmark::DoNotOptimize(small.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.pixelCount()));
}
BENCHMARK(lanczos24MPTo2560)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// A thumbnail of a 2560-pixel preview (640 pixels long edge).
void lanczosThumbnail(benchmark::State& state)
{
    const Image source = testPicture(previewWidth, previewHeight);
    for (auto _ : state) {
        Image thumb = lanczosResized(source, 640, 480);
        benchmark::DoNotOptimize(thumb.data());
    }
}
BENCHMARK(lanczosThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace
