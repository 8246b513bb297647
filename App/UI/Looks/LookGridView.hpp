// One titled group of look cells: a list view in icon mode that wraps its cells into adaptive
// columns (at least 112 points wide, 10 points apart, rows 12 points apart) and takes exactly the
// height of its rows, so the page's one scroll area scrolls every group together.
#pragma once

#include "UI/Looks/LookGridModel.hpp"

#include <QListView>

namespace kestrune {

class LookCell;

class LookGridView : public QListView {
    Q_OBJECT

public:
    static constexpr int minimumCellWidth = 112;
    static constexpr int columnSpacing = 10;
    static constexpr int rowSpacing = 12;

    explicit LookGridView(QWidget* parent = nullptr);

    LookGridModel& gridModel() { return *model_; }
    const LookGridModel& gridModel() const { return *model_; }
    LookCell& cell() { return *cell_; }

    /// Columns and cell width for a width: as many columns of at least 112 points (and their
    /// spacing) as fit.
    static int columns(int width);
    static int cellWidth(int width);
    /// The width of one grid square (a cell and its spacing).
    static int gridWidth(int width);
    /// The height the rows of `count` cells take at a width.
    static int fittedHeight(int count, int width);
    /// Lays the cells out for the current width and fits the height to them.
    void relayout();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return fittedHeight(model_->rowCount(), width); }
    QSize sizeHint() const override;

signals:
    /// A primary click on a cell.
    void chosen(const LookGridModel::Item& item);
    /// A secondary click on a cell, at a global position.
    void menuRequested(const LookGridModel::Item& item, const QPoint& globalPos);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    LookGridModel* model_;
    LookCell* cell_;
};

} // namespace kestrune
