// The menu commands (enabled states, titles, keys, New Album, Edit / Back to Library) and the
// sidebar list (sections, the Last Import row, badges, the selection bound to the model's item),
// the list's model run under QAbstractItemModelTester.
#include "MainWindowTestSupport.hpp"

#include "UI/Main/ContentArea.hpp"
#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using Kind = SidebarItem::Kind;

// The commands tests call makeWindow before they touch an action or the window.
class CommandsTests : public MainWindowTest {
protected:
    // Takes the command's key, such as "edit", and not its title, which changes with the state,
    // here between "Edit" and "Back to Library".
    bool enabled(const char* name) { return commands->action(name)->isEnabled(); }
};

// One window passes through the states in turn, and later parts build on earlier ones: the photo
// selected in the library is the one the editor opens, and the copied adjustments stay available.
// Reordering the parts changes what they check.
TEST_F(CommandsTests, EnabledStatesInTheLibraryTheEditorRecentlyDeletedAndWithoutContext)
{
    makeWindow();
    Photo* photo = addPhoto();
    context->save();
    // Library, nothing selected.
    for (const char* name : {"newAlbum", "importFromPhotos", "learn", "inspector", "tabAdjust", "tabLooks", "tabInfo",
                             "settings", "sidebar"})
        EXPECT_TRUE(enabled(name)) << name;
    // The catalog holds a photo, but none is selected, so Export and Edit have nothing to work on.
    // The zoom items wait for an open editor and Paste for copied adjustments.
    for (const char* name : {"export", "edit", "zoomIn", "zoomOut", "zoomToFit", "actualSize", "filmstrip",
                             "autoEnhance", "pasteAdjustments"})
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_EQ(commands->action("edit")->text(), "Edit");
    // Library with a selection: photo commands, still no editor commands.
    model->show({photo->id()});
    model->setSelection({photo->id()});
    EXPECT_TRUE(enabled("export"));
    EXPECT_TRUE(enabled("edit"));
    EXPECT_FALSE(enabled("zoomIn"));
    EXPECT_FALSE(enabled("filmstrip"));
    EXPECT_FALSE(enabled("pasteAdjustments")); // nothing copied
    EXPECT_FALSE(enabled("autoEnhance"));
    for (const char* name :
         {"copyAdjustments", "revert", "rotateRight", "rotateLeft", "duplicate", "favorite", "moveToTrash"})
        EXPECT_TRUE(enabled(name)) << name;
    // The submenu is found by its object name, since its title is text for the user.
    EXPECT_TRUE(commands->imageMenu()->findChild<QMenu*>("ratingMenu")->isEnabled());
    // No refresh follows: Paste must become available from the change in the model alone.
    commands->action("copyAdjustments")->trigger();
    EXPECT_TRUE(enabled("pasteAdjustments"));
    commands->action("rating3")->trigger();
    EXPECT_EQ(photo->rating(), 3);
    commands->action("reject")->trigger();
    EXPECT_EQ(photo->flag(), -1);
    // The editor: "Back to Library" and the zoom and filmstrip items.
    commands->action("edit")->trigger();
    ASSERT_TRUE(model->session());
    EXPECT_EQ(commands->action("edit")->text(), "Back to Library");
    for (const char* name :
         {"zoomIn", "zoomOut", "zoomToFit", "actualSize", "filmstrip", "edit", "export", "autoEnhance"})
        EXPECT_TRUE(enabled(name)) << name;
    // The same action closes the editor when a session is open, so a second trigger leads back to
    // the library.
    commands->action("edit")->trigger();
    EXPECT_FALSE(model->session());
    EXPECT_EQ(commands->action("edit")->text(), "Edit");
    // Toggle titles.
    EXPECT_EQ(commands->action("inspector")->text(), "Hide Inspector");
    // Hides the inspector, which the tab command further down relies on to show that it opens the
    // inspector as well as choosing the tab.
    commands->action("inspector")->trigger();
    EXPECT_FALSE(model->showInspector());
    EXPECT_EQ(commands->action("inspector")->text(), "Show Inspector");
    // Set on the model and not through the command, to show that the title follows the state
    // whoever changes it.
    model->setShowFilmstrip(false);
    EXPECT_EQ(commands->action("filmstrip")->text(), "Show Filmstrip");
    // A tab item shows the inspector on that tab.
    commands->action("tabLooks")->trigger();
    EXPECT_TRUE(model->showInspector());
    EXPECT_EQ(model->inspectorTab(), InspectorTab::looks);
    // Recently Deleted: no move there.
    model->setSidebar(SidebarItem(Kind::trash));
    // Selected again after the switch, so that an empty selection cannot be the reason why the
    // command is off.
    model->setSelection({photo->id()});
    EXPECT_FALSE(enabled("moveToTrash"));
    // No command context: nothing that needs one.
    model->setMainContext(nullptr);
    commands->setWindowContext(nullptr);
    EXPECT_FALSE(commands->commandContext());
    EXPECT_FALSE(enabled("newAlbum"));
    EXPECT_FALSE(enabled("export"));
    EXPECT_FALSE(enabled("edit"));
    EXPECT_TRUE(enabled("learn"));
    EXPECT_TRUE(enabled("importFromPhotos"));
    // The main context stands in for the window's.
    model->setMainContext(context.get());
    // The window's context is still null here, so New Album comes back through the main context
    // alone.
    commands->refresh();
    EXPECT_TRUE(enabled("newAlbum"));
}

TEST_F(CommandsTests, MenusHoldTheirItemsInOrder)
{
    makeWindow();
    // Submenus appear by title alone; the contents of Rating and Flag are compared separately
    // below.
    const auto titles = [](QMenu* menu) {
        QStringList result;
        for (QAction* action : menu->actions())
            result << (action->isSeparator() ? "—" : action->text());
        return result;
    };
    EXPECT_EQ(titles(commands->fileMenu()),
              (QStringList{"New Album", "—", "Import Photos…", "Import from Photos Library…", "Import LUTs…", "—",
                           "Export…", "—", "Settings…"}));
    // The first two entries of the Edit menu are left out of the comparison.
    EXPECT_EQ(titles(commands->editMenu()).mid(2),
              (QStringList{"—", "Copy Adjustments", "Paste Adjustments", "—", "Select All"}));
    EXPECT_EQ(titles(commands->imageMenu()),
              (QStringList{"Edit", "—", "Learn a Look from a Photo…", "Auto Enhance", "Revert to Original", "—",
                           "Rotate Right", "Rotate Left", "—", "Duplicate", "Favorite", "Rating", "Flag", "—",
                           "Move to Recently Deleted"}));
    // The toggles read "Hide" because the inspector, the filmstrip setting and the sidebar all
    // start out as shown.
    EXPECT_EQ(titles(commands->viewMenu()),
              (QStringList{"Zoom In", "Zoom Out", "Zoom to Fit", "Actual Size", "—", "Hide Inspector", "Hide Filmstrip",
                           "—", "Adjust", "Looks", "Info", "—", "Hide Sidebar"}));
    QMenu* rating = commands->imageMenu()->findChild<QMenu*>("ratingMenu");
    ASSERT_TRUE(rating);
    EXPECT_EQ(titles(rating), (QStringList{"No Rating", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    QMenu* flag = commands->imageMenu()->findChild<QMenu*>("flagMenu");
    ASSERT_TRUE(flag);
    EXPECT_EQ(titles(flag), (QStringList{"Pick", "Reject", "Unflag"}));
    // Keys: Command becomes Ctrl, Option Alt; Return and Delete get both of their keys.
    const auto keys = [&](const char* name) { return commands->action(name)->shortcuts(); };
    // Qt treats Return and the keypad's Enter as different keys, so both are bound. The order
    // matters to the comparison, and Qt takes the first shortcut in the list as the primary one.
    EXPECT_EQ(keys("edit"), (QList<QKeySequence>{QKeySequence("Ctrl+Return"), QKeySequence("Ctrl+Enter")}));
    EXPECT_EQ(keys("moveToTrash"), (QList<QKeySequence>{QKeySequence("Ctrl+Backspace"), QKeySequence("Ctrl+Del")}));
    // On a US keyboard plus needs Shift, so the equals key is bound as well and zooming in works
    // without it.
    EXPECT_EQ(keys("zoomIn"), (QList<QKeySequence>{QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")}));
    EXPECT_EQ(keys("actualSize"), QList<QKeySequence>{QKeySequence("Ctrl+1")});
    EXPECT_EQ(keys("tabAdjust"), QList<QKeySequence>{QKeySequence("Ctrl+Alt+1")});
    EXPECT_EQ(keys("autoEnhance"), QList<QKeySequence>{QKeySequence("Ctrl+E")});
    EXPECT_EQ(keys("export"), QList<QKeySequence>{QKeySequence("Ctrl+Shift+E")});
    EXPECT_EQ(keys("rotateLeft"), QList<QKeySequence>{QKeySequence("Ctrl+Alt+R")});
    EXPECT_EQ(keys("settings"), QList<QKeySequence>{QKeySequence("Ctrl+,")});
}

TEST_F(CommandsTests, KeysReachTheirCommandsThroughTheWindow)
{
    makeWindow();
    // Qt delivers window shortcuts to the active window, so the key clicks below would trigger
    // nothing before it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Photo* photo = addPhoto();
    context->save();
    model->show({photo->id()});
    model->setSelection({photo->id()});
    // Alt+Ctrl+1 picks the Adjust tab; Ctrl+1 (Actual Size) is off in the library.
    model->setInspectorTab(InspectorTab::info);
    // A disabled action does not emit triggered, so the spy shows whether Ctrl+1 got through: 0 in
    // the library, 1 once the editor is open.
    QSignalSpy actual(commands->action("actualSize"), &QAction::triggered);
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(actual.count(), 0);
    EXPECT_EQ(model->inspectorTab(), InspectorTab::info);
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model->inspectorTab(), InspectorTab::adjust);
    // Shift+Ctrl+E exports the selection; Ctrl+E does not.
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(model->showExportSheet());
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model->showExportSheet());
    EXPECT_EQ(model->exportIDs(), std::vector<Uuid>{photo->id()});
    // Put back before the editor opens, so that the export request does not carry over into the
    // rest of the test.
    model->setShowExportSheet(false);
    // Ctrl+Return opens the editor, where Ctrl+1 is Actual Size.
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(model->session());
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(actual.count(), 1);
    // The keypad's Enter arrives with the keypad modifier set and must still match the second
    // shortcut of the same command, which closes the editor here.
    QTest::keyClick(window.get(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FALSE(model->session());
}

TEST_F(CommandsTests, NewAlbumInTheLibraryAndInTheEditor)
{
    makeWindow();
    // With positions 0 and 1 taken, the first new album must get 2 and the one made from the
    // editor 3.
    addAlbum("Old", 0);
    addAlbum("Older", 1);
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    Photo* c = addPhoto("c.jpg");
    context->save();
    // Shown in an order that differs from both the order of creation and the order in the
    // selection below, so the album's photos can match c, a, b only by following the grid.
    model->show({c->id(), a->id(), b->id()});
    model->setSelection({a->id(), b->id(), c->id()});
    // The command hands its album over through the model; the sidebar takes it for renaming.
    QList<Album*> renaming;
    // Notes the album that the sidebar is renaming, if there is one, and then ends the renaming so
    // that the next command starts without one in progress.
    const auto taken = [&] {
        if (Album* album = view->sidebar()->renaming())
            renaming << album;
        view->sidebar()->cancelRename();
    };
    commands->action("newAlbum")->trigger();
    taken();
    // The sidebar has taken the album over, so the model's request must be gone; otherwise it
    // could be taken a second time.
    EXPECT_EQ(model->renamingAlbum(), nullptr);
    ASSERT_EQ(renaming.size(), 1);
    Album* album = renaming[0];
    EXPECT_EQ(album->name(), "New Album");
    EXPECT_EQ(album->sortIndex(), 2);
    EXPECT_EQ(album->photos(), (QList<Photo*>{c, a, b})); // grid order
    EXPECT_EQ(model->sidebar(), SidebarItem::album(album->id()));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(window->windowTitle().startsWith("New Album — "));
    // In the editor the album starts empty, whatever is selected.
    model->setSidebar(SidebarItem(Kind::all));
    model->show({a->id(), b->id()});
    model->openEditor(a, context.get());
    // Selected after the editor has opened, because opening a photo changes the selection itself.
    // Photo b would end up in the album if the command used the selection here.
    model->setSelection({b->id()});
    commands->action("newAlbum")->trigger();
    taken();
    ASSERT_EQ(renaming.size(), 2);
    EXPECT_TRUE(renaming[1]->photos().isEmpty());
    EXPECT_EQ(renaming[1]->sortIndex(), 3);
}

class SidebarTests : public MainWindowTest {
protected:
    // The titles under one section header; section is the header's row at the top level, such as 2
    // for Albums.
    QStringList rows(SidebarModel& items, int section)
    {
        QStringList result;
        const QModelIndex parent = items.index(section, 0);
        for (int row = 0; row < items.rowCount(parent); ++row)
            result << items.index(row, 0, parent).data().toString();
        return result;
    }
};

TEST_F(SidebarTests, SectionsRowsAndTheLastImportRow)
{
    SidebarModel items(*model, context.get());
    // The tester checks the model's structure and signals whenever rows or data change, and in
    // this mode an inconsistency aborts the run. It is attached before refresh so that the
    // inserted row is covered too.
    QAbstractItemModelTester tester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(items.rowCount(), 4);
    QStringList sections;
    for (int s = 0; s < items.rowCount(); ++s)
        sections << items.index(s, 0).data().toString();
    EXPECT_EQ(sections, (QStringList{"Library", "Looks", "Albums", "On This Computer"}));
    EXPECT_EQ(rows(items, 0),
              (QStringList{"All Photos", "Favorites", "Picks", "RAW", "Edited", "Rejected", "Recently Deleted"}));
    EXPECT_EQ(rows(items, 1), QStringList{"Looks"});
    EXPECT_EQ(rows(items, 3), QStringList{"Photos Library"});
    EXPECT_FALSE(items.flags(items.index(0, 0)) & Qt::ItemIsSelectable);
    // The inner index is the Library header and the outer one its first child, All Photos.
    EXPECT_EQ(items.index(0, 0, items.index(0, 0)).data(SidebarModel::SymbolRole), "photo.on.rectangle");
    EXPECT_FALSE(items.index(0, 0, items.index(0, 0)).data(Qt::DecorationRole).value<QIcon>().isNull());
    // With a last import: eight rows, Last Import third.
    QSettings().setValue("lastImportBatch", QString::fromStdString(Uuid::random().toString()));
    // QSettings sends no signal when a value changes, so the list has to be told to read it again.
    items.refresh();
    EXPECT_EQ(rows(items, 0), (QStringList{"All Photos", "Favorites", "Last Import", "Picks", "RAW", "Edited",
                                           "Rejected", "Recently Deleted"}));
    // Checked in both directions: from the row to its item, and from the item back to a valid
    // index.
    EXPECT_EQ(items.item(items.index(2, 0, items.index(0, 0))), SidebarItem(Kind::lastImport));
    EXPECT_TRUE(items.indexOf(SidebarItem(Kind::lastImport)).isValid());
}

TEST_F(SidebarTests, BadgesCountPhotosOutsideRecentlyDeletedAndFollowTheCatalog)
{
    SidebarModel items(*model, context.get());
    QAbstractItemModelTester tester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // A row without a badge gives an invalid QVariant, which toInt turns into 0, so 0 covers "no
    // badge" as well.
    const auto badge = [&](const SidebarItem& item) {
        return items.indexOf(item).data(SidebarModel::BadgeRole).toInt();
    };
    EXPECT_EQ(badge(Kind::all), 0); // an empty library shows none
    addPhoto("t.jpg", true);
    context->save();
    // The list hears of catalog changes through the event loop; without this wait the badge would
    // be read before the change could reach it.
    QTest::qWait(1);
    EXPECT_EQ(badge(Kind::all), 0); // only photos in Recently Deleted: none either
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    Album* album = addAlbum("Trip", 0);
    album->addPhoto(a);
    album->addPhoto(b);
    context->save();
    QTest::qWait(1);
    EXPECT_EQ(badge(Kind::all), 2);
    EXPECT_EQ(rows(items, 2), QStringList{"Trip"});
    EXPECT_EQ(badge(SidebarItem::album(album->id())), 2);
    EXPECT_EQ(badge(Kind::favorites), 0);
    // Created after the rows are in place, so that it counts the updates caused by the trashing
    // and not those from adding photos.
    QSignalSpy changed(&items, &QAbstractItemModel::dataChanged);
    // Not saved on purpose of the check: the badges of All Photos and of the album must both drop
    // from 2 to 1 on the change in memory.
    b->setIsTrashed(true);
    QTest::qWait(1);
    EXPECT_EQ(badge(Kind::all), 1);
    EXPECT_EQ(badge(SidebarItem::album(album->id())), 1);
    EXPECT_GE(changed.count(), 1); // counts change in place; the rows stay
    album->setName("Trip 2");
    QTest::qWait(1);
    EXPECT_EQ(rows(items, 2), QStringList{"Trip 2"});
}

TEST_F(SidebarTests, TheHighlightedRowFollowsTheModelAndAClickSetsIt)
{
    makeWindow();
    // The rows need a finished layout, since visualRect below supplies the points to click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    SidebarView* sidebar = view->sidebar();
    SidebarModel& items = sidebar->sidebarModel();
    const auto current = [&] { return items.item(sidebar->currentIndex()); };
    EXPECT_EQ(current(), SidebarItem(Kind::all));
    model->setSidebar(SidebarItem(Kind::picks));
    EXPECT_EQ(current(), SidebarItem(Kind::picks));
    model->setSidebar(std::nullopt);
    // The selection is checked and not the current index, because a Qt view can keep a current
    // index while nothing is selected.
    EXPECT_TRUE(sidebar->selectionModel()->selectedIndexes().isEmpty());
    // The round ends on All Photos, the value that the click on the header below must leave alone.
    for (const SidebarItem& item : {SidebarItem(Kind::favorites), SidebarItem(Kind::looks), SidebarItem(Kind::all)}) {
        const QRect row = sidebar->visualRect(items.indexOf(item));
        // visualRect works in the viewport's coordinates, so the click has to go to the viewport
        // and not to the view around it.
        QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, row.center());
        EXPECT_EQ(model->sidebar(), item);
    }
    // A header is no item: clicking it changes nothing.
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, sidebar->visualRect(items.index(0, 0)).center());
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::all));
}

TEST_F(CommandsTests, SelectAllTakesTheGridsPhotosOrTheFocusedFieldsText)
{
    makeWindow();
    std::vector<Uuid> ids;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        ids.push_back(addPhoto(name)->id());
    context->save();
    // The grid fills in the visible photos some time after the save, and Select All depends on
    // them, so the test waits for all three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->visibleIDs().size() == 3; }, 2000));
    model->setSelection({ids[1]});
    model->setAnchorID(ids[1]);

    commands->action("selectAll")->trigger();
    EXPECT_EQ(model->selection(), AppModel::PhotoIDs(ids.begin(), ids.end()));
    EXPECT_EQ(model->anchorID(), ids[1]); // the anchor stays

    // A focused text field selects its own text and leaves the photos alone.
    model->setSelection({ids[0]});
    auto* field = window->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // A widget can hold the keyboard focus only in the active window, and Select All chooses
    // between text and photos by that focus.
    QApplication::setActiveWindow(window.get());
    field->setText("harbour");
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 1000));
    // Clears a selection that focusing may have made, so that the selected text below can come
    // from the command alone.
    field->deselect();
    const AppModel::PhotoIDs before = model->selection(); // the search may have narrowed it
    commands->action("selectAll")->trigger();
    EXPECT_EQ(field->selectedText(), "harbour");
    EXPECT_EQ(model->selection(), before);
}

} // namespace
