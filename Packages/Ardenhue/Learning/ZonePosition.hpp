// Places an OKLab lightness in the five lightness zones centred on L = 0.1, 0.3, 0.5, 0.7 and 0.9:
// a sample with fraction f counts with share 1 − f in `index` and share f in `index + 1`.
#pragma once

#include <algorithm>
#include <cmath>

namespace ardenhue {

struct ZonePosition {
    int index = 0;      ///< 0…3
    float fraction = 0; ///< 0…1
};

/// x = clamp((L − 0.1) × 5, 0, 4) (not-a-number gives 0); index = min(⌊x⌋, 3); fraction = x − index. Inline: the
/// style signal calls it once per sample.
inline ZonePosition zonePosition(float lightness)
{
    // Written so that a lightness that is not a number lands in zone 0 instead of indexing
    // outside the zones.
    const float raw = (lightness - 0.1f) * 5.0f;
    const float x = raw > 0.0f ? std::min(raw, 4.0f) : 0.0f;
    const int index = std::min(static_cast<int>(std::floor(x)), 3);
    return {index, x - static_cast<float>(index)};
}

} // namespace ardenhue
