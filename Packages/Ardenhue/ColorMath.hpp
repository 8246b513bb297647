// Stateless colour helpers of the engine: the sRGB transfer curve, OKLab and its polar form,
// Rec. 709 luminance, colour difference and gamut mapping into linear sRGB. All arithmetic is
// 32-bit float; the functions keep no state, allocate nothing and may run on any thread.
#pragma once

#include "Ardenhue/Float3.hpp"

#include <cmath>

namespace ardenhue::ColorMath {

/// π and 2π of every hue wrap in the engine: one float step below the nearest floats.
inline constexpr float pi = 3.1415925f;
inline constexpr float twoPi = 6.283185f;

/// Hermite step of x between the edges: t = clamp((x − e0)/(e1 − e0)), t·t·(3 − 2t).
inline float smoothstep(float edge0, float edge1, float x)
{
    float t = (x - edge0) / (edge1 - edge0);
    if (t <= 0)
        t = 0;
    else if (t > 1)
        t = 1;
    return t * t * (3 - 2 * t);
}

/// a − b wrapped into [−3.1415925, 3.1415925].
inline float angleDiff(float a, float b)
{
    float d = a - b;
    // Hues of outlandish grades (a hue shift of 1e30 degrees, an infinite band amount) would
    // never leave the loops: subtracting 2π no longer changes such a float. Far-out angles are
    // first reduced by a remainder; an infinite one has no direction and gives NaN. Every angle
    // within a few hundred turns still goes through the loops alone.
    if (!(std::fabs(d) <= 1000.0f))
        d = std::fmod(d, twoPi);
    while (d > pi)
        d -= twoPi;
    while (d < -pi)
        d += twoPi;
    return d;
}

/// a + (b − a)·t.
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

/// The sRGB transfer curve, mirrored for negative values (extended range).
float srgbToLinear(float x);
Float3 srgbToLinear(Float3 c);
float linearToSrgb(float x);
Float3 linearToSrgb(Float3 c);

/// Linear-light sRGB to OKLab (L, a, b) and back.
Float3 linearToOklab(Float3 rgb);
Float3 oklabToLinear(Float3 lab);
/// sRGB-encoded to OKLab (linearToOklab(srgbToLinear(c))) and back, not clamped.
Float3 srgbToOklab(Float3 c);
Float3 oklabToSrgb(Float3 lab);

/// OKLab to (L, C, h) with h = atan2(b, a), and back.
Float3 labToLch(Float3 lab);
Float3 lchToLab(Float3 lch);

/// 0.2126·r + 0.7152·g + 0.0722·b of whatever it is given (callers pass linear colours).
float luminance(Float3 c);
/// 100 × the Euclidean distance of two OKLab colours.
float deltaE(Float3 p, Float3 q);
/// An OKLab colour mapped into the linear sRGB unit cube, keeping lightness and hue and
/// reducing chroma only as far as needed.
Float3 gamutMapToSrgb(Float3 lab);

} // namespace ardenhue::ColorMath
