/*
 * Checks the histogram's bins and clipping figures on pictures plain enough to work out by hand.
 * Histogram::count takes rows of four-byte pixels that already hold sRGB codes, while
 * Histogram::compute starts from a linear float picture. Both return an optional, which is empty
 * for a picture without pixels. Bin heights are relative to one peak shared by the four lists and
 * stop at 1, whereas the clipping figures are fractions of the counted pixels.
 */
#include "Imaging/Histogram.hpp"

#include "Platform/ColorSpace.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using kestrune::Histogram;
using kestrune::Image;

namespace {

// Lays the codes out as a single row, red first and the fourth byte 0, so the stride equals the
// length of the whole buffer. Going in through count leaves out the sRGB encoding, and the test's
// numbers are the bin indices.
std::optional<Histogram> countPixels(const std::vector<std::array<std::uint8_t, 3>>& pixels)
{
    std::vector<std::uint8_t> bytes;
    for (const auto& p : pixels)
        bytes.insert(bytes.end(), {p[0], p[1], p[2], 0});
    return Histogram::count(bytes.data(), static_cast<int>(pixels.size()), 1, static_cast<long>(bytes.size()));
}

// Inverse of the encoding in compute: a picture filled with this value must land in bin `code`
// again.
float linearForCode(int code)
{
    return kestrune::colorspace::decodeSRGB(static_cast<float>(code) / 255.0f);
}

} // namespace

TEST(HistogramTests, CountsALongEdgeOfAtMost360PixelsAndNeverEnlarges)
{
    EXPECT_EQ(Histogram::countedImage(Image::filled(720, 360, 0.2f, 0.2f, 0.2f)).extent(), (kestrune::IntRect{0, 0, 360, 180}));
    EXPECT_EQ(Histogram::countedImage(Image::filled(100, 50, 0.2f, 0.2f, 0.2f)).extent(), (kestrune::IntRect{0, 0, 100, 50}));

    // Counted at full size: one white pixel of 5000 is exactly one clipped highlight.
    Image image = Image::filled(100, 50, 0, 0, 0);
    float* p = image.pixel(10, 10);
    p[0] = p[1] = p[2] = 1.0f;
    const auto h = Histogram::compute(image);
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(h->clippedHighlights, 1.0f / 5000.0f);
    EXPECT_FLOAT_EQ(h->clippedShadows, 4999.0f / 5000.0f);
}

TEST(HistogramTests, AllBlackFillsBinZeroOfEveryListAndClipsEveryShadow)
{
    const auto h = Histogram::compute(Image::filled(640, 480, 0, 0, 0));
    ASSERT_TRUE(h);
    // With black only, bins 1 to 255 are empty, so the peak has to stop at 1; a peak of 0 would
    // make these bins 0 / 0 instead of 0.
    for (const auto* list : {&h->red, &h->green, &h->blue, &h->luma}) {
        EXPECT_FLOAT_EQ((*list)[0], 1.0f); // 172800 pixels over a peak of 1, capped
        for (int i = 1; i < 256; ++i)
            ASSERT_EQ((*list)[i], 0.0f) << i;
    }
    EXPECT_FLOAT_EQ(h->clippedShadows, 1.0f);
    EXPECT_FLOAT_EQ(h->clippedHighlights, 0.0f);
}

TEST(HistogramTests, LumaAndClippingOfSinglePixels)
{
    struct Case {
        std::array<std::uint8_t, 3> rgb;
        int luma;
        bool shadow;
        bool highlight;
    };
    // Luma is (54 r + 183 g + 19 b) >> 8, rounded down: 54 × 255 = 13770 gives 53. A shadow needs
    // all three codes at 1 or below, so a single 2 ends it; one code of 254 or more is enough for
    // a highlight.
    const Case cases[] = {
        {{255, 255, 255}, 255, false, true},
        {{255, 0, 0}, 53, false, true},
        {{0, 0, 255}, 18, false, true},
        {{1, 1, 1}, 1, true, false},
        {{1, 1, 2}, 1, false, false},
        {{0, 254, 0}, 181, false, true},
        {{128, 64, 32}, 75, false, false},
    };
    for (const auto& c : cases) {
        const auto h = countPixels({c.rgb});
        ASSERT_TRUE(h);
        EXPECT_GT(h->luma[c.luma], 0.0f) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
        EXPECT_EQ(h->clippedShadows, c.shadow ? 1.0f : 0.0f) << int(c.rgb[0]) << "," << int(c.rgb[2]);
        EXPECT_EQ(h->clippedHighlights, c.highlight ? 1.0f : 0.0f) << int(c.rgb[0]) << "," << int(c.rgb[2]);
    }
}

TEST(HistogramTests, BinsShareOnePeakFromTheMiddleBinsAndAreCapped)
{
    // Codes 50 (twice) and 60 in red; the four black pixels lie in bin 0, outside the peak.
    const auto h = countPixels({{50, 0, 0}, {50, 0, 0}, {60, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(h->red[50], 1.0f);
    EXPECT_FLOAT_EQ(h->red[60], 0.5f);
    EXPECT_FLOAT_EQ(h->red[0], 1.0f); // 4 / 2, capped
    // Green has nothing in its middle bins, yet its 7 pixels are divided by red's peak of 2: 3.5,
    // capped to 1.
    EXPECT_FLOAT_EQ(h->green[0], 1.0f);
    // luma of (50, 0, 0) is 10 and of (60, 0, 0) is 12: the same peak of 2 applies.
    EXPECT_FLOAT_EQ(h->luma[10], 1.0f);
    EXPECT_FLOAT_EQ(h->luma[12], 0.5f);
    EXPECT_FLOAT_EQ(h->clippedShadows, 4.0f / 7.0f);
}

TEST(HistogramTests, ComputeCountsSRGBCodesOfTheLinearPicture)
{
    Image image = Image::filled(200, 100, linearForCode(100), linearForCode(30), linearForCode(220));
    const auto h = Histogram::compute(image);
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(h->red[100], 1.0f);
    EXPECT_FLOAT_EQ(h->green[30], 1.0f);
    EXPECT_FLOAT_EQ(h->blue[220], 1.0f);
    // 5400 + 5490 + 4180 = 15070, and shifted right by 8 that is bin 58.
    EXPECT_FLOAT_EQ(h->luma[(54 * 100 + 183 * 30 + 19 * 220) >> 8], 1.0f);

    // Drawn over black: a half-transparent white pixel counts as its premultiplied code.
    Image clear = Image::filled(4, 1, 0.5f, 0.5f, 0.5f, 0.5f);
    // The colour is encoded before alpha is applied: white is 255, and half of it, 127.5, rounds
    // to 128. Encoding the stored 0.5 directly would give about 188.
    const auto c = Histogram::compute(clear);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->red[128], 1.0f);

    // The same picture twice gives equal values.
    EXPECT_EQ(*h, *Histogram::compute(image));
    EXPECT_NE(*h, *c);
}

TEST(HistogramTests, EmptyPicturesGiveNoHistogram)
{
    EXPECT_FALSE(Histogram::compute(Image()));
    EXPECT_FALSE(Histogram::compute(Image(0, 10)));
    EXPECT_FALSE(Histogram::count(nullptr, 0, 0, 0));
}
