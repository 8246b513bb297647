// The colour-cube lookup in sRGB encoding. The two transfer curves come from small tables with
// linear interpolation (the encoding table is spaced by the float exponent, 128 steps an octave,
// so it follows the curve's steep foot); both stay within 0.00001 of the exact curve on [0, 1].
#include "Platform/ImageOps.hpp"

#include "Platform/ImageOpsSimd.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kestrune::imageops {

using detail::Float4;
using detail::load4;
using detail::store4;

namespace {

// Linear values from 2^-9 up to 1, 128 segments an octave, indexed by the float's bits.
constexpr std::uint32_t encodeBaseBits = 118u << 23; // 2^-9
constexpr int encodeShift = 16;                       // 23 mantissa bits − 7
constexpr int encodeEntries = 9 * 128 + 1;
constexpr int decodeSteps = 4096;

struct TransferTables {
    float encode[encodeEntries];
    float decode[decodeSteps + 1];

    TransferTables()
    {
        for (int i = 0; i < encodeEntries; ++i) {
            const std::uint32_t bits = encodeBaseBits + (static_cast<std::uint32_t>(i) << encodeShift);
            float x;
            std::memcpy(&x, &bits, sizeof x);
            const double a = x;
            encode[i] = static_cast<float>(a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1.0 / 2.4) - 0.055);
        }
        for (int i = 0; i <= decodeSteps; ++i) {
            const double v = static_cast<double>(i) / decodeSteps;
            decode[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
    }
};

const TransferTables& tables()
{
    static const TransferTables instance;
    return instance;
}

// Linear → sRGB-encoded, clamped to [0, 1] (NaN gives 0).
inline float encodeClamped(float x, const float* table)
{
    if (!(x > 0.0031308f))
        return x > 0 ? x * 12.92f : 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint32_t rel = bits - encodeBaseBits;
    const std::uint32_t i = rel >> encodeShift;
    const float f = static_cast<float>(rel & ((1u << encodeShift) - 1)) * (1.0f / (1u << encodeShift));
    return table[i] + (table[i + 1] - table[i]) * f;
}

// sRGB-encoded → linear over the whole extended range.
inline float decodeExtended(float v, const float* table)
{
    if (v >= 0.0f && v <= 1.0f) {
        const float p = v * decodeSteps;
        const int i = std::min(static_cast<int>(p), decodeSteps - 1);
        const float f = p - static_cast<float>(i);
        return table[i] + (table[i + 1] - table[i]) * f;
    }
    return transfer::srgbToLinear(v);
}

inline Float4 lerp(Float4 a, Float4 b, float t) { return a + (b - a) * t; }

// Rows [rowBegin, rowEnd) of `source` looked up into `target` (which may be `source`).
void lookUpRows(const Image& source, Image& target, const ColorCube& cube, int rowBegin, int rowEnd)
{
    const TransferTables& t = tables();
    const int n = cube.size;
    const float scale = static_cast<float>(n - 1);
    const std::size_t dr = 4, dg = 4 * static_cast<std::size_t>(n), db = dg * static_cast<std::size_t>(n);
    const float* c = cube.data;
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
            const float* q = c + static_cast<std::size_t>(ir) * dr + static_cast<std::size_t>(ig) * dg +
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

} // namespace

namespace {
void lookUp(const Image& source, Image& target, const ColorCube& cube)
{
    if (cube.size < 2 || cube.data == nullptr)
        throw std::invalid_argument("a colour cube needs data and at least 2 points a side");
    if (source.isEmpty())
        return;
    tables(); // built once, before the workers need it
    parallelForRanges(static_cast<std::size_t>(source.height()), [&](std::size_t r0, std::size_t r1) {
        lookUpRows(source, target, cube, static_cast<int>(r0), static_cast<int>(r1));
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
