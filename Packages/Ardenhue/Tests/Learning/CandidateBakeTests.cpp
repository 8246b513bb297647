#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/CubeDescription.hpp"
#include "Ardenhue/Learning/LookTransform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace ardenhue;

namespace {

LookTransform neutralTransform(LearnedLookKind kind = LearnedLookKind::balanced)
{
    LookTransform t;
    t.kind = kind;
    t.curve = LearnedToneCurve::identity();
    t.bands.assign(5, ColourBand());
    t.palette.sectors.assign(12, Float2());
    return t;
}

// A grey transform whose curve falls by `drop` between L 0.4 and 0.6: at strength s the ramp
// there keeps rising while 0.2 × (1 − s) > s × drop.
LookTransform fallingGrey(LearnedLookKind kind, float drop)
{
    LookTransform t = neutralTransform(kind);
    t.mono = true;
    t.curve.y = {0, 0.08f, 0.2f, 0.5f, 0.5f - drop, 0.8f, 0.94f, 1};
    t.curve.tangent = {1, 1, 1.5f, -5 * drop, -5 * drop, 1.5f, 1, 1};
    return t;
}

CubeLUT cubeOf(int n, const CubeLUT::ColorFunction& f) { return CubeLUT::bake(n, "test", f); }

bool contains(const std::vector<LookDescriptor>& words, LookDescriptor w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

} // namespace

TEST(CandidateBake, IdentityIsValidAtEverySizeAndHasNoDescriptors)
{
    for (const int n : {17, 18, 24, 32, 33, 47, 64, 65}) {
        const CubeLUT identity = CubeLUT::identity(n);
        EXPECT_TRUE(LookTransform::valid(identity, false)) << n;
        EXPECT_TRUE(LookTransform::valid(identity, true)) << n;
        if (n == 17 || n == 33 || n == 65) {
            EXPECT_TRUE(describe(identity, false).empty()) << n;
        }
    }
    EXPECT_EQ(describe(CubeLUT::identity(33), true), std::vector<LookDescriptor>{LookDescriptor::monochrome});
}

TEST(CandidateBake, SafetyCheckRejectsOutOfRangeJumpsClippingAndDarkeningRamps)
{
    CubeLUT outside = CubeLUT::identity(17);
    outside.mutableTable()[17 * 17 * 8 + 17 * 8 + 8] = Float3(1.0001f, 0.5f, 0.5f);
    EXPECT_FALSE(LookTransform::valid(outside, false));
    CubeLUT nan = CubeLUT::identity(17);
    nan.mutableTable()[100].y = std::nanf("");
    EXPECT_FALSE(LookTransform::valid(nan, true));

    // Neighbours 0.2 apart in sRGB (above 2/32 + 0.12) but close in OKLab are no jump: a pale
    // yellow made more yellow...
    CubeLUT near = CubeLUT::identity(33);
    const std::size_t j = 33 * 33 * 8 + 33 * 30 + 30; // (0.9375, 0.9375, 0.25)
    near.mutableTable()[j] = Float3(0.9375f, 0.9375f, 0.05f);
    const Float3 red = near.table()[j - 1];
    ASSERT_GT(std::hypot(red.x - 0.9375f, red.z - 0.05f), 2.0f / 32 + 0.12f);
    ASSERT_LT(ColorMath::deltaE(ColorMath::srgbToOklab(near.table()[j]), ColorMath::srgbToOklab(red)), 100.0f / 32 + 4);
    EXPECT_TRUE(LookTransform::valid(near, true));
    // ... while a far one is.
    near.mutableTable()[j] = Float3(0.9375f, 0.3f, 0.25f);
    EXPECT_FALSE(LookTransform::valid(near, true));

    // Too many clipped entries: a smooth contrast stretch that clips two lattice planes at each
    // end (2716 clipped entries at size 17, where 1947 are allowed) but jumps nowhere.
    const auto stretch = [](float v) { return std::clamp((v - 0.1f) * 1.25f, 0.0f, 1.0f); };
    const CubeLUT clipped = cubeOf(17, [&](Float3 c) { return Float3(stretch(c.x), stretch(c.y), stretch(c.z)); });
    EXPECT_FALSE(LookTransform::valid(clipped, true));
    // One plane at each end is still allowed.
    const auto gentle = [](float v) { return std::clamp((v - 0.03f) * 1.07f, 0.0f, 1.0f); };
    EXPECT_TRUE(LookTransform::valid(cubeOf(17, [&](Float3 c) { return Float3(gentle(c.x), gentle(c.y), gentle(c.z)); }), true));

    // A grey ramp that darkens anywhere fails, also for monochrome looks.
    const CubeLUT dip = cubeOf(33, [](Float3 c) {
        const float m = (c.x + c.y + c.z) / 3;
        return m > 0.49f && m < 0.56f ? c - Float3(0.04f) : c; // greys 0.5 and 0.53 fall below 0.47
    });
    EXPECT_FALSE(LookTransform::valid(dip, true));
    EXPECT_FALSE(LookTransform::valid(dip, false));
}

TEST(CandidateBake, HueRingOnlyForColourLooks)
{
    // Everything to a rising grey: valid as monochrome, not as a colour look.
    const CubeLUT grey = cubeOf(17, [](Float3 c) {
        const float Y = ColorMath::luminance(ColorMath::srgbToLinear(c));
        return Float3(ColorMath::linearToSrgb(Y));
    });
    EXPECT_TRUE(LookTransform::valid(grey, true));
    EXPECT_FALSE(LookTransform::valid(grey, false));
    // A hue turned backwards fails the ring.
    const CubeLUT mirrored = cubeOf(17, [](Float3 c) {
        Float3 lab = ColorMath::srgbToOklab(c);
        lab.z = -lab.z;
        return ColorMath::oklabToSrgb(lab);
    });
    EXPECT_FALSE(LookTransform::valid(mirrored, false));
}

TEST(CandidateBake, TriesTheScheduleUntilACubePasses)
{
    // Valid at full strength.
    const auto [plain, full] = neutralTransform().bake(17);
    EXPECT_EQ(full, 1.0f);
    EXPECT_EQ(plain.title, "balanced");
    EXPECT_EQ(plain.size(), 17);

    // Falls at 1, rises at 0.5.
    const auto [half, s] = fallingGrey(LearnedLookKind::monochromeClassic, 0.1f).bake(17);
    EXPECT_EQ(s, 0.5f);
    EXPECT_EQ(half.title, "monochromeClassic");

    // An expressive transform is tried at 0.82 after 1.
    EXPECT_EQ(fallingGrey(LearnedLookKind::expressive, 0.01f).bake(17).second, 0.82f);
    EXPECT_EQ(fallingGrey(LearnedLookKind::expressive, 0.1f).bake(17).second, 0.5f);
    EXPECT_EQ(fallingGrey(LearnedLookKind::balanced, 0.01f).bake(17).second, 0.5f);

    // Nothing passes: the identity cube with strength 0, titled by the kind.
    LookTransform hopeless = neutralTransform(LearnedLookKind::tone);
    hopeless.mono = true;
    hopeless.curve.y = {0, 0.7f, 0.1f, 0.7f, 0.1f, 0.7f, 0.1f, 1};
    hopeless.curve.tangent.assign(8, 0.0f);
    const auto [fallback, zero] = hopeless.bake(17);
    EXPECT_EQ(zero, 0.0f);
    EXPECT_EQ(fallback, CubeLUT::identity(17, "tone"));
}

TEST(CandidateBake, SerialAndParallelSlicesGiveTheSameBytes)
{
    LookTransform t = neutralTransform(LearnedLookKind::colour);
    for (ColourBand& band : t.bands) {
        band.tint = Float2(0.01f, -0.02f);
        band.saturation = 1.15f;
    }
    t.protect = true;
    const auto parallel = t.bake(33);
    const auto serial = t.bake(33, {}, LearningExecution::serial);
    EXPECT_EQ(parallel.second, serial.second);
    ASSERT_EQ(parallel.first.table().size(), serial.first.table().size());
    EXPECT_EQ(std::memcmp(parallel.first.table().data(), serial.first.table().data(),
                          serial.first.table().size() * sizeof(Float3)),
              0);
}

TEST(CandidateBake, CancellationStopsTheBake)
{
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(neutralTransform().bake(17, stopped.get_token()), CancellationError);
    EXPECT_THROW(LookTransform::valid(CubeLUT::identity(17), false, stopped.get_token()), CancellationError);

    // Requested during bakes: the next blue slice throws.
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        source.request_stop();
    });
    bool cancelled = false;
    for (int run = 0; run < 10000 && !cancelled; ++run) {
        try {
            neutralTransform().bake(33, source.get_token(), LearningExecution::serial);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    canceller.join();
    EXPECT_TRUE(cancelled);
}

TEST(CandidateBake, DescriptorsNameWhatTheCubeDoes)
{
    // A faded, warm-shadow, cool-highlight look with muted colour.
    const CubeLUT look = cubeOf(33, [](Float3 c) {
        Float3 lab = ColorMath::srgbToOklab(c);
        const float L = lab.x;
        lab.x = 0.05f + 0.88f * L;
        lab.y *= 0.8f;
        lab.z = lab.z * 0.8f + 0.02f * (1 - L) - 0.02f * L;
        return ColorMath::oklabToSrgb(lab);
    });
    const auto words = describe(look, false);
    EXPECT_EQ(words, (std::vector<LookDescriptor>{LookDescriptor::liftedBlacks, LookDescriptor::softHighlights,
                                                  LookDescriptor::lowerContrast, LookDescriptor::warmShadows,
                                                  LookDescriptor::coolHighlights, LookDescriptor::mutedColours}));

    // Teal shadows, richer colours with green held back.
    const CubeLUT teal = cubeOf(33, [](Float3 c) {
        Float3 lab = ColorMath::srgbToOklab(c);
        const bool green = lab.y < -0.02f && lab.z > 0.02f;
        lab.y *= green ? 0.85f : 1.25f;
        lab.z *= green ? 0.85f : 1.25f;
        if (lab.x < 0.4f) {
            lab.y -= 0.02f;
            lab.z -= 0.02f;
        }
        return ColorMath::oklabToSrgb(lab);
    });
    const auto tealWords = describe(teal, false);
    EXPECT_TRUE(contains(tealWords, LookDescriptor::tealShadows));
    EXPECT_TRUE(contains(tealWords, LookDescriptor::richColours));
    EXPECT_TRUE(contains(tealWords, LookDescriptor::mutedGreens));

    // A warm-toned grey: monochrome, then sepia.
    const CubeLUT sepia = cubeOf(33, [](Float3 c) {
        const float L = ColorMath::srgbToOklab(c).x;
        return ColorMath::oklabToSrgb(Float3(L, 0.01f * L, 0.03f * L));
    });
    EXPECT_EQ(describe(sepia, true), (std::vector<LookDescriptor>{LookDescriptor::monochrome, LookDescriptor::sepiaTone}));
}
