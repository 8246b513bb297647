// Saves screenshots of the main window when KESTRUNE_SCREENSHOT_DIR names a folder; skipped
// otherwise: each toolbar set, the Sort and Filter menu with a filter on, the sidebar with albums
// and the rename dialog, both Settings tabs and the drop highlight. Run it on a real display
// server (`QT_QPA_PLATFORM=xcb DISPLAY=:NN UITests --gtest_filter='MainWindowScreenshot*'`) with
// KESTRUNE_SCREENSHOT_PHOTOS naming a folder of JPEG files to import.
#include "MainWindowTestSupport.hpp"

#include "Library/ImportCoordinator.hpp"
#include "UI/Main/MainToolbar.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"
#include "UI/Settings/SettingsView.hpp"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

#include <cstdlib>

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

using Kind = SidebarItem::Kind;

class MainWindowScreenshotTests : public MainWindowTest {
protected:
    void shoot(const QString& name)
    {
        QTest::qWait(150);
        QApplication::processEvents();
        // The whole screen: dialogs and menus are windows of their own.
        const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0);
        ASSERT_TRUE(picture.save(QDir(directory).filePath(name + ".png")));
    }
    QString directory;
};

TEST_F(MainWindowScreenshotTests, ToolbarSetsSidebarSettingsAndTheDropHighlight)
{
    directory = qEnvironmentVariable("KESTRUNE_SCREENSHOT_DIR");
    const QString photos = qEnvironmentVariable("KESTRUNE_SCREENSHOT_PHOTOS");
    if (directory.isEmpty() || photos.isEmpty() || QGuiApplication::platformName() == "offscreen")
        GTEST_SKIP() << "set KESTRUNE_SCREENSHOT_DIR and KESTRUNE_SCREENSHOT_PHOTOS and run on a display server";
    makeWindow(false);
    window->resize(1300, 820);
    window->move(20, 20);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    std::vector<fs::path> files;
    for (const QFileInfo& info : QDir(photos).entryInfoList({"*.jpg", "*.JPG"}, QDir::Files, QDir::Name))
        files.emplace_back(info.absoluteFilePath().toStdString());
    model->importFiles(files, *context);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->importer().lastSummary().has_value() && !model->importer().isImporting(); }, 60000));
    const std::vector<Uuid> ids = model->importer().lastSummary()->photoIDs;
    ASSERT_FALSE(ids.empty());
    for (const char* name : {"Coast", "Family", "Winter 2007"})
        addAlbum(name, std::int64_t(context->albums().size()));
    context->save();
    SidebarView* sidebar = view->sidebar();
    sidebar->dropOnAlbum(context->albums().front(), {QString::fromStdString(ids.front().toString())});

    // The library set, with a filter on and the menu open.
    model->setSidebar(SidebarItem(Kind::all));
    model->show(ids);
    model->setSelection({ids.front()});
    shoot("toolbar-library");
    PhotoFilter filter;
    filter.editedOnly = true;
    model->setFilter(filter);
    QToolButton* sort = view->toolbar()->sortFilterButton();
    view->toolbar()->sortFilterMenu()->popup(sort->mapToGlobal(QPoint(0, sort->height())));
    shoot("toolbar-library-filter-menu");
    view->toolbar()->sortFilterMenu()->hide();
    model->setFilter(PhotoFilter{});

    model->setSidebar(SidebarItem(Kind::looks));
    shoot("toolbar-looks");
    model->setSidebar(SidebarItem::device("camera-1"));
    shoot("toolbar-device");
    model->setSidebar(SidebarItem(Kind::all));
    model->show(ids);
    model->openEditor(context->photo(ids.front()), context.get());
    ASSERT_TRUE(model->session());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->session()->isLoading(); }, 10000));
    shoot("toolbar-editor");
    model->closeEditor();

    // The sidebar with albums, and the rename dialog from the plus button.
    model->setSidebar(SidebarItem::album(context->albums().front()->id()));
    shoot("sidebar-albums");
    qobject_cast<QToolButton*>(sidebar->newAlbumButton())->click();
    ASSERT_TRUE(sidebar->renameDialog());
    shoot("sidebar-rename-dialog");
    sidebar->cancelRename();

    // The drop highlight while files from outside are over the window.
    QMimeData dragged;
    dragged.setUrls({QUrl::fromLocalFile(QString::fromStdString(files.front().string()))});
    const QPoint at = view->mapTo(window.get(), view->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(window->windowHandle(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
    QApplication::sendEvent(window->windowHandle(), &move);
    ASSERT_TRUE(view->dropTargeted());
    shoot("drop-highlight");
    QDragLeaveEvent leave;
    QApplication::sendEvent(window->windowHandle(), &leave);

    // Both Settings tabs.
    QWidget settingsWindow;
    settingsWindow.setWindowTitle("Settings");
    SettingsView::fill(&settingsWindow, true);
    settingsWindow.move(400, 150);
    settingsWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settingsWindow));
    GeneralSettings* general = SettingsView::of(&settingsWindow)->general();
    EXPECT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() >= 1; }, 10000));
    shoot("settings-general");
    SettingsView::of(&settingsWindow)->setCurrentIndex(1);
    shoot("settings-editing");
}

} // namespace
