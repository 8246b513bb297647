/*
 * Checks the small neural network that estimates a picture's style, from its stored weights to its
 * limited output. The weights are a base64 blob that decode() validates and weights() keeps after
 * the first use. StyleSignal::measure() turns colours and weights into 174 numbers; predict()
 * normalises them, runs two hidden layers and limits the 16 outputs to five zone shifts and a
 * saturation. Since a trained model depends on the exact signal, the tests compare many values bit
 * for bit, and reordering arithmetic can break them.
 */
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
    // Array 1 holds the scales of the input normalisation. They must not be zero, so they are 1
    // while everything else is 0.
    for (std::size_t k = 0; k < 8; ++k)
        w[k].assign(StyleEstimate::weightCounts[k], k == 1 ? 1.0f : 0.0f);
    return w;
}

std::vector<Sample> samplesOf(int count)
{
    // A one-line picture whose budget equals its width yields one sample per pixel, which makes
    // the sample count exact.
    const AnalysisImage image = learningtests::picture(count, 1, learningtests::scene);
    return image.sample(count).samples;
}

bool rejected(const std::string& text)
{
    try {
        StyleEstimate::decode(text);
    } catch (const StyleEstimate::ModelFailure& failure) {
        // Only the invalid-weights error counts as a rejection; a different model error gives
        // false, and exceptions of other types pass through.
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
    // Four characters carry three bytes. Padding shifts in zero bits and is counted, so that the
    // bytes it stands for are not appended.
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
    // A short last group is filled with '='. The full 76112 bytes leave two bytes over and need
    // one; cut to 76108, one byte is left and two are needed.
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
    // 19020 floats after a 32-byte header make 76112 bytes, hence 101484 base64 characters; the
    // 906 line breaks bring that to 102390.
    EXPECT_EQ(text.size(), 102390u);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 906);
    const StyleEstimate::Weights& w = StyleEstimate::weights();
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(w[k].size(), StyleEstimate::weightCounts[k]);
    EXPECT_EQ(&w, &StyleEstimate::weights()); // decoded once
    // The encoder must reproduce the stored text exactly, line breaks included, so the text and
    // the float layout cannot drift apart.
    EXPECT_EQ(StyleEstimate::encode(w), text);
    // A trained model, not the zero placeholder.
    EXPECT_TRUE(std::any_of(w[2].begin(), w[2].end(), [](float v) { return v != 0; }));
}

TEST(StyleModel, DecodingRejectsMalformedBlobs)
{
    const StyleEstimate::Weights w = zeroWeights();
    EXPECT_FALSE(rejected(StyleEstimate::encode(w)));
    EXPECT_TRUE(rejected("not base64!"));
    // Four bytes short: the last float is missing.
    EXPECT_TRUE(rejected(patched(w, [](auto& b) { b.resize(76108); })));
    // Alters the first header byte while length and floats stay valid.
    EXPECT_TRUE(rejected(patched(w, [](auto& b) { b[0] = 175; })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) {
        // Float 400 lies behind the 174 means and 174 scales, so in the first layer's weights.
        const float nan = std::nanf("");
        std::memcpy(b.data() + 32 + 4 * 400, &nan, 4); // a layer-1 weight
    })));
    EXPECT_TRUE(rejected(patched(w, [](auto& b) {
        // Zero is a finite number, so this needs a check of its own besides the one for NaN and
        // infinity.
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
    // The second argument scales the evidence; at 0 an estimate is still returned, but it carries
    // no evidence.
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
    // The means are derived from the signal of these same samples, so x − (x − 1) leaves 1 for
    // every input whatever the picture contains.
    for (std::size_t k = 0; k < 174; ++k)
        w[0][k] = x[k] - 1.0f; // every normalised input is 1
    for (std::size_t i = 0; i < 174; ++i)
        w[2][i] = 1.0f / 174.0f;  // h1[0] ≈ 1
    w[3][1] = -1.0f;              // h1[1] = leaky(−1) = −0.1
    // The second hidden layer's first unit becomes 1 − 0.1 = 0.9, and 0.5 × 0.9 gives the
    // saturation of 0.45.
    w[4][0] = 1.0f;               // h2[0] = h1[0] + h1[1]
    w[4][1] = 1.0f;
    w[6][15 * 48 + 0] = 0.5f;     // saturation ≈ 0.45
    // Outputs come in threes per zone (lightness, a, b), with saturation at index 15; index 4 is
    // therefore the a of zone 1.
    w[7][0] = 0.2f;               // lightness shift of zone 0, clamped to 0.085
    w[7][1] = 0.3f;               // tint of zone 0, limited to length 0.065
    w[7][2] = 0.4f;
    w[7][4] = -0.01f;
    const auto e = StyleEstimate::predict(samples, 0.5f, w);
    ASSERT_TRUE(e);
    EXPECT_NEAR(e->saturation, 0.45f, 1e-5f);
    EXPECT_EQ(e->shifts[0].x, 0.085f);
    // The tint (0.3, 0.4) has length 0.5 and is scaled by 0.065 / 0.5 = 0.13, which keeps its
    // direction.
    EXPECT_NEAR(e->shifts[0].y, 0.039f, 1e-6f);
    EXPECT_NEAR(e->shifts[0].z, 0.052f, 1e-6f);
    EXPECT_NEAR(e->shifts[1].y, -0.01f, 1e-7f);

    // The mean strength of the shifts, with saturation counted at a twentieth (0.0025 = 0.05²).
    // Here the five lengths average about 0.040.
    float mu = 0;
    for (const Float3& s : e->shifts)
        mu += std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z + 0.0025f * (e->saturation * e->saturation));
    mu /= 5;
    // About 0.040 lies beyond the ramp's end at 0.031, so c is 1 and the evidence is (0.63 + 0.52)
    // × 0.7 = 0.805.
    const float c = std::clamp((mu - 0.01f) / 0.021f, 0.0f, 1.0f);
    // No input lies more than two scales from its mean: the outlier rate is 0.
    EXPECT_NEAR(e->evidence, (0.63f + 0.52f * c * c * (3 - 2 * c)) * 0.7f, 1e-5f);
    // The same value again, without tolerance: the grouping of the factors here is the one the
    // result must match.
    EXPECT_EQ(e->evidence, (0.63f + 0.52f * (c * c * (3.0f - 2.0f * c))) * 1.0f * std::clamp(1.4f * 0.5f, 0.0f, 1.0f));

    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, e->saturation);
    // The bias now outweighs the 0.45 from the hidden unit, so both ends of the saturation range,
    // −0.8 and 0.55, are reached.
    w[7][15] = 10.0f;
    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, 0.55f);
    w[7][15] = -10.0f;
    EXPECT_EQ(StyleEstimate::predict(samples, 1.0f, w)->saturation, -0.8f);
    // The largest float plus 0.9 times itself overflows to infinity. That must throw instead of
    // being clamped into a plausible shift.
    w[7][3] = std::numeric_limits<float>::max();
    w[6][3 * 48] = std::numeric_limits<float>::max();
    EXPECT_THROW(StyleEstimate::predict(samples, 1.0f, w), StyleEstimate::ModelFailure);
}

TEST(StyleModel, SignalQuantilesAndOrder)
{
    const std::vector<float> one = StyleSignal::measure({Float3(0.5f, 0.02f, -0.01f)});
    ASSERT_EQ(one.size(), 174u);
    // The first eleven values are lightness quantiles, and with a single colour they all fall into
    // the same bin.
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(one[i], one[0]);
    // Lightness is rounded to one of 512 bins: 0.5 goes to bin 256, which reads back as 256 / 511
    // ≈ 0.501.
    EXPECT_NEAR(one[0], std::floor(0.5f * 511 + 0.5f) / 511, 1e-6f);
    // A colour that is not a number lands in the first bin instead of indexing outside.
    EXPECT_EQ(StyleSignal::measure({Float3(std::nanf(""), 0, 0), Float3(0.5f, 0, 0)}).size(), 174u);

    std::vector<Float3> colours;
    // 37 and 300 share no factor, so each lightness step occurs once and neighbours differ
    // clearly.
    for (int i = 0; i < 300; ++i)
        colours.push_back(Float3(0.1f + 0.8f * static_cast<float>((i * 37) % 300) / 300.0f, 0.01f * (i % 7), -0.005f * (i % 5)));
    std::vector<Float3> reversed(colours.rbegin(), colours.rend());
    // Reversal alone keeps the same neighbour pairs, and the flux uses absolute steps, so it would
    // hardly change; the swap creates new pairs.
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

TEST(StyleModel, GlobalBandFollowsItsFormulasToTheLastBit)
{
    // The global band's 24 values, written out term by term in the order of the formulas.
    std::vector<Float3> colours;
    // Unequal weights expose a term that forgets its weight, which equal ones would hide.
    std::vector<float> weights;
    for (int i = 0; i < 64; ++i) {
        colours.push_back(Float3(0.05f + 0.9f * static_cast<float>((i * 29) % 64) / 64.0f, 0.013f * static_cast<float>(i % 9) - 0.05f,
                                 0.021f * static_cast<float>(i % 5) - 0.04f));
        weights.push_back(0.3f + 0.7f * static_cast<float>(i % 4) / 3.0f);
    }
    const std::vector<float> signal = StyleSignal::measure(colours, weights);
    ASSERT_EQ(signal.size(), 174u);

    // Shortens a vector to the limit without turning it; the length test avoids a division by zero
    // for neutral colours.
    auto limited = [](float x, float y, float limit) {
        const float length = std::sqrt(x * x + y * y);
        const float factor = length >= 1e-9f ? std::min(limit / length, 1.0f) : 1.0f;
        return std::array<float, 2>{x * factor, y * factor};
    };
    float sum[2] = {}, neutral[2] = {}, slope[2] = {}, flux[2] = {}, clipped[2] = {}, slopeSum[2] = {}, chromaSum[2] = {};
    float rgbSlope[2] = {}, near[2] = {};
    float support = 0, neutralMass = 0, gradientMass = 0, square = 0, colour = 0, relative = 0, power = 0;
    float covariance = 0, energy = 0, aligned = 0, surface = 0, boundaryMass = 0, muted = 0, total = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const Float3 lab = colours[i];
        const float w = weights[i];
        const Float3 rgb = ColorMath::oklabToLinear(lab);
        const float mn = std::min({rgb.x, rgb.y, rgb.z});
        const float mx = std::max({rgb.x, rgb.y, rgb.z});
        const float a = lab.y, b = lab.z;
        const float C = std::sqrt(a * a + b * b);
        const float rel = (mx - mn) / std::max(mx, 0.001f);
        // Closeness to black, from 0 at a lowest channel of 0.005 to 1 at zero. The next line does
        // the same for white, starting at a highest channel of about 0.958.
        const float cl = std::clamp(1.0f - 200.0f * mn, 0.0f, 1.0f);
        const float ch = std::clamp(1.0f - 24.0f * (1.0f - mx), 0.0f, 1.0f);
        // Steps are taken to the previous sample in list order, which is why this signal depends
        // on the order. The first sample has no predecessor and counts as no step.
        const float dL = i > 0 ? lab.x - colours[i - 1].x : 0.0f;
        const float da = i > 0 ? lab.y - colours[i - 1].y : 0.0f;
        const float db = i > 0 ? lab.z - colours[i - 1].z : 0.0f;
        total += w;

        // Greys dominate this sum: a chroma of 0.05 already cuts the weight to 1 / 2.2.
        const float nw = w / (1.0f + 480.0f * (C * C));
        neutral[0] += nw * a;
        neutral[1] += nw * b;
        clipped[0] += w * cl;
        clipped[1] += w * ch;
        const float g = std::sqrt(da * da + db * db);
        // Colour change per lightness change. The small constant keeps the quotient finite where
        // the lightness does not move.
        const float sx = da * dL / (dL * dL + 0.000025f);
        const float sy = db * dL / (dL * dL + 0.000025f);
        const auto pc = limited(a, b, 0.16f);
        sum[0] += w * pc[0];
        sum[1] += w * pc[1];
        // Pairs without a lightness step get no weight, and large colour steps get less, since
        // those tend to be edges between objects.
        const float gw = nw * std::min(std::fabs(dL) / 0.025f, 1.0f) / (1.0f + 60.0f * g);
        const auto s3 = limited(sx, sy, 0.3f);
        slope[0] += gw * s3[0];
        slope[1] += gw * s3[1];
        const auto s2 = limited(sx, sy, 0.22f);
        support += w;
        neutralMass += nw;
        gradientMass += gw;
        const float pc2 = pc[0] * pc[0] + pc[1] * pc[1];
        square += w * pc2;
        const float ew = w * std::min(70.0f * std::fabs(dL), 1.0f) / (1.0f + 48.0f * g);
        slopeSum[0] += ew * s2[0];
        slopeSum[1] += ew * s2[1];
        chromaSum[0] += ew * pc[0];
        chromaSum[1] += ew * pc[1];
        power += ew * pc2;
        covariance += ew * (pc[0] * s2[0] + pc[1] * s2[1]);
        energy += ew;
        aligned += ew * std::sqrt(s2[0] * s2[0] + s2[1] * s2[1]);
        const float cw = std::clamp(C / 0.08f, 0.0f, 1.0f);
        surface += cw * w * rel;
        boundaryMass += cw * w;
        muted += std::max(0.0f, 1.0f - C / 0.018f) * w;
        rgbSlope[0] += w * s2[0];
        rgbSlope[1] += w * s2[1];
        near[0] += w * cl * pc[0];
        near[1] += w * cl * pc[1];
        flux[0] += w * std::min(std::fabs(dL), 0.12f);
        flux[1] += w * std::min(g, 0.05f);
        colour += w * std::min(C, 0.2f);
        relative += w * g / (std::fabs(dL) + 0.01f + g);
    }
    const float T = std::max(total, 1.0f);
    const float S = std::max(support, 0.001f);
    const float N = std::max(neutralMass, 0.001f);
    // The floor grows with the total weight, so a few gradients in a large picture cannot produce
    // a strong slope.
    const float G = gradientMass + 0.001f * T;
    const float E = energy + 0.0003f * T;
    const float mc[2] = {chromaSum[0] / E, chromaSum[1] / E};
    const float ms[2] = {slopeSum[0] / E, slopeSum[1] / E};
    // A weighted regression of slope on chroma: covariance over variance, with a small constant
    // for pictures of nearly uniform colour. Subtracting beta times the mean chroma below leaves
    // the slope expected at neutral.
    const float beta = (covariance / E - (ms[0] * mc[0] + ms[1] * mc[1])) / (power / E - (mc[0] * mc[0] + mc[1] * mc[1]) + 0.00015f);
    const float meanSum[2] = {sum[0] / S, sum[1] / S};
    // The order is part of the model's input layout. The spread is held at zero or above before
    // its root, because rounding can make the difference slightly negative.
    const float expected[24] = {std::sqrt(S / T), sum[0] / S, sum[1] / S, neutral[0] / N, neutral[1] / N, colour / S,
                                std::sqrt(std::max(square / S - (meanSum[0] * meanSum[0] + meanSum[1] * meanSum[1]), 0.0f)),
                                slope[0] / G, slope[1] / G, flux[0] / S, flux[1] / S, relative / S,
                                std::sqrt(clipped[0] / S), std::sqrt(clipped[1] / S), ms[0] - beta * mc[0], ms[1] - beta * mc[1],
                                beta, aligned / E, surface / (boundaryMass + 0.001f), std::sqrt(muted / S),
                                rgbSlope[0] / S, rgbSlope[1] / S, near[0] / S, near[1] / S};
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(signal[30 + static_cast<std::size_t>(k)], expected[k]) << k;
}

TEST(StyleModel, LightNeverDarkensBlackNorBrightensWhite)
{
    StyleEstimate e;
    // The first and last zones push the wrong way, darker at black and brighter at white, so the
    // limits at both ends have to act.
    e.shifts = {Float3(-0.05f, 0, 0), Float3(0.02f, 0, 0), Float3(0.03f, 0, 0), Float3(0.01f, 0, 0), Float3(0.06f, 0, 0)};
    EXPECT_GE(e.light(0), 0.0f);
    EXPECT_EQ(e.light(0), 0.0f);
    EXPECT_LE(e.light(1), 0.0f);
    EXPECT_NEAR(e.light(0.5f), 0.03f, 1e-7f);
    // A lightness of 0.4 lies midway between zones 1 and 2, so the result is the mean of 0.02 and
    // 0.03.
    EXPECT_NEAR(e.light(0.4f), 0.025f, 1e-6f);
    // Lifting black is allowed; only the downward shift was held at zero.
    e.shifts[0].x = 0.04f;
    EXPECT_NEAR(e.light(0), 0.04f, 1e-7f);
}

TEST(StyleModel, TrainingSamplesAreTheStyleSampling)
{
    const AnalysisImage image = learningtests::picture(300, 200, learningtests::scene);
    const std::vector<Float3> colours = StyleSignal::trainingSamples(image);
    // Training and prediction must see the same signal, so the colours have to match a sampling
    // with a budget of 12288 in number and order.
    const auto samples = image.sample(12288).samples;
    ASSERT_EQ(colours.size(), samples.size());
    EXPECT_EQ(colours.front(), samples.front().lab);
    EXPECT_EQ(colours.back(), samples.back().lab);
}
