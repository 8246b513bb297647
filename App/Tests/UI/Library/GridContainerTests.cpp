// The grid page: its empty states, the search field bound both ways to the model, a new grid for
// a new item or sort, Delete All in Recently Deleted under a search, and its place in the
// content area.
#include "GridTestSupport.hpp"

#include "UI/Common/EmptyStateView.hpp"
#include "UI/Library/PhotoGridContainer.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridView.hpp"
#include "UI/Main/ContentArea.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace kestrune::testing {
namespace {

using Kind = SidebarItem::Kind;
using Empty = PhotoGridContainer::Empty;

class GridContainerTest : public GridTest {
protected:
    void TearDown() override
    {
        // The page refers to the model and the context, so it has to go before the base class
        // tears down.
        page.reset();
        GridTest::TearDown();
    }
    void makePage()
    {
        page = std::make_unique<PhotoGridContainer>(*model, *context, service);
        page->resize(900, 600);
        page->show();
        // Lets the show and layout events run before a test looks at the page.
        QApplication::processEvents();
    }
    // Null while the grid is showing. Tests ask again after each change instead of keeping the
    // pointer, since another state may bring another view.
    EmptyStateView* emptyView() const { return qobject_cast<EmptyStateView*>(page->current()); }

    // Declared before the page so that it is destroyed after it; the page uses the service for as
    // long as it lives.
    ThumbnailService service{noThumbnails()};
    std::unique_ptr<PhotoGridContainer> page;
};

TEST(GridEmptyState, TheItemDecidesFirstThenFilterOrUntrimmedSearch)
{
    PhotoFilter none;
    PhotoFilter rated;
    rated.minRating = 2;
    struct Case {
        SidebarItem item;
        PhotoFilter filter;
        QString search;
        bool itemHasPhotos;
        Empty expected;
    };
    // An empty Recently Deleted or All Photos wins over a filter or search. Elsewhere a filter or
    // search means no results, and two spaces already count as a search: Favorites gives noPhotos
    // for "" but noResults for "  ".
    const std::vector<Case> cases = {
        {Kind::trash, rated, "x", false, Empty::recentlyDeleted},
        {Kind::all, none, "nothing", false, Empty::noPhotosYet},
        // Photos are there, and the filter or the search leaves none of them.
        {Kind::all, none, "nothing", true, Empty::noResults},
        {Kind::trash, rated, "", true, Empty::noResults},
        {Kind::favorites, none, "", false, Empty::noPhotos},
        {Kind::favorites, none, "  ", false, Empty::noResults},
        {Kind::picks, rated, "", false, Empty::noResults},
        {Kind::lastImport, none, "", false, Empty::noPhotos},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoGridContainer::emptyStateFor(c.item, c.filter, c.search, c.itemHasPhotos), c.expected)
            << c.item.title().toStdString() << " " << c.itemHasPhotos;
}

TEST_F(GridContainerTest, EmptyStatesShowInPlaceOfTheGridWithTheirTexts)
{
    makePage();
    ASSERT_NE(emptyView(), nullptr);
    EXPECT_EQ(page->emptyState(), Empty::noPhotosYet);
    EXPECT_EQ(emptyView()->title(), "No Photos Yet");
    EXPECT_NE(emptyView()->findChild<QPushButton*>("importPhotos"), nullptr);
    // The button moves the sidebar to another item, which is why the test sets All Photos again
    // before it expects the grid.
    emptyView()->findChild<QPushButton*>("importFromPhotos")->click();
    EXPECT_EQ(model->sidebar(), SidebarItem(Kind::photosLibrary));

    addPhoto("one.jpg");
    model->setSidebar(SidebarItem(Kind::all));
    QApplication::processEvents();
    EXPECT_EQ(page->current(), page->grid());

    // A search without a match among the photos there says No Results, in All Photos as in a
    // smart list (All Photos offers importing only when the library is empty).
    model->setSearchText("zzz");
    EXPECT_EQ(page->emptyState(), Empty::noResults);
    ASSERT_NE(emptyView(), nullptr);
    EXPECT_EQ(emptyView()->title(), "No Results");
    model->setSidebar(SidebarItem(Kind::favorites));
    EXPECT_EQ(page->emptyState(), Empty::noResults);
    ASSERT_NE(emptyView(), nullptr);
    EXPECT_EQ(emptyView()->title(), "No Results");
    EXPECT_EQ(emptyView()->description(), "Check the spelling or try a new search.");
    model->setSearchText("");
    // With the search gone, Favorites is empty for its own reason: the one photo is not a
    // favorite.
    EXPECT_EQ(page->emptyState(), Empty::noPhotos);
    EXPECT_EQ(emptyView()->title(), "No Photos");
    model->setSidebar(SidebarItem(Kind::trash));
    EXPECT_EQ(emptyView()->title(), "Recently Deleted is empty");
    EXPECT_TRUE(page->deleteAllButton()->isHidden());
}

TEST_F(GridContainerTest, TheSearchFieldIsBoundBothWaysAndANewItemOrSortIsANewGrid)
{
    addPhoto("a.jpg");
    makePage();
    QLineEdit* field = page->searchField();
    EXPECT_EQ(field->placeholderText(), "Search");
    // Setting the text stands in for typing: the field's change goes to the model, and below the
    // model's change comes back to the field.
    field->setText("canon");
    EXPECT_EQ(model->searchText(), "canon");
    model->setSearchText("nikon");
    EXPECT_EQ(field->text(), "nikon");
    // "nikon" does not match a.jpg, so the search is cleared to bring the photo back before the
    // grid is examined.
    model->setSearchText("");

    // The QPointer tells a reused grid from a new one: it stays set through the filter change and
    // turns null when the sort changes. No events are processed in between, so the old grid is
    // deleted within setSort() itself.
    QPointer<PhotoGridView> first = page->grid();
    EXPECT_EQ(first->columns(), PhotoGridView::columnCount(first->gridWidth(), 190));
    model->setFilter(PhotoFilter{1, PhotoFilter::Kind::all, false});
    EXPECT_EQ(page->grid(), first); // the filter narrows the same grid
    model->setFilter({});
    model->setSort(PhotoSort::name);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(page->grid(), nullptr);
    EXPECT_EQ(page->query()->sort(), PhotoSort::name);
    EXPECT_TRUE(page->grid()->deleting().empty());
}

TEST_F(GridContainerTest, DeleteAllUnderASearchDeletesOnlyTheMatchingPhotosForGood)
{
    std::vector<Photo*> photos;
    // Two of the three names contain "beach", so the search must leave forest.jpg out of both the
    // question and the deletion.
    for (const char* name : {"beach-1.jpg", "beach-2.jpg", "forest.jpg"}) {
        Photo* photo = addPhoto(name, 0, 0, false);
        writeFile(*photo);
        photo->setIsTrashed(true);
        photos.push_back(photo);
    }
    context->save();
    // The ids are copied now because the Photo pointers of deleted photos can no longer be used
    // for the lookups at the end.
    const std::vector<Uuid> ids = {photos[0]->id(), photos[1]->id(), photos[2]->id()};
    model->setSidebar(SidebarItem(Kind::trash));
    makePage();
    EXPECT_FALSE(page->deleteAllButton()->isHidden());
    model->setSearchText("beach");
    page->deleteAllButton()->click();
    // The click returns with the question still open, and nothing is deleted until its button is
    // pressed.
    QMessageBox* box = page->grid()->confirmation();
    ASSERT_NE(box, nullptr);
    // The count is that of the photos matching the search, two, and not the three in Recently
    // Deleted.
    EXPECT_EQ(box->text(), "Delete 2 photos permanently?");
    EXPECT_EQ(box->informativeText(), "The original files move to the Trash. This can’t be undone in Kestrune.");
    auto* confirm = box->findChild<QPushButton*>("deletePermanently");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Delete Permanently");
    EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    confirm->click();
    QApplication::processEvents();
    // If the deletion raised an alert, its message is printed with the failure to show the reason.
    EXPECT_FALSE(model->alert().has_value()) << (model->alert() ? model->alert()->message.toStdString() : "");
    EXPECT_EQ(context->photo(ids[0]), nullptr);
    EXPECT_EQ(context->photo(ids[1]), nullptr);
    EXPECT_NE(context->photo(ids[2]), nullptr);
    // The grid keeps the photos being deleted in this set, and it must be empty again once the
    // deletion is done.
    EXPECT_TRUE(page->grid()->deleting().empty());
}

TEST_F(GridContainerTest, TheContentAreaShowsTheGridPage)
{
    addPhoto("shown.jpg");
    ContentArea area(*model, context.get());
    // No item is chosen first, so this also checks that the grid is the page a fresh content area
    // starts with.
    auto* grid = qobject_cast<PhotoGridContainer*>(area.pageWidget());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), "gridPage");
    ASSERT_NE(grid->grid(), nullptr);
    EXPECT_EQ(grid->query()->shown().size(), 1);
    // The model must learn the order shown by the grid, here a single photo, without the area
    // being shown on screen.
    EXPECT_EQ(model->visibleIDs().size(), 1u);
}

} // namespace
} // namespace kestrune::testing
