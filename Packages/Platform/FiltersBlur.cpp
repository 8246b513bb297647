// Blurs and the filters built on them: Gaussian, box, unsharp mask, luminance sharpening, noise
// reduction and the shadow/highlight adjustment.
#include "Platform/Filters.hpp"
#include "Platform/FiltersDispatch.hpp"
#include "Platform/FiltersInternal.hpp"
#include "Platform/TransferCurve.hpp"

#include <emmintrin.h>
#include <immintrin.h>
#include <atomic>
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

bool processorHasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

std::atomic<bool> avx2TurnedOff{false};

} // namespace

bool avx2Enabled() { return !avx2TurnedOff.load(std::memory_order_relaxed) && processorHasAvx2(); }

void setAvx2Enabled(bool enabled) { avx2TurnedOff.store(!enabled, std::memory_order_relaxed); }

namespace {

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
    if (avx2Enabled()) {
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

void detail::verticalBoxPasses(float* data, std::size_t rowFloats, int height, int r, float alpha, int passes)
{
    if (height <= 0 || rowFloats == 0 || passes <= 0)
        return;
    const std::size_t blocks = (rowFloats + blockFloats - 1) / blockFloats;
    const std::size_t h = static_cast<std::size_t>(height);
    const double norm = 1.0 / (2.0 * r + 1.0 + 2.0 * alpha);
    const double a = alpha;
    const bool avx2 = avx2Enabled();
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

Image unsharpMask(const Image& image, double radius, double intensity)
{
    Image out = gaussianBlur(image, radius);
    const float k = static_cast<float>(intensity);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        float* dst = out.row(y);
        for (int i = 0; i < 4 * w; i += 4) {
            for (int c = 0; c < 3; ++c)
                dst[i + c] = src[i + c] + k * (src[i + c] - dst[i + c]);
            dst[i + 3] = src[i + 3];
        }
    });
    return out;
}

Image sharpenLuminance(const Image& image, double sharpness, double radius)
{
    Scratch blurred = luminancePlane(image);
    gaussianInPlace<1>(blurred.data(), image.width(), image.height(), radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const float k = static_cast<float>(sharpness);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* base = blurred.data() + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            const float detail = k * (luminance(p) - base[x]);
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
    forRows(image.height(), [&](int y) {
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

Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount, double radius)
{
    const float h = static_cast<float>(highlightAmount);
    const float s = static_cast<float>(shadowAmount);
    if (h == 1.0f && s == 0.0f)
        return image;
    Scratch base = luminancePlane(image);
    gaussianInPlace<1>(base.data(), image.width(), image.height(), radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const int w = image.width();
    // e through the encoding table of the colour conversions (within 1e-6 of the curve's power
    // form); lin(e) is the base luminance itself whenever e < 1, so only lin(e^p) is a power.
    const EncodeTable& encode = encodeTable();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* yb = base.data() + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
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
    });
    return out;
}

} // namespace kestrune::filters
