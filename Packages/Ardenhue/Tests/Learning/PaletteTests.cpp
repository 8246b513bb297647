#include "CandidateTestFeatures.hpp"

#include "Ardenhue/Learning/Palette.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ardenhue;
using learningtests::plainFeatures;

namespace {

// Features whose hues gather in sectors 1 and 7 (a strong peak each), with reliable statistics,
// chroma above 0.073 and hue offsets.
Features huedFeatures()
{
    Features f = plainFeatures();
    for (int k = 0; k < 12; ++k) {
        Sector& s = f.sectors[static_cast<std::size_t>(k)];
        s.weight = (k == 1 || k == 7) ? 600 : 160;
        s.sum = s.weight * (k % 2 ? 0.11 : 0.05);
        s.offsets = s.weight * (k % 3 == 0 ? 0.3 : -0.2);
        s.even = s.weight / 2;
        for (int t = 0; t < 10; ++t)
            s.tiles.insert(t * 7 + k);
    }
    return f;
}

Float2 rotated(Float2 p, float angle, float scale)
{
    return scale * Float2(p.x * std::cos(angle) - p.y * std::sin(angle), p.x * std::sin(angle) + p.y * std::cos(angle));
}

} // namespace

TEST(Palette, MapLeavesNeutralsAndUsesTheSectorAtItsCentre)
{
    Palette palette;
    palette.sectors.resize(12);
    for (int k = 0; k < 12; ++k)
        palette.sectors[static_cast<std::size_t>(k)] = Float2(0.01f * static_cast<float>(k + 1), 0.02f * static_cast<float>(k));
    EXPECT_EQ(palette.map(Float2(0.005f, 0.006f), 0.0078f), Float2(0.005f, 0.006f));
    EXPECT_EQ(Palette().map(Float2(0.001f, 0), 0.001f), Float2(0.001f, 0)); // neutral: no entries needed

    // Hue 90° (sector 3) at full effect (C ≥ 0.05): sector 3 alone.
    const Float2 p(0, 0.1f);
    const Float2 out = palette.map(p, 0.1f);
    const Float2 expected = rotated(p, 0.04f, 1.06f);
    EXPECT_NEAR(out.x, expected.x, 2e-6f);
    EXPECT_NEAR(out.y, expected.y, 2e-6f);
    // Hue 180° (x = 18): sector 6 alone.
    const Float2 q(-0.1f, 0);
    const Float2 back = palette.map(q, 0.1f);
    const Float2 expectedBack = rotated(q, 0.07f, 1.12f);
    EXPECT_NEAR(back.x, expectedBack.x, 2e-6f);
    EXPECT_NEAR(back.y, expectedBack.y, 2e-6f);
}

TEST(Palette, KindsShapeTheEntries)
{
    const Features f = huedFeatures();
    const Palette tone(f, LearnedLookKind::tone, 0.8f);
    ASSERT_EQ(tone.sectors.size(), 12u);
    for (const Float2 entry : tone.sectors)
        EXPECT_EQ(entry, Float2());
    EXPECT_EQ(tone.map(Float2(0.05f, 0.07f), 0.086f), Float2(0.05f, 0.07f));

    const Palette balanced(f, LearnedLookKind::balanced, 0.8f);
    const Palette palette(f, LearnedLookKind::palette, 0.8f);
    bool someGain = false;
    for (std::size_t k = 0; k < 12; ++k) {
        // Smoothing is linear, so the 1.55 factor of the gains survives it.
        EXPECT_NEAR(palette.sectors[k].y, 1.55f * balanced.sectors[k].y, 1e-6f);
        someGain = someGain || balanced.sectors[k].y != 0;
        // Rotations are pulled toward the peaks by at most 0.19 rad.
        EXPECT_LE(std::fabs(palette.sectors[k].x - balanced.sectors[k].x), 0.19f + 1e-6f);
    }
    EXPECT_TRUE(someGain);
    EXPECT_NE(palette.sectors, balanced.sectors);

    // Confidence 0: all zero except the palette kind's peak attraction.
    for (const LearnedLookKind kind : {LearnedLookKind::balanced, LearnedLookKind::colour, LearnedLookKind::match})
        for (const Float2 entry : Palette(f, kind, 0).sectors)
            EXPECT_EQ(entry, Float2());
    bool attracted = false;
    for (const Float2 entry : Palette(f, LearnedLookKind::palette, 0).sectors) {
        EXPECT_EQ(entry.y, 0.0f);
        attracted = attracted || entry.x != 0;
    }
    EXPECT_TRUE(attracted);
}

TEST(Palette, WithoutPeaksThePaletteKindOnlyScalesGains)
{
    Features f = huedFeatures();
    for (Sector& s : f.sectors) { // all equal: no sector is above both neighbours
        s.weight = 300;
        s.sum = 300 * 0.11;
        s.even = 150;
    }
    const Palette balanced(f, LearnedLookKind::balanced, 1);
    const Palette palette(f, LearnedLookKind::palette, 1);
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_FLOAT_EQ(palette.sectors[k].x, balanced.sectors[k].x);
        EXPECT_NEAR(palette.sectors[k].y, 1.55f * balanced.sectors[k].y, 1e-6f);
    }
    EXPECT_TRUE(Palette(Features{}, LearnedLookKind::palette, 1).sectors.empty());
}
