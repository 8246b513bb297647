/*
 * Resolves a symbol name to an icon in two stages. The table gives a freedesktop name, and if the
 * current icon theme has that name its icon is used; otherwise a small glyph in a rounded frame is
 * painted at several sizes. `icon` joins the two and keeps each result in a cache shared by its
 * callers, so the lookup and the painting happen once per symbol.
 */
#include "UI/Common/Symbols.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kestrune::Symbols {

namespace {

// One row of the table. The symbol and theme names are read as Latin-1 and the glyph as UTF-8, so
// only the glyph may hold characters beyond Latin-1.
struct Entry {
    const char* symbol;
    const char* theme;
    /// The fallback glyph: a letter or sign drawn in a rounded frame.
    const char* glyph;
};

// Sidebar, toolbar, content pages and Settings, in that order.
constexpr Entry table[] = {
    {"photo.on.rectangle", "image-x-generic", "▣"},
    {"heart", "emblem-favorite", "♥"},
    {"clock.arrow.circlepath", "document-open-recent", "↺"},
    {"flag", "flag", "⚑"},
    {"camera.aperture", "camera-photo", "◎"},
    {"slider.horizontal.3", "preferences-other", "≡"},
    {"xmark.square", "dialog-cancel", "✕"},
    {"trash", "user-trash", "⌫"},
    {"circle.lefthalf.filled.righthalf.striped.horizontal", "color-management", "◐"},
    {"rectangle.stack", "folder-pictures", "❐"},
    {"photo.stack", "folder-pictures", "❐"},
    {"folder", "folder", "▭"},
    {"folder.badge.plus", "folder-new", "+"},
    {"plus", "list-add", "+"},
    {"heart.fill", "emblem-favorite", "♥"},
    {"scope", "mark-location", "◎"},
    {"camera", "camera-photo", "◉"},
    {"iphone", "phone", "▯"},
    {"cable.connector.slash", "network-offline", "⌁"},
    {"square.and.arrow.down", "document-import", "↓"},
    {"square.and.arrow.up", "document-export", "↑"},
    {"rotate.right", "object-rotate-right", "↻"},
    {"rotate.left", "object-rotate-left", "↺"},
    {"wand.and.stars", "tools-wizard", "✦"},
    {"sidebar.right", "view-right-new", "▥"},
    {"chevron.backward", "go-previous", "‹"},
    {"square.split.2x1", "view-split-left-right", "◧"},
    {"square.split.2x1.fill", "view-split-left-right", "■"},
    {"crop", "transform-crop", "⊡"},
    {"heart.fill", "emblem-favorite", "♥"},
    {"line.3.horizontal.decrease.circle.fill", "view-filter", "≣"},
    {"chevron.left", "go-previous", "‹"},
    {"chevron.right", "go-next", "›"},
    {"magnifyingglass", "edit-find", "⌕"},
    {"eyedropper", "color-picker", "⌖"},
    {"line.3.horizontal.decrease.circle", "view-filter", "≡"},
    {"arrow.up.arrow.down", "view-sort", "⇅"},
    {"gearshape", "preferences-system", "⚙"},
    {"paintpalette", "preferences-desktop-color", "◍"},
    {"star", "starred", "★"},
    {"eye", "view-visible", "◉"},
    {"checkmark.circle", "emblem-ok-symbolic", "✓"},
    {"exclamationmark.triangle", "dialog-warning", "⚠"},
    {"info.circle", "dialog-information", "i"},
    {"eye.slash", "view-hidden", "◌"},
    {"arrow.uturn.backward", "edit-undo", "↶"},
    {"aspectratio", "transform-crop", "▭"},
    {"level", "transform-rotate", "⊖"},
    {"arrow.left.and.right.righttriangle.left.righttriangle.right", "object-flip-horizontal", "⇋"},
    {"exclamationmark.triangle", "dialog-warning", "⚠"},
    {"camera.filters", "color-management", "◑"},
    {"photo.on.rectangle.angled", "image-x-generic", "▣"},
};

// Searches from the top and the first match wins, so a second row for the same symbol has no
// effect. The symbols that appear twice carry equal rows; change both together.
const Entry* entryOf(const QString& symbol)
{
    for (const Entry& entry : table)
        if (symbol == QLatin1String(entry.symbol))
            return &entry;
    return nullptr;
}

// Paints one square glyph pixmap. `side` is in logical pixels and `ratio` is the device pixel
// ratio: side 22 at ratio 2 gives a 44 by 44 pixmap that is still laid out as 22.
QPixmap paintGlyph(const QString& glyph, int side, qreal ratio)
{
    QPixmap pixmap(qRound(side * ratio), qRound(side * ratio));
    // Set before the painter is opened, so that the coordinates below are logical pixels at either
    // ratio.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(110, 110, 118);
    // The 1.2 wide pen reaches 0.6 beyond this rectangle; the inset of 1.5 keeps the stroke within
    // the pixmap.
    const QRectF frame(1.5, 1.5, side - 3.0, side - 3.0);
    painter.setPen(QPen(ink, 1.2));
    painter.drawRoundedRect(frame, side / 5.0, side / 5.0);
    QFont font = painter.font();
    // Integer arithmetic: sides 16, 22 and 32 give 10, 13 and 20 pixels. The lower bound of 6
    // keeps the font size valid for tiny sides.
    font.setPixelSize(qMax(6, side * 5 / 8));
    painter.setFont(font);
    painter.drawText(frame, Qt::AlignCenter, glyph);
    return pixmap;
}

} // namespace

QString themeName(const QString& symbol)
{
    const Entry* entry = entryOf(symbol);
    return entry ? QString::fromLatin1(entry->theme) : symbol;
}

QIcon fallback(const QString& symbol)
{
    const Entry* entry = entryOf(symbol);
    // A symbol without a row shows its first letter in upper case; an empty name leaves just the
    // frame.
    const QString glyph = entry ? QString::fromUtf8(entry->glyph) : symbol.left(1).toUpper();
    QIcon icon;
    // Six pixmaps, three sizes at two ratios, let QIcon pick a close match instead of scaling a
    // single one.
    for (const int side : {16, 22, 32})
        for (const qreal ratio : {1.0, 2.0})
            icon.addPixmap(paintGlyph(glyph, side, ratio));
    return icon;
}

QIcon icon(const QString& symbol)
{
    // The cache has no lock, so calls belong on the GUI thread, which the pixmap painting needs as
    // well.
    static QHash<QString, QIcon> cache;
    if (const auto found = cache.constFind(symbol); found != cache.constEnd())
        return *found;
    const QString name = themeName(symbol);
    // The choice between theme icon and fallback is made on the first request for a symbol and
    // then kept.
    QIcon result = QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : fallback(symbol);
    cache.insert(symbol, result);
    return result;
}

} // namespace kestrune::Symbols
