// The model's actions on photo records against a real catalog, real edit sessions and the real
// freedesktop Trash of the test data folder.
#include "AppModelTestSupport.hpp"

#include "AppModel/SystemTrash.hpp"

#include <QRegularExpression>
#include <QUndoGroup>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Adds RAW and JPEG pairs and a disk check to the shared model fixture, so that the tests can
// compare three places after an action: the record in the catalog, the file in the library folder
// and the entries in the Trash. The tests set up photos, save the context, call one action on the
// model and then look at the records, the files, the alert and the selection. Many of them end by
// checking that the context has no changes, because the actions under test save for themselves. A
// `WriteLock` on the store file stands for a catalog that cannot be written.
class LibraryActionsTests : public ModelActionTest {
protected:
    // A RAW photo with its JPEG twin, both files written.
    Photo* addRawPair(const std::string& stem)
    {
        Photo* photo = addPhoto(stem + ".dng");
        writeFile(stem + ".jpg");
        photo->setPairedRelativePath(relative(stem + ".jpg"));
        photo->setIsRAW(true);
        // The pair starts in Recently Deleted, so a test whose deletion is refused expects the
        // photo to be still marked as trashed.
        photo->setIsTrashed(true);
        context->save();
        return photo;
    }
    bool onDisk(const std::string& name) const { return fs::exists(folder() / name); }
};

} // namespace

// MARK: Rating, flag, favourite

TEST_F(LibraryActionsTests, RatingFlagAndFavouriteGoToEveryPhotoActedOn)
{
    AppModel& m = makeModel();
    Photo* p[3] = {addPhoto("a.jpg"), addPhoto("b.jpg"), addPhoto("c.jpg")};
    // One rating below the new one, one equal to it and one above. The photo that already has 3
    // must keep it, so setting the same rating again does not clear it.
    const std::int64_t ratings[3] = {0, 3, 5};
    for (int i = 0; i < 3; ++i)
        p[i]->setRating(ratings[i]);
    p[0]->setIsFavorite(true);
    p[2]->setIsFavorite(true);
    context->save();
    m.setSelection({p[0]->id(), p[1]->id(), p[2]->id()});

    m.setRating(3, *context);
    m.setFlag(-1, *context);
    for (Photo* photo : p) {
        EXPECT_EQ(photo->rating(), 3);
        EXPECT_EQ(photo->flag(), -1);
    }
    // The actions save the context themselves; the test makes no save after them.
    EXPECT_FALSE(context->hasChanges());

    // Two of three are favourites: all become favourites; then none is.
    const bool expected[] = {true, false, true};
    // The state goes from mixed to all, from all to none, and from none back to all. Only a group
    // in which every photo is a favourite is switched off.
    for (bool all : expected) {
        m.toggleFavorite(*context);
        for (Photo* photo : p)
            EXPECT_EQ(photo->isFavorite(), all);
        EXPECT_FALSE(context->hasChanges());
    }
    EXPECT_FALSE(m.alert());

    // With the editor open only its photo is acted on.
    m.openEditor(p[1], context.get());
    // The selection is set after the editor opens and names both photos, so the rating below shows
    // that the open photo wins over the selection. The first photo keeps the 3 it got earlier.
    m.setSelection({p[0]->id(), p[1]->id()});
    m.setRating(1, *context);
    EXPECT_EQ(p[0]->rating(), 3);
    EXPECT_EQ(p[1]->rating(), 1);
}

// MARK: Recently Deleted

TEST_F(LibraryActionsTests, MovingToRecentlyDeletedFromTheEditorSavesAndClosesIt)
{
    AppModel& m = makeModel();
    QUndoGroup group;
    m.setUndoManager(&group);
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    m.openEditor(a, context.get());
    m.setSelection({a->id(), b->id()});
    // This leaves an edit that is only in the session, so moving the photo has to save it first.
    m.session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 0.5; });

    // The edit cannot be saved: nothing moves and the editor stays.
    {
        // The lock lasts only for this block. The second call, after it, finds the catalog
        // writable again.
        WriteLock lock(storeFile);
        m.moveToTrash(*context);
    }
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "This edit could not be saved");
    EXPECT_TRUE(m.session());
    EXPECT_EQ(m.editingID(), a->id());
    EXPECT_FALSE(a->isTrashed());

    // The same call is repeated with the edit still pending. The record ends up both edited and
    // trashed, so the edit reached it before the session went away.
    m.moveToTrash(*context);
    EXPECT_FALSE(m.session());
    EXPECT_FALSE(m.editingID());
    EXPECT_TRUE(a->isEdited());
    EXPECT_TRUE(a->isTrashed());
    EXPECT_TRUE(a->trashedDate());
    EXPECT_FALSE(b->isTrashed()); // the grid's selection was not what the action worked on
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(LibraryActionsTests, RestoringKeepsEverythingButTheTrashFields)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    const Uuid batch = Uuid::random();
    a->setRating(4);
    a->setFlag(1);
    a->setImportBatch(batch);
    EditRecipe edit;
    edit.exposure = 0.7;
    a->setRecipe(edit);
    context->save();
    m.setSelection({a->id()});
    m.moveToTrash(*context);
    ASSERT_TRUE(a->isTrashed());
    // Read after the move to Recently Deleted, so the comparison below covers the restore alone.
    const std::int64_t version = a->editVersion();

    // Moving to Recently Deleted empties the selection, so the photo has to be selected again
    // before it can be restored.
    m.setSelection({a->id()});
    m.restore(*context);
    EXPECT_FALSE(a->isTrashed());
    EXPECT_FALSE(a->trashedDate());
    EXPECT_EQ(a->rating(), 4);
    EXPECT_EQ(a->flag(), 1);
    EXPECT_EQ(a->importBatch(), batch);
    EXPECT_EQ(a->recipe(), edit);
    EXPECT_EQ(a->editVersion(), version);
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(context->hasChanges());
}

// MARK: Deleting for good

TEST_F(LibraryActionsTests, DeletingForGoodSendsUnsharedFilesToTheTrash)
{
    AppModel& m = makeModel();
    Photo* raw = addRawPair("raw");
    Photo* shared = addPhoto("shared.jpg");
    // The second argument keeps the file from being written; the record is then pointed at the
    // file of the other photo.
    Photo* twinOfShared = addPhoto("shared-copy.jpg", false);
    twinOfShared->setRelativePath(relative("shared.jpg")); // a duplicate names the same file
    Photo* kept = addPhoto("kept.jpg");
    Photo* keptSibling = addPhoto("kept-sibling.jpg", false);
    keptSibling->setRelativePath(relative("kept.jpg"));
    keptSibling->setIsTrashed(true); // in Recently Deleted and not deleted: it still counts
    Photo* bookmarkOnly = addPhoto("bookmark.jpg", false);
    // With no relative path there is no library file to move, yet the record must still go.
    bookmarkOnly->setRelativePath(std::nullopt);
    bookmarkOnly->setBookmark(QByteArray("bookmark"));
    // The file was never written. Its absence must not raise an alert or keep the record.
    Photo* missing = addPhoto("missing.jpg", false);
    context->save();
    m.setSelection({raw->id(), shared->id()});

    // The ids are copied while the records exist, since the pointers must not be read once the
    // photos are deleted.
    const Uuid gone[] = {raw->id(), shared->id(), kept->id(), bookmarkOnly->id(), missing->id()};
    // The photos are passed in directly, and only two of the five are selected. The call works on
    // its list, not on the selection.
    m.deletePermanently({raw, shared, kept, bookmarkOnly, missing}, *context);
    EXPECT_FALSE(m.alert());
    for (const Uuid& id : gone)
        EXPECT_FALSE(m.fetch(id, context.get()));
    EXPECT_TRUE(m.fetch(twinOfShared->id(), context.get()));
    EXPECT_FALSE(onDisk("raw.dng"));
    EXPECT_FALSE(onDisk("raw.jpg"));
    EXPECT_TRUE(onDisk("shared.jpg"));
    EXPECT_TRUE(onDisk("kept.jpg"));
    // An exact set, so it also shows that the shared and kept files did not reach the Trash and
    // that the bookmark and missing records left nothing there.
    EXPECT_EQ(trashList("files"), (std::set<std::string>{"raw.dng", "raw.jpg"}));
    EXPECT_EQ(trashList("info"), (std::set<std::string>{"raw.dng.trashinfo", "raw.jpg.trashinfo"}));
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(context->hasChanges());

    // The photo and its duplicate in one go: the file goes once, and both records.
    Photo* again = m.fetch(twinOfShared->id(), context.get());
    Photo* first = addPhoto("pair.jpg");
    Photo* second = addPhoto("pair-dup.jpg", false);
    second->setRelativePath(relative("pair.jpg"));
    context->save();
    // Both records that name `pair.jpg` are in the same request, so neither counts as a remaining
    // user of the file.
    m.deletePermanently({first, second, again}, *context);
    EXPECT_FALSE(m.alert());
    EXPECT_FALSE(onDisk("pair.jpg"));
    EXPECT_FALSE(onDisk("shared.jpg"));
    EXPECT_EQ(trashList("files"), (std::set<std::string>{"raw.dng", "raw.jpg", "pair.jpg", "shared.jpg"}));
    // Seven records were made at first and five deleted, which leaves two; two more were added and
    // three deleted, which leaves one.
    EXPECT_EQ(context->count(), 1u); // the trashed sibling of the kept file
}

TEST_F(LibraryActionsTests, ATwinOutsideTheLibraryKeepsThePhotoAndItsFiles)
{
    AppModel& m = makeModel();
    // A file beside the library folder that a damaged record names as its twin.
    const fs::path outside = LibraryPaths::root() / (folderName + "-outside.jpg");
    std::ofstream(outside) << "not the library's";
    Photo* raw = addRawPair("raw");
    // The record now names the outside file in place of `raw.jpg`, so the deletion meets one path
    // inside the library and one outside it.
    raw->setPairedRelativePath(QString::fromStdString("../" + outside.filename().string()));
    Photo* other = addPhoto("other.jpg");
    context->save();
    m.setSelection({other->id()});

    // A refusal concerns one photo, not the whole request: the RAW photo stays while the other one
    // is deleted in the same call.
    m.deletePermanently({raw, other}, *context);
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "Some photos could not be deleted");
    EXPECT_TRUE(m.alert()->message.contains(QString::fromStdString(outside.filename().string())));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(onDisk("raw.dng")); // moved and put back
    EXPECT_TRUE(m.fetch(raw->id(), context.get()));
    EXPECT_TRUE(raw->isTrashed());
    EXPECT_FALSE(m.fetch(other->id(), context.get()));
    EXPECT_FALSE(onDisk("other.jpg"));
    // Only the deleted photo has an entry. Putting `raw.dng` back must also take its file and its
    // info entry out of the Trash.
    EXPECT_EQ(trashList("files"), (std::set<std::string>{"other.jpg"}));
    EXPECT_EQ(trashList("info"), (std::set<std::string>{"other.jpg.trashinfo"}));
    EXPECT_TRUE(m.selection().empty());
    fs::remove(outside);

    // An absolute stored path is refused the same way.
    raw->setPairedRelativePath(QString::fromStdString(outside.string()));
    std::ofstream(outside) << "again";
    context->save();
    m.deletePermanently({raw}, *context);
    EXPECT_EQ(m.alert()->title, "Some photos could not be deleted");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(onDisk("raw.dng"));
    // The file lies beside the test's folder, so the test removes it itself.
    fs::remove(outside);
}

TEST_F(LibraryActionsTests, AFailedSavePutsEveryFileAndRecordBack)
{
    AppModel& m = makeModel();
    Photo* raw = addRawPair("raw");
    Photo* plain = addPhoto("plain.jpg");
    Album* album = context->insert(new Album("Trip", 0));
    // Album membership is part of what a failed deletion has to bring back, so one of the photos
    // is put in an album.
    album->addPhoto(plain);
    context->save();
    m.setSelection({plain->id()});

    {
        // The store cannot be written during the call, so the records cannot be deleted and the
        // files must not stay in the Trash.
        WriteLock lock(storeFile);
        m.deletePermanently({raw, plain}, *context);
    }
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "Nothing was deleted");
    EXPECT_FALSE(m.alert()->message.isEmpty());
    for (const char* name : {"raw.dng", "raw.jpg", "plain.jpg"})
        EXPECT_TRUE(onDisk(name)) << name;
    EXPECT_TRUE(trashList("files").empty());
    EXPECT_TRUE(trashList("info").empty());
    EXPECT_TRUE(m.fetch(raw->id(), context.get()));
    EXPECT_TRUE(m.fetch(plain->id(), context.get()));
    EXPECT_EQ(album->photos(), QList<Photo*>{plain});
    // The selection survives, unlike after a deletion that goes through.
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{plain->id()});
    // No deletion may stay pending in the context, or a later save would carry it out.
    EXPECT_FALSE(context->hasChanges());

    // Nothing is left half-done: the same request succeeds once the catalog can be written.
    m.deletePermanently({raw, plain}, *context);
    EXPECT_EQ(context->count(), 0u);
    EXPECT_TRUE(album->photos().isEmpty());
    // Three files for two photos: the RAW file, its JPEG twin and the plain photo.
    EXPECT_EQ(trashList("files").size(), 3u);
}

TEST_F(LibraryActionsTests, PuttingBackLeavesNoTrashEntry)
{
    writeFile("x.jpg");
    const fs::path original = folder() / "x.jpg";
    // The returned path is where the file now lies in the Trash, and `putBack` needs it together
    // with the original path.
    const fs::path inTrash = SystemTrash::moveToTrash(original);
    EXPECT_TRUE(SystemTrash::isTrashLocation(inTrash));
    EXPECT_EQ(trashList("info"), std::set<std::string>{"x.jpg.trashinfo"});
    // Putting back never replaces a file that took the place meanwhile.
    writeFile("x.jpg");
    EXPECT_THROW(SystemTrash::putBack(inTrash, original), fs::filesystem_error);
    // The refused attempt must keep the info entry, since the file is still in the Trash and can
    // be put back later.
    EXPECT_EQ(trashList("info").size(), 1u);
    // With the newer file out of the way, the same call succeeds and clears both parts of the
    // Trash entry.
    fs::remove(original);
    SystemTrash::putBack(inTrash, original);
    EXPECT_TRUE(fs::exists(original));
    EXPECT_TRUE(trashList("files").empty());
    EXPECT_TRUE(trashList("info").empty());

    // No such file is made here, so the answer comes from the path and not from what is on disk.
    const fs::path good = trash() / "files" / "a.jpg";
    EXPECT_TRUE(SystemTrash::isTrashLocation(good));
    // On other volumes the Trash folder carries the user's id in its name, so the path is built
    // with the id of the running user. The last check uses another number and must fail.
    EXPECT_TRUE(SystemTrash::isTrashLocation("/mnt/disk/.Trash-" + std::to_string(::getuid()) + "/files/a.jpg"));
    EXPECT_FALSE(SystemTrash::isTrashLocation("./files/a.jpg"));
    EXPECT_FALSE(SystemTrash::isTrashLocation(trash() / "info" / "a.jpg"));
    EXPECT_FALSE(SystemTrash::isTrashLocation("/mnt/disk/.Trash-99999999/files/a.jpg"));
}

TEST_F(LibraryActionsTests, TheTrashIsMadeWhenMissingAndNeverFakedInTheCurrentFolder)
{
    // The variable belongs to the whole process, so it is kept here and set back at the end for
    // the tests that run later.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const fs::path fresh = LibraryPaths::root() / (folderName + "-data");
    // A folder left by an earlier run would hide whether the Trash gets created.
    fs::remove_all(fresh);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(fresh.string()));
    writeFile("x.jpg");
    const fs::path placed = SystemTrash::moveToTrash(folder() / "x.jpg");
    EXPECT_EQ(placed, fresh / "Trash" / "files" / "x.jpg");
    EXPECT_TRUE(fs::exists(fresh / "Trash" / "info" / "x.jpg.trashinfo"));

    // No data folder can be made: the move fails and the file stays where it was.
    const fs::path blocker = LibraryPaths::root() / (folderName + "-blocker");
    // A path below a regular file cannot be created as a folder, so this makes the setup of the
    // Trash fail.
    std::ofstream(blocker) << "a file where the data folder should be";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((blocker / "data").string()));
    writeFile("y.jpg");
    try {
        SystemTrash::moveToTrash(folder() / "y.jpg");
        // Reached only if nothing was thrown. It records a failure without leaving the test, so
        // the variable is still set back below.
        ADD_FAILURE() << "moved without a Trash";
    } catch (const SystemTrash::Error& error) {
        EXPECT_TRUE(error.description().startsWith("“y.jpg” could not be moved to the Trash")) << error.what();
    }
    EXPECT_TRUE(onDisk("y.jpg"));
    // A relative `files` folder would appear in the working folder if the Trash path had lost its
    // data folder part.
    EXPECT_FALSE(fs::exists("files"));
    qputenv("XDG_DATA_HOME", saved);
    fs::remove_all(fresh);
    fs::remove(blocker);
}

TEST_F(LibraryActionsTests, DeletingThePhotoInTheEditorClosesIt)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    m.openEditor(a, context.get());
    // The photo is open, unselected and not in Recently Deleted; none of this stops the deletion.
    m.deletePermanently({a}, *context);
    EXPECT_FALSE(m.session());
    EXPECT_FALSE(m.editingID());
    EXPECT_FALSE(onDisk("a.jpg"));
    EXPECT_FALSE(m.alert());
}

// MARK: Duplicating

TEST_F(LibraryActionsTests, DuplicatesCopyTheirSourcesButNotTheirMarks)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    // No such file is written. The copy is compared by its record, so the stored path is enough.
    a->setPairedRelativePath(relative("a.heic"));
    a->setBookmark(QByteArray("mark"));
    a->setPixelWidth(16);
    a->setPixelHeight(12);
    a->setCaptureDate(QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    a->setSortDate(QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    a->setCameraMake("Maker");
    a->setCameraModel("Model");
    a->setLensModel("Lens");
    a->setIso(400);
    a->setExposureTime(0.01);
    a->setFNumber(2.8);
    a->setFocalLength(35);
    a->setLatitude(48.1);
    a->setLongitude(11.5);
    a->setRating(4);
    a->setFlag(1);
    a->setIsFavorite(true);
    a->setColorLabel(2);
    a->setImportBatch(Uuid::random());
    EditRecipe edit;
    edit.contrast = 20;
    a->setRecipe(edit);
    Album* trip = context->insert(new Album("Trip", 0));
    Album* best = context->insert(new Album("Best", 1));
    trip->addPhoto(a);
    best->addPhoto(a);
    context->save();

    m.show({a->id(), b->id()});
    m.setSelection({a->id(), b->id()});
    m.duplicate(*context);
    EXPECT_FALSE(context->hasChanges());
    // The two copies replace their sources in the selection.
    ASSERT_EQ(m.selection().size(), 2u);
    EXPECT_FALSE(m.selection().count(a->id()) || m.selection().count(b->id()));

    // The six characters after `-copy-` differ from run to run, so the test matches their form:
    // uppercase hexadecimal digits.
    const QRegularExpression suffix("^fp-a\\.jpg-copy-[0-9A-F]{6}$");
    Photo* copy = nullptr;
    // The selection holds the copies of both photos, so the one made from `a.jpg` is found by its
    // file name.
    for (const Uuid& id : m.selection())
        if (Photo* made = m.fetch(id, context.get()); made->fileName() == "a.jpg")
            copy = made;
    ASSERT_TRUE(copy);
    EXPECT_TRUE(suffix.match(copy->fingerprint()).hasMatch()) << copy->fingerprint().toStdString();
    // Starting from all the source's values and changing only the expected differences means that
    // any other field that is not copied fails the comparison. The rating of 4 is carried over,
    // while the flag, favourite, colour label and import batch are not. The edit version starts at
    // 0 although the recipe is copied.
    PhotoValues expected = a->values();
    expected.id = copy->id();
    expected.fingerprint = copy->fingerprint();
    expected.importBatch.reset();
    expected.flag = 0;
    expected.isFavorite = false;
    expected.colorLabel = 0;
    expected.editVersion = 0;
    EXPECT_EQ(copy->values(), expected);
    EXPECT_EQ(copy->recipe(), edit);
    QList<Album*> albums = copy->albums();
    // Sorted by address on both sides, so the order in which the albums come back does not matter.
    std::sort(albums.begin(), albums.end());
    QList<Album*> both{trip, best};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(albums, both);
    EXPECT_EQ(trip->photos().size(), 2);

    // A copy of the copy takes a second suffix; with the editor open the selection stays.
    m.openEditor(copy, context.get());
    m.duplicate(*context);
    // Both copies were selected before the editor opened. Now only the photo being edited is, and
    // the new copy does not join it.
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{copy->id()});
    EXPECT_EQ(m.editingID(), copy->id());
    PhotoFetch twice;
    twice.predicate = PhotoPredicate::equal(PhotoField::fileName, QString("a.jpg"));
    int copiesOfCopies = 0;
    // The source, its copy and the copy of the copy share one file name, so the doubled suffix
    // tells them apart.
    for (Photo* photo : context->fetch(twice))
        if (QRegularExpression("^fp-a\\.jpg(-copy-[0-9A-F]{6}){2}$").match(photo->fingerprint()).hasMatch())
            ++copiesOfCopies;
    EXPECT_EQ(copiesOfCopies, 1);
    // Two originals, their two copies and one copy of a copy. The second call did not duplicate
    // the other photo.
    EXPECT_EQ(context->count(), 5u);
}
