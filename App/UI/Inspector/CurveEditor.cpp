/*
 * Maps the pointer to curve points and writes them to the session during a drag. A press sets
 * pressed_ and start_; the first drag() that finds a session and a non-empty square picks or
 * inserts a point and keeps its index in dragging_. Later moves use that index on the list read
 * afresh from the recipe. Release, hiding or a coming session change leads to end(), which hands
 * the index and the last position to the session and clears the index. Painting reads the same
 * recipe, so the editor holds no copy of the curve.
 */
#include "UI/Inspector/CurveEditor.hpp"

#include "Ardenhue/ToneCurve.hpp"
#include "Imaging/EditSession.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

namespace {

// The square's corner radius and the points' diameter, in points.
constexpr double cornerRadius = 6;
constexpr double pointDiameter = 10;
constexpr int tableSize = 128;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

} // namespace

// MARK: The point rules

CurveEditor::Grab CurveEditor::grabOrInsert(const std::vector<Point>& points, const Point& s)
{
    if (!points.empty()) {
        std::size_t nearest = 0;
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double d = std::hypot(points[i].x - s.x, points[i].y - s.y);
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
        // Strictly nearer: with a point at (0.5, 0.5), a press at (0.53, 0.54) is 0.05 away and
        // grabs it, while one at (0.5, 0.6) is 0.1 away and inserts.
        if (best < grabDistance)
            return {nearest, std::nullopt};
    }
    std::vector<Point> list = points;
    list.push_back(s);
    std::stable_sort(list.begin(), list.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    // The sort may have moved the new point, so its index is searched for. It has no twin in the
    // list, since an equal point would have been at distance 0 and grabbed above. With points at x
    // 0 and 1, a press at (0.4, 0.7) gives index 1.
    const auto found = std::find(list.begin(), list.end(), s);
    return {static_cast<std::size_t>(found - list.begin()), std::move(list)};
}

// For x values 0, 0.5 and 1, point 1 may take 0.01 to 0.99. Neighbours less than 0.02 apart make
// the pair cross, so callers must not assume that lower <= upper.
std::pair<double, double> CurveEditor::neighbourBounds(const std::vector<Point>& points, std::size_t index)
{
    const double lower = index > 0 ? points[index - 1].x + neighbourGap : 0.0;
    const double upper = index + 1 < points.size() ? points[index + 1].x - neighbourGap : 1.0;
    return {lower, upper};
}

std::optional<std::vector<Point>> CurveEditor::moved(const std::vector<Point>& points, std::size_t index,
                                                     const Point& location)
{
    if (index >= points.size())
        return std::nullopt;
    const auto [lower, upper] = neighbourBounds(points, index);
    double x = std::clamp(location.x, 0.0, 1.0);
    // Two steps instead of std::clamp, whose behaviour is undefined when the lower bound exceeds
    // the upper. Here the later min decides: neighbours at 0.5 and 0.51 give bounds of 0.51 and
    // 0.5, and x becomes 0.5.
    x = std::max(x, lower);
    x = std::min(x, upper);
    const double y = std::clamp(location.y, 0.0, 1.0);
    std::vector<Point> list = points;
    list[index] = {x, y};
    return list;
}

QColor CurveEditor::channelColor(int channel, const QPalette& palette)
{
    switch (channel) {
    case 1: return QColor(255, 59, 48);
    case 2: return QColor(40, 205, 65);
    case 3: return QColor(0, 122, 255);
    default: return labelColor(LabelColor::primary, palette);
    }
}

RecipeChanges::CurveChannel CurveEditor::curveChannel(int channel)
{
    switch (channel) {
    case 1: return RecipeChanges::CurveChannel::red;
    case 2: return RecipeChanges::CurveChannel::green;
    case 3: return RecipeChanges::CurveChannel::blue;
    default: return RecipeChanges::CurveChannel::master;
    }
}

// MARK: The widget

CurveEditor::CurveEditor(EditSession& session, QWidget* parent) : CurveEditor(*new SessionLink(session), parent)
{
    // The editor's own link, bound to this one session for the editor's life.
    link_->setParent(this);
}

CurveEditor::CurveEditor(SessionLink& link, QWidget* parent) : QWidget(parent), link_(&link)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(tr("Curves"));
    connect(&link, &SessionLink::recipeChanged, this, qOverload<>(&QWidget::update));
    // Has to run while the link still holds the old session, because end() asks the link for it.
    connect(&link, &SessionLink::sessionAboutToChange, this, &CurveEditor::endDrag);
}

EditSession* CurveEditor::session() const { return link_ ? link_->session() : nullptr; }

void CurveEditor::setChannel(int channel)
{
    if (channel_ == channel)
        return;
    channel_ = channel;
    update();
}

QRectF CurveEditor::square() const
{
    // Inset so that the points on the square's edges are drawn whole.
    const double side = std::max(0.0, std::min(width(), height()) - 2 * margin);
    // A 240 by 240 widget gives a side of 228 at (6, 6). A widget 12 points or less across gives
    // an empty square, which drag() rejects.
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side);
}

QSize CurveEditor::sizeHint() const { return {240, 240}; }

QSize CurveEditor::minimumSizeHint() const { return {80, 80}; }

// Returns a reference into the session's recipe, or to a shared empty list without a session. Copy
// the list before writing to the curve, as drag() does.
const std::vector<Point>& CurveEditor::points() const
{
    static const std::vector<Point> none;
    EditSession* s = session();
    return s ? RecipeChanges::curve(s->recipe(), curveChannel(channel_)).points : none;
}

void CurveEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Layouts that do not ask for the height for a width (a scroll area's column, an animated
    // section) still get a square: the height follows the width the column gives.
    if (parentWidget() && parentWidget()->layout() && height() != width())
        setFixedHeight(width());
}

void CurveEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF sq = square();
    const double w = sq.width();
    const double h = sq.height();
    painter.translate(sq.topLeft());
    const QColor primary = labelColor(LabelColor::primary, palette());
    const QColor color = channelColor(channel_, palette());

    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(primary, 0.05));
    painter.drawRoundedRect(QRectF(0, 0, w, h), cornerRadius, cornerRadius);

    QPainterPath grid;
    for (double f : {0.25, 0.5, 0.75}) {
        grid.moveTo(f * w, 0);
        grid.lineTo(f * w, h);
        grid.moveTo(0, f * h);
        grid.lineTo(w, f * h);
    }
    // The diagonal marks where output equals input. Widget y grows downwards, so it runs from (0,
    // h), the curve's (0, 0), to (w, 0), its (1, 1).
    grid.moveTo(0, h);
    grid.lineTo(w, 0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(primary, 0.1), 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawPath(grid);

    const std::vector<Point>& list = points();
    std::vector<ardenhue::Float2> floats;
    floats.reserve(list.size());
    for (const Point& p : list)
        floats.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    const std::vector<float> table = ardenhue::ToneCurve(std::move(floats)).table(tableSize);
    QPolygonF curve;
    curve.reserve(tableSize);
    // Dividing by 127 rather than 128 puts the last sample on the right edge. Table values grow
    // upwards and widget y downwards: with h = 228, a value of 0.25 lands at y = 171.
    for (int i = 0; i < tableSize; ++i)
        curve << QPointF(double(i) / (tableSize - 1) * w, (1 - double(table[static_cast<std::size_t>(i)])) * h);
    QPen curvePen(color, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    curvePen.setMiterLimit(10);
    painter.setPen(curvePen);
    painter.drawPolyline(curve);

    // The rim lies inside the circle's edge: the stroke's centre line is half its width in.
    const double rim = 1.5;
    // 10 - 1.5 = 8.5 for the path; half the stroke on either side brings the drawn width back to
    // 10.
    const double d = pointDiameter - rim;
    painter.setPen(QPen(color, rim));
    painter.setBrush(palette().color(QPalette::Window));
    for (const Point& p : list)
        painter.drawEllipse(QRectF(p.x * w - d / 2, (1 - p.y) * h - d / 2, d, d));
}

void CurveEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || pressed_) {
        event->ignore();
        return;
    }
    const QPointF at = event->position() - square().topLeft();
    const QRectF sq = square();
    if (at.x() < 0 || at.y() < 0 || at.x() > sq.width() || at.y() > sq.height()) {
        event->ignore();
        return;
    }
    pressed_ = true;
    start_ = at;
    last_ = at;
    dragging_.reset();
    // A press is already a change: a new point appears, or the grabbed one moves towards the
    // pointer within its bounds, without waiting for a mouse move.
    drag(at, start_);
    event->accept();
}

void CurveEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_) {
        event->ignore();
        return;
    }
    last_ = event->position() - square().topLeft();
    drag(last_, start_);
    event->accept();
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Cleared before end(), so that an endDrag() reached while the session reacts finds no drag
    // and does not close it a second time.
    pressed_ = false;
    end(event->position() - square().topLeft());
    event->accept();
}

void CurveEditor::hideEvent(QHideEvent* event)
{
    // A drag whose release will not arrive (the section collapsed under the pointer, say) ends
    // where the pointer was last, so the session is not left inside a drag.
    endDrag();
    QWidget::hideEvent(event);
}

void CurveEditor::endDrag()
{
    if (!pressed_)
        return;
    pressed_ = false;
    end(last_);
}

void CurveEditor::drag(const QPointF& location, const QPointF& start)
{
    const QRectF sq = square();
    const double w = sq.width();
    const double h = sq.height();
    if (w <= 0 || h <= 0)
        return;
    const RecipeChanges::CurveChannel channel = curveChannel(channel_);
    EditSession* s = session();
    if (!s)
        return;
    std::vector<Point> list = points();
    // The point is picked once per drag, from the start position. An insertion is written to the
    // session at once, because later calls read the list back from the recipe and apply the stored
    // index to it.
    if (!dragging_) {
        const Grab grab = grabOrInsert(list, {start.x() / w, 1 - start.y() / h});
        dragging_ = grab.index;
        if (grab.inserted) {
            list = *grab.inserted;
            s->dragCurve(channel, list);
        }
    }
    if (auto next = moved(list, *dragging_, {location.x() / w, 1 - location.y() / h}))
        s->dragCurve(channel, *next);
}

void CurveEditor::end(const QPointF& location)
{
    const QRectF sq = square();
    // Without a grabbed point, as after a press with no session, the index is the largest size_t,
    // which lies outside any list.
    const std::size_t index = dragging_.value_or(std::numeric_limits<std::size_t>::max());
    // endCurveDrag removes an inner point dropped far outside, then closes the drag as "Curves".
    if (EditSession* s = session())
        s->endCurveDrag(curveChannel(channel_), index, {location.x(), location.y()},
                        Rect(0, 0, sq.width(), sq.height()));
    dragging_.reset();
}

} // namespace kestrune
