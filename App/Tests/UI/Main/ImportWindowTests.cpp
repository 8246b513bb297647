// Imports through the program's real window: photos chosen in the real import panel are imported
// while the bar shows the run with its Stop button, then the Last Import is shown and All Photos
// counts the photos; and a program killed during its import, started again
// on the same library, finishes that import as its window appears.
#include "AppModel/AppModel.hpp"
#include "Library/Catalog.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/App/KestruneApp.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/ImportProgressBar.hpp"
#include "UI/Main/MainView.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"
#include "UI/MainWindow.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// Photos different enough that none is a duplicate of another.
void writePhotos(const fs::path& folder, int count, int side)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        Bitmap8 bitmap(side, side * 3 / 4);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = std::uint8_t(x * 7 + i * 13), p[1] = std::uint8_t(y * 3 + i * 29), p[2] = std::uint8_t(x ^ y);
                p[3] = 255;
            }
        imagewriter::write(folder / ("p" + std::to_string(i) + ".jpg"), bitmap, ImageFileType::jpeg, 0.95);
    }
}

int filesBelow(const fs::path& folder, const std::string& suffix = {})
{
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file() && (suffix.empty() || it->path().string().ends_with(suffix)))
            ++count;
    return count;
}

TEST(ImportWindowTests, ImportPhotosInTheRealPanelShowsTheBarThenTheLastImportAndTheCount)
{
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Library";
    const fs::path photos = fs::path(folder.path().toStdString()) / "photos";
    writePhotos(photos, 24, 900);
    QSettings().remove("lastImportBatch");

    OpenRouter router;
    KestruneApp app({}, root, &router);
    app.quitHandler = [] {};
    ASSERT_EQ(app.claimLibrary(), std::nullopt);
    app.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.mainWindow()));
    auto* view = qobject_cast<MainView*>(app.mainWindow()->centralWidget());
    ASSERT_TRUE(view);
    ImportProgressBar* bar = view->progressBar();
    ImportCoordinator* importer = &app.model()->importer();

    // File ▸ Import Photos…: the panel, window-modal on the main window; the folder chosen in it.
    app.commands()->action("importPhotos")->trigger();
    auto* dialog = app.mainWindow()->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The folder's photos, chosen by name (a single folder name would open the folder instead).
    dialog->setDirectory(QString::fromStdString(photos.string()));
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    QStringList names;
    for (int i = 0; i < 24; ++i)
        names << QString("\"p%1.jpg\"").arg(i);
    name->setText(names.join(' '));
    QPushButton* accept =
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
    ASSERT_TRUE(accept && accept->isEnabled());

    // Mid-run: "Importing n of m" with Stop.
    bool seen = false;
    QObject::connect(importer, &ImportCoordinator::doneChanged, [&] {
        if (!seen && importer->isImporting() && importer->total() == 24 && importer->done() > 0) {
            seen = true;
            EXPECT_TRUE(bar->isVisible());
            EXPECT_EQ(bar->label()->text(), QString("Importing %1 of 24").arg(importer->done()));
            EXPECT_TRUE(bar->stopButton()->isVisible());
        }
    });
    accept->click();
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return importer->lastSummary().has_value() && !importer->isImporting(); }, 60000));
    EXPECT_TRUE(seen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isVisible(); }, 5000));
    EXPECT_EQ(app.model()->sidebar(), SidebarItem(SidebarItem::Kind::lastImport));
    SidebarModel& items = view->sidebar()->sidebarModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.indexOf(SidebarItem(SidebarItem::Kind::lastImport)).isValid(); }));
    EXPECT_EQ(items.indexOf(SidebarItem(SidebarItem::Kind::all)).data(SidebarModel::BadgeRole).toInt(), 24);
    EXPECT_EQ(app.mainWindow()->windowTitle(), "Last Import — 24 photos"); // the grid publishes what it shows
    QSettings().remove("lastImportBatch");
}

TEST(ImportWindowTests, AnImportKilledMidRunIsFinishedWhenTheWindowAppearsAgain)
{
    const QString binary = QCoreApplication::applicationDirPath() + "/kestrune";
    if (!QFileInfo(binary).isExecutable())
        GTEST_SKIP() << "kestrune is not built next to the tests";
    QTemporaryDir folder;
    const fs::path base = folder.path().toStdString();
    const fs::path root = base / "Library";
    const fs::path photos = base / "photos";
    writePhotos(photos, 60, 1800);
    // A settings folder of this test's own, naming the library.
    fs::create_directories(base / "config" / "Kestrune");
    std::ofstream(base / "config" / "Kestrune" / "Kestrune.conf") << "[General]\nlibraryPath=" << root.string() << "\n";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XCTestConfigurationFilePath");
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString((base / "config").string()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(binary, {QString::fromStdString(photos.string())});
    ASSERT_TRUE(first.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filesBelow(root / "Originals", ".jpg") >= 3; }, 30000));
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
    const int copied = filesBelow(root / "Originals", ".jpg");
    ASSERT_LT(copied, 60) << "the import ended before the kill";

    // Started again without files: the window's appearance finishes what the journals hold.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(binary, {});
    ASSERT_TRUE(second.waitForStarted(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return filesBelow(root / "Importing") == 0; }, 30000));
    QTest::qWait(500);
    second.terminate(); // quits through the save-edits hook
    ASSERT_TRUE(second.waitForFinished(10000));

    // Nothing lost: every copied photo has its record, nothing is left half-made.
    EXPECT_EQ(filesBelow(root / "Originals", ".importing"), 0);
    auto context = CatalogContext::open(root / "Catalog.store");
    EXPECT_EQ(int(context->count()), filesBelow(root / "Originals", ".jpg"));
    EXPECT_GE(int(context->count()), copied - 1); // a copy under way at the kill may be removed
}

} // namespace
