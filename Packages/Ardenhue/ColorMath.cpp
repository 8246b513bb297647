/*
 * Converts colours between encoded sRGB, linear light and OKLab, measures them and maps OKLab
 * colours into the linear sRGB cube. Linear light is the hub: the direct sRGB to OKLab conversions
 * chain the transfer curve with the matrix and cube-root step, and gamut mapping tests candidates
 * by converting them back to linear.
 */
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/ColorMathOklab.hpp"

#include <cmath>

namespace ardenhue::ColorMath {

float srgbToLinear(float x)
{
    const float m = std::fabs(x);
    // The curve works on the magnitude, as pow of a negative base with a fractional exponent would
    // give NaN; the sign returns afterwards.
    const float v = m <= 0.04045f ? m / 12.92f : std::pow((m + 0.055f) / 1.055f, 2.4f);
    return x < 0 ? -v : v;
}

Float3 srgbToLinear(Float3 c) { return {srgbToLinear(c.x), srgbToLinear(c.y), srgbToLinear(c.z)}; }

float linearToSrgb(float x)
{
    const float m = std::fabs(x);
    const float v = m <= 0.0031308f ? 12.92f * m : 1.055f * std::pow(m, 0.41666666f) - 0.055f;
    return x < 0 ? -v : v;
}

Float3 linearToSrgb(Float3 c) { return {linearToSrgb(c.x), linearToSrgb(c.y), linearToSrgb(c.z)}; }

Float3 linearToOklab(Float3 c)
{
    const float l = 0.4122214708f * c.x + 0.5363325363f * c.y + 0.0514459929f * c.z;
    const float m = 0.2119034982f * c.x + 0.6806995451f * c.y + 0.1073969566f * c.z;
    const float s = 0.0883024619f * c.x + 0.2817188376f * c.y + 0.6299787005f * c.z;
    // cbrt also takes negative values, which colours outside the sRGB gamut can produce here.
    const float l_ = std::cbrt(l);
    const float m_ = std::cbrt(m);
    const float s_ = std::cbrt(s);
    return {0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_,
            1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_,
            0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_};
}

Float3 oklabToLinear(Float3 lab) { return detail::oklabToLinear(lab); }

Float3 srgbToOklab(Float3 c) { return linearToOklab(srgbToLinear(c)); }

Float3 oklabToSrgb(Float3 lab) { return linearToSrgb(oklabToLinear(lab)); }

Float3 labToLch(Float3 lab) { return {lab.x, std::sqrt(lab.y * lab.y + lab.z * lab.z), std::atan2(lab.z, lab.y)}; }

Float3 lchToLab(Float3 lch) { return {lch.x, lch.y * std::cos(lch.z), lch.y * std::sin(lch.z)}; }

float luminance(Float3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

float deltaE(Float3 p, Float3 q)
{
    const float dL = p.x - q.x;
    const float da = p.y - q.y;
    const float db = p.z - q.z;
    return 100 * std::sqrt(dL * dL + da * da + db * db);
}

namespace {
bool nearlyInCube(Float3 c)
{
    return c.x >= -0.0001f && c.x <= 1.0001f && c.y >= -0.0001f && c.y <= 1.0001f && c.z >= -0.0001f
        && c.z <= 1.0001f;
}

// Written so that NaN fails the first comparison and becomes 0.
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
} // namespace

Float3 gamutMapToSrgb(Float3 lab)
{
    const float L = lab.x > 0 ? (lab.x < 1 ? lab.x : 1) : 0;
    const Float3 rgb = oklabToLinear({L, lab.y, lab.z});
    if (nearlyInCube(rgb))
        return rgb;
    // Scale 0 is the grey of lightness L, which fits because L is clamped. lo then holds the
    // largest scale found to fit, and 14 halvings leave an interval of 1/16384 of the chroma.
    float lo = 0;
    float hi = 1;
    for (int step = 0; step < 14; ++step) {
        const float mid = (lo + hi) * 0.5f;
        if (nearlyInCube(oklabToLinear({L, lab.y * mid, lab.z * mid})))
            lo = mid;
        else
            hi = mid;
    }
    const Float3 mapped = oklabToLinear({L, lab.y * lo, lab.z * lo});
    // Removes the small overshoot that the tolerance of nearlyInCube lets through.
    return {clamp01(mapped.x), clamp01(mapped.y), clamp01(mapped.z)};
}

} // namespace ardenhue::ColorMath
