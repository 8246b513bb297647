// Building blocks shared by the filter sources: separable line passes over interleaved float
// planes (rows in place, columns through strips gathered into contiguous scratch lines), the
// extended box line filter and the van Herk/Gil-Werman line minimum.
#pragma once

#include "Platform/FiltersRows.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune::filters::detail {

inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
inline float smoothstep(float a, float b, float x)
{
    const float t = clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}
inline float luminance(const float* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

/// Calls `op(line, n, scratch)` on every row of a plane of `width` × `height` pixels of C floats;
/// with `source` given, each row is first copied from there (in parallel, so the copy and the first
/// touch of fresh memory are shared out too).
template <int C, class LineOp>
void forEachRow(float* data, int width, int height, const LineOp& op, const float* source = nullptr)
{
    const std::size_t rowFloats = static_cast<std::size_t>(width) * C;
    parallelForRanges(
        static_cast<std::size_t>(height),
        [&](std::size_t begin, std::size_t end) {
            std::vector<float> scratch;
            for (std::size_t y = begin; y < end; ++y) {
                if (source)
                    __builtin_memcpy(data + y * rowFloats, source + y * rowFloats, rowFloats * sizeof(float));
                op(data + y * rowFloats, width, scratch);
            }
        },
        4);
}

/// `forEachRow<1>` for a line filter that treats every channel of an interleaved four-channel line
/// alike: four rows at a time are interleaved into one line of four channels, filtered by
/// `op4(line, n, scratch)` (one row a lane, the same arithmetic as `op` on each row) and split
/// back; the rows left over go through `op` one by one.
template <class LineOp, class LineOp4>
void forEachRowInFours(float* data, int width, int height, const LineOp& op, const LineOp4& op4)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t quads = static_cast<std::size_t>(height) / 4;
    parallelForRanges(
        quads,
        [&](std::size_t begin, std::size_t end) {
            std::vector<float> line(4 * w), scratch;
            for (std::size_t q = begin; q < end; ++q) {
                float* rows = data + 4 * q * w;
                float* r0 = rows;
                float* r1 = rows + w;
                float* r2 = rows + 2 * w;
                float* r3 = rows + 3 * w;
                // Four pixels of the four rows at a time, transposed in registers.
                std::size_t x = 0;
                for (; x + 4 <= w; x += 4) {
                    __m128 a = _mm_loadu_ps(r0 + x), b = _mm_loadu_ps(r1 + x);
                    __m128 c = _mm_loadu_ps(r2 + x), d = _mm_loadu_ps(r3 + x);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    float* out = line.data() + 4 * x;
                    _mm_storeu_ps(out, a);
                    _mm_storeu_ps(out + 4, b);
                    _mm_storeu_ps(out + 8, c);
                    _mm_storeu_ps(out + 12, d);
                }
                for (; x < w; ++x)
                    for (std::size_t k = 0; k < 4; ++k)
                        line[4 * x + k] = rows[k * w + x];
                op4(line.data(), width, scratch);
                for (x = 0; x + 4 <= w; x += 4) {
                    const float* in = line.data() + 4 * x;
                    __m128 a = _mm_loadu_ps(in), b = _mm_loadu_ps(in + 4);
                    __m128 c = _mm_loadu_ps(in + 8), d = _mm_loadu_ps(in + 12);
                    _MM_TRANSPOSE4_PS(a, b, c, d);
                    _mm_storeu_ps(r0 + x, a);
                    _mm_storeu_ps(r1 + x, b);
                    _mm_storeu_ps(r2 + x, c);
                    _mm_storeu_ps(r3 + x, d);
                }
                for (; x < w; ++x)
                    for (std::size_t k = 0; k < 4; ++k)
                        rows[k * w + x] = line[4 * x + k];
            }
        },
        2);
    std::vector<float> scratch;
    for (std::size_t y = 4 * quads; y < static_cast<std::size_t>(height); ++y)
        op(data + y * w, width, scratch);
}

/// Calls `op(line, n, scratch)` on every column: strips of columns are gathered into contiguous
/// lines, filtered and written back.
template <int C, class LineOp>
void forEachColumn(float* data, int width, int height, const LineOp& op)
{
    constexpr int stripWidth = 8;
    const std::size_t strips = (static_cast<std::size_t>(width) + stripWidth - 1) / stripWidth;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    parallelForRanges(strips, [&](std::size_t begin, std::size_t end) {
        std::vector<float> lines(stripWidth * h * C);
        std::vector<float> scratch;
        for (std::size_t s = begin; s < end; ++s) {
            const std::size_t x0 = s * stripWidth;
            const std::size_t sw = std::min<std::size_t>(stripWidth, w - x0);
            for (std::size_t y = 0; y < h; ++y) {
                const float* src = data + (y * w + x0) * C;
                for (std::size_t c = 0; c < sw; ++c)
                    __builtin_memcpy(&lines[(c * h + y) * C], src + c * C, C * sizeof(float));
            }
            for (std::size_t c = 0; c < sw; ++c)
                op(lines.data() + c * h * C, height, scratch);
            for (std::size_t y = 0; y < h; ++y) {
                float* dst = data + (y * w + x0) * C;
                for (std::size_t c = 0; c < sw; ++c)
                    __builtin_memcpy(dst + c * C, &lines[(c * h + y) * C], C * sizeof(float));
            }
        }
    });
}

/// Copies `line` into `pad` with `margin` edge pixels repeated on each side.
template <int C>
void padLine(const float* line, int n, int margin, std::vector<float>& pad)
{
    pad.resize(static_cast<std::size_t>(n + 2 * margin) * C);
    float* out = pad.data();
    for (int i = 0; i < margin; ++i)
        __builtin_memcpy(out + static_cast<std::size_t>(i) * C, line, C * sizeof(float));
    __builtin_memcpy(out + static_cast<std::size_t>(margin) * C, line, static_cast<std::size_t>(n) * C * sizeof(float));
    const float* last = line + static_cast<std::size_t>(n - 1) * C;
    for (int i = n + margin; i < n + 2 * margin; ++i)
        __builtin_memcpy(out + static_cast<std::size_t>(i) * C, last, C * sizeof(float));
}

/// One extended box pass in place: weights 1 over [i − r, i + r] and `alpha` at i ± (r + 1),
/// normalised; clamp-to-edge. The running sums are in double, so rounding does not accumulate
/// along long lines.
template <int C>
void extendedBoxLine(float* line, int n, int r, float alpha, std::vector<float>& pad)
{
    padLine<C>(line, n, r + 1, pad);
    const double norm = 1.0 / (2.0 * r + 1.0 + 2.0 * alpha);
    const double a = alpha;
    const float* p = pad.data();
    double sum[C];
    for (int k = 0; k < C; ++k)
        sum[k] = 0.0;
    for (int j = 1; j <= 2 * r + 1; ++j)
        for (int k = 0; k < C; ++k)
            sum[k] += p[static_cast<std::size_t>(j) * C + k];
    for (int i = 0; i < n; ++i) {
        const float* lo = p + static_cast<std::size_t>(i) * C;
        const float* hi = p + static_cast<std::size_t>(i + 2 * r + 2) * C;
        const float* leave = p + static_cast<std::size_t>(i + 1) * C;
        float* out = line + static_cast<std::size_t>(i) * C;
        for (int k = 0; k < C; ++k) {
            out[k] = static_cast<float>((sum[k] + a * (static_cast<double>(lo[k]) + hi[k])) * norm);
            sum[k] += static_cast<double>(hi[k]) - static_cast<double>(leave[k]);
        }
    }
}

/// `extendedBoxLine<4>` with the four channels' sums in SSE2 (or AVX2) registers (the same
/// arithmetic).
void extendedBoxLine4(float* line, int n, int r, float alpha, std::vector<float>& pad);

/// The same pass from a line `p` already padded by r + 1 edge pixels on each side into `line`.
void extendedBoxPadded4(const float* p, float* line, int n, int r, float alpha);

/// Three `extendedBoxLine4` passes from `in` into `out` (which may be the same line), with the
/// padded lines `a` and `b` as scratch: the same values as padding and filtering three times.
void gaussianLine4(const float* in, float* out, int n, int r, float alpha, std::vector<float>& a,
                   std::vector<float>& b);

/// The extended box of variance v (one of the three passes of a Gaussian): half-width r and end
/// weight alpha in [0, 1).
struct ExtendedBox {
    int r = 0;
    float alpha = 0.0f;
};
inline ExtendedBox extendedBoxFor(double variance)
{
    ExtendedBox box;
    box.r = static_cast<int>(std::floor((std::sqrt(12.0 * variance + 1.0) - 1.0) / 2.0));
    const double r = box.r;
    box.alpha = static_cast<float>((2.0 * r + 1.0) * (r * (r + 1.0) / 3.0 - variance)
                                   / (2.0 * (variance - (r + 1.0) * (r + 1.0))));
    box.alpha = std::clamp(box.alpha, 0.0f, 1.0f);
    return box;
}

/// `passes` extended box passes down the columns of a plane of `height` rows of `rowFloats` floats
/// each, in place: every float of a row is its own column, whatever the channel layout. Blocks of
/// 32 columns are gathered into contiguous scratch, filtered a whole row of the block at a time (the
/// running sums in double, as in `extendedBoxLine`, with the same arithmetic) and written back.
///
/// With `sink`, every pass runs in scratch and the filtered block is handed to
/// `sink(firstFloat, floats, block)` (rows of 32 floats, the first `floats` of each in use) instead
/// of being written back; then `passes` may be 0.
using BlockSink = std::function<void(std::size_t, std::size_t, const float*)>;
void verticalBoxPasses(float* data, std::size_t rowFloats, int height, int r, float alpha, int passes,
                       const BlockSink* sink = nullptr);

/// Gaussian of `sigma` over an interleaved plane of C floats, in place.
template <int C>
void gaussianInPlace(float* data, int width, int height, double sigma, const float* source = nullptr)
{
    if (width <= 0 || height <= 0)
        return;
    if (!(sigma > 0.0)) {
        if (source)
            forEachRow<C>(data, width, height, [](float*, int, std::vector<float>&) {}, source);
        return;
    }
    const ExtendedBox box = extendedBoxFor(sigma * sigma / 3.0);
    const auto op = [&](float* line, int n, std::vector<float>& scratch) {
        for (int pass = 0; pass < 3; ++pass) {
            if constexpr (C == 4)
                extendedBoxLine4(line, n, box.r, box.alpha, scratch);
            else
                extendedBoxLine<C>(line, n, box.r, box.alpha, scratch);
        }
    };
    if constexpr (C == 4) {
        // Each row filtered from its source straight into place.
        const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
        parallelForRanges(
            static_cast<std::size_t>(height),
            [&](std::size_t begin, std::size_t end) {
                std::vector<float> a, b;
                for (std::size_t y = begin; y < end; ++y)
                    gaussianLine4((source ? source : data) + y * rowFloats, data + y * rowFloats, width, box.r,
                                  box.alpha, a, b);
            },
            4);
        verticalBoxPasses(data, rowFloats, height, box.r, box.alpha, 3);
        return;
    }
    if constexpr (C == 1) {
        if (!source) {
            const auto op4 = [&](float* line, int n, std::vector<float>& scratch) {
                // The three passes without padding each one's output afresh.
                thread_local std::vector<float> other;
                gaussianLine4(line, line, n, box.r, box.alpha, scratch, other);
            };
            forEachRowInFours(data, width, height, op, op4);
            verticalBoxPasses(data, static_cast<std::size_t>(width), height, box.r, box.alpha, 3);
            return;
        }
    }
    forEachRow<C>(data, width, height, op, source);
    verticalBoxPasses(data, static_cast<std::size_t>(width) * C, height, box.r, box.alpha, 3);
}

/// Box mean over (2r + 1)² with clamp-to-edge into `data`, from `source` (or from `data` itself).
template <int C>
void boxInPlace(float* data, int width, int height, int radius, const float* source = nullptr)
{
    if (width <= 0 || height <= 0)
        return;
    const auto op = [&](float* line, int n, std::vector<float>& scratch) {
        if (radius > 0) {
            if constexpr (C == 4)
                extendedBoxLine4(line, n, radius, 0.0f, scratch);
            else
                extendedBoxLine<C>(line, n, radius, 0.0f, scratch);
        }
    };
    if constexpr (C == 1) {
        if (!source && radius > 0) {
            const auto op4 = [&](float* line, int n, std::vector<float>& scratch) {
                extendedBoxLine4(line, n, radius, 0.0f, scratch);
            };
            forEachRowInFours(data, width, height, op, op4);
            verticalBoxPasses(data, static_cast<std::size_t>(width), height, radius, 0.0f, 1);
            return;
        }
    }
    forEachRow<C>(data, width, height, op, source);
    if (radius > 0)
        verticalBoxPasses(data, static_cast<std::size_t>(width) * C, height, radius, 0.0f, 1);
}

} // namespace kestrune::filters::detail

#include "Platform/ColorSpace.hpp"
#include "Platform/Image.hpp"
#include "Platform/LuminancePlane.hpp"

#include <bit>
#include <cstdint>

namespace kestrune::filters::detail {

// The sRGB curve through the same table as `colorspace::encodeSRGB` (16 octaves below 1 of 256
// linear steps each, built the same way), inlined for the filters' loops. The table is checked
// against `colorspace::encodeSRGB` at every node once; should they ever differ, the loops call
// `colorspace::encodeSRGB` instead, so the values are always its own.
struct EncodeTable {
    static constexpr int octaves = 16, steps = 256, stepBits = 8;
    float values[octaves * steps + 1];
    bool same = true;
    EncodeTable()
    {
        for (int i = 0; i <= octaves * steps; ++i) {
            const int octave = i / steps, step = i % steps;
            const double x = std::ldexp(1.0 + static_cast<double>(step) / steps, octave - octaves);
            const double v = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            values[i] = static_cast<float>(v);
            if (i < octaves * steps && x >= 1.0 / 65536.0)
                same = same && colorspace::encodeSRGB(static_cast<float>(x)) == values[i];
        }
    }
    float operator()(float linear) const
    {
        const float a = std::fabs(linear);
        if (!(a < 1.0f))
            return colorspace::encodeSRGB(linear);
        if (a < 1.0f / 65536.0f)
            return std::copysign(a * 12.92f, linear);
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(a);
        const int exponent = static_cast<int>(bits >> 23) - 127;
        const std::uint32_t mantissa = bits & 0x7FFFFFu;
        const std::size_t index =
            static_cast<std::size_t>((exponent + octaves) * steps) + (mantissa >> (23 - stepBits));
        const float frac = static_cast<float>(mantissa & ((1u << (23 - stepBits)) - 1)) * (1.0f / (1u << (23 - stepBits)));
        const float lo = values[index];
        return std::copysign(lo + (values[index + 1] - lo) * frac, linear);
    }
};

inline const EncodeTable& encodeTable()
{
    static const EncodeTable table;
    return table;
}

/// Uninitialised scratch of at least `floats` floats. Up to preview sizes it lives in an image
/// buffer, so that the buffers of the same size that a render asks for one after another are
/// recycled instead of being mapped and faulted in afresh; larger scratch (full-size renders) is
/// plain memory given back at once, so that kept buffers never add to a full-size render's peak.
class Scratch {
public:
    static constexpr std::size_t recycledFloats = std::size_t(12) << 20; // 48 MiB
    Scratch() = default;
    explicit Scratch(std::size_t floats)
    {
        if (floats <= recycledFloats)
            image_ = Image(static_cast<int>(std::max<std::size_t>(1, (floats + 3) / 4)), 1);
        else
            heap_ = std::make_unique_for_overwrite<float[]>(floats);
    }
    float* data() { return heap_ ? heap_.get() : image_.data(); }
    const float* data() const { return heap_ ? heap_.get() : image_.data(); }

private:
    Image image_;
    std::unique_ptr<float[]> heap_;
};

/// A plane of the Rec. 709 luminance of each pixel (in `data()` of the scratch returned).
inline Scratch luminancePlane(const Image& image)
{
    Scratch plane(image.pixelCount());
    const int w = image.width();
    eachRow(image.height(),
            [&](int y) { luminanceRow(image.row(y), plane.data() + static_cast<std::size_t>(y) * w, w); });
    return plane;
}

void requireSameExtent(const Image& a, const Image& b);

} // namespace kestrune::filters::detail
