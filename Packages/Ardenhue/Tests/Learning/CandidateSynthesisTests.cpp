#include "CandidateTestFeatures.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/LookLearner.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ardenhue;
using learningtests::plainFeatures;

namespace {

const auto& knots = LearnedToneCurve::knots;

Features monoFeatures(bool uncertain)
{
    Features f = plainFeatures();
    f.summary.isMonochrome = true;
    f.uncertainMono = uncertain;
    f.warnings = {LearningWarning::monochromeReference};
    return f;
}

} // namespace

TEST(CandidateSynthesis, Confidence)
{
    Features f = plainFeatures();
    f.quality = 0.8f;
    f.diversity = 2.5f; // f = 0.5
    for (std::size_t i = 0; i < 5; ++i)
        f.zones[i].reliability = 0.1f * static_cast<float>(i); // sum 1
    const LookConfidence colour = LookLearner::confidence(f, false);
    EXPECT_FLOAT_EQ(colour.tone, (0.65f + 0.23f * 0.5f) * 0.8f);
    EXPECT_FLOAT_EQ(colour.tint, 0.2f * 0.8f);
    EXPECT_FLOAT_EQ(colour.saturation, (0.32f + 0.58f * 0.5f) * 0.8f);
    EXPECT_FLOAT_EQ(colour.palette, 0.75f * 0.5f * 0.8f);
    EXPECT_FLOAT_EQ(colour.overall,
                    0.35f * colour.tone + 0.3f * colour.tint + 0.2f * colour.saturation + 0.15f * colour.palette);

    f.warnings = {LearningWarning::possibleLogFootage};
    EXPECT_FLOAT_EQ(LookLearner::confidence(f, false).tone, (0.65f + 0.23f * 0.5f) * 0.8f * 0.6f);

    const LookConfidence certain = LookLearner::confidence(monoFeatures(false), true);
    EXPECT_FLOAT_EQ(certain.tone, 0.94f);
    EXPECT_EQ(certain.saturation, 0.0f);
    EXPECT_EQ(certain.palette, 0.0f);
    EXPECT_EQ(certain.overall, certain.tone);
    const LookConfidence uncertain = LookLearner::confidence(monoFeatures(true), true);
    EXPECT_FLOAT_EQ(uncertain.overall, 0.94f * 0.46f); // always below the low-confidence line
    EXPECT_LT(uncertain.overall, 0.46f);
}

TEST(CandidateSynthesis, KindsAndFlags)
{
    const LookLearner learner;
    const Features colour = plainFeatures();
    LearningOptions options;
    options.protectSkinTones = false;
    const auto plain = learner.transforms(colour, nullptr, options);
    ASSERT_EQ(plain.size(), 5u);
    EXPECT_EQ(plain[4].kind, LearnedLookKind::palette);
    for (const LookTransform& t : plain) {
        EXPECT_FALSE(t.protect);
        EXPECT_FALSE(t.mono);
        EXPECT_EQ(t.bands.size(), 5u);
        EXPECT_EQ(t.palette.sectors.size(), 12u);
    }
    EXPECT_EQ(learner.transforms(colour, &colour, {})[4].kind, LearnedLookKind::match);

    // Only an uncertain monochrome reference keeps colour, and only in the fifth candidate.
    for (const bool uncertain : {false, true}) {
        const auto mono = learner.transforms(monoFeatures(uncertain), nullptr, {});
        EXPECT_EQ(mono[0].kind, LearnedLookKind::monochromeClassic);
        EXPECT_EQ(mono[3].kind, LearnedLookKind::monochromeToned);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(mono[i].mono);
            EXPECT_EQ(mono[i].keepColour, uncertain && i == 4);
        }
    }
    options.allowMonochrome = false;
    EXPECT_FALSE(learner.transforms(monoFeatures(false), nullptr, options)[0].mono);
}

TEST(CandidateSynthesis, CurvesAreMonotoneAndTheColourCandidateKeepsTone)
{
    const LookLearner learner;
    // A flat, lifted picture and a contrasty one, with and without a style estimate.
    Features flat = plainFeatures();
    flat.lightness = {0.3f, 0.33f, 0.36f, 0.42f, 0.5f, 0.58f, 0.64f, 0.67f, 0.72f};
    flat.tails = {0.28f, 0.75f, 0.05f, 0.07f};
    Features punchy = plainFeatures();
    punchy.lightness = {0.01f, 0.04f, 0.09f, 0.25f, 0.5f, 0.78f, 0.93f, 0.97f, 0.995f};
    punchy.tails = {0.0f, 1.0f, 0.15f, 0.2f};
    StyleEstimate style;
    style.shifts = {Float3(0.04f, 0.01f, 0.02f), Float3(0.02f, 0, 0.01f), Float3(-0.01f, 0, 0), Float3(-0.03f, 0, -0.01f),
                    Float3(-0.05f, -0.01f, -0.02f)};
    style.evidence = 0.9f;
    Features styled = punchy;
    styled.style = style;
    for (const Features* f : {&flat, &punchy, &styled}) {
        const auto candidates = learner.transforms(*f, f == &flat ? &punchy : nullptr, {});
        for (const LookTransform& t : candidates) {
            const auto& y = t.curve.y;
            ASSERT_EQ(y.size(), 8u);
            ASSERT_LE(y[0], 0.72f);
            for (std::size_t i = 1; i < 8; ++i) {
                const float secant = (y[i] - y[i - 1]) / (knots[i] - knots[i - 1]);
                EXPECT_GE(secant, 0.28f - 1e-4f) << rawValue(t.kind) << " " << i;
                EXPECT_LE(secant, 1.85f + 1e-4f) << rawValue(t.kind) << " " << i;
            }
            for (const float tangent : t.curve.tangent)
                EXPECT_GT(tangent, 0) << rawValue(t.kind);
        }
        // The colour candidate's curve is the knots themselves.
        EXPECT_EQ(candidates[1].curve.y, std::vector<float>(knots.begin(), knots.end()));
    }
    // The flat reference lifts blacks and lowers whites; the contrasty one does not lift.
    const auto lifted = learner.transforms(flat, nullptr, {});
    EXPECT_GT(lifted[0].curve.y[0], 0.01f);
    EXPECT_LT(lifted[0].curve.y[7], 1.0f);
    EXPECT_EQ(learner.transforms(punchy, nullptr, {})[0].curve.y[0], 0.0f);
}

TEST(CandidateSynthesis, FadeFollowsTheBlackLiftAndWhiteDrop)
{
    // With the fixed prior (0.175, 0.93, 0.61, 0.06): q0 = 0.175, q8 = 0.93, Tx = 0.15 and
    // Ty = 0.96 give Dx = Dy = 0, so the fade's first factor is smoothstep(−0.01, 0.055, 0).
    Features f = plainFeatures();
    // q7 − q1 = 0.61, the expected range: b = 0 and c = 1.
    f.lightness = {0.175f, 0.2f, 0.27f, 0.41f, 0.57f, 0.73f, 0.78f, 0.81f, 0.93f};
    f.tails = {0.15f, 0.96f, 0.12f, 0.16f};
    const LookLearner learner;
    const float tone = LookLearner::confidence(f, false).tone;
    const float first = ColorMath::smoothstep(-0.01f, 0.055f, 0);
    EXPECT_NEAR(first, 0.064f, 0.0005f);
    // At black only the lift B = 0.085 × k acts (the pull and the contrast vanish at L = 0).
    const float k = first * 0.68f;
    EXPECT_NEAR(learner.transforms(f, nullptr, {})[0].curve.y[0], tone * 0.085f * k, 1e-6f);
    // With min(Dx, Dy) at or below −0.01 the fade is 0: nothing lifts the blacks.
    f.lightness[0] = 0.1f;
    f.tails[0] = 0.1f;
    EXPECT_EQ(learner.transforms(f, nullptr, {})[0].curve.y[0], 0.0f);
}

TEST(CandidateSynthesis, MatchAgainstAnIdenticalTargetHasAffinityQuality)
{
    const LookLearner learner;
    Features f = plainFeatures();
    f.quality = 0.7f;
    for (std::size_t i = 0; i < 5; ++i) {
        f.zones[i].mean = Float2(0.01f * static_cast<float>(i), -0.005f);
        f.zones[i].neutral = Float2(0.003f, 0.004f);
    }
    const auto candidates = learner.transforms(f, &f, {});
    const LookConfidence conf = LookLearner::confidence(f, false);
    EXPECT_EQ(candidates[4].bands,
              ColourBand::fit(f, 0.06f, LearnedLookKind::match, &f, conf.saturation, std::sqrt(0.7f * 0.7f), false));
}

TEST(CandidateSynthesis, TangentsOfFlatOrTurningSegmentsAreZeroNotNaN)
{
    // Two flat segments meet at 0.6: their secants sum to 0.
    const LearnedToneCurve flat = LearnedToneCurve::throughKnots({0, 0.08f, 0.2f, 0.5f, 0.5f, 0.5f, 0.94f, 1});
    EXPECT_EQ(flat.tangent[4], 0.0f);
    // Equal and opposite secants (0.1 up, then 0.1 down over equal gaps) also sum to 0.
    const LearnedToneCurve turning = LearnedToneCurve::throughKnots({0, 0.08f, 0.2f, 0.3f, 0.5f, 0.3f, 0.94f, 1});
    for (const float t : turning.tangent)
        EXPECT_TRUE(std::isfinite(t));
    for (const float x : {0.5f, 0.55f, 0.6f, 0.65f})
        EXPECT_TRUE(std::isfinite(flat.apply(x)));
    // Ordinary secants: first and last secant at the ends, harmonic means inside.
    const LearnedToneCurve identity = LearnedToneCurve::throughKnots({0, 0.08f, 0.2f, 0.4f, 0.6f, 0.8f, 0.94f, 1});
    for (const float t : identity.tangent)
        EXPECT_NEAR(t, 1.0f, 1e-5f);
}
