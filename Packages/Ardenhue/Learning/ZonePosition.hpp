// Places an OKLab lightness in the five lightness zones centred on L = 0.1, 0.3, 0.5, 0.7 and 0.9:
// a sample with fraction f counts with share 1 − f in `index` and share f in `index + 1`.
#pragma once

namespace ardenhue {

struct ZonePosition {
    int index = 0;      ///< 0…3
    float fraction = 0; ///< 0…1
};

ZonePosition zonePosition(float lightness);

} // namespace ardenhue
