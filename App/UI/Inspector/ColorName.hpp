// A readable name for a colour: "White", "Gray" or "Black" for near-neutral colours, else the name
// of the colour band whose centre hue lies nearest.
#pragma once

#include <QString>

#include <array>

namespace kestrune::ColorName {

/// The localised name of an sRGB-encoded colour (components 0...1).
QString of(const std::array<float, 3>& rgb);

} // namespace kestrune::ColorName
