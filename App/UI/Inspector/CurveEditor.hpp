// The square tone-curve editor of the curves section: draws one channel's curve over a grid and
// lets the pointer add, move and remove its control points. Live writes go through the edit
// session while the pointer is down; the release makes the one undo step "Curves".
#pragma once

#include "Imaging/RecipeChanges.hpp"
#include "Platform/Geometry.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class QPalette;

namespace kestrune {

class EditSession;
class SessionLink;

class CurveEditor : public QWidget {
    Q_OBJECT

public:
    /// A press nearer than this (in curve units, the square counting as 1 × 1) grabs a point.
    static constexpr double grabDistance = 0.06;
    /// How close a dragged point may come to its neighbours' x.
    static constexpr double neighbourGap = 0.01;
    /// The room around the square, in points, where the points on its edges overhang.
    static constexpr double margin = 6;

    /// What a press does to a list: the point it grabs, or the list with a point inserted there.
    struct Grab {
        std::size_t index = 0;
        /// The list with the new point, sorted by x; none when an existing point was grabbed.
        std::optional<std::vector<Point>> inserted;
    };
    /// Grabs the point nearest to `s` (curve units, not clamped) when it lies nearer than
    /// `grabDistance`, the first in list order winning a tie; otherwise inserts `s`, sorting by x
    /// with a stable sort (after points of equal x), and grabs the first point equal to it.
    static Grab grabOrInsert(const std::vector<Point>& points, const Point& s);
    /// The range of x that point `index` may take: its left neighbour's x + 0.01 (0 for the first
    /// point) to its right neighbour's x − 0.01 (1 for the last).
    static std::pair<double, double> neighbourBounds(const std::vector<Point>& points, std::size_t index);
    /// The list with point `index` moved to `location` (curve units): x clamped to 0...1, then
    /// to the neighbour bounds with the upper bound winning when they cross, y clamped to 0...1.
    /// None for an index outside the list.
    static std::optional<std::vector<Point>> moved(const std::vector<Point>& points, std::size_t index,
                                                   const Point& location);

    /// The colour of a channel's curve and point rims: the primary label colour for 0 (and any
    /// value outside 1...3), red, green and blue for 1, 2 and 3.
    static QColor channelColor(int channel, const QPalette& palette);
    /// The channel number as the session's curve (any value outside 1...3 is the master curve).
    static RecipeChanges::CurveChannel curveChannel(int channel);

    explicit CurveEditor(EditSession& session, QWidget* parent = nullptr);
    /// Edits the curves of the session `link` holds; a drag under way when the link moves ends
    /// on the session it began on.
    explicit CurveEditor(SessionLink& link, QWidget* parent = nullptr);

    int channel() const { return channel_; }
    /// Shows another channel's curve; a drag in progress is not moved to it.
    void setChannel(int channel);

    /// The square the editor draws in and takes the pointer over, centred in the widget and
    /// inset by `margin`.
    QRectF square() const;
    /// The index of the point being dragged, or none.
    std::optional<std::size_t> dragging() const { return dragging_; }
    /// The points of the channel shown, from the session's recipe (none without a session).
    const std::vector<Point>& points() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One change of the drag at `location`, started at `start` (both in the square's coordinates).
    void drag(const QPointF& location, const QPointF& start);
    // The release at `location`.
    void end(const QPointF& location);
    // Ends a drag whose release will not arrive where the pointer was last.
    void endDrag();
    EditSession* session() const;

    QPointer<SessionLink> link_;
    int channel_ = 0;
    std::optional<std::size_t> dragging_;
    bool pressed_ = false;
    QPointF start_;
    QPointF last_;
};

} // namespace kestrune
