/*
 * Draws the crop frame and its marks over the canvas and turns mouse drags on them into writes of
 * the session's crop draft. A press picks a handle by hit test, moves compute a new rectangle from
 * the one the drag began with, and a release or a hide ends the drag. Draft and image rectangle
 * changes come back as signals that rebuild the mask and repaint the overlay and its dimming
 * sibling. Painting, hit testing and the mask all start from the same selection rectangle, so they
 * agree on where a handle lies.
 */
#include "UI/Editor/CropOverlay.hpp"

#include "Imaging/CanvasController.hpp"
#include "Imaging/EditSession.hpp"
#include "UI/ImageCanvas.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace kestrune {

using cropgeometry::Handle;

namespace {

// A square is centred on its handle's point, so with a side of 44 it reaches 22 points past the
// frame's edge.
constexpr double half = CropOverlay::handleSide / 2;
constexpr double armLength = 18;
constexpr double armWidth = 4;
constexpr double capsuleLength = 26;
constexpr double capsuleWidth = 4;

// The order carries meaning: painting walks these arrays forwards and `handleAt` backwards, so
// moving an entry changes which handle wins an overlap.
constexpr std::array<Handle, 4> corners{Handle::tl, Handle::tr, Handle::bl, Handle::br};
constexpr std::array<Handle, 4> edges{Handle::l, Handle::r, Handle::t, Handle::b};

QRectF toQRectF(const Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }

QRectF handleSquare(Handle handle, const Rect& selection)
{
    const Point p = cropgeometry::handlePoint(handle, selection);
    return {p.x - half, p.y - half, CropOverlay::handleSide, CropOverlay::handleSide};
}

// The finite tests are needed because an infinite size would pass the comparison with 0. The zero
// rectangle used when the controller is gone fails here too, which makes the callers skip their
// work.
bool usable(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height) && r.size.width > 0 && r.size.height > 0;
}

Qt::CursorShape cursorFor(Handle handle)
{
    switch (handle) {
    case Handle::move: return Qt::SizeAllCursor;
    case Handle::tl:
    case Handle::br: return Qt::SizeFDiagCursor;
    case Handle::tr:
    case Handle::bl: return Qt::SizeBDiagCursor;
    case Handle::l:
    case Handle::r: return Qt::SizeHorCursor;
    case Handle::t:
    case Handle::b: return Qt::SizeVerCursor;
    }
    return Qt::ArrowCursor;
}

} // namespace

// The layers that take no clicks: the dimming outside the selection and the thirds.
class CropOverlay::Shade : public QWidget {
public:
    Shade(CropOverlay& overlay, QWidget* parent) : QWidget(parent), overlay_(overlay)
    {
        // The shade lies above the canvas and has no mask of its own, so without this it would
        // take the presses that the overlay's mask lets through.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The image rectangle and the selection are in the overlay's coordinates; they serve here
        // unchanged because both widgets have the same parent and geometry.
        const Rect img = overlay_.controller_ ? overlay_.controller_->imageRect() : Rect(0, 0, 0, 0);
        if (!usable(img))
            return;
        const QRectF selection = toQRectF(overlay_.selection());
        QPainter painter(this);
        const QColor dim = QColor::fromRgbF(0, 0, 0, 0.55f);
        const QRectF picture = toQRectF(img);
        // For a 400 by 300 picture at the origin and a selection of 200 by 150 at (100, 50), the
        // bands are 400 by 50 above, 400 by 100 below and 100 by 150 on either side. They must not
        // overlap, as a translucent colour painted twice comes out darker.
        if (picture.contains(selection)) {
            // The even-odd fill of a rectangle inside another is the four bands around it;
            // filled as plain rectangles it costs a fraction of the path.
            painter.fillRect(QRectF(picture.left(), picture.top(), picture.width(), selection.top() - picture.top()),
                             dim);
            painter.fillRect(
                QRectF(picture.left(), selection.bottom(), picture.width(), picture.bottom() - selection.bottom()),
                dim);
            painter.fillRect(
                QRectF(picture.left(), selection.top(), selection.left() - picture.left(), selection.height()), dim);
            painter.fillRect(
                QRectF(selection.right(), selection.top(), picture.right() - selection.right(), selection.height()),
                dim);
        } else {
            // Reached when the selection sticks out of the picture, if only by a rounding error: a
            // band would then have a negative width or height.
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            path.addRect(picture);
            path.addRect(selection);
            painter.fillPath(path, dim);
        }

        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(1, 1, 1, 0.45f), 0.5);
        painter.setPen(pen);
        for (const double f : {1.0 / 3.0, 2.0 / 3.0}) {
            const double x = selection.left() + selection.width() * f;
            const double y = selection.top() + selection.height() * f;
            painter.drawLine(QPointF(x, selection.top()), QPointF(x, selection.bottom()));
            painter.drawLine(QPointF(selection.left(), y), QPointF(selection.right(), y));
        }
    }

private:
    // A plain reference is enough, since the overlay's destructor deletes the shade.
    CropOverlay& overlay_;
};

CropOverlay::CropOverlay(EditSession& session, CanvasController& controller, ImageCanvas& canvas, QWidget* parent)
    : QWidget(parent), session_(session), sessionAlive_(&session), controller_(&controller), canvas_(&canvas)
{
    setObjectName(QStringLiteral("cropOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Gives a drag something to measure against before the first paint.
    paintedImageRect_ = controller.imageRect();
    if (parent)
        placeShade();

    connect(&session, &EditSession::cropDraftChanged, this, &CropOverlay::refresh);
    // Leaving crop mode ends a running drag; entering it repairs the draft. The draft is written
    // only if mending changes it, so a sound one causes no write.
    connect(&session, &EditSession::isCroppingChanged, this, [this] {
        finishDrag();
        if (session_.isCropping() && cropgeometry::needsMending(session_.cropDraft()))
            session_.setCropDraft(cropgeometry::mended(session_.cropDraft()));
    });
    connect(&controller, &CanvasController::imageRectChanged, this, &CropOverlay::refresh);
    // Crop mode that started from a recipe with a broken crop or aspect works on the mended one.
    if (session.isCropping() && cropgeometry::needsMending(session.cropDraft()))
        session.setCropDraft(cropgeometry::mended(session.cropDraft()));
    updateMask();
}

CropOverlay::~CropOverlay()
{
    // The shade is a sibling and belongs to the common parent, so Qt would not remove it together
    // with the overlay. If the parent has already deleted it, the guarded pointer is null and the
    // delete does nothing.
    finishDrag();
    delete shade_.data();
}

void CropOverlay::finishDrag()
{
    // Only a drag that opened a live step closes one; a click without movement leaves the session
    // alone.
    const bool live = drag_ && drag_->live;
    // Cleared before `endDrag`, so that a signal leading back here finds no drag and does not end
    // it twice.
    drag_.reset();
    if (live && sessionAlive_)
        session_.endDrag("Crop");
}

QWidget* CropOverlay::shade() const { return shade_.data(); }

Rect CropOverlay::selection() const
{
    // Without a controller the result is meaningless, so callers test the image rectangle before
    // they use the selection.
    const Rect img = controller_ ? controller_->imageRect() : Rect(0, 0, 0, 0);
    return cropgeometry::selectionRect(cropgeometry::mended(session_.cropDraft()).crop, img);
}

std::optional<Handle> CropOverlay::handleAt(const QPointF& position) const
{
    const Rect img = controller_ ? controller_->imageRect() : Rect(0, 0, 0, 0);
    if (!usable(img))
        return std::nullopt;
    const Rect s = selection();
    // With a selection of 40 by 200 at the origin, the point (10, 5) lies in the top-left square
    // (-22 to 22 both ways) and in the top edge's (x from -2 to 42). Edges are tested first, so it
    // drags the top edge.
    for (auto it = edges.rbegin(); it != edges.rend(); ++it)
        if (handleSquare(*it, s).contains(position))
            return *it;
    for (auto it = corners.rbegin(); it != corners.rend(); ++it)
        if (handleSquare(*it, s).contains(position))
            return *it;
    // The frame comes last, or it would take the presses on those parts of the handle squares that
    // lie inside it.
    if (toQRectF(s).contains(position))
        return Handle::move;
    return std::nullopt;
}

void CropOverlay::refresh()
{
    updateMask();
    update();
    if (shade_)
        shade_->update();
}

void CropOverlay::updateMask()
{
    QRegion region;
    const Rect img = controller_ ? controller_->imageRect() : Rect(0, 0, 0, 0);
    if (usable(img)) {
        const Rect s = selection();
        // `toAlignedRect` rounds outwards, so partly covered pixels stay inside the mask: a span
        // from 10.3 to 50.6 becomes 10 to 51.
        region += toQRectF(s).toAlignedRect();
        for (const Handle h : corners)
            region += handleSquare(h, s).toAlignedRect();
        for (const Handle h : edges)
            region += handleSquare(h, s).toAlignedRect();
    }
    // An empty mask would mean "no mask" (the whole widget); a one-pixel region off the widget
    // keeps it taking no clicks at all before the canvas has drawn.
    if (region.isEmpty())
        region = QRegion(-2, -2, 1, 1);
    // The region is never empty here while `mask_` starts empty, so the first call sets a mask;
    // later calls do so only when the outline has changed.
    if (region == mask_)
        return;
    mask_ = region;
    setMask(region);
}

void CropOverlay::placeShade()
{
    QWidget* parent = parentWidget();
    if (!parent) {
        delete shade_.data();
        return;
    }
    if (!shade_)
        shade_ = new Shade(*this, parent);
    else if (shade_->parentWidget() != parent)
        shade_->setParent(parent);
    // Changing the parent hides a widget in Qt, and `stackUnder` needs siblings, so geometry,
    // order and visibility are set after the parent is right.
    shade_->setGeometry(geometry());
    shade_->stackUnder(this);
    // Shown and hidden with the overlay (ShowToParent, HideToParent); until the overlay is shown
    // or hidden explicitly both follow the parent alike.
    if (testAttribute(Qt::WA_WState_ExplicitShowHide))
        shade_->setVisible(!isHidden());
}

void CropOverlay::paintEvent(QPaintEvent*)
{
    // Stored before the early return, so that drags see an unusable rectangle as well and change
    // nothing.
    paintedImageRect_ = controller_ ? controller_->imageRect() : Rect(0, 0, 0, 0);
    if (!usable(paintedImageRect_))
        return;
    const Rect s = selection();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Frame: a 1-point white border inside the selection's edge.
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(toQRectF(s).adjusted(0.5, 0.5, -0.5, -0.5));

    // Corners: an L from the corner point, both arms into the rectangle.
    QPen arm(Qt::white, armWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    arm.setMiterLimit(10);
    painter.setPen(arm);
    for (const Handle h : corners) {
        const Point p = cropgeometry::handlePoint(h, s);
        // The signs turn both arms inwards: at the top right, sx is -1 and sy is 1, so the L runs
        // from (x - 18, y) to the corner and down to (x, y + 18).
        const double sx = (h == Handle::tl || h == Handle::bl) ? 1 : -1;
        const double sy = (h == Handle::tl || h == Handle::tr) ? 1 : -1;
        const QPointF c(p.x, p.y);
        const QPointF mark[] = {c + QPointF(sx * armLength, 0), c, c + QPointF(0, sy * armLength)};
        painter.drawPolyline(mark, 3);
    }

    // Edges: white capsules along the edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (const Handle h : edges) {
        const Point p = cropgeometry::handlePoint(h, s);
        const bool horizontal = h == Handle::t || h == Handle::b;
        const double w = horizontal ? capsuleLength : capsuleWidth;
        const double hh = horizontal ? capsuleWidth : capsuleLength;
        painter.drawRoundedRect(QRectF(p.x - w / 2, p.y - hh / 2, w, hh), capsuleWidth / 2, capsuleWidth / 2);
    }
}

void CropOverlay::mousePressEvent(QMouseEvent* event)
{
    const auto handle = event->button() == Qt::LeftButton ? handleAt(event->position()) : std::nullopt;
    if (!handle) {
        event->ignore();
        return;
    }
    event->accept();
    // Only a candidate so far: the session is not touched until a move yields an accepted change.
    drag_ = Drag{*handle, event->position(), false, std::nullopt};
}

void CropOverlay::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking delivers moves without a pressed button; those only set the cursor.
    if (!drag_) {
        updateCursor(event->position());
        event->ignore();
        return;
    }
    event->accept();
    // Measured from the press and not from the last move, so clamping at a border does not leave
    // the handle shifted once the pointer comes back.
    const QPointF translation = event->position() - drag_->pressPosition;
    if (!drag_->started) {
        // The drag begins once the pointer has moved 1 point.
        if (std::hypot(translation.x(), translation.y()) < 1)
            return;
        // Stays set when the pointer returns to within 1 point of the press, so the rectangle can
        // be put back where it was.
        drag_->started = true;
    }
    // Read anew on each move, so the write below keeps the draft's other fields as they are now;
    // only the starting crop is frozen.
    const Geometry draft = cropgeometry::mended(session_.cropDraft());
    if (!drag_->start)
        drag_->start = draft.crop;
    const auto crop = cropgeometry::dragged(drag_->handle, *drag_->start, {translation.x(), translation.y()},
                                            paintedImageRect_, draft.aspect, session_.straightenedSize());
    // An ignored change, or one that leaves the rectangle where it is, writes (and renders) nothing.
    if (!crop || *crop == draft.crop)
        return;
    // Opened before the draft is written, so that the first change already belongs to the drag.
    if (!drag_->live) {
        drag_->live = true;
        session_.live([](EditRecipe&) {});
    }
    Geometry next = draft;
    next.crop = *crop;
    session_.setCropDraft(next);
}

void CropOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button does not end the drag.
    if (!drag_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    finishDrag();
    // The cursor is left alone during a drag, so it is matched here to what now lies under the
    // pointer.
    updateCursor(event->position());
}

// The event goes on with its positions in the overlay's coordinates, which fit the canvas as long
// as both have the same geometry.
void CropOverlay::wheelEvent(QWheelEvent* event)
{
    // Zooming and panning work over the frame as they do over the rest of the picture.
    if (canvas_)
        QCoreApplication::sendEvent(canvas_, event);
    else
        event->ignore();
}

void CropOverlay::updateCursor(const QPointF& position)
{
    if (const auto handle = handleAt(position))
        setCursor(cursorFor(*handle));
    else
        unsetCursor();
}

void CropOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (shade_)
        shade_->setGeometry(geometry());
    updateMask();
}

void CropOverlay::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (shade_)
        shade_->setGeometry(geometry());
}

// A hidden widget may get no release, so the drag has to end here or the session would stay in it.
void CropOverlay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    finishDrag();
}

bool CropOverlay::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange: placeShade(); break;
    // Qt sends this pair for an explicit show or hide even while the parent is hidden, when no
    // show or hide event arrives.
    case QEvent::ShowToParent:
        if (shade_) {
            shade_->show();
            shade_->stackUnder(this);
        }
        break;
    case QEvent::HideToParent:
        if (shade_)
            shade_->hide();
        break;
    // Raising the overlay leaves its sibling behind, so the shade is pulled up again. Restacking
    // it notifies the shade and not the overlay, so this does not loop.
    case QEvent::ZOrderChange:
        if (shade_)
            shade_->stackUnder(this);
        break;
    case QEvent::NativeGesture:
        // Pinches zoom the canvas wherever they happen.
        if (canvas_)
            return QCoreApplication::sendEvent(canvas_, event);
        break;
    default: break;
    }
    return QWidget::event(event);
}

} // namespace kestrune
