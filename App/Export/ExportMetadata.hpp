// How much of the original's metadata an exported file keeps: everything filtered, everything
// but the location, or only the orientation.
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

enum class ExportMetadata { all, noLocation, none };

/// Every level in picker order.
inline constexpr std::array<ExportMetadata, 3> allExportMetadata{ExportMetadata::all, ExportMetadata::noLocation,
                                                                 ExportMetadata::none};

/// "all", "noLocation", "none".
std::string_view rawValue(ExportMetadata level);
/// The level of exactly that raw text, else nothing.
std::optional<ExportMetadata> exportMetadata(std::string_view rawValue);
/// "Keep All", "Remove Location", "Remove All", localised.
QString title(ExportMetadata level);

} // namespace kestrune
