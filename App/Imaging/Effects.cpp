// Dehaze, clarity, vignette and grain as chains of the platform filters.
#include "Imaging/Effects.hpp"

#include "Platform/Filters.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <algorithm>
#include <emmintrin.h>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::Effects {

namespace {

constexpr float airLight = 0.92f;

// Calls body(row) for every memory row of an image of `height` rows, in parallel.
template <class Body>
void eachRow(int height, const Body& body)
{
    parallelForRanges(
        static_cast<std::size_t>(std::max(0, height)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                body(static_cast<int>(r));
        },
        8);
}

} // namespace

std::unique_ptr<float[]> noisePlane(const IntRect& extent, double scale)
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
                filters::noiseLattice(extent.x, yTop, w, static_cast<int>(end - begin), 0,
                                      plane.get() + begin * static_cast<std::size_t>(w));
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
                    q[x] = a + (b - a) * fv;
                }
            }
        },
        4);
    return plane;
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
    eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* d = dark.get() + static_cast<std::size_t>(row) * w;
        for (int x = 0; x < w; ++x, in += 4)
            d[x] = std::min(std::min(in[0], in[1]), in[2]);
    });
    filters::morphologyMinimumPlane(dark.get(), w, image.height(), r);
    filters::gaussianBlurPlane(dark.get(), w, image.height(), 1.5 * r);

    // Per pixel, in one pass over the picture:
    //   t = clamp(1 − ω / A × D, 0.25, 1)    (colour matrix, then colour clamp; alpha of t is 1)
    //   J = (I − A) / t + A                  (bias −A, divide blend, bias +A; the picture's alpha)
    const float slope = -omega / airLight;
    Image out(w, image.height(), image.extent().x, image.extent().y);
    eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        const float* d = dark.get() + static_cast<std::size_t>(row) * w;
        float* o = out.row(row);
        const __m128 a = _mm_set1_ps(airLight);
        for (int x = 0; x < w; ++x, in += 4, o += 4) {
            const float t = std::clamp(d[x] * slope + 1.0f, 0.25f, 1.0f);
            // All four lanes divided at once, alpha put back.
            const float alpha = in[3];
            _mm_storeu_ps(o, _mm_add_ps(_mm_div_ps(_mm_sub_ps(_mm_loadu_ps(in), a), _mm_set1_ps(t)), a));
            o[3] = alpha;
        }
    });
    return out;
}

Image clarity(const Image& image, double amount, double longEdge)
{
    if (image.isEmpty())
        return image;
    if (amount > 0)
        return filters::unsharpMask(image, std::max(3.0, 0.012 * longEdge), 0.65 * amount);
    // A soft glow: dissolve toward the blur (its edges repeated), in × (1 − t) + blur × t.
    Image blur = filters::gaussianBlur(image, std::max(1.0, 0.003 * longEdge));
    const float t = std::clamp(static_cast<float>(-0.6 * amount), 0.0f, 1.0f);
    if (t >= 1)
        return blur;
    const float keep = 1 - t;
    eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* b = blur.row(row);
        for (std::size_t i = 0; i < image.rowStride(); ++i)
            b[i] = in[i] * keep + b[i] * t;
    });
    return blur;
}

Image vignette(const Image& image, double amount)
{
    if (image.isEmpty())
        return image;
    const IntRect& e = image.extent();
    const double centreX = e.x + e.width / 2.0;
    const double centreY = e.y + e.height / 2.0;
    const double radius = 0.31 * std::hypot(static_cast<double>(e.width), static_cast<double>(e.height));
    return filters::vignetteEffect(image, centreX, centreY, radius, 0.9 * amount, 0.55);
}

Image grain(const Image& image, double amount, double pixelScale)
{
    if (image.isEmpty())
        return image;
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
    auto plane = noisePlane(grown, g);
    eachRow(grown.height, [&](int row) {
        float* p = plane.get() + static_cast<std::size_t>(row) * gw;
        for (int x = 0; x < gw; ++x)
            p[x] = p[x] * k + bias;
    });
    filters::gaussianBlurPlane(plane.get(), gw, grown.height, sigma);

    // Soft light of the grain s over the picture b, per colour channel (the picture's alpha):
    // s ≤ 0.5: b − (1 − 2s)·b·(1 − b); above: b + (2s − 1)·(D(b) − b) with D(b) = ((16b − 12)b + 4)b
    // for b ≤ 0.25 and √b above.
    Image out(e.width, e.height, e.x, e.y);
    eachRow(e.height, [&](int row) {
        const float* sRow = plane.get() + static_cast<std::size_t>(row + margin) * gw + margin;
        const float* in = image.row(row);
        float* o = out.row(row);
        // Four channels a register, both branches worked out and the one that applies chosen by
        // mask (the same operations as the formula above, so the same values; alpha lane kept).
        const __m128 one = _mm_set1_ps(1.0f), quarter = _mm_set1_ps(0.25f);
        const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (int x = 0; x < e.width; ++x, in += 4, o += 4) {
            const float s = sRow[x];
            const __m128 b = _mm_loadu_ps(in);
            const __m128 darker = _mm_sub_ps(b, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1 - 2 * s), b), _mm_sub_ps(one, b)));
            const __m128 poly = _mm_mul_ps(
                _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(16.0f), b), _mm_set1_ps(12.0f)), b), _mm_set1_ps(4.0f)),
                b);
            const __m128 low = _mm_cmple_ps(b, quarter);
            const __m128 d = _mm_or_ps(_mm_and_ps(low, poly), _mm_andnot_ps(low, _mm_sqrt_ps(b)));
            const __m128 lighter = _mm_add_ps(b, _mm_mul_ps(_mm_set1_ps(2 * s - 1), _mm_sub_ps(d, b)));
            const __m128 blended = s <= 0.5f ? darker : lighter;
            _mm_storeu_ps(o, _mm_or_ps(_mm_and_ps(colour, blended), _mm_andnot_ps(colour, b)));
        }
    });
    return out;
}

} // namespace kestrune::Effects
