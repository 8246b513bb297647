// The application's display name: the main window's title and the exporter's software name.
#pragma once

#include <QString>
#include <QVariant>

namespace kestrune::AppInfo {

/// The display name of the application's own information ("CFBundleDisplayName", which the
/// application object may carry as a property) when it is a text, else "Kestrune".
QString displayName();

/// The rule behind `displayName()` for a given information value (invalid when absent).
QString displayName(const QVariant& infoValue);

} // namespace kestrune::AppInfo
