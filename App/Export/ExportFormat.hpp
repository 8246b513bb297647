// The file formats of an export: JPEG, HEIC, 16-bit TIFF and PNG, with the raw texts the export
// settings store, their picker titles, file extensions and what each writes.
#pragma once

#include "Platform/ImageWriter.hpp"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

enum class ExportFormat { jpeg, heic, tiff, png };

/// Every format in picker order.
inline constexpr std::array<ExportFormat, 4> allExportFormats{ExportFormat::jpeg, ExportFormat::heic,
                                                              ExportFormat::tiff, ExportFormat::png};

/// "jpeg", "heic", "tiff", "png".
std::string_view rawValue(ExportFormat format);
/// The format of exactly that raw text, else nothing.
std::optional<ExportFormat> exportFormat(std::string_view rawValue);
/// "JPEG", "HEIC" and "PNG" verbatim; "TIFF (16-bit)" localised.
QString title(ExportFormat format);
/// "jpg", "heic", "tif", "png".
std::string_view fileExtension(ExportFormat format);
/// The image writer's type for the format.
ImageFileType imageFileType(ExportFormat format);
/// True for TIFF, which is written with 16 bits per channel; the others have 8.
bool writesSixteenBits(ExportFormat format);
/// True for JPEG and HEIC, the formats that take a lossy quality.
bool writesQuality(ExportFormat format);

} // namespace kestrune
