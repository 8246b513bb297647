#include "LearningTestPictures.hpp"

#include "Ardenhue/Learning/StyleEstimate.hpp"
#include "Ardenhue/Learning/StyleModelData.hpp"
#include "Ardenhue/Learning/StyleSignal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace ardenhue;

namespace {

StyleEstimate::Weights zeroWeights()
{
    StyleEstimate::Weights w;
    for (std::size_t k = 0; k < 8; ++k)
        w[k].assign(StyleEstimate::weightCounts[k], k == 1 ? 1.0f : 0.0f);
    return w;
}

std::vector<Sample> samplesOf(int count)
{
    const AnalysisImage image = learningtests::picture(count, 1, learningtests::scene);
    return image.sample(count).samples;
}

bool rejected(const std::string& text)
{
    try {
        StyleEstimate::decode(text);
    } catch (const StyleEstimate::ModelFailure& failure) {
        return failure.error() == StyleEstimate::ModelError::invalidWeights;
    }
    return false;
}

// Re-encodes a blob after changing its bytes.
std::string patched(const StyleEstimate::Weights& w, const std::function<void(std::vector<std::uint8_t>&)>& change)
{
    // Decode our own encoding into bytes through a round trip of base64 characters.
    const std::string text = StyleEstimate::encode(w);
    std::string joined;
    for (char c : text)
        if (c != '\n')
            joined.push_back(c);
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < joined.size(); i += 4) {
        std::uint32_t g = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = joined[i + k];
            g = g << 6 | (c == '=' ? (++pad, 0u) : static_cast<std::uint32_t>(alphabet.find(c)));
        }
        bytes.push_back(static_cast<std::uint8_t>(g >> 16));
        if (pad < 2)
            bytes.push_back(static_cast<std::uint8_t>(g >> 8));
        if (pad < 1)
            bytes.push_back(static_cast<std::uint8_t>(g));
    }
    change(bytes);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t g = std::uint32_t(bytes[i]) << 16 | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0)
            | (left > 2 ? bytes[i + 2] : 0);
        out += alphabet[g >> 18 & 63];
        out += alphabet[g >> 12 & 63];
        out += left > 1 ? alphabet[g >> 6 & 63] : '=';
        out += left > 2 ? alphabet[g & 63] : '=';
    }
    return out;
}

} // namespace

TEST(StyleModel, BuiltInWeightsHaveTheBlobForm)
{
    const std::string_view text = styleModelText();
    EXPECT_EQ(text.size(), 102390u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 906);
    const StyleEstimate::Weights& w = StyleEstimate::weights();
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(w[k].size(), StyleEstimate::weightCounts[k]);
    EXPECT_EQ(&w, &StyleEstimate::weights()); // decoded once
    EXPECT_EQ(StyleEstimate::encode(w), text);
    // A trained model, not the zero placeholder.
    EXPECT_TRUE(std::any_of(w[2].begin(), w[2].end(), [](float v) { return v != 0; }));
}

TEST(StyleModel, DecodingRejectsMalformedBlobs)
{
    const StyleEstimate::Weights w = zeroWeights();
    EXPECT_FALSE(rejected(StyleEstimate::encode(w)));
    EXPECT_TRUE(rejected("not base64!"));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) { b.resize(76108); })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) { b[0] = 175; })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) {
        const float nan = std::nanf("");
        std::memcpy(b.data() + 32 + 4 * 400, &nan, 4); // a layer-1 weight
    })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) {
        const float zero = 0;
        std::memcpy(b.data() + 32 + 4 * 174 + 4 * 10, &zero, 4); // a scale
    })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) {
        const float inf = INFINITY;
        std::memcpy(b.data() + 32 + 4 * 19019, &inf, 4); // the last bias
    })));
}

TEST(StyleModel, PredictNeedsAThousandAndTwentyFourSamples)
{
    const StyleEstimate::Weights w = zeroWeights();
    EXPECT_FALSE(StyleEstimate::predict(samplesOf(1023), 1, w));
    const auto estimate = StyleEstimate::predict(samplesOf(1024), 1, w);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->shifts.size(), 5u);
    EXPECT_EQ(estimate->saturation, 0.0f);
    EXPECT_EQ(StyleEstimate::predict(samplesOf(1024), 0, w)->evidence, 0.0f);
}

TEST(StyleModel, NetworkLayoutClampsAndEvidence)
{
    const std::vector<Sample> samples = samplesOf(2000);
    std::vector<Float3> colours;
    std::vector<float> weights;
    for (const Sample& s : samples) {
        colours.push_back(s.lab);
        weights.push_back(static_cast<float>(s.weight));
    }
    const std::vector<float> x = StyleSignal::measure(colours, weights);
    ASSERT_EQ(x.size(), 174u);

    StyleEstimate::Weights w = zeroWeights();
    for (std::size_t k = 0; k < 174; ++k)
        w[0][k] = x[k] - 1.0f; // every normalised input is 1
    for (std::size_t i = 0; i < 174; ++i)
        w[2][i] = 1.0f / 174.0f;  // h1[0] ≈ 1
    w[3][1] = -1.0f;              // h1[1] = leaky(−1) = −0.1
    w[4][0] = 1.0f;               // h2[0] = h1[0] + h1[1]
    w[4][1] = 1.0f;
    w[6][15 * 48 + 0] = 0.5f;     // saturation ≈ 0.45
    w[7][0] = 0.2f;               // lightness shift of zone 0, clamped to 0.085
    w[7][1] = 0.3f;               // tint of zone 0, limited to length 0.065
    w[7][2] = 0.4f;
    w[7][4] = -0.01f;
    const auto e = StyleEstimate::predict(samples, 0.5f, w);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->saturation, 0.45f, 1e-5f);
    EXPECT_EQ(e->shifts[0].x, 0.085f);
    EXPECT_NEAR(e->shifts[0].y, 0.039f, 1e-6f);
    EXPECT_NEAR(e->shifts[0].z, 0.052f, 1e-6f);
    EXPECT_NEAR(e->shifts[1].y, -0.01f, 1e-7f);

    float mu = 0;
    for (const Float3& s : e->shifts)
        mu += std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z + 0.0025f * e->saturation * e->saturation);
    mu /= 5;
    const float c = std::clamp((mu - 0.01f) / 0.021f, 0.0f, 1.0f);
    // No input lies more than two scales from its mean: the outlier rate is 0.
    EXPECT_NEAR(e->evidence, (0.63f + 0.52f * c * c * (3 - 2 * c)) * 0.7f, 1e-5f);

    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, e->saturation);
    w[7][15] = 10.0f;
    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, 0.55f);
    w[7][15] = -10.0f;
    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, -0.8f);
    w[7][3] = std::numeric_limits<float>::max();
    w[6][3 * 48] = std::numeric_limits<float>::max();
    EXPECT_THROW(StyleEstimate::predict(samples, 1.0f, w), StyleEstimate::ModelFailure);
}

TEST(StyleModel, SignalQuantilesAndOrder)
{
    const std::vector<float> one = StyleSignal::measure({Float3(0.5f, 0.02f, -0.01f)});
    ASSERT_EQ(one.size(), 174u);
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(one[i], one[0]);
    EXPECT_NEAR(one[0], std::floor(0.5f * 511 + 0.5f) / 511, 1e-6f);
    // A colour that is not a number lands in the first bin instead of indexing outside.
    EXPECT_EQ(StyleSignal::measure({Float3(std::nanf(""), 0, 0), Float3(0.5f, 0, 0)}).size(), 174u);

    std::vector<Float3> colours;
    for (int i = 0; i < 300; ++i)
        colours.push_back(Float3(0.1f + 0.8f * static_cast<float>((i * 37) % 300) / 300.0f, 0.01f * (i % 7), -0.005f * (i % 5)));
    std::vector<Float3> reversed(colours.rbegin(), colours.rend());
    std::swap(reversed[3], reversed[200]);
    const std::vector<float> a = StyleSignal::measure(colours);
    const std::vector<float> b = StyleSignal::measure(reversed);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(a[i], b[i]) << i; // quantiles do not depend on order
    bool differs = false;
    for (int i = 30 + 7; i < 30 + 11; ++i) // slope and flux of the global band
        differs = differs || std::fabs(a[i] - b[i]) > 1e-6f;
    EXPECT_TRUE(differs);
    EXPECT_EQ(a[30], b[30]); // support does not
}

TEST(StyleModel, LightNeverDarkensBlackNorBrightensWhite)
{
    StyleEstimate e;
    e.shifts = {Float3(-0.05f, 0, 0), Float3(0.02f, 0, 0), Float3(0.03f, 0, 0), Float3(0.01f, 0, 0), Float3(0.06f, 0, 0)};
    EXPECT_GE(e.light(0), 0.0f);
    EXPECT_EQ(e.light(0), 0.0f);
    EXPECT_LE(e.light(1), 0.0f);
    EXPECT_NEAR(e.light(0.5f), 0.03f, 1e-7f);
    EXPECT_NEAR(e.light(0.4f), 0.025f, 1e-6f);
    e.shifts[0].x = 0.04f;
    EXPECT_NEAR(e.light(0), 0.04f, 1e-7f);
}

TEST(StyleModel, TrainingSamplesAreTheStyleSampling)
{
    const AnalysisImage image = learningtests::picture(300, 200, learningtests::scene);
    const std::vector<Float3> colours = StyleSignal::trainingSamples(image);
    const auto samples = image.sample(12288).samples;
    ASSERT_EQ(colours.size(), samples.size());
    EXPECT_EQ(colours.front(), samples.front().lab);
    EXPECT_EQ(colours.back(), samples.back().lab);
}
