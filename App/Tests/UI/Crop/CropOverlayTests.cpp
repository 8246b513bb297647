// The crop overlay over a canvas: handle drags through real mouse events write only the draft's
// crop (moves clamp, resizes stop at the minimum and resume, locks anchor), handles win over the
// frame by layer, the mask lets clicks outside frame and handles reach the canvas underneath, and
// the dimming is painted outside the selection only.
#include "CropTestSupport.hpp"

#include "Imaging/CanvasController.hpp"
#include "UI/Editor/CropOverlay.hpp"
#include "UI/Editor/CropTools.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"

#include <QSignalSpy>
#include <QWheelEvent>

#include <vector>

namespace kestrune {
namespace {

using croptest::dragAlong;
using croptest::sendMouse;
using Handle = cropgeometry::Handle;

void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

class CropOverlayTests : public croptest::SessionFixture {
protected:
    // The overlay over a 300 × 200-point image rectangle at (50, 40), on a session in crop mode
    // that is never loaded (straightened size 3 × 2, the ratio of a 3000 × 2000 photo).
    CropOverlay& overlayOn(EditSession& session, const Geometry& draft)
    {
        host.resize(400, 300);
        controller.setImageRect(Rect(50, 40, 300, 200));
        session.setCropDraft(draft);
        session.setIsCropping(true);
        overlay = new CropOverlay(session, controller, canvas, &host);
        overlay->setGeometry(host.rect());
        return *overlay;
    }

    // The point of a handle on screen.
    QPointF at(Handle handle) const
    {
        const Point p = cropgeometry::handlePoint(handle, overlay->selection());
        return {p.x, p.y};
    }

    QWidget host;
    CanvasController controller;
    ImageCanvas canvas{&controller, &host};
    CropOverlay* overlay = nullptr;
};

TEST_F(CropOverlayTests, MoveClampsAtTheBordersAndKeepsTheSize)
{
    EditSession& session = unloaded();
    Geometry draft;
    draft.crop = Rect(0.2, 0.2, 0.5, 0.5);
    draft.straighten = 4;
    CropOverlay& o = overlayOn(session, draft);
    const QPointF centre = at(Handle::move);
    ASSERT_EQ(o.handleAt(centre), Handle::move);

    dragAlong(&o, centre, std::vector<QPointF>{centre + QPointF(-30, 0), centre + QPointF(-3000, 0)});
    expectRect(session.cropDraft().crop, Rect(0, 0.2, 0.5, 0.5));
    dragAlong(&o, at(Handle::move), std::vector<QPointF>{at(Handle::move) + QPointF(3000, 10)});
    expectRect(session.cropDraft().crop, Rect(0.5, 0.25, 0.5, 0.5));
    EXPECT_EQ(session.cropDraft().straighten, 4); // the other fields stay
}

TEST_F(CropOverlayTests, ResizingStopsAtTheMinimumAndResumes)
{
    EditSession& session = unloaded();
    Geometry draft;
    draft.crop = Rect(0.2, 0.2, 0.5, 0.5);
    CropOverlay& o = overlayOn(session, draft);
    const QPointF br = at(Handle::br);
    sendMouse(&o, QEvent::MouseButtonPress, br);
    // Less than a point: the drag has not begun.
    sendMouse(&o, QEvent::MouseMove, br + QPointF(0.6, 0.5), Qt::NoButton);
    EXPECT_EQ(session.cropDraft().crop, draft.crop);
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-132, -88), Qt::NoButton);
    expectRect(session.cropDraft().crop, Rect(0.2, 0.2, 0.06, 0.06));
    QSignalSpy writes(&session, &EditSession::cropDraftChanged);
    // Past the minimum: ignored, the last accepted rectangle stays.
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-145, -95), Qt::NoButton);
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-149, -99), Qt::NoButton);
    expectRect(session.cropDraft().crop, Rect(0.2, 0.2, 0.06, 0.06));
    EXPECT_EQ(writes.count(), 0);
    // Back where the result is valid: the same drag resumes from its start.
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-120, -80), Qt::NoButton);
    expectRect(session.cropDraft().crop, Rect(0.2, 0.2, 0.1, 0.1));
    sendMouse(&o, QEvent::MouseButtonRelease, br + QPointF(-120, -80), Qt::LeftButton, Qt::NoButton);

    // tl dragged past br mirrors about the anchor and clips to the picture.
    session.setCropDraft(draft);
    const Geometry before = session.cropDraft();
    dragAlong(&o, at(Handle::tl), std::vector<QPointF>{at(Handle::tl) + QPointF(300, 300)});
    const Rect mirrored = session.cropDraft().crop;
    EXPECT_NEAR(mirrored.minX(), before.crop.maxX(), 1e-9);
    EXPECT_NEAR(mirrored.maxX(), 1, 1e-9);
    EXPECT_NEAR(mirrored.maxY(), 1, 1e-9);
    // r beyond the right border stops at 1.
    dragAlong(&o, at(Handle::r), std::vector<QPointF>{at(Handle::r) + QPointF(900, 0)});
    EXPECT_NEAR(session.cropDraft().crop.maxX(), 1, 1e-9);
}

TEST_F(CropOverlayTests, LockedDragsAnchorAndFallBackToTheStartShape)
{
    EditSession& session = unloaded();
    Geometry draft;
    draft.crop = Rect(0.1, 0.3, 0.2, 0.3);
    draft.aspect = 1.0; // t = 2/3 on 3 × 2
    CropOverlay& o = overlayOn(session, draft);
    const QPointF b = at(Handle::b);
    sendMouse(&o, QEvent::MouseButtonPress, b);
    sendMouse(&o, QEvent::MouseMove, b + QPointF(0, 20), Qt::NoButton);
    expectRect(session.cropDraft().crop, Rect(0.2 - 0.4 / 3, 0.3, 0.8 / 3, 0.4));
    sendMouse(&o, QEvent::MouseMove, b + QPointF(0, 80), Qt::NoButton); // would pass the left border
    expectRect(session.cropDraft().crop, draft.crop);
    sendMouse(&o, QEvent::MouseButtonRelease, b + QPointF(0, 80), Qt::LeftButton, Qt::NoButton);

    dragAlong(&o, at(Handle::br), std::vector<QPointF>{at(Handle::br) + QPointF(60, 10)});
    const Rect r = session.cropDraft().crop;
    EXPECT_DOUBLE_EQ(r.minX(), 0.1);
    EXPECT_DOUBLE_EQ(r.minY(), 0.3);
    EXPECT_NEAR(r.size.width / r.size.height, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(session.cropDraft().aspect, 1.0);
}

TEST_F(CropOverlayTests, DragsTouchNeitherTheRecipeNorTheHistory)
{
    EditRecipe stored;
    stored.exposure = 0.5;
    EditSession& session = unloaded(stored);
    const EditRecipe recipe = session.recipe();
    Geometry draft;
    draft.crop = Rect(0.2, 0.2, 0.5, 0.5);
    CropOverlay& o = overlayOn(session, draft);
    for (const Handle h :
         {Handle::move, Handle::tl, Handle::tr, Handle::bl, Handle::br, Handle::l, Handle::r, Handle::t, Handle::b})
        dragAlong(&o, at(h), std::vector<QPointF>{at(h) + QPointF(7, 5), at(h) + QPointF(15, 9)});
    EXPECT_FALSE(session.cropDraft() == draft);
    EXPECT_EQ(session.recipe(), recipe);
    EXPECT_EQ(session.undoStack().count(), 0);
    EXPECT_TRUE(session.isCropping());
}

TEST_F(CropOverlayTests, AHandleDragRendersFromTheProxyAndSettlesAtFullSize)
{
    EditSession& session = loaded(2400, 1600); // above the proxy threshold
    ASSERT_FALSE(session.displayIsProxy());
    Geometry draft;
    draft.crop = Rect(0.2, 0.2, 0.5, 0.5);
    CropOverlay& o = overlayOn(session, draft);
    ASSERT_TRUE(settle(session));
    const QPointF br = at(Handle::br);
    sendMouse(&o, QEvent::MouseButtonPress, br);
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-10, -10), Qt::NoButton);
    sendMouse(&o, QEvent::MouseMove, br + QPointF(-20, -15), Qt::NoButton);
    ASSERT_TRUE(settle(session));
    EXPECT_TRUE(session.displayIsProxy());
    sendMouse(&o, QEvent::MouseButtonRelease, br + QPointF(-20, -15), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(settle(session));
    EXPECT_FALSE(session.displayIsProxy());
    EXPECT_EQ(session.undoStack().count(), 0);
    EXPECT_FALSE(session.isSavePending() && !(session.recipe() == session.saved()));
    EXPECT_EQ(session.recipe(), session.saved());
    expectRect(session.cropDraft().crop, Rect(0.2, 0.2, 0.5 - 20.0 / 300, 0.5 - 15.0 / 200));

    // An overlay that goes away in the middle of a drag ends the session's drag with it.
    sendMouse(&o, QEvent::MouseButtonPress, at(Handle::br));
    sendMouse(&o, QEvent::MouseMove, at(Handle::br) + QPointF(-5, -5), Qt::NoButton);
    delete overlay;
    overlay = nullptr;
    ASSERT_TRUE(settle(session));
    EXPECT_FALSE(session.displayIsProxy());
}

TEST_F(CropOverlayTests, LaterLayersWinAndNothingIsTakenOutsideFrameAndHandles)
{
    EditSession& session = unloaded();
    Geometry draft;
    draft.crop = Rect(0.5, 0.5, 0.05, 0.05); // 15 × 10 points: every square covers the centre
    CropOverlay& o = overlayOn(session, draft);
    EXPECT_EQ(o.handleAt(at(Handle::move)), Handle::b);
    EXPECT_EQ(o.handleAt(at(Handle::tl) + QPointF(-20, -20)), Handle::tl);

    draft.crop = Rect(0.2, 0.2, 0.6, 0.6);
    session.setCropDraft(draft);
    EXPECT_EQ(o.handleAt(at(Handle::move)), Handle::move);
    EXPECT_EQ(o.handleAt(at(Handle::r) + QPointF(21, 0)), Handle::r);
    EXPECT_EQ(o.handleAt(at(Handle::tl) + QPointF(-23, 0)), std::nullopt);
    EXPECT_EQ(o.handleAt({60, 45}), std::nullopt);
    // The mask follows: frame and squares in, the dimmed picture and the margin out.
    EXPECT_TRUE(o.mask().contains(at(Handle::move).toPoint()));
    EXPECT_TRUE(o.mask().contains((at(Handle::br) + QPointF(20, 20)).toPoint()));
    EXPECT_FALSE(o.mask().contains(QPoint(60, 45)));
    EXPECT_FALSE(o.mask().contains(QPoint(5, 5)));

    // Nothing drawn yet: the overlay takes no click anywhere.
    controller.setImageRect(Rect(0, 0, 0, 0));
    EXPECT_EQ(o.handleAt(at(Handle::move)), std::nullopt);
    EXPECT_FALSE(o.mask().contains(QPoint(200, 150)));
}

TEST_F(CropOverlayTests, FollowsTheCanvasAndPassesItsWheel)
{
    EditSession& session = unloaded();
    Geometry draft;
    draft.crop = Rect(0.25, 0.25, 0.5, 0.5);
    CropOverlay& o = overlayOn(session, draft);
    expectRect(o.selection(), Rect(125, 90, 150, 100));
    // The canvas zoomed: frame, handles and mask move with the picture.
    EXPECT_FALSE(o.mask().contains(QPoint(60, 100)));
    controller.setImageRect(Rect(-100, -60, 600, 400));
    expectRect(o.selection(), Rect(50, 40, 300, 200));
    EXPECT_TRUE(o.mask().contains(QPoint(60, 100)));
    EXPECT_FALSE(o.mask().contains(QPoint(20, 10)));
    // A wheel over the frame zooms the canvas as it would beside it.
    canvas.setImage(std::make_shared<const Image>(Image::filled(30, 20, 0.5f, 0.5f, 0.5f)));
    canvas.setFullSize({30, 20});
    const double zoom = controller.zoom();
    QWheelEvent wheel(QPointF(200, 140), o.mapToGlobal(QPointF(200, 140)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&o, &wheel);
    EXPECT_GT(controller.zoom(), zoom);
}

TEST_F(CropOverlayTests, ClicksOutsideFrameAndHandlesReachTheCanvas)
{
    EditSession& session = loaded(600, 400);
    QWidget window;
    window.resize(500, 400);
    CanvasController canvasController;
    ImageCanvas view(&canvasController, &window);
    view.setGeometry(window.rect());
    bindCanvas(view, session);
    Geometry draft;
    draft.crop = Rect(0.25, 0.25, 0.5, 0.5);
    session.setCropDraft(draft);
    session.setIsCropping(true);
    QWidget* made = makeCropOverlay(session, canvasController, view, &window);
    ASSERT_NE(made, nullptr);
    made->setGeometry(view.geometry());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvasController.imageRect().size.width > 0; }, 5000));
    QTest::qWait(20);
    auto* o = static_cast<CropOverlay*>(made);

    view.setPicking(true); // the canvas then reports every click on the picture
    std::vector<Point> picks;
    QObject::connect(&view, &ImageCanvas::picked, [&](Point p) { picks.push_back(p); });
    const Rect img = canvasController.imageRect();
    // In the dimmed band left of the frame, clear of the handles' squares.
    const QPoint outside(qRound(img.origin.x + img.size.width * 0.05), qRound(img.origin.y + img.size.height * 0.5));
    ASSERT_EQ(o->handleAt(outside), std::nullopt);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, outside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picks.size() == 1; }, 2000));
    EXPECT_NEAR(picks[0].x, 0.05, 0.02);

    // Inside the frame the overlay takes the press.
    const Point centre = cropgeometry::handlePoint(Handle::move, o->selection());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(qRound(centre.x), qRound(centre.y)));
    QTest::qWait(20);
    EXPECT_EQ(picks.size(), 1u);
    EXPECT_EQ(session.undoStack().count(), 0);
}

TEST_F(CropOverlayTests, DimsOutsideTheSelectionOnly)
{
    EditSession& session = unloaded();
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    host.setPalette(palette);
    canvas.hide(); // the host's own grey stands for the picture
    Geometry draft;
    draft.crop = Rect(0.25, 0.25, 0.5, 0.5);
    CropOverlay& o = overlayOn(session, draft);
    o.show();
    const QImage shot = host.grab().toImage();
    const QColor dimmed = shot.pixelColor(60, 100); // on the picture, left of the frame
    const QColor clear = shot.pixelColor(150, 110); // inside the frame, off the thirds
    const QColor margin = shot.pixelColor(20, 20);  // beside the picture
    EXPECT_LT(dimmed.red(), 110);
    EXPECT_GT(dimmed.red(), 70); // 200 × 0.45
    EXPECT_EQ(clear.red(), 200);
    EXPECT_EQ(margin.red(), 200);
    // The frame's white border and a corner mark.
    const Rect s = o.selection();
    EXPECT_EQ(shot.pixelColor(qRound(s.midX()), qFloor(s.origin.y)).red(), 255);
    EXPECT_EQ(shot.pixelColor(qFloor(s.origin.x) + 10, qFloor(s.origin.y) + 1).red(), 255);
}

} // namespace
} // namespace kestrune
