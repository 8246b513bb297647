/*
 * Maps each grid order to its stored text and back, and to a translated menu title.
 */
#include "Model/PhotoSort.hpp"

#include <QCoreApplication>

namespace kestrune::PhotoSorts {

QString rawValue(PhotoSort sort)
{
    switch (sort) {
    // Changing one of these strings makes settings saved with the old text unreadable:
    // fromRawValue then returns nullopt.
    case PhotoSort::newest: return QStringLiteral("newest");
    case PhotoSort::oldest: return QStringLiteral("oldest");
    case PhotoSort::imported: return QStringLiteral("imported");
    case PhotoSort::name: return QStringLiteral("name");
    case PhotoSort::rating: return QStringLiteral("rating");
    }
    return {};
}

std::optional<PhotoSort> fromRawValue(QStringView text)
{
    // Only orders listed in `all` can be found, so a new enumerator needs an entry there as well
    // as a case in rawValue.
    for (PhotoSort sort : all)
        if (text == rawValue(sort))
            return sort;
    return std::nullopt;
}

QString title(PhotoSort sort)
{
    switch (sort) {
    case PhotoSort::newest: return QCoreApplication::translate("PhotoSort", "Newest First");
    case PhotoSort::oldest: return QCoreApplication::translate("PhotoSort", "Oldest First");
    case PhotoSort::imported: return QCoreApplication::translate("PhotoSort", "Recently Imported");
    case PhotoSort::name: return QCoreApplication::translate("PhotoSort", "File Name");
    case PhotoSort::rating: return QCoreApplication::translate("PhotoSort", "Rating");
    }
    return {};
}

} // namespace kestrune::PhotoSorts
