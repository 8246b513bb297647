// The geometry stage: the y-mirrored crop with its rounding, turns, flips, straightening and the
// sizes derived from them, with the worked values of the framing rules.
#include "Imaging/GeometryStage.hpp"

#include "Model/EditRecipe.hpp"
#include "Platform/ImageOps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace kestrune;

namespace {

// A picture whose pixel at y-up coordinates (x, y) holds red = x and green = y.
Image coordinatePicture(int width, int height, int originX = 0, int originY = 0)
{
    Image image(width, height, originX, originY);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, image.rowForY(y + originY));
            p[0] = static_cast<float>(x);
            p[1] = static_cast<float>(y);
            p[2] = 0.5f;
            p[3] = 1;
        }
    return image;
}

// (red, green) of the pixel at y-up coordinates (x, y) of an image whose extent starts at (0, 0).
std::pair<float, float> at(const Image& image, int x, int y)
{
    const float* p = image.pixel(x, image.rowForY(y));
    return {p[0], p[1]};
}

Geometry cropOnly(Rect crop)
{
    Geometry g;
    g.crop = crop;
    return g;
}

void expectSameImage(const Image& a, const Image& b, float tolerance)
{
    ASSERT_EQ(a.extent(), b.extent());
    float worst = 0;
    for (int r = 0; r < a.height(); ++r)
        for (std::size_t i = 0; i < a.rowStride(); ++i)
            worst = std::max(worst, std::abs(a.row(r)[i] - b.row(r)[i]));
    EXPECT_LE(worst, tolerance);
}

} // namespace

TEST(GeometryStageTests, DefaultGeometryReturnsTheSamePixelsWhereverTheyStand)
{
    Image picture = coordinatePicture(8, 6, 5, 7);
    const float* pixels = picture.data();
    Image result = GeometryStage::apply(Geometry{}, std::move(picture));
    EXPECT_EQ(result.data(), pixels);
    EXPECT_EQ(result.extent(), (IntRect{5, 7, 8, 6}));

    Geometry fourTurns;
    fourTurns.quarterTurns = 4;
    EXPECT_TRUE(GeometryStage::isIdentity(fourTurns));
    Image copy = coordinatePicture(3, 2);
    const Image kept = GeometryStage::apply(fourTurns, copy);
    expectSameImage(kept, copy, 0);
}

TEST(GeometryStageTests, CropRectangleIsMirroredAndRoundedHalfAwayFromZero)
{
    // The worked frame: a centred half crop of 4000 × 3000, and the top half of the stored crop
    // selecting the upper rows of the y-up picture.
    EXPECT_EQ(GeometryStage::cropRect(Rect(0.25, 0.25, 0.5, 0.5), 4000, 3000), (IntRect{1000, 750, 2000, 1500}));
    EXPECT_EQ(GeometryStage::cropRect(Rect(0, 0, 1, 0.5), 4000, 3000), (IntRect{0, 1500, 4000, 1500}));
    // A negative size is standardised first.
    EXPECT_EQ(GeometryStage::cropRect(Rect(0.75, 0.75, -0.5, -0.5), 4000, 3000), (IntRect{1000, 750, 2000, 1500}));
    // 10 × 0.25 = 2.5 rounds to 3, 10 × 0.75 = 7.5 to 8.
    EXPECT_EQ(GeometryStage::cropRect(Rect(0.25, 0.25, 0.5, 0.5), 10, 10), (IntRect{3, 3, 5, 5}));
    // Rounding to an empty side still gives one pixel.
    EXPECT_EQ(GeometryStage::cropRect(Rect(0.5, 0.5, 0.0001, 0.0001), 100, 100), (IntRect{50, 50, 1, 1}));
    // Partly outside: intersected with the picture.
    EXPECT_EQ(GeometryStage::cropRect(Rect(0.5, -0.5, 1, 1), 100, 100), (IntRect{50, 50, 50, 50}));
    // The whole frame, a crop wholly outside and a non-finite crop select nothing to crop.
    EXPECT_FALSE(GeometryStage::cropRect(Rect(0, 0, 1, 1), 100, 100));
    EXPECT_FALSE(GeometryStage::cropRect(Rect(2, 2, 0.5, 0.5), 100, 100));
    EXPECT_FALSE(GeometryStage::cropRect(Rect(-3, 0, 1, 1), 100, 100));
    EXPECT_FALSE(GeometryStage::cropRect(Rect(std::nan(""), 0, 1, 1), 100, 100));
    EXPECT_FALSE(GeometryStage::cropRect(Rect(1e300, 1e300, 1e300, 1e300), 100, 100));
}

TEST(GeometryStageTests, CropSelectsThePixelsAndMovesThemToTheOrigin)
{
    const Image picture = coordinatePicture(400, 300, 9, -4);
    const Image result = GeometryStage::apply(cropOnly(Rect(0.25, 0.25, 0.5, 0.5)), picture);
    EXPECT_EQ(result.extent(), (IntRect{0, 0, 200, 150}));
    EXPECT_EQ(at(result, 0, 0), std::make_pair(100.0f, 75.0f));
    EXPECT_EQ(at(result, 199, 149), std::make_pair(299.0f, 224.0f));

    const Image top = GeometryStage::apply(cropOnly(Rect(0, 0, 1, 0.5)), picture);
    EXPECT_EQ(top.extent(), (IntRect{0, 0, 400, 150}));
    EXPECT_EQ(at(top, 0, 0), std::make_pair(0.0f, 150.0f));
}

TEST(GeometryStageTests, CropWhollyOutsideThePictureIsSkippedRatherThanEmpty)
{
    Image picture = coordinatePicture(40, 30, 3, 3);
    const float* pixels = picture.data();
    const Image result = GeometryStage::apply(cropOnly(Rect(1.5, 1.5, 0.25, 0.25)), std::move(picture));
    EXPECT_EQ(result.extent(), (IntRect{0, 0, 40, 30}));
    EXPECT_EQ(result.data(), pixels);

    // An empty picture stays empty whatever the geometry asks.
    Geometry everything = cropOnly(Rect(0.1, 0.1, 0.5, 0.5));
    everything.straighten = 5;
    everything.quarterTurns = 1;
    EXPECT_TRUE(GeometryStage::apply(everything, Image()).isEmpty());

    Geometry turned = cropOnly(Rect(-2, -2, 0.5, 0.5));
    turned.quarterTurns = 1;
    const Image turnedResult = GeometryStage::apply(turned, coordinatePicture(40, 30));
    EXPECT_EQ(turnedResult.extent(), (IntRect{0, 0, 30, 40}));
}

TEST(GeometryStageTests, FlipsAndQuarterTurnsAreExactAndClockwise)
{
    const Image picture = coordinatePicture(4, 3);
    Geometry turn;
    turn.quarterTurns = 1;
    const Image turned = GeometryStage::apply(turn, picture);
    ASSERT_EQ(turned.extent(), (IntRect{0, 0, 3, 4}));
    // Clockwise as seen: the top-left pixel goes to the top right, the bottom-left to the top left.
    EXPECT_EQ(at(turned, 2, 3), std::make_pair(0.0f, 2.0f));
    EXPECT_EQ(at(turned, 0, 3), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(at(turned, 0, 0), std::make_pair(3.0f, 0.0f));

    Geometry backwards;
    backwards.quarterTurns = -1;
    Geometry three;
    three.quarterTurns = 3;
    expectSameImage(GeometryStage::apply(backwards, picture), GeometryStage::apply(three, picture), 0);
    EXPECT_EQ(at(GeometryStage::apply(three, picture), 0, 0), std::make_pair(0.0f, 2.0f));

    Geometry flips;
    flips.flipHorizontal = true;
    const Image mirrored = GeometryStage::apply(flips, picture);
    EXPECT_EQ(at(mirrored, 0, 1), std::make_pair(3.0f, 1.0f));
    flips.flipVertical = true;
    EXPECT_EQ(at(GeometryStage::apply(flips, picture), 0, 0), std::make_pair(3.0f, 2.0f));

    // A crop after a turn is drawn over the turned picture.
    Geometry turnedCrop = cropOnly(Rect(0, 0, 1, 0.5));
    turnedCrop.quarterTurns = 1;
    const Image upper = GeometryStage::apply(turnedCrop, picture);
    EXPECT_EQ(upper.extent(), (IntRect{0, 0, 3, 2}));
    EXPECT_EQ(at(upper, 0, 1), std::make_pair(0.0f, 0.0f));
}

TEST(GeometryStageTests, StraighteningScalesToTheLargestInscribedFrame)
{
    Geometry tiny;
    tiny.straighten = 0.00000001;
    const Image picture = coordinatePicture(64, 48);
    const Image nearly = GeometryStage::apply(tiny, picture);
    expectSameImage(nearly, picture, 1e-3f);

    Geometry diagonal;
    diagonal.straighten = 45;
    const Image square = GeometryStage::apply(diagonal, coordinatePicture(100, 100));
    EXPECT_EQ(square.extent(), (IntRect{0, 0, 71, 71}));
    const Size size = GeometryStage::straightenedSize({100, 100}, diagonal);
    EXPECT_NEAR(size.width, 100 / (std::cos(M_PI / 4) + std::sin(M_PI / 4)), 1e-9);
    // The centre stays the centre.
    const auto centre = at(square, 35, 35);
    EXPECT_NEAR(centre.first, 49.5, 0.6);
    EXPECT_NEAR(centre.second, 49.5, 0.6);
}

TEST(GeometryStageTests, PositiveStraightenTurnsThePictureClockwise)
{
    // 200 × 100 at 10°: k = 100 / (100 cos 10° + 200 sin 10°) ≈ 0.7507, a 150 × 75 frame about the
    // centre. An output point O maps back to the source point c + R(+θ)(O − c′): what stands above
    // the centre after turning clockwise came from the upper left, and the reverse for −10°.
    const Image picture = coordinatePicture(200, 100);
    for (double degrees : {10.0, -10.0}) {
        SCOPED_TRACE(degrees);
        Geometry g;
        g.straighten = degrees;
        const Image turned = GeometryStage::apply(g, picture);
        ASSERT_EQ(turned.extent(), (IntRect{0, 0, 150, 75}));
        const double theta = degrees * M_PI / 180;
        const double k = 100 / (100 * std::cos(std::abs(theta)) + 200 * std::sin(std::abs(theta)));
        // The centre of pixel (74, 67) from c′ = (k·w, k·h) / 2 (the frame is rounded to whole pixels).
        const double dx = 74.5 - k * 100, dy = 67.5 - k * 50;
        const double sx = 100 + dx * std::cos(theta) - dy * std::sin(theta);
        const double sy = 50 + dx * std::sin(theta) + dy * std::cos(theta);
        const auto value = at(turned, 74, 67);
        EXPECT_NEAR(value.first, sx - 0.5, 0.02);
        EXPECT_NEAR(value.second, sy - 0.5, 0.02);
        if (degrees > 0)
            EXPECT_LT(value.first, 99); // from the left of the centre
        else
            EXPECT_GT(value.first, 100);
    }
}

TEST(GeometryStageTests, StraightenedFrameMatchesTheStepByStepOrder)
{
    // Flips, a turn, straightening and a crop resampled in one pass equal the same steps one
    // after the other.
    Geometry g;
    g.flipHorizontal = true;
    g.flipVertical = true;
    g.quarterTurns = 3;
    g.straighten = -7.5;
    g.crop = Rect(0.1, 0.2, 0.6, 0.5);
    const Image picture = coordinatePicture(90, 60, 4, 2);

    Image steps = imageops::flippedVertically(imageops::flippedHorizontally(imageops::movedToOrigin(picture)));
    steps = imageops::movedToOrigin(imageops::rotatedQuarterTurns(steps, -3));
    steps = imageops::straightened(steps, g.straighten);
    const auto rect = GeometryStage::cropRect(g.crop, steps.width(), steps.height());
    ASSERT_TRUE(rect);
    steps = imageops::movedToOrigin(imageops::cropped(steps, *rect));

    expectSameImage(GeometryStage::apply(g, picture), steps, 2e-3f);
}

TEST(GeometryStageTests, StraightenedSizeAndDecodeSizeWorkedValues)
{
    Geometry g;
    g.quarterTurns = 1;
    g.straighten = 10;
    const Size s = GeometryStage::straightenedSize({4000, 3000}, g);
    const double a = 10 * M_PI / 180;
    const double k = std::min(3000 / (3000 * std::cos(a) + 4000 * std::sin(a)), 4000 / (4000 * std::cos(a) + 3000 * std::sin(a)));
    EXPECT_NEAR(k, 0.8221, 1e-4);
    EXPECT_NEAR(s.width, 3000 * k, 1e-9);
    EXPECT_NEAR(s.height, 4000 * k, 1e-9);
    EXPECT_NEAR(s.width, 2466, 1);
    EXPECT_NEAR(s.height, 3289, 1);

    EXPECT_EQ(GeometryStage::decodeSize(640, {6000, 4000}, Geometry{}), 642);
    EXPECT_EQ(GeometryStage::decodeSize(640, {6000, 4000}, cropOnly(Rect(0.25, 0.25, 0.5, 0.5))), 1282);
    EXPECT_DOUBLE_EQ(GeometryStage::decodeSize(640, {0, 0}, Geometry{}), 640 * 1.5);
    EXPECT_DOUBLE_EQ(GeometryStage::decodeSize(640, {0, 4000}, cropOnly(Rect(0, 0, 0.05, 0.5))), 640 / 0.1 * 1.5);
}

TEST(GeometryStageTests, ExtremeRecipeNumbersStayDefined)
{
    // What a stored recipe may hold: turns at the integer limits, angles far outside the range of
    // the straighten control or not finite. Turns count modulo 4, angles beyond the control's
    // range count as its end, and an angle that is not finite straightens nothing.
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t turns[] = {INT64_MAX, INT64_MIN, INT64_MIN + 1, -1, 6};
    const struct {
        double stored;
        double rendered;
    } angles[] = {{1e308, 45}, {-1e308, -45}, {1e20, 45}, {90, 45}, {inf, 0}, {-inf, 0}, {nan, 0}, {-2.5, -2.5}};
    const Image picture = coordinatePicture(16, 12);
    for (const std::int64_t t : turns) {
        for (const auto& angle : angles) {
            SCOPED_TRACE(std::to_string(t) + " turns, straighten " + std::to_string(angle.stored));
            Geometry stored;
            stored.quarterTurns = t;
            stored.straighten = angle.stored;
            stored.crop = Rect(0.1, 0.2, 0.7, 0.6);
            Geometry expected = stored;
            expected.quarterTurns = ((t % 4) + 4) % 4;
            expected.straighten = angle.rendered;

            const Image framed = GeometryStage::apply(stored, picture);
            ASSERT_FALSE(framed.isEmpty());
            expectSameImage(framed, GeometryStage::apply(expected, picture), 0);
            const Size size = GeometryStage::straightenedSize({4000, 3000}, stored);
            const Size expectedSize = GeometryStage::straightenedSize({4000, 3000}, expected);
            EXPECT_EQ(size.width, expectedSize.width);
            EXPECT_EQ(size.height, expectedSize.height);
            EXPECT_TRUE(std::isfinite(size.width) && size.width > 0);
            const double decode = GeometryStage::decodeSize(640, {4000, 3000}, stored);
            EXPECT_TRUE(std::isfinite(decode) && decode >= 640);

            // Turning the stored geometry keeps its turns in 0...3.
            for (const std::int64_t by : {INT64_MAX, INT64_MIN + 1, std::int64_t{1}}) {
                Geometry turned = stored;
                turned.rotate(by);
                EXPECT_GE(turned.quarterTurns, 0);
                EXPECT_LE(turned.quarterTurns, 3);
                EXPECT_EQ(turned.quarterTurns, (((t % 4) + 4) % 4 + (by & 3)) % 4);
            }
        }
    }

    // The same numbers through a stored recipe.
    const std::string text = R"({"geometry": {"crop": [[0, 0], [1, 1]], "straighten": 1e308,
                                 "quarterTurns": 9223372036854775807, "flipHorizontal": true,
                                 "flipVertical": false}})";
    const std::optional<EditRecipe> recipe = EditRecipe::decode(text);
    ASSERT_TRUE(recipe);
    ASSERT_EQ(recipe->geometry.quarterTurns, INT64_MAX);
    Geometry expected = recipe->geometry;
    expected.quarterTurns = 3;
    expected.straighten = 45;
    expectSameImage(GeometryStage::apply(recipe->geometry, picture), GeometryStage::apply(expected, picture), 0);
}
