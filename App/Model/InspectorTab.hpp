// The page of the inspector column.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrune {

enum class InspectorTab { adjust, looks, info };

namespace InspectorTabs {

/// Every page, in the order the inspector offers them.
inline constexpr std::array<InspectorTab, 3> all = {InspectorTab::adjust, InspectorTab::looks, InspectorTab::info};

/// The case's name ("adjust", "looks", "info"); also its identifier.
QString rawValue(InspectorTab tab);
std::optional<InspectorTab> fromRawValue(QStringView text);
/// The page title in the current language.
QString title(InspectorTab tab);

} // namespace InspectorTabs

} // namespace kestrune
