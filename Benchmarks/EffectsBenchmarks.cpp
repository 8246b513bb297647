// Effect-stage figures: each stage of the render order after the look cube on a 2560-pixel
// preview (dehaze, look cube, shadows, clarity, sharpening, colour highlight, vignette, grain),
// the whole chain of them with each stage's share, the same chain on a 24 MP full-size picture,
// the same recipe through the render engine's `apply`, the full-size render's peak memory in a
// process of its own, and automatic enhancement's statistics on a decoded preview.
#include "BenchMemory.hpp"
#include "Ardenhue/ColorMath.hpp"
#include "Imaging/AutoEnhance.hpp"
#include "Imaging/Effects.hpp"
#include "Imaging/HighlightKernel.hpp"
#include "Imaging/RenderEngine.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageOps.hpp"

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace kestrune;

namespace {

using bench::residentKB;
using bench::resetPeak;

// A picture with smooth gradients, fine texture and a few saturated patches, linear 0.02...0.9.
Image testPicture(int width, int height)
{
    Image image(width, height);
    for (int r = 0; r < height; ++r) {
        float* p = image.row(r);
        for (int x = 0; x < width; ++x, p += 4) {
            const float u = static_cast<float>(x) / static_cast<float>(width);
            const float v = static_cast<float>(r) / static_cast<float>(height);
            p[0] = 0.02f + 0.88f * u;
            p[1] = 0.02f + 0.88f * v;
            p[2] = 0.3f + 0.2f * std::sin(static_cast<float>(x + r) * 0.05f);
            if (((x / 211) + (r / 173)) % 5 == 0) {
                p[0] = 0.6f, p[1] = 0.12f, p[2] = 0.08f;
            }
            p[3] = 1;
        }
    }
    return image;
}

EditRecipe effectsRecipe()
{
    EditRecipe r;
    r.contrast = 15;
    r.saturation = 10;
    r.dehaze = 30;
    r.shadows = 40;
    r.highlights = -20;
    r.clarity = 30;
    r.sharpen = 40;
    r.colorHighlight = ardenhue::ColorHighlight(0.8, 0.25, 0.2, false, 60, 40);
    r.vignette = 30;
    r.grain = 30;
    return r;
}

// One stage of the chain: its name and what it does to the picture.
struct Stage {
    const char* name;
    std::function<Image(const Image&)> run;
};

// The stages after geometry, in the render order, as the render engine calls them for `recipe`
// on a framed picture of long edge L at pixel scale s.
std::vector<Stage> stages(const EditRecipe& recipe, double L, double s, const PreparedLook* look,
                          bool fusedVignetteGrain = false)
{
    if (fusedVignetteGrain) {
        // Vignette and grain as one stage (`Effects::vignetteThenGrain`, the same values).
        std::vector<Stage> chain = stages(recipe, L, s, look);
        chain.pop_back();
        chain.back() = {"vignette_grain", [=](const Image& i) {
                            return Effects::vignetteThenGrain(i, recipe.vignette / 100, recipe.grain / 100, s);
                        }};
        return chain;
    }
    return {
        {"dehaze", [=](const Image& i) { return Effects::dehaze(i, recipe.dehaze / 100, L); }},
        {"cube", [=](const Image& i) { return imageops::colorCubeApplied(i, look->colorCube()); }},
        {"shadows",
         [=](const Image& i) {
             return filters::highlightShadowAdjust(i, 1 + std::min(recipe.highlights, 0.0) / 100 * 0.9,
                                                   recipe.shadows / 100 * 0.9, std::max(2.0, 0.004 * L));
         }},
        {"clarity", [=](const Image& i) { return Effects::clarity(i, recipe.clarity / 100, L); }},
        {"sharpen",
         [=](const Image& i) { return filters::sharpenLuminance(i, recipe.sharpen / 100 * 0.9, std::max(0.5, 1.4 * s)); }},
        {"highlight", [=](const Image& i) { return HighlightKernel::apply(*recipe.colorHighlight, i, L, true); }},
        {"vignette", [=](const Image& i) { return Effects::vignette(i, recipe.vignette / 100); }},
        {"grain", [=](const Image& i) { return Effects::grain(i, recipe.grain / 100, s); }},
    };
}

// The whole chain; each stage's time in milliseconds is added to `shares`. As in the render
// engine, the first stage reads the input itself (no copy of it is made first).
Image runChain(const Image& input, const std::vector<Stage>& chain, std::vector<double>& shares)
{
    Image current;
    const Image* in = &input;
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const auto start = std::chrono::steady_clock::now();
        current = chain[k].run(*in);
        in = &current;
        shares[k] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    return current;
}

// A 24 MP original shown as a 2560-pixel preview: s = 2560 / 6000.
constexpr int previewWidth = 2560;
constexpr int previewHeight = 1707;
constexpr double previewScale = 2560.0 / 6000.0;

void chainBenchmark(benchmark::State& state, int width, int height, double s, int cubeSize, bool fused = false)
{
    const Image picture = testPicture(width, height);
    const EditRecipe recipe = effectsRecipe();
    const auto look = LookBaker::shared().prepared(recipe, false, cubeSize);
    const auto chain = stages(recipe, std::max(width, height), s, &*look, fused);
    std::vector<double> shares(chain.size(), 0.0);
    long long peak = 0, before = residentKB("VmRSS");
    for (auto _ : state) {
        resetPeak();
        Image out = runChain(picture, chain, shares);
        benchmark::DoNotOptimize(out.data());
        peak = std::max(peak, residentKB("VmHWM"));
    }
    const double iterations = static_cast<double>(state.iterations());
    for (std::size_t k = 0; k < chain.size(); ++k)
        state.counters[std::string(chain[k].name) + "_ms"] = shares[k] / iterations;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["peak_above_input_MB"] = static_cast<double>(peak - before) / 1024;
}

void BM_EffectsChainPreview2560(benchmark::State& state)
{
    chainBenchmark(state, previewWidth, previewHeight, previewScale, 33);
}
BENCHMARK(BM_EffectsChainPreview2560)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same chain with vignette and grain run as one pass.
void BM_EffectsChainPreview2560FusedVignetteGrain(benchmark::State& state)
{
    chainBenchmark(state, previewWidth, previewHeight, previewScale, 33, true);
}
BENCHMARK(BM_EffectsChainPreview2560FusedVignetteGrain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EffectsChainFullSize24MP(benchmark::State& state) { chainBenchmark(state, 6000, 4000, 1.0, 65); }
BENCHMARK(BM_EffectsChainFullSize24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same recipe through the render engine's whole order (geometry identity, no noise
// reduction): what a preview and a full-size export pay for the effect stages and the cube.
void renderBenchmark(benchmark::State& state, int width, int height, double s, int cubeSize)
{
    const Image picture = testPicture(width, height);
    const EditRecipe recipe = effectsRecipe();
    const auto look = LookBaker::shared().prepared(recipe, false, cubeSize);
    long long peak = 0, before = residentKB("VmRSS");
    for (auto _ : state) {
        resetPeak();
        Image out = RenderEngine::shared().apply(recipe, picture, false, s, &*look);
        benchmark::DoNotOptimize(out.data());
        peak = std::max(peak, residentKB("VmHWM"));
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["peak_above_input_MB"] = static_cast<double>(peak - before) / 1024;
}

void BM_RenderApplyPreview2560(benchmark::State& state)
{
    renderBenchmark(state, previewWidth, previewHeight, previewScale, 33);
}
BENCHMARK(BM_RenderApplyPreview2560)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderApplyFullSize24MP(benchmark::State& state) { renderBenchmark(state, 6000, 4000, 1.0, 65); }
BENCHMARK(BM_RenderApplyFullSize24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Each stage alone on the 2560-pixel preview.
void BM_Stage2560(benchmark::State& state)
{
    static const Image picture = testPicture(previewWidth, previewHeight);
    const EditRecipe recipe = effectsRecipe();
    static const auto look = LookBaker::shared().prepared(effectsRecipe(), false, 33);
    const auto chain = stages(recipe, previewWidth, previewScale, &*look);
    const Stage& stage = chain[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(stage.name);
    for (auto _ : state) {
        Image out = stage.run(picture);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Stage2560)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Vignette and grain in one pass (`Effects::vignetteThenGrain`), against the two stages above
// one after the other.
void BM_VignetteThenGrain2560(benchmark::State& state)
{
    static const Image picture = testPicture(previewWidth, previewHeight);
    const EditRecipe recipe = effectsRecipe();
    for (auto _ : state) {
        Image out = Effects::vignetteThenGrain(picture, recipe.vignette / 100, recipe.grain / 100, previewScale);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_VignetteThenGrain2560)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the colour highlight on the preview, each on its own and stored whole: softening
// blur, match kernel and blend kernel (their one-pixel forms), guide, mask reduction and guided
// filter. The stage itself fuses them (the match runs as the blur finishes each block of columns,
// eight pixels a register, and the blend runs in the pass that scales the coefficients up), so its
// figure is not their sum.
void BM_HighlightParts2560(benchmark::State& state)
{
    static const Image picture = testPicture(previewWidth, previewHeight);
    const auto setting = *effectsRecipe().colorHighlight;
    const ardenhue::Float3 pick = ardenhue::ColorMath::srgbToOklab(setting.rgb());
    static const Image softened = filters::gaussianBlur(picture, 0.0012 * previewWidth);
    static const Image mask = HighlightKernel::match(softened, pick, setting.limits());
    const int part = static_cast<int>(state.range(0));
    static const Image guide = filters::linearToSRGBToneCurve(picture);
    static const Image reduced = filters::downsampled(mask, HighlightKernel::maskReduction(previewWidth));
    const char* names[] = {"soften", "match", "blend", "guide", "reduce", "guided filter"};
    state.SetLabel(names[part]);
    for (auto _ : state) {
        Image out = part == 0   ? filters::gaussianBlur(picture, 0.0012 * previewWidth)
                    : part == 1 ? HighlightKernel::match(softened, pick, setting.limits())
                    : part == 2 ? HighlightKernel::blend(picture, mask, 0.6f, 0.4f)
                    : part == 3 ? filters::linearToSRGBToneCurve(picture)
                    : part == 4 ? filters::downsampled(mask, HighlightKernel::maskReduction(previewWidth))
                                : filters::guidedFilter(reduced, guide, 5, 0.0008);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HighlightParts2560)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoiseReduction2560(benchmark::State& state)
{
    const Image picture = testPicture(previewWidth, previewHeight);
    for (auto _ : state) {
        Image out = filters::noiseReduction(picture, 0.3 * 0.04, 0.4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_NoiseReduction2560)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statistics and rules of automatic enhancement on a decoded 2560-pixel preview (its small
// render included).
void BM_AutoEnhanceSuggest(benchmark::State& state)
{
    const Image picture = testPicture(previewWidth, previewHeight);
    const EditRecipe current;
    for (auto _ : state) {
        EditRecipe suggested = AutoEnhance::suggest(picture, false, current);
        benchmark::DoNotOptimize(&suggested);
    }
}
BENCHMARK(BM_AutoEnhanceSuggest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full-size render's peak memory, measured in a fresh process (this executable started again
// with `--full-size-peak=chain` or `=apply`) that holds nothing but the 24 MP input: it makes
// the input, notes its resident size, renders once and prints the input's size, the peak resident
// size and the render's time.
constexpr const char* peakFlag = "--full-size-peak=";

int fullSizePeakChild(const std::string& mode)
{
    const Image picture = testPicture(6000, 4000);
    const EditRecipe recipe = effectsRecipe();
    const auto look = LookBaker::shared().prepared(recipe, false, 65);
    const long long input = residentKB("VmRSS");
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    long long outputPixels = 0;
    if (mode == "apply") {
        const Image out = RenderEngine::shared().apply(recipe, picture, false, 1.0, &*look);
        outputPixels = static_cast<long long>(out.pixelCount());
    } else {
        std::vector<double> shares(8, 0.0);
        const Image out = runChain(picture, stages(recipe, 6000, 1.0, &*look), shares);
        outputPixels = static_cast<long long>(out.pixelCount());
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld %lld %f %lld\n", input, residentKB("VmHWM"), ms, outputPixels);
    return 0;
}

void fullSizePeakBenchmark(benchmark::State& state, const char* mode)
{
    const std::string flag = std::string(peakFlag) + mode;
    double inputMB = 0, peakMB = 0, renderMs = 0;
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), const_cast<char*>(flag.c_str()), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        std::string output;
        char buffer[256];
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<std::size_t>(n));
        close(pipeEnds[0]);
        int status = 0;
        if (spawned == 0)
            waitpid(child, &status, 0);
        long long input = 0, peak = 0, pixels = 0;
        double ms = 0;
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(output.c_str(), "%lld %lld %lf %lld", &input, &peak, &ms, &pixels) != 4 ||
            pixels != 6000LL * 4000) {
            state.SkipWithError("the render process failed");
            return;
        }
        inputMB = static_cast<double>(input) / 1024;
        peakMB = static_cast<double>(peak) / 1024;
        renderMs = ms;
    }
    state.counters["input_MB"] = inputMB;
    state.counters["peak_MB"] = peakMB;
    state.counters["peak_above_input_MB"] = peakMB - inputMB;
    state.counters["render_ms"] = renderMs;
}

void BM_FullSizePeakOwnProcessChain(benchmark::State& state) { fullSizePeakBenchmark(state, "chain"); }
BENCHMARK(BM_FullSizePeakOwnProcessChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_FullSizePeakOwnProcessApply(benchmark::State& state) { fullSizePeakBenchmark(state, "apply"); }
BENCHMARK(BM_FullSizePeakOwnProcessApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

// The program started again as the peak-memory child runs that measurement alone.
[[maybe_unused]] const bool start = kestrune::bench::onStart([](int argc, char** argv) -> std::optional<int> {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], peakFlag, std::strlen(peakFlag)) == 0)
            return fullSizePeakChild(argv[i] + std::strlen(peakFlag));
    return std::nullopt;
});
