// The user-visible names of the built-in looks and the titles of their categories, localised
// with the English text as the translation key.
#pragma once

#include <QString>

#include <optional>
#include <string_view>

namespace kestrune::StockLookNames {

/// The localised name of the built-in look `id` (the first match among the built-in looks,
/// compared under Unicode canonical equivalence); for any other identifier `fallback` unchanged.
QString name(const QString& id, const QString& fallback);
QString name(std::string_view id, const QString& fallback);

/// The localised title of a category raw value ("natural", "film", "cinematic", "soft",
/// "mono"); the empty text for any other value or none.
QString category(const std::optional<QString>& rawValue);

} // namespace kestrune::StockLookNames
