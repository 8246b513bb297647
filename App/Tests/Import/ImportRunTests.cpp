// The import run: batch sizes, stopping, queued requests, a catalog that cannot be saved, a
// twin for a photo that still waits, an empty request, and the progress it publishes.
#include "ImportRunSupport.hpp"

#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <thread>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

// Adds a record of the catalog's saves to the base fixture, so that a test can see how a run
// splits its photos into batches.
class ImportRunTest : public CatalogTest {
protected:
    /// The number of photos each save of the context added.
    std::vector<int> batchSizes;
    // Works out each batch from the total count, less the base and the sizes noted before. With 3
    // photos at the start and 20 new ones, the counts 11 and 23 give 11 - 3 = 8 and 23 - 11 = 12.
    // The list must be empty when this is called, and a save that adds no photo is noted as 0.
    void recordBatches()
    {
        const int base = static_cast<int>(context->count());
        QObject::connect(context.get(), &CatalogContext::saved, context.get(), [this, base] {
            int before = base;
            for (int size : batchSizes)
                before += size;
            batchSizes.push_back(static_cast<int>(context->count()) - before);
        });
    }
};

} // namespace

TEST_F(ImportRunTest, BatchesOfEightThenFiftyWithDuplicatesNotCounted)
{
    struct Case {
        int photos;
        std::vector<int> batches;
    };
    // The first batch is saved at eight photos, later ones at fifty, and the rest at the end: 60 =
    // 8 + 50 + 2.
    const Case cases[] = {{7, {7}}, {8, {8}}, {20, {8, 12}}, {60, {8, 50, 2}}};
    // Grows by 300 for each folder, to keep the pictures apart: the first row uses seeds from 300
    // for the known photos and from 600 for the new ones.
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photos);
        // The framework sets the fixture up once per test, but each row needs an empty library, a
        // new catalog and a new coordinator.
        TearDown();
        SetUp();
        // Three photos already in the library come first in the request.
        const fs::path known = photoFolder("known", 3, seed += 300, "A_");
        ASSERT_EQ(importNow({known}).imported, 3);
        // Setting up again does not empty this list. Recording starts after the first import, so
        // the base is 3 and that import's save is not noted.
        batchSizes.clear();
        recordBatches();
        const fs::path fresh = photoFolder("fresh", c.photos, seed += 300);
        const ImportSummary summary = importNow({known, fresh});
        // The three duplicates neither fill up a batch nor cause a save of their own, which would
        // show as a 0 here.
        EXPECT_EQ(batchSizes, c.batches);
        EXPECT_EQ(summary.imported, c.photos);
        EXPECT_EQ(summary.duplicates, 3);
        EXPECT_EQ(summary.failed, 0);
        // The new photos first (by sort date), then the library photos the duplicates matched.
        EXPECT_EQ(summary.photoIDs.size(), static_cast<std::size_t>(c.photos + 3));
        EXPECT_FALSE(summary.stopped);
        // Progress counts duplicates too: with 7 new photos it ends at 10 of 10.
        EXPECT_EQ(importer().done(), c.photos + 3);
        EXPECT_EQ(importer().total(), c.photos + 3);
        EXPECT_DOUBLE_EQ(importer().fraction(), 1.0);
        EXPECT_FALSE(importer().isImporting());
        EXPECT_EQ(importer().lastSummary(), summary);
        ASSERT_TRUE(importer().lastBatch());
        EXPECT_EQ(QSettings().value("lastImportBatch").toString().toStdString(), importer().lastBatch()->toString());
        // The run's journal is gone once its photos are in the catalog.
        EXPECT_FALSE(fs::exists(LibraryPaths::importing() / (importer().lastBatch()->toString() + ".json")));
    }
}

TEST_F(ImportRunTest, AnEmptyRequestMakesNoFolderAndNoBatch)
{
    std::error_code ignored;
    // Removes the folders that the fixture made, so the check below shows whether the run makes
    // them again.
    fs::remove_all(root, ignored);
    fs::create_directories(source / "nothing here");
    writeBytes(source / "nothing here" / "notes.txt", "not a photo");
    QSignalSpy importing(&importer(), &ImportCoordinator::isImportingChanged);
    const ImportSummary summary = importNow({source / "nothing here", source / "missing.jpg"});
    EXPECT_EQ(summary, ImportSummary{});
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(importer().total(), 0);
    // With a total of 0 the fraction is 0, not the result of a division by zero.
    EXPECT_DOUBLE_EQ(importer().fraction(), 0.0);
    EXPECT_FALSE(importer().lastBatch());
    EXPECT_EQ(importer().lastSummary(), ImportSummary{});
    EXPECT_EQ(importing.count(), 2); // on and off again
    EXPECT_FALSE(importer().isImporting());
}

TEST_F(ImportRunTest, StopWhileCollectingBringsNothingIn)
{
    const fs::path folder = photoFolder("some", 5);
    // Replaces the collecting step with one that pauses for 300 ms first, so the stop after 50 ms
    // comes before there are any candidates. The second step does its usual work.
    importer().setSteps({[](const std::vector<fs::path>& locations) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             return ImportCoordinator::collect(locations);
                         },
                         [](const ImportCandidate& c, const LibraryIndex& l, ImportJournal& j, const fs::path& o) {
                             return ImportCoordinator::bringIn(c, l, j, o);
                         }});
    QTimer::singleShot(50, &importer(), [this] { importer().cancel(); });
    const ImportSummary summary = importNow({folder});
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_EQ(importer().done(), 0);
    // The five files found are still published as the total, although none is brought in.
    EXPECT_EQ(importer().total(), 5);
    EXPECT_FALSE(importer().lastBatch());
    EXPECT_TRUE(filesBelow(originals).empty());
}

TEST_F(ImportRunTest, StopAtTheTenthOfAHundredBooksItAndInsertsWhatWaits)
{
    const fs::path folder = photoFolder("hundred", 100);
    // The tenth candidate's name appears as it is brought in; the stop lands during its bring-in.
    QObject::connect(&importer(), &ImportCoordinator::currentNameChanged, &importer(), [this] {
        // Nine candidates are booked when the tenth one's name appears.
        if (importer().done() == 9)
            importer().cancel();
    });
    const ImportSummary summary = importNow({folder});
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(importer().done(), 10);
    // The tenth is finished in spite of the stop. Eight photos went in with the first batch and
    // the two still waiting are inserted at the end.
    EXPECT_EQ(summary.imported, 10);
    EXPECT_EQ(context->count(), 10u);
    EXPECT_EQ(filesBelow(originals).size(), 10u);
}

TEST_F(ImportRunTest, AStopAffectsOnlyTheRunThatGoesAndEachRequestGetsItsOwnSummary)
{
    const fs::path first = photoFolder("first", 30, 0);
    const fs::path second = photoFolder("second", 5, 400);
    // The second run passes a count of 3 as well; the flag keeps it from being stopped too.
    bool stopped = false;
    QObject::connect(&importer(), &ImportCoordinator::doneChanged, &importer(), [&] {
        if (!stopped && importer().done() == 3) {
            stopped = true;
            importer().cancel();
        }
    });
    QCoro::Task<ImportSummary> a = importer().importURLs({first}, *context);
    // Requested before the first one is waited for, so this run has to queue behind it.
    QCoro::Task<ImportSummary> b = importer().importURLs({second}, *context);
    const ImportSummary one = QCoro::waitFor(a);
    const ImportSummary two = QCoro::waitFor(b);
    EXPECT_TRUE(one.stopped);
    EXPECT_EQ(one.imported, 3);
    EXPECT_FALSE(two.stopped);
    EXPECT_EQ(two.imported, 5);
    EXPECT_EQ(importer().lastSummary(), two);
    // Three photos from the stopped run and five from the second.
    EXPECT_EQ(context->count(), 8u);

    // Two plain requests one after the other, each answered with its own run.
    const fs::path third = photoFolder("third", 2, 800);
    QCoro::Task<ImportSummary> c = importer().importURLs({third}, *context);
    QCoro::Task<ImportSummary> d = importer().importURLs({second}, *context);
    const ImportSummary three = QCoro::waitFor(c);
    const ImportSummary four = QCoro::waitFor(d);
    EXPECT_EQ(three.imported, 2);
    EXPECT_EQ(four.imported, 0);
    // The files of the second folder are in the library by now, so each counts as a duplicate.
    EXPECT_EQ(four.duplicates, 5);
    EXPECT_EQ(importer().lastSummary(), four);
}

TEST_F(ImportRunTest, AFirstBatchTheCatalogCannotSaveFailsAndTakesNoFurtherCandidate)
{
    const fs::path folder = photoFolder("twelve", 12);
    // Noted before the run, to show afterwards that the source files are untouched.
    const std::vector<std::string> sources = filesBelow(folder);
    ImportSummary summary;
    {
        // Held for the whole run, so the save of the first eight photos fails.
        const WriteLock lock(store);
        summary = importNow({folder});
    }
    ASSERT_TRUE(summary.catalogError);
    EXPECT_EQ(summary.failed, 8);
    EXPECT_EQ(summary.imported, 0);
    EXPECT_TRUE(summary.photoIDs.empty());
    // The run ends with the failed batch and the last four of the twelve files are not taken.
    EXPECT_EQ(importer().done(), 8);
    EXPECT_FALSE(importer().lastBatch());
    // The copies made for the failed batch are removed again, as is the journal checked below.
    EXPECT_TRUE(filesBelow(originals).empty());
    EXPECT_EQ(filesBelow(folder), sources);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(filesBelow(LibraryPaths::importing()).empty());
}

TEST_F(ImportRunTest, ATwinForAPhotoThatStillWaitsForcesAnEarlyBatch)
{
    const std::string raw = "RAW bytes of one picture " + std::string(5000, 'r');
    // The RAW file in "card" comes first and waits alone for its batch. The same bytes then turn
    // up in "pair" with a JPEG beside them. That JPEG can be attached only to a photo in the
    // catalog, so the batch is saved with one photo in it.
    writeBytes(source / "card" / "DSC_0001.dng", raw);
    writeBytes(source / "pair" / "DSC_0001.dng", raw);
    writeBytes(source / "pair" / "DSC_0001.jpg", jpegBytes(3, "2024:01:02 03:04:05"));
    recordBatches();
    const ImportSummary summary = importNow({source / "card", source / "pair"});
    EXPECT_EQ(summary.imported, 1);
    // The twin counts as attached, not as a second import or a duplicate.
    EXPECT_EQ(summary.attached, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(batchSizes, (std::vector<int>{1, 0})); // the batch of one, then the attachment's save
    const QList<Photo*> photos = allPhotos();
    ASSERT_EQ(photos.size(), 1);
    ASSERT_TRUE(photos[0]->pairedRelativePath());
    // The photo's twin path must lead to a file that was really copied into Originals.
    EXPECT_TRUE(fs::exists(originals / photos[0]->pairedRelativePath()->toStdString()));
    EXPECT_EQ(summary.photoIDs, std::vector<Uuid>{photos[0]->id()});
}

TEST_F(ImportRunTest, ProgressNotifiesOnlyOnRealChangesButEveryBooking)
{
    const fs::path folder = photoFolder("three", 3);
    ASSERT_EQ(importNow({folder}).imported, 3);
    // The spies are made after the first import, which leaves done and total at 3, so they count
    // the signals of the second run alone.
    QSignalSpy done(&importer(), &ImportCoordinator::doneChanged);
    QSignalSpy total(&importer(), &ImportCoordinator::totalChanged);
    QSignalSpy batch(&importer(), &ImportCoordinator::lastBatchChanged);
    // Three duplicates: done 3 → 0 → 1 → 2 → 3; total goes 3 → 0 → 3; no photo added.
    const ImportSummary summary = importNow({folder});
    EXPECT_EQ(summary.duplicates, 3);
    EXPECT_EQ(done.count(), 4);
    EXPECT_EQ(total.count(), 2);
    // A run that adds no photo leaves the last batch as it was.
    EXPECT_EQ(batch.count(), 0);
}

TEST_F(ImportRunTest, TheAlbumMayBeDeletedWhileTheRunGoes)
{
    auto* album = context->insert(new Album("Trip", 0));
    context->save();
    const fs::path folder = photoFolder("trip", 12);
    bool removed = false;
    QObject::connect(&importer(), &ImportCoordinator::doneChanged, &importer(), [&] {
        // At nine the first batch of eight is already in the album and the ninth photo waits, so
        // the second batch meets an album that no longer exists.
        if (!removed && importer().done() == 9) {
            removed = true;
            context->remove(album);
            context->save();
        }
    });
    // Read before the run, because the album is removed while it goes.
    const Uuid albumId = album->id();
    const ImportSummary summary = importNow({folder}, album);
    EXPECT_EQ(summary.imported, 12);
    EXPECT_EQ(summary.catalogError, std::nullopt);
    EXPECT_EQ(context->album(albumId), nullptr);
    // All twelve stay, those of the first batch included: removing the album does not remove its
    // photos.
    EXPECT_EQ(context->count(), 12u);
}
