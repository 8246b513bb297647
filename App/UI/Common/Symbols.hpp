// The symbols of the sidebar, the toolbar and Settings: one table from the symbol names the views
// use (the other platform's names, such as "photo.on.rectangle") to freedesktop icon names, looked
// up in the icon theme, with a small painted glyph where the theme has none.
#pragma once

#include <QIcon>
#include <QString>

namespace kestrune::Symbols {

/// The freedesktop icon name for a symbol name; a name the table lacks is taken as an icon name.
QString themeName(const QString& symbol);
/// The theme's icon for the symbol, else a painted fallback (never null).
QIcon icon(const QString& symbol);
/// The painted fallback alone (what `icon` gives when the theme lacks the name).
QIcon fallback(const QString& symbol);

} // namespace kestrune::Symbols
