// The colour-cube lookup in sRGB encoding. The two transfer curves come from small tables of
// (value, slope) pairs with linear interpolation; the encoding table is spaced by the float's
// exponent, 128 steps an octave, so it follows the curve's steep foot. Both stay within 0.00001
// of the exact curves on [0, 1]. On x86-64 the three channels of a pixel go through the curves
// and the cube side by side in one SSE register.
#include "Platform/ImageOps.hpp"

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
#include <emmintrin.h>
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

__attribute__((always_inline)) inline void lookUpRowsSse(const Image& source, Image& target, const float* cube, int n,
                                                          int rowBegin, int rowEnd)
{
    const TransferTables& t = tables();
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 linearEnd = _mm_set1_ps(0.0031308f), linearSlope = _mm_set1_ps(12.92f);
    const __m128 tableStart = _mm_set1_ps(encodeBase);
    const __m128i baseBits = _mm_set1_epi32(static_cast<int>(encodeBaseBits));
    const __m128i fractionMask = _mm_set1_epi32((1 << encodeShift) - 1);
    const __m128 fractionScale = _mm_set1_ps(1.0f / (1 << encodeShift));
    const __m128 scale = _mm_set1_ps(static_cast<float>(n - 1));
    const __m128 lastCell = _mm_set1_ps(static_cast<float>(n - 2));
    const __m128 steps = _mm_set1_ps(static_cast<float>(decodeSteps));
    const __m128 lastStep = _mm_set1_ps(static_cast<float>(decodeSteps - 1));
    const std::size_t dr = 3, dg = 3 * static_cast<std::size_t>(n), db = dg * static_cast<std::size_t>(n);
    const int width = source.width();
    for (int row = rowBegin; row < rowEnd; ++row) {
        const float* s = source.row(row);
        float* p = target.row(row);
        for (int x = 0; x < width; ++x, s += 4, p += 4) {
            const float a = s[3];
            __m128 c = _mm_loadu_ps(s);
            if (a != 1.0f) {
                if (!(a > 0.0f)) {
                    p[0] = p[1] = p[2] = 0.0f;
                    p[3] = a;
                    continue;
                }
                c = _mm_mul_ps(c, _mm_set1_ps(1.0f / a));
            }
            // Encode, clamped to [0, 1]; max(NaN, 0) is 0.
            c = _mm_min_ps(_mm_max_ps(c, zero), one);
            const __m128i rel = _mm_sub_epi32(_mm_castps_si128(_mm_max_ps(c, tableStart)), baseBits);
            const __m128 curved = interpolate(t.encode, _mm_srli_epi32(rel, encodeShift),
                                              _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(rel, fractionMask)), fractionScale));
            const __m128 straight = _mm_cmple_ps(c, linearEnd);
            const __m128 encoded = _mm_or_ps(_mm_and_ps(straight, _mm_mul_ps(c, linearSlope)), _mm_andnot_ps(straight, curved));
            // Cell and fractions.
            const __m128 position = _mm_mul_ps(encoded, scale);
            const __m128 cell = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(position)), lastCell);
            const __m128 fraction = _mm_sub_ps(position, cell);
            const __m128i cellIndex = _mm_cvttps_epi32(cell);
            const float* q = cube + static_cast<std::size_t>(lane(cellIndex, 0)) * dr +
                             static_cast<std::size_t>(lane(cellIndex, 1)) * dg + static_cast<std::size_t>(lane(cellIndex, 2)) * db;
            const __m128 fr = _mm_shuffle_ps(fraction, fraction, 0x00);
            const __m128 fg = _mm_shuffle_ps(fraction, fraction, 0x55);
            const __m128 fb = _mm_shuffle_ps(fraction, fraction, 0xAA);
            const __m128 c00 = lerp(_mm_loadu_ps(q), _mm_loadu_ps(q + dr), fr);
            const __m128 c10 = lerp(_mm_loadu_ps(q + dg), _mm_loadu_ps(q + dg + dr), fr);
            const __m128 c01 = lerp(_mm_loadu_ps(q + db), _mm_loadu_ps(q + db + dr), fr);
            const __m128 c11 = lerp(_mm_loadu_ps(q + db + dg), _mm_loadu_ps(q + db + dg + dr), fr);
            const __m128 v = lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
            // Decode; values outside [0, 1] take the exact extended curve.
            const __m128 inside = _mm_and_ps(_mm_cmpge_ps(v, zero), _mm_cmple_ps(v, one));
            if ((_mm_movemask_ps(inside) & 7) == 7) {
                const __m128 at = _mm_mul_ps(v, steps);
                const __m128 step = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(at)), lastStep);
                __m128 linear = interpolate(t.decode, _mm_cvttps_epi32(step), _mm_sub_ps(at, step));
                if (a != 1.0f)
                    linear = _mm_mul_ps(linear, _mm_set1_ps(a));
                _mm_storeu_ps(p, linear);
            } else {
                float out[4];
                _mm_storeu_ps(out, v);
                for (int k = 0; k < 3; ++k)
                    p[k] = decodeExtended(out[k], t.decode) * a;
            }
            p[3] = a;
        }
    }
}

// The same code with VEX encoding (three-operand forms) where the processor has it.
__attribute__((target("avx2"))) void lookUpRowsAvx(const Image& source, Image& target, const float* cube, int n,
                                                    int rowBegin, int rowEnd)
{
    lookUpRowsSse(source, target, cube, n, rowBegin, rowEnd);
}

void lookUpRowsBaseline(const Image& source, Image& target, const float* cube, int n, int rowBegin, int rowEnd)
{
    lookUpRowsSse(source, target, cube, n, rowBegin, rowEnd);
}

void lookUpRows(const Image& source, Image& target, const float* cube, int n, int rowBegin, int rowEnd)
{
    static const bool avx = __builtin_cpu_supports("avx2");
    if (avx)
        lookUpRowsAvx(source, target, cube, n, rowBegin, rowEnd);
    else
        lookUpRowsBaseline(source, target, cube, n, rowBegin, rowEnd);
}
#endif

void lookUp(const Image& source, Image& target, const ColorCube& cube)
{
    if (cube.size < 2 || cube.data == nullptr)
        throw std::invalid_argument("a colour cube needs data and at least 2 points a side");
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
    parallelForRanges(static_cast<std::size_t>(source.height()), [&](std::size_t r0, std::size_t r1) {
        lookUpRows(source, target, packed.data(), n, static_cast<int>(r0), static_cast<int>(r1));
    }, 8);
}

} // namespace

void applyColorCube(Image& image, const ColorCube& cube) { lookUp(image, image, cube); }

Image colorCubeApplied(const Image& source, const ColorCube& cube)
{
    Image result(source.width(), source.height(), source.extent().x, source.extent().y);
    lookUp(source, result, cube);
    return result;
}

} // namespace kestrune::imageops
