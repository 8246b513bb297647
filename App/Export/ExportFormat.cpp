/*
 * Each mapping here is a switch without a default label, so a compiler that warns about unhandled
 * enumerators can point at every place a new format still needs an answer.
 */
#include "Export/ExportFormat.hpp"

#include <QCoreApplication>

namespace kestrune {

std::string_view rawValue(ExportFormat format)
{
    switch (format) {
    case ExportFormat::jpeg:
        return "jpeg";
    case ExportFormat::heic:
        return "heic";
    case ExportFormat::tiff:
        return "tiff";
    case ExportFormat::png:
        return "png";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. It counts
    // as JPEG here and in fileExtension and imageFileType, so name and encoding still agree.
    return "jpeg";
}

std::optional<ExportFormat> exportFormat(std::string_view text)
{
    // Searching through rawValue keeps one table for both directions. The match is exact: "JPEG"
    // or "jpg" gives nothing.
    for (ExportFormat format : allExportFormats)
        if (rawValue(format) == text)
            return format;
    return std::nullopt;
}

QString title(ExportFormat format)
{
    switch (format) {
    case ExportFormat::jpeg:
        return QStringLiteral("JPEG");
    case ExportFormat::heic:
        return QStringLiteral("HEIC");
    case ExportFormat::tiff:
        return QCoreApplication::translate("ExportFormat", "TIFF (16-bit)");
    case ExportFormat::png:
        return QStringLiteral("PNG");
    }
    return {};
}

std::string_view fileExtension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::jpeg:
        return "jpg";
    case ExportFormat::heic:
        return "heic";
    case ExportFormat::tiff:
        // Differs from the raw text "tiff", so the two functions are not interchangeable.
        return "tif";
    case ExportFormat::png:
        return "png";
    }
    return "jpg";
}

ImageFileType imageFileType(ExportFormat format)
{
    switch (format) {
    case ExportFormat::jpeg:
        return ImageFileType::jpeg;
    case ExportFormat::heic:
        return ImageFileType::heic;
    case ExportFormat::tiff:
        return ImageFileType::tiff;
    case ExportFormat::png:
        return ImageFileType::png;
    }
    return ImageFileType::jpeg;
}

bool writesSixteenBits(ExportFormat format) { return format == ExportFormat::tiff; }

bool writesQuality(ExportFormat format) { return format == ExportFormat::jpeg || format == ExportFormat::heic; }

} // namespace kestrune
