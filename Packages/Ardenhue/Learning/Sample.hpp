// One pixel drawn by sampling: its OKLab colour (gamut-mapped when outside sRGB), chroma, weight,
// the 12 × 12 tile it lies in and whether it is clipped.
#pragma once

#include "Ardenhue/Float3.hpp"

namespace ardenhue {

struct Sample {
    Float3 lab;         ///< OKLab (L, a, b)
    float chroma = 0;   ///< √(a² + b²) of `lab`
    double weight = 1;  ///< the pixel's coverage weight
    int tile = 0;       ///< 0…143, tileRow × 12 + tileColumn over the trimmed picture
    bool clipped = false;

    friend bool operator==(const Sample&, const Sample&) = default;
};

} // namespace ardenhue
