// The three sections inside the adjust panel of a photo really open in the editor, in a window
// with the menu bar: a look, an edited curve and a colour highlight on a decoded photo, then a
// pointer drag on the curve editor, after which Edit › Undo reads "Undo Curves". With
// KESTRUNE_SECTIONS_SHOT set to a file name, the window is saved there and stays on screen for
// KESTRUNE_SECTIONS_HOLD_MS more milliseconds (for a look on a real display), then once more
// scrolled down to the curves ("-curves" added to the name).
#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Inspector/AdjustPanel.hpp"
#include "UI/Inspector/CurveEditor.hpp"
#include "UI/Main/AppCommands.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

using namespace kestrune;
namespace fs = std::filesystem;

// The catalog, model and window live in an inner scope, so they are gone before the files they use
// are deleted at the end. Locals go in reverse order, which lets the catalog context outlive both
// the window and the model.
TEST(SectionsWindow, AdjustPanelWithLookCurveAndHighlightAndACurveDrag)
{
    LibraryPaths::ensure();
    // The process id keeps test runs going at the same time apart. The photo folder and the
    // catalog's store file both take this name.
    const std::string name = "sections-window-" + std::to_string(::getpid());
    fs::create_directories(LibraryPaths::originals() / name);
    // A colourful gradient with a band of blue, so the highlight has something to find.
    const int w = 480, h = 320;
    Bitmap8 bitmap(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            const double t = double(x) / (w - 1);
            // With h = 320 the band covers rows 107 to 159, since both comparisons are strict.
            // Elsewhere red climbs from 60 at the left edge to 240 at the right, where t is
            // exactly 1.
            const bool blue = y > h / 3 && y < h / 2;
            p[0] = blue ? 40 : std::uint8_t(60 + 180 * t);
            p[1] = blue ? 90 : std::uint8_t(40 + 150 * double(y) / h);
            p[2] = blue ? 220 : std::uint8_t(60 + 60 * (1 - t));
            p[3] = 255;
        }
    imagewriter::write(LibraryPaths::originals() / name / "a.jpg", bitmap, ImageFileType::jpeg, 0.92);

    QSettings settings;
    // These settings are in place before the panel is built further down: three sections closed,
    // and the three under test open.
    for (const char* key : {"inspector.base", "inspector.light", "inspector.colour"})
        settings.setValue(key, false);
    for (const char* key : {"inspector.look", "inspector.highlight", "inspector.curves"})
        settings.setValue(key, true);

    {
        auto context = CatalogContext::open(LibraryPaths::root() / (name + ".store"));
        AppModel model;
        QMainWindow window;
        QUndoGroup group;
        model.setUndoManager(&group);
        AppCommands commands(model, window.menuBar(), &group, &window);
        Photo* photo = context->insert(
            new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), "fp-window"));
        // The path is relative to the Originals folder and must match the file written above, or
        // the session has no picture to decode.
        photo->setRelativePath(QString::fromStdString(name + "/a.jpg"));
        context->save();
        model.openEditor(photo, context.get());
        EditSession* session = model.session();
        ASSERT_TRUE(session);
        // Decoding finishes in a later turn of the event loop, so the test waits for the source
        // before it edits.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session->source() != nullptr; }, 10000));

        model.applyLook(model.looks().stock().at(1), *context);
        // The master curve gets four points here. The drag below adds one between 0.3 and 0.7,
        // hence the five expected afterwards.
        session->apply("Curves", [](EditRecipe& r) {
            r.curves.master.points = {{0, 0}, {0.3, 0.22}, {0.7, 0.8}, {1, 1}};
            r.curves.blue.points = {{0, 0.05}, {1, 0.95}};
        });
        session->highlight({0.16f, 0.35f, 0.86f});
        // This step comes after the first "Curves" step, so the undo text checked below can only
        // come from the drag.
        session->apply("Dim the Rest", [](EditRecipe& r) { r.setDimAmount(75); });

        auto* central = new QWidget;
        auto* row = new QHBoxLayout(central);
        auto* preview = new QLabel;
        preview->setFixedSize(w, h);
        preview->setScaledContents(true);
        row->addWidget(preview, 0, Qt::AlignTop);
        auto* panel = new AdjustPanel(model, *session);
        panel->setFixedWidth(330);
        row->addWidget(panel);
        window.setCentralWidget(central);
        window.resize(860, 860);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto showPreview = [&] {
            if (!session->displayBitmap().isNull())
                preview->setPixmap(QPixmap::fromImage(session->displayBitmap()));
        };
        QObject::connect(session, &EditSession::displayImageChanged, preview, showPreview);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isRendering() && session->displayImage(); }, 10000));
        // A render that ended before the connection was made sends no further signal, so the
        // preview is filled once by hand.
        showPreview();

        auto* editor = panel->findChild<CurveEditor*>("curveEditor");
        ASSERT_TRUE(editor);
        panel->ensureWidgetVisible(editor, 0, 0);
        QTest::qWait(50);
        // The side is read after layout. The square shape lets half of it stand for the centre on
        // both axes.
        const int side = editor->width();
        EXPECT_EQ(editor->height(), side);
        const int undoSteps = session->undoStack().count();
        QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(side / 2, side / 2));
        // With a side of 300 the pointer goes from (150, 150) to (140, 120) in ten moves. They
        // must all end up in a single undo step.
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(editor, QPoint(side / 2 - i, side / 2 - 3 * i));
        QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(side / 2 - 10, side / 2 - 30));
        EXPECT_EQ(session->undoStack().count(), undoSteps + 1);
        EXPECT_EQ(session->recipe().curves.master.points.size(), 5u);
        QAction* undo = commands.findChild<QAction*>("undo");
        ASSERT_TRUE(undo);
        EXPECT_EQ(undo->text(), "Undo Curves");
        EXPECT_TRUE(undo->isEnabled());

        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isRendering(); }, 10000));
        QTest::qWait(100);
        panel->verticalScrollBar()->setValue(0);
        QTest::qWait(50);
        // An unset variable reads as empty and skips both shots. An unset hold time reads as 0, so
        // the waits then add nothing.
        if (const QByteArray shot = qgetenv("KESTRUNE_SECTIONS_SHOT"); !shot.isEmpty()) {
            window.grab().save(QString::fromLocal8Bit(shot));
            QTest::qWait(qEnvironmentVariableIntValue("KESTRUNE_SECTIONS_HOLD_MS"));
            // Then the curves section, scrolled into view.
            panel->ensureWidgetVisible(editor, 0, 0);
            QTest::qWait(50);
            // A name such as shot.png becomes shot-curves.png, which keeps the first picture.
            window.grab().save(QString::fromLocal8Bit(shot).replace(".png", "-curves.png"));
            QTest::qWait(qEnvironmentVariableIntValue("KESTRUNE_SECTIONS_HOLD_MS"));
        }
        model.closeEditor();
    }
    // The keys are removed rather than set back, so later tests meet the panel's defaults.
    for (const char* key : {"inspector.base", "inspector.light", "inspector.colour", "inspector.look",
                            "inspector.highlight", "inspector.curves"})
        settings.remove(key);
    fs::remove_all(LibraryPaths::originals() / name);
    // The two extra suffixes are SQLite's write-ahead log and shared memory files. Removing a file
    // that is not there is no error for fs::remove.
    for (const char* suffix : {".store", ".store-wal", ".store-shm"})
        fs::remove(LibraryPaths::root() / (name + suffix));
}
