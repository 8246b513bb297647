// The eight colour bands of the colour mix, identified by their raw values 0 to 7.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace kestrune {

enum class HSLBandInfo : int { red = 0, orange = 1, yellow = 2, green = 3, aqua = 4, blue = 5, purple = 6, magenta = 7 };

namespace hslbandinfo {

/// Every band in raw-value order.
const std::array<HSLBandInfo, 8>& allCases();

/// The band of a raw value, or nothing outside 0 to 7.
std::optional<HSLBandInfo> fromRawValue(int rawValue);

inline int rawValue(HSLBandInfo band) { return static_cast<int>(band); }
/// The band's identifier: its raw value.
inline int id(HSLBandInfo band) { return rawValue(band); }

/// The localized display name ("Red", "Orange", ... "Magenta").
QString name(HSLBandInfo band);

} // namespace hslbandinfo
} // namespace kestrune
