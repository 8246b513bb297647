// Blurs and the filters built on them: Gaussian, box, unsharp mask, luminance sharpening, noise
// reduction and the shadow/highlight adjustment.
#include "Platform/Filters.hpp"
#include "Platform/Cpu.hpp"
#include "Platform/FiltersInternal.hpp"
#include "Platform/TransferCurve.hpp"

#include <emmintrin.h>
#include <immintrin.h>
#include <functional>
#include <stdexcept>

namespace kestrune::filters {

using namespace detail;

void detail::requireSameExtent(const Image& a, const Image& b)
{
    if (!(a.extent() == b.extent()))
        throw std::invalid_argument("images of different extents");
}

namespace {

constexpr int blockFloats = 32;
static_assert(blockFloats == 4 * columnBlockPixels);

// Rows of a column block are a whole picture row apart, so each lies in a page of its own and the
// hardware prefetcher does not follow them: the passes ask for the block's row `prefetchRows` rows
// ahead of the one they are about to read (or write) themselves.
constexpr int prefetchRows = 12;

inline void prefetchBlock(const float* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + blockFloats - 1), _MM_HINT_T0);
}

inline void prefetchAhead(const float* src, std::size_t srcStride, int h, long long next)
{
    if (srcStride != blockFloats && next + prefetchRows < h)
        prefetchBlock(src + static_cast<std::size_t>(next + prefetchRows) * srcStride);
}

// One extended box pass down a block of `blockFloats` columns, from `src` into `dst` (both `h` rows of
// `blockFloats` floats): per column the running sum of the line filter, out = (sum + a·(lo + hi))·norm,
// then sum += hi − leave, clamp-to-edge. SSE2, two doubles a register.
void verticalBlockPass(const float* src, std::size_t srcStride, float* dst, std::size_t dstStride, int h, int r,
                       double a, double norm)
{
    alignas(16) double sum[blockFloats];
    const auto rowAt = [&](long long i) {
        return src + static_cast<std::size_t>(std::clamp<long long>(i, 0, h - 1)) * srcStride;
    };
    for (int k = 0; k < blockFloats; ++k)
        sum[k] = 0.0;
    for (long long j = -r; j <= r; ++j) {
        const float* p = rowAt(j);
        for (int k = 0; k < blockFloats; k += 2)
            _mm_store_pd(sum + k, _mm_add_pd(_mm_load_pd(sum + k), _mm_cvtps_pd(_mm_castsi128_ps(
                                                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k))))));
    }
    const __m128d va = _mm_set1_pd(a);
    const __m128d vn = _mm_set1_pd(norm);
    for (int i = 0; i < h; ++i) {
        const float* lo = rowAt(static_cast<long long>(i) - r - 1);
        const float* hi = rowAt(static_cast<long long>(i) + r + 1);
        const float* leave = rowAt(static_cast<long long>(i) - r);
        float* out = dst + static_cast<std::size_t>(i) * dstStride;
        prefetchAhead(src, srcStride, h, static_cast<long long>(i) + r + 1);
        if (dstStride != blockFloats && i + prefetchRows < h)
            prefetchBlock(dst + static_cast<std::size_t>(i + prefetchRows) * dstStride);
        for (int k = 0; k < blockFloats; k += 4) {
            const __m128 l4 = _mm_loadu_ps(lo + k);
            const __m128 h4 = _mm_loadu_ps(hi + k);
            const __m128 v4 = _mm_loadu_ps(leave + k);
            const __m128d l0 = _mm_cvtps_pd(l4), l1 = _mm_cvtps_pd(_mm_movehl_ps(l4, l4));
            const __m128d h0 = _mm_cvtps_pd(h4), h1 = _mm_cvtps_pd(_mm_movehl_ps(h4, h4));
            const __m128d v0 = _mm_cvtps_pd(v4), v1 = _mm_cvtps_pd(_mm_movehl_ps(v4, v4));
            const __m128d s0 = _mm_load_pd(sum + k), s1 = _mm_load_pd(sum + k + 2);
            const __m128d o0 = _mm_mul_pd(_mm_add_pd(s0, _mm_mul_pd(va, _mm_add_pd(l0, h0))), vn);
            const __m128d o1 = _mm_mul_pd(_mm_add_pd(s1, _mm_mul_pd(va, _mm_add_pd(l1, h1))), vn);
            _mm_storeu_ps(out + k, _mm_movelh_ps(_mm_cvtpd_ps(o0), _mm_cvtpd_ps(o1)));
            _mm_store_pd(sum + k, _mm_add_pd(s0, _mm_sub_pd(h0, v0)));
            _mm_store_pd(sum + k + 2, _mm_add_pd(s1, _mm_sub_pd(h1, v1)));
        }
    }
}

// The same pass with four doubles a register where the processor has AVX2 (no fused multiply-add,
// so the results are the same to the bit).
__attribute__((target("avx2"))) void verticalBlockPassAvx2(const float* src, std::size_t srcStride, float* dst,
                                                          std::size_t dstStride, int h, int r, double a, double norm)
{
    __m256d sum[blockFloats / 4];
    const auto rowAt = [&](long long i) {
        return src + static_cast<std::size_t>(std::clamp<long long>(i, 0, h - 1)) * srcStride;
    };
    for (int k = 0; k < blockFloats / 4; ++k)
        sum[k] = _mm256_setzero_pd();
    for (long long j = -r; j <= r; ++j) {
        const float* p = rowAt(j);
        for (int k = 0; k < blockFloats / 4; ++k)
            sum[k] = _mm256_add_pd(sum[k], _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * k)));
    }
    const __m256d va = _mm256_set1_pd(a);
    const __m256d vn = _mm256_set1_pd(norm);
    for (int i = 0; i < h; ++i) {
        const float* lo = rowAt(static_cast<long long>(i) - r - 1);
        const float* hi = rowAt(static_cast<long long>(i) + r + 1);
        const float* leave = rowAt(static_cast<long long>(i) - r);
        float* out = dst + static_cast<std::size_t>(i) * dstStride;
        prefetchAhead(src, srcStride, h, static_cast<long long>(i) + r + 1);
        if (dstStride != blockFloats && i + prefetchRows < h)
            prefetchBlock(dst + static_cast<std::size_t>(i + prefetchRows) * dstStride);
        for (int k = 0; k < blockFloats / 4; ++k) {
            const __m256d l = _mm256_cvtps_pd(_mm_loadu_ps(lo + 4 * k));
            const __m256d u = _mm256_cvtps_pd(_mm_loadu_ps(hi + 4 * k));
            const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(leave + 4 * k));
            const __m256d o = _mm256_mul_pd(_mm256_add_pd(sum[k], _mm256_mul_pd(va, _mm256_add_pd(l, u))), vn);
            _mm_storeu_ps(out + 4 * k, _mm256_cvtpd_ps(o));
            sum[k] = _mm256_add_pd(sum[k], _mm256_sub_pd(u, v));
        }
    }
}

// `extendedBoxLine4` with a pixel's four sums in one AVX register (the same operations lane by
// lane, no fused multiply-add, so the same results to the bit).
__attribute__((target("avx2"))) void extendedBoxLine4Avx2(float* line, int n, int r, double norm, double alpha,
                                                         const float* p)
{
    const __m256d va = _mm256_set1_pd(alpha);
    const __m256d vn = _mm256_set1_pd(norm);
    __m256d sum = _mm256_setzero_pd();
    for (int j = 1; j <= 2 * r + 1; ++j)
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * static_cast<std::size_t>(j))));
    for (int i = 0; i < n; ++i) {
        const __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * static_cast<std::size_t>(i)));
        const __m256d hi = _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * static_cast<std::size_t>(i + 2 * r + 2)));
        const __m256d leave = _mm256_cvtps_pd(_mm_loadu_ps(p + 4 * static_cast<std::size_t>(i + 1)));
        const __m256d o = _mm256_mul_pd(_mm256_add_pd(sum, _mm256_mul_pd(va, _mm256_add_pd(lo, hi))), vn);
        _mm_storeu_ps(line + 4 * static_cast<std::size_t>(i), _mm256_cvtpd_ps(o));
        sum = _mm256_add_pd(sum, _mm256_sub_pd(hi, leave));
    }
}

} // namespace

void detail::extendedBoxLine4(float* line, int n, int r, float alpha, std::vector<float>& pad)
{
    padLine<4>(line, n, r + 1, pad);
    extendedBoxPadded4(pad.data(), line, n, r, alpha);
}

void detail::gaussianLine4(const float* in, float* out, int n, int r, float alpha, std::vector<float>& a,
                           std::vector<float>& b)
{
    // Each pass writes the inside of the other padded line, whose margins then repeat its end
    // pixels: what padding the pass's output afresh would give, without copying it.
    const int margin = r + 1;
    padLine<4>(in, n, margin, a);
    b.resize(a.size());
    const auto repeatEnds = [&](std::vector<float>& pad) {
        float* p = pad.data();
        const float* first = p + 4 * static_cast<std::size_t>(margin);
        const float* last = p + 4 * static_cast<std::size_t>(margin + n - 1);
        for (int i = 0; i < margin; ++i) {
            __builtin_memcpy(p + 4 * static_cast<std::size_t>(i), first, 4 * sizeof(float));
            __builtin_memcpy(p + 4 * static_cast<std::size_t>(margin + n + i), last, 4 * sizeof(float));
        }
    };
    extendedBoxPadded4(a.data(), b.data() + 4 * static_cast<std::size_t>(margin), n, r, alpha);
    repeatEnds(b);
    extendedBoxPadded4(b.data(), a.data() + 4 * static_cast<std::size_t>(margin), n, r, alpha);
    repeatEnds(a);
    extendedBoxPadded4(a.data(), out, n, r, alpha);
}

void detail::extendedBoxPadded4(const float* p, float* line, int n, int r, float alpha)
{
    if (cpu::useAvx2()) {
        extendedBoxLine4Avx2(line, n, r, 1.0 / (2.0 * r + 1.0 + 2.0 * alpha), alpha, p);
        return;
    }
    const double norm = 1.0 / (2.0 * r + 1.0 + 2.0 * alpha);
    const __m128d va = _mm_set1_pd(alpha);
    const __m128d vn = _mm_set1_pd(norm);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    for (int j = 1; j <= 2 * r + 1; ++j) {
        const __m128 q = _mm_loadu_ps(p + 4 * static_cast<std::size_t>(j));
        s0 = _mm_add_pd(s0, _mm_cvtps_pd(q));
        s1 = _mm_add_pd(s1, _mm_cvtps_pd(_mm_movehl_ps(q, q)));
    }
    for (int i = 0; i < n; ++i) {
        const __m128 lo = _mm_loadu_ps(p + 4 * static_cast<std::size_t>(i));
        const __m128 hi = _mm_loadu_ps(p + 4 * static_cast<std::size_t>(i + 2 * r + 2));
        const __m128 leave = _mm_loadu_ps(p + 4 * static_cast<std::size_t>(i + 1));
        const __m128d l0 = _mm_cvtps_pd(lo), l1 = _mm_cvtps_pd(_mm_movehl_ps(lo, lo));
        const __m128d h0 = _mm_cvtps_pd(hi), h1 = _mm_cvtps_pd(_mm_movehl_ps(hi, hi));
        const __m128d v0 = _mm_cvtps_pd(leave), v1 = _mm_cvtps_pd(_mm_movehl_ps(leave, leave));
        const __m128d o0 = _mm_mul_pd(_mm_add_pd(s0, _mm_mul_pd(va, _mm_add_pd(l0, h0))), vn);
        const __m128d o1 = _mm_mul_pd(_mm_add_pd(s1, _mm_mul_pd(va, _mm_add_pd(l1, h1))), vn);
        _mm_storeu_ps(line + 4 * static_cast<std::size_t>(i), _mm_movelh_ps(_mm_cvtpd_ps(o0), _mm_cvtpd_ps(o1)));
        s0 = _mm_add_pd(s0, _mm_sub_pd(h0, v0));
        s1 = _mm_add_pd(s1, _mm_sub_pd(h1, v1));
    }
}

void detail::verticalBoxPasses(float* data, std::size_t rowFloats, int height, int r, float alpha, int passes,
                               const BlockSink* sink)
{
    if (height <= 0 || rowFloats == 0 || passes < (sink ? 0 : 1))
        return;
    const std::size_t blocks = (rowFloats + blockFloats - 1) / blockFloats;
    const std::size_t h = static_cast<std::size_t>(height);
    const double norm = 1.0 / (2.0 * r + 1.0 + 2.0 * alpha);
    const double a = alpha;
    const bool avx2 = cpu::useAvx2();
    const auto pass = [&](const float* src, std::size_t srcStride, float* dst, std::size_t dstStride) {
        if (avx2)
            verticalBlockPassAvx2(src, srcStride, dst, dstStride, height, r, a, norm);
        else
            verticalBlockPass(src, srcStride, dst, dstStride, height, r, a, norm);
    };
    parallelForRanges(blocks, [&](std::size_t begin, std::size_t end) {
        std::vector<float> one, two;
        for (std::size_t b = begin; b < end; ++b) {
            const std::size_t x0 = b * blockFloats;
            const std::size_t bw = std::min<std::size_t>(blockFloats, rowFloats - x0);
            if (one.empty()) {
                one.resize(h * blockFloats);
                two.resize(passes > 1 ? h * blockFloats : 0);
            }
            if (bw == blockFloats) {
                // A whole block: gathered into contiguous scratch, filtered there, and the last
                // pass writes the plane. Rows of the plane lie a whole picture row apart, which for
                // common widths is a multiple of the cache's set stride: a pass reading each row
                // of the plane three times (as lo, hi and leave) would have it evicted in between.
                float* column = data + x0;
                for (std::size_t y = 0; y < h; ++y) {
                    if (y + prefetchRows < h)
                        prefetchBlock(column + (y + prefetchRows) * rowFloats);
                    __builtin_memcpy(&one[y * blockFloats], column + y * rowFloats, blockFloats * sizeof(float));
                }
                if (sink) {
                    // Every pass in scratch, and the block handed over instead of stored.
                    if (two.empty() && passes > 0)
                        two.resize(h * blockFloats);
                    float* from = one.data();
                    float* to = two.data();
                    for (int k = 0; k < passes; ++k) {
                        pass(from, blockFloats, to, blockFloats);
                        std::swap(from, to);
                    }
                    (*sink)(x0, blockFloats, from);
                    continue;
                }
                if (passes == 1) {
                    pass(one.data(), blockFloats, column, rowFloats);
                    continue;
                }
                float* from = one.data();
                float* to = two.data();
                for (int k = 0; k < passes - 1; ++k) {
                    pass(from, blockFloats, to, blockFloats);
                    std::swap(from, to);
                }
                pass(from, blockFloats, column, rowFloats);
                continue;
            }
            // The last, narrow block: gathered into zeroed scratch, so that its unused columns stay
            // harmless, filtered there and written back.
            std::vector<float> a0(h * blockFloats, 0.0f), a1(h * blockFloats, 0.0f);
            for (std::size_t y = 0; y < h; ++y)
                __builtin_memcpy(&a0[y * blockFloats], data + y * rowFloats + x0, bw * sizeof(float));
            float* from = a0.data();
            float* to = a1.data();
            for (int k = 0; k < passes; ++k) {
                pass(from, blockFloats, to, blockFloats);
                std::swap(from, to);
            }
            if (sink) {
                (*sink)(x0, bw, from);
                continue;
            }
            for (std::size_t y = 0; y < h; ++y)
                __builtin_memcpy(data + y * rowFloats + x0, from + y * blockFloats, bw * sizeof(float));
        }
    });
}

Image gaussianBlur(const Image& image, double sigma)
{
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    gaussianInPlace<4>(out.data(), out.width(), out.height(), sigma, image.data());
    return out;
}

void gaussianBlurColumns(const Image& image, double sigma, Image& buffer,
                         const std::function<void(int, int, const float*)>& sink)
{
    if (buffer.width() != image.width() || buffer.height() != image.height())
        throw std::invalid_argument("a buffer of another size");
    if (image.isEmpty())
        return;
    const int width = image.width();
    const int height = image.height();
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
    const BlockSink blocks = [&](std::size_t x0, std::size_t floats, const float* block) {
        sink(static_cast<int>(x0 / 4), static_cast<int>(floats / 4), block);
    };
    if (!(sigma > 0.0)) {
        forEachRow<4>(buffer.data(), width, height, [](float*, int, std::vector<float>&) {}, image.data());
        verticalBoxPasses(buffer.data(), rowFloats, height, 0, 0.0f, 0, &blocks);
        return;
    }
    // The rows as `gaussianInPlace<4>` filters them, then the columns with the block handed over.
    const ExtendedBox box = extendedBoxFor(sigma * sigma / 3.0);
    parallelForRanges(
        static_cast<std::size_t>(height),
        [&](std::size_t begin, std::size_t end) {
            std::vector<float> a, b;
            for (std::size_t y = begin; y < end; ++y)
                gaussianLine4(image.data() + y * rowFloats, buffer.data() + y * rowFloats, width, box.r, box.alpha, a, b);
        },
        4);
    verticalBoxPasses(buffer.data(), rowFloats, height, box.r, box.alpha, 3, &blocks);
}

void gaussianBlurPlane(float* plane, int width, int height, double sigma)
{
    gaussianInPlace<1>(plane, width, height, sigma);
}

Image boxBlur(const Image& image, int radius)
{
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    boxInPlace<4>(out.data(), out.width(), out.height(), radius, image.data());
    return out;
}

Image unsharpMask(const Image& image, double radius, double intensity, LuminancePlane* result)
{
    // The blur comes block by block of columns, each straight into I + k·(I − G) in the block's own
    // pixels of the buffer, which its rows were read from: the blurred picture is never stored
    // whole nor read back.
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    if (image.isEmpty())
        return out;
    const float k = static_cast<float>(intensity);
    const int h = image.height();
    // One pixel a register: the colour lanes I + k·(I − G), the alpha lane taken from I.
    const __m128 vk = _mm_set1_ps(k);
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const int w = image.width();
    if (result)
        result->prepare(image.pixelCount());
    gaussianBlurColumns(image, radius, out, [&](int x0, int count, const float* block) {
        for (int y = 0; y < h; ++y) {
            const float* src = image.row(y) + 4 * static_cast<std::size_t>(x0);
            const float* blurred = block + static_cast<std::size_t>(y) * blockFloats;
            float* dst = out.row(y) + 4 * static_cast<std::size_t>(x0);
            if (y + prefetchRows < h)
                prefetchBlock(image.row(y + prefetchRows) + 4 * static_cast<std::size_t>(x0));
            for (int i = 0; i < 4 * count; i += 4) {
                const __m128 v = _mm_loadu_ps(src + i);
                const __m128 sharpened = _mm_add_ps(v, _mm_mul_ps(vk, _mm_sub_ps(v, _mm_loadu_ps(blurred + i))));
                _mm_storeu_ps(dst + i, _mm_or_ps(_mm_and_ps(colour, sharpened), _mm_andnot_ps(colour, v)));
            }
            if (result)
                luminanceRow(dst, result->data() + static_cast<std::size_t>(y) * w + x0, count);
        }
    });
    if (result)
        result->setHolds(true);
    return out;
}

namespace {

// The luminance of `image` blurred with a Gaussian of sigma `radius`: in `given` when it holds that
// of `image` (used up then), else worked out in `own`.
float* blurredLuminance(const Image& image, LuminancePlane* given, Scratch& own, double radius)
{
    float* plane = nullptr;
    if (given && given->holdsFor(image.pixelCount())) {
        plane = given->data();
        given->setHolds(false);
    } else {
        own = luminancePlane(image);
        plane = own.data();
    }
    gaussianInPlace<1>(plane, image.width(), image.height(), radius);
    return plane;
}

} // namespace

Image sharpenLuminance(const Image& image, double sharpness, double radius, LuminancePlane* given)
{
    Scratch own;
    const float* base = blurredLuminance(image, given, own, radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const float k = static_cast<float>(sharpness);
    const int w = image.width();
    eachRow(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* blurred = base + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            const float detail = k * (luminance(p) - blurred[x]);
            for (int c = 0; c < 3; ++c)
                dst[4 * x + c] = p[c] + detail;
            dst[4 * x + 3] = p[3];
        }
    });
    return out;
}

Image noiseReduction(const Image& image, double noiseLevel, double sharpness)
{
    Image out = gaussianBlur(image, 1.0);
    const float n = static_cast<float>(noiseLevel);
    const float gain = 1.0f + static_cast<float>(sharpness);
    const int w = image.width();
    eachRow(image.height(), [&](int y) {
        const float* src = image.row(y);
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            float* b = dst + 4 * x;
            const float d = std::fabs(luminance(p) - luminance(b));
            const float m = n > 0.0f ? clamp01((d - n) / n) : 1.0f;
            const float k = m * gain;
            for (int c = 0; c < 4; ++c)
                b[c] = b[c] + (p[c] - b[c]) * k;
        }
    });
    return out;
}

namespace {

// The powers of the shadow gain with AVX2, eight lanes at once and worked in double: log2 of a
// positive normal float by its exponent and the series 2·atanh((m − 1)/(m + 1)) of its mantissa
// m in [√½, √2) (seven terms), exp2 by rounding to an integer n and the Taylor series of
// e^(f·ln 2) for the rest f in [−½, ½] (to f¹¹); both within 1e-12 relative, so that each power
// rounded to float is the correctly rounded one but for the rarest ties (the library's powf is
// within one unit in the last place of it).
struct Doubles8 {
    __m256d lo, hi;
};

__attribute__((target("avx2"))) inline __m256d log2Mantissa(__m256d m, __m256d exponent)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d t = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d t2 = _mm256_mul_pd(t, t);
    __m256d series = _mm256_set1_pd(1.0 / 13);
    for (const double c : {1.0 / 11, 1.0 / 9, 1.0 / 7, 1.0 / 5, 1.0 / 3, 1.0})
        series = _mm256_add_pd(_mm256_mul_pd(series, t2), _mm256_set1_pd(c));
    const __m256d ln = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), t), series);
    return _mm256_add_pd(exponent, _mm256_mul_pd(ln, _mm256_set1_pd(1.4426950408889634)));
}

// log2 of eight positive normal floats, in double.
__attribute__((target("avx2"))) inline Doubles8 log2Of(__m256 x)
{
    const __m256i bits = _mm256_castps_si256(x);
    __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    __m256 m = _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                                   _mm256_set1_epi32(0x3F800000)));
    const __m256 large = _mm256_cmp_ps(m, _mm256_set1_ps(1.41421356f), _CMP_GT_OQ);
    m = _mm256_blendv_ps(m, _mm256_mul_ps(m, _mm256_set1_ps(0.5f)), large);
    exponent = _mm256_sub_epi32(exponent, _mm256_castps_si256(large)); // a true lane is −1
    return {log2Mantissa(_mm256_cvtps_pd(_mm256_castps256_ps128(m)), _mm256_cvtepi32_pd(_mm256_castsi256_si128(exponent))),
            log2Mantissa(_mm256_cvtps_pd(_mm256_extractf128_ps(m, 1)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(exponent, 1)))};
}

// 2^z for |z| well inside the double range.
__attribute__((target("avx2"))) inline __m256d exp2Of(__m256d z)
{
    const __m256d n = _mm256_round_pd(z, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d u = _mm256_mul_pd(_mm256_sub_pd(z, n), _mm256_set1_pd(0.6931471805599453));
    __m256d series = _mm256_set1_pd(1.0 / 39916800);
    for (const double c : {1.0 / 3628800, 1.0 / 362880, 1.0 / 40320, 1.0 / 5040, 1.0 / 720, 1.0 / 120, 1.0 / 24,
                           1.0 / 6, 1.0 / 2, 1.0, 1.0})
        series = _mm256_add_pd(_mm256_mul_pd(series, u), _mm256_set1_pd(c));
    const __m256i scale = _mm256_slli_epi64(
        _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(n)), _mm256_set1_epi64x(1023)), 52);
    return _mm256_mul_pd(series, _mm256_castsi256_pd(scale));
}

__attribute__((target("avx2"))) inline __m256 toFloats(Doubles8 d)
{
    return _mm256_set_m128(_mm256_cvtpd_ps(d.hi), _mm256_cvtpd_ps(d.lo));
}

__attribute__((target("avx2"))) inline __m256 smoothstep8(float a, float b, __m256 x)
{
    const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(_mm256_sub_ps(x, _mm256_set1_ps(a)), _mm256_set1_ps(b - a)),
                                                 _mm256_setzero_ps()),
                                   _mm256_set1_ps(1.0f));
    return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
}

// The gains of eight pixels of encoded base e and linear base `base` (see highlightShadowAdjust);
// lanes whose shadow gain needs powers take them from the double forms above.
__attribute__((target("avx2"))) void shadowGains8(const float* e8, const float* base8, float s, float h, float* gain)
{
    const __m256 e = _mm256_loadu_ps(e8);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 gainS = one;
    if (s != 0.0f) {
        const __m256 sw = _mm256_sub_ps(one, smoothstep8(0.0f, 0.5f, e));
        const __m256 lifting = _mm256_and_ps(_mm256_cmp_ps(e, _mm256_set1_ps(1e-4f), _CMP_GT_OQ),
                                             _mm256_cmp_ps(sw, _mm256_setzero_ps(), _CMP_GT_OQ));
        if (_mm256_movemask_ps(lifting) != 0) {
            // Lanes not lifting get harmless stand-ins (a power of 1 of 0.5), and keep gain 1.
            const __m256 ec = _mm256_blendv_ps(_mm256_set1_ps(0.5f), _mm256_min_ps(e, one), lifting);
            const __m256 exponentF = _mm256_mul_ps(_mm256_set1_ps(-s), sw);
            const Doubles8 p = {exp2Of(_mm256_cvtps_pd(_mm256_castps256_ps128(exponentF))),
                                exp2Of(_mm256_cvtps_pd(_mm256_extractf128_ps(exponentF, 1)))};
            const __m256 pF = _mm256_blendv_ps(one, toFloats(p), lifting);
            const Doubles8 logEc = log2Of(ec);
            const __m256 lifted = toFloats(
                {exp2Of(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(pF)), logEc.lo)),
                 exp2Of(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(pF, 1)), logEc.hi))});
            // lin(lifted): the linear segment at or below 0.04045, else ((v + 0.055) / 1.055)^2.4.
            const __m256 arg = _mm256_div_ps(_mm256_add_ps(lifted, _mm256_set1_ps(0.055f)), _mm256_set1_ps(1.055f));
            const Doubles8 logArg = log2Of(arg);
            const __m256 powered = toFloats({exp2Of(_mm256_mul_pd(_mm256_set1_pd(2.4f), logArg.lo)),
                                             exp2Of(_mm256_mul_pd(_mm256_set1_pd(2.4f), logArg.hi))});
            const __m256 linear = _mm256_blendv_ps(powered, _mm256_div_ps(lifted, _mm256_set1_ps(12.92f)),
                                                   _mm256_cmp_ps(lifted, _mm256_set1_ps(0.04045f), _CMP_LE_OQ));
            // e < 1 wherever sw > 0, so lin(e) is the base itself.
            const __m256 ratio = _mm256_div_ps(linear, _mm256_blendv_ps(one, _mm256_loadu_ps(base8), lifting));
            const __m256 clamped = _mm256_min_ps(_mm256_max_ps(ratio, _mm256_set1_ps(0.25f)), _mm256_set1_ps(4.0f));
            gainS = _mm256_blendv_ps(one, clamped, lifting);
        }
    }
    const __m256 gainH =
        _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(1.0f - h), smoothstep8(0.5f, 1.0f, e)), _mm256_set1_ps(0.5f)));
    _mm256_storeu_ps(gain, _mm256_mul_ps(gainS, gainH));
}

// The encoded values of eight linear bases (each ≥ 0) as `EncodeTable` gives them, to the bit:
// the table's index and fraction from the float's bits, and the same multiply and add. Lanes at
// or above 1 take the table's own answer one by one (none of a picture's shadows do).
__attribute__((target("avx2"))) __m256 encode8(const EncodeTable& table, __m256 b)
{
    const __m256 tiny = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256i bits = _mm256_castps_si256(b);
    const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127));
    const __m256i mantissa = _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF));
    const __m256 inTable =
        _mm256_and_ps(_mm256_cmp_ps(b, _mm256_set1_ps(1.0f), _CMP_LT_OQ), _mm256_cmp_ps(b, tiny, _CMP_GE_OQ));
    __m256i index = _mm256_add_epi32(
        _mm256_slli_epi32(_mm256_add_epi32(exponent, _mm256_set1_epi32(EncodeTable::octaves)), EncodeTable::stepBits),
        _mm256_srli_epi32(mantissa, 23 - EncodeTable::stepBits));
    index = _mm256_and_si256(index, _mm256_castps_si256(inTable)); // lanes outside read entry 0
    const __m256 frac = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_and_si256(mantissa, _mm256_set1_epi32((1 << (23 - EncodeTable::stepBits)) - 1))),
        _mm256_set1_ps(1.0f / (1u << (23 - EncodeTable::stepBits))));
    const __m256 lo = _mm256_i32gather_ps(table.values, index, 4);
    const __m256 hi = _mm256_i32gather_ps(table.values + 1, index, 4);
    __m256 e = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), frac));
    e = _mm256_blendv_ps(_mm256_mul_ps(b, _mm256_set1_ps(12.92f)), e, inTable);
    const int large = _mm256_movemask_ps(_mm256_cmp_ps(b, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
    if (large != 0) {
        alignas(32) float lanes[8], values[8];
        _mm256_store_ps(lanes, b);
        _mm256_store_ps(values, e);
        for (int k = 0; k < 8; ++k)
            if (large & (1 << k))
                values[k] = table(lanes[k]);
        e = _mm256_load_ps(values);
    }
    return e;
}

// One row of the shadow and highlight adjustment, eight pixels at a time: the bases clamped at
// 0 and encoded, their gains, and the colour of each pixel times its gain (alpha times 1).
// Returns how many pixels it did (a multiple of 8).
__attribute__((target("avx2"))) int shadowRow8(const EncodeTable& encode, const float* src, const float* yb, float* dst,
                                               int w, float s, float h)
{
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        alignas(32) float e[8], b[8], g[8];
        const __m256 base = _mm256_max_ps(_mm256_loadu_ps(yb + x), _mm256_setzero_ps());
        _mm256_store_ps(b, base);
        _mm256_store_ps(e, encode8(encode, base));
        shadowGains8(e, b, s, h, g);
        const __m256 gains = _mm256_load_ps(g);
        const __m256 one = _mm256_set1_ps(1.0f);
        for (int k = 0; k < 8; k += 2) {
            // The gains of pixels k and k + 1 on their colour lanes, 1 on alpha.
            const __m256 pair = _mm256_blend_ps(
                _mm256_permutevar8x32_ps(gains, _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1)), one, 0x88);
            const float* p = src + 4 * (x + k);
            _mm256_storeu_ps(dst + 4 * (x + k), _mm256_mul_ps(_mm256_loadu_ps(p), pair));
        }
    }
    return x;
}

} // namespace

Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount, double radius,
                            LuminancePlane* luminance, LuminancePlane* result)
{
    const float h = static_cast<float>(highlightAmount);
    const float s = static_cast<float>(shadowAmount);
    if (h == 1.0f && s == 0.0f) {
        // The same picture: what a plane held of it, it holds of the result.
        if (result && result != luminance)
            result->setHolds(false);
        return image;
    }
    const std::size_t n = image.pixelCount();
    Scratch own;
    const float* baseData = blurredLuminance(image, luminance, own, radius);
    // The result's luminance may go to the plane the base came from: row y of the base is read
    // only for row y of the result, before that row's luminance is written.
    if (result && result->data() != baseData)
        result->prepare(n);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const int w = image.width();
    // e through the encoding table of the colour conversions (within 1e-6 of the curve's power
    // form); lin(e) is the base luminance itself whenever e < 1, so only lin(e^p) is a power.
    const EncodeTable& encode = encodeTable();
    const bool avx2 = cpu::useAvx2() && encode.same;
    eachRow(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* yb = baseData + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        int x = 0;
        if (avx2)
            x = shadowRow8(encode, src, yb, dst, w, s, h);
        for (; x < w; ++x) {
            const float base = std::max(0.0f, yb[x]);
            const float e = encode.same ? encode(base) : transfer::linearToSrgb(base);
            float gainS = 1.0f;
            if (s != 0.0f && e > 1e-4f) {
                const float sw = 1.0f - smoothstep(0.0f, 0.5f, e);
                if (sw > 0.0f) {
                    const float ec = std::min(e, 1.0f);
                    const float lifted = std::pow(ec, std::exp2(-s * sw));
                    const float linearBase = e < 1.0f ? base : transfer::srgbToLinear(ec);
                    gainS = std::clamp(transfer::srgbToLinear(lifted) / linearBase, 0.25f, 4.0f);
                }
            }
            const float gainH = 1.0f - (1.0f - h) * smoothstep(0.5f, 1.0f, e) * 0.5f;
            const float g = gainS * gainH;
            const float* p = src + 4 * x;
            float* q = dst + 4 * x;
            q[0] = p[0] * g;
            q[1] = p[1] * g;
            q[2] = p[2] * g;
            q[3] = p[3];
        }
        if (result)
            luminanceRow(dst, result->data() + static_cast<std::size_t>(y) * w, w);
    });
    if (result)
        result->setHolds(true);
    return out;
}

} // namespace kestrune::filters
