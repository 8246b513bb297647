/*
 * Holds the image filters to slow reference computations, hand-worked values and each other.
 * Random pictures come from fixed seeds, so a failure repeats. Where a filter has several forms
 * (image, plane, row, rvalue, wide and narrow vectors), they run on the same picture and are
 * compared to the bit, or within a small tolerance where the arithmetic differs. Tests that switch
 * the vector width hold the guard inside a lambda or block, so the setting is back before the next
 * run. Extents count y upwards while memory rows run top down, which several expected values rely
 * on.
 */
#include "Platform/Cpu.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/LuminancePlane.hpp"
#include "Platform/TransferCurve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

using kestrune::Image;
using kestrune::IntRect;
namespace filters = kestrune::filters;
namespace cpu = kestrune::cpu;

namespace {

// Fills all four channels, alpha included, from one generator. Equal arguments give the same
// picture; different seeds give unrelated ones.
Image randomImage(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    Image image(w, h);
    for (std::size_t i = 0; i < image.pixelCount() * 4; ++i)
        image.data()[i] = dist(rng);
    return image;
}

// Reads the pixel at memory (x, row) with the coordinates clamped into the image.
const float* clampedPixel(const Image& image, int x, int row)
{
    return image.pixel(std::clamp(x, 0, image.width() - 1), std::clamp(row, 0, image.height() - 1));
}

// The slow reference for window filters: folds `combine` over the (2k + 1) × (2k + 1) samples
// around each pixel, each channel by itself. `start` must be neutral for `combine`: 0 for a sum, a
// huge value for a minimum. With `mean` the result is divided by the number of samples, 9 for k =
// 1. Edge samples repeat, as the coordinates are clamped.
Image bruteForceWindow(const Image& image, int k, const std::function<float(float, float)>& combine, float start,
                       bool mean)
{
    Image out(image.width(), image.height());
    for (int row = 0; row < image.height(); ++row)
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                double acc = start;
                for (int dy = -k; dy <= k; ++dy)
                    for (int dx = -k; dx <= k; ++dx)
                        acc = combine(static_cast<float>(acc), clampedPixel(image, x + dx, row + dy)[c]);
                out.pixel(x, row)[c] = static_cast<float>(mean ? acc / ((2 * k + 1) * (2 * k + 1)) : acc);
            }
    return out;
}

// The largest absolute difference over all channels; 0 means equal values. Callers pass pictures
// of the same size, as the loop runs over the pixels of `a`.
float maxDifference(const Image& a, const Image& b)
{
    EXPECT_EQ(a.extent(), b.extent());
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.pixelCount() * 4; ++i)
        worst = std::max(worst, std::fabs(a.data()[i] - b.data()[i]));
    return worst;
}

} // namespace

TEST(Filters, GaussianKeepsAConstantImageAndAnImpulsesMassCentreAndVariance)
{
    // A sigma of 12 on 37 × 23 pixels reaches past every edge, so this also checks that edge
    // handling keeps a constant. The negative and above-one values show that nothing is clamped.
    const Image flat = Image::filled(37, 23, 0.3f, -0.2f, 1.7f, 1.0f);
    EXPECT_LT(maxDifference(filters::gaussianBlur(flat, 12.0), flat), 1e-6f);

    const int size = 301;
    // The impulse lies 150 pixels from each edge. Three boxes with sigma 40 reach about 120
    // pixels, so no mass meets the edge and the sums below cover the whole response.
    const int centre = 150;
    for (double sigma : {0.3, 0.8, 1.0, 2.5, 7.0, 20.0, 40.0}) {
        Image impulse = Image::filled(size, size, 0, 0, 0, 0);
        impulse.pixel(centre, centre)[0] = 1.0f;
        const Image blurred = filters::gaussianBlur(impulse, sigma);
        double mass = 0, mx = 0, my = 0, vx = 0, vy = 0;
        for (int row = 0; row < size; ++row)
            for (int x = 0; x < size; ++x) {
                const double v = blurred.pixel(x, row)[0];
                mass += v;
                mx += v * (x - centre);
                my += v * (row - centre);
                // The variance is taken about the known centre instead of the measured mean, which
                // is asserted to be within 1e-4 of it.
                vx += v * (x - centre) * (x - centre);
                vy += v * (row - centre) * (row - centre);
            }
        EXPECT_NEAR(mass, 1.0, 1e-5) << sigma;
        EXPECT_NEAR(mx, 0.0, 1e-4) << sigma;
        EXPECT_NEAR(my, 0.0, 1e-4) << sigma;
        // Blurring an impulse must give a variance of σ². The tolerance has a relative part for
        // the wide blurs and a fixed part for the narrow ones: at σ = 0.3 it is 0.00009 + 0.0001
        // around 0.09.
        EXPECT_NEAR(vx, sigma * sigma, 1e-3 * sigma * sigma + 1e-4) << sigma;
        EXPECT_NEAR(vy, sigma * sigma, 1e-3 * sigma * sigma + 1e-4) << sigma;
        // Bell-shaped: three boxes per axis peak about 6 % below the Gaussian's 1 / (σ √(2π)) on
        // each axis, so the 2-D peak is about 0.88 of 1 / (2π σ²).
        if (sigma >= 2.5) {
            // For three boxes about 2σ wide the peak per axis is 0.75 / 2σ = 0.375 / σ, against
            // the Gaussian's 0.399 / σ. The ratio 0.94 squared is 0.884.
            EXPECT_NEAR(blurred.pixel(centre, centre)[0] * 2 * M_PI * sigma * sigma, 0.885, 0.02) << sigma;
        }
    }
}

TEST(Filters, BoxBlurAndMinimumMatchBruteForceWithClampedEdges)
{
    struct Case {
        int w, h, radius;
    };
    // Includes windows larger than the picture: radius 9 on 6 × 4 takes 19 × 19 samples, most of
    // them repeated edge pixels, and the 1 × 1 picture consists of nothing else.
    for (const Case& c : {Case{1, 1, 3}, Case{7, 5, 1}, Case{13, 9, 2}, Case{10, 17, 4}, Case{6, 4, 9}, Case{31, 3, 7}}) {
        const Image image = randomImage(c.w, c.h, static_cast<unsigned>(c.w * 100 + c.h * 10 + c.radius), -0.5f, 2.0f);
        // The reference sum is rounded to float at each step, so the mean is compared with a
        // tolerance; a minimum picks one of its inputs and must match exactly.
        const Image box = bruteForceWindow(image, c.radius, [](float a, float v) { return a + v; }, 0.0f, true);
        EXPECT_LT(maxDifference(filters::boxBlur(image, c.radius), box), 1e-5f) << c.w << "x" << c.h << " r" << c.radius;
        // 1e30 lies above every sample, so the first one replaces it.
        const Image minimum =
            bruteForceWindow(image, c.radius, [](float a, float v) { return std::min(a, v); }, 1e30f, false);
        EXPECT_EQ(maxDifference(filters::morphologyMinimum(image, c.radius), minimum), 0.0f)
            << c.w << "x" << c.h << " r" << c.radius;
    }
    // The radius rounds to the window's half-width; below 0.5 nothing changes.
    const Image image = randomImage(9, 9, 5);
    // 0.4 rounds to a half-width of 0, a window of one pixel; 1.6 and 2.0 both round to 2.
    EXPECT_EQ(maxDifference(filters::morphologyMinimum(image, 0.4), image), 0.0f);
    EXPECT_EQ(maxDifference(filters::morphologyMinimum(image, 1.6), filters::morphologyMinimum(image, 2.0)), 0.0f);
}

TEST(Filters, EveryFilterKeepsTheExtentAndOrigin)
{
    Image image = randomImage(21, 14, 9);
    image.setOrigin(-5, 7);
    const Image other = [&] {
        // Values start at 0.25 because this picture serves as the divisor in `divideBlend`, which
        // must stay away from zero.
        Image o = randomImage(21, 14, 10, 0.25f, 1.0f);
        o.setOrigin(-5, 7);
        return o;
    }();
    // Used for all four matrix rows, so each output channel becomes a copy of red; only the extent
    // matters here.
    const filters::Vec4 unit{1, 0, 0, 0};
    const std::vector<Image> results = {
        filters::gaussianBlur(image, 3),
        filters::boxBlur(image, 2),
        filters::unsharpMask(image, 3, 0.5),
        filters::sharpenLuminance(image, 0.5, 1.4),
        filters::noiseReduction(image, 0.02, 0.4),
        filters::highlightShadowAdjust(image, 0.5, 0.5, 4),
        filters::minimumComponent(image),
        filters::morphologyMinimum(image, 3),
        filters::colorMatrix(image, unit, unit, unit, unit, {0, 0, 0, 0}),
        filters::colorClamp(image, {0, 0, 0, 0}, {1, 1, 1, 1}),
        filters::divideBlend(other, image),
        filters::dissolve(image, other, 0.5),
        filters::softLightBlend(other, image),
        filters::linearToSRGBToneCurve(image),
        filters::vignetteEffect(image, 5, 14, 10, 0.9, 0.55),
        filters::guidedFilter(image, other, 2, 0.0008),
    };
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i].extent(), image.extent()) << "filter " << i;
    // Same size but without the shifted origin: the extents differ, and a filter of two pictures
    // refuses that instead of lining up the memory.
    EXPECT_THROW(filters::dissolve(image, randomImage(21, 14, 1), 0.5), std::invalid_argument);
}

TEST(Filters, PixelArithmeticFollowsItsFormulas)
{
    Image image(2, 1);
    // Two pixels: an ordinary one with smallest colour value 0.2, and one with a negative value
    // and one above 1, whose smallest is -0.1.
    const float a[8] = {0.5f, 0.2f, 0.9f, 1.0f, -0.1f, 1.5f, 0.0f, 1.0f};
    std::copy(a, a + 8, image.data());
    // Dehaze's transmission 1 − ω·dark / 0.92 for ω = 0.85, then clamped to 0.25...1.
    const float k = -0.85f / 0.92f;
    // The smallest component is scaled by k and the bias adds 1, while the alpha row copies alpha.
    // The first pixel gives 1 - 0.85 · 0.2 / 0.92 = 0.815, the second 1.092.
    const Image t = filters::colorMatrix(filters::minimumComponent(image), {k, 0, 0, 0}, {k, 0, 0, 0}, {k, 0, 0, 0},
                                         {0, 0, 0, 1}, {1, 1, 1, 0});
    EXPECT_NEAR(t.data()[0], 1 - 0.85f * 0.2f / 0.92f, 1e-6f);
    EXPECT_NEAR(t.data()[4], 1 + 0.85f * 0.1f / 0.92f, 1e-6f);
    const Image clamped = filters::colorClamp(t, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1});
    // 1.092 is cut to the upper limit of 1.
    EXPECT_FLOAT_EQ(clamped.data()[4], 1.0f);
    EXPECT_FLOAT_EQ(clamped.data()[3], 1.0f);

    // The second argument is divided by the first: 0.2 / 0.815 = 0.245 in the green of the first
    // pixel.
    const Image divided = filters::divideBlend(clamped, image);
    EXPECT_NEAR(divided.data()[1], 0.2f / clamped.data()[1], 1e-6f);
    // 0.55 of the first picture and 0.45 of the second: 0.275 + 0.45 = 0.725.
    const Image mixed = filters::dissolve(image, Image::filled(2, 1, 1, 1, 1, 1), 0.45);
    EXPECT_NEAR(mixed.data()[0], 0.5f * 0.55f + 0.45f, 1e-6f);
    EXPECT_FLOAT_EQ(filters::dissolve(image, clamped, 3.0).data()[0], clamped.data()[0]); // time limited to 1

    // Soft light: grain of exactly 0.5 changes nothing; darker grain darkens, lighter lightens.
    const Image half = filters::softLightBlend(Image::filled(2, 1, 0.5f, 0.5f, 0.5f, 1), image);
    EXPECT_EQ(maxDifference(half, image), 0.0f);
    const Image dark = filters::softLightBlend(Image::filled(2, 1, 0.39f, 0.39f, 0.39f, 1), image);
    const Image light = filters::softLightBlend(Image::filled(2, 1, 0.61f, 0.61f, 0.61f, 1), image);
    EXPECT_LT(dark.data()[0], 0.5f);
    EXPECT_GT(light.data()[0], 0.5f);
    // A grain of 0.61 gives the weight 2 · 0.61 - 1 = 0.22 towards the square root of 0.5, so 0.5
    // becomes about 0.546.
    EXPECT_NEAR(light.data()[0], 0.5f + 0.22f * (std::sqrt(0.5f) - 0.5f), 1e-6f);
    // This pixel's red is -0.1, whose plain square root would be NaN.
    EXPECT_TRUE(std::isfinite(light.data()[4])); // negative values stay finite

    const Image curve = filters::linearToSRGBToneCurve(image);
    // Colour channels of both pixels, compared with the scalar curve; index 3 is alpha, which the
    // filter must leave alone.
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_FLOAT_EQ(curve.data()[i], kestrune::transfer::linearToSrgb(a[i]));
    EXPECT_FLOAT_EQ(curve.data()[3], 1.0f);
}

TEST(Filters, AreaAverageIsExactAndClipsToTheExtent)
{
    Image image(6, 4, 10, 20);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                image.pixel(x, row)[c] = static_cast<float>(x + 10 * row + 100 * c);
    // y 20...21 are memory rows 3 and 2; x 11...13 are columns 1...3.
    const auto mean = filters::areaAverage(image, {11, 20, 3, 2});
    // Columns 1 to 3 average 2 and rows 2 and 3 average 2.5, which weighs 10 each: 27. Channel 3
    // adds 300, hence 327 below.
    EXPECT_DOUBLE_EQ(mean[0], 2.0 + 25.0);
    EXPECT_DOUBLE_EQ(mean[3], 327.0);
    // The rectangle reaches beyond the picture and is clipped to it: columns average 2.5, rows
    // 1.5, so green is 2.5 + 15 + 100 = 117.5.
    const auto all = filters::areaAverage(image, {0, 0, 100, 100});
    EXPECT_DOUBLE_EQ(all[1], 2.5 + 15.0 + 100.0);
    // No overlap with the extent, which starts at (10, 20), gives 0 instead of a division by no
    // pixels.
    EXPECT_EQ(filters::areaAverage(image, {0, 0, 5, 5})[0], 0.0);
}

TEST(Filters, NoiseIsAPureFunctionOfCoordinatesAndSeed)
{
    // A large extent and a small one inside it must agree wherever they overlap, so a picture
    // rendered in tiles has no seams.
    const Image whole = filters::randomNoise({-40, -30, 120, 90}, 7);
    const Image part = filters::randomNoise({13, 22, 17, 11}, 7);
    for (int row = 0; row < part.height(); ++row)
        for (int x = 0; x < part.width(); ++x) {
            // Row 0 is the top, so it has the highest y: 22 + 11 - 1 = 32.
            const int y = 22 + part.height() - 1 - row;
            const float* p = part.pixel(x, row);
            // The larger picture starts at x = -40, so x = 13 is its column 53.
            const float* q = whole.pixel(13 + 40 + x, whole.rowForY(y));
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(p[c], q[c]);
            ASSERT_EQ(p[0], filters::noiseValue(13 + x, y, 0, 7));
        }
    // Uniform in 0...1 with independent channels and seeds.
    double sum = 0, sq = 0, cross = 0, crossHigh = 0, crossWords = 0;
    int differentSeed = 0;
    const Image other = filters::randomNoise({-40, -30, 120, 90}, 8);
    const std::size_t n = whole.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = whole.data()[4 * i];
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
        sq += v * v;
        // Products of values centred on 0.5: their mean is the covariance of two channels, which
        // is 0 for independent ones. The pairs checked are 0 with 1, 2 with 3 and 0 with 2.
        cross += (v - 0.5) * (whole.data()[4 * i + 1] - 0.5);
        crossHigh += (whole.data()[4 * i + 2] - 0.5) * (whole.data()[4 * i + 3] - 0.5);
        crossWords += (v - 0.5) * (whole.data()[4 * i + 2] - 0.5);
        differentSeed += v != other.data()[4 * i];
    }
    EXPECT_NEAR(sum / n, 0.5, 0.01);
    // The variance of a uniform value in 0...1 is 1 / 12, about 0.083. With 10800 pixels and fixed
    // seeds the tolerances are wide enough and the outcome repeats.
    EXPECT_NEAR(sq / n - (sum / n) * (sum / n), 1.0 / 12.0, 0.003);
    EXPECT_NEAR(cross / n, 0.0, 0.003);
    EXPECT_NEAR(crossHigh / n, 0.0, 0.003);
    EXPECT_NEAR(crossWords / n, 0.0, 0.003);
    // At most four pixels may agree by chance between the two seeds.
    EXPECT_GT(differentSeed, static_cast<int>(n) - 5);

    // Scaled noise: a cell covers s × s pixels, and any sub-extent renders the same values.
    const Image scaledWhole = filters::randomNoise({0, 0, 64, 64}, 3, 1.6);
    // Its origin is not a multiple of 1.6, so the blending weights must come from absolute
    // coordinates and not from the position inside the extent.
    const Image scaledPart = filters::randomNoise({20, 30, 9, 7}, 3, 1.6);
    for (int row = 0; row < scaledPart.height(); ++row)
        for (int x = 0; x < scaledPart.width(); ++x)
            ASSERT_EQ(scaledPart.pixel(x, row)[0], scaledWhole.pixel(20 + x, scaledWhole.rowForY(30 + scaledPart.height() - 1 - row))[0]);
    // At scale 2 the pixel centre (2i + 1, 2j + 1) lies exactly on lattice cell (i, j)... halfway:
    // (x + 0.5) / 2 − 0.5 = i for x = 2i + 0.5, so pixels 2i and 2i + 1 straddle cell i.
    const Image doubled = filters::randomNoise({0, 0, 8, 8}, 3, 2.0);
    // Pixel (3, 3) maps to (3 + 0.5) / 2 - 0.5 = 1.25 on both axes: weight 0.75 for cell 1 and
    // 0.25 for cell 2, multiplied across the axes.
    const float expected = 0.75f * 0.75f * filters::noiseValue(1, 1, 0, 3) + 0.75f * 0.25f * filters::noiseValue(2, 1, 0, 3)
        + 0.25f * 0.75f * filters::noiseValue(1, 2, 0, 3) + 0.25f * 0.25f * filters::noiseValue(2, 2, 0, 3);
    EXPECT_NEAR(doubled.pixel(3, doubled.rowForY(3))[0], expected, 1e-6f);
}

TEST(Filters, GuidedFilterSmoothsFlatAreasAndKeepsTheGuidesEdges)
{
    // Guide: a vertical colour edge of equal luminance; input: the same edge in a noisy mask.
    const int w = 64, h = 32;
    Image guide(w, h), mask(w, h);
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            float* g = guide.pixel(x, row);
            const bool right = x >= 32;
            // The two sides have luminances of about 0.41 and 0.43, so a filter that saw the
            // guide's brightness alone would hardly find the edge; it has to use the colours.
            g[0] = right ? 0.1f : 0.7f;
            g[1] = right ? 0.55f : 0.35f;
            g[2] = 0.2f;
            g[3] = 1.0f;
            const float m = (right ? 1.0f : 0.0f) + noise(rng);
            float* p = mask.pixel(x, row);
            // Equal colour channels in the input must come out equal, which the loop below checks
            // on red and blue.
            p[0] = p[1] = p[2] = m;
            p[3] = 1.0f;
        }
    const Image out = filters::guidedFilter(mask, guide, 5, 0.0008);
    double errorIn = 0, errorOut = 0;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const float truth = x >= 32 ? 1.0f : 0.0f;
            // Squared errors against the noise-free step, before and after; comparing the sums
            // makes the test independent of the exact noise.
            errorIn += std::pow(mask.pixel(x, row)[0] - truth, 2);
            errorOut += std::pow(out.pixel(x, row)[0] - truth, 2);
            EXPECT_EQ(out.pixel(x, row)[0], out.pixel(x, row)[2]);
            EXPECT_NEAR(out.pixel(x, row)[3], 1.0f, 1e-4f);
        }
    EXPECT_LT(errorOut, errorIn * 0.3); // the noise is smoothed away...
    for (int row = 0; row < h; ++row) { // ...while the edge stays sharp right beside it
        // Columns 31 and 32 are the direct neighbours of the edge, where plain smoothing over
        // radius 5 would give values near one half.
        EXPECT_NEAR(out.pixel(31, row)[0], 0.0f, 0.1f);
        EXPECT_NEAR(out.pixel(32, row)[0], 1.0f, 0.1f);
    }

    // A mask at a quarter of the guide's size comes back at the guide's size, its blurred step
    // realigned with the guide's edge.
    const int W = 256, H = 64;
    Image bigGuide(W, H), smallMask(W / 4, H / 4);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) {
            float* g = bigGuide.pixel(x, row);
            // The edge at 130 does not fall on a multiple of 4, so it runs through the middle of a
            // mask pixel.
            const bool right = x >= 130;
            g[0] = right ? 0.9f : 0.1f;
            g[1] = 0.3f;
            g[2] = right ? 0.1f : 0.8f;
            g[3] = 1.0f;
        }
    for (int row = 0; row < H / 4; ++row)
        for (int x = 0; x < W / 4; ++x) {
            float* p = smallMask.pixel(x, row);
            // Mask pixel x is centred on guide column 4x + 2. The ramp rises from 0 at 122 to 1 at
            // 138: pixel 31 (centre 126) gets 0.25 and pixel 32 (centre 130) 0.5.
            p[0] = p[1] = p[2] = std::clamp((x * 4 + 2 - 122.0f) / 16.0f, 0.0f, 1.0f); // soft ramp near 130
            p[3] = 1.0f;
        }
    // The mask keeps its own origin; the result must take both size and position from the guide.
    bigGuide.setOrigin(3, 4);
    const Image up = filters::guidedFilter(smallMask, bigGuide, 5, 0.0008);
    EXPECT_EQ(up.extent(), bigGuide.extent());
    // The ramp alone would give about 0.34 here and 0.66 at column 132, so these bounds hold only
    // if the guide has steepened the step.
    EXPECT_LT(up.pixel(127, 30)[0], 0.15f);
    EXPECT_GT(up.pixel(132, 30)[0], 0.85f);

    // A constant input stays constant.
    const Image flat = filters::guidedFilter(Image::filled(W / 4, H / 4, 0.4f, 0.4f, 0.4f, 1), bigGuide, 5, 0.0008);
    // Even beside the guide's colour edge the constant must survive, so no part of the guide leaks
    // into the output.
    for (std::size_t i = 0; i < flat.pixelCount(); ++i)
        ASSERT_NEAR(flat.data()[4 * i], 0.4f, 1e-4f);
}

TEST(Filters, ResamplingAveragesAreasAndRoundsTheReducedExtentOutward)
{
    const Image image = randomImage(12, 8, 2);
    // Halving both sides makes each output pixel the plain mean of a 2 × 2 block, checked on
    // green.
    const Image half = filters::resampled(image, 6, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 6; ++x) {
            float m = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    m += image.pixel(2 * x + dx, 2 * row + dy)[1];
            EXPECT_NEAR(half.pixel(x, row)[1], m / 4, 1e-6f);
        }
    Image placed = Image::filled(1000, 700, 0.25f, 0.5f, 0.75f, 1);
    placed.setOrigin(3, 5);
    const Image reduced = filters::downsampled(placed, 0.2);
    EXPECT_EQ(reduced.extent(), (IntRect{0, 1, 201, 140})); // floor(0.6), floor(1), ceil(200.6), ceil(141)
    // The reduced extent is rounded outward, so its border pixels are only partly covered by the
    // source. They must keep the full constant instead of fading towards zero.
    Image expected = Image::filled(201, 140, 0.25f, 0.5f, 0.75f, 1);
    expected.setOrigin(0, 1);
    EXPECT_LT(maxDifference(reduced, expected), 1e-5f);
}

TEST(Filters, CroppedUsesYUpCoordinates)
{
    Image image(4, 3, 10, 10);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 4; ++x)
            image.pixel(x, row)[0] = static_cast<float>(10 * row + x);
    // The rectangle covers y 0 to 10 and the picture y 10 to 12, so one row remains. Its first
    // pixel is column 1 of memory row 2: 10 · 2 + 1 = 21.
    const Image bottom = filters::cropped(image, {11, 0, 2, 11}); // y 10 only: the bottom memory row
    EXPECT_EQ(bottom.extent(), (IntRect{11, 10, 2, 1}));
    EXPECT_EQ(bottom.pixel(0, 0)[0], 21.0f);
    // A rectangle beside the picture gives an empty image and no exception.
    EXPECT_TRUE(filters::cropped(image, {0, 0, 5, 5}).isEmpty());
}

TEST(Filters, SharpeningAndNoiseReductionActOnDetailOnly)
{
    // Without detail the picture equals its own blur, so each of the three filters must return it
    // unchanged.
    const Image flat = Image::filled(20, 20, 0.4f, 0.3f, 0.2f, 1);
    EXPECT_LT(maxDifference(filters::sharpenLuminance(flat, 0.9, 1.4), flat), 1e-6f);
    EXPECT_LT(maxDifference(filters::unsharpMask(flat, 5, 0.65), flat), 1e-6f);
    EXPECT_LT(maxDifference(filters::noiseReduction(flat, 0.02, 0.4), flat), 1e-6f);

    // A step edge gains overshoot, the same in every colour channel for luminance sharpening.
    Image step(40, 4);
    for (int row = 0; row < 4; ++row)
        for (int x = 0; x < 40; ++x) {
            // Column 20 is the first bright one. The channels have steps of different heights,
            // which tells a shared luminance change from sharpening each channel by itself.
            const float v = x < 20 ? 0.2f : 0.6f;
            float* p = step.pixel(x, row);
            p[0] = v;
            p[1] = v * 0.5f;
            p[2] = v * 0.25f;
            p[3] = 1;
        }
    const Image sharp = filters::sharpenLuminance(step, 0.9, 1.4);
    const float* edge = sharp.pixel(20, 1);
    EXPECT_GT(edge[0], 0.6f);
    // The same amount is added to red (0.6) and green (0.3), although green's own step is half as
    // high.
    EXPECT_NEAR(edge[0] - 0.6f, edge[1] - 0.3f, 1e-6f);
    // The dark side of the edge, column 19, is pushed below its 0.2.
    EXPECT_LT(filters::unsharpMask(step, 3, 0.65).pixel(19, 1)[0], 0.2f);

    // Luminance sharpening bit for bit: Y + k·(Y − G(Y)) added to each colour, Y blurred as a
    // plane (a width of 4n + 3 for the luminance rows made four pixels at a time).
    const Image picture = randomImage(23, 9, 41, -0.1f, 1.2f);
    std::vector<float> base(picture.pixelCount());
    // The order of the products and sums matters: another grouping could round differently and
    // break the exact comparison below.
    const auto luma = [](const float* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; };
    for (std::size_t i = 0; i < base.size(); ++i)
        base[i] = luma(picture.data() + 4 * i);
    // Blurs in place, so from here on `base` holds G(Y); the unblurred luminance is worked out
    // again from the picture in the loop.
    filters::gaussianBlurPlane(base.data(), 23, 9, 1.4);
    const Image sharpened = filters::sharpenLuminance(picture, 0.9, 1.4);
    for (std::size_t i = 0; i < base.size(); ++i) {
        const float* p = picture.data() + 4 * i;
        const float detail = 0.9f * (luma(p) - base[i]);
        // One detail value serves all three colours, and alpha passes through unchanged.
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(sharpened.data()[4 * i + c], c == 3 ? p[3] : p[c] + detail) << i;
    }
    // A step of 0.4 is far above the noise level of 0.02, so it counts as detail and gains
    // overshoot instead of being smoothed.
    EXPECT_GT(filters::noiseReduction(step, 0.02, 0.4).pixel(20, 1)[0], 0.6f);

    // Faint noise below the threshold is smoothed.
    const Image noisy = randomImage(64, 64, 11, 0.49f, 0.51f);
    const Image denoised = filters::noiseReduction(noisy, 0.04, 0.4);
    double before = 0, after = 0;
    for (std::size_t i = 0; i < noisy.pixelCount(); ++i) {
        // Squared deviations from the middle value 0.5; the filter must at least halve their sum.
        before += std::pow(noisy.data()[4 * i] - 0.5, 2);
        after += std::pow(denoised.data()[4 * i] - 0.5, 2);
    }
    EXPECT_LT(after, before * 0.5);
}

TEST(Filters, HighlightShadowAdjustTouchesOnlyItsTonalRange)
{
    Image image(4, 1);
    // Encoded, these are about 0.10, 0.25, 0.66 and 0.90: two shadow tones and two above the
    // middle.
    const float levels[4] = {0.01f, 0.05f, 0.4f, 0.9f}; // linear
    for (int x = 0; x < 4; ++x) {
        float* p = image.pixel(x, 0);
        p[0] = p[1] = p[2] = levels[x];
        p[3] = 1;
    }
    // Highlights at 1 and shadows at 0 are the neutral settings, and they must give the input
    // exactly, whatever the radius.
    EXPECT_EQ(maxDifference(filters::highlightShadowAdjust(image, 1, 0, 3), image), 0.0f);
    // Radius 0 makes each pixel its own base, so the four tones do not influence each other.
    const Image lifted = filters::highlightShadowAdjust(image, 1, 0.9, 0);
    EXPECT_GT(lifted.pixel(0, 0)[0], 0.01f * 1.5f);
    EXPECT_GT(lifted.pixel(1, 0)[0], 0.05f * 1.2f);
    EXPECT_FLOAT_EQ(lifted.pixel(2, 0)[0], 0.4f); // above middle grey (encoded 0.66): untouched
    EXPECT_FLOAT_EQ(lifted.pixel(3, 0)[0], 0.9f);
    EXPECT_LT(filters::highlightShadowAdjust(image, 1, -0.9, 0).pixel(0, 0)[0], 0.01f);
    // A highlight setting below 1 darkens the bright tone by more than a fifth and leaves the
    // darkest one as it was.
    const Image pulled = filters::highlightShadowAdjust(image, 0.1, 0, 0);
    EXPECT_LT(pulled.pixel(3, 0)[0], 0.9f * 0.8f);
    EXPECT_FLOAT_EQ(pulled.pixel(0, 0)[0], 0.01f);
}

TEST(Filters, VignetteLeavesTheCentreAndScalesTheCorners)
{
    Image image = Image::filled(300, 200, 0.5f, 0.5f, 0.5f, 1);
    // The diagonal is about 360.6, so the radius is about 111.8. The corners, 180.3 away from the
    // centre, lie at 1.61 radii.
    const double radius = 0.31 * std::hypot(300.0, 200.0);
    // With a falloff of 0.55 the effect rises from 0 at 0.45 radii to its full strength at 1.55
    // radii.
    const Image dark = filters::vignetteEffect(image, 150, 100, radius, 0.9, 0.55);
    EXPECT_FLOAT_EQ(dark.pixel(150, 100)[0], 0.5f);
    EXPECT_NEAR(dark.pixel(0, 0)[0], 0.5f * 0.1f, 1e-6f); // corner distance ≈ 1.61 radii: full strength
    EXPECT_FLOAT_EQ(dark.pixel(0, 0)[3], 1.0f);
    // A negative intensity brightens: the corner gain is 1 + 0.9 = 1.9, giving 0.95.
    const Image light = filters::vignetteEffect(image, 150, 100, radius, -0.9, 0.55);
    EXPECT_NEAR(light.pixel(299, 199)[0], 0.5f * 1.9f, 1e-6f);
    // Column 261 is centred 111.5 pixels from the middle, just under one radius, where the smooth
    // step is near one half. The expected 0.5 · 0.55 = 0.275 therefore has a tolerance.
    const float mid = dark.pixel(150 + static_cast<int>(radius), 100)[0]; // at one radius: half strength
    EXPECT_NEAR(mid, 0.5f * (1 - 0.45f), 0.01f);

    // Every pixel as the formula computes it, four at a time or one by one (a width of 4n + 3,
    // an extent off the origin), and the row form alike.
    const Image picture = randomImage(23, 7, 31, -0.2f, 1.3f);
    Image shifted = picture;
    shifted.setOrigin(-5, 3);
    const Image out = filters::vignetteEffect(shifted, 4.5, 6, 9, 0.8, 0.55);
    std::vector<float> row(4 * 23);
    for (int r = 0; r < 7; ++r) {
        filters::vignetteRow(shifted, r, row.data(), 4.5, 6, 9, 0.8, 0.55);
        // Compared as bytes, so the row form cannot differ even in the sign of a zero.
        ASSERT_EQ(std::memcmp(row.data(), out.row(r), row.size() * sizeof(float)), 0) << r;
        // Row 0 is the top of an extent that starts at y = 3 with height 7: its y is 9, its pixel
        // centre 9.5, and the distance to 6 is 3.5.
        const double dy = (3 + (6 - r) + 0.5) - 6;
        for (int x = 0; x < 23; ++x) {
            const double dx = -5 + x + 0.5 - 4.5;
            // The distance is worked out in double and narrowed once; the rest is in float. The
            // exact comparison below depends on this order.
            const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy) * (1.0 / 9));
            const float t = std::min(1.0f, std::max(0.0f, (d - 0.45f) / (1.55f - 0.45f)));
            const float g = std::max(0.0f, 1.0f - 0.8f * (t * t * (3.0f - 2.0f * t)));
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out.pixel(x, r)[c], c == 3 ? picture.pixel(x, r)[c] : picture.pixel(x, r)[c] * g) << x << "," << r;
        }
    }
}

TEST(Filters, RvaluePixelFiltersReuseTheBufferAndComputeTheSame)
{
    // The values go below 0 and above 1, so a form that clamped would show a difference.
    const Image image = randomImage(17, 9, 21, -0.2f, 1.3f);
    const Image other = randomImage(17, 9, 22, 0.25f, 1.0f);
    const filters::Vec4 k{-0.9f, 0.1f, 0, 0};
    using Copying = std::function<Image(const Image&)>;
    using Moving = std::function<Image(Image&&)>;
    // Each pair calls one filter twice with the same settings, once with a const reference and
    // once with an rvalue. The lambdas' parameter types choose the overload.
    const std::vector<std::pair<Copying, Moving>> cases = {
        {[](const Image& i) { return filters::minimumComponent(i); }, [](Image&& i) { return filters::minimumComponent(std::move(i)); }},
        {[&](const Image& i) { return filters::colorMatrix(i, k, k, k, {0, 0, 0, 1}, {1, 1, 1, 0}); },
         [&](Image&& i) { return filters::colorMatrix(std::move(i), k, k, k, {0, 0, 0, 1}, {1, 1, 1, 0}); }},
        {[](const Image& i) { return filters::colorClamp(i, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}); },
         [](Image&& i) { return filters::colorClamp(std::move(i), {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}); }},
        {[&](const Image& i) { return filters::divideBlend(other, i); }, [&](Image&& i) { return filters::divideBlend(other, std::move(i)); }},
        {[&](const Image& i) { return filters::dissolve(i, other, 0.45); }, [&](Image&& i) { return filters::dissolve(std::move(i), other, 0.45); }},
        {[&](const Image& i) { return filters::softLightBlend(other, i); }, [&](Image&& i) { return filters::softLightBlend(other, std::move(i)); }},
        {[](const Image& i) { return filters::linearToSRGBToneCurve(i); }, [](Image&& i) { return filters::linearToSRGBToneCurve(std::move(i)); }},
        {[](const Image& i) { return filters::vignetteEffect(i, 3, 4, 6, 0.9, 0.55); },
         [](Image&& i) { return filters::vignetteEffect(std::move(i), 3, 4, 6, 0.9, 0.55); }},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Image expected = cases[n].first(image);
        // A copy is given away each time, because `image` is still needed for the later cases.
        Image copy = image;
        // Taken before the move. Finding the same address in the result proves that the filter
        // worked in the buffer it was given.
        const float* buffer = copy.data();
        const Image result = cases[n].second(std::move(copy));
        EXPECT_EQ(result.data(), buffer) << "case " << n;
        EXPECT_EQ(maxDifference(result, expected), 0.0f) << "case " << n;
    }
}

TEST(Filters, PlaneFormsComputeWhatTheImageFormsDoPerChannel)
{
    const Image image = randomImage(37, 23, 31, -0.1f, 1.2f);
    for (int c = 0; c < 4; ++c) {
        std::vector<float> plane(image.pixelCount());
        // Picks one channel out of the interleaved pixels: channel c of pixel i is at 4i + c.
        for (std::size_t i = 0; i < plane.size(); ++i)
            plane[i] = image.data()[4 * i + c];
        // Both plane filters overwrite their input, so the erosion gets its own copy before the
        // blur runs.
        std::vector<float> eroded = plane;
        filters::morphologyMinimumPlane(eroded.data(), image.width(), image.height(), 3.4);
        filters::gaussianBlurPlane(plane.data(), image.width(), image.height(), 2.7);
        const Image expectedEroded = filters::morphologyMinimum(image, 3.4);
        const Image expectedBlur = filters::gaussianBlur(image, 2.7);
        for (std::size_t i = 0; i < plane.size(); ++i) {
            // The minimum picks existing values and must match exactly; the blur below is allowed
            // a rounding difference.
            ASSERT_EQ(eroded[i], expectedEroded.data()[4 * i + c]) << i;
            ASSERT_NEAR(plane[i], expectedBlur.data()[4 * i + c], 1e-6f) << i;
        }
    }
}

TEST(Filters, GuidedFilterOverItsGuideComputesTheSame)
{
    Image guide = randomImage(40, 30, 41, 0.0f, 1.0f);
    Image mask = randomImage(22, 17, 42, 0.0f, 1.0f);
    for (std::size_t i = 0; i < mask.pixelCount(); ++i) {
        float* p = mask.data() + 4 * i;
        // A grey, opaque mask with a size unrelated to the guide's, so the filter has to scale
        // between 22 × 17 and 40 × 30.
        p[1] = p[2] = p[0];
        p[3] = 1;
    }
    // The second round uses the guide as its own input. The moved picture is a copy, so that input
    // stays intact while the copy is overwritten.
    for (const Image* input : {&mask, &guide}) {
        const Image expected = filters::guidedFilter(*input, guide, 5, 0.0008);
        Image copy = guide;
        const float* buffer = copy.data();
        const Image result = filters::guidedFilter(*input, std::move(copy), 5, 0.0008);
        // The result took over the guide's buffer, which must not change any value: the expected
        // picture was made from an untouched guide.
        EXPECT_EQ(result.data(), buffer);
        EXPECT_EQ(maxDifference(result, expected), 0.0f);
    }
}

// The guide's box means kept for one guide give the coefficients of a filter worked out afresh,
// for several inputs; another radius or size works them out again.
TEST(Filters, KeptGuideMeansGiveTheSameCoefficients)
{
    const Image guide = randomImage(37, 23, 43, 0.0f, 1.0f);
    // Makes a one-channel input from the red values of a random picture with the guide's size.
    const auto plane = [&](unsigned seed) {
        const Image values = randomImage(37, 23, seed, 0.0f, 1.0f);
        std::vector<float> p(values.pixelCount());
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = values.data()[4 * i];
        return p;
    };
    filters::GuideMeans means;
    // Each radius appears twice in a row: the first run has to work the means out, the second can
    // use the kept ones with a different input. The step from 5 to 3 checks that old means are
    // dropped.
    for (const auto& [seed, radius] : {std::pair{44u, 5}, std::pair{45u, 5}, std::pair{46u, 3}, std::pair{47u, 3}}) {
        SCOPED_TRACE(radius);
        const std::vector<float> p = plane(seed);
        // Different starting values, so the comparison below fails unless both calls have written
        // their constant.
        float keptConstant = -1, freshConstant = -2;
        const Image kept = filters::guidedFilterCoefficients(p.data(), guide, radius, 0.0008, keptConstant, means);
        const Image fresh = filters::guidedFilterCoefficients(p.data(), guide, radius, 0.0008, freshConstant);
        EXPECT_TRUE(means.holds());
        EXPECT_EQ(means.radius, radius);
        EXPECT_EQ(keptConstant, freshConstant);
        ASSERT_EQ(kept.extent(), fresh.extent());
        EXPECT_EQ(maxDifference(kept, fresh), 0.0f);
    }
    // The radius stays at 3 as in the last round, so only the changed size can tell that the kept
    // means no longer fit.
    const Image smaller = randomImage(30, 20, 48, 0.0f, 1.0f);
    std::vector<float> p(smaller.pixelCount(), 0.25f);
    // One differing value keeps the input from being constant.
    p[7] = 0.75f;
    float a = 0, b = 0;
    EXPECT_EQ(maxDifference(filters::guidedFilterCoefficients(p.data(), smaller, 3, 0.0008, a, means),
                            filters::guidedFilterCoefficients(p.data(), smaller, 3, 0.0008, b)),
              0.0f);
    // The kept means now belong to the smaller guide.
    EXPECT_EQ(means.width, 30);
}

TEST(Filters, VectorPathsComputeTheSameValues)
{
    // The AVX2 paths (box lines, vertical passes, tone-curve rows) against their SSE2 twins, bit
    // for bit, on an odd-sized picture holding negative, tiny, above-one and non-numeric values.
    Image image = randomImage(203, 45, 77, -0.1f, 1.3f);
    const float specials[] = {1e-7f, -1e-6f, 1.0f, 0.0f, -0.0f, 3.5f, std::nanf("")};
    // A step of 37 moves on by one channel each time: index 1 is the green of pixel 0, 38 the blue
    // of pixel 9, 75 the alpha of pixel 18.
    for (std::size_t i = 0; i < std::size(specials); ++i)
        image.data()[37 * i + 1] = specials[i];
    // Each entry maps the picture to a result, so one loop can run all of them at both vector
    // widths. The width of 203 is no multiple of 4 or 8 and leaves a tail in every row.
    const std::vector<std::function<Image(const Image&)>> cases = {
        [](const Image& i) { return filters::gaussianBlur(i, 2.7); },
        [](const Image& i) { return filters::gaussianBlur(i, 31); },
        [](const Image& i) { return filters::boxBlur(i, 3); },
        [](const Image& i) { return filters::sharpenLuminance(i, 0.36, 0.6); },
        [](const Image& i) { return filters::resampledToneCurve(i, 71, 19); },
        [](const Image& i) {
            // A one-channel mask (its colour channels equal, alpha flat) at a third of the size.
            Image mask = filters::resampled(i, 68, 15);
            // Reduces the picture to the shape the guided filter is given as a mask elsewhere:
            // equal colours within 0...1 and an opaque alpha.
            for (std::size_t p = 0; p < mask.pixelCount(); ++p) {
                float* m = mask.data() + 4 * p;
                m[1] = m[2] = m[0] = std::clamp(m[0], 0.0f, 1.0f);
                m[3] = 1;
            }
            return filters::guidedFilter(mask, filters::linearToSRGBToneCurve(i), 2, 0.0008);
        },
        [](const Image& i) {
            // Calls the row form directly, since the image form may split its work differently.
            Image out(i.width(), i.height());
            for (int row = 0; row < i.height(); ++row)
                filters::toneCurveRow(i.row(row), out.row(row), i.width());
            return out;
        },
        [](const Image& i) {
            // The noise lattice, each channel a row of pixels, across negative and huge cells.
            Image out(i.width(), 8);
            // Each call fills one row with 4 · width values of a single lattice channel. Rows 0 to
            // 3 start at negative cells, rows 4 to 7 at cells beyond 32 bits, where a narrowed
            // coordinate would give other values.
            for (int c = 0; c < 4; ++c) {
                filters::noiseLattice(-101, 7, 4 * i.width(), 1, c, out.row(c), 5);
                filters::noiseLattice(std::int64_t(1) << 40, -(std::int64_t(1) << 35), 4 * i.width(), 1, c,
                                      out.row(4 + c));
            }
            return out;
        },
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Image vectorised = cases[n](image);
        const Image baseline = [&] {
            // The guard lives in this lambda, so the wide paths are on again when the next case
            // starts.
            const cpu::ScopedWideVectors narrow(false);
            return cases[n](image);
        }();
        ASSERT_EQ(vectorised.extent(), baseline.extent());
        // The bytes are compared because a NaN is unequal even to itself; a comparison of values
        // could not accept the one placed in the picture.
        EXPECT_EQ(std::memcmp(vectorised.data(), baseline.data(), vectorised.pixelCount() * 4 * sizeof(float)), 0)
            << "case " << n;
    }
}

TEST(Filters, ShadowGainFollowsThePowerForm)
{
    // The shadow gain lin(e^(2^(−amount·sW))) / lin(e) with e the encoded base luminance, worked
    // in double with the curve's power form, per level (radius 0: the pixel is its own base), on
    // the AVX2 path (powers in double) and on the library's powers.
    const float levels[] = {0.0002f, 0.002f, 0.01f, 0.03f, 0.08f, 0.15f, 0.2f, 0.0005f, 0.005f, 0.05f, 0.3f, 0.9f};
    Image image(static_cast<int>(std::size(levels)), 1);
    for (std::size_t x = 0; x < std::size(levels); ++x) {
        float* p = image.pixel(static_cast<int>(x), 0);
        p[0] = p[1] = p[2] = levels[x];
        p[3] = 1;
    }
    // The sRGB curve and its inverse written out in double, independent of the library's own
    // versions, with the linear piece near black.
    const auto encode = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    const auto decode = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    for (const bool avx2 : {true, false})
    for (const double amount : {0.9, -0.7}) {
        const Image out = [&] {
            // Runs the same levels once with the wide paths allowed and once without; both must
            // meet the formula.
            const cpu::ScopedWideVectors wide(avx2);
            return filters::highlightShadowAdjust(image, 1, amount, 0);
        }();
        for (std::size_t x = 0; x < std::size(levels); ++x) {
            const double e = encode(levels[x]);
            const double t = std::clamp(e / 0.5, 0.0, 1.0);
            // The shadow weight falls smoothly from 1 at black to 0 at the encoded value 0.5.
            const double sw = 1 - t * t * (3 - 2 * t);
            // For level 0.05 and amount 0.9: e = 0.248, weight 0.507, exponent 2^-0.456 = 0.729,
            // which decodes to 0.1076, a gain of about 2.15. At level 0.0002 the formula gives
            // about 16 and the limit of 4 applies.
            const double gain = std::clamp(decode(std::pow(e, std::exp2(-amount * sw))) / levels[x], 0.25, 4.0);
            // The tolerance is relative, so dark levels are held as strictly as bright ones.
            EXPECT_NEAR(out.pixel(static_cast<int>(x), 0)[0] / levels[x], gain, 2e-5 * gain) << amount << " " << levels[x];
        }
    }
}

TEST(Filters, ShadowAdjustmentsVectorPathAgreesWithTheLibrarysPowers)
{
    // Within a few units in the last place of a float over a picture with every tone.
    const Image image = randomImage(203, 45, 78, -0.05f, 1.2f);
    // A strong and a mild lift and a darkening, with radius 1.5 so that the base is really blurred
    // and the highlight part is active as well.
    for (const double amount : {0.9, 0.3, -0.9}) {
        const Image vectorised = filters::highlightShadowAdjust(image, 0.7, amount, 1.5);
        const Image baseline = [&] {
            const cpu::ScopedWideVectors narrow(false);
            return filters::highlightShadowAdjust(image, 0.7, amount, 1.5);
        }();
        // Here the two paths compute powers differently, so a relative difference of 5e-7 is
        // allowed, about four steps of a float near 1. A value of exactly 0 must match exactly.
        for (std::size_t i = 0; i < image.pixelCount() * 4; ++i)
            ASSERT_NEAR(vectorised.data()[i], baseline.data()[i], 5e-7f * std::fabs(baseline.data()[i])) << amount << " " << i;
    }
}

TEST(Filters, GaussianBlurColumnsHandsOverTheBlurredPicture)
{
    // Every pixel once, with the values of the stored blur: an odd width for a narrow last block,
    // sigma 0 for the plain copy.
    const Image image = randomImage(45, 23, 79, -0.1f, 1.2f);
    for (const double sigma : {2.7, 0.0}) {
        // Working space with the picture's size, supplied by the caller. The finished pixels
        // arrive through the callback, not here.
        Image buffer(image.width(), image.height());
        // Filled with -1, below every value the picture can hold, so a pixel that was not handed
        // over shows up in the comparison.
        Image handed = Image::filled(image.width(), image.height(), -1, -1, -1, -1);
        std::vector<int> seen(static_cast<std::size_t>(image.width()), 0);
        // Called once per block of columns with the block's first column, its number of columns
        // and its pixels over the full height.
        filters::gaussianBlurColumns(image, sigma, buffer, [&](int x0, int count, const float* block) {
            // Rows inside a block are always `columnBlockPixels` pixels apart, also when `count`
            // is smaller in the last block, so `count` must not be used as the stride.
            for (int row = 0; row < image.height(); ++row)
                std::memcpy(handed.pixel(x0, row), block + 4 * filters::columnBlockPixels * row, 4 * sizeof(float) * count);
            for (int x = x0; x < x0 + count; ++x)
                ++seen[static_cast<std::size_t>(x)];
        });
        // Each column must have been handed over exactly once, neither skipped nor repeated.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), image.width()) << sigma;
        const Image expected = filters::gaussianBlur(image, sigma);
        EXPECT_EQ(std::memcmp(handed.data(), expected.data(), image.pixelCount() * 4 * sizeof(float)), 0) << sigma;
        // The unsharp mask combines it so: I + k·(I − G(I)) on the colour, alpha kept.
        const Image sharpened = filters::unsharpMask(image, sigma, 0.65);
        for (std::size_t i = 0; i < image.pixelCount() * 4; ++i) {
            const float in = image.data()[i];
            // Alpha is every fourth value and passes through. With sigma 0 the blur equals the
            // picture, so the difference vanishes and the input comes back.
            ASSERT_EQ(sharpened.data()[i], i % 4 == 3 ? in : in + 0.65f * (in - expected.data()[i])) << i;
        }
    }
}

namespace {

using kestrune::LuminancePlane;
using kestrune::luminanceRow;
namespace imageops = kestrune::imageops;

// The luminance of every pixel of `image`, as a plane handed on holds it.
std::vector<float> luminanceOf(const Image& image)
{
    std::vector<float> plane(image.pixelCount());
    // Goes row by row like a filter would, so the one-pixel tail of `luminanceRow` falls at the
    // same places in each row.
    for (int y = 0; y < image.height(); ++y)
        luminanceRow(image.row(y), plane.data() + static_cast<std::size_t>(y) * image.width(), image.width());
    return plane;
}

// Prepares, fills and only then marks the plane: `prepare` clears the mark, so setting it earlier
// would lose it.
void fill(LuminancePlane& plane, const Image& image)
{
    plane.prepare(image.pixelCount());
    const std::vector<float> values = luminanceOf(image);
    std::copy(values.begin(), values.end(), plane.data());
    plane.setHolds(true);
}

// Stricter than comparing values, since 0 and -0 count as different. The extents are compared
// first, because the byte count is taken from `a` alone.
bool samePixels(const Image& a, const Image& b)
{
    return a.extent() == b.extent() && std::memcmp(a.data(), b.data(), a.pixelCount() * 4 * sizeof(float)) == 0;
}

bool holdsLuminanceOf(const LuminancePlane& plane, const Image& image)
{
    const std::vector<float> values = luminanceOf(image);
    // The size check comes first, so the plane's memory is not read when it was prepared for
    // another picture.
    return plane.holdsFor(image.pixelCount()) &&
           std::memcmp(plane.data(), values.data(), values.size() * sizeof(float)) == 0;
}

} // namespace

// A filter handed the luminance of its input, or asked for that of its output, makes the same
// pixels to the bit; the plane it fills holds the output's luminance exactly; one it uses up, or
// one made for another size, is not taken for the picture's. An odd width leaves a narrow last
// block of columns and a tail of pixels.
TEST(Filters, LuminanceHandedOnChangesNoPixelAndHoldsTheOutputs)
{
    // 203 columns leave three pixels over after groups of four, in the pixel loops as well as in
    // the luminance rows.
    const Image image = randomImage(203, 45, 91, -0.05f, 1.3f);

    LuminancePlane plane;
    // The last argument asks for the output's luminance; the same call without it gives the
    // reference pixels.
    const Image sharpened = filters::unsharpMask(image, 3, 0.5, &plane);
    EXPECT_TRUE(samePixels(sharpened, filters::unsharpMask(image, 3, 0.5)));
    EXPECT_TRUE(holdsLuminanceOf(plane, sharpened));

    // With one plane as both input and output, the filter has to read the old luminance before
    // writing the new one over it. With two, the input must end up unmarked.
    for (const bool samePlane : {true, false}) {
        LuminancePlane given, result;
        fill(given, image);
        LuminancePlane* out = samePlane ? &given : &result;
        const Image adjusted = filters::highlightShadowAdjust(image, 0.7, 0.5, 2, &given, out);
        EXPECT_TRUE(samePixels(adjusted, filters::highlightShadowAdjust(image, 0.7, 0.5, 2))) << samePlane;
        // When the plane is shared, this also shows that it was marked again, now for the adjusted
        // picture.
        EXPECT_TRUE(holdsLuminanceOf(*out, adjusted)) << samePlane;
        if (!samePlane) {
            EXPECT_FALSE(given.holdsFor(image.pixelCount())); // used up
        }
    }

    LuminancePlane given;
    fill(given, image);
    EXPECT_TRUE(
        samePixels(filters::sharpenLuminance(image, 0.5, 1.4, &given), filters::sharpenLuminance(image, 0.5, 1.4)));
    // Afterwards the plane must not claim to hold the luminance of `image`, or a later filter
    // could use stale values.
    EXPECT_FALSE(given.holdsFor(image.pixelCount()));

    // Values for another picture size are worked out afresh.
    LuminancePlane other;
    // Marked as holding but one pixel short and without any values filled in, so using it would
    // change the result.
    other.prepare(image.pixelCount() - 1);
    other.setHolds(true);
    EXPECT_TRUE(
        samePixels(filters::sharpenLuminance(image, 0.5, 1.4, &other), filters::sharpenLuminance(image, 0.5, 1.4)));

    // The look cube (a 2-point cube that swaps red and blue), into a new picture, from kept places
    // and in place.
    std::vector<float> cube;
    // Red runs fastest and blue slowest. The entry at (r, g, b) is (b, 0.8 g, r), so an input of
    // (1, 0.5, 0) comes out as (0, 0.4, 1).
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                cube.insert(cube.end(), {float(b), float(g) * 0.8f, float(r), 1.0f});
    // Holds a bare pointer to the vector's data, so `cube` has to outlive it and must not grow any
    // more.
    const imageops::ColorCube swap{cube.data(), 2};
    LuminancePlane looked, placed, inPlace;
    const Image expected = imageops::colorCubeApplied(image, swap);
    EXPECT_TRUE(samePixels(imageops::colorCubeApplied(image, swap, &looked), expected));
    EXPECT_TRUE(holdsLuminanceOf(looked, expected));
    // The positions are prepared for a cube with 2 points per axis, which has to be the size of
    // the cube applied to them.
    EXPECT_TRUE(samePixels(imageops::colorCubeApplied(imageops::colorCubeInput(image, 2), swap, &placed), expected));
    EXPECT_TRUE(holdsLuminanceOf(placed, expected));
    Image copy = image;
    // Overwrites the picture itself, yet pixels and luminance must equal those of the form that
    // makes a new picture.
    imageops::applyColorCube(copy, swap, &inPlace);
    EXPECT_TRUE(samePixels(copy, expected));
    EXPECT_TRUE(holdsLuminanceOf(inPlace, expected));
}
