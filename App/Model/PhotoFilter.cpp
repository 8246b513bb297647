/*
 * Converts a filter kind to its identifier and back, and to a translated menu title.
 */
#include "Model/PhotoFilter.hpp"

#include <QCoreApplication>

namespace kestrune {

QString PhotoFilter::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::all: return QStringLiteral("all");
    case Kind::raw: return QStringLiteral("raw");
    case Kind::nonRaw: return QStringLiteral("nonRaw");
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // about an unhandled kind.
    return {};
}

std::optional<PhotoFilter::Kind> PhotoFilter::kindFromRawValue(QStringView text)
{
    // Searching through rawValue keeps both directions in step; "RAW" matches none, as letter case
    // counts.
    for (Kind kind : allKinds)
        if (text == rawValue(kind))
            return kind;
    return std::nullopt;
}

QString PhotoFilter::title(Kind kind)
{
    switch (kind) {
    case Kind::all: return QCoreApplication::translate("PhotoFilter", "All Types");
    case Kind::raw: return QCoreApplication::translate("PhotoFilter", "RAW Only");
    case Kind::nonRaw: return QCoreApplication::translate("PhotoFilter", "JPEG, HEIC and Others");
    }
    return {};
}

} // namespace kestrune
