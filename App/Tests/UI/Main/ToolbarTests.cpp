// The main toolbar: which set shows for which state, the Sort and Filter menu (sort marks, the
// Rating choices, the filled symbol and "Clear Filters" while a filter is active), the Import
// button's two parts, Crop pressed twice, Export's enabled state, the slider's bounds, the heart
// following the open photo, and the page's accessory, which the toolbar never owns.
#include "MainWindowTestSupport.hpp"

#include "UI/Main/ContentArea.hpp"
#include "UI/Main/MainToolbar.hpp"

#include <QAction>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using Kind = SidebarItem::Kind;

/// Panels that record what was asked for and choose nothing.
class RecordingPanels : public OpenPanels {
public:
    // Drops the callback, so no files ever come back from a request: a test sees which panel was
    // asked for, in the order of the calls, and no import follows from it.
    void present(const Request& request, Chosen) override { kinds.push_back(request.kind); }
    std::vector<OpenPanels::Kind> kinds;
};

// The tests work on the model, context, view, commands and window that the base fixture holds.
// toolbar() goes through the view, so a test that uses it calls makeWindow() first.
class ToolbarTests : public MainWindowTest {
protected:
    MainToolbar* toolbar() { return view->toolbar(); }
    // Reads a dynamic property, which is empty on an object that does not carry it, so a
    // comparison with a symbol's name then fails instead of passing by chance.
    QString symbol(QObject* item) { return item->property("symbol").toString(); }
    // Looks up the object name, not the shown text, so a changed or translated title does not
    // break the lookup. findChild also searches nested children.
    QAction* menuItem(QMenu* menu, const char* name) { return menu->findChild<QAction*>(name); }
};

// Walks a table of sidebar items, then opens the editor above the last one and leaves it again.
// The expected lists are compared whole, so a missing, extra or misplaced item fails.
TEST_F(ToolbarTests, EachStateShowsItsSet)
{
    makeWindow();
    const QStringList editor{"back", "showOriginal", "crop", "favorite", "export", "inspector"};
    const QStringList looks{"importLUTs", "learn"};
    const QStringList device{"inspector"};
    const QStringList library{"thumbnailSize", "sortFilter", "import", "export", "inspector"};
    // An empty item stands for a sidebar with nothing chosen, which is expected to behave like the
    // library. Two devices with different names show that the name plays no part in the choice.
    const struct {
        std::optional<SidebarItem> item;
        MainToolbar::Set set;
        QStringList shown;
    } rows[] = {
        {std::nullopt, MainToolbar::Set::library, library},
        {SidebarItem(Kind::all), MainToolbar::Set::library, library},
        {SidebarItem(Kind::trash), MainToolbar::Set::library, library},
        {SidebarItem::album(Uuid::random()), MainToolbar::Set::library, library},
        {SidebarItem::folder("/tmp"), MainToolbar::Set::library, library},
        {SidebarItem(Kind::photosLibrary), MainToolbar::Set::library, library},
        {SidebarItem(Kind::looks), MainToolbar::Set::looks, looks},
        {SidebarItem::device("camera-1"), MainToolbar::Set::device, device},
        {SidebarItem::device("another"), MainToolbar::Set::device, device},
    };
    for (const auto& row : rows) {
        model->setSidebar(row.item);
        // The text after the check is printed on failure and tells which row it was; without it
        // every row would report the same line.
        EXPECT_EQ(toolbar()->set(), row.set) << (row.item ? row.item->title().toStdString() : "none");
        // A grid page adds its search field to the library set.
        QStringList shown = row.shown;
        // Whether there is an accessory depends on the page the content area has just built, so
        // the expectation is completed here and not in the table. It comes last in the list.
        if (view->content()->toolbarAccessory())
            shown << "libraryAccessory";
        EXPECT_EQ(toolbar()->shownItems(), shown) << (row.item ? row.item->title().toStdString() : "none");
    }
    // The editor set whatever the sidebar holds, and the page's set again once it closes.
    model->setSidebar(SidebarItem(Kind::looks));
    // The sidebar stays on the looks while the editor is open. That is why the looks set, and not
    // the library set, is expected after going back.
    editPhoto();
    ASSERT_TRUE(model->session());
    EXPECT_EQ(toolbar()->shownItems(), editor);
    // Going back has to end the session and clear the editing ID as well as swap the set; a
    // toolbar that only changed its items would fail the next two checks.
    toolbar()->item("back")->trigger();
    EXPECT_FALSE(model->session());
    EXPECT_EQ(model->editingID(), std::nullopt);
    EXPECT_EQ(toolbar()->shownItems(), looks);
    // Help texts name the keys as the menus show them.
    EXPECT_EQ(toolbar()->item("export")->toolTip(), "Export (Ctrl+Shift+E)");
    EXPECT_EQ(toolbar()->item("inspector")->toolTip(), "Show or Hide the Inspector (Ctrl+Alt+I)");
    EXPECT_EQ(toolbar()->item("learn")->toolTip(), "Learn a Look from a Photo (Ctrl+L)");
    // The doubled backslash is one character in the string: the tooltip ends in "(hold \)".
    EXPECT_EQ(toolbar()->item("showOriginal")->toolTip(), "Show Original (hold \\)");
    EXPECT_EQ(toolbar()->item("back")->toolTip(), "Back to Library (Esc)");
    EXPECT_EQ(toolbar()->item("crop")->toolTip(), "Crop and Straighten (C)");
    EXPECT_EQ(toolbar()->item("favorite")->toolTip(), "Favorite (.)");
    EXPECT_EQ(toolbar()->item("importLUTs")->toolTip(), "Import .cube files or Hald CLUT images");
    EXPECT_EQ(toolbar()->importButton()->toolTip(), "Import Photos (Ctrl+Shift+I)");
}

TEST_F(ToolbarTests, TheEditorSetShowsWhateverTheSidebarHolds)
{
    // A toolbar without its window: nothing closes the editor when the item changes.
    MainToolbar bar(*model, context.get());
    editPhoto();
    ASSERT_TRUE(model->session());
    // Each element is spelled as an optional because a braced list in a range-for needs one common
    // type; a bare SidebarItem beside an empty optional would not compile.
    for (const std::optional<SidebarItem>& item :
         {std::optional<SidebarItem>(), std::optional(SidebarItem(Kind::looks)),
          std::optional(SidebarItem::device("camera-1")), std::optional(SidebarItem(Kind::photosLibrary)),
          std::optional(SidebarItem::folder("/tmp")), std::optional(SidebarItem(Kind::trash))}) {
        // The session opened above stays open through all six items, so the set must come from the
        // session first and from the sidebar second.
        model->setSidebar(item);
        EXPECT_EQ(bar.set(), MainToolbar::Set::editor);
        EXPECT_EQ(bar.shownItems(), (QStringList{"back", "showOriginal", "crop", "favorite", "export", "inspector"}));
    }
}

TEST_F(ToolbarTests, SortAndFilterMenu)
{
    makeWindow();
    QMenu* menu = toolbar()->sortFilterMenu();
    QToolButton* button = toolbar()->sortFilterButton();
    // Lists what a user would see: hidden actions are skipped and a separator becomes a dash. One
    // comparison thus covers the titles, their order and their visibility.
    const auto titles = [](QMenu* m) {
        QStringList result;
        for (QAction* action : m->actions())
            if (action->isVisible())
                result << (action->isSeparator() ? "—" : action->text());
        return result;
    };
    // No filter is active yet, so the list ends at "Edited Only"; the second separator and "Clear
    // Filters" exist but are hidden.
    EXPECT_EQ(titles(menu), (QStringList{PhotoSorts::title(PhotoSort::newest), PhotoSorts::title(PhotoSort::oldest),
                                         PhotoSorts::title(PhotoSort::imported), PhotoSorts::title(PhotoSort::name),
                                         PhotoSorts::title(PhotoSort::rating), "—", "Rating", "Type", "Edited Only"}));
    QMenu* rating = menu->findChild<QMenu*>("ratingMenu");
    ASSERT_TRUE(rating);
    EXPECT_EQ(titles(rating),
              (QStringList{"Any Rating", "★ or more", "★★ or more", "★★★ or more", "★★★★ or more", "★★★★★"}));
    QMenu* type = menu->findChild<QMenu*>("typeMenu");
    ASSERT_TRUE(type);
    EXPECT_EQ(titles(type),
              (QStringList{PhotoFilter::title(PhotoFilter::Kind::all), PhotoFilter::title(PhotoFilter::Kind::raw),
                           PhotoFilter::title(PhotoFilter::Kind::nonRaw)}));

    // The sort: one marked choice, following the model both ways.
    EXPECT_TRUE(menuItem(menu, "sort.newest")->isChecked());
    // First direction: the menu changes the model, and the mark moves from the old choice to the
    // new one.
    menuItem(menu, "sort.name")->trigger();
    EXPECT_EQ(model->sort(), PhotoSort::name);
    EXPECT_TRUE(menuItem(menu, "sort.name")->isChecked());
    EXPECT_FALSE(menuItem(menu, "sort.newest")->isChecked());
    // Second direction: the model is changed behind the menu's back and the mark has to follow.
    // The untouched filter leaves "Any Rating" and the kind for all photos marked.
    model->setSort(PhotoSort::rating);
    EXPECT_TRUE(menuItem(menu, "sort.rating")->isChecked());
    EXPECT_TRUE(menuItem(rating, "rating0")->isChecked());
    EXPECT_TRUE(menuItem(type, "kind.all")->isChecked());

    // Only "Edited Only": the filled symbol and "Clear Filters"; clearing takes both away.
    EXPECT_EQ(symbol(button), "line.3.horizontal.decrease.circle");
    menuItem(menu, "editedOnly")->trigger();
    EXPECT_TRUE(model->filter().editedOnly);
    EXPECT_EQ(symbol(button), "line.3.horizontal.decrease.circle.fill");
    // The five sort choices take the places 0 to 4, so mid(5) starts at the first separator and
    // leaves the filter part of the menu.
    EXPECT_EQ(titles(menu).mid(5), (QStringList{"—", "Rating", "Type", "Edited Only", "—", "Clear Filters"}));
    menuItem(menu, "clearFilters")->trigger();
    // Compared with a default filter as a whole, so a field that clearing forgot would show up
    // here.
    EXPECT_EQ(model->filter(), PhotoFilter{});
    EXPECT_EQ(symbol(button), "line.3.horizontal.decrease.circle");
    EXPECT_FALSE(menuItem(menu, "clearFilters")->isVisible());
    EXPECT_FALSE(menuItem(menu, "editedOnly")->isChecked());

    // A rating or a kind alone is a filter too, and keeps the other fields.
    menuItem(rating, "rating3")->trigger();
    EXPECT_EQ(model->filter().minRating, 3);
    EXPECT_TRUE(menuItem(menu, "clearFilters")->isVisible());
    // Choosing a kind must change that one field: the minimum rating is still 3 afterwards.
    // Building a fresh filter from the chosen kind would reset it.
    menuItem(type, "kind.raw")->trigger();
    EXPECT_EQ(model->filter().minRating, 3);
    EXPECT_EQ(model->filter().kind, PhotoFilter::Kind::raw);
    EXPECT_TRUE(menuItem(type, "kind.raw")->isChecked());
    // Takes away the rating alone. "Clear Filters" may disappear only when the last active field
    // is back at its default, which happens two steps further on.
    menuItem(rating, "rating0")->trigger();
    EXPECT_TRUE(menuItem(menu, "clearFilters")->isVisible()); // the kind still filters
    menuItem(type, "kind.all")->trigger();
    EXPECT_FALSE(menuItem(menu, "clearFilters")->isVisible());
}

TEST_F(ToolbarTests, ImportButtonsMainPartAndMenuOpenThePanelOrThePhotosLibrary)
{
    // Lives on the test's stack while the model keeps a pointer to it, hence the reset to null at
    // the end of the test.
    RecordingPanels panels;
    model->setOpenPanels(&panels);
    makeWindow();
    QToolButton* button = toolbar()->importButton();
    // This mode splits the button: a click on the main part triggers the button itself, and the
    // arrow beside it opens the menu.
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    QStringList entries;
    for (QAction* action : toolbar()->importMenu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Import Files or Folders…", "Import from Photos Library…"}));
    // The main part, the menu entry and the menu command all ask for the same panel.
    button->click();
    menuItem(toolbar()->importMenu(), "importFiles")->trigger();
    commands->action("importPhotos")->trigger();
    // Exactly three equal entries, one for each of the three ways in. A way that asked twice or
    // not at all would change the length.
    EXPECT_EQ(panels.kinds, (std::vector<OpenPanels::Kind>(3, OpenPanels::Kind::photos)));
    // This entry opens no panel; it moves the sidebar to the photos library instead.
    menuItem(toolbar()->importMenu(), "importFromPhotos")->trigger();
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::photosLibrary));
    // The looks set's Import LUTs asks for the look panel.
    model->setSidebar(SidebarItem(Kind::looks));
    toolbar()->item("importLUTs")->trigger();
    // The three earlier requests are still in the record, so only the last one is looked at.
    EXPECT_EQ(panels.kinds.back(), OpenPanels::Kind::looks);
    toolbar()->item("learn")->trigger();
    EXPECT_TRUE(model->showLearnSheet());
    // The model outlives the local panels object, so it must let go of the pointer before the test
    // returns.
    model->setOpenPanels(nullptr);
}

TEST_F(ToolbarTests, CropPressedTwiceWithoutAChangeAddsNoStepAndEndsCropping)
{
    makeWindow();
    editPhoto();
    EditSession* session = model->session();
    ASSERT_TRUE(session);
    // A copy, not a reference: it has to keep the recipe as it was while the session goes on
    // changing.
    const EditRecipe before = session->recipe();
    const int steps = session->undoStack().count();
    QAction* crop = toolbar()->item("crop");
    // The first press starts cropping with a draft that equals the stored geometry, which is what
    // makes the second press a change of nothing.
    crop->trigger();
    EXPECT_TRUE(session->isCropping());
    EXPECT_EQ(session->cropDraft(), before.geometry);
    EXPECT_TRUE(crop->isChecked());
    // The second press ends cropping. With the draft still equal to the geometry, the recipe and
    // the number of undo steps must stay as they were.
    crop->trigger();
    EXPECT_FALSE(session->isCropping());
    EXPECT_FALSE(crop->isChecked());
    EXPECT_EQ(session->recipe(), before);
    EXPECT_EQ(session->undoStack().count(), steps);
    // A changed draft is kept as one "Crop" step.
    crop->trigger();
    // Works on a copy: the session learns of the new angle through setCropDraft(), and the recipe
    // changes only when the next press ends cropping.
    Geometry turned = session->cropDraft();
    turned.straighten = 5;
    session->setCropDraft(turned);
    crop->trigger();
    EXPECT_EQ(session->recipe().geometry, turned);
    // The count is still measured from the start of the test, so this also shows that the first
    // round added nothing: steps + 1, not steps + 2.
    EXPECT_EQ(session->undoStack().count(), steps + 1);
    // Show Original flips the session's field and the symbol.
    QAction* original = toolbar()->item("showOriginal");
    original->trigger();
    EXPECT_TRUE(session->showOriginal());
    EXPECT_EQ(symbol(original), "square.split.2x1.fill");
    // Set on the session and not through the action, so the symbol and the check mark have to
    // follow the session's own change.
    session->setShowOriginal(false);
    EXPECT_EQ(symbol(original), "square.split.2x1");
    EXPECT_FALSE(original->isChecked());
}

TEST_F(ToolbarTests, ExportIsEnabledInTheEditorWithoutASelectionAndNotInTheLibrary)
{
    makeWindow();
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    context->save();
    QAction* exportItem = toolbar()->item("export");
    // Photos exist, but none is selected and no editor is open, so there is nothing to export.
    EXPECT_FALSE(exportItem->isEnabled());
    // The grid shows b before a, while the selection below names a first. The different orders let
    // the check on the export IDs tell which of them is used.
    model->show({b->id(), a->id()});
    model->setSelection({a->id(), b->id()});
    EXPECT_TRUE(exportItem->isEnabled());
    exportItem->trigger();
    EXPECT_EQ(model->exportIDs(), (std::vector<Uuid>{b->id(), a->id()})); // the grid's order
    EXPECT_TRUE(model->showExportSheet());
    model->setShowExportSheet(false);
    model->setSelection({});
    EXPECT_FALSE(exportItem->isEnabled());
    model->openEditor(a, context.get());
    ASSERT_TRUE(model->session());
    // Emptied again after the editor opened, so that the open photo alone can account for the
    // enabled button and for the single exported ID.
    model->setSelection({});
    EXPECT_TRUE(exportItem->isEnabled());
    exportItem->trigger();
    EXPECT_EQ(model->exportIDs(), std::vector<Uuid>{a->id()});
    // The inspector button flips the model's field.
    const bool shown = model->showInspector();
    toolbar()->item("inspector")->trigger();
    EXPECT_EQ(model->showInspector(), !shown);
}

TEST_F(ToolbarTests, TheSliderKeepsToItsBoundsAndFollowsTheModel)
{
    makeWindow();
    QSlider* slider = toolbar()->slider();
    EXPECT_EQ(slider->minimum(), 110);
    EXPECT_EQ(slider->maximum(), 420);
    // This is the widget's width in pixels, not a thumbnail size like the two bounds above.
    EXPECT_EQ(slider->width(), 110);
    EXPECT_EQ(slider->accessibleName(), "Thumbnail Size");
    EXPECT_EQ(slider->toolTip(), "Thumbnail Size");
    // With tracking on, the slider reports its value during a drag and not just on release, so
    // thumbnails can resize while it moves.
    EXPECT_TRUE(slider->hasTracking());
    EXPECT_EQ(slider->value(), int(model->thumbnailSize()));
    // Pairs of a requested and a resulting size: 50 lies below the range and becomes 110, 999 lies
    // above it and becomes 420, and 300 passes unchanged.
    for (const auto& [asked, got] : {std::pair{50, 110}, std::pair{999, 420}, std::pair{300, 300}}) {
        slider->setValue(asked);
        EXPECT_EQ(model->thumbnailSize(), got) << asked;
    }
    // End and Home are Qt's own keys for a slider's maximum and minimum, so the keyboard reaches
    // the same bounds, 420 and 110.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(model->thumbnailSize(), 420);
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(model->thumbnailSize(), 110);
    // The other direction: the model changes and the slider's handle follows.
    model->setThumbnailSize(250);
    EXPECT_EQ(slider->value(), 250);
    model->setThumbnailSize(AppModel::defaultThumbnailSize);
}

TEST_F(ToolbarTests, TheHeartFollowsTheOpenPhotoWhereverItChanges)
{
    makeWindow();
    Photo* photo = editPhoto();
    QAction* heart = toolbar()->item("favorite");
    EXPECT_EQ(symbol(heart), "heart");
    EXPECT_FALSE(toolbar()->isFavorite());
    heart->trigger();
    EXPECT_TRUE(photo->isFavorite());
    EXPECT_EQ(symbol(heart), "heart.fill");
    EXPECT_TRUE(heart->isChecked());
    // A change made elsewhere (the menu, the Info page) moves the heart too.
    photo->setIsFavorite(false);
    EXPECT_EQ(symbol(heart), "heart");
    commands->action("favorite")->trigger();
    EXPECT_EQ(symbol(heart), "heart.fill");
    // Leaving the editor: no open photo, no filled heart.
    model->closeEditor();
    EXPECT_FALSE(toolbar()->isFavorite());
    EXPECT_EQ(symbol(heart), "heart");
}

// Covers the ways an accessory can leave the toolbar: replaced by another, deleted by its owner,
// or left over when the toolbar itself is destroyed.
TEST_F(ToolbarTests, TheAccessoryShowsOnlyInTheLibrarySetAndIsNeverDeleted)
{
    makeWindow();
    // A QPointer turns null when its widget is deleted, which is how the checks below can tell a
    // living widget from a deleted one.
    QPointer<QWidget> first = new QWidget;
    first->setObjectName("search");
    toolbar()->setLibraryAccessory(first);
    EXPECT_EQ(toolbar()->shownItems().back(), "libraryAccessory");
    // While it is shown, the accessory is a child of the toolbar. Qt deletes children with their
    // parent, so the toolbar has to unparent it before letting it go or being destroyed.
    EXPECT_TRUE(toolbar()->isAncestorOf(first));
    model->setSidebar(SidebarItem(Kind::looks));
    EXPECT_FALSE(toolbar()->shownItems().contains("libraryAccessory"));
    model->setSidebar(SidebarItem(Kind::all));
    EXPECT_TRUE(toolbar()->shownItems().contains("libraryAccessory"));
    // Replaced: the old one is handed back, alive and unparented.
    auto* second = new QWidget;
    toolbar()->setLibraryAccessory(second);
    // An assertion that stops the test, because the next line would otherwise dereference a null
    // pointer.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(toolbar()->libraryAccessory(), second);
    // Without a parent nothing else deletes the widget, so the test has to.
    delete first;
    // Its owner deletes it: the slot empties.
    delete second;
    // The toolbar must notice the deletion by itself: nobody told it to drop the widget, and a
    // kept pointer would dangle.
    EXPECT_EQ(toolbar()->libraryAccessory(), nullptr);
    toolbar()->setLibraryAccessory(nullptr);
    EXPECT_FALSE(toolbar()->shownItems().contains("libraryAccessory"));
    // The toolbar goes first: the accessory stays.
    QPointer<QWidget> third = new QWidget;
    toolbar()->setLibraryAccessory(third);
    // Destroys the window together with its toolbar while the accessory is still in its slot.
    window.reset();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->parent(), nullptr);
    delete third;
}

} // namespace
