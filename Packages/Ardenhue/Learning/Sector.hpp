// Hue statistics of one 30° hue sector of a picture (sector s is centred on hue s × 30°):
// tile-balanced weight of its colourful samples, their capped chroma and hue offsets.
#pragma once

#include <set>

namespace ardenhue {

struct Sector {
    double weight = 0;  ///< tile-balanced weight of colourful samples
    double sum = 0;     ///< Σ min(C, 0.16) × weight
    double offsets = 0; ///< Σ (hue position − sector centre) × weight, in sector units
    double even = 0;    ///< the part of `weight` from tiles whose row + column is even
    std::set<int> tiles;

    friend bool operator==(const Sector&, const Sector&) = default;
};

} // namespace ardenhue
