#include "CandidateTestFeatures.hpp"

#include "Ardenhue/Learning/Mood.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ardenhue;
using learningtests::plainFeatures;

namespace {
StyleEstimate clearStyle()
{
    StyleEstimate style;
    style.shifts.assign(5, Float3(0.05f, 0.02f, 0.03f));
    style.saturation = 0.2f;
    style.evidence = 1;
    return style;
}
} // namespace

TEST(Mood, WeightIsOneWithoutAStyleEstimateAndFallsWithAClearOne)
{
    Features f = plainFeatures();
    for (auto& zone : f.zones)
        zone.mean = Float2(0.001f, 0.002f);
    EXPECT_EQ(Mood(f).weight, 1.0f);
    f.style = clearStyle();
    EXPECT_EQ(Mood(f).weight, 0.0f); // no strong coherent cast to keep it up
    // A strong, coherent cast keeps some trust in the picture's own mood.
    for (auto& zone : f.zones) {
        zone.mean = Float2(0.02f, 0.08f);
        zone.covariance = Float3();
    }
    EXPECT_NEAR(Mood(f).weight, 0.8f, 1e-6f);
}

TEST(Mood, TintsLeanOnTheOverallCastWhereSupportIsThin)
{
    Features f = plainFeatures();
    for (auto& zone : f.zones)
        zone.covariance = Float3();
    f.zones[0] = {Float2(0.04f, 0.02f), Float3(), 1, {}, 0, 0.05f};
    f.zones[1] = {Float2(0.04f, 0.02f), Float3(), 1, {}, 0, 0.05f};
    f.zones[2] = {Float2(0.5f, 0.5f), Float3(0.01f, 0, 0.01f), 0, {}, 0, 0.05f}; // no support
    f.zones[3] = {Float2(-0.04f, 0.02f), Float3(), 1, {}, 0, 0.05f};              // greenish
    f.zones[4] = {Float2(0.04f, 0.02f), Float3(), 1, {}, 0, 0.05f};
    const Mood mood(f);
    ASSERT_EQ(mood.tints.size(), 5u);
    // Full support: the zone's own mean, coherence 1 (no spread).
    EXPECT_FLOAT_EQ(mood.tints[0].x, 0.04f);
    EXPECT_FLOAT_EQ(mood.tints[0].y, 0.02f);
    // No support: 0.8 × the overall cast, scaled by 0.45 + 0.55 × coherence.
    const Float2 cast(0.08f / 4, 0.08f / 4);
    const float m = std::sqrt(0.5f), c = m / std::sqrt(m * m + 0.02f);
    EXPECT_NEAR(mood.tints[2].x, 0.8f * cast.x * (0.45f + 0.55f * c), 1e-6f);
    EXPECT_NEAR(mood.tints[2].y, 0.8f * cast.y * (0.45f + 0.55f * c), 1e-6f);
    // A negative a enters at half strength; a positive one does not.
    EXPECT_FLOAT_EQ(mood.tints[3].x, -0.02f);
    EXPECT_FLOAT_EQ(mood.tints[3].y, 0.02f);
}

TEST(Mood, SaturationFollowsChroma)
{
    Features f = plainFeatures();
    const auto saturation = [&](float chroma) {
        f.chroma = chroma;
        return Mood(f).saturation;
    };
    EXPECT_FLOAT_EQ(saturation(0.06f), 1.0f);
    EXPECT_FLOAT_EQ(saturation(0.0f), 0.72f);
    EXPECT_FLOAT_EQ(saturation(0.5f), 1.22f);
    // A strong coherent cast lowers it by up to a fifth.
    for (auto& zone : f.zones) {
        zone.mean = Float2(0.02f, 0.08f);
        zone.covariance = Float3();
    }
    EXPECT_NEAR(saturation(0.06f), 0.8f, 1e-6f);
}

TEST(Mood, TypicalQuantilesAscend)
{
    EXPECT_EQ(Mood::typical.size(), 9u);
    EXPECT_TRUE(std::is_sorted(Mood::typical.begin(), Mood::typical.end()));
    EXPECT_EQ(Mood::typical.front(), 0.13f);
    EXPECT_EQ(Mood::typical.back(), 0.96f);
    EXPECT_TRUE(Mood(Features{}).tints.empty());
}
