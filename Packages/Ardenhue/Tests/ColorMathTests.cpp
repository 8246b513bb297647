/*
 * Checks colour conversions and small numeric helpers against known values, the edges of their
 * curves and round trips. The tests share no state and can run in any order. Exact comparison
 * marks results that must match bit for bit, while a tolerance leaves room for float rounding. The
 * gamut tests convert through OKLab and back, so an error in those conversions can fail them as
 * well.
 */
#include "Ardenhue/ColorMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ardenhue;

namespace {
void expectNear(Float3 actual, Float3 expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
// Both edges count as inside and there is no tolerance, so 1.0000001 fails. A NaN channel fails
// too, because its comparisons are false.
bool inUnitCube(Float3 c)
{
    return c.x >= 0 && c.x <= 1 && c.y >= 0 && c.y <= 1 && c.z >= 0 && c.z <= 1;
}
} // namespace

TEST(ColorMathTest, TransferCurveSegmentsAndSign)
{
    EXPECT_EQ(ColorMath::srgbToLinear(-0.5f), -ColorMath::srgbToLinear(0.5f));
    // The threshold itself belongs to the straight segment. The exact comparison would catch a
    // switch to the power curve one step too early.
    EXPECT_EQ(ColorMath::srgbToLinear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(ColorMath::linearToSrgb(0.0031308f), 12.92f * 0.0031308f);
    EXPECT_EQ(ColorMath::linearToSrgb(-0.25f), -ColorMath::linearToSrgb(0.25f));
    EXPECT_NEAR(ColorMath::linearToSrgb(1.0f), 1.0f, 1e-6f);
    // Values above 1 stay on the power curve instead of being clamped: 1.055 * 4^(1/2.4) - 0.055
    // is about 1.8248.
    EXPECT_NEAR(ColorMath::linearToSrgb(4.0f), 1.8248f, 1e-4f);
    EXPECT_NEAR(ColorMath::srgbToLinear(0.5f), 0.21404f, 1e-5f);
    const Float3 v = ColorMath::srgbToLinear(Float3{-0.5f, 0.02f, 0.8f});
    EXPECT_EQ(v, (Float3{ColorMath::srgbToLinear(-0.5f), ColorMath::srgbToLinear(0.02f), ColorMath::srgbToLinear(0.8f)}));
    for (float x : {0.0f, 0.01f, 0.3f, 0.73f, 1.0f, 1.6f})
        EXPECT_NEAR(ColorMath::linearToSrgb(ColorMath::srgbToLinear(x)), x, 2e-6f) << x;
}

TEST(ColorMathTest, AngleDiffWrapsWithTheEngineConstants)
{
    EXPECT_NEAR(ColorMath::angleDiff(3.2f, 0), -3.083185f, 1e-6f);
    // One turn is not enough here: 10 - 6.283185 = 3.716815 is still above half a turn, and a
    // second subtraction gives -2.56637.
    EXPECT_NEAR(ColorMath::angleDiff(10, 0), -2.56637f, 1e-5f);
    // The limit itself is left alone, so half a turn keeps its sign.
    EXPECT_EQ(ColorMath::angleDiff(3.1415925f, 0), 3.1415925f);
    EXPECT_NEAR(ColorMath::angleDiff(-10, 0), 2.56637f, 1e-5f);
    EXPECT_NEAR(ColorMath::angleDiff(0.1f, 6.2f), 0.1f - 6.2f + 6.283185f, 1e-6f);
    // Far-out and infinite angles end (a float of 1e30 no longer changes by 2π).
    for (const float far : {1e30f, -1e30f, 3e38f, 123456.7f}) {
        const float d = ColorMath::angleDiff(far, 0.5f);
        EXPECT_LE(std::fabs(d), 3.1415925f) << far;
    }
    EXPECT_TRUE(std::isnan(ColorMath::angleDiff(std::numeric_limits<float>::infinity(), 0)));
    EXPECT_TRUE(std::isnan(ColorMath::angleDiff(0, -std::numeric_limits<float>::infinity())));
}

TEST(ColorMathTest, ScalarHelpers)
{
    EXPECT_EQ(ColorMath::smoothstep(0, 1, -1), 0);
    EXPECT_EQ(ColorMath::smoothstep(0, 1, 2), 1);
    EXPECT_EQ(ColorMath::smoothstep(0, 1, 0.5f), 0.5f);
    // t = (0.9 - 0.85) / 0.15 = 1/3, and t * t * (3 - 2t) = 7/27, about 0.2592593.
    EXPECT_NEAR(ColorMath::smoothstep(0.85f, 1.0f, 0.9f), 0.2592593f, 1e-6f);
    EXPECT_EQ(ColorMath::mix(2, 4, 0.25f), 2.5f);
    EXPECT_EQ(ColorMath::luminance({1, 0, 0}), 0.2126f);
    EXPECT_NEAR(ColorMath::luminance({1, 1, 1}), 1.0f, 1e-6f);
}

TEST(ColorMathTest, OklabOfWhiteBlackAndRoundTrips)
{
    expectNear(ColorMath::srgbToOklab({1, 1, 1}), {1, 0, 0}, 1e-4f);
    EXPECT_EQ(ColorMath::srgbToOklab({0, 0, 0}), (Float3{0, 0, 0}));
    // Published reference: linear red in OKLab.
    expectNear(ColorMath::linearToOklab({1, 0, 0}), {0.627955f, 0.224863f, 0.125846f}, 1e-4f);
    for (Float3 c : {Float3{0.2f, 0.5f, 0.9f}, Float3{-0.1f, 0.3f, 1.2f}, Float3{0.9f, 0.1f, 0.05f}}) {
        expectNear(ColorMath::oklabToLinear(ColorMath::linearToOklab(c)), c, 2e-5f);
        expectNear(ColorMath::oklabToSrgb(ColorMath::srgbToOklab(c)), c, 2e-5f);
    }
    // Negative values take the real cube root, so they survive the round trip.
    EXPECT_LT(ColorMath::oklabToLinear(ColorMath::linearToOklab({-0.2f, 0.1f, 0.1f})).x, 0);
}

TEST(ColorMathTest, LchAndDeltaE)
{
    const Float3 lab{0.6f, 0.1f, -0.05f};
    const Float3 lch = ColorMath::labToLch(lab);
    EXPECT_NEAR(lch.y, std::sqrt(0.1f * 0.1f + 0.05f * 0.05f), 1e-7f);
    EXPECT_NEAR(lch.z, std::atan2(-0.05f, 0.1f), 1e-7f);
    expectNear(ColorMath::lchToLab(lch), lab, 1e-6f);
    EXPECT_EQ(ColorMath::deltaE(lab, lab), 0);
    // The distance is scaled by 100, so the whole lightness range from 0 to 1 measures 100.
    EXPECT_EQ(ColorMath::deltaE({0, 0, 0}, {1, 0, 0}), 100);
}

TEST(ColorMathTest, GamutMapKeepsNearlyInGamutColoursUnclamped)
{
    // Red and blue overshoot the cube by only 0.00005. The mapping must return such a colour
    // exactly as converted, with neither a chroma search nor a clamp.
    const Float3 lab = ColorMath::linearToOklab({-0.00005f, 0.5f, 1.00005f});
    const Float3 mapped = ColorMath::gamutMapToSrgb(lab);
    EXPECT_EQ(mapped, ColorMath::oklabToLinear(lab));
    EXPECT_LT(mapped.x, 0);
    EXPECT_GT(mapped.z, 1);
}

TEST(ColorMathTest, GamutMapReducesChromaOntoTheBoundary)
{
    // Lightness beyond either end has no colour to keep, so it becomes white or black.
    expectNear(ColorMath::gamutMapToSrgb({1.3f, 0, 0}), {1, 1, 1}, 1e-4f);
    EXPECT_EQ(ColorMath::gamutMapToSrgb({-0.5f, 0, 0}), (Float3{0, 0, 0}));

    // Hue 0 with far too much chroma for sRGB. Only chroma may shrink, so lightness 0.7 and hue 0
    // are checked again after converting back.
    const Float3 red = ColorMath::gamutMapToSrgb({0.7f, 0.4f, 0});
    EXPECT_TRUE(inUnitCube(red));
    EXPECT_GT(red.x, red.y);
    EXPECT_GT(red.x, red.z);
    // On the boundary: a channel sits at an edge of the cube, and the hue is kept.
    EXPECT_TRUE(red.x > 0.999f || red.y < 0.001f || red.z < 0.001f);
    const Float3 back = ColorMath::linearToOklab(red);
    EXPECT_NEAR(std::atan2(back.z, back.y), 0, 0.01f);
    EXPECT_NEAR(back.x, 0.7f, 0.002f);
}
