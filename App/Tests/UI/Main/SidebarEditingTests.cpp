// The sidebar's editing: the photo drag payload, drops on Library rows and on albums (also
// through drag events on the list, from inside the application only), the plus button, the
// rename dialog and its hand-over from File ▸ New Album, deleting and reordering albums.
#include "MainWindowTestSupport.hpp"

#include "UI/Main/SidebarModel.hpp"
#include "UI/Main/SidebarView.hpp"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using Kind = SidebarItem::Kind;

QString text(const Uuid& id) { return QString::fromStdString(id.toString()); }

class SidebarEditingTests : public MainWindowTest {
protected:
    SidebarView* sidebar() { return view->sidebar(); }
    std::vector<std::int64_t> positions()
    {
        std::vector<std::int64_t> result;
        for (Album* album : context->albums())
            result.push_back(album->sortIndex());
        return result;
    }
    QStringList names()
    {
        QStringList result;
        for (Album* album : context->albums())
            result << album->name();
        return result;
    }
};

TEST(SidebarPayloadTests, PiecesAreSplitAtCommasAndParsedStrictly)
{
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    const QString A = text(a);
    const QString B = text(b);
    const struct {
        QStringList payload;
        std::unordered_set<Uuid> ids;
    } rows[] = {
        {{A + ",," + B + ","}, {a, b}},        // doubled and trailing commas
        {{"," + A}, {a}},                      // a leading comma
        {{" " + A}, {}},                       // a leading blank
        {{A + " ," + B}, {b}},                 // a trailing blank
        {{A.toLower()}, {a}},                  // lower case
        {{A + "," + A}, {a}},                  // repeats count once
        {{A, B}, {a, b}},                      // one string per dragged item
        {{"photos of the trip"}, {}},          // text without identifiers
        {{"{" + A + "}"}, {}},                 // braces are no part of the form
        {{A.left(35)}, {}},                    // one digit short
        {{QString(A).replace(8, 1, "_")}, {}}, // a wrong separator
        {{}, {}},
        {{""}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SidebarView::parsePayload(row.payload), row.ids) << row.payload.join("|").toStdString();
}

TEST(SidebarPayloadTests, OnlySpacesAndTabsAreTrimmed)
{
    EXPECT_EQ(SidebarView::trimBlanks("  Trip \t"), "Trip");
    EXPECT_EQ(SidebarView::trimBlanks("\tTwo words "), "Two words");
    EXPECT_EQ(SidebarView::trimBlanks("Trip\n"), "Trip\n");
    EXPECT_EQ(SidebarView::trimBlanks(" \t "), "");
}

TEST_F(SidebarEditingTests, DropsOnLibraryRows)
{
    makeWindow();
    Photo* pick = addPhoto("pick.jpg");
    pick->setFlag(1);
    Photo* reject = addPhoto("reject.jpg");
    reject->setFlag(-1);
    Photo* favorite = addPhoto("favorite.jpg");
    favorite->setIsFavorite(true);
    Photo* trashed = addPhoto("trashed.jpg", true);
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-20);
    trashed->setTrashedDate(longAgo);
    context->save();
    const QStringList all{text(pick->id()) + "," + text(reject->id()) + "," + text(favorite->id()) + "," +
                          text(trashed->id())};

    // Refused rows change nothing, not even with valid identifiers.
    for (const Kind kind : {Kind::all, Kind::lastImport, Kind::raw, Kind::edited, Kind::looks, Kind::photosLibrary}) {
        EXPECT_FALSE(sidebar()->dropOnSmartItem(SidebarItem(kind), all));
        EXPECT_FALSE(context->hasChanges());
    }
    // No valid identifier: refused on the accepting rows too.
    for (const Kind kind : {Kind::favorites, Kind::picks, Kind::rejected, Kind::trash})
        EXPECT_FALSE(sidebar()->dropOnSmartItem(SidebarItem(kind), {"no ids here", " " + text(pick->id())}));
    EXPECT_FALSE(context->hasChanges());

    // A pick dropped on Rejected becomes a reject; a reject on Picks a pick.
    EXPECT_TRUE(sidebar()->dropOnSmartItem(SidebarItem(Kind::rejected), {text(pick->id())}));
    EXPECT_EQ(pick->flag(), -1);
    EXPECT_TRUE(sidebar()->dropOnSmartItem(SidebarItem(Kind::picks), {text(reject->id()).toLower()}));
    EXPECT_EQ(reject->flag(), 1);
    EXPECT_FALSE(context->hasChanges()); // each accepted drop saved
    // Favourites stay favourites: a drop never toggles.
    EXPECT_TRUE(sidebar()->dropOnSmartItem(SidebarItem(Kind::favorites), all));
    for (Photo* photo : {pick, reject, favorite, trashed})
        EXPECT_TRUE(photo->isFavorite());
    // A photo already in Recently Deleted gets a new date.
    EXPECT_TRUE(sidebar()->dropOnSmartItem(SidebarItem(Kind::trash), {text(trashed->id()) + "," + text(pick->id())}));
    EXPECT_TRUE(trashed->isTrashed());
    ASSERT_TRUE(trashed->trashedDate());
    EXPECT_GT(*trashed->trashedDate(), longAgo.addDays(19));
    EXPECT_TRUE(pick->isTrashed());
    ASSERT_TRUE(pick->trashedDate());
    // An accepting row takes a payload whose identifiers name no photo, and saves.
    EXPECT_TRUE(sidebar()->dropOnSmartItem(SidebarItem(Kind::picks), {text(Uuid::random())}));
    // The selection, the open photo and the item stay as they were.
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::all));
    EXPECT_TRUE(model->selection().empty());
}

TEST_F(SidebarEditingTests, DropsOnAnAlbumAddOnlyWhatIsNotInItYet)
{
    makeWindow();
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    Photo* trashed = addPhoto("t.jpg", true);
    Album* album = addAlbum("Trip", 0);
    album->addPhoto(a);
    context->save();
    const QStringList payload{text(a->id()) + "," + text(b->id()) + "," + text(trashed->id())};
    EXPECT_TRUE(sidebar()->dropOnAlbum(album, payload));
    EXPECT_EQ(album->photos().size(), 3);
    EXPECT_EQ(album->photos().front(), a);
    EXPECT_FALSE(context->hasChanges());
    // The same photos again: nothing added, still accepted.
    EXPECT_TRUE(sidebar()->dropOnAlbum(album, payload));
    EXPECT_EQ(album->photos().size(), 3);
    EXPECT_FALSE(sidebar()->dropOnAlbum(album, {"nothing"}));
    // The album row counts the photos outside Recently Deleted.
    QTest::qWait(1);
    EXPECT_EQ(sidebar()->sidebarModel().indexOf(SidebarItem::album(album->id())).data(SidebarModel::BadgeRole), 2);
    EXPECT_TRUE(sidebar()->dropOn(SidebarItem::album(album->id()), {text(b->id())}));
    EXPECT_FALSE(sidebar()->dropOn(SidebarItem::album(Uuid::random()), {text(b->id())})); // a gone album
}

TEST_F(SidebarEditingTests, DragEventsOnTheListComeOnlyFromInsideTheApplication)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Photo* photo = addPhoto("a.jpg");
    Album* album = addAlbum("Trip", 0);
    context->save();
    QTest::qWait(1);
    SidebarModel& items = sidebar()->sidebarModel();
    QWidget* list = sidebar()->viewport();
    QMimeData payload;
    payload.setText(text(photo->id()));
    const auto drop = [&](const SidebarItem& item, bool inside) {
        sidebar()->fromInside = [inside](const QDropEvent&) { return inside; };
        const QPoint at = sidebar()->visualRect(items.indexOf(item)).center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &payload, Qt::LeftButton, {});
        QApplication::sendEvent(list, &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &payload, Qt::LeftButton, {});
        QApplication::sendEvent(list, &move);
        const bool moveAccepted = move.isAccepted();
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &payload, Qt::LeftButton, {});
        QApplication::sendEvent(list, &dropped);
        EXPECT_EQ(moveAccepted, dropped.isAccepted());
        return enter.isAccepted() && dropped.isAccepted();
    };
    // From another application (a file manager puts paths as text too): left to the window.
    EXPECT_FALSE(drop(SidebarItem(Kind::favorites), false));
    EXPECT_FALSE(photo->isFavorite());
    EXPECT_TRUE(drop(SidebarItem(Kind::favorites), true));
    EXPECT_TRUE(photo->isFavorite());
    EXPECT_FALSE(drop(SidebarItem(Kind::all), true)); // a refusing row
    EXPECT_TRUE(drop(SidebarItem::album(album->id()), true));
    EXPECT_EQ(album->photos(), QList<Photo*>{photo});
    payload.setText("no identifiers");
    EXPECT_FALSE(drop(SidebarItem(Kind::picks), true));
    EXPECT_EQ(photo->flag(), 0);
}

TEST_F(SidebarEditingTests, ThePlusButtonMakesAnAlbumShowsItAndOpensTheRenameDialog)
{
    makeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    addAlbum("Old", 0);
    context->save();
    model->show({b->id(), a->id()});
    model->setSelection({a->id(), b->id()});
    auto* plus = qobject_cast<QToolButton*>(sidebar()->newAlbumButton());
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->toolTip(), "New Album");
    EXPECT_TRUE(plus->isVisible());
    plus->click();
    Album* album = sidebar()->renaming();
    ASSERT_TRUE(album);
    EXPECT_EQ(album->name(), "New Album");
    EXPECT_EQ(album->sortIndex(), 1);
    EXPECT_EQ(album->photos(), (QList<Photo*>{b, a}));
    EXPECT_EQ(model->sidebar(), SidebarItem::album(album->id()));
    EXPECT_FALSE(context->hasChanges());
    QDialog* dialog = sidebar()->renameDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Rename Album");
    EXPECT_EQ(sidebar()->renameField()->text(), "New Album");
    EXPECT_EQ(sidebar()->renameField()->placeholderText(), "Name");
    EXPECT_EQ(dialog->findChild<QPushButton*>("rename")->text(), "Rename");
    EXPECT_EQ(dialog->findChild<QPushButton*>("cancel")->text(), "Cancel");
    // A name with blanks around it is stored without them.
    sidebar()->renameField()->setText("  Summer \t");
    dialog->findChild<QPushButton*>("rename")->click();
    EXPECT_EQ(album->name(), "Summer");
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(sidebar()->renaming());
    QTest::qWait(1);
    EXPECT_FALSE(sidebar()->renameDialog());
    // The header button is there again after the list was rebuilt.
    ASSERT_TRUE(sidebar()->newAlbumButton());

    // While a photo is open in the editor the new album starts empty, even with a selection.
    model->openEditor(a, context.get());
    ASSERT_TRUE(model->session());
    model->setSelection({b->id()});
    qobject_cast<QToolButton*>(sidebar()->newAlbumButton())->click();
    ASSERT_TRUE(sidebar()->renaming());
    EXPECT_TRUE(sidebar()->renaming()->photos().isEmpty());
    EXPECT_EQ(sidebar()->renaming()->sortIndex(), 2);
    // Cancel keeps the name.
    sidebar()->renameDialog()->findChild<QPushButton*>("cancel")->click();
    EXPECT_FALSE(sidebar()->renaming());
    EXPECT_EQ(names(), (QStringList{"Old", "Summer", "New Album"}));
}

TEST_F(SidebarEditingTests, RenameToBlanksKeepsTheNameAndTheMenuCommandOpensTheDialog)
{
    makeWindow();
    Album* album = addAlbum("Trip", 0);
    context->save();
    // The row's menu.
    std::unique_ptr<QMenu> menu(sidebar()->albumMenu(album));
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Rename…", "Delete Album"}));
    menu->findChild<QAction*>("renameAlbum")->trigger();
    ASSERT_EQ(sidebar()->renaming(), album);
    EXPECT_EQ(sidebar()->renameField()->text(), "Trip");
    sidebar()->renameField()->setText(" \t  ");
    sidebar()->commitRename();
    EXPECT_EQ(album->name(), "Trip");
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(sidebar()->renaming());
    // File ▸ New Album hands its album over: the dialog opens on it, the model's field empties.
    commands->action("newAlbum")->trigger();
    Album* created = sidebar()->renaming();
    ASSERT_TRUE(created);
    EXPECT_NE(created, album);
    EXPECT_EQ(model->renamingAlbum(), nullptr);
    ASSERT_TRUE(sidebar()->renameDialog());
    EXPECT_TRUE(sidebar()->renameDialog()->isVisible());
    sidebar()->renameField()->setText("Made from the menu");
    EXPECT_TRUE(sidebar()->renameDialog()->findChild<QPushButton*>("rename")->isDefault());
    EXPECT_TRUE(sidebar()->renameDialog()->findChild<QPushButton*>("rename")->isVisible());
    QTest::keyClick(sidebar()->renameField(), Qt::Key_Return);
    EXPECT_EQ(created->name(), "Made from the menu");
    // Escape dismisses without a change.
    menu.reset(sidebar()->albumMenu(created));
    menu->findChild<QAction*>("renameAlbum")->trigger();
    sidebar()->renameField()->setText("Never");
    QTest::keyClick(sidebar()->renameField(), Qt::Key_Escape);
    EXPECT_FALSE(sidebar()->renaming());
    EXPECT_EQ(created->name(), "Made from the menu");
}

TEST_F(SidebarEditingTests, DeletingAlbumsAndTheGapANewAlbumLeaves)
{
    makeWindow();
    Photo* photo = addPhoto("a.jpg");
    Album* first = addAlbum("First", 0);
    Album* second = addAlbum("Second", 1);
    addAlbum("Third", 2);
    first->addPhoto(photo);
    context->save();
    // Deleting another album leaves the sidebar where it is.
    model->setSidebar(SidebarItem::album(second->id()));
    std::unique_ptr<QMenu>(sidebar()->albumMenu(first))->findChild<QAction*>("deleteAlbum")->trigger();
    EXPECT_EQ(model->sidebar(), SidebarItem::album(second->id()));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(context->photo(photo->id()), photo); // the photo stays in the library
    EXPECT_TRUE(photo->albums().isEmpty());
    // Deleting the shown album shows All Photos.
    sidebar()->deleteAlbum(second);
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::all));
    EXPECT_EQ(names(), QStringList{"Third"});
    // Albums at 0, 1, 2 with the first deleted: a new album takes 2, equal to one still there.
    addAlbum("A", 0);
    addAlbum("B", 1);
    context->save();
    EXPECT_EQ(positions(), (std::vector<std::int64_t>{0, 1, 2}));
    sidebar()->deleteAlbum(context->albums().front());
    sidebar()->newAlbum();
    sidebar()->cancelRename();
    EXPECT_EQ(positions(), (std::vector<std::int64_t>{1, 2, 2}));
    // The next move gives every album 0…n−1 again.
    sidebar()->moveAlbums({0}, 1);
    EXPECT_EQ(positions(), (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(SidebarEditingTests, MovingAlbumsRenumbersEveryAlbum)
{
    makeWindow();
    const struct {
        std::vector<int> rows;
        int destination;
        QStringList order;
    } rows[] = {
        {{0}, 2, {"B", "A", "C", "D"}},    // the destination counts positions before the move
        {{0}, 4, {"B", "C", "D", "A"}},    // to the end
        {{3}, 0, {"D", "A", "B", "C"}},    // to the start
        {{1, 3}, 0, {"B", "D", "A", "C"}}, // several rows keep their order
        {{0, 2}, 4, {"B", "D", "A", "C"}}, {{1}, 1, {"A", "B", "C", "D"}}, // onto itself
        {{1}, 2, {"A", "B", "C", "D"}},                                    // just below itself
        {{2}, 99, {"A", "B", "D", "C"}},                                   // past the end
    };
    for (const auto& row : rows) {
        for (Album* album : context->albums())
            context->remove(album);
        context->save();
        int position = 0;
        for (const char* name : {"A", "B", "C", "D"})
            addAlbum(name, position++ * 10); // positions far apart: every album is rewritten
        context->save();
        sidebar()->moveAlbums(row.rows, row.destination);
        EXPECT_EQ(names(), row.order) << row.destination;
        EXPECT_EQ(positions(), (std::vector<std::int64_t>{0, 1, 2, 3}));
        EXPECT_FALSE(context->hasChanges());
    }
    // Through drag events: the second album dropped on the upper half of the first.
    QTest::qWait(1);
    SidebarModel& items = sidebar()->sidebarModel();
    QAbstractItemModelTester tester(&items, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QModelIndex albums = items.sectionIndex(SidebarModel::albumsSection);
    std::unique_ptr<QMimeData> data(items.mimeData({items.index(1, 0, albums)}));
    ASSERT_TRUE(data);
    EXPECT_TRUE(items.flags(items.index(1, 0, albums)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(items.flags(items.index(0, 0, items.sectionIndex(0))) & Qt::ItemIsDragEnabled);
    sidebar()->fromInside = [](const QDropEvent&) { return true; };
    const QRect first = sidebar()->visualRect(items.index(0, 0, albums));
    const QPoint at(first.center().x(), first.top() + 2);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(sidebar()->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(sidebar()->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    QDropEvent dropped(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(sidebar()->viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    QTest::qWait(1);
    EXPECT_EQ(names(), (QStringList{"B", "A", "D", "C"}));
    // Album rows cannot be dropped among the Library rows.
    const QPoint library = sidebar()->visualRect(items.indexOf(SidebarItem(Kind::favorites))).center();
    QDragMoveEvent away(library, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(sidebar()->viewport(), &away);
    EXPECT_FALSE(away.isAccepted());
}

} // namespace
