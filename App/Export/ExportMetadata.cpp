/*
 * Converts metadata levels to and from their stored texts and gives their localised titles.
 */
#include "Export/ExportMetadata.hpp"

#include <QCoreApplication>

namespace kestrune {

std::string_view rawValue(ExportMetadata level)
{
    switch (level) {
    case ExportMetadata::all:
        return "all";
    case ExportMetadata::noLocation:
        return "noLocation";
    case ExportMetadata::none:
        return "none";
    }
    // Only a value outside the enumerators gets here; it reads as keeping everything.
    return "all";
}

std::optional<ExportMetadata> exportMetadata(std::string_view text)
{
    // Compares against rawValue, so a level must also stand in allExportMetadata to be read back.
    for (ExportMetadata level : allExportMetadata)
        if (rawValue(level) == text)
            return level;
    return std::nullopt;
}

QString title(ExportMetadata level)
{
    switch (level) {
    case ExportMetadata::all:
        return QCoreApplication::translate("ExportMetadata", "Keep All");
    case ExportMetadata::noLocation:
        return QCoreApplication::translate("ExportMetadata", "Remove Location");
    case ExportMetadata::none:
        return QCoreApplication::translate("ExportMetadata", "Remove All");
    }
    return {};
}

} // namespace kestrune
