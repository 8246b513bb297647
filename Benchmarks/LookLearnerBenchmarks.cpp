// Look learning II: a whole learning run at the sheet's sizes (768-pixel reference and target,
// 33-point cubes, 49,152 samples), the candidate bakes alone, and how quickly a cancelled run
// stops.
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/AnalysisImage.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/Features.hpp"
#include "Ardenhue/Learning/LookLearner.hpp"
#include "Platform/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace ardenhue;

namespace {

// A photo-like picture in linear sRGB: a sky gradient over textured, colourful ground; `warm`
// grades it with a warm-shadow, cool-highlight cast.
AnalysisImage photo(int width, int height, float seed, bool warm)
{
    std::vector<Float3> pixels(static_cast<std::size_t>(width) * height);
    kestrune::parallelFor(static_cast<std::size_t>(height), [&](std::size_t row) {
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(width);
            const float fy = static_cast<float>(row) / static_cast<float>(height);
            Float3 lab;
            if (fy < 0.4f)
                lab = ColorMath::lchToLab(Float3(0.6f + 0.3f * fy, 0.08f * (1 - fy), 4.2f));
            else
                lab = ColorMath::lchToLab(Float3(0.3f + 0.3f * std::sin(fx * 40 + seed) * std::sin(fy * 30) + 0.2f * fy,
                                                 0.05f + 0.04f * std::cos(fx * 13 + seed), 1.0f + 2.0f * fx));
            if (warm) {
                lab.y += 0.01f * (1 - lab.x) - 0.008f * lab.x;
                lab.z += 0.03f * (1 - lab.x) - 0.03f * lab.x;
            }
            pixels[row * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = ColorMath::gamutMapToSrgb(lab);
        }
    });
    return AnalysisImage(width, height, std::move(pixels));
}

const AnalysisImage& reference()
{
    static const AnalysisImage image = photo(768, 576, 0, true);
    return image;
}

const AnalysisImage& target()
{
    static const AnalysisImage image = photo(768, 512, 1.7f, false);
    return image;
}

void BM_LearnWithTarget768(benchmark::State& state)
{
    const LookLearner learner;
    for (auto _ : state) {
        LearningResult result = learner.learn(reference(), &target());
        benchmark::DoNotOptimize(result);
    }
    state.counters["threads"] = static_cast<double>(kestrune::ThreadPool::shared().threadCount());
}
BENCHMARK(BM_LearnWithTarget768)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LearnWithoutTarget768(benchmark::State& state)
{
    const LookLearner learner;
    for (auto _ : state) {
        LearningResult result = learner.learn(reference());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_LearnWithoutTarget768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The five bakes with their checks and descriptions, from measured features.
void BM_SynthesizeFromFeatures(benchmark::State& state)
{
    const LookLearner learner;
    const Features ref = Features::extract(reference());
    const Features tgt = Features::extract(target());
    const auto execution = state.range(0) ? LearningExecution::parallel : LearningExecution::serial;
    for (auto _ : state) {
        LearningResult result = learner.synthesize(ref, &tgt, {}, {}, execution);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(state.range(0) ? "parallel" : "serial");
}
BENCHMARK(BM_SynthesizeFromFeatures)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the stop request to `learn` throwing, with the request `range(0)` microseconds into the
// run (during extraction, during the style model, during the bakes). The iteration time is that
// latency alone; the counter says how often the run had already finished.
void BM_CancelledLearnStops(benchmark::State& state)
{
    const LookLearner learner;
    const auto delay = std::chrono::microseconds(state.range(0));
    const AnalysisImage& ref = reference();
    const AnalysisImage& tgt = target();
    double worst = 0;
    int finished = 0;
    for (auto _ : state) {
        std::stop_source source;
        std::chrono::steady_clock::time_point requested;
        std::thread canceller([&] {
            std::this_thread::sleep_for(delay);
            requested = std::chrono::steady_clock::now();
            source.request_stop();
        });
        try {
            LearningResult result = learner.learn(ref, &tgt, {}, source.get_token());
            benchmark::DoNotOptimize(result);
            ++finished;
        } catch (const CancellationError&) {
        }
        const auto stopped = std::chrono::steady_clock::now();
        canceller.join();
        const double latency = std::max(0.0, std::chrono::duration<double>(stopped - requested).count());
        worst = std::max(worst, latency);
        state.SetIterationTime(latency);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["finished"] = finished;
}
BENCHMARK(BM_CancelledLearnStops)
    ->Arg(2000)->Arg(10000)->Arg(20000)->Arg(30000)->Arg(40000)->Arg(50000)->Arg(60000)->Arg(70000)->Arg(90000)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

} // namespace
