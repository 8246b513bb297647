/*
 * Turns measurements of a colour cube into descriptive words. Neutral probes at three lightnesses
 * give contrast and tint, and the middle one is also the reference point for the chroma gains.
 * Words are appended as the tests run, so the order of the tests is the order of the result.
 */
#include "Ardenhue/Learning/CubeDescription.hpp"

#include "Ardenhue/ColorMath.hpp"

#include <cmath>

namespace ardenhue {

std::vector<LookDescriptor> describe(const CubeLUT& cube, bool monochrome)
{
    // The cube's output, in OKLab, for an OKLab input.
    const auto probe = [&](float L, float a, float b) {
        return ColorMath::srgbToOklab(cube.sampleTrilinear(ColorMath::oklabToSrgb(Float3(L, a, b))));
    };
    std::vector<LookDescriptor> words;
    const Float3 S = probe(0.28f, 0, 0);
    const Float3 M = probe(0.54f, 0, 0);
    const Float3 H = probe(0.8f, 0, 0);

    if (probe(0, 0, 0).x > 0.022f)
        words.push_back(LookDescriptor::liftedBlacks);
    if (probe(1, 0, 0).x < 0.982f)
        words.push_back(LookDescriptor::softHighlights);
    const float contrast = H.x - S.x; // 0.52 for the identity
    if (contrast > 0.54f)
        words.push_back(LookDescriptor::higherContrast);
    else if (contrast < 0.5f)
        words.push_back(LookDescriptor::lowerContrast);

    if (monochrome) {
        words.push_back(LookDescriptor::monochrome);
        // Both a and b must lean positive, so a yellowish tone with a at or below zero is not
        // called sepia.
        if (M.z > 0.007f && M.y > 0)
            words.push_back(LookDescriptor::sepiaTone);
        return words;
    }

    if (S.z > 0.004f)
        words.push_back(LookDescriptor::warmShadows);
    else if (S.z < -0.004f)
        words.push_back(S.y < -0.004f ? LookDescriptor::tealShadows : LookDescriptor::coolShadows);
    if (M.z > 0.004f)
        words.push_back(LookDescriptor::warmMidtones);
    else if (M.z < -0.004f)
        words.push_back(LookDescriptor::coolMidtones);
    if (H.z > 0.004f)
        words.push_back(LookDescriptor::warmHighlights);
    else if (H.z < -0.004f)
        words.push_back(LookDescriptor::coolHighlights);

    // Chroma gains at L 0.54 for a green, red, yellow and blue offset.
    const auto gain = [&](float a, float b, float offset) {
        // Distance is taken from the output for mid grey, so an overall tint does not count as a
        // chroma gain. A yellow probe landing 0.045 from M gives 0.045 / 0.06 = 0.75.
        const Float3 out = probe(0.54f, a, b);
        const float da = out.y - M.y;
        const float db = out.z - M.z;
        return std::sqrt(da * da + db * db) / offset;
    };
    const float gG = gain(-0.06f, 0.04f, std::sqrt(0.06f * 0.06f + 0.04f * 0.04f));
    const float gR = gain(0.06f, 0, 0.06f);
    const float gY = gain(0, 0.06f, 0.06f);
    const float gB = gain(0, -0.06f, 0.06f);
    const float mean = (gB + (gR + gG + gY)) / 4;
    if (mean < 0.94f)
        words.push_back(LookDescriptor::mutedColours);
    else if (mean > 1.06f)
        words.push_back(LookDescriptor::richColours);
    // Greens must also trail the average: at 0.9 for all four gains this stays silent, but 0.8
    // against three gains of 0.92 has a mean of 0.89 and passes.
    if (gG < 0.94f && gG < mean - 0.04f)
        words.push_back(LookDescriptor::mutedGreens);
    return words;
}

} // namespace ardenhue
