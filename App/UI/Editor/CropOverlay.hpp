// The crop rectangle of the edit session's crop draft over the editor's canvas, moved and resized
// with nine handles: the frame (move), four corners and four edges, each a 44-point square.
//
// Qt hands a press that a widget ignores to its parent, never to the sibling beneath, so the
// overlay takes clicks only where it has something to drag: its mask is the frame and the
// handles' squares, and everywhere else presses, wheels and gestures reach the canvas. A mask
// also clips painting, so the layers that take no clicks (the even-odd dimming outside the frame
// and the thirds) are painted by a sibling `Shade` that is transparent for the mouse, kept just
// under the overlay with its geometry and visibility. Layers back to front: dimming, thirds,
// frame, corners (tl, tr, bl, br), edges (l, r, t, b); where handles overlap the later wins.
//
// A drag starts after 1 point of movement and computes each change from the draft's crop at its
// start plus the total translation over the image rectangle as last painted (see
// `cropgeometry::dragged`). Accepted changes write the draft's crop (which re-renders the
// preview, newest wins); ignored ones write nothing. Nothing here is an undo step. Like a slider
// drag, a handle drag runs as the session's drag (an empty `live` step at its first accepted
// change, `endDrag` at its end, which records nothing as the recipe stays), so the frames of the
// drag render from the reduced proxy and the drag's end renders the settled full-size frame.
#pragma once

#include "Platform/Geometry.hpp"
#include "UI/Editor/CropGeometry.hpp"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace kestrune {

class CanvasController;
class EditSession;
class ImageCanvas;

class CropOverlay : public QWidget {
    Q_OBJECT

public:
    using Handle = cropgeometry::Handle;

    /// Side of a handle's square, in points.
    static constexpr double handleSide = 44;

    CropOverlay(EditSession& session, CanvasController& controller, ImageCanvas& canvas, QWidget* parent = nullptr);
    ~CropOverlay() override;

    /// The handle under a point of the overlay (later layers first), or none outside frame and
    /// handles.
    std::optional<Handle> handleAt(const QPointF& position) const;
    /// The selection rectangle on screen for the current draft and image rectangle.
    Rect selection() const;
    /// The sibling that paints the dimming and the thirds.
    QWidget* shade() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Shade;

    void refresh();
    void updateMask();
    void placeShade();
    void updateCursor(const QPointF& position);

    EditSession& session_;
    QPointer<EditSession> sessionAlive_;
    QPointer<CanvasController> controller_;
    QPointer<ImageCanvas> canvas_;
    QPointer<Shade> shade_;
    /// The image rectangle of the last paint: what drags measure against.
    Rect paintedImageRect_;
    QRegion mask_;

    struct Drag {
        Handle handle = Handle::move;
        /// Where the press was, in the overlay's points (the overlay stays put while the
        /// handles move, so this is the drag's own frame).
        QPointF pressPosition;
        bool started = false;
        /// The draft's crop when the first change arrived.
        std::optional<Rect> start;
        /// The session renders from its reduced drag proxy since the first accepted change.
        bool live = false;
    };
    /// Ends the drag, and with it the session's proxy rendering (one settled full-size frame).
    void finishDrag();
    std::optional<Drag> drag_;
};

} // namespace kestrune
