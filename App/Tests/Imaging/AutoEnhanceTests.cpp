// Automatic enhancement: the rules on their worked values, the statistics of generated pictures
// and a suggestion for a file opened and decoded through the render engine.
#include "Imaging/AutoEnhance.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Imaging/RenderEngine.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/TransferCurve.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

using namespace kestrune;

namespace {

AutoEnhance::Stats flat(float L)
{
    return {L, L, L, L, L, 0, 0, 0};
}

// A picture of one linear grey whose 8-bit sRGB form has OKLab lightness near `L`.
Image greyOfLightness(int w, int h, float L)
{
    const ardenhue::Float3 c = ardenhue::ColorMath::oklabToLinear({L, 0, 0});
    return Image::filled(w, h, c.x, c.y, c.z, 1);
}

} // namespace

TEST(AutoEnhance, RulesOnTheirWorkedValues)
{
    EditRecipe current;
    current.highlights = 7;
    current.shadows = -4;
    current.saturation = 12;
    current.grain = 30;

    // Flat mid grey at L 0.58.
    const EditRecipe grey = AutoEnhance::suggest(flat(0.58f), current);
    EXPECT_EQ(grey.exposure, 0);
    EXPECT_EQ(grey.contrast, 10);
    EXPECT_EQ(grey.whites, 30);
    EXPECT_EQ(grey.blacks, -30);
    EXPECT_EQ(grey.vibrance, 18);
    EXPECT_EQ(grey.highlights, 7);
    EXPECT_EQ(grey.shadows, -4);
    EXPECT_EQ(grey.saturation, 12);
    EXPECT_EQ(grey.grain, 30);

    // q50 0.2 with q90 0.5: 1.096 reduced by 0.7 and rounded.
    AutoEnhance::Stats dark = flat(0.2f);
    dark.q90 = 0.5f;
    EXPECT_DOUBLE_EQ(AutoEnhance::suggest(dark, current).exposure, 0.8);
    // q90 0.95 with q50 0.3: capped at 0.15, which rounds to 0.2.
    AutoEnhance::Stats bright = flat(0.3f);
    bright.q90 = 0.95f;
    EXPECT_DOUBLE_EQ(AutoEnhance::suggest(bright, current).exposure, 0.2);
    // q99 0.99 with 2 % clipped: highlights −33.
    AutoEnhance::Stats clipped = flat(0.5f);
    clipped.q99 = 0.99f;
    clipped.clippedFraction = 0.02f;
    EXPECT_EQ(AutoEnhance::suggest(clipped, current).highlights, -33);
    clipped.clippedFraction = 0.5f;
    EXPECT_EQ(AutoEnhance::suggest(clipped, current).highlights, -45);

    // Deep shadows, spread and chroma, exposure limits.
    AutoEnhance::Stats shadows = flat(0.05f);
    shadows.spread = 0.3f;
    shadows.meanChroma = 0.08f;
    const EditRecipe lifted = AutoEnhance::suggest(shadows, current);
    EXPECT_EQ(lifted.shadows, 34); // (0.18 − 0.05) × 260 = 33.8
    EXPECT_EQ(lifted.contrast, 0);
    EXPECT_EQ(lifted.vibrance, 10);
    EXPECT_EQ(lifted.exposure, 1.1); // 1.529 × 0.7 = 1.070 → 1.1
    EXPECT_EQ(AutoEnhance::suggest(flat(0.0f), current).shadows, 35);
    EXPECT_EQ(AutoEnhance::suggest(flat(1.0f), current).exposure, -1.2); // the cap only lowers
    AutoEnhance::Stats black = flat(0.0f);
    black.q90 = 0.7f;
    EXPECT_EQ(AutoEnhance::suggest(black, current).exposure, 1.5);
}

TEST(AutoEnhance, StatisticsOfGeneratedPictures)
{
    // Flat grey at L 0.58: measured at a size of its own, rules as above.
    const Image grey = greyOfLightness(100, 60, 0.58f);
    const auto stats = AutoEnhance::stats(grey);
    ASSERT_TRUE(stats);
    EXPECT_NEAR(stats->q50, 0.58f, 0.003f);
    EXPECT_EQ(stats->spread, 0);
    EXPECT_NEAR(stats->meanChroma, 0, 1e-3f);
    EXPECT_EQ(stats->clippedFraction, 0);
    const EditRecipe suggested = AutoEnhance::suggest(grey, false, EditRecipe());
    EXPECT_EQ(suggested.exposure, 0);
    EXPECT_EQ(suggested.contrast, 10);
    EXPECT_EQ(suggested.whites, 30);
    EXPECT_EQ(suggested.blacks, -30);
    EXPECT_EQ(suggested.vibrance, 18);
    EXPECT_EQ(AutoEnhance::suggest(grey, true, EditRecipe()), suggested); // the RAW flag is not used

    // Left fifth white (clipped), the rest black: the quantiles and the clipped share; a large
    // picture is measured at 256 pixels.
    Image split = Image::filled(1000, 500, 0, 0, 0, 1);
    for (int r = 0; r < 500; ++r)
        for (int x = 0; x < 200; ++x)
            split.pixel(x, r)[0] = split.pixel(x, r)[1] = split.pixel(x, r)[2] = 1;
    const auto measured = AutoEnhance::stats(split);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(measured->clippedFraction, 0.2f, 0.01f);
    EXPECT_NEAR(measured->q50, 0, 1e-6f);
    EXPECT_NEAR(measured->q90, 1, 1e-4f);

    // Nothing to measure: the recipe comes back unchanged.
    EditRecipe current;
    current.exposure = 0.4;
    EXPECT_FALSE(AutoEnhance::stats(Image()));
    EXPECT_EQ(AutoEnhance::suggest(Image(), false, current), current);
}

TEST(AutoEnhance, QuantilesTakeTheIntegerPartOfTheirPosition)
{
    // Ten greys whose 8-bit sRGB bytes come back exactly: q(p) = L[min(n − 1, ⌊(n − 1) × p⌋)], so
    // with n = 10 the 1 % and 10 % quantiles are L[0], the 25 % one L[2], the median L[4], the
    // 75 % one L[6] and the 90 % and 99 % ones L[8] (never the brightest).
    const int bytes[10] = {190, 10, 170, 30, 150, 50, 130, 70, 110, 90}; // in no order
    Image picture(10, 1);
    for (int x = 0; x < 10; ++x) {
        const float v = transfer::srgbToLinear(static_cast<float>(bytes[x]) / 255.0f);
        float* p = picture.pixel(x, 0);
        p[0] = p[1] = p[2] = v;
        p[3] = 1;
    }
    auto lightness = [](int byte) {
        const float e = static_cast<float>(byte) / 255.0f;
        return ardenhue::ColorMath::srgbToOklab({e, e, e}).x;
    };
    const auto stats = AutoEnhance::stats(picture);
    ASSERT_TRUE(stats);
    EXPECT_FLOAT_EQ(stats->q01, lightness(10));
    EXPECT_FLOAT_EQ(stats->q10, lightness(10));
    EXPECT_FLOAT_EQ(stats->q50, lightness(90));
    EXPECT_FLOAT_EQ(stats->q90, lightness(170));
    EXPECT_FLOAT_EQ(stats->q99, lightness(170));
    EXPECT_FLOAT_EQ(stats->spread, lightness(130) - lightness(50));
    EXPECT_EQ(stats->clippedFraction, 0);
}

TEST(AutoEnhance, SuggestsForADecodedPhoto)
{
    // A dark JPEG opened and decoded with the default recipe through the render engine.
    const auto path = std::filesystem::temp_directory_path() / ("kestrune-auto-" + std::to_string(::getpid()) + ".jpg");
    Bitmap8 bitmap(600, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(3 + x * 50 / 600);
            p[1] = static_cast<std::uint8_t>(4 + y * 40 / 400);
            p[2] = 20;
            p[3] = 255;
        }
    imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.95);
    auto source = RenderEngine::shared().openSource(path, false, 2048);
    ASSERT_TRUE(source);
    const auto decoded = RenderEngine::shared().decoded(*source, EditRecipe());
    ASSERT_TRUE(decoded);
    const EditRecipe suggested = AutoEnhance::suggest(*decoded, false, EditRecipe());
    std::filesystem::remove(path);
    EXPECT_GT(suggested.exposure, 0.3);
    EXPECT_EQ(suggested.contrast, 10);
    EXPECT_GT(suggested.shadows, 0);
    EXPECT_EQ(suggested.whites, 30);
    EXPECT_EQ(suggested.vibrance, 18);
}
