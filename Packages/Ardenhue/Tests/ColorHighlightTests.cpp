/*
 * Checks `ColorHighlight` against numbers worked out by hand. Most tests build OKLab colours from
 * lightness, chroma and hue, so that a case can sit just inside or outside one limit, then look at
 * the match weight, the applied colour, the pull-back of chroma or the JSON form. `apply` takes
 * and returns linear RGB, so those tests convert on the way in and back to OKLab before they
 * compare, which is why they allow small tolerances.
 */
#include "Ardenhue/ColorHighlight.hpp"
#include "Ardenhue/ColorMath.hpp"

#include "Platform/Json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace ardenhue;

namespace {

constexpr float degree = 3.1415925f / 180;

// The OKLab colour of lightness L and chroma C at hue h (radians).
Float3 lch(float L, float C, float h) { return {L, C * std::cos(h), C * std::sin(h)}; }

float chroma(Float3 lab) { return std::hypot(lab.y, lab.z); }

// Stores the target as sRGB, so the colour matched later has been through a conversion and may
// differ slightly from lab.
ColorHighlight targeting(Float3 lab, bool exact, double highlight, double dim)
{
    ColorHighlight h;
    h.setRgb(ColorMath::oklabToSrgb(lab));
    h.exact = exact;
    h.highlight = highlight;
    h.dim = dim;
    return h;
}

// Only the JSON library's own exceptions count as a refusal; any other type escapes and fails the
// calling test.
bool decodes(const nlohmann::json& j)
{
    try {
        (void)j.get<ColorHighlight>();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

} // namespace

TEST(ColorHighlightTest, IdentityAndLimits)
{
    EXPECT_TRUE(ColorHighlight(0.5, 0.2, 0.1, true, 0, 0).isIdentity());
    // A negative highlight with no dimming counts as no effect.
    EXPECT_TRUE(ColorHighlight(0.5, 0.2, 0.1, true, -10, 0).isIdentity());
    EXPECT_FALSE(ColorHighlight(0.5, 0.2, 0.1, true, 0, 5).isIdentity());
    EXPECT_FALSE(ColorHighlight(0.5, 0.2, 0.1, false, 30, 0).isIdentity());

    const ColorHighlight exact(0, 0, 0, true, 0, 0);
    const ColorHighlight loose(0, 0, 0, false, 0, 0);
    // The limits are held in radians, so they are divided by one degree before the comparison.
    EXPECT_NEAR(exact.limits().hue.x / degree, 6, 1e-4f);
    EXPECT_NEAR(exact.limits().hue.y / degree, 13, 1e-4f);
    EXPECT_NEAR(loose.limits().hue.x / degree, 17, 1e-4f);
    EXPECT_NEAR(loose.limits().hue.y / degree, 33, 1e-4f);
    EXPECT_EQ(exact.limits().chroma.x, 0.45f);
    EXPECT_EQ(loose.limits().light.y, 0.70f);
    EXPECT_EQ(ColorHighlight::grey, (Float2{0.018f, 0.04f}));

    ColorHighlight h(0.25, 0.5, 0.75, false, 0, 0);
    EXPECT_EQ(h.rgb(), (Float3{0.25f, 0.5f, 0.75f}));
    h.setRgb({0.125f, 1, 0});
    // Exact comparison works because 0.125 has an exact binary form in both float and double.
    EXPECT_EQ(h.red, 0.125);
    EXPECT_EQ(h.green, 1.0);
}

TEST(ColorHighlightTest, MatchOfChromaticTargets)
{
    const Float3 target = lch(0.6f, 0.12f, 40 * degree);
    const auto& exact = ColorHighlight::exactLimits;
    const auto& loose = ColorHighlight::looseLimits;
    EXPECT_FLOAT_EQ(ColorHighlight::match(target, target, exact), 1);
    EXPECT_FLOAT_EQ(ColorHighlight::match(target, target, loose), 1);

    const Float3 halfChroma = lch(0.6f, 0.06f, 40 * degree);
    // The chroma ratio 0.5 lies just above the exact lower limit of 0.45. The expected 0.104 is
    // the smoothstep value at t = 0.2: 0.04 × 2.6.
    EXPECT_NEAR(ColorHighlight::match(halfChroma, target, exact), 0.104f, 1e-4f);
    EXPECT_NEAR(ColorHighlight::match(halfChroma, target, loose), 1, 1e-6f);

    // 53.01° is 13.01° from the target, just past the exact outer limit of 13° but inside the
    // loose inner limit of 17°. The 6.99° case is 33.01° away, just past the loose outer limit.
    EXPECT_EQ(ColorHighlight::match(lch(0.6f, 0.12f, 53.01f * degree), target, exact), 0);
    EXPECT_GT(ColorHighlight::match(lch(0.6f, 0.12f, 53.01f * degree), target, loose), 0.5f);
    EXPECT_EQ(ColorHighlight::match(lch(0.6f, 0.12f, 6.99f * degree), target, loose), 0);
    // Across the ±π seam the hue difference wraps.
    const Float3 seam = lch(0.6f, 0.12f, 179 * degree);
    // The hues are 2° apart across the seam; a plain subtraction would give 358° and no match.
    EXPECT_FLOAT_EQ(ColorHighlight::match(lch(0.6f, 0.12f, -179 * degree), seam, loose), 1);
    // Far in lightness.
    EXPECT_EQ(ColorHighlight::match(lch(0.85f, 0.12f, 40 * degree), target, exact), 0);
}

TEST(ColorHighlightTest, GreyTargetsUseTheGreyRuleAndNeverGiveNaN)
{
    const auto& exact = ColorHighlight::exactLimits;
    const Float3 grey{0.5f, 0, 0};
    // Target chroma exactly 0: the colour rule's chroma ramp has no width.
    EXPECT_EQ(ColorHighlight::match(grey, grey, exact), 1);
    // A distance of 0.01 is below the start of the grey ramp, 0.012, so it matches fully; 0.03 is
    // past its end, 0.028.
    EXPECT_EQ(ColorHighlight::match({0.5f, 0.01f, 0}, grey, exact), 1);
    const float away = ColorHighlight::match({0.5f, 0.02f, 0}, grey, exact);
    EXPECT_FALSE(std::isnan(away));
    // 0.02 is the middle of the ramp, so the expected weight is 0.5.
    EXPECT_NEAR(away, 1 - ColorMath::smoothstep(0.012f, 0.028f, 0.02f), 1e-6f);
    EXPECT_EQ(ColorHighlight::match({0.5f, 0.03f, 0}, grey, exact), 0);
    // Lightness window 0.45 times as wide.
    EXPECT_EQ(ColorHighlight::match({0.6f, 0, 0}, grey, exact), 0);
    EXPECT_EQ(ColorHighlight::match({0.54f, 0, 0}, grey, exact), 1);

    // Chroma below the grey ramp: the grey rule alone, whatever the hue.
    const Float3 nearGrey = lch(0.5f, 0.01f, 1);
    // The two colours are about 0.0107 apart in the (a, b) plane, below 0.012, so both sides are 1
    // although the hues differ by a whole radian.
    EXPECT_EQ(ColorHighlight::match(lch(0.5f, 0.012f, 2), nearGrey, exact),
              (1 - ColorMath::smoothstep(0.012f, 0.028f, std::hypot(0.012f * std::cos(2.0f) - nearGrey.y,
                                                                     0.012f * std::sin(2.0f) - nearGrey.z))));

    const ColorHighlight black(0, 0, 0, true, 100, 50);
    // Black has neither chroma nor lightness, so a ratio to the target's chroma would divide by 0;
    // highlight and dim are both on to run both effects.
    const Float3 out = black.apply({0, 0, 0});
    EXPECT_FALSE(std::isnan(out.x) || std::isnan(out.y) || std::isnan(out.z));
}

TEST(ColorHighlightTest, ApplyLiftsMatchesAndDimsTheRest)
{
    const Float3 lab = lch(0.5f, 0.06f, 30 * degree);
    const ColorHighlight lift = targeting(lab, true, 100, 0);
    const Float3 lifted = ColorMath::linearToOklab(lift.apply(ColorMath::oklabToLinear(lab)));
    // A full highlight on a full match raises lightness from 0.5 to 0.6 and chroma from 0.06 to
    // 0.105.
    EXPECT_NEAR(lifted.x, 0.6f, 1e-4f);
    EXPECT_NEAR(chroma(lifted), 0.06f * 1.75f, 1e-4f);

    const ColorHighlight dimmer = targeting(lab, true, 0, 100);
    // 170° from the target, so the weight is 0 and the full dim applies: lightness falls to 0.29
    // and chroma to 0.
    const Float3 other = lch(0.5f, 0.06f, 200 * degree);
    const Float3 dimmed = ColorMath::linearToOklab(dimmer.apply(ColorMath::oklabToLinear(other)));
    EXPECT_NEAR(dimmed.x, 0.5f * 0.58f, 1e-4f);
    EXPECT_NEAR(chroma(dimmed), 0, 1e-4f);

    // The weight may come from another colour (a smoothed copy of the image).
    const Float3 seen = dimmer.apply(ColorMath::oklabToLinear(other), ColorMath::oklabToLinear(lab));
    const Float3 kept = ColorMath::linearToOklab(seen);
    EXPECT_NEAR(kept.x, other.x, 1e-4f);
    EXPECT_NEAR(chroma(kept), 0.06f, 1e-4f);
}

TEST(ColorHighlightTest, FitPullsBackOnlyAddedChroma)
{
    const Float3 inside{0.6f, 0.05f, 0.02f};
    EXPECT_EQ(ColorHighlight::fit(inside, inside), ColorMath::oklabToLinear(inside));

    const Float3 outside{0.7f, 0.35f, 0.1f};
    // With no chroma added over the base, the result is the plain conversion, even for a colour
    // outside the range. The next case has a base with more chroma than the colour.
    EXPECT_EQ(ColorHighlight::fit(outside, outside), ColorMath::oklabToLinear(outside));
    EXPECT_EQ(ColorHighlight::fit(outside, {0.7f, 0.4f, 0.1f}), ColorMath::oklabToLinear(outside));

    const Float3 base{0.7f, 0.1f, 0.03f};
    const Float3 fitted = ColorMath::linearToOklab(ColorHighlight::fit(outside, base));
    // The base has chroma of about 0.104 and the colour about 0.364; the result must lie between
    // them, since only the added part may be given up.
    EXPECT_GE(chroma(fitted), chroma(base) - 1e-4f);
    EXPECT_LT(chroma(fitted), chroma(outside));
    const Float3 lin = ColorHighlight::fit(outside, base);
    EXPECT_GE(std::min({lin.x, lin.y, lin.z}), -0.01f);
    EXPECT_LE(std::max({lin.x, lin.y, lin.z}), 1.01f);
}

TEST(ColorHighlightTest, JsonIsStrictAndOrdered)
{
    const ColorHighlight h(0.25, 0.5, 0.125, true, 40, 12.5);
    const nlohmann::ordered_json j = h;
    // The ordered type keeps the order in which keys were written, so this pins the stored text,
    // including "40.0" for a whole number.
    EXPECT_EQ(kestrune::json::encode(j), R"({"red":0.25,"green":0.5,"blue":0.125,"exact":true,"highlight":40.0,"dim":12.5})");
    EXPECT_EQ(j.get<ColorHighlight>(), h);
    // The plain JSON type sorts its keys, so this shows that reading doesn't depend on their
    // order.
    EXPECT_EQ(nlohmann::json::parse(kestrune::json::encode(j)).get<ColorHighlight>(), h);

    const nlohmann::json plain = h;
    // Removes one key at a time from a fresh copy, so each refusal is due to that key alone.
    for (const auto& [key, value] : plain.items()) {
        nlohmann::json missing = plain;
        missing.erase(key);
        EXPECT_FALSE(decodes(missing)) << key;
    }
    nlohmann::json wrong = plain;
    // The number 1 isn't accepted as a Boolean, nor false as a number, nor null as a missing
    // value.
    wrong["exact"] = 1;
    EXPECT_FALSE(decodes(wrong));
    wrong = plain;
    wrong["dim"] = false;
    EXPECT_FALSE(decodes(wrong));
    wrong = plain;
    wrong["red"] = nullptr;
    EXPECT_FALSE(decodes(wrong));

    ColorHighlight bad = h;
    bad.highlight = std::nan("");
    // The conversion to JSON throws by itself, before any text is produced.
    EXPECT_THROW((void)nlohmann::json(bad), kestrune::json::EncodingError);
}
