/*
 * Draws one look as a grid cell: picture box, ring, favourite heart, then a name row with an
 * optional matched mark. The content comes from the model index's roles, while the cell width is
 * kept here and used by both sizeHint and paint. Both derive the box height by rounding width over
 * aspect, so the reserved size and the painting agree. Symbols are made as one-colour pixmaps at
 * the painter's device ratio.
 */
#include "UI/Looks/LookCell.hpp"

#include "LUT/StockLookNames.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace kestrune {

namespace {

// The symbol as a silhouette of one colour: the icon theme's icon, else the symbol's own glyph
// (the framed fallback of `Symbols` would show as a box at this size).
QPixmap tinted(const QString& symbol, const QString& glyph, int side, qreal ratio, const QColor& color)
{
    QPixmap pixmap;
    if (QIcon::hasThemeIcon(Symbols::themeName(symbol))) {
        pixmap = Symbols::icon(symbol).pixmap(QSize(side, side), ratio);
    } else {
        // The size is in device pixels: side 12 at ratio 2 gives a 24 by 24 pixmap that still
        // draws as 12 by 12.
        pixmap = QPixmap(qRound(side * ratio), qRound(side * ratio));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = textFont(TextStyle::caption2);
        font.setPixelSize(side);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, glyph);
    }
    QPainter painter(&pixmap);
    // SourceIn keeps the coverage already in the pixmap and replaces its colour, so the black pen
    // used above does not show. The new colour's own alpha scales that coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

const QString heartGlyph = QStringLiteral("\u2665");
const QString scopeGlyph = QStringLiteral("\u25CE");

int symbolSide(TextStyle style) { return QFontMetrics(textFont(style)).height(); }

} // namespace

QString lookDisplayName(const LookAsset& look)
{
    const QString stored = QString::fromStdString(look.name);
    return look.kind == LookAsset::Kind::stock ? StockLookNames::name(look.id, stored) : stored;
}

LookCell::LookCell(QObject* parent) : QStyledItemDelegate(parent) {}

// A floor of 1 keeps zero and negative widths out of the size arithmetic.
void LookCell::setCellWidth(int width) { cellWidth_ = std::max(1, width); }

int LookCell::cellHeight(int width)
{
    const int box = static_cast<int>(std::lround(width / aspect));
    return box + rowSpacing + QFontMetrics(textFont(TextStyle::callout)).height();
}

std::string LookCell::taskKey(const std::string& baseKey, const std::string& recipeLookKey,
                              const std::optional<LookAsset>& look, std::int64_t revision)
{
    // Without a look the hash part reads "none": base "a", recipe "b" and revision 3 give
    // "a-b-none-3".
    return baseKey + "-" + recipeLookKey + "-" + (look ? look->cubeHash : std::string("none")) + "-" +
           std::to_string(revision);
}

QSize LookCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {cellWidth_, cellHeight(cellWidth_)};
}

void LookCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette& palette = option.palette;
    const QColor primary = palette.color(QPalette::WindowText);
    // A 160 wide cell in a 200 wide rect starts 20 in from the left; in a 100 wide rect the box
    // shrinks to 100.
    const int width = std::min(cellWidth_, option.rect.width());
    const QRectF box(option.rect.left() + (option.rect.width() - width) / 2.0, option.rect.top(), width,
                     std::round(width / aspect));

    // The picture box: a faint backing, the thumbnail filling it, cut by the rounded clip.
    QPainterPath clip;
    clip.addRoundedRect(box, 6, 6);
    QColor backing = primary;
    backing.setAlphaF(0.06f);
    painter->fillPath(clip, backing);
    const QImage picture = index.data(pictureRole).value<QImage>();
    if (!picture.isNull()) {
        // The inner save keeps the clip off the ring, heart and name drawn later.
        painter->save();
        painter->setClipPath(clip);
        // Scaled until both sides cover the box, then centred: a 300 by 200 picture in a 100 by
        // 100 box becomes 150 by 100, and the clip cuts 25 from the left and right.
        const QSizeF fill = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - fill.width() / 2, box.center().y() - fill.height() / 2, fill.width(),
                            fill.height());
        painter->drawImage(target, picture);
        painter->restore();
    }

    // The ring, stroked inside the box's edge.
    const bool selected = index.data(selectedRole).toBool();
    QColor ring = selected ? palette.color(QPalette::Highlight) : primary;
    if (!selected)
        ring.setAlphaF(0.08f);
    const double ringWidth = selected ? 3 : 1;
    QPainterPath inner;
    // A pen straddles its path, so the path moves in by half the width: a ring of 3 gives an inset
    // of 1.5 and a radius of 4.5, and its outer edge meets the box.
    inner.addRoundedRect(box.adjusted(ringWidth / 2, ringWidth / 2, -ringWidth / 2, -ringWidth / 2), 6 - ringWidth / 2,
                         6 - ringWidth / 2);
    painter->strokePath(inner, QPen(ring, ringWidth));

    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    // The heart of a favourite, white over a soft dark edge, inset 6 points at the top trailing corner.
    if (index.data(favoriteRole).toBool()) {
        const int side = symbolSide(TextStyle::caption2);
        const QPointF at(box.right() - 6 - side, box.top() + 6);
        const QPixmap shadow = tinted(QStringLiteral("heart.fill"), heartGlyph, side, ratio, QColor(0, 0, 0, 84));
        for (const QPointF offset : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            painter->drawPixmap(at + offset, shadow);
        painter->drawPixmap(at, tinted(QStringLiteral("heart.fill"), heartGlyph, side, ratio, Qt::white));
    }

    // The name row: one line, cut short with an ellipsis, then the matched mark.
    const QFont font = textFont(TextStyle::callout);
    const QFontMetrics metrics(font);
    const int rowTop = static_cast<int>(box.bottom()) + rowSpacing;
    const bool matched = index.data(matchedRole).toBool();
    const int markSide = matched ? symbolSide(TextStyle::caption2) : 0;
    // Room for the mark is taken before eliding, so a long name still leaves space: width 160 with
    // a mark of 14 leaves 142 for the name.
    const int nameWidth = std::max(0, width - (matched ? markSide + 4 : 0));
    const QString name = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameWidth);
    painter->setFont(font);
    painter->setPen(primary);
    const QRect nameRect(static_cast<int>(box.left()), rowTop, nameWidth, metrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, name);
    if (matched) {
        // Measured from the text as drawn, so a short name has its mark right beside it rather
        // than at the cell's edge.
        const int left = static_cast<int>(box.left()) + metrics.horizontalAdvance(name) + 4;
        const QPointF at(left, rowTop + (metrics.height() - markSide) / 2.0);
        painter->drawPixmap(at, tinted(QStringLiteral("scope"), scopeGlyph, markSide, ratio,
                                       labelColor(LabelColor::secondary, palette)));
    }
    painter->restore();
}

} // namespace kestrune
