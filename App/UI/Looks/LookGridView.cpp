#include "UI/Looks/LookGridView.hpp"

#include "UI/Looks/LookCell.hpp"

#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

namespace kestrune {

LookGridView::LookGridView(QWidget* parent)
    : QListView(parent), model_(new LookGridModel(this)), cell_(new LookCell(this))
{
    setModel(model_);
    setItemDelegate(cell_);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(0);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);

    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit chosen(model_->items().at(static_cast<std::size_t>(index.row())));
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid())
            emit menuRequested(model_->items().at(static_cast<std::size_t>(index.row())), viewport()->mapToGlobal(pos));
    });
    connect(model_, &QAbstractItemModel::modelReset, this, &LookGridView::relayout);
}

// The list view wraps a row before a grid square that would end exactly at its right edge, so
// the squares share one point less than the width.
int LookGridView::gridWidth(int width) { return std::max(1, (width - 1) / columns(width)); }

int LookGridView::columns(int width) { return std::max(1, (width - 1) / (minimumCellWidth + columnSpacing)); }

int LookGridView::cellWidth(int width) { return std::max(1, gridWidth(width) - columnSpacing); }

int LookGridView::fittedHeight(int count, int width)
{
    if (count <= 0)
        return 0;
    const int cols = columns(width);
    const int rows = (count + cols - 1) / cols;
    return rows * (LookCell::cellHeight(cellWidth(width)) + rowSpacing);
}

void LookGridView::relayout()
{
    const int width = std::max(1, viewport()->width());
    // Every grid square holds one cell with half the spacing on either side, so the columns fill
    // the width and the rows stand 12 points apart.
    cell_->setCellWidth(cellWidth(width));
    setGridSize(QSize(gridWidth(width), LookCell::cellHeight(cellWidth(width)) + rowSpacing));
    const int height = fittedHeight(model_->rowCount(), width);
    if (this->height() != height)
        setFixedHeight(height);
    doItemsLayout();
}

QSize LookGridView::sizeHint() const
{
    const int width = std::max(minimumCellWidth, this->width());
    return {width, fittedHeight(model_->rowCount(), width)};
}

void LookGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        relayout();
}

void LookGridView::wheelEvent(QWheelEvent* event)
{
    // The page scrolls, not the grid.
    event->ignore();
}

} // namespace kestrune
