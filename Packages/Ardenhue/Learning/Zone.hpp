// Colour statistics of one lightness zone of a picture: the capped mean cast and its covariance,
// how much of the picture supports it, the robust neutral cast and how reliable that is.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Float3.hpp"

namespace ardenhue {

struct Zone {
    Float2 mean;       ///< weighted mean of the capped (a, b)
    Float3 covariance; ///< (var a, cov ab, var b) of the capped (a, b)
    float support = 0;
    Float2 neutral;    ///< robust mean (a, b) of near-neutral samples
    float reliability = 0;
    float chroma = 0;  ///< 75th percentile of C in the zone

    friend bool operator==(const Zone&, const Zone&) = default;
};

} // namespace ardenhue
