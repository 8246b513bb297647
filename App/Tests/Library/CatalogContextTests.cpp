/*
 * Runs the photo catalog against a real store file in a temporary folder. Records are inserted,
 * changed, linked and deleted in memory, fetched together with the stored rows, and written by an
 * explicit save. To see what reached the file, tests save and then reopen it, or read it through a
 * second context. Records taken from a context are not used after it is closed, so tests keep the
 * ids and look the records up again. Change notifications arrive through the event loop, which the
 * tests run by hand with processEvents.
 */
#include "Library/CatalogContext.hpp"
#include "Library/LivePhotoQuery.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// UTC keeps the dates the same in whatever time zone the test runs.
QDateTime at(std::int64_t seconds) { return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC); }

// Builds a record that is in no context until it is inserted. The fingerprint falls back to the
// file name, so records with different names also differ there. The sort date is set apart from
// the constructor's date, which is the same for all these records, so it alone decides their
// order.
Photo* newPhoto(const QString& name, std::int64_t sortSeconds, const QString& fingerprint = {})
{
    auto* p = new Photo(Uuid::random(), name, "public.jpeg", false, 100, at(1'000), fingerprint.isEmpty() ? name : fingerprint);
    p->setSortDate(at(sortSeconds));
    return p;
}

QStringList names(const QList<Photo*>& photos)
{
    QStringList out;
    for (auto* p : photos)
        out << p->fileName();
    return out;
}

// Gives each test its own empty catalog file. The folder is declared before the context, so the
// context is destroyed first and the file is closed before its folder is removed.
class CatalogContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        file = fs::path(temp.path().toStdString()) / "Catalog.store";
        context = CatalogContext::open(file);
    }
    // The old context is closed before the new one opens; assigning alone would open the second
    // while the first still held the file. Photo and Album pointers taken earlier must not be used
    // afterwards.
    void reopen()
    {
        context.reset();
        context = CatalogContext::open(file);
    }
    // The newest sort date comes first, as false means descending. Without a limit every match is
    // returned.
    PhotoFetch bySortDate(PhotoPredicate predicate = {}, std::optional<std::size_t> limit = {})
    {
        PhotoFetch f;
        f.predicate = std::move(predicate);
        f.sort = {{PhotoField::sortDate, false}};
        f.limit = limit;
        return f;
    }

    QTemporaryDir temp;
    fs::path file;
    std::unique_ptr<CatalogContext> context;
};

} // namespace

TEST_F(CatalogContextTest, InsertSaveAndReadBackEveryProperty)
{
    auto* p = new Photo(Uuid::random(), "IMG_0001.CR3", "com.canon.cr3-raw-image", true, 25'000'000, at(2'000),
                        "25000000-0123456789abcdef01234567");
    p->setRelativePath(QString("2024/05-17/IMG_0001.CR3"));
    p->setPairedRelativePath(QString("2024/05-17/IMG_0001.JPG"));
    // The explicit length keeps the leading zero byte; without it the array would end there and be
    // empty.
    p->setBookmark(QByteArray("\x00\x01bookmark", 10));
    p->setPixelWidth(6000);
    p->setPixelHeight(4000);
    p->setCaptureDate(at(1'500));
    p->setSortDate(at(1'500));
    p->setImportBatch(Uuid::random());
    p->setCameraMake(QString("Canon"));
    p->setCameraModel(QString("EOS R5"));
    p->setLensModel(QString("RF 24-70mm F2.8 L IS USM"));
    p->setIso(400);
    p->setExposureTime(1.0 / 250);
    p->setFNumber(2.8);
    p->setFocalLength(50);
    p->setLatitude(48.85);
    p->setLongitude(-2.35);
    p->setRating(4);
    p->setFlag(-1);
    p->setIsFavorite(true);
    p->setIsTrashed(true);
    p->setTrashedDate(at(3'000));
    EditRecipe recipe;
    recipe.exposure = 0.3;
    p->setRecipe(recipe);
    // A copy of the values, taken while the record is still outside the context, to compare with
    // the record read after reopening.
    const PhotoValues written = p->values();
    // Setting properties on a record that was not inserted leaves the context unchanged.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(context->insert(p), p);
    EXPECT_TRUE(context->hasChanges());
    context->save();
    EXPECT_FALSE(context->hasChanges());

    reopen();
    Photo* back = context->photo(written.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->values(), written);
    EXPECT_EQ(back->recipe(), recipe);
    EXPECT_EQ(context->photo(written.id), back) << "one live object per row";
    // An id with no row is left out of the result, with no null entry in its place.
    EXPECT_EQ(context->photos({Uuid::random(), written.id}), QList<Photo*>{back});
}

TEST_F(CatalogContextTest, SecondRecordWithAnExistingIdMakesNoSecondRow)
{
    Photo* first = context->insert(newPhoto("a.jpg", 10));
    const Uuid id = first->id();
    context->save();
    auto* twin = new Photo(id, "b.jpg", "public.jpeg", false, 5, at(1), "fp");
    Photo* live = context->insert(twin);
    // The record already in the context stays the live one and takes over the twin's values, so
    // code must go on with the returned pointer and not with the one it passed in.
    EXPECT_EQ(live, first);
    EXPECT_EQ(first->fileName(), "b.jpg");
    context->save();
    reopen();
    EXPECT_EQ(context->count(), 1u);
    EXPECT_EQ(context->photo(id)->fileName(), "b.jpg");
}

TEST_F(CatalogContextTest, FetchMergesUnsavedChangesWithStoredRows)
{
    for (int i = 0; i < 6; ++i)
        context->insert(newPhoto(QString("p%1.jpg").arg(i), 100 + i));
    // Unsaved records are already visible, in order.
    EXPECT_EQ(names(context->fetch(bySortDate())), (QStringList{"p5.jpg", "p4.jpg", "p3.jpg", "p2.jpg", "p1.jpg", "p0.jpg"}));
    context->save();

    const auto notTrashed = PhotoPredicate::equal(PhotoField::isTrashed, false);
    auto all = context->fetch(bySortDate(notTrashed));
    ASSERT_EQ(all.size(), 6);
    // The stored order is p5 to p0, with sort dates 105 down to 100. Without p5, and with p0 at
    // 1000 and the new record at 50, the order becomes p0, p4, p3, p2, p1, new.
    all[0]->setIsTrashed(true);      // p5 leaves the list before any save
    all[5]->setSortDate(at(1'000));  // p0 moves to the front
    context->insert(newPhoto("new.jpg", 50));
    // The limit has to apply after the unsaved changes are merged in. The first three stored rows
    // are p5, p4 and p3, which would leave one place short and miss p0.
    EXPECT_EQ(names(context->fetch(bySortDate(notTrashed, 3))), (QStringList{"p0.jpg", "p4.jpg", "p3.jpg"}));
    // Six stored rows, less the trashed p5, plus the new record.
    EXPECT_EQ(context->count(notTrashed), 6u);
    EXPECT_EQ(context->count(PhotoPredicate::equal(PhotoField::isTrashed, true)), 1u);
    context->save();
    // The same answers must now come from the stored rows alone.
    EXPECT_EQ(names(context->fetch(bySortDate(notTrashed, 3))), (QStringList{"p0.jpg", "p4.jpg", "p3.jpg"}));
    EXPECT_EQ(context->count(notTrashed), 6u);
}

TEST_F(CatalogContextTest, PredicatesForTheGridAndTheImporter)
{
    const Uuid batch = Uuid::random();
    // The sort dates 5, 4 and 3 fix the order of the expected lists below: raw, edited, plain.
    Photo* raw = context->insert(newPhoto("IMG_10.CR3", 5, "fp-raw"));
    raw->setIsRAW(true);
    raw->setImportBatch(batch);
    raw->setRating(5);
    raw->setCameraMake(QString("Canon"));
    raw->setCameraModel(QString("EOS R5"));
    Photo* edited = context->insert(newPhoto("IMG_2.jpg", 4, "fp-edited"));
    EditRecipe recipe;
    recipe.fade = 3;
    edited->setRecipe(recipe);
    edited->setFlag(1);
    Photo* plain = context->insert(newPhoto("café.jpg", 3, "fp-plain"));
    plain->setFlag(-1);
    plain->setLensModel(QString("Summicron"));
    context->save();

    // A value that looks like SQL stays a value.
    const auto hostile = PhotoPredicate::equal(PhotoField::fingerprint, QString("x' OR '1'='1"));
    EXPECT_EQ(context->count(hostile), 0u);
    // The percent sign is searched for as a plain character. As an SQL wildcard it would match all
    // three names.
    EXPECT_EQ(context->count(PhotoPredicate::contains({PhotoField::fileName}, "%")), 0u);

    struct Case {
        PhotoPredicate predicate;
        QStringList expected;
    };
    // Some cases hold rules that are easy to break. Not-equal also finds records whose field is
    // unset, which a bare SQL comparison with NULL would drop. The search "r5 canon" finds a
    // record with one part in its model and the other in its make, and "CAFE" finds "café.jpg", so
    // case and accents do not count. The order of ids given to idIn has no effect on the order of
    // the results.
    const Case cases[] = {
        {PhotoPredicate::equal(PhotoField::fingerprint, QString("fp-edited")), {"IMG_2.jpg"}},
        {PhotoPredicate::equal(PhotoField::importBatch, batch), {"IMG_10.CR3"}},
        {PhotoPredicate::equal(PhotoField::importBatch, Uuid::random()), {}},
        {PhotoPredicate::isPresent(PhotoField::recipeData), {"IMG_2.jpg"}},
        {PhotoPredicate::equal(PhotoField::isRAW, true), {"IMG_10.CR3"}},
        {PhotoPredicate::equal(PhotoField::flag, std::int64_t(-1)), {"café.jpg"}},
        {PhotoPredicate::compare(PhotoField::rating, PhotoPredicate::Op::greaterOrEqual, std::int64_t(3)), {"IMG_10.CR3"}},
        {PhotoPredicate::notEqual(PhotoField::cameraMake, QString("Canon")), {"IMG_2.jpg", "café.jpg"}},
        {PhotoPredicate::contains({PhotoField::fileName, PhotoField::cameraModel, PhotoField::cameraMake,
                                   PhotoField::lensModel},
                                  "r5 canon"),
         {"IMG_10.CR3"}},
        {PhotoPredicate::contains({PhotoField::fileName, PhotoField::cameraModel, PhotoField::cameraMake,
                                   PhotoField::lensModel},
                                  "CAFE"),
         {"café.jpg"}},
        {PhotoPredicate::idIn({plain->id(), raw->id()}), {"IMG_10.CR3", "café.jpg"}},
        {!PhotoPredicate::equal(PhotoField::isRAW, true) && PhotoPredicate::equal(PhotoField::flag, std::int64_t(1)),
         {"IMG_2.jpg"}},
    };
    for (const auto& c : cases) {
        PhotoFetch f = bySortDate(c.predicate);
        EXPECT_EQ(names(context->fetch(f)), c.expected) << c.expected.join(",").toStdString();
        EXPECT_EQ(context->count(c.predicate), std::size_t(c.expected.size()));
        // The same predicate evaluated in memory agrees with the store.
        QStringList inMemory;
        // Each predicate has two forms, one for the store and one for live objects. Fetching
        // everything and filtering here shows that both pick the same records; if they differed, a
        // record could enter or leave a list merely by being saved.
        for (Photo* p : context->fetch(bySortDate()))
            if (c.predicate.matches(*p))
                inMemory << p->fileName();
        EXPECT_EQ(inMemory, c.expected);
    }

    PhotoFetch byName;
    byName.sort = {{PhotoField::fileName, true}};
    // Names sort without regard to case and with numbers by value: "café" comes before "IMG", and
    // 2 before 10. Plain byte order would give IMG_10, IMG_2, café.
    EXPECT_EQ(names(context->fetch(byName)), (QStringList{"café.jpg", "IMG_2.jpg", "IMG_10.CR3"}));
    PhotoFetch byRating;
    // The second key settles ties: the two unrated records follow by sort date, 4 before 3.
    byRating.sort = {{PhotoField::rating, false}, {PhotoField::sortDate, false}};
    EXPECT_EQ(names(context->fetch(byRating)), (QStringList{"IMG_10.CR3", "IMG_2.jpg", "café.jpg"}));
}

TEST_F(CatalogContextTest, AlbumMembershipAndUnlinkOnDeleteBothWays)
{
    Photo* a = context->insert(newPhoto("a.jpg", 1));
    Photo* b = context->insert(newPhoto("b.jpg", 2));
    auto* trip = new Album("Trip", 0);
    auto* family = new Album("Family", 1);
    trip->addPhoto(a);  // linking inserts the album into the photo's context
    trip->addPhoto(b);
    context->insert(family);
    family->addPhoto(a);
    EXPECT_EQ(trip->context(), context.get());
    // The ids are kept because the pointers are of no use after the reopen.
    const Uuid tripId = trip->id(), familyId = family->id(), aId = a->id();
    context->save();

    reopen();
    Album* liveTrip = context->album(tripId);
    Album* liveFamily = context->album(familyId);
    ASSERT_TRUE(liveTrip && liveFamily);
    EXPECT_EQ(context->albums(), (QList<Album*>{liveTrip, liveFamily}));
    EXPECT_EQ(context->count(PhotoPredicate::inAlbum(liveTrip->id())), 2u);
    Photo* liveA = context->photo(aId);
    EXPECT_EQ(liveA->albums().size(), 2);

    // Deleting an album only unlinks its photos.
    context->remove(liveTrip);
    // The link is gone from the live photo at once, before the save.
    EXPECT_EQ(liveA->albums(), QList<Album*>{liveFamily});
    // The removed album is still read here for its id, but not after the save that follows.
    EXPECT_EQ(context->count(PhotoPredicate::inAlbum(liveTrip->id())), 0u);
    context->save();
    EXPECT_EQ(context->count(), 2u);

    // Deleting a photo removes it from every album.
    context->remove(liveA);
    // The other direction: the album's own list drops the photo before the save, and the reopened
    // file then shows that no membership row is left to be counted.
    EXPECT_TRUE(liveFamily->photos().isEmpty());
    context->save();
    reopen();
    EXPECT_EQ(context->count(), 1u);
    ASSERT_EQ(context->albums().size(), 1);
    EXPECT_TRUE(context->albums().front()->photos().isEmpty());
    EXPECT_EQ(context->count(PhotoPredicate::inAlbum(familyId)), 0u);
}

TEST_F(CatalogContextTest, FailedSaveKeepsTheChangesForALaterSave)
{
    Photo* kept = context->insert(newPhoto("kept.jpg", 1));
    const Uuid keptId = kept->id();
    context->save();
    kept->setRating(2);
    context->insert(newPhoto("new.jpg", 2));
    // A temporary trigger belongs to this connection only and is not stored in the file, so the
    // reader opened below is not affected. It stops the update of the rating; the insert of the
    // new photo would pass by itself but has to be undone with it.
    context->store().execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON photos "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    EXPECT_THROW(context->save(), CatalogError);
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(kept->rating(), 2);
    // One stored row and one record still waiting to be saved.
    EXPECT_EQ(context->count(), 2u);
    {
        // Nothing of the failed transaction reached the file.
        auto reader = CatalogContext::open(file);
        EXPECT_EQ(reader->count(), 1u);
        EXPECT_EQ(reader->photo(kept->id())->rating(), 0);
    }

    // With the trigger gone, the same pending changes are saved without being made again.
    context->store().execute("DROP TRIGGER refuse");
    context->save();
    EXPECT_FALSE(context->hasChanges());
    reopen();
    EXPECT_EQ(context->count(), 2u);
    EXPECT_EQ(context->photo(keptId)->rating(), 2);
}

TEST_F(CatalogContextTest, RollbackRestoresStoredValues)
{
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    auto* album = context->insert(new Album("A", 0));
    album->addPhoto(p);
    context->save();

    // Counts the signals up to the rollback: one for 0 to 5 and one for the return to 0.
    QSignalSpy rating(p, &Photo::ratingChanged);
    p->setRating(5);
    p->setFileName("renamed.jpg");
    Photo* added = context->insert(newPhoto("added.jpg", 2));
    Photo* gone = context->insert(newPhoto("gone.jpg", 3));
    album->removePhoto(p);
    context->remove(gone);  // inserted, then deleted: simply never there
    album->setName("B");
    // The stored p and the unsaved "added"; the record that was inserted and removed does not
    // count.
    EXPECT_EQ(context->count(), 2u);

    context->rollback();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(p->rating(), 0);
    EXPECT_EQ(p->fileName(), "p.jpg");
    EXPECT_EQ(rating.count(), 2);
    EXPECT_EQ(album->name(), "A");
    EXPECT_EQ(p->albums(), QList<Album*>{album});
    // Rollback takes an unsaved record out of the context but leaves the object usable, and it is
    // inserted again further down.
    EXPECT_EQ(added->context(), nullptr);
    EXPECT_EQ(context->photo(added->id()), nullptr);
    EXPECT_EQ(context->count(), 1u);

    // A deleted record comes back on rollback.
    context->remove(p);
    EXPECT_EQ(context->photo(p->id()), nullptr);
    context->rollback();
    EXPECT_EQ(context->photo(p->id()), p);
    EXPECT_FALSE(p->isDeleted());

    // Records that left the context can be inserted again.
    EXPECT_EQ(context->insert(added), added);
    // Here the deletion is saved before p is inserted again, so its row has to be created anew,
    // unlike a deletion that is still pending.
    context->remove(p);
    context->save();
    EXPECT_EQ(context->insert(p), p);
    EXPECT_FALSE(p->isDeleted());
    EXPECT_EQ(context->count(), 2u);
    context->save();
    EXPECT_EQ(context->count(), 2u);
}

TEST_F(CatalogContextTest, ChangeNotificationIsCoalescedPerTurn)
{
    QSignalSpy changed(context.get(), &CatalogContext::changed);
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    p->setRating(1);
    p->setRating(2);
    // Changes only schedule the notification. The insert and both ratings are reported together
    // once the event loop runs.
    EXPECT_EQ(changed.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);

    p->setRating(2);  // not a change
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);

    // A save is reported too, although it changes no property.
    context->save();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CatalogContextTest, TwoContextsChangingDifferentFieldsOfOneRecordKeepBoth)
{
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    auto* album = context->insert(new Album("A", 0));
    context->save();
    const Uuid photoId = p->id();
    const Uuid albumId = album->id();

    // A second process with the same library open: both read the record before either saves.
    auto other = CatalogContext::open(file);
    Photo* theirs = other->photo(photoId);
    Album* theirAlbum = other->album(albumId);
    ASSERT_TRUE(theirs && theirAlbum);

    p->setRating(4);
    album->setName("Renamed");
    theirs->setFlag(1);
    theirs->setRecipe(EditRecipe());  // the edit version only
    theirAlbum->setSortIndex(7);
    // The second save comes from a context that read the record while its rating was 0 and the
    // album was still named "A". Each save may write only the fields changed in its own context;
    // writing whole records would put those old values back.
    context->save();
    other->save();
    // A later change in the first context writes only that one field again.
    p->setIsFavorite(true);
    context->save();

    other.reset();
    reopen();
    Photo* back = context->photo(photoId);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rating(), 4);
    EXPECT_EQ(back->flag(), 1);
    // Setting a default recipe raised the version from 0 to 1, and that counts as a changed field
    // of its own.
    EXPECT_EQ(back->editVersion(), 1);
    EXPECT_TRUE(back->isFavorite());
    Album* backAlbum = context->album(albumId);
    ASSERT_TRUE(backAlbum);
    EXPECT_EQ(backAlbum->name(), "Renamed");
    EXPECT_EQ(backAlbum->sortIndex(), 7);
}

TEST_F(CatalogContextTest, LowerCaseStoredIdsAreFoundAndEdited)
{
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    Photo* q = context->insert(newPhoto("q.jpg", 2));
    auto* album = context->insert(new Album("A", 0));
    album->addPhoto(q);
    context->save();
    const Uuid photoId = p->id();
    const Uuid otherId = q->id();
    const Uuid albumId = album->id();
    // The catalog as another tool would have written it: every id in lower case.
    context->store().execute("PRAGMA foreign_keys=OFF");
    // The ids change table by table, so for a while the membership rows name ids that no longer
    // exist in that spelling. Foreign keys are switched off first so that they cannot refuse this.
    // The setting holds for this connection only and ends with the reopen.
    context->store().execute("UPDATE photos SET id = lower(id); UPDATE albums SET id = lower(id); "
                             "UPDATE photo_albums SET photo_id = lower(photo_id), album_id = lower(album_id)");
    reopen();

    p = context->photo(photoId);
    ASSERT_TRUE(p);
    EXPECT_EQ(context->photos({photoId, otherId}).size(), 2);
    EXPECT_EQ(context->count(PhotoPredicate::inAlbum(albumId)), 1u);
    p->setRating(5);
    // The unsaved rating has to be matched with its stored row although the spelling of the id
    // differs. If the two were taken for different records, p would be counted twice and the total
    // below would be 3.
    EXPECT_EQ(context->count(PhotoPredicate::equal(PhotoField::rating, std::int64_t(5))), 1u);
    EXPECT_EQ(context->count(), 2u);
    album = context->album(albumId);
    ASSERT_TRUE(album);
    album->setName("Renamed");
    // Adding and removing a membership must both work on lower case rows: only p is left in the
    // album after the reopen.
    album->addPhoto(p);
    album->removePhoto(context->photo(otherId));
    context->save();

    reopen();
    ASSERT_TRUE(context->photo(photoId));
    EXPECT_EQ(context->photo(photoId)->rating(), 5);
    EXPECT_EQ(context->album(albumId)->name(), "Renamed");
    EXPECT_EQ(names(context->fetch(bySortDate(PhotoPredicate::inAlbum(albumId)))), QStringList{"p.jpg"});
    // Deletion must find the lower case row as well.
    context->remove(context->photo(otherId));
    context->save();
    reopen();
    EXPECT_EQ(context->count(), 1u);
    EXPECT_EQ(context->photo(otherId), nullptr);
}

TEST_F(CatalogContextTest, SaveOfARowDeletedBehindTheContextFailsAndKeepsTheChanges)
{
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    Photo* q = context->insert(newPhoto("q.jpg", 2));
    context->save();
    const Uuid gone = p->id();
    {
        // The second context deletes the row and is closed again, while the first still holds p as
        // a live record.
        auto other = CatalogContext::open(file);
        other->remove(other->photo(gone));
        other->save();
    }
    p->setRating(2);
    q->setRating(3);
    // An update that finds no row is an error, not a silent loss. The change to q is valid but
    // belongs to the same save, so it is held back too.
    EXPECT_THROW(context->save(), CatalogError);
    EXPECT_TRUE(context->hasChanges());
    EXPECT_EQ(p->rating(), 2);
    EXPECT_EQ(q->rating(), 3);
    {
        // Nothing of the failed save reached the file.
        auto reader = CatalogContext::open(file);
        EXPECT_EQ(reader->photo(q->id())->rating(), 0);
    }

    // Deleting a row that is already gone fails the same way.
    context->rollback();
    // The context still hands out its live object after the rollback, although the row is gone
    // from the file. Only the next save finds that out.
    Photo* again = context->photo(gone);
    ASSERT_TRUE(again);
    context->remove(again);
    EXPECT_THROW(context->save(), CatalogError);
    EXPECT_TRUE(context->hasChanges());
}

// Writes a catalog in a separate process; the parent test reads it back.
TEST(CatalogProcess, WriterChild)
{
    // Only the parent test sets this variable, so in an ordinary run of the suite this test skips
    // itself.
    const QByteArray target = qgetenv("KESTRUNE_CATALOG_CHILD_FILE");
    if (target.isEmpty())
        GTEST_SKIP() << "runs only as the child of CatalogProcess.ReadBackInAFreshProcess";
    auto context = CatalogContext::open(target.toStdString());
    // A fixed id lets the parent find the record without any message from the child. The parent
    // spells it in lower case, so the lookup also shows that case does not matter.
    auto* p = new Photo(*Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "child.jpg", "public.jpeg", false, 7,
                        at(5), "7-child");
    p->setRating(3);
    auto* album = context->insert(new Album("From the child", 4));
    album->addPhoto(context->insert(p));
    context->save();
}

TEST(CatalogProcess, ReadBackInAFreshProcess)
{
    QTemporaryDir temp;
    const QString file = temp.filePath("Catalog.store");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRUNE_CATALOG_CHILD_FILE", file);
    child.setProcessEnvironment(environment);
    // Starts this same test program again, limited to the writer test.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CatalogProcess.WriterChild"});
    // This also fails if the child could not be started, not only when the 30 seconds run out.
    ASSERT_TRUE(child.waitForFinished(30'000));
    // A failed check in the child gives a nonzero exit code. A skipped test ends with 0 as well,
    // so it is the lookup of the photo below that shows the child really wrote something.
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    // With write-ahead logging, saved data may still be in the "-wal" file beside the catalog, so
    // either file will do.
    EXPECT_TRUE(fs::exists(file.toStdString() + "-wal") || fs::exists(file.toStdString()));

    auto context = CatalogContext::open(file.toStdString());
    Photo* p = context->photo(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fileName(), "child.jpg");
    EXPECT_EQ(p->rating(), 3);
    ASSERT_EQ(p->albums().size(), 1);
    EXPECT_EQ(p->albums().front()->name(), "From the child");
    EXPECT_EQ(p->albums().front()->sortIndex(), 4);
}

TEST_F(CatalogContextTest, LiveQueryFollowsTheContext)
{
    Photo* a = context->insert(newPhoto("a.jpg", 1));
    context->save();
    LivePhotoQuery query(context.get(), bySortDate(PhotoPredicate::equal(PhotoField::isTrashed, false)));
    QSignalSpy results(&query, &LivePhotoQuery::resultsChanged);
    // The first results are there right after construction, before the event loop has run.
    EXPECT_EQ(names(query.results()), QStringList{"a.jpg"});

    Photo* b = context->insert(newPhoto("b.jpg", 2));
    QCoreApplication::processEvents();
    // The query sees b although it was never saved, because it fetches through the context.
    EXPECT_EQ(names(query.results()), (QStringList{"b.jpg", "a.jpg"}));
    a->setRating(4);  // the result itself is unchanged: no signal
    QCoreApplication::processEvents();
    b->setIsTrashed(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(names(query.results()), QStringList{"a.jpg"});
    // One signal for the arrival of b and one for its move to the trash. The rating of a in
    // between gives none, as the list holds the same records in the same order.
    EXPECT_EQ(results.count(), 2);
}

TEST_F(CatalogContextTest, LiveQueryReportsAReadThatFails)
{
    context->insert(newPhoto("a.jpg", 1));
    context->save();
    LivePhotoQuery query(context.get(), bySortDate());
    QSignalSpy problem(&query, &LivePhotoQuery::problemChanged);
    ASSERT_EQ(names(query.results()), QStringList{"a.jpg"});
    EXPECT_FALSE(query.problem());

    // The rows can no longer be read: the failure is reported, the last results stay.
    context->store().execute("ALTER TABLE photos RENAME TO unreadable");
    // A direct fetch throws to its caller. The query instead turns the same failure into a problem
    // text and keeps its list.
    EXPECT_THROW(context->fetch(bySortDate()), CatalogError);
    query.refresh();
    ASSERT_TRUE(query.problem());
    EXPECT_FALSE(query.problem()->isEmpty());
    EXPECT_EQ(names(query.results()), QStringList{"a.jpg"});
    // One signal when the problem appears; the second, further down, comes when a successful
    // refresh clears it.
    EXPECT_EQ(problem.count(), 1);

    context->store().execute("ALTER TABLE unreadable RENAME TO photos");
    query.refresh();
    EXPECT_FALSE(query.problem());
    EXPECT_EQ(problem.count(), 2);
}

TEST_F(CatalogContextTest, AStoredPhotoDeletedAndInsertedAgainComesBack)
{
    Photo* p = context->insert(newPhoto("p.jpg", 1));
    context->save();

    context->remove(p);
    EXPECT_TRUE(p->isDeleted());
    // The deletion is still pending, so inserting the record again cancels it and gives back the
    // same object. The save that follows must leave the stored row in place, which the reopen
    // confirms.
    EXPECT_EQ(context->insert(p), p);
    EXPECT_FALSE(p->isDeleted());
    EXPECT_EQ(context->photo(p->id()), p);
    EXPECT_EQ(names(context->fetch(bySortDate())), QStringList{"p.jpg"});
    context->save();

    reopen();
    EXPECT_EQ(names(context->fetch(bySortDate())), QStringList{"p.jpg"});
}
