// The centre hues of the eight colour bands as OKLCh hue angles in degrees, in band order: the
// colour mix's band swatches and the colour names of the highlight section share them.
#pragma once

#include "Model/HSLBandInfo.hpp"

#include <array>

namespace kestrune {

inline constexpr std::array<double, 8> bandCentreDegrees = {29, 60, 105, 142, 195, 255, 300, 340};

/// The band's centre hue in degrees.
inline double bandCentreHue(HSLBandInfo band)
{
    return bandCentreDegrees[static_cast<std::size_t>(hslbandinfo::rawValue(band))];
}

} // namespace kestrune
