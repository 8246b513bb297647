// Writing an import into the catalog: batches with an album, a save that fails, late twins,
// duplicates of photos in Recently Deleted, and finding photos by the paths of their files.
#include "ImportRunSupport.hpp"

#include "Library/ImportCatalog.hpp"

#include <QTimeZone>

#include <set>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

// Makes catalog records without files on disk, for the tests that call ImportCatalog directly. The
// tests that run a whole import use the real source files of the base class instead.
class ImportCatalogTest : public CatalogTest {
protected:
    // The fingerprint is made from the path, so files with different paths count as different
    // content: "x/a.jpg" gets the name "a.jpg" and the fingerprint "fp-x/a.jpg".
    ImportedFile file(const QString& path, std::optional<QDateTime> captured)
    {
        ImportedFile f;
        f.fileName = path.section(u'/', -1);
        f.relativePath = path;
        f.contentType = "public.jpeg";
        f.size = 10;
        f.fingerprint = "fp-" + path;
        f.metadata.pixelWidth = 4;
        f.metadata.pixelHeight = 3;
        f.metadata.captureDate = captured;
        f.metadata.cameraModel = "Camera";
        return f;
    }

    // The photo is inserted but not saved; each test decides when to save. All photos made here
    // share the fingerprint "fp", so only their paths tell them apart.
    Photo* photoAt(const QString& path, const std::optional<QString>& paired = std::nullopt)
    {
        auto* photo = context->insert(new Photo(Uuid::random(), path, "public.jpeg", false, 1,
                                                QDateTime::currentDateTimeUtc(), "fp"));
        photo->setRelativePath(path);
        photo->setPairedRelativePath(paired);
        return photo;
    }
};

} // namespace

TEST_F(ImportCatalogTest, ABatchOfEightJoinsTheAlbumAndItsIdsComeBySortDate)
{
    auto* album = context->insert(new Album("Trip", 0));
    context->save();
    std::vector<ImportedFile> files;
    // IMG_0 is taken at 12:00 and each later file a minute earlier, down to IMG_7 at 11:53.
    const QDateTime base(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < 8; ++i) // file order newest first
        files.push_back(file(QString("2024/05-01/IMG_%1.jpg").arg(i), base.addSecs(-60 * i)));
    files[3].metadata.captureDate.reset(); // sorted by its import date: the newest
    const Uuid batch = Uuid::random();
    ASSERT_EQ(ImportCatalog::insert(files, batch, album, *context), std::nullopt);
    // Nothing is pending, so insert has saved the batch itself.
    EXPECT_FALSE(context->hasChanges());
    ASSERT_EQ(album->photos().size(), 8);
    std::vector<QString> paths;
    // The paths go in newest first, so the ids can come out oldest first only if they are sorted.
    for (const auto& f : files)
        paths.push_back(f.relativePath);
    const std::vector<Uuid> ids = ImportCatalog::ids(paths, *context);
    ASSERT_EQ(ids.size(), 8u);
    std::vector<QString> order;
    std::set<Uuid> distinct;
    for (const Uuid& id : ids) {
        Photo* photo = context->photo(id);
        order.push_back(*photo->relativePath());
        distinct.insert(id);
        EXPECT_EQ(photo->importBatch(), batch);
        EXPECT_EQ(photo->cameraModel(), QString("Camera"));
    }
    EXPECT_EQ(distinct.size(), 8u);
    // IMG_7 from 11:53 is the oldest. IMG_3 has no capture date and sorts by its import date,
    // which is later than any day in 2024-05, so it comes last.
    EXPECT_EQ(order.front(), "2024/05-01/IMG_7.jpg");
    EXPECT_EQ(order.back(), "2024/05-01/IMG_3.jpg");
    Photo* undated = context->photo(ids.back());
    EXPECT_EQ(undated->sortDate(), undated->importDate());
}

TEST_F(ImportCatalogTest, AFailedSaveLeavesAlbumAndContextClean)
{
    auto* album = context->insert(new Album("Trip", 0));
    context->save();
    std::optional<QString> error;
    {
        // SQLite lets one connection write at a time, so the save inside insert fails while this
        // lock lives. The block ends the lock before the next save.
        const WriteLock lock(store);
        error = ImportCatalog::insert({file("a.jpg", {}), file("b.jpg", {})}, Uuid::random(), album, *context);
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(album->photos().isEmpty());
    EXPECT_EQ(context->count(), 0u);
    // A photo still pending after the failure would be written by this save, which has no lock in
    // its way; the count must stay at 0.
    context->save();
    EXPECT_EQ(context->count(), 0u);
    EXPECT_TRUE(album->photos().isEmpty());
}

TEST_F(ImportCatalogTest, AttachGivesTheTwinOnlyToPhotosWithoutOne)
{
    Photo* withTwin = photoAt("a.cr3", QString("a.jpg"));
    // Two photos share the path "b.cr3"; only the one without a twin may take "b.jpg".
    Photo* copyA = photoAt("b.cr3");
    Photo* copyB = photoAt("b.cr3", QString("b.heic"));
    context->save();
    // The photo keeps its first twin, and the refused one is not reported as an error.
    EXPECT_EQ(ImportCatalog::attach("a 2.jpg", "a.cr3", *context), std::nullopt);
    EXPECT_EQ(withTwin->pairedRelativePath(), QString("a.jpg"));
    EXPECT_EQ(ImportCatalog::attach("b.jpg", "b.cr3", *context), std::nullopt);
    EXPECT_EQ(copyA->pairedRelativePath(), QString("b.jpg"));
    EXPECT_EQ(copyB->pairedRelativePath(), QString("b.heic"));
    // A path that no photo has is not an error either.
    EXPECT_EQ(ImportCatalog::attach("c.jpg", "nobody.cr3", *context), std::nullopt);

    Photo* lone = photoAt("d.cr3");
    context->save();
    std::optional<QString> error;
    {
        const WriteLock lock(store);
        error = ImportCatalog::attach("d.jpg", "d.cr3", *context);
    }
    EXPECT_TRUE(error);
    // The failed save must also take the new twin back from the photo in memory.
    EXPECT_EQ(lone->pairedRelativePath(), std::nullopt);
}

TEST_F(ImportCatalogTest, PhotosByPathMatchExactlyAndHoldManyPaths)
{
    Photo* a = photoAt("2024/x/A.jpg");
    // Differs from the first path only in letter case and must not be found.
    photoAt("2024/x/a.jpg");
    context->save();
    // Inserted after the save, so the search has to cover pending photos as well as stored ones.
    Photo* unsaved = photoAt("2024/x/new.jpg");
    std::vector<QString> paths{"2024/x/A.jpg", "2024/x/new.jpg"};
    for (int i = 0; i < 40000; ++i) // beyond SQLite's limit of bound parameters
        paths.push_back(QString("missing/%1.jpg").arg(i));
    // 40002 paths are asked for and two of them exist.
    const QList<Photo*> found = ImportCatalog::photos(paths, *context);
    ASSERT_EQ(found.size(), 2);
    EXPECT_TRUE(found.contains(a));
    EXPECT_TRUE(found.contains(unsaved));
}

TEST_F(ImportCatalogTest, DuplicatesOfAPhotoInRecentlyDeletedBringItBackOnce)
{
    const fs::path folder = photoFolder("one", 1);
    ASSERT_EQ(importNow({folder}).imported, 1);
    Photo* photo = allPhotos().front();
    photo->setIsTrashed(true);
    photo->setTrashedDate(QDateTime::currentDateTimeUtc());
    context->save();
    fs::create_directories(source / "again");
    // The same bytes under another name, so the request holds two files that match the one trashed
    // photo.
    fs::copy_file(folder / "IMG_0001.jpg", source / "again" / "copy.jpg");
    const ImportSummary summary = importNow({folder, source / "again"});
    // Of the two matching files one counts as imported, for the photo brought back, and the other
    // as a duplicate; the photo's id is listed once.
    EXPECT_EQ(summary.duplicates, 1);
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.photoIDs, std::vector<Uuid>{photo->id()});
    EXPECT_FALSE(photo->isTrashed());
    EXPECT_EQ(photo->trashedDate(), std::nullopt);
    // A photo brought back joins the batch of the run that did it.
    EXPECT_EQ(photo->importBatch(), importer().lastBatch());
}

TEST_F(ImportCatalogTest, TwoIdenticalFilesInOneRequestGiveOnePhotoFoundTwice)
{
    const fs::path folder = photoFolder("one", 1);
    fs::create_directories(source / "other");
    fs::copy_file(folder / "IMG_0001.jpg", source / "other" / "IMG_0001.jpg");
    const ImportSummary summary = importNow({folder, source / "other"});
    EXPECT_EQ(summary.imported, 1);
    EXPECT_EQ(summary.duplicates, 1);
    ASSERT_EQ(allPhotos().size(), 1);
    const Uuid id = allPhotos().front()->id();
    // One id stands for the new photo and one for the duplicate that matched it, so the list has
    // an entry for each file.
    EXPECT_EQ(summary.photoIDs, (std::vector<Uuid>{id, id}));
}

TEST_F(ImportCatalogTest, RestoreDoesNothingAfterACatalogErrorAndRevertsWhenItsSaveFails)
{
    Photo* photo = photoAt("a.jpg");
    // A day in the past and a batch of its own, so that values changed by restore can be told from
    // values put back.
    const QDateTime trashed = QDateTime::currentDateTimeUtc().addDays(-1);
    const Uuid oldBatch = Uuid::random();
    photo->setIsTrashed(true);
    photo->setTrashedDate(trashed);
    photo->setImportBatch(oldBatch);
    context->save();

    ImportSummary afterError;
    afterError.duplicates = 1;
    // An error already in the summary makes restore leave both the photo and the summary's ids
    // alone.
    afterError.catalogError = QString("earlier failure");
    ImportCatalog::restore({"a.jpg"}, Uuid::random(), afterError, *context);
    EXPECT_TRUE(afterError.photoIDs.empty());
    EXPECT_TRUE(photo->isTrashed());

    ImportSummary summary;
    summary.duplicates = 1;
    {
        const WriteLock lock(store);
        ImportCatalog::restore({"a.jpg"}, Uuid::random(), summary, *context);
    }
    ASSERT_TRUE(summary.catalogError);
    // The counts stay as they were: the duplicate is not turned into an import when the save
    // fails.
    EXPECT_EQ(summary.duplicates, 1);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_TRUE(summary.photoIDs.empty());
    EXPECT_TRUE(photo->isTrashed());
    EXPECT_EQ(photo->trashedDate(), trashed);
    EXPECT_EQ(photo->importBatch(), oldBatch);
    // The next, unrelated save does not take the photo out of Recently Deleted.
    photoAt("b.jpg");
    context->save();
    // A second context reads what was stored, not the objects the first one holds in memory.
    auto reopened = CatalogContext::open(store);
    Photo* stored = reopened->photo(photo->id());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isTrashed());
    EXPECT_EQ(stored->importBatch(), oldBatch);
}

TEST_F(ImportCatalogTest, DiscardRemovesTheCopiesButNothingOutsideOriginals)
{
    writeBytes(originals / "a.jpg", "a");
    writeBytes(originals / "a.cr3", "b");
    writeBytes(root / "outside.jpg", "c");
    ImportedFile f = file("a.jpg", {});
    // The twin is removed together with the main file, so Originals ends up empty.
    f.pairedRelativePath = "a.cr3";
    ImportCatalog::discard(f, originals);
    EXPECT_TRUE(filesBelow(originals).empty());
    // The ".." leads out of Originals to the file written in the library root, which has to stay.
    ImportedFile escape = file("../outside.jpg", {});
    ImportCatalog::discard(escape, originals);
    EXPECT_TRUE(fs::exists(root / "outside.jpg"));
}
