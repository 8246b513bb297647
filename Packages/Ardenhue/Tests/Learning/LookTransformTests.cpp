#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/LookTransform.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ardenhue;

namespace {

// A transform that does nothing: identity curve, neutral bands, empty palette.
LookTransform neutralTransform()
{
    LookTransform t;
    t.curve = LearnedToneCurve::identity();
    t.bands.assign(5, ColourBand());
    t.palette.sectors.assign(12, Float2());
    return t;
}

// A clear change: warm tint everywhere, more chroma, a brighter curve.
LookTransform warmTransform()
{
    LookTransform t = neutralTransform();
    for (ColourBand& band : t.bands) {
        band.tint = Float2(0.01f, 0.03f);
        band.saturation = 1.2f;
    }
    t.curve.y = {0, 0.1f, 0.25f, 0.46f, 0.66f, 0.84f, 0.96f, 1};
    return t;
}

Float3 lab(Float3 rgb) { return ColorMath::srgbToOklab(rgb); }

void expectNear(Float3 a, Float3 b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace

TEST(LookTransform, ToneCurveHitsItsKnotsAndIsContinuous)
{
    LearnedToneCurve curve{{0.02f, 0.1f, 0.23f, 0.41f, 0.6f, 0.77f, 0.9f, 0.97f},
                           {1.1f, 1.0f, 0.95f, 0.9f, 0.92f, 0.88f, 0.7f, 0.5f}};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(curve.apply(LearnedToneCurve::knots[i]), curve.y[i]);
    for (std::size_t i = 1; i < 7; ++i) {
        const float k = LearnedToneCurve::knots[i];
        EXPECT_NEAR(curve.apply(std::nextafter(k, 2.0f)), curve.y[i], 1e-5f);
    }
    EXPECT_EQ(curve.apply(-0.5f), 0.02f);
    EXPECT_EQ(curve.apply(1.5f), 0.97f);
    const LearnedToneCurve identity = LearnedToneCurve::identity();
    for (const float x : {0.03f, 0.3f, 0.55f, 0.9f})
        EXPECT_NEAR(identity.apply(x), x, 1e-6f);
}

TEST(LookTransform, StrengthZeroLeavesColoursAndBlackAndWhiteKeepTheirNeutrality)
{
    const LookTransform warm = warmTransform();
    for (const Float3 c : {Float3(0.2f, 0.5f, 0.7f), Float3(0.9f, 0.4f, 0.1f), Float3(0.5f), Float3(0.05f, 0.1f, 0.02f)})
        expectNear(warm.apply(c, 0), c, 2e-5f);
    // Pure black and pure white get no colour change, only the curve (which keeps its ends).
    expectNear(warm.apply(Float3(0)), Float3(0), 1e-6f);
    expectNear(warm.apply(Float3(1)), Float3(1), 2e-5f);
    // In between, the change applies: warmer and brighter.
    const Float3 grey = lab(warm.apply(Float3(0.5f)));
    EXPECT_GT(grey.z, 0.02f);
    EXPECT_GT(grey.x, lab(Float3(0.5f)).x);
}

TEST(LookTransform, SaturatedColoursGetLessOfTheChange)
{
    LookTransform t = neutralTransform();
    for (ColourBand& band : t.bands)
        band.tint = Float2(0, 0.02f);
    t.curve.y = {0, 0.1f, 0.25f, 0.46f, 0.66f, 0.84f, 0.96f, 1};
    // An in-gamut colour of chroma 0.258, inside sRGB with room to spare: damping g = 0.44 of the
    // change, and the fade φ scales the tint further.
    const Float3 input(0.85f, 0.25f, 0.9f);
    const Float3 in = lab(input);
    const float C = std::hypot(in.y, in.z);
    ASSERT_GE(C, 0.24f);
    const Float3 out = lab(t.apply(input));
    const float fade = 1 / (1 + C * C / 0.0196f);
    EXPECT_NEAR(out.z - in.z, 0.44f * fade * 0.02f, 2e-4f);
    EXPECT_NEAR(out.x - in.x, 0.44f * (t.curve.apply(in.x) - in.x), 2e-4f);
}

TEST(LookTransform, SkinTonesKeepMostOfTheirHue)
{
    LookTransform t = neutralTransform();
    for (ColourBand& band : t.bands)
        band.tint = Float2(-0.02f, 0.02f); // turns hue and changes chroma
    const Float3 skinLab = ColorMath::lchToLab(Float3(0.6f, 0.08f, 0.8203047f));
    const Float3 skin = ColorMath::oklabToSrgb(skinLab);
    t.protect = false;
    const Float3 free = lab(t.apply(skin));
    t.protect = true;
    const Float3 kept = lab(t.apply(skin));
    // Full skin weight: 60 % of the tangential and 20 % of the radial displacement are removed.
    const Float2 u(skinLab.y / 0.08f, skinLab.z / 0.08f);
    const Float2 dFree(free.y - skinLab.y, free.z - skinLab.z);
    const Float2 dKept(kept.y - skinLab.y, kept.z - skinLab.z);
    const auto radial = [&](Float2 d) { return d.x * u.x + d.y * u.y; };
    const auto tangential = [&](Float2 d) { return -d.x * u.y + d.y * u.x; };
    EXPECT_NEAR(tangential(dKept), 0.4f * tangential(dFree), 2e-4f);
    EXPECT_NEAR(radial(dKept), 0.8f * radial(dFree), 2e-4f);
}

TEST(LookTransform, MonochromePathGreysAndTones)
{
    LookTransform t = neutralTransform();
    t.mono = true;
    t.kind = LearnedLookKind::monochromeClassic;
    const Float3 colour(0.8f, 0.3f, 0.2f);
    // Strength 0 still gives the grey of the kind's mix, with no tone change.
    const Float3 grey = t.apply(colour, 0);
    EXPECT_EQ(grey.x, grey.y);
    EXPECT_EQ(grey.y, grey.z);
    const Float3 linear = ColorMath::srgbToLinear(colour);
    EXPECT_NEAR(ColorMath::srgbToLinear(grey.x), 0.2126f * linear.x + 0.7152f * linear.y + 0.0722f * linear.z, 1e-5f);
    t.kind = LearnedLookKind::monochromeDramatic;
    EXPECT_NEAR(ColorMath::srgbToLinear(t.apply(colour, 0).x), 0.5f * linear.x + 0.47f * linear.y + 0.03f * linear.z,
                1e-5f);
    // keepColour keeps 42 % of the chroma.
    t.keepColour = true;
    const Float3 in = lab(colour);
    const Float3 kept = lab(t.apply(colour, 0));
    EXPECT_NEAR(kept.y, 0.42f * in.y, 2e-3f);
    EXPECT_NEAR(kept.z, 0.42f * in.z, 2e-3f);
    // A band tint tones the grey.
    t.keepColour = false;
    for (ColourBand& band : t.bands)
        band.tint = Float2(0.004f, 0.012f);
    const Float3 toned = lab(t.apply(Float3(0.5f)));
    EXPECT_NEAR(toned.y, 0.004f, 5e-4f);
    EXPECT_NEAR(toned.z, 0.012f, 5e-4f);
}

TEST(LookTransform, OutputStaysInTheUnitCube)
{
    LookTransform t = warmTransform();
    for (ColourBand& band : t.bands) {
        band.saturation = 1.35f;
        band.tint = Float2(0.05f, -0.06f);
    }
    for (const Float3 c : {Float3(-0.01f, 0.5f, 1.02f), Float3(1.02f, -0.01f, 0.3f), Float3(0, 0, 1), Float3(1, 0, 0),
                           Float3(0.1f, 0.9f, 0.05f)}) {
        const Float3 out = t.apply(c);
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(out[i], 0.0f);
            EXPECT_LE(out[i], 1.0f);
        }
    }
    // Slightly out-of-range inputs are decoded with their sign and the output clamped.
    EXPECT_EQ(neutralTransform().apply(Float3(1.02f), 0), Float3(1));
    EXPECT_EQ(neutralTransform().apply(Float3(-0.01f), 0), Float3(0));
}
