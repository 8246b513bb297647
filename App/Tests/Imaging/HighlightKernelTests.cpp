// The colour-highlight kernels: agreement with the colour engine's reference on random colours,
// the worked values of the match and blend kernels, and the whole stage with its mask refinement.
#include "Imaging/HighlightKernel.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Platform/Cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stop_token>
#include <tuple>
#include <vector>

using namespace kestrune;
using ardenhue::ColorHighlight;
using ardenhue::Float3;
namespace ColorMath = ardenhue::ColorMath;

namespace {

Image pixels(const std::vector<Float3>& colours)
{
    Image image(static_cast<int>(colours.size()), 1);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        float* p = image.pixel(static_cast<int>(i), 0);
        p[0] = colours[i].x;
        p[1] = colours[i].y;
        p[2] = colours[i].z;
        p[3] = 1;
    }
    return image;
}

Float3 at(const Image& image, int x, int row = 0)
{
    const float* p = image.pixel(x, row);
    return {p[0], p[1], p[2]};
}

float chroma(Float3 lab) { return std::sqrt(lab.y * lab.y + lab.z * lab.z); }

} // namespace

TEST(HighlightKernel, AgreesWithTheReferenceOnRandomColours)
{
    // Match on the unsoftened picture, then blend: the stage as the reference computes it for
    // one colour.
    std::mt19937 random(20261222);
    std::uniform_real_distribution<float> unit(0, 1);
    std::uniform_real_distribution<float> wide(-0.05f, 1.1f);
    for (int trial = 0; trial < 40; ++trial) {
        ColorHighlight setting(unit(random), unit(random), unit(random), trial % 2 == 0, std::floor(unit(random) * 120),
                               std::floor(unit(random) * 120) - 10);
        if (trial % 5 == 0)
            setting.setRgb(Float3(unit(random))); // a grey pick
        const Float3 pick = ColorMath::srgbToOklab(setting.rgb());
        std::vector<Float3> colours;
        for (int i = 0; i < 500; ++i) {
            Float3 c = i % 4 == 0 ? Float3(wide(random), wide(random), wide(random))
                                  : Float3(unit(random), unit(random), unit(random));
            if (i % 3 == 0) // near the pick, so that matches of every strength occur
                c = ColorMath::oklabToLinear(pick + Float3(0.2f * (unit(random) - 0.5f), 0.08f * (unit(random) - 0.5f),
                                                           0.08f * (unit(random) - 0.5f)));
            colours.push_back(c);
        }
        const Image picture = pixels(colours);
        const Image mask = HighlightKernel::match(picture, pick, setting.limits());
        const Image out = HighlightKernel::blend(picture, mask, static_cast<float>(setting.highlight / 100),
                                                 static_cast<float>(setting.dim / 100));
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const float w = ColorHighlight::match(ColorMath::linearToOklab(colours[i]), pick, setting.limits());
            ASSERT_NEAR(mask.pixel(static_cast<int>(i), 0)[0], w, 2e-4f) << trial << " " << i;
            const Float3 expected = setting.apply(colours[i]);
            const Float3 got = at(out, static_cast<int>(i));
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(got[k], expected[k], 2e-3f) << trial << " " << i << " channel " << k;
        }
    }
}

TEST(HighlightKernel, MatchWorkedValues)
{
    const auto& exact = ColorHighlight::exactLimits;
    const auto& loose = ColorHighlight::looseLimits;
    // A grey pick: only the neutral weight decides; same a, b and a lightness difference below
    // 0.45 × the lower light edge gives 1.
    const Float3 grey{0.5f, 0.005f, -0.004f};
    EXPECT_FLOAT_EQ(HighlightKernel::matchWeight({0.5f + 0.44f * 0.10f, 0.005f, -0.004f}, grey, exact), 1);
    EXPECT_FLOAT_EQ(HighlightKernel::matchWeight({0.5f, 0.005f + 0.03f, -0.004f}, grey, exact), 0);
    // A pixel of chroma below 0.000001 against a chromatic pick: no weight.
    const Float3 red{0.6f, 0.15f, 0.08f};
    EXPECT_EQ(HighlightKernel::matchWeight({0.6f, 0, 0}, red, exact), 0);
    EXPECT_EQ(HighlightKernel::matchWeight({0.6f, 0, 0}, red, loose), 0);
    EXPECT_EQ(HighlightKernel::matchWeight({0.6f, 1e-7f, 0}, red, loose), 0);
    // The pick itself matches fully; half its chroma at the same hue ≈ 0.104 exact, 1 loose.
    EXPECT_FLOAT_EQ(HighlightKernel::matchWeight(red, red, exact), 1);
    EXPECT_NEAR(HighlightKernel::matchWeight({0.6f, 0.075f, 0.04f}, red, exact), 0.104f, 0.001f);
    EXPECT_FLOAT_EQ(HighlightKernel::matchWeight({0.6f, 0.075f, 0.04f}, red, loose), 1);
    // 13° away in hue: no colour weight under exact limits; 33° under loose ones.
    const float hue = std::atan2(red.z, red.y);
    auto turned = [&](float degrees) {
        const float a = hue + degrees * 3.1415926f / 180;
        return Float3{0.6f, chroma(red) * std::cos(a), chroma(red) * std::sin(a)};
    };
    EXPECT_EQ(HighlightKernel::matchWeight(turned(13.01f), red, exact), 0);
    EXPECT_GT(HighlightKernel::matchWeight(turned(12), red, exact), 0);
    EXPECT_EQ(HighlightKernel::matchWeight(turned(33.01f), red, loose), 0);
    EXPECT_GT(HighlightKernel::matchWeight(turned(30), red, loose), 0);
    // A pick of chroma exactly 0 gives the neutral weight, never an undefined value.
    EXPECT_FLOAT_EQ(HighlightKernel::matchWeight({0.5f, 0, 0}, {0.5f, 0, 0}, loose), 1);
}

TEST(HighlightKernel, BlendWorkedValues)
{
    // A colour of L = 0.5 in gamut after lifting.
    const Float3 lab{0.5f, 0.02f, 0.01f};
    const Float3 c = ColorMath::oklabToLinear(lab);
    const Image picture = pixels({c});
    const Image none = Image::filled(1, 1, 0, 0, 0, 1);
    const Image full = Image::filled(1, 1, 1, 1, 1, 1);
    // Mask 0, dim 0: unchanged.
    const Float3 same = at(HighlightKernel::blend(picture, none, 1, 0), 0);
    EXPECT_EQ(same, c);
    // Mask 1 at highlight 100: L 0.6 and chroma × 1.75.
    const Float3 lifted = ColorMath::linearToOklab(at(HighlightKernel::blend(picture, full, 1, 0), 0));
    EXPECT_NEAR(lifted.x, 0.6f, 1e-4f);
    EXPECT_NEAR(chroma(lifted), 1.75f * chroma(lab), 1e-4f);
    // Mask values are limited to 0...1.
    const Image over = Image::filled(1, 1, 3, 3, 3, 1);
    EXPECT_EQ(at(HighlightKernel::blend(picture, over, 1, 0), 0), at(HighlightKernel::blend(picture, full, 1, 0), 0));
    // Dim 100 on mask 0: no chroma, L × 0.58.
    const Float3 dimmed = ColorMath::linearToOklab(at(HighlightKernel::blend(picture, none, 0, 1), 0));
    EXPECT_NEAR(dimmed.x, 0.29f, 1e-4f);
    EXPECT_NEAR(chroma(dimmed), 0, 1e-4f);
    // A colour lifted out of gamut is cut back by bisection into range, keeping more chroma
    // than its own.
    const Float3 warm = ColorMath::srgbToOklab({0.75f, 0.35f, 0.3f});
    const Float3 fitted = at(HighlightKernel::blend(pixels({ColorMath::oklabToLinear(warm)}), full, 1, 0), 0);
    const Float3 unfitted = ColorMath::oklabToLinear({warm.x + 0.1f * warm.x * (1 - warm.x) * 4, warm.y * 1.75f, warm.z * 1.75f});
    EXPECT_GT(std::max({unfitted.x, unfitted.y, unfitted.z}), 1.0005f);
    EXPECT_GT(chroma(ColorMath::linearToOklab(fitted)), chroma(warm) + 0.001f);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(fitted[k], -0.0006f);
        EXPECT_LE(fitted[k], 1.0006f);
    }
    // A vivid colour whose own chroma is already outside after the lift: never below its own
    // chroma, and not clamped.
    const Float3 vivid = ColorMath::srgbToOklab({0.95f, 0.15f, 0.1f});
    const Float3 kept = at(HighlightKernel::blend(pixels({ColorMath::oklabToLinear(vivid)}), full, 1, 0), 0);
    EXPECT_NEAR(chroma(ColorMath::linearToOklab(kept)), chroma(vivid), 1e-4f);
    EXPECT_GT(kept.x, 1.0005f);
    // Alpha is the picture's.
    Image translucent = pixels({c});
    translucent.pixel(0, 0)[3] = 0.5f;
    EXPECT_EQ(HighlightKernel::blend(translucent, full, 1, 0.5f).pixel(0, 0)[3], 0.5f);
}

TEST(HighlightKernel, ApplyLiftsTheMatchingRegionAndKeepsTheExtent)
{
    // A red square on a green field: highlighting red with dimming lifts the square's chroma and
    // removes most of the field's.
    Image picture(120, 80, 3, 7);
    const Float3 redLinear = ColorMath::srgbToLinear({0.65f, 0.35f, 0.3f});
    const Float3 greenLinear = ColorMath::srgbToLinear({0.25f, 0.6f, 0.3f});
    for (int r = 0; r < 80; ++r)
        for (int x = 0; x < 120; ++x) {
            const bool inSquare = x >= 30 && x < 90 && r >= 20 && r < 60;
            const Float3 c = inSquare ? redLinear : greenLinear;
            float* p = picture.pixel(x, r);
            p[0] = c.x, p[1] = c.y, p[2] = c.z, p[3] = 1;
        }
    const ColorHighlight setting(0.65, 0.35, 0.3, true, 100, 80);
    const Image out = HighlightKernel::apply(setting, picture, 120);
    EXPECT_EQ(out.extent(), picture.extent());
    const float inChroma = chroma(ColorMath::linearToOklab(at(out, 60, 40)));
    const float outChroma = chroma(ColorMath::linearToOklab(at(out, 5, 5)));
    EXPECT_GT(inChroma, chroma(ColorMath::linearToOklab(redLinear)) * 1.3f);
    EXPECT_LT(outChroma, chroma(ColorMath::linearToOklab(greenLinear)) * 0.3f);
    // The refined mask follows the square's edge: a pixel just outside stays dimmed.
    EXPECT_LT(chroma(ColorMath::linearToOklab(at(out, 27, 40))), chroma(ColorMath::linearToOklab(greenLinear)) * 0.4f);
    // Unrefined renders too, with the same extent.
    EXPECT_EQ(HighlightKernel::apply(setting, picture, 120, false).extent(), picture.extent());

    // Both amounts 0 (or below) leave the picture unchanged.
    for (const auto& identity : {ColorHighlight(0.65, 0.35, 0.3, true, 0, 0), ColorHighlight(0.65, 0.35, 0.3, false, -10, 0)}) {
        const Image same = HighlightKernel::apply(identity, picture, 120);
        ASSERT_EQ(same.extent(), picture.extent());
        for (std::size_t i = 0; i < picture.pixelCount() * 4; ++i)
            ASSERT_EQ(same.data()[i], picture.data()[i]);
    }
}

TEST(HighlightKernel, MaskReductionKeepsTheGuidedFilterInputSmall)
{
    EXPECT_EQ(HighlightKernel::maskReduction(1000), 1);
    EXPECT_EQ(HighlightKernel::maskReduction(1400), 1);
    EXPECT_DOUBLE_EQ(HighlightKernel::maskReduction(7000), 0.2);
    EXPECT_EQ(HighlightKernel::maskReduction(0.5), 1);
}

TEST(HighlightKernel, VectorPathsComputeTheSameValues)
{
    // An odd width (vector tails), colours beyond the gamut (the fit's bisection), negative and
    // above-one values (the tone curve's one-by-one lanes), and a render large enough to reduce
    // the mask: the AVX2 and SSE2 paths agree to the bit.
    std::mt19937 random(8);
    std::uniform_real_distribution<float> wide(-0.05f, 1.3f);
    Image picture(1503, 37);
    for (std::size_t i = 0; i < picture.pixelCount(); ++i) {
        float* p = picture.data() + 4 * i;
        p[0] = wide(random), p[1] = wide(random) * 0.3f, p[2] = wide(random) * 0.2f, p[3] = 1;
    }
    for (const auto& setting : {ColorHighlight(0.8, 0.25, 0.2, false, 100, 40), ColorHighlight(0.5, 0.5, 0.5, true, 60, 0)}) {
        const Image vectorised = HighlightKernel::apply(setting, picture, 1503);
        const Image baseline = [&] {
            const cpu::ScopedWideVectors narrow(false);
            return HighlightKernel::apply(setting, picture, 1503);
        }();
        for (std::size_t i = 0; i < picture.pixelCount() * 4; ++i)
            ASSERT_EQ(vectorised.data()[i], baseline.data()[i]) << i;
    }
}

// The picture's own work kept between highlights of the same picture gives the pixels of a
// highlight worked out afresh, for another colour, other amounts and the exact limits, on a width
// that leaves a partial block of columns; a picture of another size works it out again. Above
// 1400 pixels the guided filter runs on a reduced mask and guide, which are kept too. Work made
// ahead of any highlight is the same and gives the same pixels.
TEST(HighlightKernel, KeptPictureWorkGivesTheSamePixels)
{
    const auto picture = [](int width, int height) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0, 1);
        Image image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                float* p = image.pixel(x, y);
                p[0] = (x < width / 2 ? 0.7f : 0.1f) + 0.05f * unit(random);
                p[1] = 0.2f + 0.3f * float(y) / float(height);
                p[2] = (x + y) % 7 < 3 ? 0.6f : 0.15f;
                p[3] = 1;
            }
        return image;
    };
    const auto same = [](const Image& a, const Image& b) {
        if (a.extent() != b.extent())
            return false;
        for (int y = 0; y < a.height(); ++y)
            if (!std::equal(a.row(y), a.row(y) + a.rowStride(), b.row(y)))
                return false;
        return true;
    };
    const std::vector<ColorHighlight> settings = {
        ColorHighlight(0.8, 0.2, 0.1, false, 60, 40),
        ColorHighlight(0.2, 0.3, 0.7, false, 60, 40),
        ColorHighlight(0.2, 0.3, 0.7, false, 100, 0),
        ColorHighlight(0.2, 0.3, 0.7, true, 30, 80),
    };
    for (const auto& [width, height, longEdge] : {std::tuple{61, 37, 61.0}, std::tuple{45, 30, 2000.0}}) {
        SCOPED_TRACE(longEdge);
        const Image image = picture(width, height);
        HighlightKernel::PictureWork work;
        for (const ColorHighlight& setting : settings) {
            const Image kept = HighlightKernel::apply(setting, image, longEdge, work);
            EXPECT_TRUE(work.holds());
            EXPECT_TRUE(same(kept, HighlightKernel::apply(setting, image, longEdge, true)));
        }
        // Worked out ahead of any highlight, the work holds what the first highlight made, but for
        // the guide's box means, which the first highlight from it adds.
        HighlightKernel::PictureWork ahead;
        HighlightKernel::prepare(image, longEdge, ahead);
        ASSERT_TRUE(ahead.holds());
        EXPECT_FALSE(ahead.guideMeans.holds());
        EXPECT_EQ(ahead.sigma, work.sigma);
        EXPECT_EQ(ahead.longEdge, work.longEdge);
        EXPECT_EQ(ahead.width, work.width);
        EXPECT_EQ(ahead.height, work.height);
        EXPECT_TRUE(ahead.L == work.L && ahead.A == work.A && ahead.B == work.B);
        EXPECT_TRUE(same(ahead.guide, work.guide));
        for (const ColorHighlight& setting : settings)
            EXPECT_TRUE(same(HighlightKernel::apply(setting, image, longEdge, ahead),
                             HighlightKernel::apply(setting, image, longEdge, true)));
        EXPECT_TRUE(ahead.guideMeans.holds());

        const Image larger = picture(width + 3, height);
        EXPECT_TRUE(same(HighlightKernel::apply(settings[1], larger, longEdge, work),
                         HighlightKernel::apply(settings[1], larger, longEdge, true)));
        EXPECT_EQ(work.width, width + 3);

        // A stopped highlight gives nothing, and the work it leaves behind is not taken for the
        // whole: the next highlight from it has the pixels of a fresh one.
        std::stop_source stop;
        stop.request_stop();
        HighlightKernel::PictureWork interrupted;
        EXPECT_TRUE(HighlightKernel::apply(settings[0], image, longEdge, interrupted, stop.get_token()).isEmpty());
        EXPECT_TRUE(HighlightKernel::apply(settings[0], image, longEdge, true, stop.get_token()).isEmpty());
        EXPECT_TRUE(same(HighlightKernel::apply(settings[0], image, longEdge, interrupted),
                         HighlightKernel::apply(settings[0], image, longEdge, true)));
    }
}
