/*
 * Drives a CanvasController through its setters and zoom steps and reads back its state and Qt
 * signals, with no view or picture involved. Zoom is relative to the fitted picture, so 1 means
 * fitted. The fit scale, actual scale and image rectangle are fed in by hand.
 */
#include "Imaging/CanvasController.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>

using kestrune::CanvasController;
using kestrune::Point;
using kestrune::Rect;

TEST(CanvasControllerTests, StartsFittedAndUnmeasured)
{
    CanvasController c;
    EXPECT_EQ(c.zoom(), 1);
    EXPECT_EQ(c.center(), (Point{0.5, 0.5}));
    EXPECT_EQ(c.actualScale(), 0);
    EXPECT_EQ(c.fitScale(), 1);
    EXPECT_TRUE(c.imageRect().size == (kestrune::Size{0, 0}));
    EXPECT_EQ(c.percentText(), QString());
}

TEST(CanvasControllerTests, ZoomStepsStayWithinOneAndForty)
{
    CanvasController c;
    // A step divides by 1.5, so 1.2 would fall to 0.8; it is held at 1, and arriving there also
    // recentres the picture.
    c.setZoom(1.2);
    c.setCenter({0.1, 0.9});
    c.zoomOut();
    EXPECT_EQ(c.zoom(), 1);
    EXPECT_EQ(c.center(), (Point{0.5, 0.5}));

    // 30 × 1.5 = 45 is cut to 40.
    c.setZoom(30);
    c.zoomIn();
    EXPECT_EQ(c.zoom(), 40);
    c.zoomIn();
    EXPECT_EQ(c.zoom(), 40);

    c.setZoom(4);
    c.setCenter({0.2, 0.3});
    c.zoomOut();
    EXPECT_DOUBLE_EQ(c.zoom(), 4 / 1.5);
    EXPECT_EQ(c.center(), (Point{0.2, 0.3})); // not yet fitted: the centre stays
    c.zoomIn();
    EXPECT_DOUBLE_EQ(c.zoom(), 4);

    c.fit();
    EXPECT_EQ(c.zoom(), 1);
    EXPECT_EQ(c.center(), (Point{0.5, 0.5}));
}

TEST(CanvasControllerTests, ActualSizeShowsOneOriginalPixelPerScreenPixel)
{
    CanvasController c;
    c.setFitScale(1.0 / 3.0);
    c.actualSize();
    EXPECT_DOUBLE_EQ(c.zoom(), 3);

    c.setFitScale(0.01); // not limited to 40
    c.actualSize();
    EXPECT_DOUBLE_EQ(c.zoom(), 100);

    // The zoom is 1 / fit scale, here 0.5, which is raised to 1.
    c.setFitScale(2); // the fitted picture is larger already
    c.actualSize();
    EXPECT_EQ(c.zoom(), 1);

    // A fit scale of 0 has no reciprocal, so the zoom stays as it was.
    c.setZoom(5);
    c.setFitScale(0);
    c.actualSize();
    EXPECT_EQ(c.zoom(), 5);
}

TEST(CanvasControllerTests, PercentTextRoundsHalvesAwayFromZero)
{
    // 0.125 gives exactly 12.5, which tells the rounding apart: half to even would yield 12.
    // Scales of 0 or below give no text.
    const std::pair<double, const char*> cases[] = {
        {0, ""}, {-1, ""}, {0.333, "33%"}, {1.0 / 3.0, "33%"}, {0.125, "13%"}, {0.004, "0%"}, {1, "100%"}, {12.345, "1235%"},
    };
    for (const auto& [scale, text] : cases) {
        CanvasController c;
        c.setActualScale(scale);
        EXPECT_EQ(c.percentText(), QString::fromUtf8(text)) << scale;
    }
}

TEST(CanvasControllerTests, NotifiesOnlyOnRealChanges)
{
    CanvasController c;
    QSignalSpy zoom(&c, &CanvasController::zoomChanged);
    QSignalSpy center(&c, &CanvasController::centerChanged);
    QSignalSpy rect(&c, &CanvasController::imageRectChanged);
    QSignalSpy scale(&c, &CanvasController::actualScaleChanged);
    QSignalSpy percent(&c, &CanvasController::percentTextChanged);
    QSignalSpy fitScale(&c, &CanvasController::fitScaleChanged);

    // These calls repeat the starting values, so no signal may fire.
    c.fit(); // already fitted
    c.zoomOut();
    c.setImageRect(Rect(0, 0, 0, 0));
    c.setFitScale(1);
    EXPECT_EQ(zoom.count() + center.count() + rect.count() + fitScale.count(), 0);

    c.zoomIn();
    c.setCenter({0.4, 0.5});
    c.setCenter({0.4, 0.5});
    c.setImageRect(Rect(1, 2, 3, 4));
    c.setImageRect(Rect(1, 2, 3, 4));
    EXPECT_EQ(zoom.count(), 1);
    EXPECT_EQ(center.count(), 1);
    EXPECT_EQ(rect.count(), 1);

    // Both scales read 33%, so the text signal follows the rounded string, not the number behind
    // it.
    c.setActualScale(0.333);
    c.setActualScale(0.3331); // a new scale, the same text
    EXPECT_EQ(scale.count(), 2);
    EXPECT_EQ(percent.count(), 1);
}
