// The order of the photo grid, stored under the setting "sort" by its raw value; the grid
// decides what each order means.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrune {

enum class PhotoSort { newest, oldest, imported, name, rating };

namespace PhotoSorts {

/// Every order, in the order menus offer them.
inline constexpr std::array<PhotoSort, 5> all = {PhotoSort::newest, PhotoSort::oldest, PhotoSort::imported,
                                                 PhotoSort::name, PhotoSort::rating};

/// The stored text: the case's name ("newest", ...); also its identifier.
QString rawValue(PhotoSort sort);
/// The order of a stored text; nothing for any other text (letter case counts).
std::optional<PhotoSort> fromRawValue(QStringView text);
/// The menu title in the current language.
QString title(PhotoSort sort);

} // namespace PhotoSorts

} // namespace kestrune
