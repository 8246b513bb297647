// The model's import actions through the real import coordinator: the report, the open path,
// temporary folders, the panel cases with real files, and look files.
#include "AppModelTestSupport.hpp"

#include "AppModel/OpenPanels.hpp"
#include "Library/ImportCoordinator.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Panels that answer at once with the locations a test set, or not at all.
class FakePanels : public OpenPanels {
public:
    // Records the request first, then calls back before returning, so a caller sees its answer
    // while still inside present. With no answer set, the callback is never called.
    void present(const Request& request, Chosen chosen) override
    {
        requests.push_back(request);
        if (answer)
            chosen(*answer);
    }
    // Stays set after use, so a later panel gets the same answer until a test replaces it.
    std::optional<std::vector<fs::path>> answer;
    std::vector<Request> requests;
};

// Joins a real import coordinator to fake panels and a temporary source folder. Tests make files
// with sourcePhoto or unreadable, start a run, wait for its end by counting signals, and then look
// at the model and the store.
class ImportingTests : public ModelActionTest {
protected:
    void SetUp() override
    {
        ModelActionTest::SetUp();
        // Without a source folder a test could not write its files, so it is failed before its
        // body runs.
        ASSERT_TRUE(sources.isValid());
    }
    // Must run before the base class's TearDown, because the paths to delete are read from the
    // photos still in the context.
    void TearDown() override
    {
        // The copies the imports made in the shared dated folders.
        if (context)
            for (Photo* photo : context->fetch(PhotoFetch{}))
                for (const auto& path : {photo->relativePath(), photo->pairedRelativePath()})
                    if (path)
                        fs::remove(LibraryPaths::originals() / path->toStdString());
        ModelActionTest::TearDown();
    }

    // Use this instead of makeModel when a test waits for runs: waitForRuns and choose depend on
    // the spy made here.
    AppModel& makeImportingModel()
    {
        AppModel& m = makeModel();
        m.setOpenPanels(&panels);
        // Created together with the model, so its count starts at zero before any run.
        runs = std::make_unique<QSignalSpy>(&m.importer(), &ImportCoordinator::isImportingChanged);
        return m;
    }

    fs::path source() const { return fs::path(sources.path().toStdString()); }

    // A JPEG of its own content (the seed sets its size) below the source folder.
    fs::path sourcePhoto(const std::string& name, int seed)
    {
        // The name may contain a folder, as in Trip/p0.jpg, so the parent is created first.
        const fs::path file = source() / name;
        fs::create_directories(file.parent_path());
        // The seed changes width and colours, so different seeds give different files and the same
        // seed repeats the content. Seed 3 gives 19 × 12 pixels. Use a new seed when a photo must
        // not count as a duplicate.
        Bitmap8 bitmap(16 + seed, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16 + seed; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 9 + seed), p[1] = static_cast<std::uint8_t>(y * 20);
                p[2] = static_cast<std::uint8_t>(seed * 13), p[3] = 255;
            }
        imagewriter::write(file, bitmap, ImageFileType::jpeg, 0.9);
        return file;
    }
    // A file with a photo's name and no bytes: the import cannot read it.
    fs::path unreadable(const std::string& name)
    {
        const fs::path file = source() / name;
        fs::create_directories(file.parent_path());
        // Creating the temporary stream makes the file, and its destruction closes it still empty.
        std::ofstream{file};
        return file;
    }

    // Waits until `count` runs have ended since the model was made.
    bool waitForRuns(int count)
    {
        // A run signals twice, once when it starts and once when it ends, so two runs mean at
        // least four signals. The isImporting check keeps a run that is still going from passing
        // as ended.
        return QTest::qWaitFor([&] { return runs->count() >= 2 * count && !model->importer().isImporting(); }, 10000);
    }

    // Imports through the photo panel and waits for the run.
    void choose(AppModel& m, std::vector<fs::path> urls)
    {
        // Taken before the panel is opened, since the fake panel answers inside choosePhotos.
        // After two finished runs the spy holds four signals, before is 2, and the wait is for the
        // third.
        const int before = static_cast<int>(runs->count() / 2);
        panels.answer = std::move(urls);
        m.choosePhotos(*context);
        // In a helper, a failed ASSERT leaves only the helper; the calling test goes on.
        ASSERT_TRUE(waitForRuns(before + 1));
    }

    QTemporaryDir sources;
    FakePanels panels;
    std::unique_ptr<QSignalSpy> runs;
};

// Checks that an alert exists before reading it; on failure the title tells which expectation was
// meant.
void expectAlert(const AppModel& m, const char* title, const QString& message)
{
    ASSERT_TRUE(m.alert()) << title;
    EXPECT_EQ(m.alert()->title, QString::fromUtf8(title));
    EXPECT_EQ(m.alert()->message, message);
}

} // namespace

// MARK: The report

TEST_F(ImportingTests, TheReportSetsAtMostOneAlert)
{
    // The plain model is enough, as report is called directly with made-up summaries and no import
    // runs.
    AppModel& m = makeModel();
    struct Case {
        ImportSummary summary;
        // Files that never arrived, added to the summary's failures in the message: none failed
        // plus 1 not received reads as 1 could not be read.
        int notReceived;
        // How many items were chosen. With zero, an empty summary shows no alert; with one, the
        // same summary says that no photos were found.
        int chosen;
        const char* title; // none: no alert
        const char* message;
    };
    ImportSummary saveError;
    saveError.imported = 2;
    saveError.catalogError = "disk full";
    ImportSummary someFailed;
    someFailed.imported = 3;
    someFailed.failed = 2;
    ImportSummary attachedOnly;
    attachedOnly.attached = 1;
    ImportSummary clean;
    clean.imported = 5;
    clean.duplicates = 2;
    ImportSummary duplicates;
    duplicates.duplicates = 4;
    ImportSummary nothing;
    ImportSummary stopped;
    stopped.stopped = true;
    // The rows fix the precedence. A catalog error wins even with 2 photos imported; failures
    // beside new or attached photos give the partial message; duplicates beside new photos stay
    // silent; a stopped run shows nothing.
    const Case cases[] = {
        {saveError, 0, 3, "The library could not be saved",
         "The import stopped. The photos at their source are untouched.\ndisk full"},
        {someFailed, 0, 1, "Some photos could not be imported", "2 could not be read. The rest are in your library."},
        {attachedOnly, 1, 2, "Some photos could not be imported", "1 could not be read. The rest are in your library."},
        {clean, 0, 1, nullptr, nullptr},
        {duplicates, 0, 4, "Nothing new to import", "4 already in your library, 0 could not be read."},
        {nothing, 2, 2, "Nothing new to import", "0 already in your library, 2 could not be read."},
        {nothing, 0, 1, "No Photos Found", "There are no photos Kestrune can open in what you chose."},
        {stopped, 0, 1, nullptr, nullptr},
        {nothing, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each row, or an alert left by the row before could pass for this one's.
        m.setAlert(std::nullopt);
        m.report(c.summary, c.notReceived, c.chosen);
        if (!c.title) {
            // The streamed text is evaluated only when the check fails, which is when there is an
            // alert to dereference.
            EXPECT_FALSE(m.alert()) << m.alert()->title.toStdString();
            continue;
        }
        expectAlert(m, c.title, QString::fromUtf8(c.message));
    }
}

// MARK: Panel cases

TEST_F(ImportingTests, NewPhotosWithUnreadableFilesFromThePanel)
{
    AppModel& m = makeImportingModel();
    // Three readable photos and two empty files share one folder, so a single chosen folder yields
    // both successes and failures.
    for (int i = 0; i < 3; ++i)
        sourcePhoto("Trip/p" + std::to_string(i) + ".jpg", i);
    unreadable("Trip/broken1.jpg");
    unreadable("Trip/broken2.jpg");
    QSignalSpy batches(&m, &AppModel::lastImportBatchChanged);
    // A stale batch from the settings, which the run's own batch has to replace.
    QSettings().setValue("lastImportBatch", QString::fromStdString(Uuid::random().toString()));
    choose(m, {source() / "Trip"});
    // One run changes the batch once, not once for each of its photos.
    EXPECT_EQ(batches.count(), 1);
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].kind, OpenPanels::Kind::photos);
    EXPECT_EQ(panels.requests[0].prompt, "Import");
    EXPECT_EQ(panels.requests[0].message, "Choose photos or folders. They are copied into your Kestrune library.");
    EXPECT_EQ(context->count(), 3u);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::lastImport));
    expectAlert(m, "Some photos could not be imported", "2 could not be read. The rest are in your library.");
    // The run's batch wins over whatever the setting says.
    ASSERT_TRUE(m.importer().lastBatch());
    // Written after the run, so a model that read the setting again would now return the wrong
    // batch.
    QSettings().setValue("lastImportBatch", QString::fromStdString(Uuid::random().toString()));
    EXPECT_EQ(m.lastImportBatch(), m.importer().lastBatch());

    // The same into the album the window shows: the photos join it and the sidebar stays.
    Album* album = context->insert(new Album("Trip", 0));
    context->save();
    // The album shown when the import starts is the one the photos are expected to join.
    m.setSidebar(SidebarItem::album(album->id()));
    // Seeds 3 to 5 have not been used yet; repeating 0 to 2 would make these files duplicates of
    // the first import.
    for (int i = 3; i < 6; ++i)
        sourcePhoto("More/p" + std::to_string(i) + ".jpg", i);
    unreadable("More/broken1.jpg");
    unreadable("More/broken2.jpg");
    m.setAlert(std::nullopt);
    choose(m, {source() / "More"});
    EXPECT_EQ(album->photos().size(), 3);
    EXPECT_EQ(m.sidebar(), SidebarItem::album(album->id()));
    expectAlert(m, "Some photos could not be imported", "2 could not be read. The rest are in your library.");
}

TEST_F(ImportingTests, DuplicatesRecentlyDeletedAndEmptyRuns)
{
    AppModel& m = makeImportingModel();
    std::vector<fs::path> files;
    // Four files that are chosen again further down, so the later runs meet content the library
    // already has.
    for (int i = 0; i < 4; ++i)
        files.push_back(sourcePhoto("p" + std::to_string(i) + ".jpg", i));
    choose(m, files);
    EXPECT_FALSE(m.alert());
    EXPECT_EQ(context->count(), 4u);

    // Only files already in the library: no sidebar change.
    m.setSidebar(SidebarItem(SidebarItem::Kind::favorites));
    // The favorites view was set just before, so a jump to the last import would be noticed.
    choose(m, files);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::favorites));
    expectAlert(m, "Nothing new to import", "4 already in your library, 0 could not be read.");

    // Photos in Recently Deleted come back as imported: last import, no alert.
    m.setSelection({});
    // Trashing all four makes the next run a restore: the sidebar moves and all four must be out
    // of the trash again.
    for (Photo* photo : context->fetch(PhotoFetch{}))
        photo->setIsTrashed(true);
    context->save();
    m.setAlert(std::nullopt);
    choose(m, files);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::lastImport));
    EXPECT_FALSE(m.alert());
    EXPECT_EQ(context->count(PhotoPredicate::equal(PhotoField::isTrashed, false)), 4u);

    // A folder without photos; the same stopped by the user shows nothing.
    fs::create_directories(source() / "Empty");
    std::ofstream(source() / "Empty" / "notes.txt") << "x";
    // The folder does hold a file, but a text file is neither a photo nor a failure, so the alert
    // is the one for nothing found.
    choose(m, {source() / "Empty"});
    expectAlert(m, "No Photos Found", "There are no photos Kestrune can open in what you chose.");

    m.setAlert(std::nullopt);
    sourcePhoto("Later/new.jpg", 9);
    // Cancels from within the start signal, before the run can finish by itself. The signal also
    // fires at the end, so the state is checked first.
    QMetaObject::Connection stop = QObject::connect(&m.importer(), &ImportCoordinator::isImportingChanged, [&] {
        if (m.importer().isImporting())
            m.importer().cancel();
    });
    choose(m, {source() / "Later"});
    // The lambda refers to this test's locals, so it is detached as soon as the run is over.
    QObject::disconnect(stop);
    ASSERT_TRUE(m.importer().lastSummary());
    EXPECT_TRUE(m.importer().lastSummary()->stopped);
    EXPECT_FALSE(m.alert());
    // The photo under Later was new, so the count staying at 4 shows that the cancelled run added
    // nothing.
    EXPECT_EQ(context->count(), 4u);
}

// MARK: Opening one photo

TEST_F(ImportingTests, OpeningOneNewPhotoShowsLastImportThenTheEditor)
{
    AppModel& m = makeImportingModel();
    const fs::path file = sourcePhoto("one.jpg", 1);
    bool editorBeforeSidebar = false;
    // Notes whether the editor was already open when the sidebar last changed; the expected order
    // is sidebar first.
    QObject::connect(&m, &AppModel::sidebarChanged, [&] { editorBeforeSidebar = m.session() != nullptr; });
    QElapsedTimer clock;
    // Starts the clock at the end of the run, the moment from which the editor's delay is
    // measured.
    QObject::connect(&m.importer(), &ImportCoordinator::isImportingChanged, [&] {
        if (!m.importer().isImporting())
            clock.start();
    });
    // The last argument asks for the photo to be opened after the import; the other tests that
    // expect an editor pass it too.
    m.importFiles({file}, *context, nullptr, false, 0, true);
    ASSERT_TRUE(waitForRuns(1));
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::lastImport));
    // As soon as the run is over the sidebar has changed but the editor is still closed.
    EXPECT_FALSE(m.session());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session() != nullptr; }, 2000));
    // The editor must come with a noticeable pause, at least 45 ms after the run ended, and not in
    // the same step.
    EXPECT_GE(clock.elapsed(), 45);
    EXPECT_FALSE(editorBeforeSidebar);
    ASSERT_EQ(context->count(), 1u);
    EXPECT_EQ(m.editingID(), context->fetch(PhotoFetch{}).front()->id());
    EXPECT_FALSE(m.alert());
}

TEST_F(ImportingTests, OpeningAPhotoAlreadyInTheLibrary)
{
    AppModel& m = makeImportingModel();
    const fs::path file = sourcePhoto("one.jpg", 1);
    // A first import without opening, so that the runs below meet a photo the library already
    // holds.
    m.importFiles({file}, *context);
    ASSERT_TRUE(waitForRuns(1));
    const Uuid id = context->fetch(PhotoFetch{}).front()->id();
    Album* album = context->insert(new Album("Trip", 0));
    context->save();

    struct Case {
        SidebarItem shown;
        SidebarItem expected;
    };
    // An album or the favorites give way to all photos, while the views for all photos and the
    // last import stay where they are.
    const Case cases[] = {
        {SidebarItem::album(album->id()), SidebarItem(SidebarItem::Kind::all)},
        {SidebarItem(SidebarItem::Kind::favorites), SidebarItem(SidebarItem::Kind::all)},
        {SidebarItem(SidebarItem::Kind::all), SidebarItem(SidebarItem::Kind::all)},
        {SidebarItem(SidebarItem::Kind::lastImport), SidebarItem(SidebarItem::Kind::lastImport)},
    };
    // Starts at 1 for the run above; the increment before each wait asks for runs 2 to 5.
    int count = 1;
    for (const Case& c : cases) {
        // Without this, the ID from the previous case would still be there and the check below
        // would pass at once.
        m.closeEditor();
        m.setSidebar(c.shown);
        m.importFiles({file}, *context, nullptr, false, 0, true);
        ASSERT_TRUE(waitForRuns(++count));
        EXPECT_EQ(m.sidebar(), c.expected) << c.shown.title().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m.editingID() == id; }, 2000));
        // A duplicate that is being opened must not raise the message that there was nothing new.
        EXPECT_FALSE(m.alert());
    }
}

TEST_F(ImportingTests, ACatalogErrorKeepsReceivedFilesAndOpensNothing)
{
    AppModel& m = makeImportingModel();
    // A folder as the window's drop reception makes it, and a folder of the user's.
    const fs::path received = fs::path(QDir::tempPath().toStdString()) / Uuid::random().toString();
    // Lies directly in the temporary folder and has a random UUID as its name, unlike the two
    // folders of the user's further down.
    fs::create_directories(received);
    const fs::path dropped = received / "dropped.jpg";
    fs::copy_file(sourcePhoto("dropped.jpg", 2), dropped);
    {
        // Held around the whole run so that saving the catalog fails; the end of the block
        // releases it for the second import.
        WriteLock lock(storeFile);
        m.importFiles({dropped}, *context, nullptr, true, 0, true);
        ASSERT_TRUE(waitForRuns(1));
    }
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "The library could not be saved");
    EXPECT_TRUE(m.alert()->message.startsWith("The import stopped. The photos at their source are untouched.\n"));
    // The fixed text above is 62 characters with its line break, so a length over 64 shows that
    // the error's own words follow it.
    EXPECT_GT(m.alert()->message.size(), 64);
    // Longer than the editor's usual pause, so a session opened late would be caught by the next
    // check.
    QTest::qWait(100);
    EXPECT_FALSE(m.session());
    // After a failed save the received copy must stay, since the library did not keep the photo.
    EXPECT_TRUE(fs::exists(dropped));

    // Saved: the received folder goes, a folder of the user's never does.
    const fs::path mine = sourcePhoto("Mine/mine.jpg", 3);
    const fs::path nested =
        sourcePhoto(Uuid::random().toString() + "/nested.jpg", 4); // not in the temporary folder itself
    m.setAlert(std::nullopt);
    // The flag after nullptr marks the files as received, which permits the cleanup, and the 1
    // counts a file that never arrived and returns in the alert.
    m.importFiles({dropped, mine, nested}, *context, nullptr, true, 1, false);
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_FALSE(fs::exists(received));
    EXPECT_TRUE(fs::exists(mine));
    // Its folder has a UUID name too, but it is below the source folder, so the name alone must
    // not lead to deletion.
    EXPECT_TRUE(fs::exists(nested));
    expectAlert(m, "Some photos could not be imported", "1 could not be read. The rest are in your library.");
    // Dropped, mine and nested: the failed first run left no photo behind.
    EXPECT_EQ(context->count(), 3u);
}

// MARK: Look files

TEST_F(ImportingTests, LookFilesReportTheirFailuresAndShowTheLooks)
{
    AppModel& m = makeImportingModel();
    // Two steps for each of three channels make 8 rows, with red changing fastest; each row maps a
    // corner of the cube to itself.
    const std::string identity = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    std::ofstream(source() / "first.cube") << identity;
    // The upper-case extension has to be accepted as well.
    std::ofstream(source() / "Second.CUBE") << identity;
    std::ofstream(source() / "notes.txt") << "x";
    // The unsupported file stands in the middle, so the last look shows that one failure does not
    // end the import.
    const std::vector<fs::path> files{source() / "first.cube", source() / "notes.txt", source() / "Second.CUBE"};
    // Later counts are relative to this, because the library may already hold looks.
    const std::size_t before = m.looks().assets().size();

    panels.answer = files;
    m.chooseLUTs();
    ASSERT_EQ(panels.requests.back().kind, OpenPanels::Kind::looks);
    EXPECT_EQ(panels.requests.back().message, "Choose .cube files or Hald pictures.");
    // The import finishes on the event loop after chooseLUTs has returned; the alert marks its
    // end, and both looks must be there by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.alert().has_value(); }, 5000));
    expectAlert(m, "Some looks could not be imported",
                "notes.txt: “.txt” files are not supported. Use .cube files or Hald CLUT images (PNG or TIFF).");
    EXPECT_EQ(m.looks().assets().size(), before + 2);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::looks));

    // With the editor open the sidebar stays.
    Photo* a = addPhoto("a.jpg");
    m.setSidebar(SidebarItem(SidebarItem::Kind::all));
    m.openEditor(a, context.get());
    m.setAlert(std::nullopt);
    m.importLooks({source() / "first.cube"});
    // The same file is added a second time, so equal content does not make a look a duplicate. No
    // alert comes on success, so the number of looks is what can be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.looks().assets().size() == before + 3; }, 5000));
    // Lets events queued behind the import run, so a late change of the sidebar would still be
    // seen.
    QTest::qWait(10);
    EXPECT_EQ(m.sidebar(), SidebarItem(SidebarItem::Kind::all));
    EXPECT_FALSE(m.alert());
    for (const LookAsset& look : m.looks().mine())
        m.looks().remove(look);
}
