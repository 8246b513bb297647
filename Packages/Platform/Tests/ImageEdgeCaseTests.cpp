// Edge cases of the fast image paths checked against plain references: odd and tiny sizes through
// every decode path and orientation, and the output conversions against a one-value-at-a-time
// computation, over awkward values and row lengths that reach every vector tail.
#include "ImageTestSupport.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/Image.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageScale.hpp"
#include "Platform/ImageWriter.hpp"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kestrune;
using kestrune::testing::ImageTempDir;

namespace {

// Where stored pixel (x, y) of a w × h picture lands once turned upright for EXIF orientation o.
void uprightPosition(int o, int x, int y, int w, int h, int& dx, int& dy)
{
    switch (o) {
    case 2: dx = w - 1 - x, dy = y; break;
    case 3: dx = w - 1 - x, dy = h - 1 - y; break;
    case 4: dx = x, dy = h - 1 - y; break;
    case 5: dx = y, dy = x; break;
    case 6: dx = h - 1 - y, dy = x; break;
    case 7: dx = h - 1 - y, dy = w - 1 - x; break;
    case 8: dx = y, dy = w - 1 - x; break;
    default: dx = x, dy = y; break;
    }
}

Bitmap8 upright(const Bitmap8& stored, int o)
{
    const bool swap = o >= 5;
    Bitmap8 out(swap ? stored.height : stored.width, swap ? stored.width : stored.height, stored.space);
    for (int y = 0; y < stored.height; ++y)
        for (int x = 0; x < stored.width; ++x) {
            int dx = 0, dy = 0;
            uprightPosition(o, x, y, stored.width, stored.height, dx, dy);
            std::memcpy(out.pixel(dx, dy), stored.pixel(x, y), 4);
        }
    return out;
}

Image upright(const Image& stored, int o)
{
    const bool swap = o >= 5;
    Image out(swap ? stored.height() : stored.width(), swap ? stored.width() : stored.height());
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width(); ++x) {
            int dx = 0, dy = 0;
            uprightPosition(o, x, y, stored.width(), stored.height(), dx, dy);
            std::memcpy(out.row(dy) + 4 * dx, stored.row(y) + 4 * x, 4 * sizeof(float));
        }
    return out;
}

bool sameBitmap(const Bitmap8& a, const Bitmap8& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

bool sameImage(const Image& a, const Image& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4 * sizeof(float)) != 0)
            return false;
    return true;
}

Bitmap8 noise8(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    Bitmap8 b(w, h);
    for (std::size_t i = 0; i < b.pixels.size(); ++i)
        b.pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng() % 256);
    return b;
}

// The output conversion of one pixel, written plainly: alpha clamped (NaN → 0), the colour
// unpremultiplied (transparent → 0), the P3 matrix, clamped, the curve, rounded.
template <class T, int maxValue>
void plainOutput(const float* in, T* out, ColorSpace space)
{
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    const float a = clamp01(in[3]);
    float c[3] = {in[0], in[1], in[2]};
    for (float& v : c)
        v = a == 0.0f ? 0.0f : a < 1.0f ? v * (1.0f / a) : v;
    if (space == ColorSpace::displayP3) {
        const Matrix3& m = colorspace::srgbToDisplayP3();
        const float r = c[0], g = c[1], b = c[2];
        for (int i = 0; i < 3; ++i) {
            volatile float sum = m[3 * i] * r; // no contraction into a fused multiply-add
            sum = sum + m[3 * i + 1] * g;
            sum = sum + m[3 * i + 2] * b;
            c[i] = sum;
        }
    }
    for (float& v : c) {
        v = clamp01(v);
        if (space != ColorSpace::extendedLinearSRGB)
            v = v < 1.0f ? colorspace::encodeSRGB(v) : 1.0f;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<T>(c[i] * maxValue + 0.5f);
    out[3] = static_cast<T>(a * maxValue + 0.5f);
}

} // namespace

// Every orientation of odd, thin and tiny pictures comes out as the stored picture turned by hand,
// through the whole linear decode, the 8-bit decode, and reduced decodes and thumbnails (whose
// unturned forms are the reference), with reductions that DCT-scale, that only filter, and none.
TEST(ImageEdgeCases, EveryOrientationOfOddAndTinyPicturesThroughEveryDecodePath)
{
    ImageTempDir dir;
    struct Case {
        int w, h, maxPixel;
    };
    const Case cases[] = {{1, 1, 1}, {1, 9, 4}, {9, 1, 9}, {7, 2, 5}, {13, 9, 11}, {33, 17, 33}, {301, 203, 37}, {203, 301, 150}};
    for (const Case& k : cases) {
        const Bitmap8 picture = noise8(k.w, k.h, static_cast<unsigned>(k.w * 131 + k.h));
        for (int o = 1; o <= 8; ++o) {
            ImageMetadata m;
            m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(o);
            const auto path = dir / (std::to_string(k.w) + "x" + std::to_string(k.h) + "-" + std::to_string(o) + ".jpg");
            imagewriter::write(path, picture, ImageFileType::jpeg, 1.0, &m);
            const std::string where = std::to_string(k.w) + "×" + std::to_string(k.h) + " orientation " + std::to_string(o);

            imagefile::DecodeOptions stored;
            stored.applyOrientation = false;
            EXPECT_TRUE(sameImage(imagefile::decodeLinear(path), upright(imagefile::decodeLinear(path, stored), o))) << where;
            EXPECT_TRUE(sameBitmap(imagefile::decodeSRGB8(path), upright(imagefile::decodeSRGB8(path, stored), o))) << where;

            imagefile::DecodeOptions reduced, reducedStored = stored;
            reduced.maxPixel = reducedStored.maxPixel = k.maxPixel;
            const Image linear = imagefile::decodeLinear(path, reduced);
            EXPECT_TRUE(sameImage(linear, upright(imagefile::decodeLinear(path, reducedStored), o))) << where;
            const Bitmap8 thumb = imagefile::thumbnail(path, k.maxPixel);
            EXPECT_TRUE(sameBitmap(thumb, upright(imagefile::decodeSRGB8(path, reducedStored), o))) << where;
            EXPECT_EQ(std::max(thumb.width, thumb.height), std::min(k.maxPixel, std::max(k.w, k.h))) << where;
            // The 8-bit reduced decode is the linear one encoded.
            EXPECT_TRUE(sameBitmap(thumb, imagefile::bitmap8(linear, ColorSpace::sRGB))) << where;
        }
    }
    // 16-bit translucent pixels are turned the same way (TIFF carries the orientation itself).
    Bitmap16 deep(13, 6);
    std::mt19937 rng(5);
    for (auto& v : deep.pixels)
        v = static_cast<std::uint16_t>(rng() % 65536);
    for (int o = 1; o <= 8; ++o) {
        ImageMetadata m;
        m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(o);
        const auto path = dir / ("deep-" + std::to_string(o) + ".tiff");
        imagewriter::write(path, deep, ImageFileType::tiff, 1.0, &m);
        ASSERT_EQ(imagefile::readProperties(path)->orientation, o);
        imagefile::DecodeOptions stored;
        stored.applyOrientation = false;
        EXPECT_TRUE(sameImage(imagefile::decodeLinear(path), upright(imagefile::decodeLinear(path, stored), o))) << o;
        imagefile::DecodeOptions reduced, reducedStored = stored;
        reduced.maxPixel = reducedStored.maxPixel = 5;
        EXPECT_TRUE(sameImage(imagefile::decodeLinear(path, reduced), upright(imagefile::decodeLinear(path, reducedStored), o))) << o;
    }
}

// The vector output conversions against the plain computation, for every output, over ordinary,
// translucent, transparent, negative, over-range, tiny, NaN and infinite values, in rows of every
// length up to a few vectors, from exact-size buffers off the vector grid.
TEST(ImageEdgeCases, OutputConversionsEqualThePlainComputation)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-7f, 1.0f / 65536.0f, 0.0031308f, 0.99999994f, 1.0000001f,
                              -0.3f, 2.5f, 1e30f, -1e30f, inf, -inf, nan, 1e-40f, std::numeric_limits<float>::min()};
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> value(-0.25f, 1.25f);
    for (ColorSpace space : {ColorSpace::sRGB, ColorSpace::displayP3, ColorSpace::extendedLinearSRGB}) {
        for (int count = 1; count <= 13; ++count) {
            for (int round = 0; round < 40; ++round) {
                const auto floats = static_cast<std::size_t>(count) * 4;
                // One float in front so the pixels sit off the 16-byte grid.
                std::unique_ptr<float[]> in(new float[floats + 1]);
                float* pixels = in.get() + 1;
                for (std::size_t i = 0; i < floats; ++i) {
                    const unsigned pick = rng() % 8;
                    pixels[i] = pick == 0 ? specials[rng() % std::size(specials)] : pick == 1 && i % 4 == 3 ? 1.0f : value(rng);
                }
                std::unique_ptr<std::uint8_t[]> out8(new std::uint8_t[floats]);
                std::unique_ptr<std::uint16_t[]> out16(new std::uint16_t[floats]);
                linearToOutput8(pixels, out8.get(), static_cast<std::size_t>(count), space);
                linearToOutput16(pixels, out16.get(), static_cast<std::size_t>(count), space);
                // The screen's byte order gives the same codes with red and blue swapped.
                std::unique_ptr<std::uint8_t[]> bgra(new std::uint8_t[floats]);
                linearToOutput8BGRA(pixels, bgra.get(), static_cast<std::size_t>(count), space);
                for (std::size_t p = 0; p < static_cast<std::size_t>(count); ++p)
                    ASSERT_TRUE(bgra[4 * p] == out8[4 * p + 2] && bgra[4 * p + 1] == out8[4 * p + 1] &&
                                bgra[4 * p + 2] == out8[4 * p] && bgra[4 * p + 3] == out8[4 * p + 3])
                        << static_cast<int>(space) << " pixel " << p << " of " << count;
                for (std::size_t p = 0; p < static_cast<std::size_t>(count); ++p) {
                    std::uint8_t e8[4];
                    std::uint16_t e16[4];
                    plainOutput<std::uint8_t, 255>(pixels + 4 * p, e8, space);
                    plainOutput<std::uint16_t, 65535>(pixels + 4 * p, e16, space);
                    for (std::size_t c = 0; c < 4; ++c) {
                        ASSERT_EQ(out8[4 * p + c], e8[c]) << static_cast<int>(space) << " pixel " << p << " of " << count << " channel " << c
                                                          << " from " << pixels[4 * p] << ", " << pixels[4 * p + 1] << ", " << pixels[4 * p + 2] << ", " << pixels[4 * p + 3];
                        ASSERT_EQ(out16[4 * p + c], e16[c]) << static_cast<int>(space) << " pixel " << p << " of " << count << " channel " << c;
                    }
                }
            }
        }
    }
    // The 8-bit codes over the whole curve: values spread evenly over their bit patterns, so each
    // octave down to the linear segment is reached as often as the top one.
    std::vector<float> opaque;
    for (int i = 0; i < 60000; ++i) {
        for (int c = 0; c < 3; ++c)
            opaque.push_back(std::bit_cast<float>(0x37000000u + static_cast<std::uint32_t>(rng() % (0x3F800001u - 0x37000000u))));
        opaque.push_back(1.0f);
    }
    std::vector<std::uint8_t> codes(opaque.size());
    linearToOutput8(opaque.data(), codes.data(), opaque.size() / 4, ColorSpace::sRGB);
    for (std::size_t p = 0; p < opaque.size() / 4; ++p) {
        std::uint8_t e8[4];
        plainOutput<std::uint8_t, 255>(&opaque[4 * p], e8, ColorSpace::sRGB);
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(codes[4 * p + c], e8[c]) << opaque[4 * p + c];
    }
}

// A reduced decode (filtered row by row while the file is read) equals the whole decode reduced
// afterwards, to the bit, for 8- and 16-bit pictures with translucent and transparent pixels, of
// thin, odd and wide shapes (the widest is reduced in bands spread over the pool), in PNG and TIFF.
TEST(ImageEdgeCases, ReducedDecodesEqualTheWholeDecodeReduced)
{
    ImageTempDir dir;
    struct Case {
        int w, h, maxPixel;
    };
    const Case cases[] = {{2, 40, 3}, {40, 2, 39}, {1, 30, 7}, {257, 3, 64}, {61, 47, 17}, {4100, 70, 999}};
    std::mt19937 rng(99);
    for (const Case& k : cases) {
        Bitmap8 eight(k.w, k.h);
        Bitmap16 sixteen(k.w, k.h);
        for (std::size_t i = 0; i < eight.pixels.size(); ++i) {
            const unsigned v = rng() % 65536;
            const bool alpha = i % 4 == 3;
            const unsigned a = v % 5 == 0 ? 0 : v % 5 == 1 ? 65535 : v; // transparent, opaque and between
            eight.pixels[i] = static_cast<std::uint8_t>((alpha ? a : v) >> 8);
            sixteen.pixels[i] = static_cast<std::uint16_t>(alpha ? a : v);
        }
        for (const auto& [name, type] : {std::pair{"png", ImageFileType::png}, std::pair{"tiff", ImageFileType::tiff}}) {
            const std::string stem = std::to_string(k.w) + "x" + std::to_string(k.h) + ".";
            const auto path8 = dir / (stem + "8." + name), path16 = dir / (stem + "16." + name);
            imagewriter::write(path8, eight, type);
            imagewriter::write(path16, sixteen, type);
            for (const auto& path : {path8, path16}) {
                const std::string where = path.filename().string();
                const Image whole = imagefile::decodeLinear(path);
                int tw = 0, th = 0;
                imagescale::fitSize(k.w, k.h, k.maxPixel, tw, th);
                const Image expected = imagescale::downscale(whole, tw, th);
                imagefile::DecodeOptions reduced;
                reduced.maxPixel = k.maxPixel;
                const Image linear = imagefile::decodeLinear(path, reduced);
                EXPECT_TRUE(sameImage(linear, expected)) << where;
                EXPECT_TRUE(sameBitmap(imagefile::thumbnail(path, k.maxPixel), imagefile::bitmap8(expected, ColorSpace::sRGB))) << where;
            }
        }
    }
}

// JPEGs reduced while decoding (DCT scaling) whose size is no whole number of blocks: the last
// decoded pixel covers a partial block, and the reduced picture must still be placed by the true
// size, so lines near both ends land where the whole decode reduced puts them.
TEST(ImageEdgeCases, ReducedJpegDecodesPlaceEdgesAsTheWholeDecodeReduced)
{
    ImageTempDir dir;
    struct Case {
        int w, h, maxPixel;
    };
    // 1278 wide: 6 columns of its last block; reduced by 3/8, 1/8 and 2/8 of the DCT. Then the
    // same across (rows of a partial block) and a size odd both ways.
    const Case cases[] = {{1278, 96, 427}, {1278, 96, 160}, {1278, 96, 300}, {96, 1278, 427}, {1283, 1091, 211}};
    for (const Case& k : cases) {
        const bool across = k.h > k.w; // bars across the long edge
        const int length = across ? k.h : k.w;
        // Soft dark lines (wide enough that the DCT's own reduction of a block does not move
        // them) near both ends.
        const double nearLine = 40, farLine = length - 40, sigma = 12;
        Bitmap8 picture(k.w, k.h);
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x) {
                const double along = (across ? y : x) + 0.5;
                const double dark = std::exp(-0.5 * std::pow((along - nearLine) / sigma, 2)) + std::exp(-0.5 * std::pow((along - farLine) / sigma, 2));
                std::uint8_t* p = picture.pixel(x, y);
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::lround(255 * (1 - 0.8 * dark)));
                p[3] = 255;
            }
        const auto path = dir / (std::to_string(k.w) + "x" + std::to_string(k.h) + ".jpg");
        imagewriter::write(path, picture, ImageFileType::jpeg, 1.0);
        int tw = 0, th = 0;
        imagescale::fitSize(k.w, k.h, k.maxPixel, tw, th);
        const Image expected = imagescale::downscale(imagefile::decodeLinear(path), tw, th);
        imagefile::DecodeOptions options;
        options.maxPixel = k.maxPixel;
        const Image reduced = imagefile::decodeLinear(path, options);
        const std::string where = std::to_string(k.w) + "×" + std::to_string(k.h) + " → " + std::to_string(k.maxPixel);
        ASSERT_EQ(reduced.width(), tw) << where;
        ASSERT_EQ(reduced.height(), th) << where;
        // The centre of darkness of each bar along the middle line, within a few pixels of it.
        auto centre = [&](const Image& image, bool far) {
            const int n = across ? image.height() : image.width();
            const double at = (far ? farLine : nearLine) * n / length, reach = 4 * sigma * n / length;
            double sum = 0, weight = 0;
            for (int i = std::max(0, int(at - reach)); i < std::min(n, int(at + reach) + 1); ++i) {
                const float* p = across ? image.row(i) + 4 * (image.width() / 2) : image.row(image.height() / 2) + 4 * i;
                const double dark = std::max(0.0, 1.0 - p[1]);
                sum += dark * (i + 0.5);
                weight += dark;
            }
            return sum / weight;
        };
        EXPECT_NEAR(centre(reduced, false), centre(expected, false), 0.05) << where;
        EXPECT_NEAR(centre(reduced, true), centre(expected, true), 0.05) << where;
        // The 8-bit thumbnail is the same reduction, encoded.
        const Bitmap8 thumb = imagefile::thumbnail(path, k.maxPixel);
        EXPECT_TRUE(sameBitmap(thumb, imagefile::bitmap8(reduced, ColorSpace::sRGB))) << where;
    }
}

// The filter kernels (zero taps dropped, windows shifted at the edges) weigh every source sample as
// the plain Lanczos-3 window does, for every pair of sizes up to 40 and a few large reductions.
TEST(ImageEdgeCases, KernelsWeighEverySampleAsThePlainWindow)
{
    auto lanczos = [](double x) {
        x = std::fabs(x);
        if (x < 1e-9)
            return 1.0;
        if (x >= 3.0)
            return 0.0;
        return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * x * M_PI * x);
    };
    std::vector<std::pair<int, int>> sizes;
    for (int source = 1; source <= 40; ++source)
        for (int target = 1; target <= source; ++target)
            sizes.emplace_back(source, target);
    for (const auto& pair : {std::pair{4000, 256}, std::pair{601, 400}, std::pair{1001, 3}, std::pair{97, 96}})
        sizes.push_back(pair);
    for (const auto& [source, target] : sizes) {
        const imagescale::Kernel k = imagescale::makeKernel(source, target);
        ASSERT_EQ(k.first.size(), static_cast<std::size_t>(target));
        ASSERT_EQ(k.weights.size(), static_cast<std::size_t>(target) * static_cast<std::size_t>(k.taps));
        const double scale = static_cast<double>(target) / source, support = 3.0 / scale;
        const int taps = static_cast<int>(std::ceil(support * 2.0)) + 1;
        std::vector<double> expected(static_cast<std::size_t>(source)), got(static_cast<std::size_t>(source));
        for (int i = 0; i < target; ++i) {
            std::fill(expected.begin(), expected.end(), 0.0);
            std::fill(got.begin(), got.end(), 0.0);
            if (source == target) {
                expected[static_cast<std::size_t>(i)] = 1;
            } else {
                const double center = (i + 0.5) / scale - 0.5;
                const int start = std::clamp(static_cast<int>(std::floor(center - support)) + 1, 0, std::max(0, source - taps));
                double sum = 0;
                for (int j = start; j < std::min(source, start + taps); ++j)
                    sum += expected[static_cast<std::size_t>(j)] = lanczos((j - center) * scale);
                for (double& w : expected)
                    w /= sum == 0 ? 1 : sum;
            }
            const int first = k.first[static_cast<std::size_t>(i)];
            ASSERT_GE(first, 0) << source << " → " << target;
            for (int t = 0; t < k.taps; ++t) {
                const float w = k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.taps) + static_cast<std::size_t>(t)];
                if (w == 0.0f)
                    continue;
                ASSERT_LT(first + t, source) << source << " → " << target; // every weighed tap inside the row
                got[static_cast<std::size_t>(first + t)] += w;
                // The spread copy the filter loops read holds the same weight in its four lanes.
                for (int lane = 0; lane < 4; ++lane)
                    ASSERT_EQ(k.spread[(static_cast<std::size_t>(i / 2) * static_cast<std::size_t>(k.taps) + static_cast<std::size_t>(t)) * 8 +
                                       static_cast<std::size_t>(i % 2) * 4 + static_cast<std::size_t>(lane)], w);
            }
            for (int j = 0; j < source; ++j)
                ASSERT_NEAR(got[static_cast<std::size_t>(j)], expected[static_cast<std::size_t>(j)], 1e-6)
                    << source << " → " << target << " sample " << i << " source " << j;
        }
    }
}
