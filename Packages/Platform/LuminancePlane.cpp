/*
 * Sizes the buffer that carries a picture's luminance between filters and computes that luminance,
 * four RGBA pixels at a time with SSE.
 */
#include "Platform/LuminancePlane.hpp"

#include <emmintrin.h>

#include <algorithm>

namespace kestrune {

void LuminancePlane::prepare(std::size_t pixels)
{
    holds_ = false;
    if (pixels == pixels_ && !storage_.isEmpty())
        return;
    // Four floats fit in one RGBA pixel, so the count is rounded up: 5 pixels take (5 + 3) / 4 =
    // 2. The minimum of 1 keeps the storage non-empty for 0 pixels.
    storage_ = Image(static_cast<int>(std::max<std::size_t>(1, (pixels + 3) / 4)), 1);
    pixels_ = pixels;
}

void luminanceRow(const float* p, float* out, int pixels)
{
    int x = 0;
    const __m128 kr = _mm_set1_ps(0.2126f), kg = _mm_set1_ps(0.7152f), kb = _mm_set1_ps(0.0722f);
    for (; x + 4 <= pixels; x += 4) {
        __m128 r = _mm_loadu_ps(p + 4 * x), g = _mm_loadu_ps(p + 4 * x + 4);
        __m128 b = _mm_loadu_ps(p + 4 * x + 8), a = _mm_loadu_ps(p + 4 * x + 12);
        // Turns four pixels into one register per channel.
        _MM_TRANSPOSE4_PS(r, g, b, a);
        _mm_storeu_ps(out + x, _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b)));
    }
    for (; x < pixels; ++x) {
        const float* q = p + 4 * x;
        out[x] = 0.2126f * q[0] + 0.7152f * q[1] + 0.0722f * q[2];
    }
}

} // namespace kestrune
