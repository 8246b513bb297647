// The crop tools as the editor lays them out, in a shown window: a canvas bound to a session on a
// photo (KESTRUNE_CROP_PHOTO when set, else a generated picture), the overlay
// over the canvas and the bar at its size hint, bottom-centre, 10 points above the canvas's
// bottom edge. 16:9 is locked from the menu, the straighten slider is stepped to 5°, a handle is
// dragged through the window, and "Done" makes one "Crop" step that the save writes into the
// photo record. KESTRUNE_CROP_HOLD_MS keeps the window up that long before "Done" (for a look at
// it on a real display).
#include "CropTestSupport.hpp"

#include "Imaging/CanvasController.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Editor/CropBar.hpp"
#include "UI/Editor/CropOverlay.hpp"
#include "UI/Editor/CropTools.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"
#include "UI/Inspector/CropSection.hpp"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <cstdlib>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class CropWindowTests : public croptest::SessionFixture {};

TEST_F(CropWindowTests, LockStraightenDragAndDoneInAWindow)
{
    // KESTRUNE_CROP_PHOTO names a real photo for a run on a display; else a generated one.
    const char* photo = std::getenv("KESTRUNE_CROP_PHOTO");
    std::error_code error;
    if (!photo || !fs::copy_file(photo, LibraryPaths::originals() / folderName / "camera.jpg", error))
        writeJPEG("camera.jpg", 1600, 1200);
    EditSession& session = open(addPhoto("camera.jpg"));
    session.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.renderGeneration() >= 1; }, 10000));
    ASSERT_TRUE(settle(session));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Crop"));
    window.resize(1180, 640);
    CanvasController controller;
    ImageCanvas canvas(&controller, &window);
    canvas.setGeometry(0, 0, 900, 640);
    // The crop section's body where the inspector would hold it.
    auto* section = new CropSection(session, &window);
    section->setGeometry(910, 12, 260, section->sizeHint().height());
    canvas.setInsets(44);
    bindCanvas(canvas, session);
    session.beginCrop(); // the editor's "c"
    QWidget* overlay = makeCropOverlay(session, controller, canvas, &window);
    auto* bar = static_cast<CropBar*>(makeCropBar(session, &window));
    overlay->setGeometry(canvas.geometry());
    overlay->show();
    const QSize hint = bar->sizeHint();
    bar->setGeometry(canvas.x() + (canvas.width() - hint.width()) / 2,
                     canvas.geometry().bottom() + 1 - 10 - hint.height(), hint.width(), hint.height());
    bar->show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.imageRect().size.width > 0; }, 5000));

    // 16:9 from the menu, then the slider stepped up to 5°.
    for (QAction* action : bar->aspectButton()->menu()->actions())
        if (action->text() == "16:9")
            action->trigger();
    for (int i = 0; i < 50 && session.cropDraft().straighten < 5 - 1e-9; ++i)
        QTest::keyClick(bar->straightenSlider(), Qt::Key_Right);
    Geometry tilted = session.cropDraft();
    tilted.straighten = 5; // exactly, past the rounding of the key steps
    session.setCropDraft(tilted);
    EXPECT_EQ(bar->aspectButton()->text(), "16:9");
    ASSERT_TRUE(settle(session));
    QTest::qWait(50);

    // The bottom-right handle dragged inwards through the window: the lock keeps 16:9.
    auto* cropOverlay = static_cast<CropOverlay*>(overlay);
    const Point corner = cropgeometry::handlePoint(cropgeometry::Handle::br, cropOverlay->selection());
    const QPoint from = overlay->mapTo(&window, QPoint(qRound(corner.x) - 4, qRound(corner.y) - 4));
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(window.windowHandle(), from - QPoint(step * 12, step * 8));
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, from - QPoint(96, 64));
    const Geometry draft = session.cropDraft();
    const Size straightened = session.straightenedSize();
    EXPECT_LT(draft.crop.size.width, 1);
    EXPECT_NEAR(draft.crop.size.width * straightened.width / (draft.crop.size.height * straightened.height), 16.0 / 9.0,
                1e-9);
    EXPECT_EQ(session.undoStack().count(), 0);
    ASSERT_TRUE(settle(session));

    if (const char* hold = std::getenv("KESTRUNE_CROP_HOLD_MS"))
        QTest::qWait(std::atoi(hold));

    EXPECT_EQ(section->findChild<QPushButton*>()->text(), "Done Cropping");
    bar->doneButton()->click();
    EXPECT_FALSE(session.isCropping());
    EXPECT_EQ(section->findChild<QPushButton*>()->text(), QString::fromUtf8("Crop…"));
    ASSERT_EQ(session.undoStack().count(), 1);
    EXPECT_EQ(session.undoStack().text(0), "Crop");
    EXPECT_EQ(session.recipe().geometry, draft);
    EXPECT_TRUE(session.saveNow());
    EXPECT_EQ(context->photo(session.photoID())->recipe().geometry, draft);

    if (const char* hold = std::getenv("KESTRUNE_CROP_HOLD_MS")) {
        // The committed crop as the canvas shows it after crop mode.
        delete overlay;
        delete bar;
        ASSERT_TRUE(settle(session));
        QTest::qWait(std::atoi(hold));
    }
}

} // namespace
} // namespace kestrune
