/*
 * Checks the two ways of making an AnalysisImage. The validating constructor takes finished pixels
 * with optional weights and rejects bad ones with a LearningFailure, which errorOf turns into a
 * value to compare. AnalysisImage::fromImage takes a platform image, shrinks it to a maximum long
 * edge, divides colour by alpha and keeps alpha as weights when some pixel is not opaque.
 */
#include "LearningTestPictures.hpp"

#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Platform/Image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ardenhue;

namespace {

// If f throws nothing, the test is marked as failed and invalidOptions is returned; the callers
// here expect invalidImage, so that does not match either.
LearningError errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const LearningFailure& failure) {
        return failure.error();
    }
    ADD_FAILURE() << "no LearningFailure";
    return LearningError::invalidOptions;
}

kestrune::Image filledImage(int w, int h, float r, float g, float b, float a)
{
    return kestrune::Image::filled(w, h, r, g, b, a);
}

} // namespace

TEST(AnalysisImage, ValidatingInitialiserRejectsBadInput)
{
    const std::vector<Float3> four(4, Float3(0.5f));
    EXPECT_EQ(errorOf([&] { AnalysisImage(0, 4, {}); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, std::vector<Float3>(3, Float3(0.5f))); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, four, std::vector<float>(3, 1.0f)); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, four, std::vector<float>{1, 1, 1.01f, 1}); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, four, std::vector<float>{1, 1, std::nanf(""), 1}); }),
              LearningError::invalidImage);
    // The maximum int times 2 does not fit an int, so a pixel count worked out in that type would
    // overflow before it could be compared.
    EXPECT_EQ(errorOf([&] { AnalysisImage(std::numeric_limits<int>::max(), 2, {}); }), LearningError::invalidImage);

    std::vector<Float3> bright = four;
    // 70000 is over the limit, while 65536, used below, is accepted. The weight decides whether it
    // matters: at 0.5 the pixel is still refused, at 0 it is let through.
    bright[2] = Float3(70000.0f, 0, 0);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, bright); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, bright, std::vector<float>{1, 1, 0.5f, 1}); }), LearningError::invalidImage);
    EXPECT_NO_THROW(AnalysisImage(2, 2, bright, std::vector<float>{1, 1, 0, 1}));
    std::vector<Float3> infinite = four;
    infinite[0].y = std::numeric_limits<float>::infinity();
    EXPECT_EQ(errorOf([&] { AnalysisImage(2, 2, infinite); }), LearningError::invalidImage);
    std::vector<Float3> wide = four;
    wide[1] = Float3(-0.2f, 1.4f, 65536.0f);
    EXPECT_NO_THROW(AnalysisImage(2, 2, wide));
}

TEST(AnalysisImage, ValidatingInitialiserHonoursCancellation)
{
    std::stop_source source;
    // Stopped before the constructor runs; the pixel count matches the size, so the token is what
    // makes it throw.
    source.request_stop();
    EXPECT_THROW(AnalysisImage(2, 2, std::vector<Float3>(4), std::nullopt, source.get_token()), CancellationError);
}

TEST(AnalysisImage, ReducesToTheLongEdgeNeverEnlarging)
{
    struct Case {
        int w, h, max, ew, eh;
    };
    // 1000 × 750 scales by 0.768 to 768 × 576, and 500 × 400 already fits. 10000 × 5 would give a
    // height of 0.384, so the short side is held at 1.
    for (const Case& c : {Case{1000, 750, 768, 768, 576}, Case{500, 400, 768, 500, 400}, Case{10000, 5, 768, 768, 1},
                          Case{5, 3000, 100, 1, 100}}) {
        const AnalysisImage image = AnalysisImage::fromImage(filledImage(c.w, c.h, 0.2f, 0.3f, 0.4f, 1), c.max);
        EXPECT_EQ(image.width(), c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(image.height(), c.eh) << c.w << "x" << c.h;
        EXPECT_FALSE(image.weights());
        EXPECT_NEAR(image.pixels()[0].y, 0.3f, 1e-5f);
    }
    EXPECT_EQ(errorOf([] { AnalysisImage::fromImage(filledImage(4, 4, 0, 0, 0, 1), 0); }), LearningError::invalidImage);
    EXPECT_EQ(errorOf([] { AnalysisImage::fromImage(kestrune::Image(), 768); }), LearningError::invalidImage);
}

TEST(AnalysisImage, UnpremultipliesAndKeepsCoverage)
{
    kestrune::Image source = filledImage(3, 2, 0.4f, 0.5f, 0.6f, 1);
    float* half = source.pixel(1, 0);
    // Premultiplied: 0.25 / 0.5 = 0.5 and 0.1 / 0.5 = 0.2. The pixel at (2, 1), index 1 × 3 + 2 =
    // 5, has alpha 0 and is expected as black, since there is nothing to divide by.
    half[0] = 0.25f, half[1] = 0.1f, half[2] = 0, half[3] = 0.5f;
    float* clear = source.pixel(2, 1);
    clear[0] = 0.3f, clear[1] = 0.3f, clear[2] = 0.3f, clear[3] = 0;
    const AnalysisImage image = AnalysisImage::fromImage(source, 768);
    ASSERT_TRUE(image.weights());
    EXPECT_EQ((*image.weights())[1], 0.5f);
    EXPECT_EQ(image.pixels()[1], Float3(0.5f, 0.2f, 0));
    EXPECT_EQ((*image.weights())[5], 0.0f);
    EXPECT_EQ(image.pixels()[5], Float3(0, 0, 0));
    EXPECT_EQ((*image.weights())[0], 1.0f);
    // Wide-gamut values pass unchanged.
    const AnalysisImage wide = AnalysisImage::fromImage(filledImage(2, 2, -0.1f, 1.3f, 0.5f, 1), 768);
    EXPECT_EQ(wide.pixels()[3], Float3(-0.1f, 1.3f, 0.5f));
}

TEST(AnalysisImage, AreaAveragingKeepsTheMeanColour)
{
    kestrune::Image source(400, 300);
    for (int row = 0; row < 300; ++row)
        for (int x = 0; x < 400; ++x) {
            float* p = source.pixel(x, row);
            // A one-pixel checkerboard with mean 0.5: picking single pixels would give 0.2 or 0.8,
            // well outside the tolerance. An output pixel spans about 2.67 source pixels a side,
            // not whole pairs, so small deviations remain.
            const float v = (x + row) % 2 ? 0.8f : 0.2f;
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    const AnalysisImage image = AnalysisImage::fromImage(source, 150);
    EXPECT_EQ(image.width(), 150);
    EXPECT_EQ(image.height(), 113);
    for (const Float3& p : image.pixels())
        ASSERT_NEAR(p.x, 0.5f, 0.08f);
}
