// Separable Lanczos-3 resampling. Each worker takes a band of output rows, filters the source rows
// the band needs horizontally into a buffer of its own and then filters that buffer vertically,
// so no full-size intermediate image is ever held. Bands are at least twice the kernel's height so
// that the source rows two bands share stay a small part of the work.
#include "Platform/ImageOps.hpp"

#include "Platform/Cpu.hpp"
#include "Platform/ImageOpsSimd.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrune::imageops {

using detail::Float4;
using detail::load4;
using detail::splat;
using detail::store4;

namespace {

constexpr double lobes = 3;

double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1;
    if (x >= lobes)
        return 0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// The taps of one direction: for every output index, `taps` source indices (clamped to the
// source) and their normalised weights; unused taps have weight 0.
struct Taps {
    int taps = 0;
    std::vector<int> index;
    std::vector<float> weight;
    /// The first source index when all `taps` indices run on from it without clamping, else −1.
    std::vector<int> contiguous;

    int at(int out, int k) const { return index[static_cast<std::size_t>(out) * taps + k]; }
    float weightAt(int out, int k) const { return weight[static_cast<std::size_t>(out) * taps + k]; }
};

// Output pixel j (coordinate outMin + j + 0.5) maps to the source position (q − offset) / scale;
// source index i has its centre at srcMin + i + 0.5.
Taps makeTaps(int srcMin, int srcCount, int outMin, int outCount, double scale, double offset)
{
    // The kernel widens by 1 / scale when shrinking, but never past the whole source (a reduction
    // to a pixel or two would otherwise ask for billions of taps).
    const double support = std::min(lobes / std::min(1.0, scale), srcCount + 3.0);
    const double filterScale = lobes / support;
    Taps t;
    t.taps = static_cast<int>(std::ceil(2 * support)) + 1;
    t.index.assign(static_cast<std::size_t>(outCount) * t.taps, 0);
    t.weight.assign(static_cast<std::size_t>(outCount) * t.taps, 0.0f);
    t.contiguous.assign(static_cast<std::size_t>(outCount), -1);
    std::vector<double> w(static_cast<std::size_t>(t.taps));
    for (int j = 0; j < outCount; ++j) {
        const double q = outMin + j + 0.5;
        double c = (q - offset) / scale - srcMin - 0.5;
        c = std::clamp(c, -support - 1, srcCount + support);
        const int first = static_cast<int>(std::floor(c - support)) + 1;
        double sum = 0;
        int used = 0;
        for (int k = 0; k < t.taps; ++k) {
            const int i = first + k;
            const double d = (i - c) * filterScale;
            w[static_cast<std::size_t>(k)] = std::fabs(i - c) < support ? lanczos(d) : 0.0;
            sum += w[static_cast<std::size_t>(k)];
            if (w[static_cast<std::size_t>(k)] != 0)
                used = k + 1;
        }
        if (sum == 0) { // cannot happen with a positive centre tap; guard against rounding anyway
            w.assign(w.size(), 0.0);
            w[0] = 1;
            sum = 1;
            used = 1;
        }
        if (first >= 0 && first + t.taps <= srcCount)
            t.contiguous[static_cast<std::size_t>(j)] = first;
        for (int k = 0; k < t.taps; ++k) {
            const std::size_t slot = static_cast<std::size_t>(j) * t.taps + k;
            t.index[slot] = std::clamp(first + std::min(k, used - 1), 0, srcCount - 1);
            t.weight[slot] = static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
        }
    }
    return t;
}

// One source row filtered horizontally into `out` (`outW` pixels). `spread` holds each tap's
// weight four times over.
void horizontalRowSse(const float* in, float* out, const Taps& horizontal, const Float4* spread, int outW)
{
    const int* idx = horizontal.index.data();
    const Float4* wt = spread;
    const int taps = horizontal.taps;
    for (int j = 0; j < outW; ++j, idx += taps, wt += taps) {
        // Four sums side by side shorten the chain of dependent additions.
        Float4 s0 = splat(0), s1 = splat(0), s2 = splat(0), s3 = splat(0);
        const int first = horizontal.contiguous[static_cast<std::size_t>(j)];
        if (first >= 0) {
            const float* run = in + 4 * static_cast<std::size_t>(first);
            int k = 0;
            for (; k + 3 < taps; k += 4) {
                s0 += wt[k] * load4(run + 4 * k);
                s1 += wt[k + 1] * load4(run + 4 * k + 4);
                s2 += wt[k + 2] * load4(run + 4 * k + 8);
                s3 += wt[k + 3] * load4(run + 4 * k + 12);
            }
            for (; k < taps; ++k)
                s0 += wt[k] * load4(run + 4 * k);
        } else {
            for (int k = 0; k < taps; ++k)
                s0 += wt[k] * load4(in + 4 * static_cast<std::size_t>(idx[k]));
        }
        store4(out + 4 * static_cast<std::size_t>(j), (s0 + s1) + (s2 + s3));
    }
}

#if defined(__x86_64__)
// The same with AVX: two neighbouring taps (two pixels, eight floats) a step.
__attribute__((target("avx"))) void horizontalRowAvx(const float* in, float* out, const Taps& horizontal,
                                                       const Float4* spread, int outW)
{
    const int* idx = horizontal.index.data();
    const float* wt = reinterpret_cast<const float*>(spread);
    const int taps = horizontal.taps;
    for (int j = 0; j < outW; ++j, idx += taps, wt += 4 * static_cast<std::size_t>(taps)) {
        const int first = horizontal.contiguous[static_cast<std::size_t>(j)];
        __m128 sum;
        if (first >= 0) {
            const float* run = in + 4 * static_cast<std::size_t>(first);
            __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
            int k = 0;
            for (; k + 3 < taps; k += 4) {
                s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(wt + 4 * k), _mm256_loadu_ps(run + 4 * k)));
                s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(wt + 4 * k + 8), _mm256_loadu_ps(run + 4 * k + 8)));
            }
            // The four running sums of the SSE form, one a half: the last taps go to the first
            // sum and the sums combine pairwise, in that form's order, so both give the same bits.
            __m128 a0 = _mm256_castps256_ps128(s0), a1 = _mm256_extractf128_ps(s0, 1);
            const __m128 a2 = _mm256_castps256_ps128(s1), a3 = _mm256_extractf128_ps(s1, 1);
            for (; k < taps; ++k)
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(wt + 4 * k), _mm_loadu_ps(run + 4 * k)));
            sum = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
        } else {
            sum = _mm_setzero_ps();
            for (int k = 0; k < taps; ++k)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(wt + 4 * k), _mm_loadu_ps(in + 4 * static_cast<std::size_t>(idx[k]))));
        }
        _mm_storeu_ps(out + 4 * static_cast<std::size_t>(j), sum);
    }
}
#endif

using HorizontalPass = void (*)(const float*, float*, const Taps&, const Float4*, int);

HorizontalPass horizontalPass()
{
#if defined(__x86_64__)
    if (cpu::useAvx())
        return horizontalRowAvx;
#endif
    return horizontalRowSse;
}

double snappedFloor(double v)
{
    const double r = std::round(v);
    return std::fabs(v - r) <= 0.0001 ? r : std::floor(v);
}

double snappedCeil(double v)
{
    const double r = std::round(v);
    return std::fabs(v - r) <= 0.0001 ? r : std::ceil(v);
}

} // namespace

namespace {

// The resampling over a source of extent `e` whose memory rows (top first) `rowAt(s, scratch)`
// gives: a pointer to the row, or the row written into `scratch` (room for one row) and `scratch`.
template <class RowAt>
Image resampled(const IntRect& e, const RowAt& rowAt, double scaleX, double scaleY, double offsetX, double offsetY,
                const IntRect& outputExtent)
{
    if (e.isEmpty() || outputExtent.isEmpty() || !(scaleX > 0) || !(scaleY > 0) || !std::isfinite(scaleX) ||
        !std::isfinite(scaleY) || !std::isfinite(offsetX) || !std::isfinite(offsetY))
        return Image();
    const int outW = outputExtent.width, outH = outputExtent.height;
    const Taps horizontal = makeTaps(e.x, e.width, outputExtent.x, outW, scaleX, offsetX);
    // Vertical taps in y-up indices, then turned into memory rows (top first) on both sides.
    Taps vertical = makeTaps(e.y, e.height, outputExtent.y, outH, scaleY, offsetY);
    {
        Taps flipped = vertical;
        for (int j = 0; j < outH; ++j)
            for (int k = 0; k < vertical.taps; ++k) {
                const std::size_t to = static_cast<std::size_t>(outH - 1 - j) * vertical.taps + k;
                flipped.index[to] = e.height - 1 - vertical.at(j, k);
                flipped.weight[to] = vertical.weightAt(j, k);
            }
        vertical = std::move(flipped);
    }

    // The horizontal weights, each spread over a pixel's four channels, so that a tap is one load
    // of weights and one of pixels.
    std::vector<Float4> spread(horizontal.weight.size());
    for (std::size_t i = 0; i < spread.size(); ++i)
        spread[i] = splat(horizontal.weight[i]);

    Image result(outW, outH, outputExtent.x, outputExtent.y);
    const std::size_t outStride = result.rowStride();
    parallelForRanges(static_cast<std::size_t>(outH), [&](std::size_t r0, std::size_t r1) {
        int lo = e.height, hi = -1;
        for (std::size_t r = r0; r < r1; ++r)
            for (int k = 0; k < vertical.taps; ++k) {
                if (vertical.weightAt(static_cast<int>(r), k) == 0)
                    continue;
                lo = std::min(lo, vertical.at(static_cast<int>(r), k));
                hi = std::max(hi, vertical.at(static_cast<int>(r), k));
            }
        if (hi < lo) { // no weights at all: cannot happen, keep the rows defined
            for (std::size_t r = r0; r < r1; ++r)
                std::fill_n(result.row(static_cast<int>(r)), outStride, 0.0f);
            return;
        }
        const std::size_t bandRows = static_cast<std::size_t>(hi - lo + 1);
        auto band = std::make_unique_for_overwrite<float[]>(bandRows * outStride);
        const HorizontalPass pass = horizontalPass();
        std::unique_ptr<float[]> scratch;
        if constexpr (RowAt::needsScratch)
            scratch = std::make_unique_for_overwrite<float[]>(4 * static_cast<std::size_t>(e.width));
        for (int s = lo; s <= hi; ++s)
            pass(rowAt(s, scratch.get()), band.get() + static_cast<std::size_t>(s - lo) * outStride, horizontal, spread.data(), outW);
        // Vertically, each block of pixels sums its row's taps in registers, in tap order (as a
        // running sum over the output row would, so the result is the same).
        std::vector<const float*> tapRows(static_cast<std::size_t>(vertical.taps));
        std::vector<Float4> tapWeights(static_cast<std::size_t>(vertical.taps));
        for (std::size_t r = r0; r < r1; ++r) {
            float* out = result.row(static_cast<int>(r));
            std::size_t used = 0;
            for (int k = 0; k < vertical.taps; ++k) {
                const float w = vertical.weightAt(static_cast<int>(r), k);
                if (w == 0)
                    continue;
                tapRows[used] = band.get() + static_cast<std::size_t>(vertical.at(static_cast<int>(r), k) - lo) * outStride;
                tapWeights[used] = splat(w);
                ++used;
            }
            std::size_t i = 0;
            for (; i + 16 <= outStride; i += 16) {
                Float4 a0 = splat(0), a1 = splat(0), a2 = splat(0), a3 = splat(0);
                for (std::size_t k = 0; k < used; ++k) {
                    const Float4 w = tapWeights[k];
                    const float* in = tapRows[k] + i;
                    a0 = a0 + w * load4(in);
                    a1 = a1 + w * load4(in + 4);
                    a2 = a2 + w * load4(in + 8);
                    a3 = a3 + w * load4(in + 12);
                }
                store4(out + i, a0);
                store4(out + i + 4, a1);
                store4(out + i + 8, a2);
                store4(out + i + 12, a3);
            }
            for (; i < outStride; i += 4) {
                Float4 a = splat(0);
                for (std::size_t k = 0; k < used; ++k)
                    a = a + tapWeights[k] * load4(tapRows[k] + i);
                store4(out + i, a);
            }
        }
    }, std::max<std::size_t>(32, static_cast<std::size_t>(2 * vertical.taps)));
    return result;
}

struct ImageRows {
    static constexpr bool needsScratch = false;
    const Image& image;
    const float* operator()(int row, float*) const { return image.row(row); }
};

struct SuppliedRows {
    static constexpr bool needsScratch = true;
    const RowSource& source;
    const float* operator()(int row, float* scratch) const
    {
        source.read(row, scratch);
        return scratch;
    }
};

} // namespace

Image lanczosResampled(const Image& source, double scaleX, double scaleY, double offsetX, double offsetY,
                       const IntRect& outputExtent)
{
    if (source.isEmpty())
        return Image();
    return resampled(source.extent(), ImageRows{source}, scaleX, scaleY, offsetX, offsetY, outputExtent);
}

Image lanczosResized(const RowSource& source, int width, int height)
{
    if (source.width <= 0 || source.height <= 0 || !source.read || width <= 0 || height <= 0)
        return Image();
    const double sx = static_cast<double>(width) / source.width;
    const double sy = static_cast<double>(height) / source.height;
    return resampled(IntRect{0, 0, source.width, source.height}, SuppliedRows{source}, sx, sy, 0, 0,
                     IntRect{0, 0, width, height});
}

Image lanczosScaled(const Image& source, double scale, double aspectRatio)
{
    const double sx = scale * aspectRatio, sy = scale;
    if (source.isEmpty() || !(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return Image();
    const IntRect e = source.extent();
    const double x0 = snappedFloor(e.x * sx), y0 = snappedFloor(e.y * sy);
    const double x1 = std::max(x0 + 1, snappedCeil(e.maxX() * sx));
    const double y1 = std::max(y0 + 1, snappedCeil(e.maxY() * sy));
    constexpr double limit = 1 << 30;
    if (!(std::fabs(x0) < limit && std::fabs(x1) < limit && std::fabs(y0) < limit && std::fabs(y1) < limit))
        return Image();
    const IntRect out{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return lanczosResampled(source, sx, sy, 0, 0, out);
}

Image lanczosResized(const Image& source, int width, int height)
{
    if (source.isEmpty() || width <= 0 || height <= 0)
        return Image();
    const double sx = static_cast<double>(width) / source.width();
    const double sy = static_cast<double>(height) / source.height();
    return lanczosResampled(source, sx, sy, -source.extent().x * sx, -source.extent().y * sy,
                            IntRect{0, 0, width, height});
}

} // namespace kestrune::imageops
