// The settings of one export run, the same for every photo of it.
#pragma once

#include "Export/ExportFormat.hpp"
#include "Export/ExportMetadata.hpp"

#include <QString>

#include <optional>

namespace kestrune {

struct ExportOptions {
    ExportFormat format = ExportFormat::jpeg;
    /// Lossy quality 0…1, for JPEG and HEIC only. The exporter clamps it; a non-finite value
    /// counts as 0.9.
    double quality = 0.9;
    /// The longest side of the written picture in pixels; absent: full size.
    std::optional<int> longEdge;
    /// Render into Display P3 instead of sRGB.
    bool displayP3 = false;
    ExportMetadata metadata = ExportMetadata::all;
    /// Sequential names "<prefix> 001", …; absent or empty: named after the original.
    std::optional<QString> prefix;
};

} // namespace kestrune
