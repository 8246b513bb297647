// The program's real window, driven through its widgets and the events the window system sends:
// photos imported through the toolbar's Import button and the real panel, a photo payload dragged
// onto Favorites and onto an album made with the sidebar's plus button and renamed in its dialog,
// files dropped from outside onto the window while that album is shown, and the Settings window
// opened from File ▸ Settings… with its sizes and Clear Thumbnail Cache.
#include "AppModel/AppModel.hpp"
#include "Library/Catalog.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/App/KestruneApp.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/DropCatcher.hpp"
#include "UI/Main/MainToolbar.hpp"
#include "UI/Main/MainView.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"
#include "UI/MainWindow.hpp"
#include "UI/Settings/SettingsView.hpp"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using Kind = SidebarItem::Kind;

void writePhotos(const fs::path& folder, const std::string& stem, int count, int seed)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        Bitmap8 bitmap(320, 240);
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = std::uint8_t(x * 5 + i * 17 + seed), p[1] = std::uint8_t(y * 3 + i * 41),
                p[2] = std::uint8_t(x ^ y);
                p[3] = 255;
            }
        imagewriter::write(folder / (stem + std::to_string(i) + ".jpg"), bitmap, ImageFileType::jpeg, 0.9);
    }
}

/// A drag as the window system delivers it, entered, moved and dropped at `point` of `widget`.
bool dragAndDrop(QWidget* widget, QPoint point, const QMimeData& data)
{
    QWindow* handle = widget->window()->windowHandle();
    const QPoint at = widget->mapTo(widget->window(), point);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(handle, &leave);
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &drop);
    return drop.isAccepted();
}

TEST(RealWindowEditingTests, ImportFromTheToolbarDragOntoTheSidebarDropOnTheWindowAndSettings)
{
    QTemporaryDir folder;
    const fs::path root = fs::path(folder.path().toStdString()) / "Library";
    const fs::path photos = fs::path(folder.path().toStdString()) / "photos";
    writePhotos(photos, "p", 6, 0);
    QSettings().remove("lastImportBatch");

    OpenRouter router;
    KestruneApp app({}, root, &router);
    app.quitHandler = [] {};
    ASSERT_EQ(app.claimLibrary(), std::nullopt);
    app.start();
    MainWindow* window = app.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* view = qobject_cast<MainView*>(window->centralWidget());
    ASSERT_TRUE(view);
    AppModel& model = *app.model();
    CatalogContext* context = app.catalog()->container();
    MainToolbar* toolbar = view->toolbar();
    SidebarView* sidebar = view->sidebar();
    SidebarModel& items = sidebar->sidebarModel();

    // The toolbar's Import button, clicked on its main part: the real panel.
    QToolButton* import = toolbar->importButton();
    ASSERT_TRUE(import->isVisible());
    QTest::mouseClick(import, Qt::LeftButton, {}, QPoint(6, import->height() / 2));
    auto* dialog = window->findChild<QFileDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->isVisible());
    dialog->setDirectory(QString::fromStdString(photos.string()));
    QStringList names;
    for (int i = 0; i < 6; ++i)
        names << QString("\"p%1.jpg\"").arg(i);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(names.join(' '));
    dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open)->click();
    ImportCoordinator& importer = model.importer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return importer.lastSummary().has_value() && !importer.isImporting(); }, 60000));
    EXPECT_EQ(importer.lastSummary()->imported, 6);
    EXPECT_EQ(model.sidebar(), SidebarItem(Kind::lastImport));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return items.indexOf(SidebarItem(Kind::all)).data(SidebarModel::BadgeRole).toInt() == 6; }));
    const std::vector<Uuid> imported = importer.lastSummary()->photoIDs;
    ASSERT_EQ(imported.size(), 6u);

    // The plus button makes an album; it is renamed in its dialog.
    ASSERT_TRUE(sidebar->newAlbumButton());
    QTest::mouseClick(sidebar->newAlbumButton(), Qt::LeftButton);
    ASSERT_TRUE(sidebar->renameDialog());
    QLineEdit* field = sidebar->renameField();
    field->selectAll();
    QTest::keyClicks(field, "  Coast ");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::qWait(1);
    const QList<Album*> albums = context->albums();
    ASSERT_EQ(albums.size(), 1);
    Album* album = albums.front();
    EXPECT_EQ(album->name(), "Coast");
    EXPECT_EQ(model.sidebar(), SidebarItem::album(album->id()));
    EXPECT_EQ(window->windowTitle().section(" — ", 0, 0), "Coast");

    // A payload from the grid (the grid's drag: upper-case identifiers joined by ","), dropped on
    // Favorites and on the album. Real drags need a window system; the sidebar is told the drag
    // came from inside.
    sidebar->fromInside = [](const QDropEvent&) { return true; };
    view->dropCatcher()->fromInside = [](const QDropEvent&) { return true; };
    QMimeData payload;
    payload.setText(QString::fromStdString(imported[0].toString() + "," + imported[1].toString()));
    const auto rowPoint = [&](const SidebarItem& item) { return sidebar->visualRect(items.indexOf(item)).center(); };
    EXPECT_TRUE(dragAndDrop(sidebar->viewport(), rowPoint(SidebarItem(Kind::favorites)), payload));
    EXPECT_TRUE(context->photo(imported[0])->isFavorite());
    EXPECT_TRUE(context->photo(imported[1])->isFavorite());
    EXPECT_FALSE(context->photo(imported[2])->isFavorite());
    payload.setText(QString::fromStdString(imported[2].toString()));
    EXPECT_TRUE(dragAndDrop(sidebar->viewport(), rowPoint(SidebarItem::album(album->id())), payload));
    EXPECT_EQ(album->photos().size(), 1);
    // On All Photos the payload is refused, and the window takes no drag from inside either.
    EXPECT_FALSE(dragAndDrop(sidebar->viewport(), rowPoint(SidebarItem(Kind::all)), payload));
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_FALSE(context->hasChanges());
    sidebar->fromInside = [](const QDropEvent& event) { return event.source() != nullptr; };
    view->dropCatcher()->fromInside = [](const QDropEvent& event) { return event.source() != nullptr; };

    // Files from outside dropped on the window while the album is shown go into the album.
    const fs::path more = fs::path(folder.path().toStdString()) / "more";
    writePhotos(more, "m", 2, 90);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString((more / "m0.jpg").string())),
                   QUrl::fromLocalFile(QString::fromStdString((more / "m1.jpg").string()))});
    files.setText(QString::fromStdString((more / "m0.jpg").string())); // as file managers do
    QWidget* content = view->content();
    ASSERT_TRUE(dragAndDrop(content, content->rect().center(), files));
    ASSERT_TRUE(QTest::qWaitFor([&] { return album->photos().size() == 3 && !importer.isImporting(); }, 60000));
    EXPECT_EQ(model.sidebar(), SidebarItem::album(album->id()));
    EXPECT_FALSE(view->dropTargeted());
    // Dropped on the sidebar's rows, outside files reach the window too.
    writePhotos(more, "n", 1, 150);
    QMimeData another;
    another.setUrls({QUrl::fromLocalFile(QString::fromStdString((more / "n0.jpg").string()))});
    another.setText(QString::fromStdString((more / "n0.jpg").string()));
    ASSERT_TRUE(dragAndDrop(sidebar->viewport(), rowPoint(SidebarItem(Kind::favorites)), another));
    // One photo dropped: it opens in the editor after its import.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.session() != nullptr; }, 60000));
    EXPECT_EQ(toolbar->set(), MainToolbar::Set::editor);
    model.closeEditor();

    // File ▸ Settings…: the window with its two tabs, the sizes measured, the cache cleared.
    fs::create_directories(LibraryPaths::thumbnails());
    std::ofstream(LibraryPaths::thumbnails() / "stale-1.jpg") << std::string(5000, 'x');
    app.commands()->action("settings")->trigger();
    QWidget* settingsWindow = app.settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow));
    SettingsView* settings = SettingsView::of(settingsWindow);
    ASSERT_TRUE(settings);
    GeneralSettings* general = settings->general();
    ASSERT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() >= 1 && general->cacheSize() > 0; }, 10000));
    EXPECT_GE(general->cacheSize(), 5000);
    EXPECT_GT(general->librarySize(), general->cacheSize());
    EXPECT_EQ(general->pathLabel()->toolTip(), QString::fromStdString(LibraryPaths::root().string()));
    const int ended = general->measurementsEnded();
    QTest::mouseClick(general->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() > ended; }, 10000));
    EXPECT_EQ(general->cacheSize(), 0);
    EXPECT_TRUE(fs::is_directory(LibraryPaths::thumbnails()));
    EXPECT_TRUE(fs::is_empty(LibraryPaths::thumbnails()));
    settings->setCurrentIndex(1);
    EXPECT_TRUE(settings->editing()->isVisible());
    QSettings().remove("lastImportBatch");
}

} // namespace
