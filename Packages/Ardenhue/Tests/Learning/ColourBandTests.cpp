#include "CandidateTestFeatures.hpp"

#include "Ardenhue/Learning/ColourBand.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ardenhue;
using learningtests::plainFeatures;

namespace {
float length(Float2 v) { return std::hypot(v.x, v.y); }
} // namespace

TEST(ColourBand, MapFadesChromaIncreasesOnly)
{
    const ColourBand plain;
    for (const float fade : {0.0f, 0.5f, 1.0f})
        EXPECT_EQ(plain.map(Float2(0.03f, -0.05f), fade), Float2(0.03f, -0.05f));

    ColourBand up;
    up.saturation = 1.2f;
    EXPECT_NEAR(up.map(Float2(0.1f, 0), 0.5f).x, 0.11f, 1e-7f); // gain 1.1
    ColourBand down;
    down.saturation = 0.8f;
    EXPECT_NEAR(down.map(Float2(0.1f, 0), 0.5f).x, 0.08f, 1e-7f); // gain 0.8 in full

    ColourBand tinted;
    tinted.tint = Float2(0.02f, 0.01f);
    EXPECT_NEAR(tinted.map(Float2(), 0.5f).x, 0.01f, 1e-7f);
    EXPECT_NEAR(tinted.map(Float2(), 0.5f).y, 0.005f, 1e-7f);

    // The local map never contributes more than 0.04, however large it is.
    ColourBand wild;
    wild.displacement = Float2(3, -4);
    wild.matrix = Float3(50, -20, 80);
    for (const Float2 p : {Float2(), Float2(0.2f, 0.1f), Float2(-0.3f, 0.3f)})
        EXPECT_LE(length(wild.map(p, 1) - p), 0.04f + 1e-6f);
}

TEST(ColourBand, ToneKindKeepsColourAndMonoPaletteTonesByZone)
{
    Features f = plainFeatures();
    for (auto& zone : f.zones) {
        zone.mean = Float2(0.01f, 0.02f);
        zone.neutral = Float2(0.004f, 0.006f);
    }
    const auto tone = ColourBand::fit(f, 0.06f, LearnedLookKind::tone, nullptr, 0.8f, 0, false);
    ASSERT_EQ(tone.size(), 5u);
    for (const ColourBand& band : tone) {
        EXPECT_EQ(band.tint, Float2());
        EXPECT_EQ(band.saturation, 1.0f);
    }

    // Monochrome palette: the zone mean (limited to 0.06) × support, cooler shadows, warmer
    // highlights.
    for (auto& zone : f.zones)
        zone.mean = Float2();
    const auto mono = ColourBand::fit(f, 0.06f, LearnedLookKind::palette, nullptr, 0, 0, true);
    ASSERT_EQ(mono.size(), 5u);
    EXPECT_FLOAT_EQ(mono[0].tint.x, -0.007f);
    EXPECT_FLOAT_EQ(mono[0].tint.y, -0.014f);
    EXPECT_EQ(mono[2].tint, Float2());
    EXPECT_FLOAT_EQ(mono[4].tint.x, 0.007f);
    EXPECT_FLOAT_EQ(mono[4].tint.y, 0.014f);
    for (const ColourBand& band : ColourBand::fit(f, 0.06f, LearnedLookKind::monochromeClassic, nullptr, 0, 0, true))
        EXPECT_EQ(band, ColourBand());
    // A toned monochrome of a nearly neutral picture gets a faint warm tone.
    f.summary.medianChroma = 0.002f;
    for (const ColourBand& band : ColourBand::fit(f, 0.06f, LearnedLookKind::monochromeToned, nullptr, 0, 0, true))
        EXPECT_EQ(band.tint, Float2(0.003f, 0.009f));
    EXPECT_TRUE(ColourBand::fit(Features{}, 0.06f, LearnedLookKind::balanced, nullptr, 1, 0, false).empty());
}

TEST(ColourBand, ColourKindsTintTowardTheNeutralCastWithinTheirLimits)
{
    Features f = plainFeatures();
    for (auto& zone : f.zones) {
        zone.reliability = 1;
        zone.neutral = Float2(0.01f, 0.03f); // a clear warm cast of the neutrals
    }
    const auto balanced = ColourBand::fit(f, 0.06f, LearnedLookKind::balanced, nullptr, 0.8f, 0, false);
    const auto expressive = ColourBand::fit(f, 0.06f, LearnedLookKind::expressive, nullptr, 0.8f, 0, false);
    ASSERT_EQ(balanced.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GT(balanced[i].tint.y, 0);
        EXPECT_LE(length(balanced[i].tint), 0.022f + 1e-6f);
        EXPECT_LE(length(expressive[i].tint), 0.084f + 1e-6f);
        EXPECT_GT(length(expressive[i].tint), length(balanced[i].tint));
    }
    EXPECT_LE(length(balanced[2].tint), 0.012f + 1e-6f); // the midtone limit is tighter
}

TEST(ColourBand, MatchWithoutAffinityMovesOnlyTheTint)
{
    const Zone target{Float2(0.01f, 0.02f), Float3(0.002f, 0.0005f, 0.001f), 1, Float2(0.001f, 0.002f), 0.8f, 0.05f};
    const Zone reference{Float2(0.03f, -0.01f), Float3(0.001f, 0, 0.003f), 1, Float2(0.006f, -0.004f), 0.6f, 0.05f};
    ColourBand band;
    band.tint = Float2(0.002f, 0.001f);
    band.saturation = 1.2f;
    band.match(target, reference, 0);
    EXPECT_EQ(band.origin, target.mean);
    EXPECT_EQ(band.displacement, Float2());
    EXPECT_EQ(band.matrix, Float3());
    EXPECT_EQ(band.saturation, 1.2f);
    // D = min(reliability) × support × 0.46; o = (neutral difference − tint), limited to 0.021.
    const Float2 o = Float2(0.005f - 0.002f, -0.006f - 0.001f);
    EXPECT_NEAR(band.tint.x, 0.002f + 0.6f * 0.46f * o.x, 1e-7f);
    EXPECT_NEAR(band.tint.y, 0.001f + 0.6f * 0.46f * o.y, 1e-7f);
}

TEST(ColourBand, MatchMapsBetweenZoneGaussians)
{
    const Zone zone{Float2(0.02f, 0.01f), Float3(0.002f, 0.0004f, 0.001f), 0.8f, Float2(), 0.5f, 0.05f};
    ColourBand same;
    same.match(zone, zone, 1);
    // Equal zones: A is the identity, so the matrix is zero (within rounding).
    EXPECT_NEAR(same.matrix.x, 0, 1e-6f);
    EXPECT_NEAR(same.matrix.y, 0, 1e-6f);
    EXPECT_NEAR(same.matrix.z, 0, 1e-6f);
    EXPECT_EQ(same.displacement, Float2());

    // A wider reference stretches; the stretch is clamped to 1.55 at most.
    Zone wide = zone;
    wide.covariance = Float3(0.02f, 0, 0.01f);
    wide.mean = Float2(0.2f, 0);
    ColourBand stretched;
    stretched.match(zone, wide, 1);
    const float B = 0.8f * 0.86f;
    EXPECT_GT(stretched.matrix.x, 0);
    EXPECT_LE(stretched.matrix.x, B * 0.55f + 1e-5f);
    EXPECT_NEAR(length(stretched.displacement), B * 0.065f, 1e-6f); // limited shift
    EXPECT_NEAR(stretched.saturation, 1, 1e-7f);

    // A zone with support 0.05 in either photo gets no local map.
    Zone thin = wide;
    thin.support = 0.05f;
    ColourBand none;
    none.match(zone, thin, 1);
    EXPECT_EQ(none.matrix, Float3());

    // A degenerate covariance leaves the matrix zero rather than dividing by zero.
    Zone flat = zone;
    flat.covariance = Float3(0, 0.01f, 0); // determinant below zero after regularising
    ColourBand degenerate;
    degenerate.match(flat, zone, 1);
    EXPECT_EQ(degenerate.matrix, Float3());
}
