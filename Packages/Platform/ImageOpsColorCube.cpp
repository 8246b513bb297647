// The colour-cube lookup in sRGB encoding. The two transfer curves come from small tables of
// (value, slope) pairs with linear interpolation; the encoding table is spaced by the float's
// exponent, 128 steps an octave, so it follows the curve's steep foot. Both stay within 0.00001
// of the exact curves on [0, 1]. On x86-64 the three channels of a pixel go through the curves
// and the cube side by side in one SSE register, or two pixels in one AVX2 register; the AVX2
// form makes the SSE form's operations in the same order and never fuses a multiply with an add,
// so a picture comes out the same to the bit whichever the processor has.
#include "Platform/ImageOps.hpp"

#include "Platform/Cpu.hpp"
#include "Platform/ImageOpsSimd.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kestrune::imageops {

namespace {

// Linear values from 2^-9 up to 1, 128 segments an octave, indexed by the float's bits; below
// 0.0031308 the curve is the straight 12.92 · x.
constexpr std::uint32_t encodeBaseBits = 118u << 23; // 2^-9
constexpr float encodeBase = 0.001953125f;            // 2^-9
constexpr int encodeShift = 16;                       // 23 mantissa bits − 7
constexpr int encodeEntries = 9 * 128 + 1;            // the last one is 1.0 itself
constexpr int decodeSteps = 4096;

struct Segment {
    float value;
    float slope; // to the next entry, per unit of the fraction
};

struct TransferTables {
    Segment encode[encodeEntries];
    Segment decode[decodeSteps + 1];

    TransferTables()
    {
        double previous = 0;
        for (int i = encodeEntries - 1; i >= 0; --i) {
            const std::uint32_t bits = encodeBaseBits + (static_cast<std::uint32_t>(i) << encodeShift);
            float x;
            std::memcpy(&x, &bits, sizeof x);
            const double a = x;
            const double v = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055;
            encode[i] = {static_cast<float>(v), i + 1 < encodeEntries ? static_cast<float>(previous - v) : 0.0f};
            previous = v;
        }
        for (int i = decodeSteps; i >= 0; --i) {
            const double v = static_cast<double>(i) / decodeSteps;
            const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            decode[i] = {static_cast<float>(l), i < decodeSteps ? static_cast<float>(previous - l) : 0.0f};
            previous = l;
        }
    }
};

const TransferTables& tables()
{
    static const TransferTables instance;
    return instance;
}

// ---- Portable form ----

// sRGB-encoded → linear over the whole extended range.
inline float decodeExtended(float v, const Segment* table)
{
    if (v >= 0.0f && v <= 1.0f) {
        const float p = v * decodeSteps;
        const int i = std::min(static_cast<int>(p), decodeSteps - 1);
        return table[i].value + table[i].slope * (p - static_cast<float>(i));
    }
    return transfer::srgbToLinear(v);
}

#if !defined(__SSE2__)
// Linear → sRGB-encoded, clamped to [0, 1] (NaN gives 0).
inline float encodeClamped(float x, const Segment* table)
{
    if (!(x > 0.0031308f))
        return x > 0 ? x * 12.92f : 0.0f;
    x = std::min(x, 1.0f);
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t rel = bits - encodeBaseBits;
    const Segment& s = table[rel >> encodeShift];
    return s.value + s.slope * static_cast<float>(rel & ((1u << encodeShift) - 1)) * (1.0f / (1u << encodeShift));
}

using detail::Float4;
using detail::load4;

inline Float4 lerp(Float4 a, Float4 b, float t) { return a + (b - a) * t; }

// `cube` is packed as three floats an entry (plus one float of padding at the end).
void lookUpRows(const Image& source, Image& target, const float* cube, int n, int rowBegin, int rowEnd)
{
    const TransferTables& t = tables();
    const float scale = static_cast<float>(n - 1);
    const std::size_t dr = 3, dg = 3 * static_cast<std::size_t>(n), db = dg * static_cast<std::size_t>(n);
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        for (int x = 0; x < width; ++x, s += 4, p += 4) {
            float r = s[0], g = s[1], b = s[2];
            const float a = s[3];
            p[3] = a;
            if (a != 1.0f) {
                if (!(a > 0.0f)) {
                    p[0] = p[1] = p[2] = 0.0f;
                    continue;
                }
                const float inv = 1.0f / a;
                r *= inv;
                g *= inv;
                b *= inv;
            }
            const float pr = encodeClamped(r, t.encode) * scale;
            const float pg = encodeClamped(g, t.encode) * scale;
            const float pb = encodeClamped(b, t.encode) * scale;
            const int ir = std::min(static_cast<int>(pr), n - 2);
            const int ig = std::min(static_cast<int>(pg), n - 2);
            const int ib = std::min(static_cast<int>(pb), n - 2);
            const float fr = pr - static_cast<float>(ir);
            const float fg = pg - static_cast<float>(ig);
            const float fb = pb - static_cast<float>(ib);
            const float* q = cube + static_cast<std::size_t>(ir) * dr + static_cast<std::size_t>(ig) * dg +
                             static_cast<std::size_t>(ib) * db;
            const Float4 c00 = lerp(load4(q), load4(q + dr), fr);
            const Float4 c10 = lerp(load4(q + dg), load4(q + dg + dr), fr);
            const Float4 c01 = lerp(load4(q + db), load4(q + db + dr), fr);
            const Float4 c11 = lerp(load4(q + db + dg), load4(q + db + dg + dr), fr);
            const Float4 v = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
            p[0] = decodeExtended(v[0], t.decode) * a;
            p[1] = decodeExtended(v[1], t.decode) * a;
            p[2] = decodeExtended(v[2], t.decode) * a;
        }
    }
}
#else
// ---- SSE2 form: lanes (red, green, blue, unused) ----

inline int lane(__m128i v, int i)
{
    switch (i) {
    case 0: return _mm_cvtsi128_si32(v);
    case 1: return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0x55));
    default: return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, 0xAA));
    }
}

// value + slope · fraction for the segments at the three indices.
inline __m128 interpolate(const Segment* table, __m128i index, __m128 fraction)
{
    const __m128 s01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + lane(index, 0))),
                                    reinterpret_cast<const __m64*>(table + lane(index, 1)));
    const __m128 s2 = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + lane(index, 2)));
    const __m128 value = _mm_shuffle_ps(s01, s2, _MM_SHUFFLE(0, 0, 2, 0));
    const __m128 slope = _mm_shuffle_ps(s01, s2, _MM_SHUFFLE(1, 1, 3, 1));
    return _mm_add_ps(value, _mm_mul_ps(slope, fraction));
}

inline __m128 lerp(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

// The constants of one lookup.
struct Kernel {
    const TransferTables& t;
    const float* cube; // packed RGB
    int n;
    std::size_t dr, dg, db;
    __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 linearEnd = _mm_set1_ps(0.0031308f), linearSlope = _mm_set1_ps(12.92f);
    __m128 tableStart = _mm_set1_ps(encodeBase);
    __m128i baseBits = _mm_set1_epi32(static_cast<int>(encodeBaseBits));
    __m128i fractionMask = _mm_set1_epi32((1 << encodeShift) - 1);
    __m128 fractionScale = _mm_set1_ps(1.0f / (1 << encodeShift));
    __m128 scale, lastCell;
    __m128 steps = _mm_set1_ps(static_cast<float>(decodeSteps));
    __m128 lastStep = _mm_set1_ps(static_cast<float>(decodeSteps - 1));

    Kernel(const float* packed, int size)
        : t(tables()), cube(packed), n(size), dr(3), dg(3 * static_cast<std::size_t>(size)),
          db(dg * static_cast<std::size_t>(size)), scale(_mm_set1_ps(static_cast<float>(size - 1))),
          lastCell(_mm_set1_ps(static_cast<float>(size - 2)))
    {
    }
};

// The place of a straight colour in the cube: encoded, clamped to [0, 1] and times n − 1.
__attribute__((always_inline)) inline __m128 cubePosition(__m128 c, const Kernel& k)
{
    // Encode, clamped to [0, 1]; max(NaN, 0) is 0.
    c = _mm_min_ps(_mm_max_ps(c, k.zero), k.one);
    const __m128i rel = _mm_sub_epi32(_mm_castps_si128(_mm_max_ps(c, k.tableStart)), k.baseBits);
    const __m128 curved = interpolate(k.t.encode, _mm_srli_epi32(rel, encodeShift),
                                      _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(rel, k.fractionMask)), k.fractionScale));
    const __m128 straight = _mm_cmple_ps(c, k.linearEnd);
    const __m128 encoded = _mm_or_ps(_mm_and_ps(straight, _mm_mul_ps(c, k.linearSlope)), _mm_andnot_ps(straight, curved));
    return _mm_mul_ps(encoded, k.scale);
}

// The lookup at a place in the cube, premultiplied by alpha `a` (> 0), into `p`.
__attribute__((always_inline)) inline void lookUpAt(__m128 position, float a, float* p, const Kernel& k)
{
    // Cell and fractions.
    const __m128 cell = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(position)), k.lastCell);
    const __m128 fraction = _mm_sub_ps(position, cell);
    const __m128i cellIndex = _mm_cvttps_epi32(cell);
    const float* q = k.cube + static_cast<std::size_t>(lane(cellIndex, 0)) * k.dr +
                     static_cast<std::size_t>(lane(cellIndex, 1)) * k.dg + static_cast<std::size_t>(lane(cellIndex, 2)) * k.db;
    const std::size_t dr = k.dr, dg = k.dg, db = k.db;
    const __m128 fr = _mm_shuffle_ps(fraction, fraction, 0x00);
    const __m128 fg = _mm_shuffle_ps(fraction, fraction, 0x55);
    const __m128 fb = _mm_shuffle_ps(fraction, fraction, 0xAA);
    const __m128 c00 = lerp(_mm_loadu_ps(q), _mm_loadu_ps(q + dr), fr);
    const __m128 c10 = lerp(_mm_loadu_ps(q + dg), _mm_loadu_ps(q + dg + dr), fr);
    const __m128 c01 = lerp(_mm_loadu_ps(q + db), _mm_loadu_ps(q + db + dr), fr);
    const __m128 c11 = lerp(_mm_loadu_ps(q + db + dg), _mm_loadu_ps(q + db + dg + dr), fr);
    const __m128 v = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
    // Decode; values outside [0, 1] take the exact extended curve.
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(v, k.zero), _mm_cmple_ps(v, k.one));
    if ((_mm_movemask_ps(inside) & 7) == 7) {
        const __m128 at = _mm_mul_ps(v, k.steps);
        const __m128 step = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(at)), k.lastStep);
        __m128 linear = interpolate(k.t.decode, _mm_cvttps_epi32(step), _mm_sub_ps(at, step));
        if (a != 1.0f)
            linear = _mm_mul_ps(linear, _mm_set1_ps(a));
        _mm_storeu_ps(p, linear);
    } else {
        float out[4];
        _mm_storeu_ps(out, v);
        for (int i = 0; i < 3; ++i)
            p[i] = decodeExtended(out[i], k.t.decode) * a;
    }
    p[3] = a;
}

// One pixel from `s` to `p` (which may be the same place).
__attribute__((always_inline)) inline void lookUpPixel(const float* s, float* p, const Kernel& k)
{
    const float a = s[3];
    __m128 c = _mm_loadu_ps(s);
    if (a != 1.0f) {
        if (!(a > 0.0f)) {
            p[0] = p[1] = p[2] = 0.0f;
            p[3] = a;
            return;
        }
        c = _mm_mul_ps(c, _mm_set1_ps(1.0f / a));
    }
    lookUpAt(cubePosition(c, k), a, p, k);
}

// One pixel from its kept place and alpha `s` (see `ColorCubeInput`) to `p`.
__attribute__((always_inline)) inline void lookUpPlaced(const float* s, float* p, const Kernel& k)
{
    const float a = s[3];
    if (!(a > 0.0f)) {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = a;
        return;
    }
    lookUpAt(_mm_loadu_ps(s), a, p, k);
}

// The places and alphas of rows of `source` into `target`; a pixel without coverage keeps only
// its alpha.
void placeRows(const Image& source, Image& target, const Kernel& k, int rowBegin, int rowEnd)
{
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        for (int x = 0; x < width; ++x, s += 4, p += 4) {
            const float a = s[3];
            __m128 position = _mm_setzero_ps();
            if (a > 0.0f) {
                __m128 c = _mm_loadu_ps(s);
                if (a != 1.0f)
                    c = _mm_mul_ps(c, _mm_set1_ps(1.0f / a));
                position = cubePosition(c, k);
            }
            _mm_storeu_ps(p, position);
            p[3] = a;
        }
    }
}

void lookUpPlacedRowsSse(const Image& source, Image& target, const Kernel& k, int rowBegin, int rowEnd)
{
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        for (int x = 0; x < width; ++x, s += 4, p += 4)
            lookUpPlaced(s, p, k);
    }
}

void lookUpRowsSse(const Image& source, Image& target, const Kernel& k, int rowBegin, int rowEnd)
{
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        for (int x = 0; x < width; ++x, s += 4, p += 4)
            lookUpPixel(s, p, k);
    }
}

// ---- AVX2 form: two pixels at once, one in each half of a register ----
// Compiled for AVX2 without FMA, so that neither these multiply-adds nor the inlined one-pixel
// form can be contracted into fused ones: every value rounds as in the SSE form.

// value + slope · fraction for the segments at indices 0...2 (first pixel) and 4...6 (second).
__attribute__((target("avx2"))) inline __m256 interpolatePair(const Segment* table,
                                                              const int* index, __m256 fraction)
{
    const auto pair = [](const Segment* at) { return reinterpret_cast<const __m64*>(at); };
    const __m128 a01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(table + index[0])), pair(table + index[1]));
    const __m128 a2 = _mm_loadl_pi(_mm_setzero_ps(), pair(table + index[2]));
    const __m128 b01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(table + index[4])), pair(table + index[5]));
    const __m128 b2 = _mm_loadl_pi(_mm_setzero_ps(), pair(table + index[6]));
    const __m256 value = _mm256_set_m128(_mm_shuffle_ps(b01, b2, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_ps(a01, a2, _MM_SHUFFLE(0, 0, 2, 0)));
    const __m256 slope = _mm256_set_m128(_mm_shuffle_ps(b01, b2, _MM_SHUFFLE(1, 1, 3, 1)), _mm_shuffle_ps(a01, a2, _MM_SHUFFLE(1, 1, 3, 1)));
    return _mm256_add_ps(value, _mm256_mul_ps(slope, fraction));
}

__attribute__((target("avx2"))) inline __m256 lerpPair(__m256 a, __m256 b, __m256 t)
{
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

// The lookup of two pixels at their places in the cube (lanes 0...2 and 4...6 of `position`),
// premultiplied by their alphas (lanes 3 and 7 of `alphas`, both > 0; `opaque` when both are 1),
// into `p`, alphas kept.
__attribute__((target("avx2"), always_inline)) inline void lookUpPairAt(__m256 position, __m256 alphas, bool opaque,
                                                                        float* p, const Kernel& k)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 lastCell = _mm256_set1_ps(static_cast<float>(k.n - 2));
    const __m256 steps = _mm256_set1_ps(static_cast<float>(decodeSteps));
    const __m256 lastStep = _mm256_set1_ps(static_cast<float>(decodeSteps - 1));
    const std::size_t dr = k.dr, dg = k.dg, db = k.db;
    alignas(32) int index[8];
    const __m256 cell = _mm256_min_ps(_mm256_round_ps(position, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), lastCell);
    const __m256 fraction = _mm256_sub_ps(position, cell);
    _mm256_store_si256(reinterpret_cast<__m256i*>(index), _mm256_cvttps_epi32(cell));
    const float* q0 = k.cube + static_cast<std::size_t>(index[0]) * dr + static_cast<std::size_t>(index[1]) * dg +
                      static_cast<std::size_t>(index[2]) * db;
    const float* q1 = k.cube + static_cast<std::size_t>(index[4]) * dr + static_cast<std::size_t>(index[5]) * dg +
                      static_cast<std::size_t>(index[6]) * db;
    const __m256 fr = _mm256_permute_ps(fraction, 0x00);
    const __m256 fg = _mm256_permute_ps(fraction, 0x55);
    const __m256 fb = _mm256_permute_ps(fraction, 0xAA);
    const __m256 c00 = lerpPair(_mm256_loadu2_m128(q1, q0), _mm256_loadu2_m128(q1 + dr, q0 + dr), fr);
    const __m256 c10 =
        lerpPair(_mm256_loadu2_m128(q1 + dg, q0 + dg), _mm256_loadu2_m128(q1 + dg + dr, q0 + dg + dr), fr);
    const __m256 c01 =
        lerpPair(_mm256_loadu2_m128(q1 + db, q0 + db), _mm256_loadu2_m128(q1 + db + dr, q0 + db + dr), fr);
    const __m256 c11 = lerpPair(_mm256_loadu2_m128(q1 + db + dg, q0 + db + dg),
                                _mm256_loadu2_m128(q1 + db + dg + dr, q0 + db + dg + dr), fr);
    const __m256 v = lerpPair(lerpPair(c00, c10, fg), lerpPair(c01, c11, fg), fb);
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(v, one, _CMP_LE_OQ));
    if ((_mm256_movemask_ps(inside) & 0x77) == 0x77) {
        const __m256 at = _mm256_mul_ps(v, steps);
        const __m256 step = _mm256_min_ps(_mm256_round_ps(at, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), lastStep);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), _mm256_cvttps_epi32(step));
        __m256 linear = interpolatePair(k.t.decode, index, _mm256_sub_ps(at, step));
        if (!opaque)
            linear = _mm256_mul_ps(linear, _mm256_permute_ps(alphas, 0xFF));
        _mm256_storeu_ps(p, _mm256_blend_ps(linear, alphas, 0x88)); // alpha stays
    } else {
        alignas(32) float out[8], a[8];
        _mm256_store_ps(out, v);
        _mm256_store_ps(a, alphas);
        for (int i : {0, 1, 2})
            p[i] = decodeExtended(out[i], k.t.decode) * a[3];
        for (int i : {4, 5, 6})
            p[i] = decodeExtended(out[i], k.t.decode) * a[7];
        p[3] = a[3];
        p[7] = a[7];
    }
}

__attribute__((target("avx2"))) void lookUpRowsAvx2(const Image& source, Image& target,
                                                    const Kernel& k, int rowBegin, int rowEnd)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 linearEnd = _mm256_set1_ps(0.0031308f), linearSlope = _mm256_set1_ps(12.92f);
    const __m256 tableStart = _mm256_set1_ps(encodeBase);
    const __m256i baseBits = _mm256_set1_epi32(static_cast<int>(encodeBaseBits));
    const __m256i fractionMask = _mm256_set1_epi32((1 << encodeShift) - 1);
    const __m256 fractionScale = _mm256_set1_ps(1.0f / (1 << encodeShift));
    const __m256 scale = _mm256_set1_ps(static_cast<float>(k.n - 1));
    alignas(32) int index[8];
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        int x = 0;
        for (; x + 2 <= width; x += 2, s += 8, p += 8) {
            // Pixels without coverage (or with a NaN alpha) take the one-pixel path. Any other
            // alpha is divided out and multiplied back in; an opaque pixel's multiplications by
            // 1 change nothing. (Resampled pictures are seldom exactly opaque: their alpha is a
            // sum of weights.)
            if (!(s[3] > 0.0f) || !(s[7] > 0.0f)) {
                lookUpPixel(s, p, k);
                lookUpPixel(s + 4, p + 4, k);
                continue;
            }
            const __m256 pixels = _mm256_loadu_ps(s);
            const __m256 alpha = _mm256_permute_ps(pixels, 0xFF);
            const bool opaque = s[3] == 1.0f && s[7] == 1.0f;
            const __m256 straight = opaque ? pixels : _mm256_mul_ps(pixels, _mm256_div_ps(one, alpha));
            const __m256 c = _mm256_min_ps(_mm256_max_ps(straight, zero), one);
            const __m256i rel = _mm256_sub_epi32(_mm256_castps_si256(_mm256_max_ps(c, tableStart)), baseBits);
            _mm256_store_si256(reinterpret_cast<__m256i*>(index), _mm256_srli_epi32(rel, encodeShift));
            const __m256 curved = interpolatePair(
                k.t.encode, index, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(rel, fractionMask)), fractionScale));
            const __m256 encoded = _mm256_blendv_ps(curved, _mm256_mul_ps(c, linearSlope), _mm256_cmp_ps(c, linearEnd, _CMP_LE_OQ));
            lookUpPairAt(_mm256_mul_ps(encoded, scale), pixels, opaque, p, k);
        }
        for (; x < width; ++x, s += 4, p += 4)
            lookUpPixel(s, p, k);
    }
}

// The same from kept places and alphas: the steps before the cell are already done.
__attribute__((target("avx2"))) void lookUpPlacedRowsAvx2(const Image& source, Image& target, const Kernel& k,
                                                          int rowBegin, int rowEnd)
{
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        int x = 0;
        for (; x + 2 <= width; x += 2, s += 8, p += 8) {
            if (!(s[3] > 0.0f) || !(s[7] > 0.0f)) {
                lookUpPlaced(s, p, k);
                lookUpPlaced(s + 4, p + 4, k);
                continue;
            }
            const __m256 placed = _mm256_loadu_ps(s);
            lookUpPairAt(placed, placed, s[3] == 1.0f && s[7] == 1.0f, p, k);
        }
        for (; x < width; ++x, s += 4, p += 4)
            lookUpPlaced(s, p, k);
    }
}

void lookUpRows(const Image& source, Image& target, const float* cube, int n, int rowBegin, int rowEnd)
{
    const Kernel k(cube, n);
    if (cpu::useAvx2())
        lookUpRowsAvx2(source, target, k, rowBegin, rowEnd);
    else
        lookUpRowsSse(source, target, k, rowBegin, rowEnd);
}

void lookUpPlacedRows(const Image& placed, Image& target, const float* cube, int n, int rowBegin, int rowEnd)
{
    const Kernel k(cube, n);
    if (cpu::useAvx2())
        lookUpPlacedRowsAvx2(placed, target, k, rowBegin, rowEnd);
    else
        lookUpPlacedRowsSse(placed, target, k, rowBegin, rowEnd);
}
#endif

void checkCube(const ColorCube& cube)
{
    if (cube.size < 2 || cube.data == nullptr)
        throw std::invalid_argument("a colour cube needs data and at least 2 points a side");
}

// `rows(source, target, packed cube, n, first row, end row)` over the cores.
template <class Rows>
void lookUp(const Image& source, Image& target, const ColorCube& cube, Rows rows, LuminancePlane* result)
{
    checkCube(cube);
    if (source.isEmpty())
        return;
    tables(); // built once, before the workers need it
    // The lookup reads red, green and blue only: packed as three floats an entry, a 33-point cube
    // takes 431 KB instead of 575 KB and fits a core's second-level cache. One float of padding
    // lets the last entry be read as four.
    const std::size_t entries = static_cast<std::size_t>(cube.size) * cube.size * cube.size;
    std::vector<float> packed(entries * 3 + 1, 0.0f);
    for (std::size_t i = 0; i < entries; ++i)
        std::memcpy(&packed[3 * i], cube.data + 4 * i, 3 * sizeof(float));
    const int n = cube.size;
    if (result)
        result->prepare(target.pixelCount());
    const int w = target.width();
    parallelForRanges(
        static_cast<std::size_t>(source.height()),
        [&](std::size_t r0, std::size_t r1) {
            rows(source, target, packed.data(), n, static_cast<int>(r0), static_cast<int>(r1));
            // The rows' luminance while they are still in the cache.
            if (result)
                for (std::size_t y = r0; y < r1; ++y)
                    luminanceRow(target.row(static_cast<int>(y)), result->data() + y * w, w);
        },
        8);
    if (result)
        result->setHolds(true);
}

void lookUp(const Image& source, Image& target, const ColorCube& cube, LuminancePlane* result)
{
    lookUp(source, target, cube, lookUpRows, result);
}

} // namespace

void applyColorCube(Image& image, const ColorCube& cube, LuminancePlane* result) { lookUp(image, image, cube, result); }

ColorCubeInput colorCubeInput(const Image& source, int size)
{
    if (size < 2)
        throw std::invalid_argument("a colour cube needs at least 2 points a side");
    ColorCubeInput input;
    input.size = size;
#if defined(__SSE2__)
    input.places = Image(source.width(), source.height(), source.extent().x, source.extent().y);
    if (source.isEmpty())
        return input;
    tables();
    // The places depend on the cube's size only, never on its entries.
    const Kernel k(nullptr, size);
    parallelForRanges(
        static_cast<std::size_t>(source.height()),
        [&](std::size_t r0, std::size_t r1) {
            placeRows(source, input.places, k, static_cast<int>(r0), static_cast<int>(r1));
        },
        8);
#else
    input.places = source;
#endif
    return input;
}

Image colorCubeApplied(const ColorCubeInput& input, const ColorCube& cube, LuminancePlane* result)
{
    checkCube(cube);
    if (cube.size != input.size)
        throw std::invalid_argument("a colour cube of another size than its input's places");
    const Image& places = input.places;
    Image looked(places.width(), places.height(), places.extent().x, places.extent().y);
#if defined(__SSE2__)
    lookUp(places, looked, cube, lookUpPlacedRows, result);
#else
    lookUp(places, looked, cube, result);
#endif
    return looked;
}

Image colorCubeApplied(const Image& source, const ColorCube& cube, LuminancePlane* result)
{
    Image looked(source.width(), source.height(), source.extent().x, source.extent().y);
    lookUp(source, looked, cube, result);
    return looked;
}

} // namespace kestrune::imageops
