// The application model without windows: its fields and change rules, the stored settings, the
// sidebar items, the looks store it loads, and its editor and selection operations against a real
// catalog in the test library with real edit sessions.
#include "AppModel/AppModel.hpp"

#include "Imaging/EditSession.hpp"
#include "LUT/LookBakerPersist.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <unordered_set>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// Removes the stored settings these tests plant or assign, so that one test's sort order or
// thumbnail size does not become the next one's starting state. It runs on both sides of a test,
// which also covers values left behind by a run that ended early.
void clearSettings()
{
    QSettings settings;
    for (const char* key : {"thumbnailSize", "sort", "lastImportBatch"})
        settings.remove(key);
}

// Gives a test its own catalog file and its own folder below Originals, both under one generated
// name, so TearDown can delete them without touching another test's data. The model is not made in
// SetUp: tests that plant settings or files first call makeModel afterwards, because the model
// reads them when it is constructed.
class AppModelTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        LibraryPaths::ensure();
        static std::atomic<int> counter{0};
        // The process id separates test processes running side by side and the counter separates
        // tests within one process, giving for example model-4711-0 and then model-4711-1.
        folderName = "model-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fs::create_directories(LibraryPaths::originals() / folderName);
        storeFile = LibraryPaths::root() / (folderName + ".store");
        context = CatalogContext::open(storeFile);
    }

    void TearDown() override
    {
        // The order counts. The model goes first because an open session works on photos of the
        // context, then the event loop gets a turn to delete closed sessions, and the context goes
        // after them. The files are deleted last, when the catalog is no longer open.
        model.reset();
        QTest::qWait(1); // sessions closed last go with the next turn of the loop
        context.reset();
        fs::remove_all(LibraryPaths::originals() / folderName);
        // The -wal and -shm names are the side files SQLite puts next to a database in write-ahead
        // mode. Removing a file that does not exist is no error here, so it does not matter which
        // of them are present.
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            fs::remove(LibraryPaths::root() / (folderName + suffix));
        clearSettings();
    }

    // The fixture owns the model and the reference lasts until the next call or until TearDown. A
    // test may also reset the model itself, as the defaults test does to see what its destruction
    // leaves.
    AppModel& makeModel()
    {
        model = std::make_unique<AppModel>();
        return *model;
    }

    // A small JPEG in the test library's Originals and its record, saved.
    Photo* addPhoto(const std::string& name, bool withFile = true)
    {
        if (withFile) {
            Bitmap8 bitmap(16, 12);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x) {
                    std::uint8_t* p = bitmap.pixel(x, y);
                    // The factors keep the gradient within a byte: x ends at 15 * 16 = 240 and y
                    // at 11 * 20 = 220.
                    p[0] = static_cast<std::uint8_t>(x * 16), p[1] = static_cast<std::uint8_t>(y * 20), p[2] = 90;
                    p[3] = 255;
                }
            imagewriter::write(LibraryPaths::originals() / folderName / name, bitmap, ImageFileType::jpeg, 0.9);
        }
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString(name));
        // Without a file the record gets no relative path either, so it stands for a photo whose
        // location is unknown, not for one whose file was deleted later.
        if (withFile)
            photo->setRelativePath(QString::fromStdString(folderName + "/" + name));
        // The pointer that insert returns replaces the one passed in, so callers work with the
        // photo the context answers for.
        photo = context->insert(photo);
        context->save();
        return photo;
    }

    std::string folderName;
    fs::path storeFile;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
};

// Holds the catalog's write lock through a second connection while it lives.
struct WriteLock {
    sqlite3* db = nullptr;
    explicit WriteLock(const fs::path& file)
    {
        sqlite3_open(file.c_str(), &db);
        // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait until the
        // first write. From here on a save through the fixture's context fails.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteLock()
    {
        // Nothing was written, so the rollback just ends the transaction and frees the lock before
        // the connection closes.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

} // namespace

// MARK: State

TEST_F(AppModelTests, AFreshInstallationStartsWithTheDefaults)
{
    AppModel& m = makeModel();
    EXPECT_EQ(m.thumbnailSize(), 190);
    EXPECT_EQ(m.sort(), PhotoSort::newest);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::all));
    EXPECT_TRUE(m.showInspector());
    EXPECT_EQ(m.inspectorTab(), InspectorTab::adjust);
    EXPECT_TRUE(m.showFilmstrip());
    EXPECT_EQ(m.filter(), PhotoFilter{});
    EXPECT_TRUE(m.searchText().isEmpty());
    EXPECT_FALSE(m.session());
    EXPECT_FALSE(m.editingID());
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(m.alert());
    EXPECT_EQ(m.thumbnailEpoch(), 0);
    // Constructing the model points this static at the model's own looks store. The last check of
    // the test shows it is null again after the model is destroyed, so no pointer to a dead store
    // remains.
    EXPECT_EQ(LookBakerPersist::store, &m.looks());
    EXPECT_GE(m.looks().assets().size(), 20u);
    // Reading the settings writes none of them.
    EXPECT_FALSE(QSettings().contains("thumbnailSize"));
    EXPECT_FALSE(QSettings().contains("sort"));
    model.reset();
    EXPECT_EQ(LookBakerPersist::store, nullptr);
}

TEST_F(AppModelTests, StoredSettingsAndWhatTheyFallBackTo)
{
    struct Case {
        QVariant sort;
        PhotoSort expectedSort;
        QVariant size;
        double expectedSize;
    };
    // The sort text must match a raw value including its case, so "Rating" falls back to newest.
    // The size may be stored as text or as a number, but "1,5" with a comma, a word and an empty
    // text do not read as numbers and give 190.
    const Case cases[] = {
        {"rating", PhotoSort::rating, "150", 150},
        {"oldest", PhotoSort::oldest, 96.5, 96.5},
        {"Rating", PhotoSort::newest, "1,5", 190},
        {"sideways", PhotoSort::newest, "large", 190},
        {"", PhotoSort::newest, "", 190},
    };
    for (const Case& c : cases) {
        QSettings().setValue("sort", c.sort);
        QSettings().setValue("thumbnailSize", c.size);
        // A local model instead of the fixture's, so that each case loads the settings afresh and
        // is gone before the next case changes them.
        AppModel m;
        EXPECT_EQ(m.sort(), c.expectedSort) << c.sort.toString().toStdString();
        EXPECT_EQ(m.thumbnailSize(), c.expectedSize) << c.size.toString().toStdString();
        // An unexpected setting is not rewritten until the field is assigned.
        EXPECT_EQ(QSettings().value("sort"), c.sort);
    }
}

TEST_F(AppModelTests, AssignmentsNotifyOnlyRealChangesButAlwaysWriteTheSettings)
{
    AppModel& m = makeModel();
    QSignalSpy size(&m, &AppModel::thumbnailSizeChanged);
    QSignalSpy sort(&m, &AppModel::sortChanged);
    QSignalSpy sidebar(&m, &AppModel::sidebarChanged);
    QSignalSpy receiving(&m, &AppModel::receivingChanged);
    QSignalSpy session(&m, &AppModel::sessionChanged);

    // Assigning the value the field already has sends no signal, yet it stores the setting that
    // merely reading the default left unwritten.
    m.setThumbnailSize(190);
    EXPECT_EQ(size.count(), 0);
    EXPECT_EQ(QSettings().value("thumbnailSize").toDouble(), 190);
    m.setThumbnailSize(240);
    EXPECT_EQ(size.count(), 1);
    // NaN is unequal even to itself, so both assignments differ from the current value: one signal
    // for 240 and two for NaN make three.
    m.setThumbnailSize(std::nan(""));
    m.setThumbnailSize(std::nan(""));
    EXPECT_EQ(size.count(), 3); // not a number always counts as a change

    m.setSort(PhotoSort::newest);
    EXPECT_EQ(sort.count(), 0);
    EXPECT_EQ(QSettings().value("sort").toString(), "newest");
    m.setSort(PhotoSort::name);
    EXPECT_EQ(sort.count(), 1);
    EXPECT_EQ(QSettings().value("sort").toString(), "name");
    // A second model starts from the stored settings, which shows that the new order reached them
    // and not just the first model's field.
    AppModel again;
    EXPECT_EQ(again.sort(), PhotoSort::name);

    m.setSidebar(SidebarItem(SidebarItem::Kind::all));
    EXPECT_EQ(sidebar.count(), 0);
    const Uuid album = Uuid::random();
    m.setSidebar(SidebarItem::album(album));
    m.setSidebar(SidebarItem::album(album));
    EXPECT_EQ(sidebar.count(), 1);
    m.setSidebar(std::nullopt);
    EXPECT_EQ(sidebar.count(), 2);

    // This field notifies on each assignment, equal or not, so two identical values give two
    // signals where the sidebar above gave one.
    m.setReceiving(AppModel::Receiving{1, 3});
    m.setReceiving(AppModel::Receiving{1, 3});
    EXPECT_EQ(receiving.count(), 2);
    EXPECT_EQ(session.count(), 0);
}

// Each raise gives the alert a fresh id, so a repeated failure with the same texts still counts as
// a change and is announced again. Clearing the alert is the third change.
TEST_F(AppModelTests, ANewAlertWithEqualTextsIsANewAlert)
{
    AppModel& m = makeModel();
    QSignalSpy alerts(&m, &AppModel::alertChanged);
    m.raiseAlert("Title", "Message");
    // Copied out, because the next raise replaces the alert this id is read from.
    const Uuid first = m.alert()->id;
    m.raiseAlert("Title", "Message");
    EXPECT_EQ(alerts.count(), 2);
    EXPECT_NE(m.alert()->id, first);
    m.setAlert(std::nullopt);
    EXPECT_EQ(alerts.count(), 3);
}

TEST(SidebarItemTests, EqualityHashingAndTitles)
{
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    struct Case {
        SidebarItem left, right;
        bool equal;
    };
    // Folder items compare by their cleaned path: a trailing slash or a detour through ".." names
    // the same folder. The kind belongs to the comparison as well, so a device "x" differs from a
    // folder "x".
    const Case cases[] = {
        {SidebarItem(SidebarItem::Kind::all), SidebarItem(SidebarItem::Kind::all), true},
        {SidebarItem(SidebarItem::Kind::all), SidebarItem(SidebarItem::Kind::favorites), false},
        {SidebarItem::album(a), SidebarItem::album(a), true},
        {SidebarItem::album(a), SidebarItem::album(b), false},
        {SidebarItem::folder("/home/u/Pictures"), SidebarItem::folder("/home/u/Pictures/"), true},
        {SidebarItem::folder("/home/u/Pictures"), SidebarItem::folder("/home/u/Pictures/../Pictures"), true},
        {SidebarItem::folder("/home/u/Pictures"), SidebarItem::folder("/home/u/Photos"), false},
        {SidebarItem::device("usb:001,004"), SidebarItem::device("usb:001,004"), true},
        {SidebarItem::device("usb:001,004"), SidebarItem::device("usb:001,005"), false},
        {SidebarItem::device("x"), SidebarItem::folder("x"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left == c.right, c.equal) << c.left.title().toStdString() << " / " << c.right.title().toStdString();
        if (c.equal) {
            // Equal items must have equal hashes in both the standard and the Qt containers.
            // Otherwise two spellings of one folder could sit in a set side by side.
            EXPECT_EQ(std::hash<SidebarItem>{}(c.left), std::hash<SidebarItem>{}(c.right));
            EXPECT_EQ(qHash(c.left), qHash(c.right));
        }
    }
    std::unordered_set<SidebarItem> set;
    for (const Case& c : cases) {
        set.insert(c.left);
        set.insert(c.right);
    }
    // The twenty inserted items leave ten: all, favorites, two albums, Pictures in its three
    // spellings as one, Photos, two usb devices, and "x" once as a device and once as a folder.
    EXPECT_EQ(set.size(), 10u);

    EXPECT_EQ(SidebarItem(SidebarItem::Kind::looks).title(), "Looks");
    EXPECT_EQ(SidebarItem(SidebarItem::Kind::trash).title(), "Recently Deleted");
    EXPECT_EQ(SidebarItem::album(a).title(), "Album");
    EXPECT_EQ(SidebarItem::folder("/home/u/Holiday 2024").title(), "Holiday 2024");
    // The root has no last path component to serve as a title, so the path itself is shown.
    EXPECT_EQ(SidebarItem::folder("/").title(), "/");
    EXPECT_EQ(PhotoSorts::title(PhotoSort::newest), "Newest First");
    // Each sort order must survive the way to its stored text and back, or a saved choice would be
    // lost at the next start.
    for (PhotoSort sort : PhotoSorts::all)
        EXPECT_EQ(PhotoSorts::fromRawValue(PhotoSorts::rawValue(sort)), sort);
    EXPECT_FALSE(PhotoSorts::fromRawValue(u"NEWEST"));
    EXPECT_EQ(PhotoFilter::kindFromRawValue(u"nonRaw"), PhotoFilter::Kind::nonRaw);
    EXPECT_EQ(InspectorTabs::fromRawValue(u"info"), InspectorTab::info);
}

TEST_F(AppModelTests, LastImportBatchFallsBackToTheSetting)
{
    // The model is made before the settings are written and still sees each of them, so the value
    // is looked up on every call and not kept from construction.
    AppModel& m = makeModel();
    EXPECT_FALSE(m.lastImportBatch());
    QSettings().setValue("lastImportBatch", "not a batch");
    EXPECT_FALSE(m.lastImportBatch());
    QSettings().setValue("lastImportBatch", 42);
    EXPECT_FALSE(m.lastImportBatch());
    const Uuid batch = Uuid::random();
    // A lower-case spelling is parsed to the same id, so the match does not depend on how the text
    // was written.
    QString lower = QString::fromStdString(batch.toString()).toLower();
    QSettings().setValue("lastImportBatch", lower);
    EXPECT_EQ(m.lastImportBatch(), batch);
}

TEST_F(AppModelTests, ADamagedLooksIndexLeavesTheLooksAlertAndTheBuiltInLooks)
{
    fs::create_directories(LibraryPaths::luts());
    const fs::path index = LibraryPaths::luts() / "index.json";
    // The temporary stream closes at the end of this statement, so the damaged text is complete on
    // disk before the model loads it.
    std::ofstream(index) << "{ not json";
    AppModel& m = makeModel();
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "Your looks could not be saved");
    EXPECT_FALSE(m.alert()->message.isEmpty());
    EXPECT_EQ(m.looks().assets().size(), 20u);
    // The unreadable index no longer stands under its own name. The loop below deletes files with
    // the index-damaged- prefix, because this folder is not the test's own and TearDown does not
    // clear it.
    EXPECT_FALSE(fs::exists(index));
    for (const auto& entry : fs::directory_iterator(LibraryPaths::luts()))
        if (entry.path().filename().string().starts_with("index-damaged-"))
            fs::remove(entry.path());
}

// MARK: The editor

TEST_F(AppModelTests, OpeningSetsSelectionAnchorAndFitAndOpeningAgainDoesNothing)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    addPhoto("b.jpg");
    // A selection of an unrelated id and a zoom of 4 are set first, so the checks below can tell
    // that opening replaced them and did not just find the defaults.
    m.setSelection({Uuid::random()});
    m.canvas().setZoom(4);
    m.openEditor(a, context.get());
    ASSERT_TRUE(m.session());
    EXPECT_EQ(m.session()->photoID(), a->id());
    EXPECT_EQ(m.editingID(), a->id());
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{a->id()});
    EXPECT_EQ(m.anchorID(), a->id());
    EXPECT_EQ(m.canvas().zoom(), 1);
    EXPECT_EQ(m.canvas().center(), (Point{0.5, 0.5}));

    EditSession* session = m.session();
    // A zoom of 3 marks the state before the second call. Opening the photo that is already open
    // must leave it, since resetting to fit would throw away the user's view.
    m.canvas().setZoom(3);
    QSignalSpy sessions(&m, &AppModel::sessionChanged);
    m.openEditor(a, context.get());
    EXPECT_EQ(m.session(), session);
    EXPECT_EQ(sessions.count(), 0);
    EXPECT_EQ(m.canvas().zoom(), 3);
    // The session exists as soon as openEditor returns, but its source arrives later through the
    // event loop, hence the wait of up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session->isLoading(); }, 5000));
    EXPECT_TRUE(session->source());
}

TEST_F(AppModelTests, APhotoWithoutFileLocationCannotBeOpened)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    Photo* missing = addPhoto("gone.jpg", false);
    m.openEditor(a, context.get());
    // Kept to show that the refused open leaves the running session in place, together with its
    // editing id and selection.
    EditSession* session = m.session();
    m.openEditor(missing, context.get());
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "Can’t open this photo");
    EXPECT_EQ(m.alert()->message, "The original file is missing.");
    EXPECT_EQ(m.session(), session);
    EXPECT_EQ(m.editingID(), a->id());
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{a->id()});
}

TEST_F(AppModelTests, ASecondPhotoWaitsWhileTheFirstCannotBeSaved)
{
    AppModel& m = makeModel();
    QUndoGroup group;
    m.setUndoManager(&group);
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    m.openEditor(a, context.get());
    EditSession* first = m.session();
    ASSERT_EQ(first->undoManager(), &group);
    // The edit is not saved yet, so switching to another photo has to save it first. That is the
    // step the lock below makes fail.
    first->apply("Exposure", [](EditRecipe& r) { r.exposure = 0.5; });
    {
        // The lock lives for this block alone, so the second attempt further down finds the
        // catalog writable.
        WriteLock lock(storeFile);
        m.openEditor(b, context.get());
    }
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "This edit could not be saved");
    // Just the fixed opening is compared; the text after the line break is left open.
    EXPECT_TRUE(m.alert()->message.startsWith(
        "It stays open so nothing is lost. Free up some disk space, then try again.\n"));
    EXPECT_EQ(m.session(), first);
    EXPECT_EQ(m.editingID(), a->id());
    EXPECT_TRUE(group.canUndo()); // its steps are kept

    // Once the catalog can be written again the second photo opens and the first is saved.
    m.openEditor(b, context.get());
    EXPECT_EQ(m.editingID(), b->id());
    EXPECT_TRUE(a->isEdited());
    // The replaced session is still alive at this point, because it is deleted by a later turn of
    // the event loop. The guarded pointer is taken before that turn and becomes null with the
    // deletion.
    QPointer<EditSession> gone(first);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !gone; }, 2000));
}

TEST_F(AppModelTests, ClosingAfterASaveLeavesNoUndoStep)
{
    AppModel& m = makeModel();
    QUndoGroup group;
    m.setUndoManager(&group);
    Photo* a = addPhoto("a.jpg");
    m.openEditor(a, context.get());
    m.session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    EXPECT_TRUE(group.canUndo());
    // Taken before closing, since afterwards the model no longer hands out the session whose
    // deletion is awaited below.
    QPointer<EditSession> session(m.session());
    m.closeEditor();
    EXPECT_FALSE(m.session());
    EXPECT_FALSE(m.editingID());
    EXPECT_FALSE(group.canUndo());
    EXPECT_FALSE(group.canRedo());
    // A group without an active stack reports that nothing can be undone even if its stacks still
    // hold steps, so the stacks are counted themselves.
    for (QUndoStack* stack : group.stacks())
        EXPECT_EQ(stack->count(), 0);
    EXPECT_TRUE(a->isEdited());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session; }, 2000));

    // A later undo group reaches the open session; without a session there is nothing to pass.
    m.openEditor(a, context.get());
    QUndoGroup other;
    m.setUndoManager(&other);
    EXPECT_EQ(m.session()->undoManager(), &other);
}

TEST_F(AppModelTests, SavesWithinASecondRemoveStaleThumbnailsOnce)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    const fs::path folder = LibraryPaths::thumbnails();
    fs::create_directories(folder);
    const auto file = [&](Photo* photo, std::int64_t version) {
        return folder / (photo->id().toString() + "-" + std::to_string(version) + ".jpg");
    };
    // Seven thumbnails per photo, versions 0 to 6, stand in for the files that earlier renderings
    // would leave.
    for (Photo* photo : {a, b})
        for (std::int64_t v = 0; v <= 6; ++v)
            std::ofstream(file(photo, v)) << "x";

    QSignalSpy epochs(&m, &AppModel::thumbnailEpochChanged);
    for (Photo* photo : {a, b}) {
        m.openEditor(photo, context.get());
        for (int i = 1; i <= 5; ++i) {
            // The exposure differs in each round, from 0.1 to 0.5, so each save has a change to
            // write and raises the edit version by one. Two photos with five saves each give the
            // ten epochs below.
            m.session()->apply("Exposure", [i](EditRecipe& r) { r.exposure = 0.1 * i; });
            ASSERT_TRUE(m.session()->saveNow());
        }
    }
    EXPECT_EQ(m.thumbnailEpoch(), 10);
    EXPECT_EQ(epochs.count(), 10);
    EXPECT_EQ(a->editVersion(), 5);
    EXPECT_EQ(b->editVersion(), 5);

    // The removal is delayed and gathered, so half a second after the saves even the oldest file
    // must still be there.
    QTest::qWait(500);
    EXPECT_TRUE(fs::exists(file(a, 0))) << "removed before the second was over";
    // Version 5 is the current one and the only one to stay. Version 6 goes too although its
    // number is higher, so the rule is equality with the current version and not an upper limit.
    const auto onlyNewest = [&] {
        for (Photo* photo : {a, b})
            for (std::int64_t v = 0; v <= 6; ++v)
                if (fs::exists(file(photo, v)) != (v == 5))
                    return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(onlyNewest, 3000));
    for (Photo* photo : {a, b})
        fs::remove(file(photo, 5));
}

TEST_F(AppModelTests, SteppingThroughTheGridOrder)
{
    AppModel& m = makeModel();
    Photo* p[4] = {addPhoto("a.jpg"), addPhoto("b.jpg"), addPhoto("c.jpg"), addPhoto("d.jpg")};
    const Uuid a = p[0]->id(), b = p[1]->id(), c = p[2]->id(), hidden = p[3]->id();

    // Browsing: the selection and anchor move.
    struct Case {
        std::vector<Uuid> visible;
        std::optional<Uuid> anchor;
        AppModel::PhotoIDs selection;
        int delta;
        std::optional<Uuid> expected; // none: nothing changes
    };
    // Without a usable starting point, +1 goes to the first photo and -1 to the last; an anchor
    // the grid does not show counts as none. At either end the step stays where it is instead of
    // wrapping around.
    const Case cases[] = {
        {{a, b, c}, std::nullopt, {}, +1, a},
        {{a, b, c}, std::nullopt, {}, -1, c},
        {{a, b, c}, c, {c}, +1, c},
        {{a, b, c}, a, {a}, -1, a},
        {{a, b, c}, b, {b}, +1, c},
        {{a, b, c}, hidden, {}, +1, a},
        {{a, b, c}, hidden, {}, -1, c},
        {{a, b, c}, std::nullopt, {c, b}, +1, c}, // the selected photo first in the grid: b
        {{}, std::nullopt, {b}, +1, std::nullopt},
    };
    for (const Case& k : cases) {
        // The grid is set before selection and anchor, because show drops whatever it does not
        // contain and would undo them. That is also how a hidden anchor or a selection beside an
        // empty grid can exist here.
        m.show(k.visible);
        m.setSelection(k.selection);
        m.setAnchorID(k.anchor);
        m.step(k.delta, context.get());
        if (k.expected) {
            EXPECT_EQ(m.selection(), AppModel::PhotoIDs{*k.expected});
            EXPECT_EQ(m.anchorID(), k.expected);
        } else {
            EXPECT_EQ(m.selection(), k.selection);
            EXPECT_EQ(m.anchorID(), k.anchor);
        }
        EXPECT_FALSE(m.session());
    }

    // Editing: the step opens the photo.
    m.show({a, b, c});
    m.openEditor(p[1], context.get());
    m.step(+1, context.get());
    EXPECT_EQ(m.editingID(), c);
    // Stepping past the last photo must keep this very session, not open the same photo again.
    EditSession* last = m.session();
    m.step(+1, context.get());
    EXPECT_EQ(m.session(), last);
    // From a photo outside the grid the step behaves as if there were no position: -1 opens the
    // last photo and +1 the first.
    m.openEditor(p[3], context.get()); // a photo the grid does not show
    m.step(-1, context.get());
    EXPECT_EQ(m.editingID(), c);
    m.openEditor(p[3], context.get());
    m.step(+1, context.get());
    EXPECT_EQ(m.editingID(), a);
}

// MARK: Lookup and selection

TEST_F(AppModelTests, ShowKeepsTheSelectionToWhatTheGridShows)
{
    AppModel& m = makeModel();
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    m.setSelection({a, b});
    m.setAnchorID(b);
    QSignalSpy selection(&m, &AppModel::selectionChanged);
    QSignalSpy anchor(&m, &AppModel::anchorIDChanged);
    QSignalSpy visible(&m, &AppModel::visibleIDsChanged);

    // The new order contains both selected photos, so just the visible ids change; showing the
    // same list again changes nothing at all.
    m.show({c, b, a});
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(anchor.count(), 0);
    EXPECT_EQ(visible.count(), 1);
    m.show({c, b, a});
    EXPECT_EQ(visible.count(), 1);

    // b is missing now, so it leaves the selection, and the anchor that stood on it is cleared
    // instead of moving to a.
    m.show({a, c});
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{a});
    EXPECT_EQ(selection.count(), 1);
    EXPECT_FALSE(m.anchorID());

    m.setAnchorID(a);
    m.show({c});
    EXPECT_TRUE(m.selection().empty());
    EXPECT_FALSE(m.anchorID());
}

TEST_F(AppModelTests, WhileEditingShowLeavesSelectionAndAnchorAlone)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    m.openEditor(a, context.get());
    QSignalSpy selection(&m, &AppModel::selectionChanged);
    // The open photo is not in this list. Outside the editor that would empty the selection, but
    // here it must survive, as it names the photo being edited.
    m.show({Uuid::random()});
    EXPECT_EQ(m.visibleIDs().size(), 1u);
    EXPECT_EQ(m.selection(), AppModel::PhotoIDs{a->id()});
    EXPECT_EQ(m.anchorID(), a->id());
    EXPECT_EQ(selection.count(), 0);
}

TEST_F(AppModelTests, SelectedPhotosComeInGridOrder)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    Photo* c = addPhoto("c.jpg");
    EXPECT_TRUE(m.selectedPhotos(context.get()).isEmpty());

    m.show({c->id(), a->id(), b->id()});
    m.setSelection({b->id(), c->id(), a->id()});
    EXPECT_EQ(m.selectedPhotos(context.get()), (QList<Photo*>{c, a, b}));
    m.show({b->id(), c->id()}); // a leaves the selection
    // The random id is not in the grid and is left out of the result without an error.
    m.setSelection({c->id(), b->id(), Uuid::random()});
    EXPECT_EQ(m.selectedPhotos(context.get()), (QList<Photo*>{b, c}));

    m.openEditor(c, context.get());
    // While the editor is open the edited photo is the answer, whatever is selected: a and b are
    // selected here, yet c comes back.
    m.setSelection({a->id(), b->id()});
    EXPECT_EQ(m.selectedPhotos(context.get()), (QList<Photo*>{c}));

    EXPECT_EQ(m.fetch(b->id(), context.get()), b);
    // The id is copied because the photo must not be used any more once the context has removed
    // it.
    const Uuid deleted = a->id();
    context->remove(a);
    context->save();
    EXPECT_EQ(m.fetch(deleted, context.get()), nullptr);
    EXPECT_EQ(m.fetch(deleted, nullptr), nullptr);
}

TEST_F(AppModelTests, AFailedCatalogSaveRaisesItsAlertAndKeepsTheChanges)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    a->setRating(4);
    {
        WriteLock lock(storeFile);
        // The failed save reports false and raises the alert, but the rating stays pending in the
        // context. Once the lock is gone the same changes can be saved by simply trying again.
        EXPECT_FALSE(m.save(*context));
    }
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "The library could not be saved");
    EXPECT_FALSE(m.alert()->message.isEmpty());
    EXPECT_TRUE(context->hasChanges());
    EXPECT_TRUE(m.save(*context));
    EXPECT_FALSE(context->hasChanges());
}
