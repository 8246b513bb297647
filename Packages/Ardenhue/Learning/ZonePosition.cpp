/*
 * Splits a lightness between two neighbouring zones: 0.6 gives x = 2.5, so index 2, fraction 0.5.
 */
#include "Ardenhue/Learning/ZonePosition.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

ZonePosition zonePosition(float lightness)
{
    const float x = std::clamp((lightness - 0.1f) * 5.0f, 0.0f, 4.0f);
    const int index = std::min(static_cast<int>(std::floor(x)), 3);
    return {index, x - static_cast<float>(index)};
}

} // namespace ardenhue
