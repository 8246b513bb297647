#include "Platform/ImageOps.hpp"
#include "Platform/Cpu.hpp"
#include "Platform/TransferCurve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace kestrune;
using namespace kestrune::imageops;

namespace {

using Pixel = std::array<float, 4>;

// The pixel whose y-up index (from the bottom-left of the extent) is (i, j).
Pixel at(const Image& image, int i, int j)
{
    const float* p = image.pixel(i, image.height() - 1 - j);
    return {p[0], p[1], p[2], p[3]};
}

// The pixel at absolute y-up coordinates (x, y).
Pixel atCoordinate(const Image& image, int x, int y) { return at(image, x - image.extent().x, y - image.extent().y); }

// An image whose pixel (i, j), counted y up, is f(i, j).
Image makeImage(int width, int height, const std::function<Pixel(int, int)>& f, int originX = 0, int originY = 0)
{
    Image image(width, height, originX, originY);
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            const Pixel v = f(i, j);
            float* p = image.pixel(i, height - 1 - j);
            for (int c = 0; c < 4; ++c)
                p[c] = v[c];
        }
    return image;
}

// Every pixel tells where it came from.
Image numbered(int width, int height, int originX = 0, int originY = 0)
{
    return makeImage(width, height, [](int i, int j) { return Pixel{float(i), float(j), float(i * 100 + j), 1}; },
                     originX, originY);
}

void expectSame(const Image& a, const Image& b, float tolerance = 0)
{
    ASSERT_EQ(a.extent(), b.extent());
    for (int j = 0; j < a.height(); ++j)
        for (int i = 0; i < a.width(); ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(at(a, i, j)[c], at(b, i, j)[c], tolerance) << "pixel " << i << "," << j << " channel " << c;
}

} // namespace

// ---- Exact operations ---------------------------------------------------------------------------

TEST(ImageOpsExact, FlipsMirrorWithinTheExtent)
{
    const Image source = numbered(5, 3, 7, -2);
    const Image h = flippedHorizontally(source);
    const Image v = flippedVertically(source);
    EXPECT_EQ(h.extent(), source.extent());
    EXPECT_EQ(v.extent(), source.extent());
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(at(h, i, j), at(source, 4 - i, j));
            EXPECT_EQ(at(v, i, j), at(source, i, 2 - j));
        }
}

TEST(ImageOpsExact, QuarterTurnsMatchTheRotationTransform)
{
    // Exact matrices of rotation by q × 90° counter-clockwise (x' = a·x + c·y, y' = b·x + d·y).
    const AffineTransform turns[4] = {{1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}, {0, -1, 1, 0, 0, 0}};
    const Image source = numbered(5, 3, 2, 1);
    for (int q : {0, 1, 2, 3, -1, -3, 4, 5, 7}) {
        SCOPED_TRACE(q);
        const Image turned = rotatedQuarterTurns(source, q);
        const AffineTransform& t = turns[((q % 4) + 4) % 4];
        EXPECT_EQ(turned.extent(), transformedExtent(source.extent(), t));
        // Each source pixel centre lands on the centre of the output pixel that holds it.
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 5; ++i) {
                const Point p = t.apply(Point{source.extent().x + i + 0.5, source.extent().y + j + 0.5});
                EXPECT_EQ(atCoordinate(turned, int(std::floor(p.x)), int(std::floor(p.y))), at(source, i, j));
            }
        // The resampler agrees with the exact turn (whole-pixel moves are exact for Catmull-Rom).
        expectSame(resampleAffine(source, t), turned, 1e-4f);
    }
    // One turn: 4000 × 3000 becomes 3000 × 4000, seen counter-clockwise.
    const IntRect big = rotatedQuarterTurns(Image(40, 30), 1).extent();
    EXPECT_EQ(big, (IntRect{-30, 0, 30, 40}));
    EXPECT_EQ(rotatedQuarterTurns(Image(40, 30), -1).extent(), (IntRect{0, -40, 30, 40}));
    // The rounding noise of a computed quarter rotation does not grow the extent.
    EXPECT_EQ(transformedExtent(IntRect{0, 0, 40, 30}, AffineTransform::rotation(std::numbers::pi / 2)), big);
    EXPECT_EQ(transformedExtent(IntRect{0, 0, 40, 30}, AffineTransform::translation(0.25, -0.5)), (IntRect{0, -1, 41, 31}));
}

TEST(ImageOpsExact, ExifOrientations)
{
    // Stored 3 × 2 pixels; where the stored top-left and top-right pixels are seen afterwards, as
    // (column, row) from the top-left of the result.
    struct Case {
        int orientation;
        int width, height;
        int tlCol, tlRow, trCol, trRow;
    };
    const Case cases[] = {
        {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
        {5, 2, 3, 0, 0, 0, 2}, {6, 2, 3, 1, 0, 1, 2}, {7, 2, 3, 1, 2, 1, 0}, {8, 2, 3, 0, 2, 0, 0},
        {0, 3, 2, 0, 0, 2, 0}, {9, 3, 2, 0, 0, 2, 0},
    };
    const Image stored = numbered(3, 2, 4, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Image seen = oriented(stored, c.orientation);
        ASSERT_EQ(seen.extent(), (IntRect{0, 0, c.width, c.height}));
        const float* tl = stored.pixel(0, 0);
        const float* tr = stored.pixel(2, 0);
        EXPECT_EQ(seen.pixel(c.tlCol, c.tlRow)[2], tl[2]);
        EXPECT_EQ(seen.pixel(c.trCol, c.trRow)[2], tr[2]);
    }
    // Orientation 6 is one clockwise turn; 8 one counter-clockwise.
    expectSame(oriented(stored, 6), movedToOrigin(rotatedQuarterTurns(stored, -1)));
    expectSame(oriented(stored, 8), movedToOrigin(rotatedQuarterTurns(stored, 1)));
}

TEST(ImageOpsExact, TransposedTurnsOfLargeImages)
{
    // Larger than one copy tile in both directions, odd sizes.
    const Image source = numbered(70, 45);
    const Image turned = rotatedQuarterTurns(source, 3);
    ASSERT_EQ(turned.extent(), (IntRect{0, -70, 45, 70}));
    for (int j = 0; j < 70; ++j)
        for (int i = 0; i < 45; ++i)
            ASSERT_EQ(at(turned, i, j), at(source, 69 - j, i)) << i << "," << j; // (x, y) ↦ (y, −x)
}

TEST(ImageOpsExact, CropKeepsCoordinates)
{
    const Image source = numbered(40, 30, 0, 0);
    // The top half of a y-up image is the rows 15...30.
    const Image top = cropped(source, IntRect{0, 15, 40, 15});
    EXPECT_EQ(top.extent(), (IntRect{0, 15, 40, 15}));
    EXPECT_EQ(at(top, 0, 0), at(source, 0, 15));
    EXPECT_EQ(top.pixel(0, 0)[1], 29.0f); // memory row 0 is still the picture's top row

    const Image centre = cropped(source, IntRect{10, 8, 20, 15});
    EXPECT_EQ(centre.extent(), (IntRect{10, 8, 20, 15}));
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(at(centre, i, j), at(source, 10 + i, 8 + j));

    // Partly outside: the intersection; wholly outside or empty: nothing.
    EXPECT_EQ(cropped(source, IntRect{-5, 25, 10, 10}).extent(), (IntRect{0, 25, 5, 5}));
    EXPECT_TRUE(cropped(source, IntRect{40, 0, 5, 5}).isEmpty());
    EXPECT_TRUE(cropped(source, IntRect{5, 5, 0, 5}).isEmpty());

    // A crop that covers everything moves the pixels instead of copying them.
    Image whole = numbered(8, 6, 3, 3);
    const float* pixels = whole.data();
    const Image same = cropped(std::move(whole), IntRect{0, 0, 20, 20});
    EXPECT_EQ(same.data(), pixels);
    EXPECT_EQ(same.extent(), (IntRect{3, 3, 8, 6}));

    EXPECT_EQ(translated(numbered(4, 4, 1, 2), -1, 5).extent(), (IntRect{0, 7, 4, 4}));
    EXPECT_EQ(movedToOrigin(numbered(4, 4, 9, -9)).extent(), (IntRect{0, 0, 4, 4}));
}

TEST(ImageOpsExact, ExtendedByEdgesRepeatsTheBorder)
{
    const Image source = numbered(4, 3, 10, 20);
    const Image extended = extendedByEdges(source, IntRect{8, 19, 9, 6});
    ASSERT_EQ(extended.extent(), (IntRect{8, 19, 9, 6}));
    for (int y = 19; y < 25; ++y)
        for (int x = 8; x < 17; ++x)
            ASSERT_EQ(atCoordinate(extended, x, y), atCoordinate(source, std::clamp(x, 10, 13), std::clamp(y, 20, 22)))
                << x << "," << y;
    // A region wholly beside the image repeats its nearest edge.
    const Image beside = extendedByEdges(source, IntRect{0, 0, 2, 2});
    EXPECT_EQ(atCoordinate(beside, 1, 1), at(source, 0, 0));
}

// ---- Affine resampling ----------------------------------------------------------------------------

TEST(ImageOpsAffine, WholePixelMovesAreExact)
{
    const Image source = numbered(9, 7, 3, 4);
    for (Sampling sampling : {Sampling::bicubic, Sampling::bilinear}) {
        expectSame(resampleAffine(source, AffineTransform::identity(), source.extent(), Edge::clamp, sampling), source);
        const Image moved = resampleAffine(source, AffineTransform::translation(2, -3), Edge::transparent, sampling);
        EXPECT_EQ(moved.extent(), (IntRect{5, 1, 9, 7}));
        expectSame(moved, translated(source, 2, -3));
    }
    EXPECT_TRUE(resampleAffine(source, AffineTransform::scale(0, 1), source.extent()).isEmpty());
    EXPECT_TRUE(resampleAffine(source, AffineTransform::identity(), IntRect{0, 0, 0, 3}).isEmpty());
    EXPECT_TRUE(resampleAffine(Image(), AffineTransform::identity(), IntRect{0, 0, 3, 3}).isEmpty());
}

TEST(ImageOpsAffine, RotationSamplesTheRightPlace)
{
    // Both kernels reproduce a linear ramp exactly, so away from the edges every output pixel must
    // hold the ramp's value at the source point its centre maps back to.
    const auto ramp = [](double x, double y) { return 0.01 * x + 0.02 * y; };
    const Image source = makeImage(60, 40, [&](int i, int j) {
        return Pixel{float(ramp(i + 0.5, j + 0.5)), float(ramp(j + 0.5, i + 0.5)), 0.5f, 1};
    });
    const AffineTransform t = straightenTransform(60, 40, 10);
    const AffineTransform back = *t.inverted();
    for (Sampling sampling : {Sampling::bicubic, Sampling::bilinear}) {
        SCOPED_TRACE(int(sampling));
        const Image out = resampleAffine(source, t, IntRect{0, 0, 45, 30}, Edge::clamp, sampling);
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 45; ++i) {
                const Point p = back.apply(Point{i + 0.5, j + 0.5});
                if (p.x < 2.5 || p.y < 2.5 || p.x > 57.5 || p.y > 37.5)
                    continue;
                ASSERT_NEAR(at(out, i, j)[0], ramp(p.x, p.y), 2e-5) << i << "," << j;
                ASSERT_NEAR(at(out, i, j)[1], ramp(p.y, p.x), 2e-5) << i << "," << j;
            }
    }
}

TEST(ImageOpsAffine, EdgeModes)
{
    const Image grey = Image::filled(20, 16, 0.3f, 0.4f, 0.5f, 1);
    const AffineTransform turn = AffineTransform::rotation(0.5);
    // Clamped: the picture extends without bound, so the turned picture is grey everywhere.
    const Image clamped = resampleAffine(grey, turn, transformedExtent(grey.extent(), turn), Edge::clamp);
    for (int j = 0; j < clamped.height(); ++j)
        for (int i = 0; i < clamped.width(); ++i)
            ASSERT_NEAR(at(clamped, i, j)[1], 0.4f, 1e-5f);
    // Transparent: the bounding box's corners hold nothing, the middle the picture.
    const Image open = resampleAffine(grey, turn);
    EXPECT_EQ(open.extent(), transformedExtent(grey.extent(), turn));
    EXPECT_EQ(at(open, 0, 0), (Pixel{0, 0, 0, 0}));
    const Pixel middle = at(open, open.width() / 2, open.height() / 2);
    EXPECT_NEAR(middle[3], 1.0f, 1e-5f);
    EXPECT_NEAR(middle[0], 0.3f, 1e-5f);
}

TEST(ImageOpsAffine, StraightenScaleAndTransform)
{
    EXPECT_NEAR(straightenScale(100, 100, 45), 1 / (std::cos(std::numbers::pi / 4) + std::sin(std::numbers::pi / 4)), 1e-12);
    EXPECT_NEAR(straightenScale(100, 100, 45), 0.7071, 0.0001);
    EXPECT_NEAR(straightenScale(3000, 4000, 10), 0.8221, 0.0001);
    EXPECT_NEAR(straightenScale(3000, 4000, -10), straightenScale(3000, 4000, 10), 1e-15);
    EXPECT_EQ(straightenScale(3000, 4000, 0.00000001), 1.0);
    EXPECT_EQ(straightenScale(3000, 4000, 0), 1.0);

    // The centre lands on the centre of the kept rectangle; a positive angle turns clockwise, so a
    // point right of the centre moves down.
    const double k = straightenScale(400, 300, 10);
    const AffineTransform t = straightenTransform(400, 300, 10);
    const Point c = t.apply(Point{200, 150});
    EXPECT_NEAR(c.x, 200 * k, 1e-9);
    EXPECT_NEAR(c.y, 150 * k, 1e-9);
    const Point right = t.apply(Point{300, 150});
    EXPECT_NEAR(right.x - c.x, 100 * std::cos(10 * std::numbers::pi / 180), 1e-9);
    EXPECT_NEAR(right.y - c.y, -100 * std::sin(10 * std::numbers::pi / 180), 1e-9);
}

TEST(ImageOpsAffine, Straightened)
{
    const Image source = numbered(40, 30, 5, 5);
    // A tiny angle still rotates, with k = 1: the picture is (all but) unchanged.
    const Image tiny = straightened(source, 0.00000001);
    expectSame(tiny, movedToOrigin(source), 1e-4f);

    const double k = straightenScale(40, 30, 7);
    const Image turned = straightened(source, 7);
    EXPECT_EQ(turned.extent(), (IntRect{0, 0, int(std::lround(40 * k)), int(std::lround(30 * k))}));
    // Clamped edges: a grey picture stays grey to the corners.
    const Image grey = straightened(Image::filled(41, 29, 0.2f, 0.2f, 0.2f, 1), -33);
    for (int j = 0; j < grey.height(); ++j)
        for (int i = 0; i < grey.width(); ++i)
            ASSERT_NEAR(at(grey, i, j)[0], 0.2f, 1e-5f);
    // A 45° turn of a square keeps about 0.7071 of each side.
    EXPECT_EQ(straightened(Image::filled(100, 100, 0, 0, 0), 45).extent(), (IntRect{0, 0, 71, 71}));
}

// ---- Colour cube ----------------------------------------------------------------------------------

namespace {

// A cube of n points a side whose entry at lattice (r, g, b) is f(r, g, b) / (n − 1).
std::vector<float> makeCube(int n, const std::function<Pixel(float, float, float)>& f)
{
    std::vector<float> cube(static_cast<std::size_t>(n) * n * n * 4);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const Pixel v = f(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                const std::size_t i = 4 * (static_cast<std::size_t>(r) + static_cast<std::size_t>(n) * (g + static_cast<std::size_t>(n) * b));
                for (int c = 0; c < 4; ++c)
                    cube[i + c] = v[c];
            }
    return cube;
}

// The lookup written plainly in double precision with the exact curves.
std::array<double, 3> referenceLookUp(const std::vector<float>& cube, int n, double r, double g, double b)
{
    const auto encode = [](double x) {
        x = std::clamp(x, 0.0, 1.0);
        return x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    };
    const auto decode = [](double v) {
        const double a = std::fabs(v);
        return std::copysign(a <= 0.04045 ? a / 12.92 : std::pow((a + 0.055) / 1.055, 2.4), v);
    };
    const double p[3] = {encode(r) * (n - 1), encode(g) * (n - 1), encode(b) * (n - 1)};
    int i[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
        i[k] = std::min(int(p[k]), n - 2);
        f[k] = p[k] - i[k];
    }
    std::array<double, 3> out{};
    for (int corner = 0; corner < 8; ++corner) {
        double w = 1;
        int idx[3];
        for (int k = 0; k < 3; ++k) {
            const int bit = (corner >> k) & 1;
            w *= bit ? f[k] : 1 - f[k];
            idx[k] = i[k] + bit;
        }
        const std::size_t e = 4 * (idx[0] + static_cast<std::size_t>(n) * (idx[1] + static_cast<std::size_t>(n) * idx[2]));
        for (int c = 0; c < 3; ++c)
            out[c] += w * cube[e + c];
    }
    for (double& v : out)
        v = decode(v);
    return out;
}

} // namespace

TEST(ImageOpsColorCube, IdentityCubeKeepsColoursAndClampsTheDomain)
{
    const auto cube = makeCube(33, [](float r, float g, float b) { return Pixel{r, g, b, 1}; });
    // Every value in [0, 1] comes back (the curves' tables are exact to 0.00001); outside the
    // cube's domain values are clamped, never extrapolated.
    std::vector<float> values;
    for (int i = 0; i <= 2000; ++i)
        values.push_back(std::pow(i / 2000.0f, 3.0f));
    const int count = int(values.size());
    Image image = makeImage(count, 1, [&](int i, int) {
        return Pixel{values[i], 1.0f - values[i], values[(i * 7) % count], 1};
    });
    applyColorCube(image, ColorCube{cube.data(), 33});
    for (int i = 0; i < count; ++i) {
        const Pixel p = at(image, i, 0);
        ASSERT_NEAR(p[0], values[i], 1e-6f + 1e-5f * values[i]) << values[i];
        ASSERT_NEAR(p[1], 1.0f - values[i], 1e-6f + 1e-5f * (1.0f - values[i]));
        ASSERT_NEAR(p[2], values[(i * 7) % count], 1e-6f + 1e-5f * values[(i * 7) % count]);
        ASSERT_EQ(p[3], 1.0f);
    }
    Image outside = makeImage(3, 1, [](int i, int) {
        const float v[] = {-0.5f, 1.7f, std::nanf("")};
        return Pixel{v[i], 40.0f, -1e30f, 1};
    });
    applyColorCube(outside, ColorCube{cube.data(), 33});
    EXPECT_EQ(at(outside, 0, 0), (Pixel{0, 1, 0, 1}));
    EXPECT_NEAR(at(outside, 1, 0)[0], 1.0f, 1e-6f);
    EXPECT_EQ(at(outside, 2, 0)[0], 0.0f);
}

TEST(ImageOpsColorCube, RedIndexRunsFastest)
{
    // Entries (b, r, g): trilinear lookup is exact for a linear map, so each encoded channel moves.
    const auto cube = makeCube(5, [](float r, float g, float b) { return Pixel{b, r, g, 1}; });
    const float r = transfer::srgbToLinear(0.2f), g = transfer::srgbToLinear(0.5f), b = transfer::srgbToLinear(0.8f);
    Image image = Image::filled(2, 2, r, g, b, 1);
    const Image out = colorCubeApplied(image, ColorCube{cube.data(), 5});
    EXPECT_EQ(out.extent(), image.extent());
    EXPECT_NEAR(transfer::linearToSrgb(at(out, 1, 1)[0]), 0.8f, 2e-5f);
    EXPECT_NEAR(transfer::linearToSrgb(at(out, 1, 1)[1]), 0.2f, 2e-5f);
    EXPECT_NEAR(transfer::linearToSrgb(at(out, 1, 1)[2]), 0.5f, 2e-5f);
    EXPECT_EQ(at(image, 0, 0)[0], r); // the source is left alone
}

TEST(ImageOpsColorCube, MatchesThePlainLookUp)
{
    // A bumpy cube with entries outside [0, 1] (decoded with the extended curve) and pixels
    // everywhere, alpha included (premultiplied in, premultiplied out).
    const int n = 7;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> entry(-0.2f, 1.3f);
    std::vector<float> cube(static_cast<std::size_t>(n) * n * n * 4);
    for (float& v : cube)
        v = entry(random);
    std::uniform_real_distribution<float> colour(-0.3f, 1.4f);
    std::uniform_real_distribution<float> alpha(0.1f, 1.0f);
    Image image(64, 32);
    for (int row = 0; row < 32; ++row)
        for (int x = 0; x < 64; ++x) {
            float* p = image.pixel(x, row);
            p[3] = x % 3 == 0 ? alpha(random) : 1.0f;
            for (int c = 0; c < 3; ++c)
                p[c] = colour(random) * p[3];
        }
    const Image out = colorCubeApplied(image, ColorCube{cube.data(), n});
    for (int row = 0; row < 32; ++row)
        for (int x = 0; x < 64; ++x) {
            const float* in = image.pixel(x, row);
            const float* p = out.pixel(x, row);
            const double a = in[3];
            const auto expected = referenceLookUp(cube, n, in[0] / a, in[1] / a, in[2] / a);
            ASSERT_EQ(p[3], in[3]);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(p[c], expected[c] * a, 1e-4 + 1e-4 * std::fabs(expected[c])) << x << "," << row << " " << c;
        }
    // No alpha, no colour.
    Image clear = Image::filled(1, 1, 0.3f, 0.3f, 0.3f, 0);
    applyColorCube(clear, ColorCube{cube.data(), n});
    EXPECT_EQ(at(clear, 0, 0), (Pixel{0, 0, 0, 0}));
}

TEST(ImageOpsColorCube, WideAndNarrowFormsAgreeToTheBit)
{
    // The AVX2 form where the processor has it against the SSE form, bit for bit: random colours
    // inside and outside [0, 1], opaque, translucent, clear and odd alphas, colours at the
    // curves' and the cube's seams, non-numbers and infinities, an odd width (a last single
    // pixel), and cubes whose entries leave [0, 1] (the extended decode) or sit on its bounds.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), colour(-0.4f, 1.6f);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float seams[] = {0.0f, -0.0f, 1.0f, 0.0031308f, 0.00313f, 0.0031309f, 0.001953125f,
                           0.0019531f, 0.5f, 0.2140411f, 1e-30f, 1.0000001f, 0.9999999f, -1e-7f,
                           7.0f, inf, -inf, nan};
    const float alphas[] = {1.0f, 0.0f, -0.0f, -0.5f, nan, 1e-20f, 0.999999f, 1.0000001f, 3.0f,
                            inf};
    const int width = 1001, height = 23;
    Image image(width, height);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, row);
            const unsigned kind = random() % 8;
            p[3] = kind < 3 ? 1.0f : kind < 6 ? unit(random) : alphas[random() % std::size(alphas)];
            for (int c = 0; c < 3; ++c)
                p[c] = (random() % 6 == 0 ? seams[random() % std::size(seams)] : colour(random)) *
                       (std::isfinite(p[3]) ? p[3] : 1.0f);
        }
    for (const int n : {2, 5, 17, 33}) {
        const std::size_t entries = static_cast<std::size_t>(n) * n * n;
        std::vector<float> cube(entries * 4);
        for (std::size_t i = 0; i < entries; ++i)
            for (int c = 0; c < 4; ++c) {
                const unsigned kind = random() % 10;
                cube[4 * i + c] = kind == 0   ? 0.0f
                                  : kind == 1 ? 1.0f
                                  : kind == 2 ? -0.0f
                                              : unit(random) * 1.3f - 0.1f;
            }
        const Image wide = colorCubeApplied(image, ColorCube{cube.data(), n});
        Image inPlace = image;
        applyColorCube(inPlace, ColorCube{cube.data(), n});
        const Image narrow = [&] {
            const cpu::ScopedWideVectors guard(false);
            return colorCubeApplied(image, ColorCube{cube.data(), n});
        }();
        const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        for (std::size_t i = 0; i < image.pixelCount() * 4; ++i) {
            ASSERT_EQ(bits(wide.data()[i]), bits(narrow.data()[i]))
                << "cube " << n << " pixel " << i / 4 << " channel " << i % 4 << ": "
                << wide.data()[i] << " vs " << narrow.data()[i];
            ASSERT_EQ(bits(inPlace.data()[i]), bits(narrow.data()[i]));
        }
        // The lookup from kept places, wide and narrow, and places made by either form.
        const ColorCubeInput places = colorCubeInput(image, n);
        const Image placedWide = colorCubeApplied(places, ColorCube{cube.data(), n});
        const auto [placedNarrow, narrowPlaces] = [&] {
            const cpu::ScopedWideVectors guard(false);
            ColorCubeInput made = colorCubeInput(image, n);
            return std::pair(colorCubeApplied(places, ColorCube{cube.data(), n}),
                             colorCubeApplied(made, ColorCube{cube.data(), n}));
        }();
        ASSERT_EQ(placedWide.extent(), image.extent());
        for (std::size_t i = 0; i < image.pixelCount() * 4; ++i) {
            ASSERT_EQ(bits(placedWide.data()[i]), bits(narrow.data()[i]))
                << "cube " << n << " pixel " << i / 4 << " channel " << i % 4 << ": " << placedWide.data()[i] << " vs "
                << narrow.data()[i];
            ASSERT_EQ(bits(placedNarrow.data()[i]), bits(narrow.data()[i]));
            ASSERT_EQ(bits(narrowPlaces.data()[i]), bits(narrow.data()[i]));
        }
    }
    // Places of a picture with an extent of its own keep it; a cube of another size is refused.
    Image moved(3, 2, -4, 7);
    for (std::size_t i = 0; i < moved.pixelCount() * 4; ++i)
        moved.data()[i] = 0.25f;
    const ColorCubeInput places = colorCubeInput(moved, 5);
    std::vector<float> five(5 * 5 * 5 * 4, 0.5f);
    EXPECT_EQ(colorCubeApplied(places, ColorCube{five.data(), 5}).extent(), moved.extent());
    EXPECT_THROW(colorCubeApplied(places, ColorCube{five.data(), 4}), std::invalid_argument);
    EXPECT_THROW(colorCubeInput(moved, 1), std::invalid_argument);
}

TEST(ImageOpsColorCube, RejectsCubesWithoutPoints)
{
    Image image = Image::filled(2, 2, 0.5f, 0.5f, 0.5f);
    const float one[4] = {0, 0, 0, 1};
    EXPECT_THROW(applyColorCube(image, ColorCube{one, 1}), std::invalid_argument);
    EXPECT_THROW(applyColorCube(image, ColorCube{nullptr, 33}), std::invalid_argument);
    Image empty;
    const auto cube = makeCube(2, [](float r, float g, float b) { return Pixel{r, g, b, 1}; });
    EXPECT_NO_THROW(applyColorCube(empty, ColorCube{cube.data(), 2}));
}

// ---- Lanczos ----------------------------------------------------------------------------------------

TEST(ImageOpsLanczos, ScaleTransformExtent)
{
    const Image source = Image::filled(600, 400, 0.25f, 0.5f, 0.75f);
    struct Case {
        double scale, aspect;
        IntRect extent;
    };
    const Case cases[] = {
        {256.0 / 600, 1, {0, 0, 256, 171}}, // the long edge lands on 256 exactly, the short one grows outward
        {0.5, 1, {0, 0, 300, 200}},
        {0.5, 2, {0, 0, 600, 200}},
        {0.1, 0.5, {0, 0, 30, 40}},
        {0.001, 1, {0, 0, 1, 1}},
        {1.5, 1, {0, 0, 900, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const Image out = lanczosScaled(source, c.scale, c.aspect);
        ASSERT_EQ(out.extent(), c.extent);
        // Weights are normalised: a flat picture stays flat, the grown border included.
        for (int row = 0; row < out.height(); row += std::max(1, out.height() / 7))
            for (int x = 0; x < out.width(); x += std::max(1, out.width() / 7)) {
                ASSERT_NEAR(out.pixel(x, row)[0], 0.25f, 1e-5f);
                ASSERT_NEAR(out.pixel(x, row)[2], 0.75f, 1e-5f);
                ASSERT_NEAR(out.pixel(x, row)[3], 1.0f, 1e-5f);
            }
    }
    // Scaling is about the coordinate origin.
    EXPECT_EQ(lanczosScaled(Image::filled(10, 10, 0, 0, 0), 1).extent(), (IntRect{0, 0, 10, 10}));
    Image placed = Image::filled(10, 10, 0, 0, 0);
    placed.setOrigin(10, -20);
    EXPECT_EQ(lanczosScaled(placed, 0.5).extent(), (IntRect{5, -10, 5, 5}));
    // No output for scales that make none.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(lanczosScaled(source, bad).isEmpty()) << bad;
    EXPECT_TRUE(lanczosScaled(Image(), 0.5).isEmpty());
    // A reduction far below one pixel still gives one pixel, without a kernel of billions of taps.
    const Image dot = lanczosScaled(source, 1e-12);
    ASSERT_EQ(dot.extent(), (IntRect{0, 0, 1, 1}));
    EXPECT_NEAR(dot.pixel(0, 0)[1], 0.5f, 1e-5f);
}

TEST(ImageOpsLanczos, FiltersWhileShrinking)
{
    // Columns alternating 0 and 1: shrunk to a third they average out rather than alias.
    const Image stripes = makeImage(300, 60, [](int i, int) { return Pixel{float(i % 2), 0, 0, 1}; });
    const Image small = lanczosScaled(stripes, 1.0 / 3);
    ASSERT_EQ(small.extent(), (IntRect{0, 0, 100, 20}));
    for (int i = 3; i < 97; ++i)
        ASSERT_NEAR(at(small, i, 10)[0], 0.5f, 0.02f) << i;

    // A ramp in x and y survives halving exactly in the interior, the right way up.
    const Image ramp = makeImage(80, 60, [](int i, int j) { return Pixel{0.01f * (i + 0.5f), 0.01f * (j + 0.5f), 0, 1}; });
    const Image half = lanczosScaled(ramp, 0.5);
    ASSERT_EQ(half.extent(), (IntRect{0, 0, 40, 30}));
    for (int j = 4; j < 26; ++j)
        for (int i = 4; i < 36; ++i) {
            ASSERT_NEAR(at(half, i, j)[0], 0.01f * 2 * (i + 0.5f), 1e-5f);
            ASSERT_NEAR(at(half, i, j)[1], 0.01f * 2 * (j + 0.5f), 1e-5f);
        }
}

TEST(ImageOpsLanczos, WideAndNarrowVectorFormsAgree)
{
    // Noise through the reductions the thumbnails use (odd tap counts, clamped edges, a shift):
    // the AVX form where the processor has it and the SSE form give the same pixels, to the bit
    // (a picture must not depend on the processor it was rendered on), for every tap count.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.2f, 1.5f);
    const Image source = makeImage(213, 157, [&](int, int) { return Pixel{value(random), value(random), value(random), 1}; });
    const auto both = [&](auto&& operation) {
        const Image narrow = [&] {
            const cpu::ScopedWideVectors guard(false);
            return operation();
        }();
        const Image wide = operation();
        expectSame(wide, narrow);
    };
    both([&] { return lanczosResized(source, 64, 47); });
    for (const double scale : {3.0, 1.5, 0.9, 0.75, 0.6, 0.45})
        both([&] { return lanczosResampled(source, scale, 1.0, 0.25, 0, IntRect{0, 0, 41, 9}); });
    both([&] { return lanczosScaled(source, 0.997); });
    both([&] { return lanczosResampled(source, 0.31, 0.29, 2.5, -1.25, IntRect{-3, -2, 70, 50}); });
}

TEST(ImageOpsLanczos, RowsReadOnDemandGiveThePicturesPixels)
{
    const Image source = numbered(90, 61);
    const RowSource rows{source.width(), source.height(), [&](int row, float* out) {
        std::copy_n(source.row(row), source.rowStride(), out);
    }};
    for (const auto& [w, h] : {std::pair{19, 13}, std::pair{90, 61}, std::pair{200, 7}})
        expectSame(lanczosResized(rows, w, h), lanczosResized(source, w, h));
    EXPECT_TRUE(lanczosResized(RowSource{}, 5, 5).isEmpty());
}

TEST(ImageOpsLanczos, ResampledAndResized)
{
    const Image source = numbered(30, 20, 4, 6);
    // Scale 1 with a whole-pixel offset is an exact move (the kernel is 0 at every other tap).
    const Image moved = lanczosResampled(source, 1, 1, 3, -2, IntRect{7, 4, 30, 20});
    expectSame(moved, translated(source, 3, -2), 1e-4f);

    const Image thumb = lanczosResized(source, 7, 5);
    ASSERT_EQ(thumb.extent(), (IntRect{0, 0, 7, 5}));
    // Corners stay near the source's corners (the first column's value is near 0, the last near 29).
    EXPECT_LT(at(thumb, 0, 0)[0], 2.5f);
    EXPECT_GT(at(thumb, 6, 4)[0], 26.5f);
    EXPECT_GT(at(thumb, 6, 4)[1], 16.5f);
    // Enlarging works too and keeps flat pictures flat.
    const Image big = lanczosResized(Image::filled(5, 4, 0.6f, 0.6f, 0.6f), 23, 17);
    for (int row = 0; row < 17; ++row)
        for (int x = 0; x < 23; ++x)
            ASSERT_NEAR(big.pixel(x, row)[0], 0.6f, 1e-5f);
    EXPECT_TRUE(lanczosResized(source, 0, 5).isEmpty());
    EXPECT_TRUE(lanczosResampled(source, 1, 1, std::nan(""), 0, IntRect{0, 0, 3, 3}).isEmpty());
}
