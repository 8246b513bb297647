// Live queries brought up to date in memory: after every turn of random changes each query holds
// exactly what a fresh fetch returns, and signals only when that differs; the cases that must not
// read the store (a change the query does not read, a moved row) and those that must (a rollback,
// a large batch) are told apart by a store that cannot be read.
#include "Library/CatalogContext.hpp"
#include "Library/LivePhotoQuery.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

QDateTime at(std::int64_t seconds) { return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC); }

QStringList names(const QList<Photo*>& photos)
{
    QStringList out;
    for (auto* p : photos)
        out << p->fileName();
    return out;
}

PhotoFetch fetchOf(PhotoPredicate predicate, std::vector<PhotoSortKey> sort, std::optional<std::size_t> limit = {})
{
    PhotoFetch f;
    f.predicate = std::move(predicate);
    f.sort = std::move(sort);
    f.limit = limit;
    return f;
}

const PhotoPredicate notTrashed = PhotoPredicate::equal(PhotoField::isTrashed, false);

class LivePhotoQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        file = fs::path(temp.path().toStdString()) / "Catalog.store";
        context = CatalogContext::open(file);
    }

    Photo* newPhoto(std::mt19937& random)
    {
        // Few names, dates and ratings, so that sort keys tie often and ties fall to the id.
        const QString name = QString("IMG_%1.JPG").arg(random() % 40);
        auto* p = new Photo(Uuid::random(), name, "public.jpeg", false, 1000, at(100 + random() % 5), name);
        p->setSortDate(at(random() % 30));
        if (random() % 3)
            p->setCaptureDate(at(random() % 30));
        p->setRating(std::int64_t(random() % 6));
        p->setFlag(std::int64_t(random() % 3) - 1);
        p->setIsFavorite(random() % 4 == 0);
        p->setIsTrashed(random() % 8 == 0);
        if (random() % 2)
            p->setCameraModel(QString("EOS R%1").arg(random() % 8));
        return p;
    }

    // Runs the context's pending change notification, as the event loop does between turns.
    static void turn() { QCoreApplication::processEvents(); }

    void breakStore() { context->store().execute("ALTER TABLE photos RENAME TO unreadable"); }
    void mendStore() { context->store().execute("ALTER TABLE unreadable RENAME TO photos"); }

    QTemporaryDir temp;
    fs::path file;
    std::unique_ptr<CatalogContext> context;
};

} // namespace

TEST_F(LivePhotoQueryTest, RandomChangesGiveWhatAFreshFetchGives)
{
    std::mt19937 random(20'251'226);
    std::vector<Album*> albums;
    for (int i = 0; i < 3; ++i)
        albums.push_back(context->insert(new Album(QString("Album %1").arg(i), i)));
    for (int i = 0; i < 200; ++i) {
        Photo* p = context->insert(newPhoto(random));
        for (Album* album : albums)
            if (random() % 3 == 0)
                p->addAlbum(album);
    }
    context->save();
    const Uuid albumId = albums[0]->id();

    const std::vector<PhotoFetch> requests = {
        fetchOf({}, {}),
        fetchOf(notTrashed, {{PhotoField::sortDate, false}}),
        fetchOf(notTrashed &&
                    PhotoPredicate::compare(PhotoField::rating, PhotoPredicate::Op::greaterOrEqual, std::int64_t(3)),
                {{PhotoField::rating, false}, {PhotoField::fileName, true}}),
        fetchOf(PhotoPredicate::inAlbum(albumId) && notTrashed, {{PhotoField::fileName, true}}),
        fetchOf(PhotoPredicate::contains({PhotoField::fileName, PhotoField::cameraModel}, "r1"),
                {{PhotoField::captureDate, true}}),
        fetchOf(PhotoPredicate::equal(PhotoField::flag, std::int64_t(1)), {{PhotoField::sortDate, true}}, 15),
        fetchOf(notTrashed, {{PhotoField::rating, false}, {PhotoField::sortDate, false}}, 25),
        fetchOf(PhotoPredicate::equal(PhotoField::isFavorite, true) || !notTrashed, {{PhotoField::fileName, false}},
                40),
    };
    std::vector<std::unique_ptr<LivePhotoQuery>> queries;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    std::vector<QList<Photo*>> before;
    for (const auto& request : requests) {
        queries.push_back(std::make_unique<LivePhotoQuery>(context.get(), request));
        spies.push_back(std::make_unique<QSignalSpy>(queries.back().get(), &LivePhotoQuery::resultsChanged));
        before.push_back(queries.back()->results());
    }

    std::vector<Photo*> removed;
    const auto pick = [&] {
        const auto all = context->fetch({});
        return all.isEmpty() ? nullptr : all[qsizetype(random() % std::size_t(all.size()))];
    };
    for (int step = 0; step < 400; ++step) {
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            Photo* p = pick();
            if (!p)
                break;
            switch (random() % 15) {
            case 0: p->setRating(std::int64_t(random() % 6)); break;
            case 1: p->setFlag(std::int64_t(random() % 3) - 1); break;
            case 2: p->setIsFavorite(!p->isFavorite()); break;
            case 3:
                p->setIsTrashed(!p->isTrashed());
                p->setTrashedDate(p->isTrashed() ? std::optional(at(50)) : std::nullopt);
                break;
            case 4: p->setSortDate(at(random() % 30)); break;
            case 5: p->setFileName(QString("IMG_%1.JPG").arg(random() % 40)); break;
            case 6: p->setCameraModel(random() % 2 ? std::optional(QString("EOS R1")) : std::nullopt); break;
            case 7: {
                Photo* fresh = context->insert(newPhoto(random));
                if (random() % 2)
                    fresh->addAlbum(albums[random() % albums.size()]);
                break;
            }
            case 8:
                context->remove(p);
                removed.push_back(p);
                break;
            case 9:
                if (!removed.empty() && removed.back()->isDeleted()) {
                    context->insert(removed.back());
                    removed.pop_back();
                }
                break;
            case 10: p->addAlbum(albums[random() % albums.size()]); break;
            case 11: p->removeAlbum(albums[random() % albums.size()]); break;
            case 12: {
                // A new object with a stored record's id: the stored record takes its values.
                auto* twin = newPhoto(random);
                auto* same = new Photo(p->id(), twin->fileName(), "public.jpeg", false, 1000, at(100), "twin");
                same->setRating(twin->rating());
                same->setSortDate(twin->sortDate());
                delete twin;
                context->insert(same);
                break;
            }
            case 13: p->setCaptureDate(random() % 2 ? std::optional(at(random() % 30)) : std::nullopt); break;
            case 14:
                if (random() % 4 == 0)
                    context->rollback();
                else
                    context->save();
                break;
            }
        }
        if (step == 300)
            context->remove(albums[0]); // its photos leave the album query; a rollback may bring it back
        turn();
        for (std::size_t q = 0; q < queries.size(); ++q) {
            const auto fresh = context->fetch(requests[q]);
            ASSERT_EQ(names(queries[q]->results()), names(fresh)) << "query " << q << ", step " << step;
            ASSERT_EQ(queries[q]->results(), fresh) << "query " << q << ", step " << step;
            EXPECT_FALSE(queries[q]->problem());
            EXPECT_EQ(spies[q]->count(), before[q] == fresh ? 0 : 1) << "query " << q << ", step " << step;
            spies[q]->clear();
            before[q] = fresh;
        }
    }
}

// The store cannot be read during each change: a query that ran its fetch again would report a
// problem, one brought up to date in memory shows the right rows.
TEST_F(LivePhotoQueryTest, ChangesAreAppliedWithoutTheStore)
{
    struct Case {
        const char* what;
        PhotoFetch request;
        std::function<void(Photo* a, Photo* b, Photo* c)> change;
        QStringList expected;
        int notices;
    };
    const auto byRating = fetchOf(notTrashed, {{PhotoField::rating, false}, {PhotoField::fileName, true}});
    const auto starred =
        fetchOf(PhotoPredicate::compare(PhotoField::rating, PhotoPredicate::Op::greater, std::int64_t(0)),
                {{PhotoField::fileName, true}});
    const auto byDate = fetchOf(notTrashed, {{PhotoField::sortDate, false}});
    const std::vector<Case> cases = {
        {"predicate and sort read no changed field",
         byDate,
         [](Photo* a, Photo*, Photo*) { a->setRating(5); },
         {"c.jpg", "b.jpg", "a.jpg"},
         0},
        {"the predicate reads the changed field",
         starred,
         [](Photo*, Photo* b, Photo*) { b->setRating(0); },
         {"a.jpg", "c.jpg"},
         1},
        {"a change of a read field that moves nothing",
         byRating,
         [](Photo* a, Photo*, Photo*) { a->setRating(5); },
         {"a.jpg", "b.jpg", "c.jpg"},
         0},
        {"the sort field moves a row",
         byRating,
         [](Photo*, Photo*, Photo* c) { c->setRating(5); },
         {"c.jpg", "a.jpg", "b.jpg"},
         1},
        {"the sort field of several rows",
         byDate,
         [](Photo* a, Photo* b, Photo* c) {
             a->setSortDate(at(9));
             c->setSortDate(at(1));
             b->setIsTrashed(true);
         },
         {"a.jpg", "c.jpg"},
         1},
        {"a deleted row", byDate, [this](Photo*, Photo* b, Photo*) { context->remove(b); }, {"c.jpg", "a.jpg"}, 1},
        {"a row deleted and put back",
         byRating,
         [this](Photo* a, Photo*, Photo*) {
             context->remove(a);
             context->insert(a);
         },
         {"a.jpg", "b.jpg", "c.jpg"},
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        context = CatalogContext::open(fs::path(temp.path().toStdString()) / (std::string(test.what) + ".store"));
        const auto make = [&](const QString& name, int rating, int seconds) {
            auto* p = new Photo(Uuid::random(), name, "public.jpeg", false, 1, at(1), name);
            p->setRating(rating);
            p->setSortDate(at(seconds));
            return context->insert(p);
        };
        Photo* a = make("a.jpg", 4, 1);
        Photo* b = make("b.jpg", 3, 2);
        Photo* c = make("c.jpg", 1, 3);
        context->save();
        turn(); // the insertions are delivered: only the change below is left to apply
        LivePhotoQuery query(context.get(), test.request);
        QSignalSpy spy(&query, &LivePhotoQuery::resultsChanged);
        breakStore();
        test.change(a, b, c);
        turn();
        EXPECT_FALSE(query.problem());
        EXPECT_EQ(names(query.results()), test.expected);
        EXPECT_EQ(spy.count(), test.notices);
        mendStore();
        EXPECT_EQ(query.results(), context->fetch(test.request));
    }
}

TEST_F(LivePhotoQueryTest, InsertsPlaceNewRowsAndABoundedResultRefillsFromTheStore)
{
    std::mt19937 random(3);
    for (int i = 0; i < 30; ++i)
        context->insert(newPhoto(random));
    context->save();
    const auto bounded = fetchOf(notTrashed, {{PhotoField::sortDate, false}}, 10);
    LivePhotoQuery top(context.get(), bounded);
    LivePhotoQuery all(context.get(), fetchOf({}, {{PhotoField::fileName, true}}));
    ASSERT_EQ(top.results().size(), 10);

    // A new first row pushes the last one out; a new row after the tenth stays out.
    Photo* newest = newPhoto(random);
    newest->setIsTrashed(false);
    newest->setSortDate(at(1'000));
    context->insert(newest);
    Photo* oldest = newPhoto(random);
    oldest->setIsTrashed(false);
    oldest->setSortDate(at(-1'000));
    context->insert(oldest);
    turn();
    EXPECT_EQ(top.results().front(), newest);
    EXPECT_EQ(top.results(), context->fetch(bounded));
    EXPECT_TRUE(all.results().contains(oldest));
    EXPECT_EQ(all.results(), context->fetch(all.request()));

    // A row leaving a full bounded result is replaced by the next stored row.
    newest->setIsTrashed(true);
    top.results()[3]->setIsTrashed(true);
    turn();
    EXPECT_EQ(top.results().size(), 10);
    EXPECT_FALSE(top.results().contains(newest));
    EXPECT_EQ(top.results(), context->fetch(bounded));
}

TEST_F(LivePhotoQueryTest, RollbackAndLargeBatchRunTheFetchAgain)
{
    std::mt19937 random(5);
    for (int i = 0; i < 20; ++i)
        context->insert(newPhoto(random));
    context->save();
    const auto request = fetchOf(notTrashed, {{PhotoField::rating, false}});
    LivePhotoQuery query(context.get(), request);

    // A rollback puts stored values back without telling which: the store is read again.
    query.results().front()->setRating(0);
    breakStore();
    context->rollback();
    turn();
    EXPECT_TRUE(query.problem());
    mendStore();
    turn();
    query.refresh();
    EXPECT_FALSE(query.problem());
    EXPECT_EQ(query.results(), context->fetch(request));

    // More records than are worth listing one by one: the change is not listed.
    bool listed = true;
    QObject::connect(context.get(), &CatalogContext::changed, &query,
                     [&] { listed = !context->photoChanges().everything; });
    std::vector<Photo*> batch;
    for (std::size_t i = 0; i <= CatalogContext::largeChange; ++i)
        batch.push_back(context->insert(newPhoto(random)));
    breakStore();
    turn();
    EXPECT_FALSE(listed);
    EXPECT_TRUE(query.problem());
    mendStore();
    query.refresh();
    EXPECT_EQ(query.results(), context->fetch(request));

    // After a failed run the next change runs the fetch even when it could be applied.
    breakStore();
    query.refresh();
    ASSERT_TRUE(query.problem());
    mendStore();
    batch.front()->setFlag(1);
    turn();
    EXPECT_FALSE(query.problem());
    EXPECT_EQ(query.results(), context->fetch(request));
}

TEST_F(LivePhotoQueryTest, ChangesMadeAroundADeliveryAreNotLost)
{
    std::mt19937 random(9);
    for (int i = 0; i < 10; ++i)
        context->insert(newPhoto(random))->setIsTrashed(false);
    context->save();
    const auto request = fetchOf(notTrashed, {{PhotoField::rating, false}});

    // A query made after a change but before the change is delivered already holds it.
    Photo* first = context->fetch(request).back();
    first->setRating(9);
    LivePhotoQuery query(context.get(), request);
    EXPECT_EQ(query.results().front(), first);
    turn();
    EXPECT_EQ(query.results().front(), first);

    // A change made by another receiver while a change is delivered reaches the query next turn.
    Photo* second = query.results().back();
    bool once = true;
    QObject::connect(context.get(), &CatalogContext::changed, &query, [&] {
        if (std::exchange(once, false))
            second->setRating(10);
    });
    query.results()[3]->setIsTrashed(true);
    turn();
    turn();
    EXPECT_EQ(query.results().front(), second);
    EXPECT_EQ(query.results(), context->fetch(request));
}

// ---- the first rows before the whole result ---------------------------------------------------

namespace {

struct Order {
    const char* name;
    std::vector<PhotoSortKey> keys;
};

// The grid's orders and a few more the store sorts, over a fixture full of ties: five sort
// dates, two import dates, three ratings, missing capture dates and camera names, names that
// differ only in case, accents or leading zeros, numbers compared by value.
const std::vector<Order> orders = {
    {"newest", {{PhotoField::sortDate, false}}},
    {"oldest", {{PhotoField::sortDate, true}}},
    {"imported", {{PhotoField::importDate, false}, {PhotoField::sortDate, true}}},
    {"rating", {{PhotoField::rating, false}, {PhotoField::sortDate, false}}},
    {"captured, missing first", {{PhotoField::captureDate, true}}},
    {"captured, missing last", {{PhotoField::captureDate, false}}},
    {"favourite, then flag", {{PhotoField::isFavorite, false}, {PhotoField::flag, true}}},
    {"name", {{PhotoField::fileName, true}}},
    {"name, descending", {{PhotoField::fileName, false}}},
    {"camera, missing first, then rating", {{PhotoField::cameraModel, true}, {PhotoField::rating, false}}},
    {"no key but the id", {}},
};

} // namespace

class FirstRowsTest : public LivePhotoQueryTest {
protected:
    void SetUp() override
    {
        LivePhotoQueryTest::SetUp();
        std::mt19937 random(77);
        for (int i = 0; i < 60; ++i) {
            Photo* p = context->insert(newPhoto(random));
            p->setSortDate(at(random() % 5));
            p->setImportDate(at(random() % 2));
            p->setRating(std::int64_t(random() % 3));
        }
        const QStringList odd = {"img_2.jpg", "IMG_02.JPG", "IMG_2.JPG", "Été.jpg", "ete.jpg", "ÉTÉ.jpg", "IMG_10.JPG"};
        const QList<Photo*> all = context->fetch(fetchOf({}, {}));
        for (qsizetype i = 0; i < odd.size(); ++i)
            all[i * 3]->setFileName(odd[i]);
        context->save();
    }
};

TEST_F(FirstRowsTest, FirstRowsAreTheBeginningOfTheWholeResultInEveryOrder)
{
    // Unsaved changes too: an inserted photo, a changed one that moves, a deleted one.
    const auto addUnsaved = [&] {
        std::mt19937 random(5);
        Photo* fresh = newPhoto(random);
        fresh->setIsTrashed(false);
        fresh->setSortDate(at(2));
        context->insert(fresh);
        QList<Photo*> all = context->fetch(fetchOf({}, {}));
        all[4]->setSortDate(at(4));
        all[4]->setRating(2);
        context->remove(all[9]);
    };
    for (const bool unsaved : {false, true}) {
        if (unsaved)
            addUnsaved();
        for (const Order& order : orders)
            for (const PhotoPredicate& predicate : {PhotoPredicate::all(), notTrashed})
                for (const std::size_t rows : {std::size_t(1), std::size_t(7), std::size_t(25)}) {
                    SCOPED_TRACE(std::string(order.name) + ", first " + std::to_string(rows) +
                                 (unsaved ? ", unsaved changes" : ""));
                    const PhotoFetch request = fetchOf(predicate, order.keys);
                    const QList<Photo*> whole = context->fetch(request);
                    ASSERT_GT(whole.size(), qsizetype(rows));
                    LivePhotoQuery query(context.get(), request, nullptr, rows);
                    QSignalSpy grown(&query, &LivePhotoQuery::resultsChanged);
                    QSignalSpy completed(&query, &LivePhotoQuery::completed);
                    ASSERT_TRUE(query.isPartial());
                    EXPECT_EQ(names(query.results()), names(whole.mid(0, qsizetype(rows))));
                    EXPECT_EQ(query.results(), whole.mid(0, qsizetype(rows)));
                    query.complete();
                    EXPECT_FALSE(query.isPartial());
                    EXPECT_EQ(query.results(), whole);
                    EXPECT_EQ(grown.count(), 1);
                    EXPECT_EQ(completed.count(), 0);
                    query.complete();
                    EXPECT_EQ(grown.count(), 1);
                }
    }
}

TEST_F(FirstRowsTest, OnlyOrdersTheStoreSortsExactlyTakeTheFirstRowsAlone)
{
    struct Case {
        std::vector<PhotoSortKey> keys;
        std::optional<std::size_t> limit;
        std::size_t rows;
        bool partial;
    };
    const std::vector<Case> cases = {
        {{{PhotoField::sortDate, false}}, {}, 10, true},
        {{{PhotoField::fileName, true}}, {}, 10, true},
        {{{PhotoField::rating, false}, {PhotoField::fileName, true}}, {}, 10, true},
        // Reals are read whole: memory may hold NaN, which the store cannot.
        {{{PhotoField::exposureTime, true}}, {}, 10, false},
        {{{PhotoField::rating, false}, {PhotoField::fNumber, true}}, {}, 10, false},
        // A bounded request is read as asked; no first rows asked for, none taken.
        {{{PhotoField::sortDate, false}}, 30, 10, false},
        {{{PhotoField::sortDate, false}}, {}, 0, false},
        // As many rows as asked for may be all of them; more than there are are all of them.
        {{{PhotoField::sortDate, false}}, {}, 60, true},
        {{{PhotoField::sortDate, false}}, {}, 61, false},
    };
    for (const Case& c : cases) {
        const PhotoFetch request = fetchOf({}, c.keys, c.limit);
        LivePhotoQuery query(context.get(), request, nullptr, c.rows);
        SCOPED_TRACE(fieldName(c.keys.front().field) + std::string(" first ") + std::to_string(c.rows));
        EXPECT_EQ(query.isPartial(), c.partial);
        if (!c.partial) {
            EXPECT_EQ(query.results(), context->fetch(request));
        }
        // The whole result that turns out to be the first rows is told once, by `completed`.
        QSignalSpy grown(&query, &LivePhotoQuery::resultsChanged);
        QSignalSpy completed(&query, &LivePhotoQuery::completed);
        query.complete();
        EXPECT_EQ(query.results(), context->fetch(request));
        EXPECT_EQ(grown.count() + completed.count(), c.partial ? 1 : 0);
    }
}

TEST_F(FirstRowsTest, AChangeBeforeTheWholeResultEndsAsAPlainFetch)
{
    const PhotoFetch newest = fetchOf(notTrashed, {{PhotoField::sortDate, false}});
    const PhotoFetch oldest = fetchOf(notTrashed, {{PhotoField::sortDate, true}});
    struct Case {
        const char* name;
        std::function<void(LivePhotoQuery&)> change;
        const PhotoFetch& expected;
    };
    const std::vector<Case> cases = {
        {"another request", [&](LivePhotoQuery& q) { q.setRequest(oldest); }, oldest},
        {"a refresh", [](LivePhotoQuery& q) { q.refresh(); }, newest},
        {"a row beyond the first moving first",
         [&](LivePhotoQuery& q) {
             Photo* last = context->fetch(newest).back();
             last->setSortDate(at(99));
             ASSERT_FALSE(q.results().contains(last));
             turn();
         },
         newest},
        {"a first row trashed",
         [&](LivePhotoQuery& q) {
             q.results().front()->setIsTrashed(true);
             turn();
         },
         newest},
        {"a new photo and a removed one, saved",
         [&](LivePhotoQuery& q) {
             std::mt19937 random(8);
             Photo* fresh = newPhoto(random);
             fresh->setIsTrashed(false);
             context->insert(fresh);
             context->remove(q.results()[2]);
             context->save();
             turn();
         },
         newest},
        {"a rollback",
         [&](LivePhotoQuery& q) {
             q.results()[1]->setSortDate(at(-5));
             context->rollback();
             turn();
         },
         newest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePhotoQuery query(context.get(), newest, nullptr, 6);
        ASSERT_TRUE(query.isPartial());
        c.change(query);
        EXPECT_FALSE(query.isPartial());
        EXPECT_EQ(query.results(), context->fetch(c.expected));
        // Nothing is left to read: the pending whole fetch, when it comes, changes nothing.
        QSignalSpy later(&query, &LivePhotoQuery::resultsChanged);
        query.complete();
        turn();
        EXPECT_EQ(later.count(), 0);
        EXPECT_EQ(query.results(), context->fetch(c.expected));
        context->rollback();
        turn();
    }

    // A change of nothing the query reads keeps the first rows, to be completed later.
    LivePhotoQuery query(context.get(), newest, nullptr, 6);
    const QList<Photo*> first = query.results();
    context->fetch(newest).back()->setRating(7);
    first[2]->setFlag(1);
    turn();
    EXPECT_TRUE(query.isPartial());
    EXPECT_EQ(query.results(), first);
    query.complete();
    EXPECT_EQ(query.results(), context->fetch(newest));
    context->rollback();
    turn();
}

TEST_F(FirstRowsTest, AWholeResultThatCannotBeReadLeavesNoRowsButTheProblem)
{
    const PhotoFetch request = fetchOf(notTrashed, {{PhotoField::sortDate, false}});
    LivePhotoQuery query(context.get(), request, nullptr, 5);
    ASSERT_TRUE(query.isPartial());
    QSignalSpy changed(&query, &LivePhotoQuery::resultsChanged);
    breakStore();
    query.complete();
    EXPECT_FALSE(query.isPartial());
    EXPECT_TRUE(query.problem());
    EXPECT_TRUE(query.results().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    mendStore();
    query.refresh();
    EXPECT_FALSE(query.problem());
    EXPECT_EQ(query.results(), context->fetch(request));

    // The first rows that cannot be read are a problem too, never an empty library.
    breakStore();
    LivePhotoQuery unreadable(context.get(), request, nullptr, 5);
    EXPECT_FALSE(unreadable.isPartial());
    EXPECT_TRUE(unreadable.problem());
    mendStore();
}
