/*
 * Checks how a picture becomes a list of weighted Oklab samples. Sampling first looks for a
 * uniform frame with margin() and leaves it out, then divides the rest into a grid within the
 * sample budget and draws one pixel per cell from a fixed pseudo-random sequence. The samples
 * carry a tile number, a weight, a chroma and a clipped mark, which later statistics rely on. Too
 * little usable material and a requested stop both end in exceptions.
 */
#include "LearningTestPictures.hpp"

#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/LearningError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace ardenhue;
using learningtests::picture;

namespace {

// A framed picture: `left`, `right`, `top` and `bottom` lines of black around a colourful scene.
AnalysisImage framed(int w, int h, int left, int right, int top, int bottom)
{
    // The scene varies in blocks of 7 columns and 5 rows, so no inner line can pass for a
    // continuation of the black frame.
    return picture(w, h, [=](int x, int y) {
        if (x < left || x >= w - right || y < top || y >= h - bottom)
            return Float3(0, 0, 0);
        return Float3(0.35f + 0.1f * ((x / 7) % 3), 0.3f, 0.2f + 0.05f * ((y / 5) % 4));
    });
}

} // namespace

TEST(Sampling, IsDeterministicAndFollowsTheGenerator)
{
    // Each pixel's colour encodes its position, so the drawn positions can be read back.
    const AnalysisImage image = picture(100, 100, [](int x, int y) {
        return Float3(0.05f + 0.009f * x, 0.05f + 0.009f * y, 0.5f);
    });
    const auto first = image.sample(100);
    const auto second = image.sample(100);
    EXPECT_EQ(first.samples, second.samples);
    EXPECT_FALSE(first.border);
    ASSERT_EQ(first.samples.size(), 100u);

    // Repeats the generator with its seed. The state runs on across cells, row by row, and x is
    // drawn before y; changing either order moves the later samples.
    std::uint64_t state = 73419;
    auto draw = [&state](int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 32) % static_cast<std::uint64_t>(n));
    };
    for (int row = 0; row < 10; ++row)
        for (int column = 0; column < 10; ++column) {
            const int x = column * 10 + draw(10);
            const int y = row * 10 + draw(10);
            const Sample& s = first.samples[static_cast<std::size_t>(row * 10 + column)];
            const Float3 rgb = ColorMath::oklabToLinear(s.lab);
            EXPECT_NEAR(rgb.x, 0.05f + 0.009f * x, 1e-4f);
            EXPECT_NEAR(rgb.y, 0.05f + 0.009f * y, 1e-4f);
            // Tiles form a 12 × 12 grid numbered by rows. Pixel (57, 23) gives row 2 and column 6,
            // so tile 30. The integer division must come after the multiplication.
            EXPECT_EQ(s.tile, (y * 12 / 100) * 12 + x * 12 / 100);
            EXPECT_EQ(s.weight, 1.0);
            EXPECT_NEAR(s.chroma, std::hypot(s.lab.y, s.lab.z), 1e-7f);
        }
}

TEST(Sampling, SmallPictureGivesOneSamplePerPixel)
{
    const AnalysisImage image = picture(40, 30, learningtests::scene);
    EXPECT_EQ(image.sample(49152).samples.size(), 1200u);
    // The grid never holds more cells than the budget.
    EXPECT_LE(image.sample(50).samples.size(), 50u);
    // An extremely flat picture must still use its whole budget, although a grid with square cells
    // would not fit into two rows.
    EXPECT_EQ(picture(1000, 2, learningtests::scene).sample(100).samples.size(), 100u);
}

TEST(Sampling, TrimsAUniformFrame)
{
    const AnalysisImage image = framed(1000, 1000, 40, 40, 40, 40);
    // The flag selects the direction: false measures the left and right edges, true the top and
    // bottom.
    EXPECT_EQ(image.margin(false, {}), 40);
    EXPECT_EQ(image.margin(true, {}), 40);
    const auto sampled = image.sample(49152);
    EXPECT_TRUE(sampled.border);
    for (const Sample& s : sampled.samples)
        ASSERT_GT(s.lab.x, 0.2f);
    // Tiles cover the inner picture.
    EXPECT_EQ(sampled.samples.front().tile, 0);
    // The last tile is 11 × 12 + 11 = 143. Had tiles been counted over the full picture, the
    // trimmed corners would still need to match, so both ends are checked.
    EXPECT_EQ(sampled.samples.back().tile, 143);
}

TEST(Sampling, KeepsPicturesWithoutAMatchingBorder)
{
    struct Case {
        const char* name;
        AnalysisImage image;
        bool vertical;
    };
    // Each case breaks one condition for a frame: similar widths on both sides, more than a single
    // line, an inner scene that differs, opaque edge pixels, or a large enough picture.
    const std::vector<Case> cases = {
        {"uneven frame", framed(1000, 400, 40, 10, 0, 0), false},
        {"one-line frame", framed(400, 400, 1, 1, 1, 1), false},
        {"one-line frame rows", framed(400, 400, 1, 1, 1, 1), true},
        {"uniform grey", picture(300, 200, [](int, int) { return Float3(0.2f); }), false},
        {"uniform grey rows", picture(300, 200, [](int, int) { return Float3(0.2f); }), true},
        {"transparent edge",
         picture(
             300, 200, [](int x, int) { return x < 20 || x >= 280 ? Float3(0) : Float3(0.4f, 0.3f, 0.2f); },
             [](int x, int) { return x == 0 || x == 299 ? 0.5f : 1.0f; }),
         false},
        {"31 wide", framed(31, 200, 4, 4, 0, 0), false},
        {"15 high", framed(200, 15, 20, 20, 0, 0), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.image.margin(c.vertical, {}), 0) << c.name;
    // Widths of 40 and 38 are close enough to match, and the smaller one is used so that no scene
    // column is lost.
    EXPECT_EQ(framed(1000, 400, 40, 38, 0, 0).margin(false, {}), 38);
    EXPECT_FALSE(picture(300, 200, [](int, int) { return Float3(0.2f); }).sample(1000).border);
}

TEST(Sampling, FailsOnTooFewUsablePixels)
{
    // With an opacity of 0.001, even 4096 pixels add up to only about 4.
    const AnalysisImage clear = picture(64, 64, learningtests::scene, [](int, int) { return 0.001f; });
    try {
        clear.sample(4096);
        FAIL();
    } catch (const LearningFailure& failure) {
        EXPECT_EQ(failure.error(), LearningError::insufficientPixels);
    }
    // 15 pixels are too few; weights below 8 in total too.
    EXPECT_THROW(picture(5, 3, learningtests::scene).sample(100), LearningFailure);
    // Forty pixels at 0.19 weigh 7.6, just under the limit of 8; at 0.21 they weigh 8.4 and pass.
    EXPECT_THROW(picture(10, 4, learningtests::scene, [](int, int) { return 0.19f; }).sample(100), LearningFailure);
    EXPECT_NO_THROW(picture(10, 4, learningtests::scene, [](int, int) { return 0.21f; }).sample(100));
}

TEST(Sampling, MarksClippedPixelsAndMapsOutOfGamutColours)
{
    const AnalysisImage image = picture(8, 4, [](int x, int) {
        switch (x % 4) {
        case 0: return Float3(1, 0, 0);           // a channel at the top
        case 1: return Float3(0.0005f);           // near black
        case 2: return Float3(1.4f, 0.2f, -0.1f); // outside sRGB
        default: return Float3(0.3f, 0.4f, 0.5f);
        }
    });
    const auto samples = image.sample(1000).samples;
    ASSERT_EQ(samples.size(), 32u);
    // Each pixel yields one sample in row order, and the width of 8 is a multiple of 4, so the
    // index modulo 4 gives the column's case.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int kind = static_cast<int>(i % 4);
        EXPECT_EQ(samples[i].clipped, kind != 3) << i;
        if (kind == 2) {
            const Float3 rgb = ColorMath::oklabToLinear(samples[i].lab);
            EXPECT_GE(std::min({rgb.x, rgb.y, rgb.z}), -1e-3f);
            EXPECT_LE(std::max({rgb.x, rgb.y, rgb.z}), 1.001f);
        }
    }
}

TEST(Sampling, HonoursCancellation)
{
    std::stop_source source;
    // The stop is requested before sampling starts, so the outcome does not depend on timing.
    source.request_stop();
    const AnalysisImage image = picture(64, 64, learningtests::scene);
    EXPECT_THROW(image.sample(4096, source.get_token()), CancellationError);
}
