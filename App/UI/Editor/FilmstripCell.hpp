// One thumbnail of the filmstrip, drawn from back to front: a faint placeholder fill, the picture
// filling the cell (cropped to its square), clipped to a rounded outline of radius 3, and the
// accent border of the open photo's cell, 2.5 points wide inside that outline.
#pragma once

#include <QStyledItemDelegate>

namespace kestrune {

class FilmstripView;

class FilmstripCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit FilmstripCell(FilmstripView* strip);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    FilmstripView* strip_;
};

} // namespace kestrune
