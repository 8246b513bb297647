// The effect chains: the worked values of dehaze, clarity, vignette and grain, extents, and grain
// as a pure function of the picture's coordinates.
#include "Imaging/Effects.hpp"

#include "Platform/Cpu.hpp"
#include "Platform/Filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace kestrune;

namespace {

Image uniform(int w, int h, float v, int x = 0, int y = 0)
{
    Image image = Image::filled(w, h, v, v, v, 1);
    image.setOrigin(x, y);
    return image;
}

// A picture with structure at several scales, values in 0.05...0.85.
Image textured(int w, int h, int x = 0, int y = 0)
{
    Image image(w, h, x, y);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            float* p = image.pixel(c, r);
            p[0] = 0.45f + 0.4f * std::sin(0.21f * static_cast<float>(c)) * std::cos(0.13f * static_cast<float>(r));
            p[1] = 0.05f + 0.8f * static_cast<float>(c) / static_cast<float>(w);
            p[2] = ((c / 7 + r / 5) % 2) ? 0.8f : 0.1f;
            p[3] = 1;
        }
    return image;
}

void expectEveryChannel(const Image& image, float expected, float tolerance)
{
    for (int r = 0; r < image.height(); ++r)
        for (int c = 0; c < image.width(); ++c)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(image.pixel(c, r)[k], expected, tolerance) << c << "," << r;
}

double maxDifference(const Image& a, const Image& b)
{
    double worst = 0;
    for (std::size_t i = 0; i < a.pixelCount() * 4; ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a.data()[i] - b.data()[i])));
    return worst;
}

} // namespace

TEST(Effects, DehazeWorkedValues)
{
    EXPECT_NEAR(Effects::hazeGrey(), 0.828f, 0.001f);
    // Haze added at −1 on black: 45 % of the linear grey of sRGB 0.92.
    expectEveryChannel(Effects::dehaze(uniform(40, 30, 0), -1, 40), 0.45f * Effects::hazeGrey(), 1e-5f);
    EXPECT_NEAR(0.45f * Effects::hazeGrey(), 0.372f, 0.001f);
    // Haze removed at +1 on the air light itself: I − A = 0 leaves the picture.
    expectEveryChannel(Effects::dehaze(uniform(40, 30, 0.92f), 1, 40), 0.92f, 1e-5f);
    // On 0.5: t = 1 − 0.85 × 0.5 / 0.92 ≈ 0.538, (0.5 − 0.92) / t + 0.92 ≈ 0.139.
    const float t = 1 - 0.85f * 0.5f / 0.92f;
    expectEveryChannel(Effects::dehaze(uniform(40, 30, 0.5f), 1, 40), (0.5f - 0.92f) / t + 0.92f, 1e-4f);
    expectEveryChannel(Effects::dehaze(uniform(40, 30, 0.5f), 1, 40), 0.139f, 0.001f);
    // Amounts above 1 act like 1; the transmission never falls below 0.25 (a factor of 4 at most).
    const Image picture = textured(64, 48);
    EXPECT_EQ(maxDifference(Effects::dehaze(picture, 3, 64), Effects::dehaze(picture, 1, 64)), 0);
    expectEveryChannel(Effects::dehaze(uniform(20, 20, 1.0f), 1, 20), (1.0f - 0.92f) / 0.25f + 0.92f, 1e-5f);
}

TEST(Effects, DehazeVectorPathsComputeTheDarkChannelPrior)
{
    // An odd width leaves a last single pixel; a bright band and a band below zero take the
    // transmission to both ends of its clamp.
    Image picture = textured(45, 19, 3, -2);
    for (int r = 0; r < picture.height(); ++r)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c)
                picture.pixel(x, r)[c] = x < 6 ? 0.97f : -0.05f;
    for (const double amount : {0.4, 1.0}) {
        const Image vectorised = Effects::dehaze(picture, amount, 45);
        const Image baseline = [&] {
            const cpu::ScopedWideVectors narrow(false);
            return Effects::dehaze(picture, amount, 45);
        }();
        EXPECT_EQ(std::memcmp(vectorised.data(), baseline.data(), picture.pixelCount() * 4 * sizeof(float)), 0) << amount;
        // And the dark-channel prior step by step, in plain arithmetic.
        std::vector<float> dark(picture.pixelCount());
        for (std::size_t i = 0; i < dark.size(); ++i) {
            const float* p = picture.data() + 4 * i;
            dark[i] = std::min(std::min(p[0], p[1]), p[2]);
        }
        filters::morphologyMinimumPlane(dark.data(), 45, 19, 2);
        filters::gaussianBlurPlane(dark.data(), 45, 19, 3);
        const float slope = -static_cast<float>(std::min(amount, 1.0) * 0.85) / 0.92f;
        for (std::size_t i = 0; i < dark.size(); ++i) {
            const float t = std::clamp(dark[i] * slope + 1.0f, 0.25f, 1.0f);
            for (int c = 0; c < 4; ++c) {
                const float v = picture.data()[4 * i + c];
                ASSERT_EQ(vectorised.data()[4 * i + c], c == 3 ? v : (v - 0.92f) / t + 0.92f) << amount << " " << i;
            }
        }
    }
}

TEST(Effects, DehazeUsesTheNeighbourhoodsDarkChannel)
{
    // A bright hazy field beside a dark patch: near the patch the eroded dark channel is low, so
    // the field there keeps its value, while far from it haze is removed.
    Image picture = uniform(200, 60, 0.7f);
    for (int r = 0; r < 60; ++r)
        for (int c = 0; c < 20; ++c)
            picture.pixel(c, r)[0] = picture.pixel(c, r)[1] = picture.pixel(c, r)[2] = 0.02f;
    const Image out = Effects::dehaze(picture, 1, 200); // r = 2, sigma 3
    EXPECT_GT(out.pixel(21, 30)[1], 0.5f);
    const float t = 1 - 0.85f * 0.7f / 0.92f;
    EXPECT_NEAR(out.pixel(150, 30)[1], (0.7f - 0.92f) / t + 0.92f, 1e-4f);
}

TEST(Effects, ClarityWorkedValues)
{
    const Image picture = textured(80, 60);
    // −2: fully into the blur of sigma max(1, 0.003 × L).
    const Image blur = filters::gaussianBlur(picture, std::max(1.0, 0.003 * 2000));
    EXPECT_EQ(maxDifference(Effects::clarity(picture, -2, 2000), blur), 0);
    // −1: 40 % picture, 60 % blur.
    const Image glow = Effects::clarity(picture, -1, 2000);
    EXPECT_NEAR(glow.pixel(10, 10)[0], 0.4f * picture.pixel(10, 10)[0] + 0.6f * blur.pixel(10, 10)[0], 1e-6f);
    // Positive: the unsharp mask of radius max(3, 0.012 × L), intensity 0.65 × amount.
    EXPECT_LT(maxDifference(Effects::clarity(picture, 0.5, 1000), filters::unsharpMask(picture, 12, 0.325)), 1e-6);
    expectEveryChannel(Effects::clarity(uniform(30, 30, 0.3f), 1, 30), 0.3f, 1e-5f);
}

TEST(Effects, VignetteIsCentredWithARadiusOfTheDiagonal)
{
    // 3000 × 2000: radius 0.31 × 3605.55 ≈ 1117.7 around (1500, 1000); at a = 1 the intensity
    // is 0.9 with falloff 0.55, so inside 0.45 × radius nothing changes.
    const Image picture = uniform(3000, 2000, 0.5f);
    const Image out = Effects::vignette(picture, 1);
    const Image reference = filters::vignetteEffect(picture, 1500, 1000, 0.31 * std::hypot(3000.0, 2000.0), 0.9, 0.55);
    EXPECT_EQ(maxDifference(out, reference), 0);
    EXPECT_FLOAT_EQ(out.pixel(1500, 1000)[0], 0.5f);
    EXPECT_LT(out.pixel(0, 0)[0], 0.1f);
    EXPECT_GT(Effects::vignette(picture, -1).pixel(0, 0)[0], 0.9f);
}

TEST(Effects, GrainIsAPureFunctionOfCoordinates)
{
    // Over a flat mid grey the output depends on the grain alone: two renders of different
    // sizes agree wherever they overlap, and a second render is identical.
    const Image small = Effects::grain(uniform(64, 48, 0.5f), 1, 1);
    const Image large = Effects::grain(uniform(150, 90, 0.5f), 1, 1);
    EXPECT_EQ(maxDifference(small, Effects::grain(uniform(64, 48, 0.5f), 1, 1)), 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_FLOAT_EQ(small.pixel(x, small.rowForY(y))[1], large.pixel(x, large.rowForY(y))[1]) << x << "," << y;

    // Grain of amount 1 spans 0.39...0.61 before blurring and soft light; monochrome.
    double sum = 0;
    float lo = 1, hi = 0;
    for (std::size_t i = 0; i < small.pixelCount(); ++i) {
        const float* p = small.data() + 4 * i;
        ASSERT_FLOAT_EQ(p[0], p[1]);
        ASSERT_FLOAT_EQ(p[1], p[2]);
        ASSERT_EQ(p[3], 1);
        lo = std::min(lo, p[0]);
        hi = std::max(hi, p[0]);
        sum += p[0];
    }
    EXPECT_GT(hi - lo, 0.02f);
    EXPECT_GT(lo, 0.38f);
    EXPECT_LT(hi, 0.62f);
    EXPECT_NEAR(sum / static_cast<double>(small.pixelCount()), 0.5, 0.01);
}

TEST(Effects, NoisePlaneIsTheRedChannelOfThePlatformNoise)
{
    for (const double scale : {1.0, 1.6, 0.64, 2.5}) {
        const IntRect extent{-7, 3, 41, 29};
        const Image noise = filters::randomNoise(extent, 0, scale);
        const auto plane = Effects::noisePlane(extent, scale);
        for (std::size_t i = 0; i < noise.pixelCount(); ++i)
            ASSERT_EQ(plane[i], noise.data()[4 * i]) << scale << " " << i;
    }
}

TEST(Effects, GrainKeepsItsSizeInPixelsOfTheOriginal)
{
    // A preview at pixel scale 0.8 sees the export's noise field (pixel scale 1) at the same
    // places of the original: preview pixel p samples what the export shows at p / 0.8.
    const Image exportGrain = Effects::grain(uniform(400, 300, 0.5f), 1, 1.0);
    const Image previewGrain = Effects::grain(uniform(320, 240, 0.5f), 1, 0.8);
    double sxy = 0, sxx = 0, syy = 0, sx = 0, sy = 0;
    int n = 0;
    for (int y = 10; y < 230; ++y)
        for (int x = 10; x < 310; ++x) {
            const double u = (x + 0.5) / 0.8 - 0.5, v = (y + 0.5) / 0.8 - 0.5;
            const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
            const double fu = u - i, fv = v - j;
            auto at = [&](int cx, int cy) { return exportGrain.pixel(cx, exportGrain.rowForY(cy))[0]; };
            const double e = (1 - fv) * ((1 - fu) * at(i, j) + fu * at(i + 1, j)) + fv * ((1 - fu) * at(i, j + 1) + fu * at(i + 1, j + 1));
            const double p = previewGrain.pixel(x, previewGrain.rowForY(y))[0];
            sxy += e * p, sxx += e * e, syy += p * p, sx += e, sy += p, ++n;
        }
    const double cov = sxy / n - sx / n * sy / n;
    const double correlation = cov / std::sqrt((sxx / n - sx / n * sx / n) * (syy / n - sy / n * sy / n));
    EXPECT_GT(correlation, 0.8);
    // Below pixel scale 0.625 a noise cell stays one render pixel (g = 1).
    const Image quarter = Effects::grain(uniform(64, 48, 0.5f), 1, 0.25);
    EXPECT_EQ(maxDifference(quarter, Effects::grain(uniform(64, 48, 0.5f), 1, 0.5)), 0);
}

TEST(Effects, EveryEffectKeepsTheExtent)
{
    const Image picture = textured(73, 41, 5, -3);
    const std::function<Image(const Image&)> effects[] = {
        [](const Image& i) { return Effects::dehaze(i, -0.5, 73); },
        [](const Image& i) { return Effects::dehaze(i, 0.7, 73); },
        [](const Image& i) { return Effects::clarity(i, 0.8, 73); },
        [](const Image& i) { return Effects::clarity(i, -0.8, 73); },
        [](const Image& i) { return Effects::vignette(i, 0.6); },
        [](const Image& i) { return Effects::grain(i, 0.6, 1); },
        [](const Image& i) { return Effects::grain(i, 0.6, 0.3); },
    };
    for (const auto& effect : effects) {
        const Image out = effect(picture);
        EXPECT_EQ(out.extent(), picture.extent());
        for (std::size_t i = 0; i < out.pixelCount() * 4; ++i)
            ASSERT_TRUE(std::isfinite(out.data()[i]));
    }
    // Soft light leaves a pixel where the grain is 0.5: a grain of amount ~0 changes nothing much.
    EXPECT_LT(maxDifference(Effects::grain(picture, 1e-6, 1), picture), 1e-5);
}

TEST(Effects, GrainIsTheSoftLightOfItsBlurredNoise)
{
    // Against the formula pixel by pixel, for both vector paths (an odd width leaves a last single
    // pixel), on the plain and on the interpolated noise field; the picture spans both sides of
    // b = 0.25 and the grain both sides of 0.5. The vignette fused in front gives the values of
    // the two steps one after the other.
    const Image picture = textured(37, 23, -4, 9);
    for (const double s : {1.0, 2.0}) {
        const double g = std::max(1.0, 1.6 * s), sigma = 0.35 * g;
        const float k = 0.22f * 0.9f;
        const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
        const IntRect& e = picture.extent();
        const IntRect grown{e.x - margin, e.y - margin, e.width + 2 * margin, e.height + 2 * margin};
        auto plane = Effects::noisePlane(grown, g);
        for (int i = 0; i < grown.width * grown.height; ++i)
            plane[static_cast<std::size_t>(i)] = plane[static_cast<std::size_t>(i)] * k + (0.5f - 0.5f * k);
        filters::gaussianBlurPlane(plane.get(), grown.width, grown.height, sigma);
        for (const bool avx2 : {true, false}) {
            const cpu::ScopedWideVectors wide(avx2);
            const Image out = Effects::grain(picture, 0.9, s);
            const Image fused = Effects::vignetteThenGrain(picture, 0.7, 0.9, s);
            const Image steps = Effects::grain(Effects::vignette(picture, 0.7), 0.9, s);
            EXPECT_EQ(std::memcmp(fused.data(), steps.data(), picture.pixelCount() * 4 * sizeof(float)), 0) << s;
            for (int row = 0; row < picture.height(); ++row)
                for (int x = 0; x < picture.width(); ++x) {
                    const float grain = plane[static_cast<std::size_t>(row + margin) * grown.width + margin + x];
                    for (int c = 0; c < 4; ++c) {
                        const float b = picture.pixel(x, row)[c];
                        const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
                        const float expected = c == 3           ? b
                                               : grain <= 0.5f ? b - (1 - 2 * grain) * b * (1 - b)
                                                               : b + (2 * grain - 1) * (d - b);
                        ASSERT_EQ(out.pixel(x, row)[c], expected) << s << " " << avx2 << " " << x << "," << row;
                    }
                }
        }
    }
}
