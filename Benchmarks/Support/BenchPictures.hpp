// Pictures the benchmarks work on, made in code.
#pragma once

#include "Platform/Image.hpp"

#include <cmath>

namespace kestrune::bench {

/// A smooth gradient with fine texture, linear values 0.02…0.9, opaque: the encoders and
/// filters get real work.
inline Image gradientPicture(int width, int height)
{
    Image image(width, height);
    for (int r = 0; r < height; ++r) {
        float* p = image.row(r);
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = 0.02f + 0.88f * static_cast<float>(x) / static_cast<float>(width);
            p[1] = 0.02f + 0.88f * static_cast<float>(r) / static_cast<float>(height);
            p[2] = 0.3f + 0.2f * std::sin(static_cast<float>(x + r) * 0.05f);
            p[3] = 1;
        }
    }
    return image;
}

} // namespace kestrune::bench
