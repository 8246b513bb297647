// Dehaze, clarity, vignette and grain as chains of the platform filters.
#include "Imaging/Effects.hpp"

#include "Platform/Cpu.hpp"
#include "Platform/Filters.hpp"
#include "Platform/FiltersRows.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <algorithm>
#include <immintrin.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::Effects {

namespace {

constexpr float airLight = 0.92f;

// Dehaze's last step for a row: t = clamp(D × slope + 1, 0.25, 1), J = (I − A) / t + A on the
// colour, the picture's alpha. All four lanes divided at once, alpha put back.
inline void dehazePixel(const float* in, float d, float* o, float slope)
{
    const __m128 a = _mm_set1_ps(airLight);
    const float t = std::clamp(d * slope + 1.0f, 0.25f, 1.0f);
    const float alpha = in[3];
    _mm_storeu_ps(o, _mm_add_ps(_mm_div_ps(_mm_sub_ps(_mm_loadu_ps(in), a), _mm_set1_ps(t)), a));
    o[3] = alpha;
}

void dehazeRow(const float* in, const float* d, float* o, int count, float slope)
{
    for (int x = 0; x < count; ++x)
        dehazePixel(in + 4 * x, d[x], o + 4 * x, slope);
}

// The same, two pixels a register (the clamp as max then min with the bound first, which like
// std::clamp passes a value that is not a number through; no fused multiply-add).
__attribute__((target("avx2"))) void dehazeRowAvx2(const float* in, const float* d, float* o, int count, float slope)
{
    const __m256 a = _mm256_set1_ps(airLight);
    const __m256 vSlope = _mm256_set1_ps(slope), one = _mm256_set1_ps(1.0f), low = _mm256_set1_ps(0.25f);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1));
    int x = 0;
    for (; x + 2 <= count; x += 2) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x)));
        const __m256 dv = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(pair), spread);
        const __m256 t = _mm256_min_ps(one, _mm256_max_ps(low, _mm256_add_ps(_mm256_mul_ps(dv, vSlope), one)));
        const __m256 v = _mm256_loadu_ps(in + 4 * x);
        const __m256 j = _mm256_add_ps(_mm256_div_ps(_mm256_sub_ps(v, a), t), a);
        _mm256_storeu_ps(o + 4 * x, _mm256_blendv_ps(j, v, alphaLanes));
    }
    if (x < count)
        dehazePixel(in + 4 * x, d[x], o + 4 * x, slope);
}

// Soft light of the grain s over the picture b, per colour channel (the picture's alpha):
// s ≤ 0.5: b − (1 − 2s)·b·(1 − b); above: b + (2s − 1)·(D(b) − b) with D(b) = ((16b − 12)b + 4)b
// for b ≤ 0.25 and √b above. Four channels a register, both branches worked out and the one that
// applies chosen by mask (the same operations as the formula, so the same values; alpha kept):
// s is noise, so a jump on it would be mispredicted about every other pixel.
inline void softLightPixel(float s, const float* in, float* o)
{
    const __m128 one = _mm_set1_ps(1.0f), quarter = _mm_set1_ps(0.25f), half = _mm_set1_ps(0.5f);
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 b = _mm_loadu_ps(in);
    const __m128 darker = _mm_sub_ps(b, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1 - 2 * s), b), _mm_sub_ps(one, b)));
    const __m128 poly = _mm_mul_ps(
        _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(16.0f), b), _mm_set1_ps(12.0f)), b), _mm_set1_ps(4.0f)), b);
    const __m128 low = _mm_cmple_ps(b, quarter);
    const __m128 d = _mm_or_ps(_mm_and_ps(low, poly), _mm_andnot_ps(low, _mm_sqrt_ps(b)));
    const __m128 lighter = _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(2 * s - 1), _mm_sub_ps(d, b)));
    const __m128 dark = _mm_and_ps(colour, _mm_cmple_ps(_mm_set1_ps(s), half));
    const __m128 light = _mm_andnot_ps(dark, colour);
    _mm_storeu_ps(o, _mm_or_ps(_mm_or_ps(_mm_and_ps(dark, darker), _mm_and_ps(light, lighter)), _mm_andnot_ps(colour, b)));
}

void softLightRow(const float* sRow, const float* in, float* o, int count)
{
    for (int x = 0; x < count; ++x)
        softLightPixel(sRow[x], in + 4 * x, o + 4 * x);
}

// The same, two pixels a register (no fused multiply-add, so the same roundings).
__attribute__((target("avx2"))) void softLightRowAvx2(const float* sRow, const float* in, float* o, int count)
{
    const __m256 one = _mm256_set1_ps(1.0f), quarter = _mm256_set1_ps(0.25f), half = _mm256_set1_ps(0.5f);
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 colour = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    int x = 0;
    for (; x + 2 <= count; x += 2) {
        // The two grain values, each spread over its pixel's four lanes.
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sRow + x)));
        const __m256 s = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(pair), spread);
        const __m256 twoS = _mm256_mul_ps(two, s);
        const __m256 b = _mm256_loadu_ps(in + 4 * x);
        const __m256 darker =
            _mm256_sub_ps(b, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(one, twoS), b), _mm256_sub_ps(one, b)));
        const __m256 poly = _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(16.0f), b), _mm256_set1_ps(12.0f)), b),
                          _mm256_set1_ps(4.0f)),
            b);
        const __m256 low = _mm256_cmp_ps(b, quarter, _CMP_LE_OQ);
        const __m256 d = _mm256_blendv_ps(_mm256_sqrt_ps(b), poly, low);
        const __m256 lighter = _mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(twoS, one), _mm256_sub_ps(d, b)));
        const __m256 blended = _mm256_blendv_ps(lighter, darker, _mm256_cmp_ps(s, half, _CMP_LE_OQ));
        _mm256_storeu_ps(o + 4 * x, _mm256_blendv_ps(b, blended, colour));
    }
    if (x < count)
        softLightPixel(sRow[x], in + 4 * x, o + 4 * x);
}

} // namespace

namespace {

// The noise plane with each value n stored as n × k + bias, the scaling applied while the rows are
// still in the cache (the same two roundings as a pass of its own).
std::unique_ptr<float[]> scaledNoisePlane(const IntRect& extent, double scale, float k, float bias)
{
    const int w = std::max(0, extent.width);
    const int h = std::max(0, extent.height);
    auto plane = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (w == 0 || h == 0)
        return plane;
    if (!(scale > 0.0) || scale == 1.0) {
        parallelForRanges(
            static_cast<std::size_t>(h),
            [&](std::size_t begin, std::size_t end) {
                const std::int64_t yTop = extent.y + (h - 1 - static_cast<int>(begin));
                float* q = plane.get() + begin * static_cast<std::size_t>(w);
                filters::noiseLattice(extent.x, yTop, w, static_cast<int>(end - begin), 0, q);
                for (std::size_t i = 0; i < (end - begin) * static_cast<std::size_t>(w); ++i)
                    q[i] = q[i] * k + bias;
            },
            8);
        return plane;
    }
    // Bilinear between lattice cells: the pixel centre (x + 0.5, y + 0.5) samples the lattice at
    // ((x + 0.5) / s − 0.5, (y + 0.5) / s − 0.5); each row evaluates its two lattice rows once.
    const double inv = 1.0 / scale;
    const std::int64_t iMin = static_cast<std::int64_t>(std::floor((extent.x + 0.5) * inv - 0.5));
    const std::int64_t iMax = static_cast<std::int64_t>(std::floor((extent.x + w - 0.5) * inv - 0.5)) + 1;
    const std::size_t cells = static_cast<std::size_t>(iMax - iMin + 1);
    parallelForRanges(
        static_cast<std::size_t>(h),
        [&](std::size_t begin, std::size_t end) {
            // Lattice rows j + 1 (upper) and j (lower), top first as one block.
            std::vector<float> rows(2 * cells);
            const float* upper = rows.data();
            const float* lower = upper + cells;
            std::int64_t cachedJ = INT64_MIN;
            for (std::size_t row = begin; row < end; ++row) {
                const double v = (extent.y + (h - 1 - static_cast<int>(row)) + 0.5) * inv - 0.5;
                const std::int64_t j = static_cast<std::int64_t>(std::floor(v));
                const float fv = static_cast<float>(v - static_cast<double>(j));
                if (j != cachedJ) {
                    filters::noiseLattice(iMin, j + 1, static_cast<int>(cells), 2, 0, rows.data());
                    cachedJ = j;
                }
                float* q = plane.get() + row * static_cast<std::size_t>(w);
                for (int x = 0; x < w; ++x) {
                    const double u = (extent.x + x + 0.5) * inv - 0.5;
                    const std::int64_t i = static_cast<std::int64_t>(std::floor(u));
                    const float fu = static_cast<float>(u - static_cast<double>(i));
                    const std::size_t at = static_cast<std::size_t>(i - iMin);
                    const float a = lower[at] + (lower[at + 1] - lower[at]) * fu;
                    const float b = upper[at] + (upper[at + 1] - upper[at]) * fu;
                    const float n = a + (b - a) * fv;
                    q[x] = n * k + bias;
                }
            }
        },
        4);
    return plane;
}

} // namespace

std::unique_ptr<float[]> noisePlane(const IntRect& extent, double scale)
{
    return scaledNoisePlane(extent, scale, 1.0f, 0.0f);
}

float hazeGrey() { return transfer::srgbToLinear(0.92f); }

Image dehaze(const Image& image, double amount, double longEdge)
{
    if (image.isEmpty())
        return image;
    if (amount < 0) {
        // Dissolve toward a flat grey (alpha 1) of the extent: in × (1 − t) + grey × t, written as
        // one colour matrix instead of a second whole picture.
        const float t = std::clamp(static_cast<float>(-0.45 * amount), 0.0f, 1.0f);
        const float keep = 1 - t;
        const float g = hazeGrey() * t;
        return filters::colorMatrix(image, {keep, 0, 0, 0}, {0, keep, 0, 0}, {0, 0, keep, 0}, {0, 0, 0, keep},
                                    {g, g, g, t});
    }

    // The dark channel min(r, g, b), eroded over radius r (its edges repeated) and blurred with
    // sigma 1.5 r. Its three colour channels hold the same value, so it is filtered as one plane.
    const float omega = static_cast<float>(std::min(amount, 1.0) * 0.85);
    const double r = std::max(2.0, 0.006 * longEdge);
    const int w = image.width();
    auto dark = std::make_unique_for_overwrite<float[]>(image.pixelCount());
    filters::eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* d = dark.get() + static_cast<std::size_t>(row) * w;
        int x = 0;
        // Four pixels at a time, their channels transposed into one register each; the minima
        // with their operands swapped, which picks what std::min picks.
        for (; x + 4 <= w; x += 4, in += 16) {
            __m128 r = _mm_loadu_ps(in), g = _mm_loadu_ps(in + 4), b = _mm_loadu_ps(in + 8), a = _mm_loadu_ps(in + 12);
            _MM_TRANSPOSE4_PS(r, g, b, a);
            _mm_storeu_ps(d + x, _mm_min_ps(b, _mm_min_ps(g, r)));
        }
        for (; x < w; ++x, in += 4)
            d[x] = std::min(std::min(in[0], in[1]), in[2]);
    }, 8);
    filters::morphologyMinimumPlane(dark.get(), w, image.height(), r);
    filters::gaussianBlurPlane(dark.get(), w, image.height(), 1.5 * r);

    // Per pixel, in one pass over the picture:
    //   t = clamp(1 − ω / A × D, 0.25, 1)    (colour matrix, then colour clamp; alpha of t is 1)
    //   J = (I − A) / t + A                  (bias −A, divide blend, bias +A; the picture's alpha)
    const float slope = -omega / airLight;
    Image out(w, image.height(), image.extent().x, image.extent().y);
    const bool avx2 = cpu::useAvx2();
    filters::eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        const float* d = dark.get() + static_cast<std::size_t>(row) * w;
        float* o = out.row(row);
        if (avx2)
            dehazeRowAvx2(in, d, o, w, slope);
        else
            dehazeRow(in, d, o, w, slope);
    }, 8);
    return out;
}

Image clarity(const Image& image, double amount, double longEdge, LuminancePlane* result)
{
    if (result)
        result->setHolds(false);
    if (image.isEmpty())
        return image;
    if (amount > 0)
        return filters::unsharpMask(image, std::max(3.0, 0.012 * longEdge), 0.65 * amount, result);
    // A soft glow: dissolve toward the blur (its edges repeated), in × (1 − t) + blur × t.
    Image blur = filters::gaussianBlur(image, std::max(1.0, 0.003 * longEdge));
    const float t = std::clamp(static_cast<float>(-0.6 * amount), 0.0f, 1.0f);
    if (t >= 1)
        return blur;
    const float keep = 1 - t;
    filters::eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* b = blur.row(row);
        for (std::size_t i = 0; i < image.rowStride(); ++i)
            b[i] = in[i] * keep + b[i] * t;
    }, 8);
    return blur;
}

namespace {

// The vignette's parameters for a picture of extent e and an amount.
struct VignetteSetting {
    double centreX, centreY, radius, intensity, falloff;
};
VignetteSetting vignetteSetting(const IntRect& e, double amount)
{
    return {e.x + e.width / 2.0, e.y + e.height / 2.0,
            0.31 * std::hypot(static_cast<double>(e.width), static_cast<double>(e.height)), 0.9 * amount, 0.55};
}

} // namespace

Image vignette(const Image& image, double amount)
{
    if (image.isEmpty())
        return image;
    // Centred on the extent, radius 0.31 × its diagonal, intensity 0.9 × amount, falloff 0.55.
    const VignetteSetting v = vignetteSetting(image.extent(), amount);
    return filters::vignetteEffect(image, v.centreX, v.centreY, v.radius, v.intensity, v.falloff);
}

namespace {

// Grain over the picture, or over its vignette when `vignette` is given: the vignette's row is
// made in scratch just before the soft light reads it, so the vignetted picture is never stored.
Image grainOver(const Image& image, const VignetteSetting* vignette, double amount, double pixelScale)
{
    const double g = std::max(1.0, 1.6 * pixelScale);
    const float k = static_cast<float>(0.22 * amount);
    const double sigma = 0.35 * g;
    // The noise field has no edges: render it with a margin of over three sigma so that the blur
    // sees real noise at the border, then crop to the extent.
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
    const IntRect& e = image.extent();
    const IntRect grown{e.x - margin, e.y - margin, e.width + 2 * margin, e.height + 2 * margin};
    // Monochrome grain from the noise's red channel, 0.5 + k × (n − 0.5), rendered and blurred as
    // one plane.
    const float bias = 0.5f - 0.5f * k;
    const int gw = grown.width;
    auto plane = scaledNoisePlane(grown, g, k, bias);
    filters::gaussianBlurPlane(plane.get(), gw, grown.height, sigma);

    // Soft light of the grain over the picture (`softLightPixel`).
    Image out(e.width, e.height, e.x, e.y);
    const bool avx2 = cpu::useAvx2();
    parallelForRanges(
        static_cast<std::size_t>(e.height),
        [&](std::size_t begin, std::size_t end) {
            std::vector<float> scratch(vignette ? image.rowStride() : 0);
            for (std::size_t r = begin; r < end; ++r) {
                const int row = static_cast<int>(r);
                const float* sRow = plane.get() + static_cast<std::size_t>(row + margin) * gw + margin;
                const float* in = image.row(row);
                if (vignette) {
                    filters::vignetteRow(image, row, scratch.data(), vignette->centreX, vignette->centreY,
                                         vignette->radius, vignette->intensity, vignette->falloff);
                    in = scratch.data();
                }
                if (avx2)
                    softLightRowAvx2(sRow, in, out.row(row), e.width);
                else
                    softLightRow(sRow, in, out.row(row), e.width);
            }
        },
        8);
    return out;
}

} // namespace

Image grain(const Image& image, double amount, double pixelScale)
{
    if (image.isEmpty())
        return image;
    return grainOver(image, nullptr, amount, pixelScale);
}

Image vignetteThenGrain(const Image& image, double vignetteAmount, double grainAmount, double pixelScale)
{
    if (image.isEmpty())
        return image;
    const VignetteSetting v = vignetteSetting(image.extent(), vignetteAmount);
    return grainOver(image, &v, grainAmount, pixelScale);
}

} // namespace kestrune::Effects
