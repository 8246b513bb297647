// The program's real main window, driven through its widgets: the application starts on the
// test library, the sidebar is clicked, a photo is opened from the Image menu and changed, and
// quitting while the catalog is locked asks first; once the lock is gone quitting saves, and a
// new connection to the catalog reads the change back.
#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/Catalog.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/App/KestruneApp.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/MainView.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"
#include "UI/MainWindow.hpp"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

void removeCatalog()
{
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(LibraryPaths::root() / (std::string("Catalog.store") + suffix));
}

TEST(RealWindowTests, ClickEditChangeAndQuitSafely)
{
    LibraryPaths::ensure();
    removeCatalog();
    const std::string folder = "window-" + std::to_string(::getpid());
    fs::create_directories(LibraryPaths::originals() / folder);
    Bitmap8 bitmap(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            p[0] = std::uint8_t(x * 4), p[1] = std::uint8_t(y * 5), p[2] = 120, p[3] = 255;
        }
    imagewriter::write(LibraryPaths::originals() / folder / "a.jpg", bitmap, ImageFileType::jpeg, 0.9);

    Uuid id;
    {
        OpenRouter router;
        KestruneApp app({}, std::nullopt, &router);
        int quits = 0;
        app.quitHandler = [&] { ++quits; };
        ASSERT_EQ(app.claimLibrary(), std::nullopt);
        app.start();
        MainWindow* window = app.mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* view = qobject_cast<MainView*>(window->centralWidget());
        ASSERT_TRUE(view);
        AppModel& model = *app.model();

        // The sidebar, clicked.
        SidebarView* sidebar = view->sidebar();
        const struct {
            SidebarItem item;
            const char* page;
        } clicks[] = {{SidebarItem(SidebarItem::Kind::all), "gridPage"},
                      {SidebarItem(SidebarItem::Kind::favorites), "gridPage"},
                      {SidebarItem(SidebarItem::Kind::looks), "looksPage"}};
        for (const auto& click : clicks) {
            const QRect row = sidebar->visualRect(sidebar->sidebarModel().indexOf(click.item));
            QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, row.center());
            EXPECT_EQ(model.sidebar(), click.item);
            EXPECT_EQ(view->content()->pageWidget()->objectName(), click.page);
        }
        EXPECT_EQ(window->windowTitle(), "Looks");

        // A photo in the catalog, selected through the model (the grid comes later).
        CatalogContext* context = app.catalog()->container();
        auto* photo = context->insert(
            new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), "a.jpg"));
        photo->setRelativePath(QString::fromStdString(folder + "/a.jpg"));
        context->save();
        id = photo->id();
        model.setSidebar(SidebarItem(SidebarItem::Kind::all));
        model.show({id});
        model.setSelection({id});
        EXPECT_EQ(window->windowTitle(), "All Photos — 1 photo");

        // Image ▸ Edit, then a change of the recipe.
        QAction* edit = app.commands()->action("edit");
        ASSERT_TRUE(edit->isEnabled());
        edit->trigger();
        ASSERT_TRUE(model.session());
        EXPECT_TRUE(qobject_cast<EditorView*>(view->content()->pageWidget()));
        EXPECT_EQ(window->windowTitle(), "a.jpg — 1 of 1");
        EXPECT_EQ(edit->text(), "Back to Library");
        model.session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 0.75; });

        // Ctrl+Q while a second connection holds the write lock: the critical alert; Cancel keeps
        // the editor.
        sqlite3* db = nullptr;
        sqlite3_open((LibraryPaths::root() / "Catalog.store").c_str(), &db);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        QPointer<QMessageBox> asked;
        QObject::connect(&app, &KestruneApp::quitAlertShown, [&](QMessageBox* box) { asked = box; });
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->icon(), QMessageBox::Critical);
        EXPECT_EQ(quits, 0);
        asked->findChild<QPushButton*>("cancel")->click();
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(model.session());
        EXPECT_EQ(model.editingID(), id);
        // The failed save's own alert stands until it is dismissed.
        ASSERT_TRUE(model.alert());
        QMessageBox* failed = view->content()->alertBox();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->text(), model.alert()->title);
        failed->buttons().first()->click();
        EXPECT_FALSE(model.alert());

        // The lock released, Ctrl+Q saves and quits without asking.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        asked = nullptr;
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(asked);
    }
    QTest::qWait(1);
    // A connection of its own reads the recipe back.
    {
        auto fresh = CatalogContext::open(LibraryPaths::root() / "Catalog.store");
        Photo* photo = fresh->photo(id);
        ASSERT_TRUE(photo);
        EXPECT_DOUBLE_EQ(photo->recipe().exposure, 0.75);
    }
    removeCatalog();
    fs::remove_all(LibraryPaths::originals() / folder);
}

} // namespace
