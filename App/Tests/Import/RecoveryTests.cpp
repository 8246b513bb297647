// Finishing interrupted imports from the journals a crash left behind: completed copies,
// completed twins, staged copies, paths named twice, entries that leave Originals, journals of a
// run that still goes, a second pass, and an import that waits for the pass.
#include "ImportRunSupport.hpp"

#include "Library/ImportLiveJournal.hpp"

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

using Entry = ImportJournal::Entry;

// Each test lays out by hand what a crash would leave: files in Originals, rows from catalogued()
// and journals from journal(). It then calls recoverNow() and checks the returned count, the rows
// and which journals remain.
class RecoveryTest : public CatalogTest {
protected:
    // Encodes the entries as the import itself does and returns the path, so that a test can check
    // whether the pass deleted the journal.
    fs::path journal(const std::string& name, const std::vector<Entry>& entries)
    {
        const fs::path url = LibraryPaths::importing() / (name + ".json");
        writeBytes(url, ImportJournal::encode(entries));
        return url;
    }
    // Saves a row without writing a file. The fingerprint is made from the path, not from any
    // bytes, so the row and a journal entry can be linked only by path.
    Photo* catalogued(const QString& path, const std::optional<QString>& paired = std::nullopt)
    {
        auto* photo = context->insert(new Photo(Uuid::random(), path, "public.jpeg", false, 1,
                                                QDateTime::currentDateTimeUtc(), "fp-" + path));
        photo->setRelativePath(path);
        photo->setPairedRelativePath(paired);
        context->save();
        return photo;
    }
    // Goes through all photos instead of stopping at the first, so a path catalogued twice fails
    // too. The failure does not end the test, and the result is null when nothing was found, so
    // callers that go on to use several of its fields assert it first.
    Photo* onlyPhotoAt(const QString& path)
    {
        Photo* found = nullptr;
        int count = 0;
        for (Photo* photo : allPhotos())
            if (photo->relativePath() == path) {
                found = photo;
                ++count;
            }
        EXPECT_EQ(count, 1) << path.toStdString();
        return found;
    }
};

} // namespace

TEST_F(RecoveryTest, FinishesEachKindOfEntryAndDeletesTheJournal)
{
    const std::string jpeg = jpegBytes(1, "2024:02:03 04:05:06");
    // A completed copy never catalogued.
    writeBytes(originals / "2024/02-03/new.jpg", jpeg);
    // A catalogued photo whose twin was copied but not attached.
    catalogued("2024/02-03/raw.dng");
    // The row for raw.dng has no twin yet. The pass should attach this file to it, not catalogue
    // it as a photo of its own.
    writeBytes(originals / "2024/02-03/raw.jpg", jpegBytes(2));
    // An entry whose twin is already another photo's twin.
    writeBytes(originals / "2024/02-03/own.dng", "raw");
    // A file can be the twin of one photo only, so own.dng is expected to arrive alone and
    // other.dng to keep this JPEG.
    writeBytes(originals / "2024/02-03/taken.jpg", jpegBytes(3));
    catalogued("2024/02-03/other.dng", QString("2024/02-03/taken.jpg"));
    // The main file never arrived; the twin did.
    writeBytes(originals / "2024/02-03/gone.jpg", jpegBytes(4));
    // Caught in staging.
    writeBytes(originals / "2024/02-03/staged.jpg.importing", "half");
    // An entry holds the path in Originals, the twin's path if there is one, and the source file's
    // name, which becomes the photo's fileName.
    const fs::path url = journal("A", {{"2024/02-03/new.jpg", std::nullopt, "source.jpg"},
                                       {"2024/02-03/raw.dng", QString("2024/02-03/raw.jpg"), "raw.dng"},
                                       {"2024/02-03/own.dng", QString("2024/02-03/taken.jpg"), "own.dng"},
                                       {"2024/02-03/gone.dng", QString("2024/02-03/gone.jpg"), "gone.dng"},
                                       {"2024/02-03/staged.jpg", std::nullopt, "staged.jpg"}});
    // Its content is a valid empty list, which would be deleted as a finished journal under
    // ".json". The upper-case extension keeps it from being treated as one.
    writeBytes(LibraryPaths::importing() / "notes.JSON", "[]");

    // The three new photos are new.jpg, own.dng and gone.jpg. Attaching a twin to raw.dng and
    // deleting the staged copy add nothing to the count.
    EXPECT_EQ(recoverNow(), 3);
    EXPECT_FALSE(fs::exists(url));
    EXPECT_TRUE(fs::exists(LibraryPaths::importing() / "notes.JSON"));
    EXPECT_FALSE(fs::exists(originals / "2024/02-03/staged.jpg.importing"));

    Photo* fresh = onlyPhotoAt("2024/02-03/new.jpg");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->fileName(), "source.jpg");
    EXPECT_EQ(fresh->importBatch(), importer().lastBatch());
    EXPECT_TRUE(fresh->captureDate());
    EXPECT_EQ(onlyPhotoAt("2024/02-03/raw.dng")->pairedRelativePath(), QString("2024/02-03/raw.jpg"));
    EXPECT_EQ(onlyPhotoAt("2024/02-03/own.dng")->pairedRelativePath(), std::nullopt);
    // With the main file missing, its twin becomes the photo: path and content type are the
    // JPEG's, while the name is still the entry's "gone.dng".
    Photo* standIn = onlyPhotoAt("2024/02-03/gone.jpg");
    ASSERT_TRUE(standIn);
    EXPECT_EQ(standIn->fileName(), "gone.dng");
    EXPECT_EQ(standIn->pairedRelativePath(), std::nullopt);
    EXPECT_EQ(standIn->contentType(), "public.jpeg");
    ASSERT_TRUE(importer().lastBatch());
    // The batch is also stored in the settings, and must be the same one the coordinator reports.
    EXPECT_EQ(QSettings().value("lastImportBatch").toString().toStdString(), importer().lastBatch()->toString());
}

TEST_F(RecoveryTest, EmptyDamagedAndForeignJournals)
{
    // A journal that lists nothing is finished and gets deleted, while those that cannot be read
    // as a list are kept.
    const fs::path empty = journal("Empty", {});
    writeBytes(LibraryPaths::importing() / "Damaged.json", "[{\"path\": ");
    // The fields are valid and a.jpg does exist in Originals, so a reader that accepted a bare
    // object would catalogue it.
    writeBytes(LibraryPaths::importing() / "Object.json", "{\"path\": \"a.jpg\", \"fileName\": \"a.jpg\"}");
    // Leading spaces are legal JSON, so these 17 MiB would parse as an empty list and the journal
    // would be deleted. It is kept because of its size.
    writeBytes(LibraryPaths::importing() / "Huge.json", std::string(17u << 20, ' ') + "[]");
    writeBytes(originals / "a.jpg", jpegBytes(5));
    EXPECT_EQ(recoverNow(), 0);
    EXPECT_FALSE(fs::exists(empty));
    for (const char* kept : {"Damaged.json", "Object.json", "Huge.json"})
        EXPECT_TRUE(fs::exists(LibraryPaths::importing() / kept)) << kept;
    EXPECT_TRUE(allPhotos().isEmpty());
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(RecoveryTest, TwoJournalsGiveTwoBatchesAndAPathNamedTwiceIsCataloguedOnce)
{
    writeBytes(originals / "a.jpg", jpegBytes(6));
    writeBytes(originals / "b.jpg", jpegBytes(7));
    // Within a journal the last entry for a path counts (case ignored): the first copy was rolled
    // back and a later candidate took the freed name.
    journal("1", {{"a.jpg", std::nullopt, "first.jpg"}, {"A.JPG", std::nullopt, "failed.jpg"},
                  {"a.jpg", std::nullopt, "second.jpg"}});
    // A later journal names a path the first produced, and one of its own.
    journal("2", {{"a.jpg", std::nullopt, "again.jpg"}, {"b.jpg", std::nullopt, "b.jpg"}});
    // One photo comes from each journal: the second one's entry for a.jpg finds it catalogued
    // already and adds only b.jpg.
    EXPECT_EQ(recoverNow(), 2);
    EXPECT_EQ(allPhotos().size(), 2);
    Photo* a = onlyPhotoAt("a.jpg");
    Photo* b = onlyPhotoAt("b.jpg");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->fileName(), "second.jpg");
    // Each journal gets a batch of its own, and the last batch is that of the journal handled
    // last, here "2".
    EXPECT_NE(a->importBatch(), b->importBatch());
    EXPECT_EQ(b->importBatch(), importer().lastBatch());
    EXPECT_TRUE(filesBelow(LibraryPaths::importing()).empty());
}

TEST_F(RecoveryTest, EntriesThatLeaveOriginalsYieldNothingAndTouchNothing)
{
    writeBytes(root / "outside.jpg", jpegBytes(8));
    // Clearing staged copies has to respect the border of Originals as well, or this file would be
    // deleted through the first entry.
    writeBytes(root / "outside.jpg.importing", "x");
    fs::create_directories(originals / "2024");
    fs::create_symlink(root, originals / "2024/link");
    const fs::path url = journal("Unsafe", {{"../outside.jpg", std::nullopt, "o.jpg"},
                                            {"/etc/passwd", std::nullopt, "p"},
                                            {"2024/link/outside.jpg", std::nullopt, "l.jpg"},
                                            {"", std::nullopt, "e.jpg"}});
    EXPECT_EQ(recoverNow(), 0);
    EXPECT_TRUE(allPhotos().isEmpty());
    EXPECT_TRUE(fs::exists(root / "outside.jpg"));
    EXPECT_TRUE(fs::exists(root / "outside.jpg.importing"));
    // Refused entries are not kept for another try: the journal goes although it yielded nothing.
    EXPECT_FALSE(fs::exists(url));
}

TEST_F(RecoveryTest, TheCatalogCannotBeSavedSoEverythingStaysForNextTime)
{
    writeBytes(originals / "a.jpg", jpegBytes(9));
    const fs::path url = journal("Busy", {{"a.jpg", std::nullopt, "a.jpg"}});
    {
        // Holding the store's write lock makes the save fail. The block ends the lock before the
        // later passes.
        const WriteLock lock(store);
        EXPECT_EQ(recoverNow(), 0);
    }
    EXPECT_TRUE(fs::exists(url));
    EXPECT_TRUE(fs::exists(originals / "a.jpg"));
    // The photo that could not be saved must not linger in the context either, or a later save
    // would store it while the journal still lists it.
    EXPECT_TRUE(allPhotos().isEmpty());
    // A pass once per coordinator: the next launch is a new one.
    EXPECT_EQ(recoverNow(), 0);
    // Dropping the coordinator stands for a new launch, whose pass now finds the kept journal and
    // finishes it.
    coordinator.reset();
    EXPECT_EQ(recoverNow(), 1);
    EXPECT_FALSE(fs::exists(url));
}

TEST_F(RecoveryTest, AJournalOfARunThatGoesIsLeftAlone)
{
    writeBytes(originals / "a.jpg", jpegBytes(10));
    const fs::path url = journal("Live", {{"a.jpg", std::nullopt, "a.jpg"}});
    {
        // The journal counts as live while this object exists, so it has to outlast the recovery
        // call.
        const ImportLiveJournal live(url);
        EXPECT_EQ(recoverNow(), 0);
    }
    EXPECT_TRUE(fs::exists(url));
    EXPECT_TRUE(allPhotos().isEmpty());
}

TEST_F(RecoveryTest, ASecondCallDoesNothing)
{
    // This pass finds nothing but still uses up the coordinator's one turn, so the journal written
    // afterwards stays.
    EXPECT_EQ(recoverNow(), 0);
    writeBytes(originals / "a.jpg", jpegBytes(11));
    const fs::path url = journal("Later", {{"a.jpg", std::nullopt, "a.jpg"}});
    EXPECT_EQ(recoverNow(), 0);
    EXPECT_TRUE(fs::exists(url));
}

TEST_F(RecoveryTest, TheFirstImportWaitsForThePassAndDoesNotCopyAgain)
{
    const fs::path folder = photoFolder("card", 1);
    // The crashed run had already copied this photo under its dated name, but no row was saved for
    // it.
    writeBytes(originals / "2024/03-01/IMG_0001.jpg", readBytes(folder / "IMG_0001.jpg"));
    journal("Crash", {{"2024/03-01/IMG_0001.jpg", std::nullopt, "IMG_0001.jpg"}});
    // Nobody asked for the pass: the import does it first.
    const ImportSummary summary = importNow({folder});
    // The pass catalogues the copy first, so the import finds its bytes and reports a duplicate.
    // In the other order the index would not know the file and a second copy would be made.
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(summary.duplicates, 1);
    EXPECT_EQ(allPhotos().size(), 1);
    EXPECT_EQ(filesBelow(originals), std::vector<std::string>{"2024/03-01/IMG_0001.jpg"});
    // The import has already run the pass, so asking for it again recovers nothing.
    EXPECT_EQ(recoverNow(), 0);
}

TEST_F(RecoveryTest, AnImportAskedForDuringThePassStartsAfterIt)
{
    const fs::path folder = photoFolder("card", 1);
    writeBytes(originals / "2024/03-01/IMG_0001.jpg", readBytes(folder / "IMG_0001.jpg"));
    journal("Crash", {{"2024/03-01/IMG_0001.jpg", std::nullopt, "IMG_0001.jpg"}});
    // Both tasks are created before either is waited for, so the import is requested while the
    // pass may still be going. The single duplicate shows that it looked at the catalog only after
    // the pass had added its photo.
    QCoro::Task<int> pass = importer().recoverInterrupted(*context);
    QCoro::Task<ImportSummary> run = importer().importURLs({folder}, *context);
    const ImportSummary summary = QCoro::waitFor(run);
    EXPECT_EQ(QCoro::waitFor(pass), 1);
    EXPECT_EQ(summary.duplicates, 1);
    EXPECT_EQ(allPhotos().size(), 1);
}
