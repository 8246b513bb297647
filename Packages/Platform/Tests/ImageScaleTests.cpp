#include "Platform/ColorSpace.hpp"
#include "Platform/Cpu.hpp"
#include "Platform/Image.hpp"
#include "Platform/ImageScale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace kestrune;

namespace {

Image noise(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.1f, 1.4f);
    Image image(w, h);
    for (std::size_t i = 0; i < image.pixelCount() * 4; ++i)
        image.data()[i] = (i % 4 == 3) ? std::clamp(u(rng), 0.0f, 1.0f) : u(rng);
    return image;
}

// The separable Lanczos-3 reduction written out plainly in double precision.
double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * x * M_PI * x);
}

double referenceSample(const Image& src, int tw, int th, int x, int y, int c)
{
    auto axis = [](int source, int target, int i, std::vector<std::pair<int, double>>& out) {
        out.clear();
        if (source == target) {
            out.emplace_back(i, 1.0);
            return;
        }
        const double scale = static_cast<double>(target) / source, support = 3.0 / scale;
        const int taps = static_cast<int>(std::ceil(support * 2.0)) + 1;
        const double center = (i + 0.5) / scale - 0.5;
        const int start = std::clamp(static_cast<int>(std::floor(center - support)) + 1, 0, std::max(0, source - taps));
        double sum = 0;
        for (int j = start; j < std::min(source, start + taps); ++j) {
            out.emplace_back(j, lanczos((j - center) * scale));
            sum += out.back().second;
        }
        for (auto& [j, w] : out)
            w /= sum == 0 ? 1 : sum;
    };
    std::vector<std::pair<int, double>> wx, wy;
    axis(src.width(), tw, x, wx);
    axis(src.height(), th, y, wy);
    double v = 0;
    for (const auto& [sy, vy] : wy)
        for (const auto& [sx, vx] : wx)
            v += vy * vx * src.pixel(sx, sy)[c];
    return c == 3 ? std::clamp(v, 0.0, 1.0) : v;
}

} // namespace

// Both reducers against the plain double-precision filter, and the row-streaming one against the
// whole-picture one to the bit, as are the AVX and SSE2 loops, over shapes that reach every edge
// case of the vector loops (odd widths, a source shorter than the filter, an unchanged axis,
// bands of one row up to larger than the picture).
TEST(ImageScale, StreamingAndWholeReductionsMatchThePlainFilter)
{
    struct Case {
        int sw, sh, tw, th, band;
    };
    const Case cases[] = {{97, 61, 31, 20, 16}, {1000, 12, 640, 12, 4}, {40, 30, 40, 7, 1}, {9, 5, 2, 3, 64}, {250, 13, 17, 13, 5}, {33, 120, 33, 11, 16}};
    for (const Case& k : cases) {
        const Image src = noise(k.sw, k.sh, static_cast<unsigned>(k.sw * 31 + k.sh));
        const Image whole = imagescale::downscale(src, k.tw, k.th);
        const Image narrow = [&] {
            const cpu::ScopedWideVectors guard(false);
            return imagescale::downscale(src, k.tw, k.th);
        }();
        EXPECT_EQ(std::memcmp(whole.data(), narrow.data(), whole.pixelCount() * 4 * sizeof(float)), 0) << k.sw << "×" << k.sh;
        for (bool wide : {true, false}) {
            const cpu::ScopedWideVectors guard(wide);
            Image streamed(k.tw, k.th);
            imagescale::OrderedDownscaler scaler(k.sw, k.sh, k.tw, k.th, k.band);
            for (int y = 0; y < k.sh; y += k.band) {
                const int n = std::min(k.band, k.sh - y);
                // Any order within a band; pairs of rows at once as well.
                int i = n - 1;
                for (; i >= 1 && (y / k.band) % 2 == 0; i -= 2)
                    scaler.setRows(y + i - 1, src.row(y + i - 1), src.row(y + i));
                for (; i >= 0; --i)
                    scaler.setRow(y + i, src.row(y + i));
                scaler.flush(y + n, [&](int row, const float* rgba) { std::memcpy(streamed.row(row), rgba, streamed.rowStride() * sizeof(float)); });
            }
            ASSERT_TRUE(scaler.isComplete());
            EXPECT_EQ(std::memcmp(whole.data(), streamed.data(), whole.pixelCount() * 4 * sizeof(float)), 0) << k.sw << "×" << k.sh << " " << wide;
        }
        double worst = 0;
        for (int y = 0; y < k.th; ++y)
            for (int x = 0; x < k.tw; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(whole.pixel(x, y)[c] - referenceSample(src, k.tw, k.th, x, y, c)));
        EXPECT_LT(worst, 2e-5) << k.sw << "×" << k.sh << " → " << k.tw << "×" << k.th;
    }
}

TEST(ImageScale, StreamingRefusesRowsOutsideTheCurrentBand)
{
    imagescale::OrderedDownscaler scaler(20, 40, 10, 20, 8);
    std::vector<float> row(20 * 4, 0.5f);
    EXPECT_THROW(scaler.setRow(8, row.data()), std::out_of_range);
    EXPECT_THROW(scaler.flush(9, [](int, const float*) {}), std::out_of_range);
    scaler.setRow(0, row.data());
    EXPECT_NO_THROW(scaler.flush(8, [](int, const float*) {}));
    EXPECT_THROW(scaler.setRow(3, row.data()), std::out_of_range);
    EXPECT_FALSE(scaler.isComplete());
}

TEST(ImageScale, CachedKernelsEqualFreshOnes)
{
    const imagescale::Kernel fresh = imagescale::makeKernel(1000, 640);
    const auto cached = imagescale::cachedKernel(1000, 640);
    EXPECT_EQ(imagescale::cachedKernel(1000, 640), cached);
    EXPECT_EQ(cached->taps, fresh.taps);
    EXPECT_EQ(cached->first, fresh.first);
    EXPECT_EQ(cached->weights, fresh.weights);
    EXPECT_NE(imagescale::cachedKernel(1000, 641)->first, fresh.first);
}

// The output conversions take four pixels at a time and the rest one by one: a pixel converts to
// the same values wherever it lies in a row, for every output and every kind of alpha.
TEST(ImageScale, OutputConversionDoesNotDependOnAPixelsPlaceInTheRow)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> pixels = {0.2f, 0.5f, 0.9f, 1.0f,     0.1f, 0.05f, 0.3f, 0.99999994f, 0.3f, -0.2f, 1.7f, 0.5f,
                                 0.4f, 0.4f, 0.4f, 0.0f,     nan, 0.5f, 2.0f, 1.0f,          0.0f, 1e-7f, 0.003f, 1.0f,
                                 0.6f, 0.7f, 0.8f, nan,      1.0f, 1.0f, 1.0f, 1.2f,         0.25f, 0.5f, 0.75f, 0.25f};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.2f, 1.3f), fraction(0.0f, 1.0f);
    const float alphas[] = {1.0f, 1.0f, 0.99999994f, 1.0000001f, 0.0f, 0.5f};
    for (int i = 0; i < 4001; ++i) { // 4010 pixels in all: the last two go one by one
        for (int c = 0; c < 3; ++c)
            pixels.push_back(i % 3 ? value(rng) : value(rng) * 0.01f);
        pixels.push_back(i % 7 == 6 ? fraction(rng) : alphas[i % 6]);
    }
    const std::size_t count = pixels.size() / 4;
    for (ColorSpace space : {ColorSpace::sRGB, ColorSpace::displayP3, ColorSpace::extendedLinearSRGB}) {
        std::vector<std::uint8_t> row8(count * 4), one8(4);
        std::vector<std::uint16_t> row16(count * 4), one16(4);
        linearToOutput8(pixels.data(), row8.data(), count, space);
        linearToOutput16(pixels.data(), row16.data(), count, space);
        for (std::size_t i = 0; i < count; ++i) {
            linearToOutput8(&pixels[4 * i], one8.data(), 1, space);
            linearToOutput16(&pixels[4 * i], one16.data(), 1, space);
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(row8[4 * i + static_cast<std::size_t>(c)], one8[static_cast<std::size_t>(c)]) << i << " " << c;
                ASSERT_EQ(row16[4 * i + static_cast<std::size_t>(c)], one16[static_cast<std::size_t>(c)]) << i << " " << c;
            }
        }
    }
    // Spot values: opaque sRGB mid grey, a transparent pixel, half-transparent white.
    const float grey[] = {0.21586f, 0.21586f, 0.21586f, 1.0f, 0.3f, 0.3f, 0.3f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f};
    std::uint8_t out[12];
    linearToOutput8(grey, out, 3, ColorSpace::sRGB);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 255);
    EXPECT_EQ(out[11], 128);
}

TEST(ImageScale, LinearConversionIsTheSameInEveryStorePath)
{
    std::vector<std::uint8_t> rgba(4 * 301);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 4) % 256);
    for (std::size_t i = 3; i < 4 * 150; i += 4)
        rgba[i] = 255; // opaque runs (taken four at a time) next to translucent pixels
    for (const auto& icc : {std::vector<std::uint8_t>{}, colorspace::iccProfile(ColorSpace::displayP3)}) {
        const auto conversion = ProfileConversion::make(icc);
        std::vector<float> plain(4 * 301), streamed(4 * 301 + 1);
        conversion->toLinear(rgba.data(), plain.data(), 301);
        // Each pixel alone converts to the same values.
        for (std::size_t i = 0; i < 301; ++i) {
            float one[4];
            conversion->toLinear(&rgba[4 * i], one, 1);
            ASSERT_EQ(std::memcmp(one, &plain[4 * i], sizeof one), 0) << i;
        }
        // Off the 16-byte grid first, so both store paths run.
        conversion->toLinearStreaming(rgba.data(), streamed.data() + 1, 301);
        EXPECT_EQ(std::memcmp(plain.data(), streamed.data() + 1, plain.size() * sizeof(float)), 0);
        // Opaque white is 1 and a mid value follows the curve.
        EXPECT_FLOAT_EQ(plain[3], rgba[3] / 255.0f);
    }
}

TEST(ImageScale, AFreedFullSizeBufferServesTheNextOfItsSizeOnly)
{
    Image::releaseCachedBuffers();
    [[maybe_unused]] const float* first = nullptr;
    {
        Image full(4096, 2200); // 137.5 MiB: beyond the preview cache
        first = full.data();
    }
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(Image::cachedBufferBytes(), std::size_t(4096) * 2200 * 16);
    {
        Image again(2200, 4096); // the same size turned
        EXPECT_EQ(again.data(), first);
        EXPECT_EQ(Image::cachedBufferBytes(), 0u);
    }
    {
        Image other(4096, 2300); // another full size: the kept one goes first
        EXPECT_EQ(Image::cachedBufferBytes(), 0u);
    }
#endif
    Image::releaseCachedBuffers();
    EXPECT_EQ(Image::cachedBufferBytes(), 0u);
}
