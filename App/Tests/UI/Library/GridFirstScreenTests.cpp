// A new grid page shows the first rows of its result before reading the whole: the rest joins at
// the end after the first paint (rows inserted, the selection and the anchor kept), and any input,
// filter, search or new item before then sees the whole result.
#include "GridTestSupport.hpp"

#include "UI/Library/PhotoGridContainer.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridView.hpp"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>

#include <functional>
#include <random>

namespace kestrune::testing {
namespace {

using Kind = SidebarItem::Kind;

constexpr int photoCount = int(PhotoGridContainer::firstScreenRows) + 88;

// Counts the paints of a widget and the rows the grid held at the first.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* viewport, const PhotoGridModel& rows) : rows_(rows) { viewport->installEventFilter(this); }
    int paints = 0;
    int rowsAtFirstPaint = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && paints++ == 0)
            rowsAtFirstPaint = rows_.rowCount();
        return false;
    }

private:
    const PhotoGridModel& rows_;
};

// Swallows a widget's paints before any other filter of the application sees them (the filter
// installed last runs first).
class PaintBlocker : public QObject {
public:
    explicit PaintBlocker(QWidget* widget) : widget_(widget) { QCoreApplication::instance()->installEventFilter(this); }
    int swallowed = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::Paint) {
            ++swallowed;
            return true;
        }
        return false;
    }

private:
    QWidget* widget_;
};

class GridFirstScreenTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        // "IMG_0000" is the oldest: the newest first puts the lowest numbers past the first rows.
        for (int i = 0; i < photoCount; ++i)
            photos.push_back(addPhoto(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')), i, 0, false));
        context->save();
        settle();
    }
    void TearDown() override
    {
        page.reset();
        GridTest::TearDown();
    }
    /// The page, made but not shown yet.
    void makePage()
    {
        page = std::make_unique<PhotoGridContainer>(*model, *context, service);
        page->resize(900, 600);
    }
    PhotoGridView& grid() const { return *page->grid(); }
    bool partial() const { return page->query()->isPartial(); }
    /// What the page must end with: the item's whole fetch, filtered and searched.
    std::vector<QString> expectedShown() const
    {
        const QList<Photo*> whole = context->fetch(PhotoGridQuery::fetch(
            model->sidebar().value_or(SidebarItem(Kind::all)), model->sort(), model->lastImportBatch()));
        const QString needle = PhotoGridQuery::trimmedSearch(model->searchText());
        std::vector<QString> out;
        for (const Photo* photo : whole)
            if (photo->rating() >= model->filter().minRating &&
                textmatch::contains(PhotoGridQuery::searchText(*photo), needle))
                out.push_back(photo->fileName());
        return out;
    }

    ThumbnailService service{noThumbnails()};
    std::vector<Photo*> photos;
    std::unique_ptr<PhotoGridContainer> page;
};

TEST_F(GridFirstScreenTest, TheFirstRowsArePaintedFirstAndTheRestJoinsAtTheEnd)
{
    // A selection and an anchor past the first rows survive them.
    Photo* oldest = photos.front();
    model->setSelection({oldest->id(), photos.back()->id()});
    model->setAnchorID(oldest->id());
    makePage();
    ASSERT_TRUE(partial());
    EXPECT_EQ(grid().gridModel().rowCount(), int(PhotoGridContainer::firstScreenRows));
    EXPECT_EQ(grid().gridModel().photoAt(0), photos.back());
    // The application model is not handed the first rows as the grid's order.
    EXPECT_TRUE(model->visibleIDs().empty());

    QAbstractItemModelTester tester(&grid().gridModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&grid().gridModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&grid().gridModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&grid().gridModel(), &QAbstractItemModel::modelReset);
    PaintWatch watch(grid().viewport(), grid().gridModel());
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partial(); }, 5000));

    EXPECT_GE(watch.paints, 1);
    EXPECT_EQ(watch.rowsAtFirstPaint, int(PhotoGridContainer::firstScreenRows));
    EXPECT_EQ(names(grid().gridModel().photos()), expectedShown());
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.front().at(1).toInt(), int(PhotoGridContainer::firstScreenRows));
    EXPECT_EQ(inserted.front().at(2).toInt(), photoCount - 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model->selection().size(), 2u);
    EXPECT_TRUE(model->selection().contains(oldest->id()));
    EXPECT_EQ(model->anchorID(), oldest->id());
    EXPECT_EQ(model->visibleIDs(), page->query()->shownIDs());
}

TEST_F(GridFirstScreenTest, InputBeforeTheWholeResultActsOnTheWholeResult)
{
    struct Case {
        const char* name;
        std::function<void()> input;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"→ from the last of the first rows",
         [this] {
             Photo* last = grid().gridModel().photos().back();
             model->setSelection({last->id()});
             model->setAnchorID(last->id());
             QTest::keyClick(&grid(), Qt::Key_Right);
         },
         [this] {
             const Photo* next = photos[photoCount - 1 - int(PhotoGridContainer::firstScreenRows)];
             EXPECT_EQ(model->anchorID(), next->id());
             EXPECT_EQ(model->selection().size(), 1u);
             EXPECT_TRUE(model->selection().contains(next->id()));
         }},
        {"Select All selects every photo", [this] { QTest::keyClick(&grid(), Qt::Key_A, Qt::ControlModifier); },
         [this] { EXPECT_EQ(model->selection().size(), std::size_t(photoCount)); }},
        {"the grid's own Select All", [this] { grid().selectAll(); },
         [this] { EXPECT_EQ(model->selection().size(), std::size_t(photoCount)); }},
        {"a click on the search field, then a letter",
         [this] {
             QTest::mouseClick(page->searchField(), Qt::LeftButton);
             EXPECT_FALSE(partial());
             model->setSearchText("IMG_000");
         },
         [this] {
             EXPECT_EQ(page->query()->shown().size(), 10);
             EXPECT_EQ(page->query()->shown().back(), photos.front());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setSelection({});
        model->setAnchorID(std::nullopt);
        model->setSearchText({});
        makePage();
        ASSERT_TRUE(partial());
        c.input();
        EXPECT_FALSE(partial());
        EXPECT_EQ(grid().gridModel().rowCount(), int(expectedShown().size()));
        c.check();
        page.reset();
    }
}

TEST_F(GridFirstScreenTest, AChangeOfFilterSearchSortOrItemBeforeTheWholeResult)
{
    photos[3]->setRating(4);
    photos[50]->setRating(5);
    photos[7]->setIsFavorite(true);
    context->save();
    settle();
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a search", [&] { model->setSearchText("IMG_0003"); }},
        {"a filter",
         [&] {
             PhotoFilter rated;
             rated.minRating = 4;
             model->setFilter(rated);
         }},
        {"another sort", [&] { model->setSort(PhotoSort::oldest); }},
        {"another item", [&] { model->setSidebar(SidebarItem(Kind::favorites)); }},
        {"a photo past the first rows trashed",
         [&] {
             photos[1]->setIsTrashed(true);
             context->save();
             settle();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->setSearchText({});
        model->setFilter({});
        model->setSort(PhotoSort::newest);
        model->setSidebar(SidebarItem(Kind::all));
        makePage();
        ASSERT_TRUE(partial());
        c.change();
        page->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !partial(); }, 5000));
        settle();
        EXPECT_EQ(names(page->query()->shown()), expectedShown());
        EXPECT_EQ(names(grid().gridModel().photos()), expectedShown());
        EXPECT_EQ(model->visibleIDs(), page->query()->shownIDs());
        page.reset();
        photos[1]->setIsTrashed(false);
        context->save();
        settle();
    }

    // A page made under a search reads the whole result at once.
    model->setSearchText("IMG_0003");
    makePage();
    EXPECT_FALSE(partial());
    EXPECT_EQ(names(page->query()->shown()), expectedShown());
}

TEST_F(GridFirstScreenTest, APageNotPaintedReadsTheWholeResultWhenShownOrUsed)
{
    // Never shown (a window not shown yet): the first rows wait for the paint, or for a use.
    makePage();
    QTest::qWait(200);
    EXPECT_TRUE(partial());
    EXPECT_TRUE(model->visibleIDs().empty());
    grid().selectAll();
    EXPECT_FALSE(partial());
    EXPECT_EQ(grid().gridModel().rowCount(), photoCount);
    EXPECT_EQ(model->visibleIDs().size(), std::size_t(photoCount));
    page.reset();

    // Shown but never painted (a minimized window; here its paints are swallowed before the page
    // sees them): read all the same, a while after it was shown.
    makePage();
    PaintBlocker blocker(grid().viewport());
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !partial(); }, 5000));
    EXPECT_GT(blocker.swallowed, 0);
    EXPECT_EQ(grid().gridModel().rowCount(), photoCount);
    EXPECT_EQ(model->visibleIDs().size(), std::size_t(photoCount));
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// New pages of every order made now and then among random changes, searches and filters: a
// partial page shows the first rows of a plain fetch, a whole one the plain fetch filtered.
TEST_F(GridTest, PagesOfFirstRowsAgreeWithAPlainFetchThroughRandomChanges)
{
    constexpr std::size_t firstRows = 8;
    std::mt19937 random(11);
    std::vector<Photo*> photos;
    for (int i = 0; i < 40; ++i) {
        Photo* photo = addPhoto(QString("IMG_%1.JPG").arg(random() % 12), int(random() % 6), int(random() % 3), false);
        photo->setRating(static_cast<int>(random() % 4));
        photo->setIsFavorite(random() % 3 == 0);
        photos.push_back(photo);
    }
    context->save();
    settle();

    std::unique_ptr<PhotoGridQuery> query;
    std::unique_ptr<PhotoGridModel> rows;
    std::unique_ptr<QAbstractItemModelTester> tester;
    SidebarItem item(Kind::all);
    PhotoSort sort = PhotoSort::newest;
    const auto newPage = [&] {
        tester.reset();
        rows.reset();
        query.reset();
        item = SidebarItem(random() % 3 ? Kind::all : Kind::favorites);
        sort = static_cast<PhotoSort>(random() % 5);
        query = std::make_unique<PhotoGridQuery>(*model, *context, item, sort, std::nullopt, nullptr, firstRows);
        rows = std::make_unique<PhotoGridModel>(*model, *query);
        tester = std::make_unique<QAbstractItemModelTester>(rows.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    };
    const auto expected = [&] {
        const QList<Photo*> whole = context->fetch(PhotoGridQuery::fetch(item, sort, std::nullopt));
        if (query->isPartial())
            return whole.mid(0, qsizetype(firstRows));
        const QString needle = textmatch::folded(PhotoGridQuery::trimmedSearch(model->searchText()));
        QList<Photo*> out;
        for (Photo* photo : whole)
            if (photo->rating() >= model->filter().minRating &&
                (needle.isEmpty() || textmatch::folded(PhotoGridQuery::searchText(*photo)).contains(needle)))
                out.push_back(photo);
        return out;
    };

    newPage();
    int partialPages = 0;
    for (int turn = 0; turn < 400; ++turn) {
        Photo* photo = photos[random() % photos.size()];
        const auto action = random() % 10;
        switch (action) {
        case 0:
            model->setSearchText({});
            model->setFilter({});
            newPage();
            partialPages += query->isPartial() ? 1 : 0;
            break;
        case 1: model->setSearchText(random() % 2 ? QString() : QString("IMG_%1").arg(random() % 12)); break;
        case 2: {
            PhotoFilter filter;
            filter.minRating = static_cast<int>(random() % 3);
            model->setFilter(filter);
            break;
        }
        case 3: query->complete(); break;
        case 4: photo->setRating(static_cast<int>(random() % 4)); break;
        case 5: photo->setIsFavorite(!photo->isFavorite()); break;
        case 6: photo->setSortDate(photo->sortDate().addDays(static_cast<int>(random() % 5) - 2)); break;
        case 7: photo->setFileName(QString("IMG_%1.JPG").arg(random() % 12)); break;
        case 8: photo->setIsTrashed(!photo->isTrashed()); break;
        default: photos.push_back(addPhoto(QString("IMG_%1.JPG").arg(random() % 12), int(random() % 6), 4, false));
        }
        if (random() % 3 == 0)
            context->save();
        // Now and then the next turn comes before the context has announced the changes; the
        // plain fetch is compared once it has.
        if (random() % 2 == 0)
            continue;
        settle();
        ASSERT_TRUE(samePhotos(query->shown(), expected()))
            << "turn " << turn << (query->isPartial() ? ", partial" : "") << ": " << query->shown().size() << " shown, "
            << expected().size() << " expected";
        ASSERT_TRUE(samePhotos(rows->photos(), query->shown())) << "turn " << turn;
    }
    EXPECT_GT(partialPages, 5);
}

} // namespace
} // namespace kestrune::testing
