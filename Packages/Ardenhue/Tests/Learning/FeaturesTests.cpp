/*
 * Builds pictures from colour formulas whose statistics are known beforehand, runs
 * Features::extract on them and checks the summary, quantiles, zones, style estimate and warnings
 * that come back. Warnings are looked up with has() where their place is irrelevant, and by index
 * or as a whole list where order or completeness matters. The last two tests pass a stop token,
 * one already stopped and one stopped from a second thread while extraction repeats.
 */
#include "LearningTestPictures.hpp"

#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/Features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>

using namespace ardenhue;
using learningtests::fromLab;
using learningtests::picture;

namespace {

bool has(const Features& f, LearningWarning w)
{
    return std::find(f.warnings.begin(), f.warnings.end(), w) != f.warnings.end();
}

// Lightness ramps over the picture with a little texture, so the tonal range is wide.
float rampL(int x, int y, int w, int h)
{
    // With 256 × 192 pixels this runs from 0.08 to just under 0.94, the texture adding at most
    // 0.016, so lightness stays inside 0 to 1.
    return 0.08f + 0.84f * static_cast<float>(x + y) / static_cast<float>(w + h) + ((x * 7 + y * 3) % 5) * 0.004f;
}

} // namespace

TEST(Features, NeutralGreyScaleIsMonochrome)
{
    const AnalysisImage image = picture(256, 192, [](int x, int y) { return fromLab(rampL(x, y, 256, 192), 0, 0); });
    const Features f = Features::extract(image);
    EXPECT_TRUE(f.summary.isMonochrome);
    EXPECT_FALSE(f.uncertainMono);
    EXPECT_FALSE(f.style);
    // Comparing the whole list also proves that no other warning was raised.
    EXPECT_EQ(f.warnings, std::vector<LearningWarning>{LearningWarning::monochromeReference});
    EXPECT_EQ(f.summary.sampleCount, 256 * 192);
    EXPECT_LT(f.summary.medianChroma, 0.006f);
    ASSERT_EQ(f.lightness.size(), 9u);
    EXPECT_TRUE(std::is_sorted(f.lightness.begin(), f.lightness.end()));
    EXPECT_EQ(f.zones.size(), 5u);
    EXPECT_EQ(f.sectors.size(), 12u);
    EXPECT_EQ(f.structure.size(), 144u);
}

TEST(Features, SepiaWithWideRangeIsMonochromeThroughTheTonedRule)
{
    // The tint depends on lightness alone.
    const AnalysisImage image = picture(256, 192, [](int x, int y) {
        const float L = rampL(x, y, 256, 192);
        // Peaks at L = 0.5 and vanishes at black and white. With a = c/2 and b = c the hue is
        // fixed and the chroma is at most about 0.034.
        const float c = 0.03f * std::sin(L * 3.1415925f);
        return fromLab(L, c * 0.5f, c);
    });
    const Features f = Features::extract(image);
    // Rules out near-zero chroma as the reason for the monochrome result; the grey picture above
    // stays below this same value.
    EXPECT_GT(f.summary.medianChroma, 0.006f);
    EXPECT_TRUE(f.summary.isMonochrome);
    EXPECT_TRUE(has(f, LearningWarning::monochromeReference));
}

TEST(Features, ColourfulPictureHasAStyleEstimateAndNoMonochrome)
{
    const AnalysisImage image = picture(400, 300, learningtests::scene);
    const Features f = Features::extract(image);
    EXPECT_FALSE(f.summary.isMonochrome);
    ASSERT_TRUE(f.style);
    EXPECT_EQ(f.style->shifts.size(), 5u);
    EXPECT_FALSE(has(f, LearningWarning::narrowPalette));
    EXPECT_GT(f.diversity, 8.0f);
    EXPECT_GT(f.quality, 0.5f);
    EXPECT_GE(f.texture, 0.0f);
    EXPECT_LE(f.texture, 1.0f);
    for (const Zone& z : f.zones) {
        EXPECT_GE(z.reliability, 0.0f);
        EXPECT_LE(z.reliability, 1.0f);
    }
    // More than 12288 samples: the style model is fed from a second sampling of 12288.
    const auto styleSamples = image.sample(12288).samples;
    // The expected estimate takes f.quality as input, so extraction has to settle the quality
    // before it predicts the style.
    EXPECT_EQ(f.style, StyleEstimate::predict(styleSamples, f.quality));
    // The same picture gives the same features.
    const Features again = Features::extract(image);
    EXPECT_EQ(again.lightness, f.lightness);
    EXPECT_EQ(again.zones, f.zones);
    EXPECT_EQ(again.sectors, f.sectors);
}

TEST(Features, WarningsInTheirOrder)
{
    // Narrow palette: one hue only.
    const Features narrow = Features::extract(picture(200, 150, [](int x, int y) {
        // Before gamut mapping, a runs from 0.09 to 0.11 with b at 0.04, so the hue stays within
        // about 20 to 24 degrees.
        return fromLab(0.3f + 0.4f * static_cast<float>(x + y) / 350.0f, 0.09f + 0.01f * (y % 3), 0.04f);
    }));
    EXPECT_FALSE(narrow.summary.isMonochrome);
    EXPECT_TRUE(has(narrow, LearningWarning::narrowPalette));
    EXPECT_LT(narrow.diversity, 2.5f);

    // Flat, pale, lifted blacks and lowered whites.
    const Features flat = Features::extract(picture(200, 150, [](int x, int y) {
        // Lightness covers only 0.32 to about 0.72 while the hue goes once round the circle at
        // chroma 0.02, so the picture is low in contrast but not of one hue.
        const float L = 0.32f + 0.4f * static_cast<float>(x) / 199.0f + ((x + y) % 3) * 0.002f;
        const float h = static_cast<float>(y) / 150.0f * 6.283185f;
        return fromLab(L, 0.02f * std::cos(h), 0.02f * std::sin(h));
    }));
    EXPECT_GT(flat.lightness[0], 0.24f);
    EXPECT_LT(flat.lightness[8], 0.86f);
    EXPECT_TRUE(has(flat, LearningWarning::possibleLogFootage));

    // A framed tiny picture: borderDetected first, then tinyImage.
    const Features tiny = Features::extract(picture(100, 150, [](int x, int y) {
        // A black frame four pixels wide on each side: 100 − 4 = 96 and 150 − 4 = 146.
        if (x < 4 || x >= 96 || y < 4 || y >= 146)
            return Float3(0, 0, 0);
        return learningtests::scene(x, y);
    }));
    ASSERT_GE(tiny.warnings.size(), 2u);
    EXPECT_EQ(tiny.warnings[0], LearningWarning::borderDetected);
    EXPECT_EQ(tiny.warnings[1], LearningWarning::tinyImage);
    // Pixel count alone cannot decide this warning: 60 × 1000 has 60000 pixels and gets it, 200 ×
    // 150 has 30000 and does not.
    EXPECT_TRUE(has(Features::extract(picture(60, 1000, learningtests::scene)), LearningWarning::tinyImage));
    EXPECT_FALSE(has(Features::extract(picture(200, 150, learningtests::scene)), LearningWarning::tinyImage));
}

TEST(Features, FewSamplesGiveNoStyleAndLowerQuality)
{
    const AnalysisImage image = picture(40, 25, learningtests::scene); // 1000 samples
    const Features f = Features::extract(image);
    EXPECT_FALSE(f.style);
    // One more row of 40 pixels crosses the minimum for a style estimate, which therefore lies
    // above 1000 and at or below 1040 samples.
    const Features many = Features::extract(picture(40, 26, learningtests::scene)); // 1040 samples
    EXPECT_TRUE(many.style);
    EXPECT_LT(f.quality, 1000.0f / 1600.0f + 1e-6f);
}

TEST(Features, HonoursCancellation)
{
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(Features::extract(picture(64, 64, learningtests::scene), 4096, source.get_token()), CancellationError);
}

TEST(Features, StopsPromptlyWhenCancelledMidway)
{
    const AnalysisImage image = picture(768, 576, learningtests::scene);
    std::stop_source source;
    std::atomic<bool> requested{false};
    std::chrono::steady_clock::time_point requestedAt;
    std::thread canceller([&] {
        // The delay lets extraction get under way before the stop request.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A plain variable, written before the stop request and read by the test after join(), so
        // the two threads never touch it at once.
        requestedAt = std::chrono::steady_clock::now();
        requested = true;
        source.request_stop();
    });
    bool cancelled = false;
    // A run may finish before the request arrives, so runs repeat. The token stays stopped, and a
    // later run throws if the current one slipped through.
    for (int run = 0; run < 1000 && !cancelled; ++run) {
        try {
            Features::extract(image, Features::defaultBudget, source.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    }
    // Taken before join() so that the wait for the thread does not count as reaction time.
    const auto caughtAt = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(requested);
    EXPECT_LT(std::chrono::duration<double>(caughtAt - requestedAt).count(), 1.0);
}
