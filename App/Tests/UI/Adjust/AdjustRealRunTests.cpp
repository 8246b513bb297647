// The adjust panel as the inspector of a photo opened through the application model, in the
// real main window with its Edit menu, beside the canvas: sections are collapsed and expanded by
// their headers and a mouse drag on Exposure leaves Edit › Undo reading "Undo Exposure".
// With KESTRUNE_SCREENSHOT_DIR naming a folder it also saves the window in both states (and
// holds each for a moment, for a screen grab); KESTRUNE_SCREENSHOT_PHOTO may name the photo.
// Run it on a real display server for that, for instance
// `QT_QPA_PLATFORM=xcb xvfb-run -a UITests --gtest_filter='AdjustRealRun*'`.
#include "UI/Inspector/AdjustPanel.hpp"

#include "AdjustTestSupport.hpp"
#include "Imaging/CanvasController.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/MainWindow.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QMenuBar>
#include <QSplitter>

#include <cstdlib>

namespace kestrune::testing {
namespace {

class AdjustRealRunTest : public AdjustTest {};

TEST_F(AdjustRealRunTest, TheInspectorOfAnOpenPhoto)
{
    const char* shots = std::getenv("KESTRUNE_SCREENSHOT_DIR");
    const auto pause = [shots](const char* name, QWidget& window) {
        if (!shots)
            return;
        QTest::qWait(1500);
        window.grab().save(QDir(QString::fromLocal8Bit(shots)).filePath(QString::fromLatin1(name)));
        QTest::qWait(1500);
    };

    // A photo of the library opened through the model, as a double-click in the grid does.
    const std::string name = "real.jpg";
    const auto path = LibraryPaths::originals() / folderName / name;
    if (const char* photo = std::getenv("KESTRUNE_SCREENSHOT_PHOTO"))
        std::filesystem::copy_file(photo, path);
    else
        open(false, 900, 600); // writes a.jpg; the real run copies its own
    const std::string file = std::filesystem::exists(path) ? name : "a.jpg";
    session.reset();
    auto* record = context->insert(new Photo(Uuid::random(), QString::fromStdString(file), "public.jpeg", false, 1,
                                             QDateTime::currentDateTimeUtc(), QString::fromStdString(file)));
    record->setRelativePath(QString::fromStdString(folderName + "/" + file));
    context->save();

    MainWindow window;
    AppCommands commands(*model, window.menuBar(), window.undoGroup(), &window);
    commands.setWindowContext(context.get());
    model->setUndoManager(window.undoGroup());
    model->openEditor(record, context.get());
    EditSession* open = model->session();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isLoading() && open->renderGeneration() >= 1; }, 10000));

    auto* split = new QSplitter;
    auto* canvas = new ImageCanvas(&model->canvas());
    bindCanvas(*canvas, *open);
    auto* panel = new AdjustPanel(*model, *open);
    split->addWidget(canvas);
    split->addWidget(panel);
    split->setStretchFactor(0, 1);
    window.setCentralWidget(split);
    window.resize(1100, 800);
    split->setSizes({1100 - 330, 330});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return open->histogram().has_value(); }, 5000));
    QTest::qWait(50);

    // Light collapsed, Color Mix expanded, by their headers.
    InspectorSection* light = panel->section(AdjustTable::SectionID::light);
    InspectorSection* mix = panel->section(AdjustTable::SectionID::mix);
    QTest::mouseClick(light->headerButton(), Qt::LeftButton);
    QTest::mouseClick(mix->headerButton(), Qt::LeftButton);
    EXPECT_FALSE(light->isExpanded());
    EXPECT_TRUE(mix->isExpanded());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !light->content()->isVisible(); }, 1000));

    // A drag on the Exposure knob.
    QAction* undo = commands.action("undo");
    ASSERT_NE(undo, nullptr);
    FloatSlider* bar = panel->slider(AdjustTable::SectionID::base, QStringLiteral("Exposure"))->bar();
    const QPoint knob = bar->knobCenter(bar->value()).toPoint();
    QTest::mousePress(bar, Qt::LeftButton, {}, knob);
    for (int dx = 6; dx <= 48; dx += 6)
        QTest::mouseMove(bar, knob + QPoint(dx, 0), 8);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, knob + QPoint(48, 0));
    EXPECT_GT(open->recipe().exposure, 0.5);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Exposure"));
    pause("adjust-collapsed-light.png", window);

    // Back the other way round: Light expanded again, Color Mix collapsed, and undo.
    QTest::mouseClick(light->headerButton(), Qt::LeftButton);
    QTest::mouseClick(mix->headerButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mix->content()->isVisible(); }, 1000));
    EXPECT_TRUE(light->content()->isVisible());
    pause("adjust-expanded-light.png", window);
    undo->trigger();
    EXPECT_EQ(open->recipe().exposure, 0);

    delete split; // the panel and canvas go before the session
    model->closeEditor();
}

} // namespace
} // namespace kestrune::testing
