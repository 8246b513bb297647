// The grid's query and `shown`: which photos each sidebar item lists, the orders with their
// ties, the search (trimming, accents, the order of the searched fields) and the filters; and the
// list model over `shown` under QAbstractItemModelTester while the catalog changes.
#include "GridTestSupport.hpp"

#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridQuery.hpp"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>
#include <random>
#include <set>

namespace kestrune::testing {
namespace {

using Kind = SidebarItem::Kind;

std::set<QString> nameSet(const QList<Photo*>& photos)
{
    std::set<QString> out;
    for (const Photo* photo : photos)
        out.insert(photo->fileName());
    return out;
}

TEST_F(GridTest, EachSidebarItemListsItsPhotosAndRecentlyDeletedAloneListsTrashedOnes)
{
    Album* album = addAlbum("Trip");
    const Uuid batch = Uuid::random();
    addPhoto("plain.jpg");
    Photo* trashed = addPhoto("trashed.jpg");
    trashed->setIsTrashed(true);
    trashed->setIsFavorite(true);
    trashed->setFlag(1);
    trashed->setIsRAW(true);
    trashed->setImportBatch(batch);
    trashed->addAlbum(album);
    addPhoto("favorite.jpg")->setIsFavorite(true);
    addPhoto("batch.jpg")->setImportBatch(batch);
    addPhoto("pick.jpg")->setFlag(1);
    addPhoto("reject.jpg")->setFlag(-1);
    addPhoto("raw.cr3")->setIsRAW(true);
    addPhoto("edited.jpg")->setRecipeData(QByteArray("{}"));
    addPhoto("member.jpg")->addAlbum(album);
    context->save();

    const std::set<QString> everyKept = {"plain.jpg",  "favorite.jpg", "batch.jpg",  "pick.jpg",
                                         "reject.jpg", "raw.cr3",      "edited.jpg", "member.jpg"};
    struct Case {
        SidebarItem item;
        std::optional<Uuid> batch;
        std::set<QString> expected;
    };
    const std::vector<Case> cases = {
        {Kind::all, batch, everyKept},
        {Kind::favorites, batch, {"favorite.jpg"}},
        {Kind::lastImport, batch, {"batch.jpg"}},
        {Kind::lastImport, std::nullopt, {}}, // no recorded batch: nothing, never everything
        {Kind::picks, batch, {"pick.jpg"}},
        {Kind::raw, batch, {"raw.cr3"}},
        {Kind::edited, batch, {"edited.jpg"}},
        {Kind::rejected, batch, {"reject.jpg"}},
        {Kind::trash, batch, {"trashed.jpg"}},
        {SidebarItem::album(album->id()), batch, {"member.jpg"}},
        {Kind::looks, batch, everyKept},
    };
    for (const Case& c : cases) {
        PhotoGridQuery query(*model, *context, c.item, PhotoSort::newest, c.batch);
        EXPECT_EQ(nameSet(query.shown()), c.expected) << c.item.title().toStdString();
    }
}

TEST_F(GridTest, OrdersBreakTiesAsTheirSecondKeysSayAndNamesCompareNumbersByValue)
{
    // rating sort: equal ratings newest first; imported: same import day oldest capture first.
    Photo* a = addPhoto("IMG_10.jpg", /*day*/ 1, /*importDay*/ 5);
    Photo* b = addPhoto("IMG_2.jpg", 3, 5);
    Photo* c = addPhoto("img_1.jpg", 2, 9);
    Photo* d = addPhoto("Äpfel.jpg", 0, 1);
    a->setRating(4);
    b->setRating(4);
    c->setRating(5);
    d->setRating(1);
    context->save();

    const std::vector<std::pair<PhotoSort, std::vector<QString>>> cases = {
        {PhotoSort::newest, {"IMG_2.jpg", "img_1.jpg", "IMG_10.jpg", "Äpfel.jpg"}},
        {PhotoSort::oldest, {"Äpfel.jpg", "IMG_10.jpg", "img_1.jpg", "IMG_2.jpg"}},
        {PhotoSort::imported, {"img_1.jpg", "IMG_10.jpg", "IMG_2.jpg", "Äpfel.jpg"}},
        {PhotoSort::name, {"Äpfel.jpg", "img_1.jpg", "IMG_2.jpg", "IMG_10.jpg"}},
        {PhotoSort::rating, {"img_1.jpg", "IMG_2.jpg", "IMG_10.jpg", "Äpfel.jpg"}},
    };
    for (const auto& [sort, expected] : cases) {
        PhotoGridQuery query(*model, *context, Kind::all, sort, std::nullopt);
        EXPECT_EQ(names(query.shown()), expected) << PhotoSorts::rawValue(sort).toStdString();
    }
}

TEST_F(GridTest, SearchTrimsBlanksButNotLineBreaksIgnoresCaseAndAccentsAndKeepsTheFieldOrder)
{
    Photo* canon = addPhoto("IMG_0001.CR3");
    canon->setCameraModel(QString("EOS R5"));
    canon->setCameraMake(QString("Canon"));
    canon->setLensModel(QString("RF24-70mm F2.8 L IS USM"));
    addPhoto("Café au lait.jpg"); // no camera or lens: found by its name alone
    context->save();

    struct Case {
        QString text;
        std::set<QString> expected;
    };
    const std::set<QString> both = {"IMG_0001.CR3", "Café au lait.jpg"};
    const std::vector<Case> cases = {
        {"canon", {"IMG_0001.CR3"}},
        {"  canon  ", {"IMG_0001.CR3"}},
        {"\tcanon\t", {"IMG_0001.CR3"}},
        {QString::fromUtf8("\u00A0canon\u2003"), {"IMG_0001.CR3"}}, // Unicode space separators
        {"canon\n", {}},                                            // a line break is searched for
        {"R5 Canon", {"IMG_0001.CR3"}},
        {"Canon EOS", {}}, // the model precedes the make
        {"CAFE", {"Café au lait.jpg"}},
        {QString::fromUtf8("café AU"), {"Café au lait.jpg"}},
        {"usm", {"IMG_0001.CR3"}},
        {"   ", both}, // blanks alone filter nothing
        {"", both},
    };
    PhotoGridQuery query(*model, *context, Kind::all, PhotoSort::name, std::nullopt);
    for (const Case& c : cases) {
        model->setSearchText(c.text);
        EXPECT_EQ(nameSet(query.shown()), c.expected) << c.text.toStdString();
    }
}

TEST_F(GridTest, FiltersKeepTheRatingKindAndEditsAskedForAndNothingNarrowsToTheResultItself)
{
    for (int rating = 0; rating <= 5; ++rating) {
        Photo* photo = addPhoto(QString("r%1.jpg").arg(rating), rating, 0, false);
        photo->setRating(rating);
        photo->setIsRAW(rating % 2 == 1);
        if (rating >= 4)
            photo->setRecipeData(QByteArray("{}"));
    }
    context->save();
    PhotoGridQuery query(*model, *context, Kind::all, PhotoSort::oldest, std::nullopt);
    // No filter and no search: `shown` is the query's own list, not a copy.
    EXPECT_EQ(&query.shown(), &query.results());

    PhotoFilter filter;
    filter.minRating = 3;
    model->setFilter(filter);
    EXPECT_EQ(names(query.shown()), (std::vector<QString>{"r3.jpg", "r4.jpg", "r5.jpg"}));

    filter = {};
    filter.kind = PhotoFilter::Kind::raw;
    model->setFilter(filter);
    const std::set<QString> raws = nameSet(query.shown());
    filter.kind = PhotoFilter::Kind::nonRaw;
    model->setFilter(filter);
    const std::set<QString> others = nameSet(query.shown());
    EXPECT_EQ(raws, (std::set<QString>{"r1.jpg", "r3.jpg", "r5.jpg"}));
    EXPECT_EQ(others, (std::set<QString>{"r0.jpg", "r2.jpg", "r4.jpg"}));

    filter = {};
    filter.editedOnly = true;
    model->setFilter(filter);
    EXPECT_EQ(names(query.shown()), (std::vector<QString>{"r4.jpg", "r5.jpg"}));

    // A change that moves nothing in the query still moves a photo across the filter.
    filter = {};
    filter.minRating = 5;
    model->setFilter(filter);
    QSignalSpy changed(&query, &PhotoGridQuery::shownChanged);
    context->photos({query.results().front()->id()}).front()->setRating(5); // r0
    settle();
    EXPECT_EQ(names(query.shown()), (std::vector<QString>{"r0.jpg", "r5.jpg"}));
    EXPECT_GE(changed.count(), 1);
}

TEST_F(GridTest, TheFoldedSearchTextFollowsTheFourSearchedFields)
{
    Photo* photo = addPhoto("plain.jpg");
    PhotoGridQuery query(*model, *context, Kind::all, PhotoSort::newest, std::nullopt);
    model->setSearchText("nikon");
    EXPECT_TRUE(query.shown().isEmpty());
    photo->setCameraMake(QString("NIKON CORPORATION"));
    settle();
    EXPECT_EQ(query.shown().size(), 1);
    photo->setCameraMake(std::nullopt);
    photo->setLensModel(QString("Nikkor Z"));
    settle();
    model->setSearchText("nikkor");
    EXPECT_EQ(query.shown().size(), 1);
    photo->setFileName("Nïkon.jpg");
    photo->setLensModel(std::nullopt);
    settle();
    model->setSearchText("nikon");
    EXPECT_EQ(query.shown().size(), 1);
}

// The rows follow `shown` in as few signals as it takes, and the model stays sound throughout.
TEST_F(GridTest, TheListModelFollowsShownWithBatchedSignals)
{
    std::vector<Photo*> photos;
    for (int i = 0; i < 12; ++i)
        photos.push_back(addPhoto(QString("p%1.jpg").arg(i, 2, 10, QChar('0')), i, 0, false));
    context->save();
    PhotoGridQuery query(*model, *context, Kind::all, PhotoSort::rating, std::nullopt);
    PhotoGridModel rows(*model, query);
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto same = [&] { return samePhotos(rows.photos(), query.shown()); };
    ASSERT_TRUE(same());
    EXPECT_EQ(rows.rowCount(), 12);

    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

    // Trashing one photo: one removal.
    photos[5]->setIsTrashed(true);
    context->save();
    settle();
    EXPECT_TRUE(same());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 0);

    // A rating that moves a photo to the top: one removal and one insertion.
    removed.clear();
    photos[2]->setRating(5);
    context->save();
    settle();
    EXPECT_TRUE(same());
    EXPECT_EQ(rows.photoAt(0), photos[2]);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);

    // A search, its clearing, and a new photo.
    model->setSearchText("p1");
    EXPECT_TRUE(same());
    EXPECT_EQ(rows.rowCount(), 2); // p10 and p11
    model->setSearchText("");
    EXPECT_TRUE(same());
    addPhoto("p99.jpg", 99);
    settle();
    EXPECT_TRUE(same());
    EXPECT_EQ(rows.rowCount(), 12);
    EXPECT_EQ(reset.count(), 0);

    EXPECT_EQ(rows.data(rows.index(0), PhotoGridModel::SelectedRole).toBool(), false);
    model->setSelection({photos[2]->id()});
    EXPECT_EQ(rows.data(rows.index(0), PhotoGridModel::SelectedRole).toBool(), true);
    EXPECT_EQ(rows.rowOf(photos[2]->id()), 0);
    EXPECT_EQ(rows.data(rows.index(0), PhotoGridModel::IdRole).toString().toStdString(), photos[2]->id().toString());
    QSignalSpy touched(&rows, &QAbstractItemModel::dataChanged);
    rows.touch(-4, 400);
    EXPECT_EQ(touched.count(), 1);
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// `shown` after every turn of a random sequence (letters typed and erased, texts replaced, the
// filter changed, photos renamed, rated, moved to Recently Deleted and added, saved or not, the
// change announced or still pending) equals
// the query's result filtered from scratch: the narrowing search that looks only through the
// previous `shown` and the folded texts kept per photo never differ from the full evaluation.
TEST_F(GridTest, ShownAlwaysEqualsTheResultFilteredFromScratch)
{
    std::mt19937 random(7);
    const QStringList syllables = {"ab", "ba", "ca", QString::fromUtf8("é"), "5", "R", " "};
    const auto word = [&](int parts) {
        QString text;
        for (int i = 0; i < parts; ++i)
            text += syllables[static_cast<qsizetype>(random() % syllables.size())];
        return text;
    };
    std::vector<Photo*> photos;
    for (int i = 0; i < 40; ++i) {
        Photo* photo = addPhoto(word(3) + QString::number(i) + ".jpg", i, 0, false);
        photo->setRating(static_cast<int>(random() % 6));
        photo->setCameraModel(word(2));
        photos.push_back(photo);
    }
    context->save();
    PhotoGridQuery query(*model, *context, Kind::all, PhotoSort::name, std::nullopt);
    PhotoGridModel rows(*model, query);
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);

    const auto expected = [&] {
        const PhotoFilter& filter = model->filter();
        const QString needle = textmatch::folded(PhotoGridQuery::trimmedSearch(model->searchText()));
        QList<Photo*> out;
        for (Photo* photo : query.results()) {
            const bool kind =
                filter.kind == PhotoFilter::Kind::all || (filter.kind == PhotoFilter::Kind::raw) == photo->isRAW();
            if (photo->rating() >= filter.minRating && kind &&
                (needle.isEmpty() || textmatch::folded(PhotoGridQuery::searchText(*photo)).contains(needle)))
                out.push_back(photo);
        }
        return out;
    };

    for (int turn = 0; turn < 600; ++turn) {
        Photo* photo = photos[random() % photos.size()];
        QString text = model->searchText();
        const auto action = random() % 10;
        switch (action) {
        case 0:
        case 1:
        case 2: model->setSearchText(text.size() < 4 ? text + word(1) : word(1)); break; // typing on
        case 3:
            text.chop(1);
            model->setSearchText(text);
            break;
        case 4: model->setSearchText(word(static_cast<int>(random() % 3))); break;
        case 5: {
            PhotoFilter filter;
            filter.minRating = static_cast<int>(random() % 4);
            filter.kind = static_cast<PhotoFilter::Kind>(random() % 3);
            model->setFilter(filter);
            break;
        }
        case 6: photo->setRating(static_cast<int>(random() % 6)); break;
        case 7:
            if (random() % 2)
                photo->setFileName(word(2) + ".jpg");
            else
                photo->setCameraModel(random() % 3 ? std::optional<QString>(word(2)) : std::nullopt);
            break;
        case 8: photo->setIsRAW(!photo->isRAW()); break;
        default:
            if (random() % 2)
                photo->setIsTrashed(!photo->isTrashed());
            else
                photos.push_back(addPhoto(word(3) + ".jpg", turn, 0, false));
            break;
        }
        if (random() % 3 == 0)
            context->save();
        // Now and then the next turn comes before the context has announced its changes: a
        // search or filter set meanwhile already sees the photos' new values.
        if (random() % 2 != 0)
            settle();
        else if (action > 5)
            continue;
        const QList<Photo*> want = expected();
        ASSERT_TRUE(samePhotos(query.shown(), want))
            << "turn " << turn << ": search \"" << model->searchText().toStdString() << "\", " << query.shown().size()
            << " shown, " << want.size() << " expected";
        ASSERT_TRUE(samePhotos(rows.photos(), query.shown())) << "turn " << turn;
    }
}

} // namespace
} // namespace kestrune::testing
