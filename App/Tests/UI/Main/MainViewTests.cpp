// The main view's rules: the window title and subtitle, routing opened and dropped files, the
// save-edits hook, the sidebar change steps, the page choice, the alert, the progress bar's
// states, the splitter's columns, and the appear steps.
#include "MainWindowTestSupport.hpp"

#include "Library/AppInfo.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/ImportProgressBar.hpp"
#include "UI/Main/SidebarView.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>

using namespace kestrune;
using namespace kestrune::testing;
namespace fs = std::filesystem;

namespace {

using Kind = SidebarItem::Kind;
using Files = MainView::Files;

// Adds nothing to the shared fixture and only gives these tests a suite name of their own.
class MainViewTests : public MainWindowTest {};

// Makes random ids that stand for no photo in the catalog. That is enough for titles and
// subtitles, which depend on how many photos are shown or selected. Zero gives an empty list.
std::vector<Uuid> ids(int n)
{
    std::vector<Uuid> result;
    for (int i = 0; i < n; ++i)
        result.push_back(Uuid::random());
    return result;
}

TEST_F(MainViewTests, WindowTitleRows)
{
    makeWindow();
    Album* album = addAlbum("Summer", 0);
    // An id that belongs to no album, as when the album is deleted while it is still chosen. The
    // title then falls back to the plain word Album.
    const Uuid gone = Uuid::random();
    struct Row {
        std::optional<SidebarItem> item;
        QString title;
    };
    // With no item the title is the application's name. Albums take their name from the catalog,
    // which is why the title needs the context besides the model.
    const Row rows[] = {
        {std::nullopt, AppInfo::displayName()},
        {SidebarItem::album(album->id()), "Summer"},
        {SidebarItem::album(gone), "Album"}, // deleted meanwhile
        {SidebarItem::device("usb:1"), "Device"},
        {SidebarItem(Kind::favorites), "Favorites"},
        {SidebarItem(Kind::trash), "Recently Deleted"},
        {SidebarItem(Kind::looks), "Looks"},
    };
    for (const Row& row : rows) {
        model->setSidebar(row.item);
        EXPECT_EQ(MainView::title(*model, context.get()), row.title);
    }
    // An open session wins over any item; the title bar joins title and subtitle.
    model->setSidebar(SidebarItem(Kind::looks));
    // The sidebar still says Looks when the photo opens, so the file name in the title shows that
    // the session is asked first.
    editPhoto("IMG_0042.jpg");
    EXPECT_EQ(MainView::title(*model, context.get()), "IMG_0042.jpg");
    EXPECT_EQ(window->windowTitle(), "IMG_0042.jpg");
    // The dash appears only when there is a subtitle to join, so an empty one leaves the title
    // without a trailing separator.
    EXPECT_EQ(MainView::windowTitle("All Photos", "3 photos"), "All Photos — 3 photos");
    EXPECT_EQ(MainView::windowTitle("Looks", ""), "Looks");
}

TEST_F(MainViewTests, SubtitleRows)
{
    makeWindow();
    struct Row {
        int visible;
        int selected;
        QString subtitle;
    };
    // A selection is mentioned from two photos on: 3 of 40 reads as selected, while 1 of 40 still
    // reads 40 photos. The singular is used for exactly one photo, and zero takes the plural.
    const Row rows[] = {{1, 0, "1 photo"},    {0, 0, "0 photos"}, {40, 3, "3 of 40 selected"},
                        {40, 1, "40 photos"}, {1, 1, "1 photo"},  {12, 2, "2 of 12 selected"}};
    for (const Row& row : rows) {
        const std::vector<Uuid> shown = ids(row.visible);
        // The selection is emptied before the new photos are shown, so each row starts without the
        // ids of the row before.
        model->setSelection({});
        model->show(shown);
        model->setSelection(AppModel::PhotoIDs(shown.begin(), shown.begin() + row.selected));
        EXPECT_EQ(MainView::subtitle(*model), row.subtitle) << row.visible << " " << row.selected;
    }
    // The two photos selected in the last row are not among these three, and the window title
    // counts none of them. It also follows the model without a call from the test.
    model->show(ids(3));
    EXPECT_EQ(window->windowTitle(), "All Photos — 3 photos");

    // Editing the 5th of 12 visible photos.
    Photo* photo = editPhoto();
    // The edited photo is put at index 4, which the subtitle counts from one, giving 5 of 12.
    std::vector<Uuid> twelve = ids(12);
    twelve[4] = photo->id();
    model->show(twelve);
    EXPECT_EQ(MainView::subtitle(*model), "5 of 12");
    // Not among the visible photos: the item's rule, empty on the folder page.
    model->show(ids(2));
    // Choosing no item leaves the editor open, so the session is still there. Its photo is not in
    // the two shown, and the subtitle falls back to the plain count.
    model->setSidebar(std::nullopt);
    EXPECT_EQ(MainView::subtitle(*model), "2 photos");
    for (const SidebarItem& empty : {SidebarItem::folder("/tmp"), SidebarItem(Kind::photosLibrary),
                                     SidebarItem(Kind::looks), SidebarItem::device("d")}) {
        // The editor is closed first so that the subtitle is judged by the item alone. Two photos
        // are still listed in the model, yet these pages show no count.
        model->closeEditor();
        model->setSidebar(empty);
        EXPECT_EQ(MainView::subtitle(*model), "");
    }
}

TEST_F(MainViewTests, OpenedAndDroppedFilesAreSplitIntoLooksAndPhotos)
{
    // One row holds the files and the expected split. Importing and opening are separate answers:
    // two photos are imported without opening either, while a single supported photo among the
    // files is also opened.
    struct Row {
        Files files;
        int notReceived;
        Files looks;
        Files photos;
        bool importPhotos;
        bool open;
    };
    // Opened files (notReceived -1 marks the open-files handler).
    const Row rows[] = {
        {{"/p/a.jpg", "/p/b.jpg"}, -1, {}, {"/p/a.jpg", "/p/b.jpg"}, true, false},
        {{"/p/Look.CUBE", "/p/a.jpg"}, -1, {"/p/Look.CUBE"}, {"/p/a.jpg"}, true, true},
        {{"/p/notes.txt"}, -1, {}, {"/p/notes.txt"}, true, false},
        {{"/p/x.cube"}, -1, {"/p/x.cube"}, {}, false, false},
        {{"/p/x.cube", "/p/y.cube"}, 0, {"/p/x.cube", "/p/y.cube"}, {}, false, false},
        {{"/p/a.jpg"}, 0, {}, {"/p/a.jpg"}, true, true},
        {{"/p/a.jpg"}, 2, {}, {"/p/a.jpg"}, true, true},
        {{"/p/a.jpg", "/p/b.heic"}, 0, {}, {"/p/a.jpg", "/p/b.heic"}, true, false},
        {{}, 3, {}, {}, true, false}, // only lost items: still a photo import, to report them
        {{}, 0, {}, {}, false, false},
    };
    for (const Row& row : rows) {
        // The marker -1 selects the open-files path, and zero or more selects the drop path with
        // that number of lost items.
        const MainView::Routing routing =
            row.notReceived < 0 ? MainView::routeOpened(row.files) : MainView::routeDropped(row.files, row.notReceived);
        EXPECT_EQ(routing.looks, row.looks);
        EXPECT_EQ(routing.photos, row.photos);
        EXPECT_EQ(routing.importPhotos, row.importPhotos) << row.files.size() << " " << row.notReceived;
        // Opening depends on the photos left after the looks are taken out: Look.CUBE with a.jpg
        // leaves one photo, so it opens. The ending is matched without regard to case. Lost items
        // do not prevent opening, as the row with one photo and 2 lost shows, but a text file
        // alone is not opened.
        EXPECT_EQ(routing.open, row.open) << row.files.size() << " " << row.notReceived;
    }
}

TEST_F(MainViewTests, TheDropTakesTheShownAlbumFirst)
{
    makeWindow();
    Album* album = addAlbum("Trip", 0);
    model->setSidebar(SidebarItem::album(album->id()));
    Album* target = nullptr;
    bool temporary = false;
    // Starts at a value the drop cannot deliver, so that the 1 checked below must have come
    // through the signal.
    int lost = -1;
    // The handler switches to All Photos during the hand-over. The album must therefore be read
    // before the signal is sent, or the drop would lose its target to a sidebar change made by the
    // import.
    QObject::connect(view, &MainView::filesRouted, [&](const MainView::Routing&, Album* a, bool t, int n) {
        target = a;
        temporary = t;
        lost = n;
        model->setSidebar(SidebarItem(Kind::all)); // what the import later does changes nothing
    });
    view->dropFiles({"/p/a.jpg"}, true, 1);
    EXPECT_EQ(target, album);
    EXPECT_TRUE(temporary);
    EXPECT_EQ(lost, 1);
    view->openFiles({"/p/a.jpg"});
    // The pointer held the album from the drop before, so null here also shows that the handler
    // ran again.
    EXPECT_EQ(target, nullptr); // opened files go into no album
}

TEST_F(MainViewTests, ADropThatLostEveryItemReportsThem)
{
    makeWindow();
    // No file arrived but three were lost, so an import still runs with an empty list, just to
    // produce the report.
    view->dropFiles({}, true, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->alert().has_value(); }, 10000));
    EXPECT_EQ(model->alert()->title, "Nothing new to import");
    // The two counts are kept apart: nothing was a duplicate, and the three lost items count as
    // unreadable.
    EXPECT_EQ(model->alert()->message, "0 already in your library, 3 could not be read.");
    ASSERT_TRUE(view->content()->alertBox());
    EXPECT_EQ(view->content()->alertBox()->text(), "Nothing new to import");
}

TEST_F(MainViewTests, SaveEditsHookTruthTable)
{
    // Without a model there is nothing to save, so the answer is true and quitting is not held up.
    EXPECT_TRUE(MainView::saveEdits(nullptr, context.get()));
    // Nothing open, nothing changed: true, nothing saved.
    int saves = 0;
    // Counting the context's signal tells a real save from a call that found nothing to do. Both
    // return true, so the result alone would not show the difference.
    QObject::connect(context.get(), &CatalogContext::saved, [&] { ++saves; });
    EXPECT_TRUE(MainView::saveEdits(model.get(), context.get()));
    EXPECT_EQ(saves, 0);
    // Unsaved records: saved.
    addPhoto("b.jpg");
    EXPECT_TRUE(MainView::saveEdits(model.get(), context.get()));
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(context->hasChanges());
    // Unsaved records and a locked catalog: false, with the model's alert.
    addPhoto("c.jpg");
    // Locking makes the next save fail. The new record stays unsaved in the context, so the same
    // call succeeds once the lock is gone.
    lock();
    EXPECT_FALSE(MainView::saveEdits(model.get(), context.get()));
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, "The library could not be saved");
    unlock();
    EXPECT_TRUE(MainView::saveEdits(model.get(), context.get()));
    // An open edit that cannot be saved: false before the catalog is tried.
    editPhoto();
    lock();
    EXPECT_FALSE(MainView::saveEdits(model.get(), context.get()));
    unlock();
    // The failed attempt kept the edit, and the retry after unlocking saves it.
    EXPECT_TRUE(MainView::saveEdits(model.get(), context.get()));
}

TEST_F(MainViewTests, SidebarChangeSteps)
{
    makeWindow();
    Photo* other = addPhoto("other.jpg");
    context->save();
    // Looks while editing X: the targets are {X} and the editor closes.
    Photo* x = editPhoto("x.jpg");
    // The selected photo differs from the edited one on purpose: the targets below must be the
    // edited photo, so an open editor wins over the selection.
    model->setSelection({other->id()});
    model->setSidebar(SidebarItem(Kind::looks));
    EXPECT_EQ(model->looksTargets(), AppModel::PhotoIDs{x->id()});
    EXPECT_FALSE(model->session());
    EXPECT_TRUE(model->selection().empty());
    // Looks from the library: the selection becomes the targets; any other item empties them.
    model->setSidebar(SidebarItem(Kind::all));
    // The selection is made after the sidebar change, because changing the item empties it. In the
    // other order the Looks page would get no targets.
    model->setSelection({other->id()});
    model->setSidebar(SidebarItem(Kind::looks));
    EXPECT_EQ(model->looksTargets(), AppModel::PhotoIDs{other->id()});
    model->setSidebar(SidebarItem(Kind::favorites));
    EXPECT_TRUE(model->looksTargets().empty());
    // No item while editing: the editor stays, the selection empties.
    editPhoto("y.jpg");
    model->setSelection({other->id()});
    model->setSidebar(std::nullopt);
    EXPECT_TRUE(model->session());
    EXPECT_TRUE(model->selection().empty());
    // A failed close keeps the editor under the new item.
    lock();
    // Closing the editor has to save its edit, which the lock prevents. The sidebar moves on all
    // the same, so the item and the page disagree: Picks is chosen while the editor stays on
    // screen and the edit is not lost.
    model->setSidebar(SidebarItem(Kind::picks));
    EXPECT_TRUE(model->session());
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::picks));
    EXPECT_EQ(view->content()->page().kind, ContentArea::Page::Kind::editor);
    unlock();
}

TEST_F(MainViewTests, PageChoice)
{
    makeWindow();
    using Page = ContentArea::Page;
    struct Row {
        std::optional<SidebarItem> item;
        Page::Kind kind;
        const char* objectName;
    };
    // No item and an album that does not exist both give the grid, so an unknown id needs no page
    // of its own. The device is not connected in this test and gets the disconnected page.
    const Row rows[] = {
        {std::nullopt, Page::Kind::grid, "gridPage"},
        {SidebarItem(Kind::all), Page::Kind::grid, "gridPage"},
        {SidebarItem(Kind::trash), Page::Kind::grid, "gridPage"},
        {SidebarItem::album(Uuid::random()), Page::Kind::grid, "gridPage"},
        {SidebarItem::device("usb:1"), Page::Kind::deviceDisconnected, "deviceDisconnectedPage"},
        {SidebarItem::folder("/tmp"), Page::Kind::folder, "folderPage"},
        {SidebarItem(Kind::photosLibrary), Page::Kind::photosLibrary, "photosLibraryPage"},
        {SidebarItem(Kind::looks), Page::Kind::looks, "looksPage"},
    };
    for (const Row& row : rows) {
        model->setSidebar(row.item);
        // The rule is checked on the model alone, and the widget below is then checked by its
        // object name, so a right choice with a wrong page would be noticed.
        EXPECT_EQ(ContentArea::choosePage(*model).kind, row.kind);
        ASSERT_TRUE(view->content()->pageWidget());
        EXPECT_EQ(view->content()->pageWidget()->objectName(), row.objectName);
    }
    model->setSidebar(SidebarItem::device("usb:1"));
    auto* missing = qobject_cast<EmptyStateView*>(view->content()->pageWidget());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->title(), "Device disconnected");
    EXPECT_EQ(missing->symbol(), "cable.connector.slash");
    // Another folder is another page.
    model->setSidebar(SidebarItem::folder("/tmp"));
    // Both folders have the same page kind, so the path has to be part of what identifies a page.
    // Comparing the kind alone would leave the first folder's page in place.
    QWidget* first = view->content()->pageWidget();
    model->setSidebar(SidebarItem::folder("/var"));
    EXPECT_NE(view->content()->pageWidget(), first);
    EXPECT_EQ(view->content()->page().payload, "/var");
    // The editor takes over whatever the item: the canvas on the session.
    editPhoto();
    EXPECT_EQ(ContentArea::choosePage(*model).kind, Page::Kind::editor);
    EXPECT_TRUE(qobject_cast<EditorView*>(view->content()->pageWidget()));
}

TEST_F(MainViewTests, TwoAlertsInARowShowOnlyTheSecondAndDismissingClearsIt)
{
    makeWindow();
    model->raiseAlert("First", "one");
    // A guarded pointer turns null when the box is deleted, so the later checks on the first box
    // cannot touch a dead object.
    QPointer<QMessageBox> first = view->content()->alertBox();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "First");
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    model->raiseAlert("Second", "two");
    QPointer<QMessageBox> second = view->content()->alertBox();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->text(), "Second");
    EXPECT_EQ(second->informativeText(), "two");
    EXPECT_EQ(second->buttons().size(), 1);
    // Lets the event loop run once, so that a deferred closing or deletion of the first box
    // happens before the check. The first box may then be gone or just hidden.
    QTest::qWait(1);
    EXPECT_TRUE(!first || !first->isVisible());
    ASSERT_TRUE(model->alert()); // closing the first cleared nothing
    EXPECT_EQ(model->alert()->title, "Second");
    // The click is the user's dismissal and clears the model's alert. Replacing a box, as above,
    // must not do that, or the second alert would vanish with the first.
    second->buttons().first()->click();
    EXPECT_FALSE(model->alert());
    EXPECT_FALSE(view->content()->alertBox());
}

TEST_F(MainViewTests, AnAlertRaisedBeforeTheWindowShowsWhenItAppears)
{
    // The model keeps the alert while no window exists. The content area therefore has to look at
    // the model when it appears and cannot rely on the change signal alone.
    model->raiseAlert("Early", "before any window");
    makeWindow();
    ASSERT_TRUE(view->content()->alertBox());
    EXPECT_EQ(view->content()->alertBox()->text(), "Early");
    EXPECT_EQ(view->content()->alertBox()->parentWidget(), window.get());
}

TEST_F(MainViewTests, SheetsAreWindowModalAndDismissingResetsTheirFlags)
{
    makeWindow();
    model->setShowLearnSheet(true);
    QPointer<QDialog> learn = view->content()->learnSheet();
    ASSERT_TRUE(learn);
    EXPECT_EQ(learn->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(learn->isVisible());
    // Dismissing the sheet resets the model's flag. If it stayed true, asking for the sheet again
    // would be no change.
    learn->reject();
    EXPECT_FALSE(model->showLearnSheet());
    model->setExportIDs(ids(2));
    model->setShowExportSheet(true);
    ASSERT_TRUE(view->content()->exportSheet());
    // This is the other direction: the flag is cleared on the model and the sheet follows. The ids
    // to export are left alone, as the last check shows.
    model->setShowExportSheet(false);
    QTest::qWait(1);
    EXPECT_FALSE(view->content()->exportSheet());
    EXPECT_EQ(model->exportIDs().size(), 2u);
}

TEST_F(MainViewTests, ProgressBarStates)
{
    using Sources = ImportProgressBar::Sources;
    struct Row {
        Sources sources;
        bool visible;
        double value;
        QString text;
        bool stop;
    };
    // A reception takes over text and value even during an import: 2 of 4 gives 0.5, not the
    // import's 0.2. A device copy likewise shows its own 0.25 instead of 0.6. Stop depends only on
    // a running import, so a reception alone has none. A total of zero gives the value 0 and no
    // division by zero.
    const Row rows[] = {
        {{true, 4, 10, 0.4, false, 0, std::nullopt}, true, 0.4, "Importing 4 of 10", true},
        {{false, 0, 0, 0, false, 0, AppModel::Receiving{0, 3}}, true, 0, "Getting 0 of 3 from Photos…", false},
        {{true, 1, 5, 0.2, false, 0, AppModel::Receiving{2, 4}}, true, 0.5, "Getting 2 of 4 from Photos…", true},
        {{false, 0, 0, 0, false, 0, AppModel::Receiving{0, 0}}, true, 0, "Getting 0 of 0 from Photos…", false},
        {{true, 0, 0, 0, false, 0, std::nullopt}, true, 0, "Importing 0 of 0", true},
        {{true, 2, 3, 0.6, true, 0.25, std::nullopt}, true, 0.25, "Copying from device…", true},
        {{false, 0, 0, 0, false, 0, std::nullopt}, false, 0, "Importing 0 of 0", false},
    };
    for (const Row& row : rows) {
        // The content is computed from plain values without a window, so states that are hard to
        // reach in a real run can be listed as rows.
        const ImportProgressBar::Content content = ImportProgressBar::content(row.sources);
        EXPECT_EQ(content.visible, row.visible) << row.text.toStdString();
        EXPECT_DOUBLE_EQ(content.value, row.value) << row.text.toStdString();
        EXPECT_EQ(content.text, row.text);
        EXPECT_EQ(content.showsStop, row.stop) << row.text.toStdString();
    }
}

TEST_F(MainViewTests, TheBarFollowsAReceptionAndLetsTheMouseThrough)
{
    makeWindow();
    ImportProgressBar* bar = view->progressBar();
    EXPECT_FALSE(bar->isVisible());
    view->receive(AppModel::Receiving{1, 4});
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->label()->text(), "Getting 1 of 4 from Photos…");
    // The widget counts in thousandths, so 1 of 4 is 0.25 and shows as 250.
    EXPECT_EQ(bar->progress()->value(), 250);
    EXPECT_FALSE(bar->stopButton()->isVisible());
    EXPECT_EQ(bar->progress()->width(), ImportProgressBar::barWidth);
    const QRect place = bar->geometry();
    // In Qt the bottom of a rectangle is its last row, top + height - 1, hence the extra 1. In a
    // view 800 high, a bar whose bottom is 779 stands 800 - 779 - 1 = 20 above the edge.
    EXPECT_EQ(view->height() - place.bottom() - 1, ImportProgressBar::bottomDistance);
    // One pixel of tolerance, since the integer centre is rounded when the widths are odd or even.
    EXPECT_NEAR(place.center().x(), view->width() / 2, 1);
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(bar->stopButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(view->dropHighlight()->testAttribute(Qt::WA_TransparentForMouseEvents));
    view->receive(std::nullopt);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(MainViewTests, ColumnsAndTheInspectorFollowShowInspectorBothWays)
{
    makeWindow();
    window->resize(1400, 880);
    // Lets the layout settle after the resize before the splitter's sizes are read.
    QTest::qWait(1);
    QSplitter* splitter = view->splitter();
    EXPECT_EQ(view->sidebar()->minimumWidth(), 190);
    EXPECT_EQ(view->sidebar()->maximumWidth(), 320);
    EXPECT_EQ(view->inspector()->minimumWidth(), 290);
    EXPECT_EQ(view->inspector()->maximumWidth(), 420);
    // Index 0 is the sidebar, 1 the content and 2 the inspector. Both outer columns start between
    // their limits, at 224 and 330.
    EXPECT_EQ(splitter->sizes().value(0), 224);
    EXPECT_EQ(splitter->sizes().value(2), 330);
    model->setShowInspector(false);
    EXPECT_FALSE(view->inspector()->isVisible());
    model->setShowInspector(true);
    EXPECT_TRUE(view->inspector()->isVisible());
    // The inspector comes back at its former width, not at its minimum.
    EXPECT_EQ(splitter->sizes().value(2), 330);
    // Collapsing it with the splitter's handle sets the model's flag false.
    QList<int> sizes = splitter->sizes();
    // Gives the inspector's width to the content, so the total stays the same and the inspector
    // collapses to zero.
    splitter->setSizes({sizes[0], sizes[1] + sizes[2], 0});
    // Setting the sizes from code does not send the splitter's signal, which Qt reserves for a
    // moved handle. The test sends it by hand, with the handle at the far end and index 2 for the
    // inspector.
    emit splitter->splitterMoved(sizes[0] + sizes[1] + sizes[2], 2);
    EXPECT_FALSE(model->showInspector());
    // Hide and Show Sidebar.
    view->toggleSidebar();
    EXPECT_FALSE(view->sidebarShown());
    view->toggleSidebar();
    EXPECT_TRUE(view->sidebarShown());
}

TEST_F(MainViewTests, AppearStepsWireTheRouterTheContextAndTheUndoGroup)
{
    // No handler is installed yet, so the router keeps these files waiting until the window
    // appears.
    router.open({"/p/one.jpg", "/p/two.jpg"});
    // The window is built but not shown, which leaves time to connect to the view before the
    // appear steps hand over the waiting files.
    makeWindow(false);
    std::vector<Files> routed;
    QObject::connect(view, &MainView::filesRouted,
                     [&](const MainView::Routing& routing, Album*, bool, int) { routed.push_back(routing.photos); });
    EXPECT_FALSE(router.handler);
    window->show();
    EXPECT_EQ(view->appearances(), 1);
    // Showing the window installs both hooks and empties the queue within the call, so no waiting
    // is needed here.
    ASSERT_TRUE(router.handler);
    ASSERT_TRUE(router.saveEdits);
    EXPECT_TRUE(router.pending.empty());
    // Both waiting files go to one photo import, not opened.
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0], (Files{"/p/one.jpg", "/p/two.jpg"}));
    EXPECT_EQ(model->mainContext(), context.get());
    // The model uses the window's own undo group, so undo acts on what belongs to this window.
    EXPECT_EQ(model->undoManager(), window->undoGroup());
    EXPECT_TRUE(router.saveEdits());
    // A second appearance installs afresh.
    window->hide();
    // Hiding and showing the same window runs the appear steps again, and the counter goes from 1
    // to 2.
    window->show();
    EXPECT_EQ(view->appearances(), 2);
    // The view goes, the hook stays harmless: the model answers for nothing more.
    window.reset();
    model.reset();
    // The router outlives the view and still holds the hook. Called now, it must not reach the
    // deleted model and answers true, just as the save does when it is given no model.
    EXPECT_TRUE(router.saveEdits());
}

} // namespace
