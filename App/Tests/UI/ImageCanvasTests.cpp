/*
 * Checks how a canvas widget fits, zooms, pans and paints a rendered picture, and how it is tied
 * to the session that supplies one. The layout tests call static functions with plain numbers and
 * need no widget. The others share a controller and a canvas: a test changes the controller or
 * sends Qt events, paints, then compares pixels and the values published back. Publication is
 * queued, so after a zoom change a test has to draw before it relies on the new picture rectangle.
 * The last test replaces the session with a fake and follows images, sizes and requests in both
 * directions.
 */
#include "Imaging/EditSession.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

using kestrune::CanvasController;
using kestrune::Image;
using kestrune::ImageCanvas;
using kestrune::IntRect;
using kestrune::Point;
using kestrune::Size;

namespace {

// Compares the four numbers separately, so a failure names the side that is off. The default
// tolerance of 0.05 allows expected values to be written with two decimals, such as 16.67 for
// 16.666….
void expectRect(const kestrune::Rect& r, double x, double y, double w, double h, double tolerance = 0.05)
{
    EXPECT_NEAR(r.origin.x, x, tolerance);
    EXPECT_NEAR(r.origin.y, y, tolerance);
    EXPECT_NEAR(r.size.width, w, tolerance);
    EXPECT_NEAR(r.size.height, h, tolerance);
}

/// A canvas of 400 × 300 points at backing scale 1 (offscreen) showing a 600 × 400 red preview
/// of a 1200 × 800 picture: fit 0.6667, drawn at (0, 16.67, 400, 266.67).
struct CanvasFixture : ::testing::Test {
    // Sends user-scope settings to a temporary directory, so the tests neither read nor change
    // those of the person running them. The directory is static because it has to outlive this
    // function, and setPath affects only QSettings objects made afterwards, hence the call before
    // any test runs.
    static void SetUpTestSuite()
    {
        static QTemporaryDir settingsDir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }
    void SetUp() override
    {
        // A value left in the settings would choose the background of the next test, so the key is
        // removed both before and after each one.
        QSettings().remove("editor.neutralBackground");
        canvas = std::make_unique<ImageCanvas>(&controller);
        canvas->resize(400, 300);
        // The 1 after the image is its render generation. Tests that set another picture pass a
        // higher number, which tells the canvas that its converted bitmap is out of date.
        canvas->setImage(std::make_shared<const Image>(Image::filled(600, 400, 1, 0, 0)), 1);
        canvas->setFullSize({1200, 800});
    }
    void TearDown() override { QSettings().remove("editor.neutralBackground"); }

    /// Paints once and lets the queued publication run.
    QImage draw()
    {
        // grab() paints the widget at once into a pixmap, without a window on the screen. What the
        // paint has to tell the controller is still in the event queue then, so without
        // processEvents() the controller would show the values from before this draw.
        QImage picture = canvas->grab().toImage();
        QCoreApplication::processEvents();
        return picture;
    }
    // sendEvent delivers before it returns, so the event may live on the caller's stack and its
    // effect can be checked on the next line.
    void send(QEvent& event) { QCoreApplication::sendEvent(canvas.get(), &event); }
    // Turns the wheel over the middle of the view. An empty pixelDelta stands for a wheel with
    // steps, where 120 in angleDelta is one step; a filled pixelDelta stands for a trackpad.
    void wheel(QPoint pixelDelta, QPoint angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWheelEvent event(QPointF(200, 150), QPointF(200, 150), pixelDelta, angleDelta, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        send(event);
    }
    // The changed button is always the left one, even for a move. `buttons` is the set still held
    // after the event, so a release has to pass Qt::NoButton.
    void mouse(QEvent::Type type, QPointF position, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent event(type, position, canvas->mapToGlobal(position), Qt::LeftButton, buttons, Qt::NoModifier);
        send(event);
    }
    // Repeats the order in which Qt reports a double click: the second press arrives as
    // MouseButtonDblClick in place of a further MouseButtonPress. The canvas therefore sees an
    // ordinary press and release first, which must not disturb the double click.
    void doubleClick(QPointF position)
    {
        mouse(QEvent::MouseButtonPress, position);
        mouse(QEvent::MouseButtonRelease, position, Qt::NoButton);
        mouse(QEvent::MouseButtonDblClick, position);
        mouse(QEvent::MouseButtonRelease, position, Qt::NoButton);
    }

    // Declared before the canvas, which keeps a pointer to it: members are destroyed in reverse
    // order, so the canvas goes first.
    CanvasController controller;
    std::unique_ptr<ImageCanvas> canvas;
};

} // namespace

// MARK: - Geometry

TEST(ImageCanvasLayoutTests, WorkedExampleAtBackingScaleTwo)
{
    // A 3000 × 2000 preview of a 6000 × 4000 edit in 1000 × 800 points at scale 2.
    const auto l = ImageCanvas::layout(2000, 1600, 2, {0, 0, 3000, 2000}, {6000, 4000}, 1, {0.5, 0.5}, 0);
    // The fit is the smaller of 2000 / 3000 and 1600 / 2000, so the width decides. The drawn size
    // is in screen pixels, but imageRect is in points: (1600 − 1333.33) / 2 pixels above the
    // picture, halved by the backing scale, gives 66.67.
    ASSERT_TRUE(l);
    EXPECT_NEAR(l->fit, 0.6667, 0.0001);
    EXPECT_NEAR(l->drawnSize.width, 2000, 1e-9);
    EXPECT_NEAR(l->drawnSize.height, 1333.33, 0.01);
    expectRect(l->imageRect, 0, 66.67, 1000, 666.67, 0.01);
    // Measured against the full edit rather than the preview: 2000 drawn pixels for 6000 picture
    // pixels.
    EXPECT_NEAR(l->actualScale, 0.3333, 0.0001);
    EXPECT_NEAR(l->fitScale, 0.3333, 0.0001);
    EXPECT_FALSE(l->needsFullResolution);

    CanvasController c;
    c.setActualScale(l->actualScale);
    c.setFitScale(l->fitScale);
    EXPECT_EQ(c.percentText(), "33%");
    // Actual size is one screen pixel per pixel of the full edit, so the zoom becomes 1 / 0.3333 =
    // 3. The preview has half the pixels of the edit and is then drawn at 0.6667 × 3 = 2 times its
    // size, more than it can show sharply, and full resolution is wanted.
    c.actualSize();
    EXPECT_NEAR(c.zoom(), 3, 1e-9);
    const auto zoomed = ImageCanvas::layout(2000, 1600, 2, {0, 0, 3000, 2000}, {6000, 4000}, c.zoom(), c.center(), 0);
    EXPECT_NEAR(zoomed->scale, 2, 1e-9);
    EXPECT_TRUE(zoomed->needsFullResolution);
}

TEST(ImageCanvasLayoutTests, InsetsAndTheSmallestFit)
{
    // 44 points on each side: 176 screen pixels in all at scale 2.
    const auto inset = ImageCanvas::layout(2000, 1600, 2, {0, 0, 3000, 2000}, {6000, 4000}, 1, {0.5, 0.5}, 44);
    ASSERT_TRUE(inset);
    EXPECT_NEAR(inset->drawnSize.width, 2000 - 176, 1e-9);
    EXPECT_NEAR(inset->imageRect.origin.x, 44, 1e-9);
    // The width decides here too: 1824 pixels wide makes 1216 high, which leaves (1600 − 1216) / 4
    // = 96 points above. The inset is a least distance, not the exact one on both axes.
    EXPECT_GE(inset->imageRect.origin.y, 44);

    // A view smaller than its insets still fits the picture into 10 pixels.
    const auto tiny = ImageCanvas::layout(60, 40, 2, {0, 0, 300, 100}, {300, 100}, 1, {0.5, 0.5}, 44);
    ASSERT_TRUE(tiny);
    EXPECT_NEAR(tiny->fit, 10.0 / 300.0, 1e-12);
    EXPECT_NEAR(tiny->drawnSize.width, 10, 1e-9);

    // The extent's origin does not move the picture.
    const auto moved = ImageCanvas::layout(2000, 1600, 2, {-40, 25, 3000, 2000}, {6000, 4000}, 1, {0.5, 0.5}, 0);
    expectRect(moved->imageRect, 0, 66.67, 1000, 666.67, 0.01);
}

TEST(ImageCanvasLayoutTests, CentreIsClampedSoTheEdgeNeverMovesInside)
{
    // Zoom 2 with the picture twice as wide as the view: cx within 0.25 ... 0.75.
    for (const double x : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) {
        const auto l = ImageCanvas::layout(1000, 1000, 1, {0, 0, 1000, 250}, {1000, 250}, 2, {x, 0.0}, 0);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->drawnSize.width, 2000);
        EXPECT_EQ(l->center.x, std::min(std::max(x, 0.25), 0.75)) << x;
        EXPECT_EQ(l->center.y, 0.5); // 500 pixels high in a view of 1000: centred
        EXPECT_LE(l->imageRect.origin.x, 0);
        EXPECT_GE(l->imageRect.origin.x + l->imageRect.size.width, 1000);
    }
    // At 4000 drawn pixels half the view is 500 / 4000 = 0.125, the smallest centre allowed. The
    // top then lies at 500 − 0.125 × 4000 = 0.
    const auto top = ImageCanvas::layout(1000, 1000, 1, {0, 0, 1000, 1000}, {1000, 1000}, 4, {0.5, 0.0}, 0);
    EXPECT_EQ(top->center.y, 0.125);
    EXPECT_NEAR(top->imageRect.origin.y, 0, 1e-9); // the top edge at the top of the view
}

TEST(ImageCanvasLayoutTests, WithoutFullSizeOrPicture)
{
    // With an unknown full size there is nothing to measure against: actualScale stays 0 and
    // fitScale falls back to 1, although the 400 × 300 picture is enlarged twice to fill the view.
    const auto l = ImageCanvas::layout(800, 600, 1, {0, 0, 400, 300}, {0, 0}, 1, {0.5, 0.5}, 0);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->actualScale, 0);
    EXPECT_EQ(l->fitScale, 1);
    // A picture with no width or no height has no layout at all. Callers must test the optional
    // before they use it, as a fit would divide by zero.
    EXPECT_FALSE(ImageCanvas::layout(800, 600, 1, {0, 0, 0, 300}, {}, 1, {0.5, 0.5}, 0));
    EXPECT_FALSE(ImageCanvas::layout(800, 600, 1, {0, 0, 300, 0}, {}, 1, {0.5, 0.5}, 0));
}

TEST(ImageCanvasLayoutTests, NeutralBackgroundSetting)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    const QColor darkGrey = QColor::fromRgbF(0.115f, 0.115f, 0.12f);
    const QColor lightGrey = QColor::fromRgbF(0.905f, 0.905f, 0.91f);
    // 1 and 2 force the dark and the light grey against the palette, and 0 follows the palette's
    // window colour. A value outside this range, such as -3, gives the light grey even with a dark
    // palette.
    EXPECT_EQ(ImageCanvas::backgroundColor(1, light), darkGrey);
    EXPECT_EQ(ImageCanvas::backgroundColor(2, dark), lightGrey);
    EXPECT_EQ(ImageCanvas::backgroundColor(-3, dark), lightGrey);
    EXPECT_EQ(ImageCanvas::backgroundColor(0, dark), darkGrey);
    EXPECT_EQ(ImageCanvas::backgroundColor(0, light), lightGrey);
}

// MARK: - Drawing and publishing

TEST_F(CanvasFixture, DrawsTheFittedPictureOverTheGreyAndPublishes)
{
    // Fixes the grey, which otherwise would depend on the palette of the machine.
    QSettings().setValue("editor.neutralBackground", 1);
    const QImage picture = draw();
    ASSERT_EQ(picture.size(), QSize(400, 300));
    EXPECT_EQ(QColor(picture.pixel(200, 150)), QColor(255, 0, 0));
    // Rows 5 and 295 lie in the bands above 16.67 and below 283.33. rgb() rounds the grey to 8
    // bits per channel first: a QColor made from floats keeps 16 bits and would not equal one read
    // from a pixel.
    EXPECT_EQ(QColor(picture.pixel(200, 5)), QColor::fromRgbF(0.115f, 0.115f, 0.12f).rgb());
    EXPECT_EQ(QColor(picture.pixel(200, 295)), QColor::fromRgbF(0.115f, 0.115f, 0.12f).rgb());

    expectRect(controller.imageRect(), 0, 16.67, 400, 266.67, 0.01);
    EXPECT_NEAR(controller.actualScale(), 400.0 / 1200.0, 1e-9);
    EXPECT_NEAR(controller.fitScale(), 400.0 / 1200.0, 1e-9);
    EXPECT_EQ(controller.percentText(), "33%");

    // Changing the stored value is enough for the next paint; the canvas is not told about it
    // separately.
    QSettings().setValue("editor.neutralBackground", 2);
    EXPECT_EQ(QColor(draw().pixel(200, 5)), QColor::fromRgbF(0.905f, 0.905f, 0.91f).rgb());
}

TEST_F(CanvasFixture, WithoutPictureOnlyTheGreyIsDrawnAndNothingPublished)
{
    canvas->setImage(nullptr);
    QSettings().setValue("editor.neutralBackground", 2);
    const QImage picture = draw();
    const QRgb grey = QColor::fromRgbF(0.905f, 0.905f, 0.91f).rgb();
    EXPECT_EQ(picture.pixel(0, 0), grey);
    EXPECT_EQ(picture.pixel(200, 150), grey);
    EXPECT_EQ(picture.pixel(399, 299), grey);
    // The controller still has the values it was created with: an empty rectangle, scale 0 and no
    // percentage to show.
    EXPECT_EQ(controller.actualScale(), 0);
    EXPECT_EQ(controller.imageRect().size.width, 0);
    EXPECT_EQ(controller.percentText(), "");
}

TEST_F(CanvasFixture, ScreenPictureIsMadeOncePerRenderGeneration)
{
    draw();
    draw();
    // Zooming changes how the bitmap is drawn, not its content, so three draws at two zooms still
    // share one conversion.
    controller.setZoom(3);
    draw();
    EXPECT_EQ(canvas->pictureConversions(), 1);

    auto next = std::make_shared<const Image>(Image::filled(600, 400, 0, 0, 1));
    // The new generation number makes the canvas convert again, once for the two draws that
    // follow.
    canvas->setImage(next, 2);
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 0, 255));
    draw();
    EXPECT_EQ(canvas->pictureConversions(), 2);

    // A picture already converted in the background is used as it stands.
    QImage prepared(600, 400, QImage::Format_RGB32);
    prepared.fill(QColor(0, 200, 0));
    // The image is the blue one from before while the prepared bitmap is green, so the colour on
    // the screen tells which of them was painted.
    canvas->setImage(next, 3, prepared);
    controller.fit();
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 200, 0));
}

// The canvas says at which size it fitted its picture; a bitmap scaled to that size in the
// background is drawn as it stands, one of any other size is not.
TEST_F(CanvasFixture, ABitmapScaledToTheFittedSizeIsDrawnAsItStands)
{
    // Attached before the first draw, because that draw reports the first size. 266.67 rows are
    // rounded to 267.
    QSignalSpy sizes(canvas.get(), &ImageCanvas::fittedSizeChanged);
    draw();
    EXPECT_EQ(canvas->fittedSize(), QSize(400, 267));
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.last().at(0).toSize(), QSize(400, 267));

    // Three colours tell the sources apart: the image is full green, the bitmap at its own size a
    // darker green, and the one at the fitted size blue.
    auto image = std::make_shared<const Image>(Image::filled(600, 400, 0, 1, 0));
    QImage prepared(600, 400, QImage::Format_RGB32);
    prepared.fill(QColor(0, 200, 0));
    QImage fitted(400, 267, QImage::Format_RGB32);
    fitted.fill(QColor(0, 0, 200));
    canvas->setImage(image, 2, prepared, fitted);
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 0, 200));
    // 300 × 200 does not match the fitted 400 × 267, so the fitted bitmap is passed over and the
    // prepared one is scaled instead.
    canvas->setImage(image, 3, prepared, fitted.scaled(300, 200));
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 200, 0));
    EXPECT_EQ(sizes.count(), 1); // the same size each time

    // Enlarged, nothing is fitted.
    controller.setZoom(3);
    draw();
    EXPECT_EQ(canvas->fittedSize(), QSize());
    ASSERT_EQ(sizes.count(), 2);
    EXPECT_EQ(sizes.last().at(0).toSize(), QSize());
}

// An opaque picture covers its part of the view, so only the rest is filled; a picture with
// transparent parts shows the background through them.
TEST_F(CanvasFixture, BackgroundShowsAroundAnOpaquePictureAndThroughATransparentOne)
{
    QSettings().setValue("editor.neutralBackground", 1);
    const QRgb grey = QColor::fromRgbF(0.115f, 0.115f, 0.12f).rgb();
    auto image = std::make_shared<const Image>(Image::filled(600, 400, 0, 1, 0));
    // Format_RGB32 has no alpha channel, which marks the picture as opaque; the premultiplied
    // format further down has one.
    QImage opaque(600, 400, QImage::Format_RGB32);
    opaque.fill(QColor(0, 200, 0));
    canvas->setImage(image, 5, opaque);
    QImage picture = draw();
    EXPECT_EQ(QColor(picture.pixel(200, 150)), QColor(0, 200, 0));
    EXPECT_EQ(picture.pixel(200, 5), grey);
    EXPECT_EQ(picture.pixel(200, 295), grey);

    QImage clear(600, 400, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    canvas->setImage(image, 6, clear);
    picture = draw();
    EXPECT_EQ(picture.pixel(200, 150), grey);
    EXPECT_EQ(picture.pixel(200, 5), grey);

    // Enlarged in a wide view, the picture is narrower than the view: the sides are filled.
    canvas->setImage(image, 7, opaque);
    // The fit is now 300 / 400 = 0.75, and 0.75 × 1.6 = 1.2 draws the picture 720 × 480. That is
    // higher than the view but leaves (2000 − 720) / 2 = 640 pixels on either side, where columns
    // 5 and 1994 lie.
    canvas->resize(2000, 300);
    controller.setZoom(1.6);
    picture = draw();
    EXPECT_EQ(picture.pixel(5, 150), grey);
    EXPECT_EQ(picture.pixel(1994, 150), grey);
    EXPECT_EQ(QColor(picture.pixel(1000, 150)), QColor(0, 200, 0));
}

TEST_F(CanvasFixture, WideGamutOutputConvertsPictureAndBackground)
{
    EXPECT_EQ(canvas->outputColorSpace(), kestrune::ColorSpace::sRGB); // what Qt reports on Linux
    QSettings().setValue("editor.neutralBackground", 2);
    // Set before the first draw, so the picture is converted straight into this space and the
    // count at the end is 1.
    canvas->setOutputColorSpace(kestrune::ColorSpace::displayP3);
    const QImage picture = draw();
    // sRGB red in Display P3 is about (234, 51, 35); a neutral grey stays nearly neutral.
    const QColor red(picture.pixel(200, 150));
    EXPECT_NEAR(red.red(), 234, 2);
    EXPECT_NEAR(red.green(), 51, 3);
    EXPECT_NEAR(red.blue(), 35, 3);
    const QColor grey(picture.pixel(200, 5));
    // 0.905 and 0.91 of 255 are about 231 and 232, the same as without the conversion.
    EXPECT_NEAR(grey.red(), 231, 1);
    EXPECT_NEAR(grey.blue(), 232, 1);
    EXPECT_EQ(canvas->pictureConversions(), 1);
}

TEST_F(CanvasFixture, SmallScaleChangesAreNotPublishedAgain)
{
    // Puts the controller 0.0004 beside the values the draw will work out. The spies are attached
    // after this, so they count what the canvas publishes and not these two calls.
    controller.setActualScale(400.0 / 1200.0 + 0.0004);
    controller.setFitScale(400.0 / 1200.0 - 0.0004);
    QSignalSpy scale(&controller, &CanvasController::actualScaleChanged);
    QSignalSpy fit(&controller, &CanvasController::fitScaleChanged);
    QSignalSpy rect(&controller, &CanvasController::imageRectChanged);
    draw();
    draw();
    EXPECT_EQ(scale.count(), 0);
    EXPECT_EQ(fit.count(), 0);
    // The rectangle was still empty, so the first draw publishes it; the second finds it
    // unchanged.
    EXPECT_EQ(rect.count(), 1);

    // 0.033 away from the true scale is no longer a small difference, and the draw puts it right.
    controller.setActualScale(0.3);
    draw();
    EXPECT_NEAR(controller.actualScale(), 400.0 / 1200.0, 1e-9);
}

TEST_F(CanvasFixture, ClampedCentreBecomesTheControllersWhenZoomedIn)
{
    controller.setZoom(2);
    // Asks for the bottom-left corner. The draw limits the centre and hands the limited value
    // back, so that a later pan starts from what is really shown.
    controller.setCenter({0.0, 1.0});
    draw();
    // 800 × 533 pixels in a view of 400 × 300: cx ≥ 0.25, cy ≤ 1 − 150 / 533.
    EXPECT_DOUBLE_EQ(controller.center().x, 0.25);
    EXPECT_NEAR(controller.center().y, 1 - 150.0 / (400 * 2 * 2.0 / 3.0), 1e-9);

    // The layout centres a picture that fits whatever centre it is given, and that 0.5 must not
    // overwrite the controller's own value.
    controller.setZoom(1);
    controller.setCenter({0.1, 0.1});
    draw();
    EXPECT_EQ(controller.center(), (Point{0.1, 0.1})); // at zoom 1 the centre is left alone
}

TEST_F(CanvasFixture, AsksForFullResolutionAtEveryEnlargedDraw)
{
    int requests = 0;
    const auto asking = QObject::connect(canvas.get(), &ImageCanvas::fullResolutionNeeded, [&] { ++requests; });
    draw(); // S = 0.667
    EXPECT_EQ(requests, 0);
    // Exactly one screen pixel per preview pixel is still sharp, so the limit itself asks for
    // nothing.
    controller.setZoom(1.5); // S = 1.0
    draw();
    EXPECT_EQ(requests, 0);
    controller.setZoom(1.6); // S = 1.067
    draw();
    draw();
    // The canvas does not remember that it has asked: two draws make two requests, and it is up to
    // the receiver to ignore repeated ones.
    EXPECT_EQ(requests, 2);
    QObject::disconnect(asking);
    draw();
    EXPECT_EQ(requests, 2);
}

TEST_F(CanvasFixture, EnlargedDrawShowsThePartAroundTheCentre)
{
    // Left half red, right half blue; zoomed onto the right quarter the view is all blue.
    Image image(600, 400);
    for (int row = 0; row < 400; ++row)
        for (int x = 0; x < 600; ++x) {
            float* p = image.pixel(x, row);
            p[0] = x < 300 ? 1.0f : 0.0f;
            p[1] = 0;
            p[2] = x < 300 ? 0.0f : 1.0f;
            p[3] = 1;
        }
    canvas->setImage(std::make_shared<const Image>(std::move(image)), 5);
    // The picture is 1600 pixels wide, so the view shows a quarter of its width. Around 0.75 that
    // is 0.625 to 0.875, all in the blue half; around 0.5 the seam falls on column 200 of the
    // view.
    controller.setZoom(4);
    controller.setCenter({0.75, 0.5});
    const QImage picture = draw();
    EXPECT_EQ(QColor(picture.pixel(5, 5)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(picture.pixel(395, 295)), QColor(0, 0, 255));
    controller.setCenter({0.5, 0.5});
    const QImage middle = draw();
    EXPECT_EQ(QColor(middle.pixel(100, 150)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(middle.pixel(300, 150)), QColor(0, 0, 255));
}

// MARK: - Input

TEST_F(CanvasFixture, WheelZoomsAndTrackpadPansOnlyWhenZoomedIn)
{
    draw();
    wheel({}, {0, 120}); // one wheel step
    EXPECT_NEAR(controller.zoom(), 1.1, 1e-12);
    controller.setZoom(1);
    wheel({0, 10}, {0, 120}, Qt::AltModifier); // a trackpad scroll of 10 points with Alt
    EXPECT_NEAR(controller.zoom(), 1.1, 1e-12);
    controller.setZoom(1);
    wheel({0, 10}, {0, 120}, Qt::ControlModifier);
    EXPECT_NEAR(controller.zoom(), 1.1, 1e-12);
    // Qt on some platforms swaps the axes while Alt is held, so the horizontal delta has to zoom
    // as well. The steps multiply: 1.1 × 1.1 = 1.21.
    wheel({10, 0}, {120, 0}, Qt::AltModifier); // Alt turned into a horizontal scroll
    EXPECT_NEAR(controller.zoom(), 1.21, 1e-12);

    controller.setZoom(1);
    wheel({}, {0, -120 * 20}); // held within 1...40
    EXPECT_EQ(controller.zoom(), 1);
    controller.setZoom(39);
    wheel({}, {0, 120 * 3});
    EXPECT_EQ(controller.zoom(), 40);

    controller.setZoom(1);
    wheel({20, 20}, {160, 160}); // no pan at zoom 1
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5}));
    EXPECT_EQ(controller.zoom(), 1);

    controller.setZoom(2);
    // Publishes the rectangle at zoom 2 before the pan, whose step is the scroll distance divided
    // by the drawn size.
    draw(); // imageRect 800 × 533.3
    const Point before = controller.center();
    // The picture follows the fingers, so the centre moves the opposite way: 40 / 800 = 0.05 to
    // the left and 20 / 533.3 = 0.0375 down.
    wheel({40, -20}, {320, -160});
    EXPECT_NEAR(controller.center().x, before.x - 40.0 / 800.0, 1e-9);
    EXPECT_NEAR(controller.center().y, before.y + 20.0 / (1600.0 / 3.0), 1e-9);
    EXPECT_EQ(controller.zoom(), 2);
}

TEST_F(CanvasFixture, PinchZoomsAndRecentresAtOne)
{
    draw();
    const auto pinch = [&](double value) {
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                  QPointF(200, 150), QPointF(200, 150), canvas->mapToGlobal(QPointF(200, 150)),
                                  value, QPointF(), 1);
        send(event);
    };
    // The gesture value is a relative change: 1 × (1 + 1.0) = 2.
    pinch(1.0);
    EXPECT_NEAR(controller.zoom(), 2, 1e-12);
    controller.setCenter({0.2, 0.2});
    // 2 × (1 − 0.9) = 0.2 is held at 1. Reaching 1 also drops the centre set just before, so the
    // next zoom starts from the middle.
    pinch(-0.9);
    EXPECT_EQ(controller.zoom(), 1);
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5}));
}

TEST_F(CanvasFixture, DoubleClickGoesToActualSizeAtThePointAndBackToFit)
{
    draw(); // picture at (0, 16.67, 400, 266.67), fitScale 1/3
    doubleClick(QPointF(100, 16.67 + 266.67 / 4)); // the middle of the top-left quarter
    EXPECT_NEAR(controller.zoom(), 3, 1e-6);
    EXPECT_NEAR(controller.center().x, 0.25, 1e-3);
    EXPECT_NEAR(controller.center().y, 0.25, 1e-3);

    // Publishes the zoomed rectangle and scale, on which the next double click depends.
    draw();
    doubleClick(QPointF(200, 150));
    EXPECT_EQ(controller.zoom(), 1);
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5}));

    // Off the picture the point is clamped onto its edge.
    draw();
    // Row 2 is above the picture's top at 16.67, which would give a negative y. The centre is read
    // before another draw, so it is still 0 and not yet limited to what the view can show.
    doubleClick(QPointF(200, 2));
    EXPECT_EQ(controller.center().y, 0);
}

TEST_F(CanvasFixture, DragPansWhileZoomedIn)
{
    draw();
    mouse(QEvent::MouseButtonPress, {200, 150});
    mouse(QEvent::MouseMove, {150, 150});
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5})); // no pan at zoom 1
    mouse(QEvent::MouseButtonRelease, {150, 150}, Qt::NoButton);

    controller.setZoom(2);
    draw(); // imageRect 800 × 533.3
    mouse(QEvent::MouseButtonPress, {200, 150});
    // 40 points left and 20 down. The centre goes the other way, by 40 / 800 and 20 / 533.3, so
    // the grabbed spot stays under the pointer.
    mouse(QEvent::MouseMove, {160, 170});
    EXPECT_NEAR(controller.center().x, 0.5 + 40.0 / 800.0, 1e-9);
    EXPECT_NEAR(controller.center().y, 0.5 - 20.0 / (1600.0 / 3.0), 1e-9);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ClosedHandCursor);
    mouse(QEvent::MouseButtonRelease, {160, 170}, Qt::NoButton);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
    const Point after = controller.center();
    // A move with no button held after the release must not continue the drag.
    mouse(QEvent::MouseMove, {100, 100}, Qt::NoButton);
    EXPECT_EQ(controller.center(), after);
}

TEST_F(CanvasFixture, PickingCallsBackOnlyOnThePicture)
{
    draw();
    std::vector<Point> picks;
    QObject::connect(canvas.get(), &ImageCanvas::picked, [&](Point p) { picks.push_back(p); });
    canvas->setPicking(true);
    EXPECT_TRUE(canvas->isPicking());
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
    mouse(QEvent::MouseButtonPress, {200, 5}); // above the picture
    EXPECT_TRUE(picks.empty());
    // A tenth of the drawn height below the top edge. The pick is reported as a fraction of the
    // picture, so its y does not include the 16.67 points of background.
    mouse(QEvent::MouseButtonPress, {100, 16.67 + 266.67 * 0.1});
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_NEAR(picks[0].x, 0.25, 1e-3);
    EXPECT_NEAR(picks[0].y, 0.1, 1e-3); // measured from the top
    doubleClick({200, 150}); // no zoom while picking
    EXPECT_EQ(controller.zoom(), 1);
    canvas->setPicking(false);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CanvasFixture, OnlyThePrimaryButtonPicksPansAndZooms)
{
    draw();
    // Unlike the fixture's mouse(), this takes the changed button and the held ones separately,
    // which is needed for other buttons and for mixed presses.
    const auto press = [&](QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, position, canvas->mapToGlobal(position), button, buttons, Qt::NoModifier);
        send(event);
    };
    std::vector<Point> picks;
    QObject::connect(canvas.get(), &ImageCanvas::picked, [&](Point p) { picks.push_back(p); });
    canvas->setPicking(true);
    press(QEvent::MouseButtonPress, {200, 150}, Qt::RightButton, Qt::RightButton);
    press(QEvent::MouseButtonDblClick, {200, 150}, Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(picks.empty());
    canvas->setPicking(false);

    press(QEvent::MouseButtonDblClick, {200, 150}, Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(controller.zoom(), 1);

    controller.setZoom(2);
    draw();
    press(QEvent::MouseButtonPress, {200, 150}, Qt::MiddleButton, Qt::MiddleButton);
    // Qt gives a move no button of its own; the middle one shows up only among those held.
    press(QEvent::MouseMove, {160, 170}, Qt::NoButton, Qt::MiddleButton);
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5}));

    // A left drag goes on when another button is released meanwhile.
    mouse(QEvent::MouseButtonPress, {200, 150});
    // The right button goes up while the left is still among the held ones, so the drag has to
    // survive this release.
    press(QEvent::MouseButtonRelease, {200, 150}, Qt::RightButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, {160, 150});
    EXPECT_NEAR(controller.center().x, 0.5 + 40.0 / 800.0, 1e-9);
    mouse(QEvent::MouseButtonRelease, {160, 150}, Qt::NoButton);
}

TEST_F(CanvasFixture, NothingHappensWhenNotInteractive)
{
    draw();
    canvas->setInteractive(false);
    wheel({}, {0, 120});
    doubleClick({200, 150});
    // The controller can still be zoomed from code. At 2 a drag would normally pan, so a centre
    // that stays put shows that the mouse is ignored.
    controller.setZoom(2);
    mouse(QEvent::MouseButtonPress, {200, 150});
    mouse(QEvent::MouseMove, {100, 100});
    EXPECT_EQ(controller.zoom(), 2);
    EXPECT_EQ(controller.center(), (Point{0.5, 0.5}));
}

// MARK: - Binding to the session

namespace {

// Stands in for the edit session with plain fields that the test sets and reads. It has signals of
// its own, so it needs Q_OBJECT and, being declared in a source file, the generated moc include at
// the end.
class FakeSession : public QObject {
    Q_OBJECT

public:
    const std::shared_ptr<const Image>& displayImage() const { return image; }
    const Size& displayFullSize() const { return fullSize; }
    std::int64_t renderGeneration() const { return generation; }
    bool displayIsProxy() const { return proxy; }
    void requestFullResolution() { ++requests; }
    QImage displayFittedBitmap() const { return fitted; }
    void setFittedBitmapSize(QSize size) { fittedSize = size; }

    // Announces a finished render in three steps, each field being set before its signal. The
    // generation comes last: at that signal the image and its full size already belong together,
    // while at the first one the size is still the old one.
    void finishRender(std::shared_ptr<const Image> next, Size size)
    {
        image = std::move(next);
        emit displayImageChanged();
        fullSize = size;
        emit displayFullSizeChanged();
        ++generation;
        emit renderGenerationChanged();
    }

    std::shared_ptr<const Image> image;
    Size fullSize;
    std::int64_t generation = 0;
    bool proxy = false;
    int requests = 0;
    QImage fitted;
    // Differs from QSize(), so the test can tell that binding passed on an empty size from the
    // case that nothing was passed.
    QSize fittedSize{-7, -7};

signals:
    void displayImageChanged();
    void displayFullSizeChanged();
    void renderGenerationChanged();
};

} // namespace

// The edit session is what the editor binds its canvas to.
static_assert(kestrune::CanvasPictureSource<kestrune::EditSession>);

TEST_F(CanvasFixture, BindingShowsTheSessionsLastRenderAndForwardsRequests)
{
    auto session = std::make_unique<FakeSession>();
    canvas->setImage(nullptr);
    canvas->setFullSize({});
    // Binding passes on the canvas's present fitted size at once, without waiting for a change.
    kestrune::bindCanvas(*canvas, *session);
    EXPECT_EQ(canvas->image(), nullptr);
    EXPECT_EQ(session->fittedSize, QSize()); // nothing drawn yet

    session->finishRender(std::make_shared<const Image>(Image::filled(600, 400, 0, 1, 0)), {3000, 2000});
    EXPECT_EQ(session->requests, 0);
    EXPECT_EQ(canvas->image(), session->image);
    EXPECT_EQ(canvas->fullSize(), (Size{3000, 2000}));
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 255, 0));
    EXPECT_NEAR(controller.actualScale(), 400.0 / 3000.0, 1e-9);
    // The size it fitted the picture to reaches the session, and its bitmap of that size the canvas.
    EXPECT_EQ(session->fittedSize, QSize(400, 267));
    // Set before finishRender, so that it is there when the canvas takes over the new render. Blue
    // against the green image shows that this bitmap was painted.
    session->fitted = QImage(400, 267, QImage::Format_RGB32);
    session->fitted.fill(QColor(0, 0, 200));
    session->finishRender(std::make_shared<const Image>(Image::filled(600, 400, 0, 1, 0)), {3000, 2000});
    EXPECT_EQ(QColor(draw().pixel(200, 150)), QColor(0, 0, 200));
    session->fitted = QImage();

    EXPECT_EQ(session->requests, 0); // S = 0.67
    controller.setZoom(2); // S = 1.33
    draw();
    EXPECT_EQ(session->requests, 1);
    session->proxy = true; // a reduced frame of a drag asks for nothing
    draw();
    EXPECT_EQ(session->requests, 1);

    // The canvas outlives the session here. It has to let go of the picture as the session is
    // destroyed and still be able to paint afterwards.
    session.reset();
    EXPECT_EQ(canvas->image(), nullptr);
    draw();
}

#include "ImageCanvasTests.moc"
