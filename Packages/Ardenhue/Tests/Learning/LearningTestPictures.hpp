// Generated pictures for the look-learning tests: pictures are built from a colour function of
// the pixel position, in linear sRGB.
#pragma once

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/AnalysisImage.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace learningtests {

using ardenhue::Float3;

inline ardenhue::AnalysisImage picture(int width, int height, const std::function<Float3(int, int)>& colour,
                                       const std::function<float(int, int)>& weight = {})
{
    std::vector<Float3> pixels;
    std::vector<float> weights;
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            pixels.push_back(colour(x, y));
            if (weight)
                weights.push_back(weight(x, y));
        }
    std::optional<std::vector<float>> w;
    if (weight)
        w = std::move(weights);
    return ardenhue::AnalysisImage(width, height, std::move(pixels), std::move(w));
}

/// A busy colourful scene: hue varies with x, lightness with y, plus a fine checker.
inline Float3 scene(int x, int y)
{
    const float h = static_cast<float>(x % 97) / 97.0f * 6.283185f;
    const float L = 0.25f + 0.6f * static_cast<float>(y % 89) / 89.0f + ((x + y) % 2 ? 0.03f : -0.03f);
    return ardenhue::ColorMath::gamutMapToSrgb(ardenhue::ColorMath::lchToLab(Float3(L, 0.09f, h)));
}

/// Linear sRGB of an OKLab colour (gamut-mapped).
inline Float3 fromLab(float L, float a, float b)
{
    return ardenhue::ColorMath::gamutMapToSrgb(Float3(L, a, b));
}

} // namespace learningtests
