// StyleTrainer: fits the style model's weights and writes them as the engine's embedded blob.
//
// Every training picture is generated here (Scenes.cpp) and graded through the engine's own
// `Grade` with random white balance, tone sliders, split toning, curves and saturation. The
// grade's known effect — the lightness shift and (a, b) tint it gives neutral grey at each zone
// centre L = 0.1 … 0.9, and the chroma change of mid-chroma colours — is the target; the input is
// `StyleSignal::measure` of `StyleSignal::trainingSamples` of the graded picture, exactly what the
// engine measures. A held-out set reports the error against the zero-weight model.
//
// Usage: StyleTrainer [--output FILE] [--train N] [--test N] [--epochs N] [--seed N] [--threads N]
#include "Network.hpp"
#include "Scenes.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Grade.hpp"
#include "Ardenhue/Learning/AnalysisImage.hpp"
#include "Ardenhue/Learning/StyleSignal.hpp"
#include "Platform/ThreadPool.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

using ardenhue::Float2;
using ardenhue::Float3;
using ardenhue::Grade;
namespace CM = ardenhue::ColorMath;
using namespace styletrainer;

namespace {

constexpr int pictureWidth = 256, pictureHeight = 192;

Grade randomGrade(std::uint64_t seed)
{
    std::mt19937_64 rng(seed * 0xbf58476d1ce4e5b9ULL + 3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * u(rng); };
    auto maybe = [&](float p, float lo, float hi) { return u(rng) < p ? range(lo, hi) : 0.0f; };
    Grade g;
    if (u(rng) < 0.08f)
        return g; // some pictures stay ungraded
    g.exposure = maybe(0.25f, -0.6f, 0.6f);
    g.temperature = maybe(0.5f, -45.0f, 45.0f);
    g.tint = maybe(0.4f, -35.0f, 35.0f);
    g.contrast = maybe(0.5f, -45.0f, 50.0f);
    g.highlights = maybe(0.4f, -60.0f, 40.0f);
    g.shadows = maybe(0.4f, -40.0f, 60.0f);
    g.whites = maybe(0.3f, -45.0f, 35.0f);
    g.blacks = maybe(0.3f, -40.0f, 45.0f);
    g.brightness = maybe(0.35f, -35.0f, 35.0f);
    g.fade = maybe(0.25f, 0.0f, 45.0f);
    g.saturation = maybe(0.55f, -70.0f, 45.0f);
    g.vibrance = maybe(0.3f, -40.0f, 40.0f);
    if (u(rng) < 0.5f) {
        g.shadowTintHue = range(0.0f, 360.0f);
        g.shadowTintAmount = range(5.0f, 65.0f);
    }
    if (u(rng) < 0.5f) {
        g.highlightTintHue = range(0.0f, 360.0f);
        g.highlightTintAmount = range(5.0f, 65.0f);
    }
    g.tintBalance = maybe(0.3f, -50.0f, 50.0f);
    auto curve = [&](float amount) {
        std::vector<Float2> points{{0, 0}};
        for (float x : {0.25f, 0.5f, 0.75f})
            points.push_back({x, std::clamp(x + range(-amount, amount), 0.0f, 1.0f)});
        points.push_back({1, 1});
        return ardenhue::ToneCurve(points);
    };
    if (u(rng) < 0.25f)
        g.curveMaster = curve(0.08f);
    if (u(rng) < 0.3f) {
        g.curveRed = curve(0.05f);
        g.curveGreen = curve(0.05f);
        g.curveBlue = curve(0.05f);
    }
    return g;
}

Float3 gradeLab(const Grade::Prepared& p, Float3 lab)
{
    const Float3 encoded = CM::linearToSrgb(CM::gamutMapToSrgb(lab));
    return CM::linearToOklab(CM::srgbToLinear(p.apply(encoded, true)));
}

// The 16 known values of a grade: per zone (lightness shift, a, b) of neutral grey, then the
// saturation change; clamped to the ranges of the model's outputs.
std::array<float, 16> targetOf(const Grade::Prepared& p)
{
    std::array<float, 16> t{};
    for (int z = 0; z < 5; ++z) {
        const float L = 0.1f + 0.2f * static_cast<float>(z);
        const Float3 g = gradeLab(p, Float3(L, 0, 0));
        t[3 * z] = std::clamp(g.x - L, -0.085f, 0.085f);
        float a = g.y, b = g.z;
        const float length = std::sqrt(a * a + b * b);
        if (length > 0.065f) {
            a *= 0.065f / length;
            b *= 0.065f / length;
        }
        t[3 * z + 1] = a;
        t[3 * z + 2] = b;
    }
    double ratio = 0;
    int count = 0;
    for (float L : {0.4f, 0.6f, 0.75f}) {
        const Float3 grey = gradeLab(p, Float3(L, 0, 0));
        for (int k = 0; k < 12; ++k) {
            const float h = static_cast<float>(k) * CM::twoPi / 12.0f;
            const float C = 0.07f;
            const Float3 g = gradeLab(p, CM::lchToLab(Float3(L, C, h)));
            ratio += std::hypot(g.y - grey.y, g.z - grey.z) / C;
            ++count;
        }
    }
    t[15] = std::clamp(static_cast<float>(ratio / count) - 1.0f, -0.8f, 0.55f);
    return t;
}

std::array<float, 16> clampedOutputs(std::array<float, 16> out)
{
    for (int z = 0; z < 5; ++z) {
        out[3 * z] = std::clamp(out[3 * z], -0.085f, 0.085f);
        const float length = std::sqrt(out[3 * z + 1] * out[3 * z + 1] + out[3 * z + 2] * out[3 * z + 2]);
        if (length >= 1e-9f && length > 0.065f) {
            out[3 * z + 1] *= 0.065f / length;
            out[3 * z + 2] *= 0.065f / length;
        }
    }
    out[15] = std::clamp(out[15], -0.8f, 0.55f);
    return out;
}

struct Raw {
    std::vector<float> signal;
    std::array<float, 16> target;
    bool valid = false;
};

Raw makeExample(std::uint64_t seed)
{
    const Scene scene = makeScene(seed, pictureWidth, pictureHeight);
    const Grade grade = randomGrade(seed);
    const Grade::Prepared prepared = grade.prepared();
    std::vector<Float3> graded(scene.pixels.size());
    for (std::size_t i = 0; i < graded.size(); ++i)
        graded[i] = CM::srgbToLinear(prepared.apply(CM::linearToSrgb(scene.pixels[i]), true));
    Raw raw;
    try {
        const ardenhue::AnalysisImage image(scene.width, scene.height, std::move(graded));
        const std::vector<Float3> colours = ardenhue::StyleSignal::trainingSamples(image);
        if (colours.size() < 1024)
            return raw;
        raw.signal = ardenhue::StyleSignal::measure(colours);
    } catch (const std::exception&) {
        return raw;
    }
    raw.target = targetOf(prepared);
    raw.valid = true;
    return raw;
}

void writeSource(const std::string& path, const std::string& text, const std::string& command)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "// The style model's weights, written by Tools/StyleTrainer; do not edit by hand.\n"
        << "// Reproduce with: " << command << "\n"
        << "#include \"Ardenhue/Learning/StyleModelData.hpp\"\n\n"
        << "namespace ardenhue {\n\nnamespace {\nconstexpr char text[] =\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        out << "    \"" << text.substr(start, end - start) << (last ? "" : "\\n") << "\"\n";
        start = end + 1;
    }
    out << ";\n} // namespace\n\nstd::string_view styleModelText() { return std::string_view(text, sizeof text - 1); }\n\n"
        << "} // namespace ardenhue\n";
}

} // namespace

int main(int argc, char** argv)
{
    std::string output;
    int trainCount = 24000, testCount = 3000, epochs = 60, threads = 8;
    std::uint64_t seed = 20261222;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--output")
            output = value;
        else if (key == "--train")
            trainCount = std::stoi(value);
        else if (key == "--test")
            testCount = std::stoi(value);
        else if (key == "--epochs")
            epochs = std::stoi(value);
        else if (key == "--threads")
            threads = std::max(std::stoi(value), 1);
        else if (key == "--seed")
            seed = std::stoull(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    // 1. Pictures, grades and signals.
    const int total = trainCount + testCount;
    std::vector<Raw> raws(static_cast<std::size_t>(total));
    kestrune::ThreadPool pool(static_cast<unsigned>(threads));
    pool.parallelFor(raws.size(), [&](std::size_t i) { raws[i] = makeExample(seed * 1000003ULL + i); });
    std::vector<Raw> trainRaw, testRaw;
    for (int i = 0; i < total; ++i)
        if (raws[static_cast<std::size_t>(i)].valid)
            (i < trainCount ? trainRaw : testRaw).push_back(std::move(raws[static_cast<std::size_t>(i)]));
    std::fprintf(stderr, "%zu training and %zu held-out pictures in %.1f s\n", trainRaw.size(), testRaw.size(), seconds());

    // 2. Input means and scales from the training signals.
    Weights weights;
    for (std::size_t k = 0; k < 8; ++k)
        weights[k].assign(ardenhue::StyleEstimate::weightCounts[k], 0.0f);
    for (std::size_t k = 0; k < 174; ++k) {
        double sum = 0, squares = 0;
        for (const Raw& r : trainRaw) {
            sum += r.signal[k];
            squares += static_cast<double>(r.signal[k]) * r.signal[k];
        }
        const double mean = sum / trainRaw.size();
        const double deviation = std::sqrt(std::max(squares / trainRaw.size() - mean * mean, 0.0));
        weights[0][k] = static_cast<float>(mean);
        weights[1][k] = static_cast<float>(std::max(deviation, 1e-4));
    }
    auto examplesOf = [&](const std::vector<Raw>& list) {
        std::vector<Example> examples;
        for (const Raw& r : list) {
            Example e;
            for (std::size_t k = 0; k < 174; ++k)
                e.input[k] = std::clamp((r.signal[k] - weights[0][k]) / weights[1][k], -3.0f, 3.0f);
            e.target = r.target;
            examples.push_back(e);
        }
        return examples;
    };
    const std::vector<Example> training = examplesOf(trainRaw);
    const std::vector<Example> heldOut = examplesOf(testRaw);

    // 3. Each output counts by the inverse of its target variance.
    std::array<float, 16> lossWeight{};
    for (int j = 0; j < 16; ++j) {
        double sum = 0, squares = 0;
        for (const Example& e : training) {
            sum += e.target[j];
            squares += static_cast<double>(e.target[j]) * e.target[j];
        }
        const double mean = sum / training.size();
        lossWeight[j] = static_cast<float>(1.0 / std::max(squares / training.size() - mean * mean, 1e-6)) / 16.0f;
    }

    // 4. Fit.
    initialise(weights, seed);
    TrainingSettings settings;
    settings.epochs = epochs;
    settings.seed = seed;
    train(pool, weights, training, lossWeight, settings, &heldOut);
    std::fprintf(stderr, "trained in %.1f s\n", seconds());

    // 5. Held-out error of the clamped outputs against the zero-weight model (all outputs 0).
    double lightness[2] = {0, 0}, tint[2] = {0, 0}, saturation[2] = {0, 0};
    for (const Example& e : heldOut) {
        const auto out = clampedOutputs(forward(weights, e.input));
        for (int z = 0; z < 5; ++z) {
            lightness[0] += std::pow(out[3 * z] - e.target[3 * z], 2);
            lightness[1] += std::pow(e.target[3 * z], 2);
            tint[0] += std::pow(out[3 * z + 1] - e.target[3 * z + 1], 2) + std::pow(out[3 * z + 2] - e.target[3 * z + 2], 2);
            tint[1] += std::pow(e.target[3 * z + 1], 2) + std::pow(e.target[3 * z + 2], 2);
        }
        saturation[0] += std::pow(out[15] - e.target[15], 2);
        saturation[1] += std::pow(e.target[15], 2);
    }
    const double n = static_cast<double>(heldOut.size());
    std::printf("held-out RMSE (trained / zero weights):\n");
    std::printf("  zone lightness shift   %.4f / %.4f\n", std::sqrt(lightness[0] / (5 * n)), std::sqrt(lightness[1] / (5 * n)));
    std::printf("  zone (a, b) tint       %.4f / %.4f\n", std::sqrt(tint[0] / (5 * n)), std::sqrt(tint[1] / (5 * n)));
    std::printf("  saturation change      %.4f / %.4f\n", std::sqrt(saturation[0] / n), std::sqrt(saturation[1] / n));
    Weights zero = weights;
    for (std::size_t k = 2; k < 8; ++k)
        std::fill(zero[k].begin(), zero[k].end(), 0.0f);
    std::printf("  weighted loss          %.4f / %.4f\n", loss(weights, heldOut, lossWeight), loss(zero, heldOut, lossWeight));

    // 6. The blob; check that the engine reads it back and computes the same outputs.
    const std::string text = ardenhue::StyleEstimate::encode(weights);
    const Weights decoded = ardenhue::StyleEstimate::decode(text);
    const auto engine = ardenhue::StyleEstimate::network(testRaw.front().signal, decoded);
    const auto ours = forward(weights, heldOut.front().input);
    float difference = 0;
    for (int j = 0; j < 16; ++j)
        difference = std::max(difference, std::fabs(engine[j] - ours[j]));
    std::printf("engine/trainer output difference %.2g; blob %zu characters\n", difference, text.size());
    if (difference > 1e-4f) {
        std::fprintf(stderr, "the engine disagrees with the trainer\n");
        return 1;
    }
    if (!output.empty()) {
        std::string command = "StyleTrainer";
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--output") == 0)
                ++i;
            else
                command += std::string(" ") + argv[i];
        command += " --output Packages/Ardenhue/Learning/StyleModelData.cpp";
        writeSource(output, text, command);
        std::printf("wrote %s\n", output.c_str());
    }
    return 0;
}
