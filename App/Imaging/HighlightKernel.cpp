// The match and blend kernels of the colour highlight and the edge-following refinement of its
// mask.
#include "Imaging/HighlightKernel.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/ColorMathOklab.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Cpu.hpp"
#include "Platform/Filters.hpp"
#include "Platform/FiltersRows.hpp"

#include <algorithm>
#include <emmintrin.h>
#include <immintrin.h>
#include <xmmintrin.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kestrune::HighlightKernel {

namespace {

using ardenhue::Float3;
using Limits = ardenhue::ColorHighlight::Limits;

// Cube root that keeps the sign, so that out-of-range working-space values are accepted. An
// initial guess from the float's bits and two Halley steps reach the float's own precision;
// zero, tiny, huge and non-finite values go through the library's cube root.
inline float signedCbrt(float v)
{
    const float a = std::fabs(v);
    if (!(a >= 1e-30f && a <= 1e30f))
        return std::cbrt(v);
    float y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) / 3u + 709921077u);
    for (int step = 0; step < 2; ++step) {
        const float y3 = y * y * y;
        y = y * (y3 + 2 * a) / (2 * y3 + a);
    }
    return std::copysign(y, v);
}

// The OKLab transform of a linear sRGB colour and its inverse, with the colour engine's matrices.
inline Float3 lab(const float* c)
{
    const float l = 0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2];
    const float m = 0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2];
    const float s = 0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2];
    const float l_ = signedCbrt(l);
    const float m_ = signedCbrt(m);
    const float s_ = signedCbrt(s);
    return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
            1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
            0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

// `lab` for four consecutive RGBA pixels at once (SSE2), with the same arithmetic lane by lane, so
// the results are those of `lab` to the bit; cube roots of zero, tiny, huge or non-finite values go
// through `signedCbrt` one by one.
inline __m128 cbrt4(__m128 v)
{
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 a = _mm_andnot_ps(signMask, v);
    const __m128 valid = _mm_and_ps(_mm_cmpge_ps(a, _mm_set1_ps(1e-30f)), _mm_cmple_ps(a, _mm_set1_ps(1e30f)));
    // bits / 3 for unsigned 32-bit lanes: (bits · 0xAAAAAAAB) >> 33.
    const __m128i bits = _mm_castps_si128(a);
    const __m128i magic = _mm_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(bits, magic), 33);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(bits, 32), magic), 33);
    const __m128i third = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
    __m128 y = _mm_castsi128_ps(_mm_add_epi32(third, _mm_set1_epi32(709921077)));
    const __m128 two = _mm_set1_ps(2.0f);
    for (int step = 0; step < 2; ++step) {
        const __m128 y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
        y = _mm_div_ps(_mm_mul_ps(y, _mm_add_ps(y3, _mm_mul_ps(two, a))), _mm_add_ps(_mm_mul_ps(two, y3), a));
    }
    __m128 out = _mm_or_ps(y, _mm_and_ps(signMask, v));
    const int validBits = _mm_movemask_ps(valid);
    if (validBits != 0xF) {
        alignas(16) float lanes[4], values[4];
        _mm_store_ps(lanes, out);
        _mm_store_ps(values, v);
        for (int k = 0; k < 4; ++k)
            if (!(validBits & (1 << k)))
                lanes[k] = signedCbrt(values[k]);
        out = _mm_load_ps(lanes);
    }
    return out;
}

inline void lab4(const float* pixels, Float3* out)
{
    __m128 r = _mm_loadu_ps(pixels), g = _mm_loadu_ps(pixels + 4), b = _mm_loadu_ps(pixels + 8),
           x = _mm_loadu_ps(pixels + 12);
    _MM_TRANSPOSE4_PS(r, g, b, x);
    const auto mix = [](__m128 p, __m128 q, __m128 t, float c0, float c1, float c2) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c0), p), _mm_mul_ps(_mm_set1_ps(c1), q)),
                          _mm_mul_ps(_mm_set1_ps(c2), t));
    };
    const auto mixSub = [](__m128 p, __m128 q, __m128 t, float c0, float c1, float c2) {
        return _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c0), p), _mm_mul_ps(_mm_set1_ps(c1), q)),
                          _mm_mul_ps(_mm_set1_ps(c2), t));
    };
    const __m128 l = cbrt4(mix(r, g, b, 0.4122214708f, 0.5363325363f, 0.0514459929f));
    const __m128 m = cbrt4(mix(r, g, b, 0.2119034982f, 0.6806995451f, 0.1073969566f));
    const __m128 s = cbrt4(mix(r, g, b, 0.0883024619f, 0.2817188376f, 0.6299787005f));
    alignas(16) float L[4], A[4], B[4];
    _mm_store_ps(L, mixSub(l, m, s, 0.2104542553f, 0.7936177850f, 0.0040720468f));
    // 1.9779984951 l − 2.4285922050 m + 0.4505937099 s and 0.0259040371 l + 0.7827717662 m − 0.8086757660 s
    _mm_store_ps(A, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.9779984951f), l), _mm_mul_ps(_mm_set1_ps(2.4285922050f), m)),
                               _mm_mul_ps(_mm_set1_ps(0.4505937099f), s)));
    _mm_store_ps(B, mixSub(l, m, s, 0.0259040371f, 0.7827717662f, 0.8086757660f));
    for (int k = 0; k < 4; ++k)
        out[k] = {L[k], A[k], B[k]};
}

// `lab4` for eight consecutive pixels with AVX2: the same operations lane by lane (no fused
// multiply-add), so the same values to the bit.
__attribute__((target("avx2"))) inline __m256 cbrt8(__m256 v)
{
    const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 a = _mm256_andnot_ps(signMask, v);
    const __m256 valid =
        _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(1e-30f), _CMP_GE_OQ), _mm256_cmp_ps(a, _mm256_set1_ps(1e30f), _CMP_LE_OQ));
    const __m256i bits = _mm256_castps_si256(a);
    const __m256i magic = _mm256_set1_epi32(static_cast<int>(0xAAAAAAABu));
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(bits, magic), 33);
    const __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(bits, 32), magic), 33);
    const __m256i third = _mm256_or_si256(_mm256_and_si256(even, _mm256_set1_epi64x(0xFFFFFFFFll)), _mm256_slli_epi64(odd, 32));
    __m256 y = _mm256_castsi256_ps(_mm256_add_epi32(third, _mm256_set1_epi32(709921077)));
    const __m256 two = _mm256_set1_ps(2.0f);
    for (int step = 0; step < 2; ++step) {
        const __m256 y3 = _mm256_mul_ps(_mm256_mul_ps(y, y), y);
        y = _mm256_div_ps(_mm256_mul_ps(y, _mm256_add_ps(y3, _mm256_mul_ps(two, a))), _mm256_add_ps(_mm256_mul_ps(two, y3), a));
    }
    __m256 out = _mm256_or_ps(y, _mm256_and_ps(signMask, v));
    const int validBits = _mm256_movemask_ps(valid);
    if (validBits != 0xFF) {
        alignas(32) float lanes[8], values[8];
        _mm256_store_ps(lanes, out);
        _mm256_store_ps(values, v);
        for (int k = 0; k < 8; ++k)
            if (!(validBits & (1 << k)))
                lanes[k] = signedCbrt(values[k]);
        out = _mm256_load_ps(lanes);
    }
    return out;
}

__attribute__((target("avx2"))) inline __m256 k(float c) { return _mm256_set1_ps(c); }

__attribute__((target("avx2"))) inline __m256 mix(__m256 p, __m256 q, __m256 t, float c0, float c1, float c2)
{
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k(c0), p), _mm256_mul_ps(k(c1), q)), _mm256_mul_ps(k(c2), t));
}

__attribute__((target("avx2"))) inline __m256 mixSub(__m256 p, __m256 q, __m256 t, float c0, float c1, float c2)
{
    return _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(k(c0), p), _mm256_mul_ps(k(c1), q)), _mm256_mul_ps(k(c2), t));
}

__attribute__((target("avx2"))) void lab8(const float* pixels, float* outL, float* outA, float* outB)
{
    // Channels of eight pixels: two 4 × 4 transposes, lanes 0...3 from the first four pixels.
    __m128 r0 = _mm_loadu_ps(pixels), g0 = _mm_loadu_ps(pixels + 4), b0 = _mm_loadu_ps(pixels + 8),
           x0 = _mm_loadu_ps(pixels + 12);
    __m128 r1 = _mm_loadu_ps(pixels + 16), g1 = _mm_loadu_ps(pixels + 20), b1 = _mm_loadu_ps(pixels + 24),
           x1 = _mm_loadu_ps(pixels + 28);
    _MM_TRANSPOSE4_PS(r0, g0, b0, x0);
    _MM_TRANSPOSE4_PS(r1, g1, b1, x1);
    const __m256 r = _mm256_set_m128(r1, r0), g = _mm256_set_m128(g1, g0), b = _mm256_set_m128(b1, b0);
    const __m256 l = cbrt8(mix(r, g, b, 0.4122214708f, 0.5363325363f, 0.0514459929f));
    const __m256 m = cbrt8(mix(r, g, b, 0.2119034982f, 0.6806995451f, 0.1073969566f));
    const __m256 s = cbrt8(mix(r, g, b, 0.0883024619f, 0.2817188376f, 0.6299787005f));
    _mm256_storeu_ps(outL, mixSub(l, m, s, 0.2104542553f, 0.7936177850f, 0.0040720468f));
    _mm256_storeu_ps(outA, _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(k(1.9779984951f), l), _mm256_mul_ps(k(2.4285922050f), m)),
                                         _mm256_mul_ps(k(0.4505937099f), s)));
    _mm256_storeu_ps(outB, mixSub(l, m, s, 0.0259040371f, 0.7827717662f, 0.8086757660f));
}

// The OKLab colours of `count` consecutive RGBA pixels, one array a component: eight at a time
// with AVX2 where it is enabled, four at a time otherwise, the rest one by one (the same values on
// every path).
void labRow(const float* pixels, int count, bool avx2, float* L, float* A, float* B)
{
    int x = 0;
    if (avx2)
        for (; x + 8 <= count; x += 8)
            lab8(pixels + 4 * x, L + x, A + x, B + x);
    for (; x + 4 <= count; x += 4) {
        Float3 four[4];
        lab4(pixels + 4 * x, four);
        for (int q = 0; q < 4; ++q)
            L[x + q] = four[q].x, A[x + q] = four[q].y, B[x + q] = four[q].z;
    }
    for (; x < count; ++x) {
        const Float3 one = lab(pixels + 4 * x);
        L[x] = one.x, A[x] = one.y, B[x] = one.z;
    }
}

inline Float3 linear(Float3 o) { return ardenhue::ColorMath::detail::oklabToLinear(o); }

// A smooth step from 0 at a to 1 at b.
inline float ramp(float a, float b, float x)
{
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

inline bool inside(Float3 v)
{
    return v.x >= -0.0005f && v.x <= 1.0005f && v.y >= -0.0005f && v.y <= 1.0005f && v.z >= -0.0005f &&
           v.z <= 1.0005f;
}

// Pixels whose OKLab colours are worked out together before they are used.
constexpr int labChunk = 64;

// The guided filter that refines the mask: its radius in pixels of the reduced mask, and its
// regulariser.
constexpr int guideRadius = 5;
constexpr double guideEpsilon = 0.0008;

// The sigma of the softening before the match, refined.
double refinedSigma(double longEdge) { return std::max(0.4, 0.0012 * longEdge); }

// A smooth step with its lower edge and the reciprocal of its width prepared.
struct Ramp {
    float a = 0;
    float inverseWidth = 0;
    Ramp(float lower, float upper) : a(lower), inverseWidth(1 / (upper - lower)) {}
    float operator()(float x) const
    {
        const float t = std::clamp((x - a) * inverseWidth, 0.0f, 1.0f);
        return t * t * (3 - 2 * t);
    }
};

// The match kernel for one pick and its limits, with everything that depends on the pick alone
// computed once.
struct Matcher {
    Float3 P;
    float cp;        // the pick's chroma
    float g;         // ramp(0.018, 0.040, cp): how far the chromatic weight is mixed in
    Ramp hue, neutral, light, neutralLight, chroma;
    bool hasHue;     // both chromas large enough for a hue angle (the pick's part)
    float tanHueEdge; // beyond this ratio |cross| / dot the hue ramp is 1

    Matcher(Float3 pick, const Limits& limits)
        : P(pick), cp(std::sqrt(pick.y * pick.y + pick.z * pick.z)), g(ramp(0.018f, 0.040f, cp)),
          hue(limits.hue.x, limits.hue.y), neutral(limits.neutral.x, limits.neutral.y),
          light(limits.light.x, limits.light.y), neutralLight(0.45f * limits.light.x, 0.45f * limits.light.y),
          chroma(limits.chroma.x * cp, std::max(limits.chroma.y * cp, limits.chroma.x * cp + 0.000001f)),
          hasHue(!(cp < 0.000001f)), tanHueEdge(std::tan(limits.hue.y) * 1.001f)
    {
    }

    float operator()(Float3 A) const
    {
        const float dl = std::fabs(A.x - P.x);
        const float da = A.y - P.y;
        const float db = A.z - P.z;
        // Neutral weight: near in the colour plane, within a lightness window 0.45 times as wide.
        const float w0 = (1 - neutral(std::sqrt(da * da + db * db))) * (1 - neutralLight(dl));
        if (g == 0)
            return w0; // a grey pick: the chromatic weight is not mixed in
        // Chromatic weight: near in hue, at least a fraction of the pick's chroma, near in
        // lightness.
        const float c = std::sqrt(A.y * A.y + A.z * A.z);
        const float chromaW = chroma(c);
        const float lightW = 1 - light(dl);
        float w1 = 0;
        if (chromaW > 0 && lightW > 0) {
            float hueW = 0; // dh = π when either chroma is below 0.000001
            if (hasHue && !(c < 0.000001f)) {
                const float cross = A.y * P.z - A.z * P.y;
                const float dot = A.y * P.y + A.z * P.z;
                // At a right angle or beyond, or past the upper hue edge, the hue ramp is 1.
                if (dot > 0 && std::fabs(cross) < tanHueEdge * dot)
                    hueW = 1 - hue(std::fabs(std::atan2(cross, dot)));
            }
            w1 = hueW * chromaW * lightW;
        }
        return w0 + (w1 - w0) * g;
    }

    // `operator()` for eight colours with AVX2, the same operations lane by lane; the hue angle
    // is worked out one lane at a time where it is needed, and a group holding a value that is
    // not a number goes through `operator()` whole.
    __attribute__((target("avx2"))) void eight(const float* L, const float* A, const float* B, float* out) const
    {
        const __m256 Ax = _mm256_loadu_ps(L), Ay = _mm256_loadu_ps(A), Az = _mm256_loadu_ps(B);
        const __m256 unordered = _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(Ax, Ax, _CMP_UNORD_Q), _mm256_cmp_ps(Ay, Ay, _CMP_UNORD_Q)),
                                              _mm256_cmp_ps(Az, Az, _CMP_UNORD_Q));
        if (_mm256_movemask_ps(unordered) != 0) {
            for (int q = 0; q < 8; ++q)
                out[q] = (*this)(Float3{L[q], A[q], B[q]});
            return;
        }
        const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
        const __m256 one = k(1.0f);
        const __m256 dl = _mm256_andnot_ps(signMask, _mm256_sub_ps(Ax, k(P.x)));
        const __m256 da = _mm256_sub_ps(Ay, k(P.y));
        const __m256 db = _mm256_sub_ps(Az, k(P.z));
        const __m256 w0 = _mm256_mul_ps(_mm256_sub_ps(one, ramp8(neutral, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(da, da), _mm256_mul_ps(db, db))))),
                                        _mm256_sub_ps(one, ramp8(neutralLight, dl)));
        if (g == 0) {
            _mm256_storeu_ps(out, w0);
            return;
        }
        const __m256 c = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(Ay, Ay), _mm256_mul_ps(Az, Az)));
        const __m256 chromaW = ramp8(chroma, c);
        const __m256 lightW = _mm256_sub_ps(one, ramp8(light, dl));
        const __m256 zero = _mm256_setzero_ps();
        const __m256 weighed = _mm256_and_ps(_mm256_cmp_ps(chromaW, zero, _CMP_GT_OQ), _mm256_cmp_ps(lightW, zero, _CMP_GT_OQ));
        __m256 hueW = zero;
        if (hasHue) {
            const __m256 cross = _mm256_sub_ps(_mm256_mul_ps(Ay, k(P.z)), _mm256_mul_ps(Az, k(P.y)));
            const __m256 dot = _mm256_add_ps(_mm256_mul_ps(Ay, k(P.y)), _mm256_mul_ps(Az, k(P.z)));
            const __m256 angled = _mm256_and_ps(
                _mm256_and_ps(weighed, _mm256_cmp_ps(c, k(0.000001f), _CMP_NLT_UQ)),
                _mm256_and_ps(_mm256_cmp_ps(dot, zero, _CMP_GT_OQ),
                              _mm256_cmp_ps(_mm256_andnot_ps(signMask, cross), _mm256_mul_ps(k(tanHueEdge), dot), _CMP_LT_OQ)));
            const int lanes = _mm256_movemask_ps(angled);
            if (lanes != 0) {
                alignas(32) float crosses[8], dots[8], hues[8];
                _mm256_store_ps(crosses, cross);
                _mm256_store_ps(dots, dot);
                for (int q = 0; q < 8; ++q)
                    hues[q] = lanes & (1 << q) ? 1 - hue(std::fabs(std::atan2(crosses[q], dots[q]))) : 0.0f;
                hueW = _mm256_load_ps(hues);
            }
        }
        const __m256 w1 = _mm256_and_ps(weighed, _mm256_mul_ps(_mm256_mul_ps(hueW, chromaW), lightW));
        _mm256_storeu_ps(out, _mm256_add_ps(w0, _mm256_mul_ps(_mm256_sub_ps(w1, w0), k(g))));
    }

    __attribute__((target("avx2"))) static __m256 ramp8(const Ramp& r, __m256 x)
    {
        const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_sub_ps(x, k(r.a)), k(r.inverseWidth)), _mm256_setzero_ps()),
                                       k(1.0f));
        return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(k(3.0f), _mm256_mul_ps(k(2.0f), t)));
    }

    // The weights of `count` colours: eight at a time with AVX2 where enabled, the rest one by one.
    void row(const float* L, const float* A, const float* B, int count, bool avx2, float* out) const
    {
        int x = 0;
        if (avx2)
            for (; x + 8 <= count; x += 8)
                eight(L + x, A + x, B + x, out + x);
        for (; x < count; ++x)
            out[x] = (*this)(Float3{L[x], A[x], B[x]});
    }
};

// The match kernel from `source` into `target` (which may be the same image).
void matchInto(const Image& source, Image& target, Float3 pick, const Limits& limits)
{
    const Matcher weight(pick, limits);
    filters::eachRow(source.height(), [&](int row) {
        const float* in = source.row(row);
        float* out = target.row(row);
        for (int x = 0; x < source.width(); ++x, in += 4, out += 4) {
            const float w = weight(lab(in));
            out[0] = w;
            out[1] = w;
            out[2] = w;
            out[3] = 1;
        }
    });
}

// The blend kernel for one pixel `s` of weight w (already limited to 0...1) into `o` (which may be
// `s`): lift by h and dim by d in OKLab, then the gamut fit.
inline void blendPixel(const float* s, const Float3& B, float w, float h, float d, float* o)
{
    if (w == 0 && d == 0) {
        // O = B: the pixel as it was.
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = s[3];
        return;
    }
    const float room = std::max(0.0f, B.x) * std::max(0.0f, 1 - B.x) * 4;
    const float lift = 1 + 0.75f * h;
    const Float3 U{B.x + 0.10f * h * room, B.y * lift, B.z * lift};
    const Float3 D{B.x * (1 - 0.42f * d), B.y * (1 - d), B.z * (1 - d)};
    const Float3 O = D + (U - D) * w;
    Float3 lin = linear(O);
    const float co = std::sqrt(O.y * O.y + O.z * O.z);
    const float c0 = std::min(co, std::sqrt(B.y * B.y + B.z * B.z));
    if (!inside(lin) && co > c0 + 0.00001f) {
        float lo = c0 / co;
        float hi = 1;
        for (int step = 0; step < 7; ++step) {
            const float mid = (lo + hi) / 2;
            if (inside(linear({O.x, O.y * mid, O.z * mid})))
                lo = mid;
            else
                hi = mid;
        }
        lin = linear({O.x, O.y * lo, O.z * lo});
    }
    const float alpha = s[3];
    o[0] = lin.x;
    o[1] = lin.y;
    o[2] = lin.z;
    o[3] = alpha;
}

// `linear` for eight colours a register (the same operations, no fused multiply-add).
struct Lanes3 {
    __m256 x, y, z;
};

__attribute__((target("avx2"))) inline Lanes3 linear8(__m256 ox, __m256 oy, __m256 oz)
{
    const __m256 l_ = _mm256_add_ps(_mm256_add_ps(ox, _mm256_mul_ps(k(0.3963377774f), oy)), _mm256_mul_ps(k(0.2158037573f), oz));
    const __m256 m_ = _mm256_sub_ps(_mm256_sub_ps(ox, _mm256_mul_ps(k(0.1055613458f), oy)), _mm256_mul_ps(k(0.0638541728f), oz));
    const __m256 s_ = _mm256_sub_ps(_mm256_sub_ps(ox, _mm256_mul_ps(k(0.0894841775f), oy)), _mm256_mul_ps(k(1.2914855480f), oz));
    const __m256 l = _mm256_mul_ps(_mm256_mul_ps(l_, l_), l_);
    const __m256 m = _mm256_mul_ps(_mm256_mul_ps(m_, m_), m_);
    const __m256 s = _mm256_mul_ps(_mm256_mul_ps(s_, s_), s_);
    // a − c·m is a + (−c)·m and a + c·s is a − (−c)·s to the bit.
    return {mixSub(l, m, s, 4.0767416621f, -3.3077115913f, -0.2309699292f),
            mixSub(l, m, s, -1.2684380046f, 2.6097574011f, 0.3413193965f),
            _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(k(-0.0041960863f), l), _mm256_mul_ps(k(0.7034186147f), m)),
                          _mm256_mul_ps(k(1.7076147010f), s))};
}

__attribute__((target("avx2"))) inline __m256 within8(__m256 c)
{
    return _mm256_and_ps(_mm256_cmp_ps(c, k(-0.0005f), _CMP_GE_OQ), _mm256_cmp_ps(c, k(1.0005f), _CMP_LE_OQ));
}

__attribute__((target("avx2"))) inline __m256 inside8(const Lanes3& v)
{
    return _mm256_and_ps(_mm256_and_ps(within8(v.x), within8(v.y)), within8(v.z));
}

// `blendPixel` for eight consecutive pixels with AVX2, lane by lane the same operations, so the
// same values to the bit; the gamut fit's bisection runs for all eight when any needs it, and
// keeps its result only where it was needed.
__attribute__((target("avx2"))) void blend8(const float* s, const float* L, const float* A, const float* B,
                                           const float* weights, float h, float d, float* o)
{
    const __m256 Bx = _mm256_loadu_ps(L), By = _mm256_loadu_ps(A), Bz = _mm256_loadu_ps(B);
    const __m256 w = _mm256_loadu_ps(weights);
    const __m256 zero = _mm256_setzero_ps(), one = k(1.0f);
    const __m256 room = _mm256_mul_ps(_mm256_mul_ps(_mm256_max_ps(Bx, zero), _mm256_max_ps(_mm256_sub_ps(one, Bx), zero)), k(4.0f));
    const __m256 lift = k(1 + 0.75f * h);
    const __m256 Ux = _mm256_add_ps(Bx, _mm256_mul_ps(k(0.10f * h), room));
    const __m256 Uy = _mm256_mul_ps(By, lift), Uz = _mm256_mul_ps(Bz, lift);
    const __m256 Dx = _mm256_mul_ps(Bx, k(1 - 0.42f * d));
    const __m256 Dy = _mm256_mul_ps(By, k(1 - d)), Dz = _mm256_mul_ps(Bz, k(1 - d));
    const __m256 Ox = _mm256_add_ps(Dx, _mm256_mul_ps(_mm256_sub_ps(Ux, Dx), w));
    const __m256 Oy = _mm256_add_ps(Dy, _mm256_mul_ps(_mm256_sub_ps(Uy, Dy), w));
    const __m256 Oz = _mm256_add_ps(Dz, _mm256_mul_ps(_mm256_sub_ps(Uz, Dz), w));
    Lanes3 lin = linear8(Ox, Oy, Oz);
    const __m256 co = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(Oy, Oy), _mm256_mul_ps(Oz, Oz)));
    const __m256 cb = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(By, By), _mm256_mul_ps(Bz, Bz)));
    const __m256 c0 = _mm256_min_ps(cb, co);
    const __m256 fit =
        _mm256_andnot_ps(inside8(lin), _mm256_cmp_ps(co, _mm256_add_ps(c0, k(0.00001f)), _CMP_GT_OQ));
    if (_mm256_movemask_ps(fit) != 0) {
        __m256 lo = _mm256_div_ps(c0, co);
        __m256 hi = one;
        for (int step = 0; step < 7; ++step) {
            const __m256 mid = _mm256_div_ps(_mm256_add_ps(lo, hi), k(2.0f));
            const __m256 in = inside8(linear8(Ox, _mm256_mul_ps(Oy, mid), _mm256_mul_ps(Oz, mid)));
            lo = _mm256_blendv_ps(lo, mid, in);
            hi = _mm256_blendv_ps(mid, hi, in);
        }
        const Lanes3 fitted = linear8(Ox, _mm256_mul_ps(Oy, lo), _mm256_mul_ps(Oz, lo));
        lin = {_mm256_blendv_ps(lin.x, fitted.x, fit), _mm256_blendv_ps(lin.y, fitted.y, fit),
               _mm256_blendv_ps(lin.z, fitted.z, fit)};
    }
    alignas(32) float rx[8], ry[8], rz[8];
    _mm256_store_ps(rx, lin.x);
    _mm256_store_ps(ry, lin.y);
    _mm256_store_ps(rz, lin.z);
    for (int q = 0; q < 8; ++q) {
        const float* p = s + 4 * q;
        float* t = o + 4 * q;
        const float alpha = p[3];
        if (weights[q] == 0 && d == 0) {
            t[0] = p[0], t[1] = p[1], t[2] = p[2];
        } else {
            t[0] = rx[q], t[1] = ry[q], t[2] = rz[q];
        }
        t[3] = alpha;
    }
}

// The blend kernel for `count` consecutive pixels of weights `weights`: eight at a time with AVX2
// where enabled, the rest one by one.
void blendRow(const float* s, const float* L, const float* A, const float* B, const float* weights, int count, float h,
              float d, bool avx2, float* o)
{
    int x = 0;
    if (avx2)
        for (; x + 8 <= count; x += 8)
            blend8(s + 4 * x, L + x, A + x, B + x, weights + x, h, d, o + 4 * x);
    for (; x < count; ++x)
        blendPixel(s + 4 * x, Float3{L[x], A[x], B[x]}, weights[x], h, d, o + 4 * x);
}

// The blend kernel from `picture` and `mask` into `out`, which may be the mask itself (each
// pixel's mask value is read before its output is written).
void blendInto(const Image& picture, const Image& mask, Image& out, float h, float d)
{
    const bool sameExtent = mask.extent() == picture.extent();
    filters::eachRow(picture.height(), [&](int row) {
        const float* s = picture.row(row);
        const float* m = sameExtent ? mask.row(row) : nullptr;
        float* o = out.row(row);
        for (int x = 0; x < picture.width(); ++x, s += 4, o += 4)
            blendPixel(s, lab(s), m ? std::clamp(m[4 * x], 0.0f, 1.0f) : 0.0f, h, d, o);
    });
}

// The refined colour highlight in one go, without a full-size softened picture, mask or guide:
// the picture is softened with a Gaussian of `sigma` and matched as the blur finishes each block
// of columns, into a plane, which is reduced to at most 1400 pixels on its long edge; the guided
// filter's coefficients are computed there against the reduced guide (the picture with the sRGB
// transfer curve); the final pass scales them up bilinearly, applies them to the guide colour of
// each pixel, computed on the fly, and blends the pixel by the resulting mask value. `softened`
// (an image of the picture's extent) holds the blur's row passes and then receives the result.
//
// The guided filter's radius 5 is measured in pixels of the reduced mask: render pixels up to a
// long edge of 1400, 1/1400 of the long edge above that.
// False when `stop` was asked for between two stages: `softened` is unfinished then, and `work`
// holds at most the matched colours, which a later call does not take for the whole work.
bool refinedInto(const Image& picture, Image& softened, double sigma, Float3 pick, const Limits& limits,
                 double longEdge, float h, float d, PictureWork* work, const std::stop_token& stop)
{
    const int w = picture.width();
    const IntRect& e = picture.extent();
    const bool avx2 = cpu::useAvx2();
    // The plane in an image buffer up to preview sizes, so that it is recycled between renders;
    // at full size in memory that is given back at once, so that no kept buffer adds to the peak.
    const bool recycled = picture.pixelCount() <= (std::size_t(12) << 20);
    Image plane = recycled ? Image(static_cast<int>((picture.pixelCount() + 3) / 4), 1) : Image();
    std::unique_ptr<float[]> heapPlane =
        recycled ? nullptr : std::make_unique_for_overwrite<float[]>(picture.pixelCount());
    float* const matched = recycled ? plane.data() : heapPlane.get();
    const bool reuse = work && work->holds() && work->sigma == sigma && work->longEdge == longEdge &&
                       work->width == w && work->height == picture.height();
    const bool keep = work && !reuse;
    if (keep) {
        *work = PictureWork();
        work->L.resize(picture.pixelCount());
        work->A.resize(picture.pixelCount());
        work->B.resize(picture.pixelCount());
    }
    {
        const Matcher weight(pick, limits);
        constexpr int blockPixels = filters::columnBlockPixels;
        if (reuse) {
            // The softened picture's colours as kept, matched in the same blocks of columns.
            filters::eachRow(picture.height(), [&](int row) {
                const std::size_t at = static_cast<std::size_t>(row) * w;
                for (int x0 = 0; x0 < w; x0 += blockPixels)
                    weight.row(work->L.data() + at + x0, work->A.data() + at + x0, work->B.data() + at + x0,
                               std::min(blockPixels, w - x0), avx2, matched + at + x0);
            });
        } else {
            // The softened picture is matched block by block of columns as its blur finishes
            // them, so that it is never stored whole; `softened` only holds the blur's row passes.
            filters::gaussianBlurColumns(picture, sigma, softened, [&](int x0, int count, const float* block) {
                float L[blockPixels], A[blockPixels], B[blockPixels], weights[blockPixels];
                for (int row = 0; row < picture.height(); ++row) {
                    labRow(block + static_cast<std::size_t>(4 * blockPixels) * row, count, avx2, L, A, B);
                    weight.row(L, A, B, count, avx2, weights);
                    const std::size_t at = static_cast<std::size_t>(row) * w + x0;
                    std::copy(weights, weights + count, matched + at);
                    if (keep) {
                        std::copy(L, L + count, work->L.data() + at);
                        std::copy(A, A + count, work->A.data() + at);
                        std::copy(B, B + count, work->B.data() + at);
                    }
                }
            });
        }
    }
    if (stop.stop_requested())
        return false;
    const double f = maskReduction(longEdge);
    IntRect reducedExtent = e;
    const float* reducedPlane = matched;
    if (f < 1) {
        plane = filters::downsampledPlane(matched, e, f, reducedExtent);
        heapPlane.reset();
        reducedPlane = plane.data();
    }
    const int rw = reducedExtent.width;
    const int rh = reducedExtent.height;
    float constant = 0;
    Image coeff;
    // The guide at the picture's own size (an unreduced mask) is the picture with the transfer
    // curve, which the blend below then reads from it rather than working it out again.
    Image ownGuide;
    if (reuse) {
        coeff = filters::guidedFilterCoefficients(reducedPlane, work->guide, guideRadius, guideEpsilon, constant,
                                                  work->guideMeans);
    } else {
        Image guide = filters::resampledToneCurve(picture, rw, rh);
        coeff = keep ? filters::guidedFilterCoefficients(reducedPlane, guide, guideRadius, guideEpsilon, constant,
                                                         work->guideMeans)
                     : filters::guidedFilterCoefficients(reducedPlane, guide, guideRadius, guideEpsilon, constant);
        if (keep) {
            work->guide = std::move(guide);
            work->sigma = sigma;
            work->longEdge = longEdge;
            work->width = w;
            work->height = picture.height();
        } else {
            ownGuide = std::move(guide);
        }
    }
    if (stop.stop_requested())
        return false;
    const Image& guide = work ? work->guide : ownGuide;
    const bool fullGuide = guide.width() == w && guide.height() == picture.height();
    plane = Image();
    heapPlane.reset();
    const std::vector<filters::BilinearTap> tx = filters::bilinearTaps(w, rw);
    const std::vector<filters::BilinearTap> ty = filters::bilinearTaps(picture.height(), rh);
    const float constantWeight = std::clamp(constant, 0.0f, 1.0f);
    filters::eachRow(picture.height(), [&](int row) {
        const float* s = picture.row(row);
        float* o = softened.row(row);
        // The guide's row (the picture with the sRGB transfer curve), else made in the output row,
        // whose pixel x is read before it is written.
        const float* guideRow = o;
        if (fullGuide)
            guideRow = guide.row(row);
        else if (!coeff.isEmpty())
            filters::toneCurveRow(s, o, w);
        float L[labChunk], A[labChunk], B[labChunk];
        float weights[labChunk];
        if (coeff.isEmpty()) {
            std::fill(weights, weights + labChunk, constantWeight);
            for (int x0 = 0; x0 < w; x0 += labChunk) {
                const int count = std::min(labChunk, w - x0);
                labRow(s + 4 * x0, count, avx2, L, A, B);
                blendRow(s + 4 * x0, L, A, B, weights, count, h, d, avx2, o + 4 * x0);
            }
            return;
        }
        const filters::BilinearTap& vy = ty[static_cast<std::size_t>(row)];
        const float* top = coeff.row(vy.i0);
        const float* bottom = coeff.row(vy.i1);
        const __m128 fy = _mm_set1_ps(vy.f);
        for (int x0 = 0; x0 < w; x0 += labChunk) {
            const int count = std::min(labChunk, w - x0);
            labRow(s + 4 * x0, count, avx2, L, A, B);
            for (int k = 0; k < count; ++k) {
                const int x = x0 + k;
                const filters::BilinearTap& vx = tx[static_cast<std::size_t>(x)];
                // The four coefficients scaled up bilinearly, one channel a lane.
                const __m128 fx = _mm_set1_ps(vx.f);
                const __m128 c00 = _mm_loadu_ps(top + 4 * vx.i0);
                const __m128 c01 = _mm_loadu_ps(top + 4 * vx.i1);
                const __m128 c10 = _mm_loadu_ps(bottom + 4 * vx.i0);
                const __m128 c11 = _mm_loadu_ps(bottom + 4 * vx.i1);
                const __m128 t = _mm_add_ps(c00, _mm_mul_ps(_mm_sub_ps(c01, c00), fx));
                const __m128 b = _mm_add_ps(c10, _mm_mul_ps(_mm_sub_ps(c11, c10), fx));
                alignas(16) float a[4];
                _mm_store_ps(a, _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(b, t), fy)));
                const float* gp = guideRow + 4 * x;
                const float q = a[0] * gp[0] + a[1] * gp[1] + a[2] * gp[2] + a[3];
                weights[k] = std::clamp(q, 0.0f, 1.0f);
            }
            // The chunk's guide values are all read before its output overwrites them.
            blendRow(s + 4 * x0, L, A, B, weights, count, h, d, avx2, o + 4 * x0);
        }
    });
    return true;
}

} // namespace

double maskReduction(double longEdge) { return longEdge <= 1 ? 1.0 : std::min(1400 / longEdge, 1.0); }

float matchWeight(Float3 A, Float3 P, const Limits& limits) { return Matcher(P, limits)(A); }

Image match(const Image& picture, Float3 pick, const Limits& limits)
{
    Image mask(picture.width(), picture.height(), picture.extent().x, picture.extent().y);
    matchInto(picture, mask, pick, limits);
    return mask;
}

Image blend(const Image& picture, const Image& mask, float h, float d)
{
    Image out(picture.width(), picture.height(), picture.extent().x, picture.extent().y);
    blendInto(picture, mask, out, h, d);
    return out;
}

namespace {

Image applied(const ardenhue::ColorHighlight& setting, const Image& image, double longEdge, bool refined,
              PictureWork* work, const std::stop_token& stop)
{
    if ((setting.highlight <= 0 && setting.dim <= 0) || image.isEmpty())
        return image;
    // Soften the picture for matching (its edges repeated) so that noise and fine texture do not
    // speckle the mask; unrefined, the mask is then written over the softened copy.
    const double sigma = refined ? refinedSigma(longEdge) : 0.0003 * longEdge;
    const Float3 pick = ardenhue::ColorMath::srgbToOklab(setting.rgb());
    if (refined) {
        Image out(image.width(), image.height(), image.extent().x, image.extent().y);
        if (!refinedInto(image, out, sigma, pick, setting.limits(), longEdge,
                         static_cast<float>(setting.highlight / 100), static_cast<float>(setting.dim / 100), work,
                         stop))
            return Image();
        return out;
    }
    Image mask = filters::gaussianBlur(image, sigma);
    matchInto(mask, mask, pick, setting.limits());
    if (mask.extent() != image.extent())
        return blend(image, mask, static_cast<float>(setting.highlight / 100), static_cast<float>(setting.dim / 100));
    // The result is written over the mask.
    blendInto(image, mask, mask, static_cast<float>(setting.highlight / 100), static_cast<float>(setting.dim / 100));
    return mask;
}

} // namespace

Image apply(const ardenhue::ColorHighlight& setting, const Image& image, double longEdge, bool refined,
            const std::stop_token& stop)
{
    return applied(setting, image, longEdge, refined, nullptr, stop);
}

Image apply(const ardenhue::ColorHighlight& setting, const Image& image, double longEdge, PictureWork& work,
            const std::stop_token& stop)
{
    return applied(setting, image, longEdge, true, &work, stop);
}

void prepare(const Image& image, double longEdge, PictureWork& work)
{
    if (image.isEmpty())
        return;
    // The sizes and steps of `refinedInto` when it makes the work.
    const double sigma = refinedSigma(longEdge);
    const int w = image.width();
    const int h = image.height();
    if (work.holds() && work.sigma == sigma && work.longEdge == longEdge && work.width == w && work.height == h)
        return;
    work = PictureWork();
    const std::size_t n = image.pixelCount();
    work.L.resize(n);
    work.A.resize(n);
    work.B.resize(n);
    const bool avx2 = cpu::useAvx2();
    {
        constexpr int blockPixels = filters::columnBlockPixels;
        Image rowPasses(w, h, image.extent().x, image.extent().y);
        filters::gaussianBlurColumns(image, sigma, rowPasses, [&](int x0, int count, const float* block) {
            for (int row = 0; row < h; ++row) {
                const std::size_t at = static_cast<std::size_t>(row) * w + x0;
                labRow(block + static_cast<std::size_t>(4 * blockPixels) * row, count, avx2, work.L.data() + at,
                       work.A.data() + at, work.B.data() + at);
            }
        });
    }
    // The guide at the reduced mask's size. Its box means are left to the first highlight, which
    // works them out as part of its guided filter.
    const double f = maskReduction(longEdge);
    IntRect reduced = image.extent();
    if (f < 1) {
        const std::vector<float> zeros(n, 0.0f);
        filters::downsampledPlane(zeros.data(), image.extent(), f, reduced);
    }
    Image guide = filters::resampledToneCurve(image, reduced.width, reduced.height);
    work.guide = std::move(guide);
    work.sigma = sigma;
    work.longEdge = longEdge;
    work.width = w;
    work.height = h;
}

} // namespace kestrune::HighlightKernel
