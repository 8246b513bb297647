// The sRGB transfer curve (IEC 61966-2-1) extended past 0 and 1 by mirroring, for the image
// pipeline's conversions between linear and encoded values (also used by Display P3, which shares
// the curve). Extended range: f(-x) = -f(x), and the power segment continues above 1.
#pragma once

#include <cmath>

namespace kestrune::transfer {

inline float srgbToLinear(float encoded)
{
    const float a = std::fabs(encoded);
    const float linear = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return std::copysign(linear, encoded);
}

inline float linearToSrgb(float linear)
{
    const float a = std::fabs(linear);
    const float encoded = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f;
    return std::copysign(encoded, linear);
}

} // namespace kestrune::transfer
