/*
 * Draws a filmstrip cell on demand: painting asks the strip for the row's square picture, which
 * may start a thumbnail request, and the placeholder stands alone until the result repaints the
 * cell.
 */
#include "UI/Editor/FilmstripCell.hpp"

#include "UI/Editor/FilmstripView.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrune {

FilmstripCell::FilmstripCell(FilmstripView* strip) : QStyledItemDelegate(strip), strip_(strip) {}

QSize FilmstripCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The same size for every row, which the strip relies on for its uniform item sizes and for
    // skipping layout on role-only changes.
    return {FilmstripView::cellSide, FilmstripView::cellSide};
}

void FilmstripCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRectF cell = QRectF(option.rect.topLeft(), QSizeF(FilmstripView::cellSide, FilmstripView::cellSide));
    const double radius = FilmstripView::cornerRadius;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath outline;
    outline.addRoundedRect(cell, radius, radius);
    painter->setClipPath(outline);

    QColor placeholder = option.palette.color(QPalette::WindowText);
    placeholder.setAlphaF(0.06f);
    painter->fillRect(cell, placeholder);

    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Device pixels, so a ratio of 2 asks for twice the cell's side; the strip rescales its kept
    // square when this number changes.
    const int side = int(std::lround(FilmstripView::cellSide * ratio));
    const QImage picture = strip_->picture(index.row(), side);
    if (!picture.isNull())
        painter->drawImage(cell, picture);

    if (index.data(FilmstripModel::currentRole).toBool()) {
        // Inside the outline: the pen's middle runs half its width in.
        const double half = FilmstripView::borderWidth / 2;
        const QRectF inner = cell.adjusted(half, half, -half, -half);
        painter->setClipping(false);
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), FilmstripView::borderWidth));
        painter->setBrush(Qt::NoBrush);
        // The radius shrinks with the inset: 3 less 1.25 gives 1.75 at the pen's middle, so the
        // border's outer edge follows the outline.
        painter->drawRoundedRect(inner, std::max(0.0, radius - half), std::max(0.0, radius - half));
    }
    // The view's painter goes on to other cells, so the clip, hints and pen must not outlast this
    // one.
    painter->restore();
}

} // namespace kestrune
