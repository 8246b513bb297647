// The edit session against a real catalog in the test library, with small stand-ins for the
// application model (its save callbacks and alert) and the window's undo group: creation and
// loading, the render recipe and its re-render rules, undo steps, the save debounce and failures,
// full resolution, the named changes and colour picking.
#include "Imaging/BitmapScale.hpp"
#include "Imaging/EditSession.hpp"

#include "Imaging/RecipeChanges.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/Filters.hpp"
#include "Ardenhue/ColorMath.hpp"
#include "LUT/LookBakerPersist.hpp"
#include "LUT/LookFileError.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/Json.hpp"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

using namespace kestrune;
using RecipeChanges::Section;

namespace {

// What the application model does with the session's save signals: counts saves and turns the
// first failure of a run into its alert.
struct FakeAppModel {
    // Saves that reported success. The tests read it together with failedSaves, since the flag
    // carried by saveFinished decides which of the two goes up.
    int saves = 0;
    // Failures announced through saveFailed. It can stay below failedSaves, because a run of
    // failing saves is expected to be announced once.
    int failures = 0;
    int failedSaves = 0; // every failed save, alerted or not
    // Empty until the first announced failure and not cleared afterwards, so a test can tell "no
    // alert so far" from an alert with some text.
    std::optional<QString> alertTitle;
    std::optional<QString> alertMessage;
    // Context object of both connections. As the last member it is destroyed first, which cuts the
    // connections before the counters their lambdas write to are gone.
    QObject receiver;

    // May be called for several sessions in one test; their saves and failures then add up in the
    // same counters. The lambdas hold this object's address, so it has to stay where it is while a
    // session is connected.
    void attach(EditSession& session)
    {
        // The conditional picks one of the two counters by reference and the increment applies to
        // that one alone.
        QObject::connect(&session, &EditSession::saveFinished, &receiver,
                         [this](bool success) { ++(success ? saves : failedSaves); });
        QObject::connect(&session, &EditSession::saveFailed, &receiver, [this](const std::exception_ptr& error) {
            ++failures;
            alertTitle = QStringLiteral("This edit could not be saved");
            alertMessage = QStringLiteral("It stays open so nothing is lost. Free up some disk space, then try again.") +
                           QLatin1Char('\n') + LookFileError::message(error);
        });
    }
};

// Gives each test its own catalog and its own folder of originals. Sessions are locals of the test
// bodies, so they are destroyed before TearDown closes the catalog they were made with.
class EditSessionTests : public ::testing::Test {
protected:
    // Runs once, ahead of the first test's SetUp. The settings path has to be in place before a
    // QSettings object is created, because Qt applies it only to objects made afterwards.
    static void SetUpTestSuite()
    {
        // Settings of this run go to a folder of its own, never the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((LibraryPaths::root() / "Settings").string()));
        LibraryPaths::ensure();
    }

    void SetUp() override
    {
        // The process id keeps test programs running side by side apart, and the counter does the
        // same for tests within one process, giving names such as "session-4711-0" and
        // "session-4711-1".
        static std::atomic<int> counter{0};
        folderName = "session-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        std::filesystem::create_directories(LibraryPaths::originals() / folderName);
        // The store lies next to the other library folders and carries the folder's name, which is
        // all TearDown needs to find its files again.
        context = CatalogContext::open(LibraryPaths::root() / (folderName + ".store"));
    }

    void TearDown() override
    {
        // The catalog is closed before its files are removed, so nothing is still open on them.
        context.reset();
        std::filesystem::remove_all(LibraryPaths::originals() / folderName);
        // The suffixes with "-wal" and "-shm" are SQLite's companion files. They need not exist at
        // this point: removing a missing file just returns false.
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (folderName + suffix));
        // This setting and the store pointer below outlive a test, so they are put back here. The
        // pointer may still hold the address of a LookStore that was a local of the test body just
        // finished.
        QSettings().remove("raw.lensCorrection");
        LookBakerPersist::store = nullptr;
    }

    // A JPEG in the test library's Originals: one colour, or a gradient when `solid` is empty.
    std::filesystem::path writeJPEG(const std::string& name, int width, int height,
                                    std::optional<std::array<std::uint8_t, 3>> solid = std::nullopt)
    {
        // The picture is built in memory and then encoded as JPEG, which is lossy. Tests therefore
        // compare with the decoded picture or allow a tolerance, and don't expect these exact
        // values back.
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                if (solid) {
                    p[0] = (*solid)[0], p[1] = (*solid)[1], p[2] = (*solid)[2];
                } else {
                    // Red runs from 0 at the left edge to 255 at the right: at width 320 the last
                    // column gives 319 * 255 / 319 = 255. The max keeps a picture one pixel wide
                    // from dividing by zero.
                    p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                    p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
                    p[2] = 96;
                }
                p[3] = 255;
            }
        const auto path = LibraryPaths::originals() / folderName / name;
        imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.95);
        return path;
    }

    // Stores only the record; the file of that name has to be written separately. The recorded
    // type stays "public.jpeg" even with isRAW set, so a RAW case differs from the others by that
    // flag and needs no real RAW file.
    Photo* addPhoto(const std::string& name, bool isRAW = false, std::optional<EditRecipe> stored = std::nullopt)
    {
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", isRAW, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString(name));
        // The path is relative to the Originals folder, matching where writeJPEG puts its files.
        photo->setRelativePath(QString::fromStdString(folderName + "/" + name));
        if (stored)
            photo->setRecipe(*stored);
        // From here on the pointer returned by insert is the one in use, not the one passed in.
        photo = context->insert(photo);
        context->save();
        return photo;
    }

    // Returns null when no session can be made. The model is connected before anything is loaded,
    // so no save signal is missed. With withUndo false the session never learns of the undo group.
    std::unique_ptr<EditSession> open(Photo* photo, bool withUndo = true)
    {
        auto session = EditSession::make(photo, context.get());
        if (session) {
            model.attach(*session);
            if (withUndo)
                session->setUndoManager(&group);
        }
        return session;
    }

    // Waits until every queued render has been published.
    // Long enough for the renders of every effect in the sanitizer build on a loaded machine.
    static bool settle(EditSession& session, int timeoutMs = 20000)
    {
        // Both flags are polled while events are handled. The short extra wait lets events that
        // are still queued run, and the comma expression discards its result, so the function
        // returns false only when the first wait times out. The histogram is not waited for, as it
        // comes later than the frame.
        return QTest::qWaitFor([&] { return !session.isLoading() && !session.isRendering(); }, timeoutMs) &&
               (QTest::qWait(5), true);
    }

    // For photos whose file exists and can be read: the session is used without a null check. On
    // return the first frame has been published, so tests compare with the counts they find then,
    // not with zero.
    std::unique_ptr<EditSession> openLoaded(Photo* photo, bool withUndo = true)
    {
        auto session = open(photo, withUndo);
        session->load();
        // An EXPECT, because the ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->renderGeneration() >= 1; }, 5000));
        settle(*session);
        return session;
    }

    // Names both the folder of originals and the catalog's store file.
    std::string folderName;
    std::unique_ptr<CatalogContext> context;
    // Stands for the window's undo group. Tests call undo and redo on it and look at the session's
    // own stack for the effect.
    QUndoGroup group;
    FakeAppModel model;
};

// MARK: Creation and loading

TEST_F(EditSessionTests, APhotoWithoutFileLocationYieldsNoSession)
{
    // Built by hand because addPhoto would set a relative path, and the lack of one is what is
    // tested.
    auto* photo = new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), "x");
    photo = context->insert(photo);
    EXPECT_EQ(EditSession::make(photo, context.get()), nullptr);
}

TEST_F(EditSessionTests, RawLensCorrectionFollowsTheSettingOnlyWithoutAStoredRecipe)
{
    writeJPEG("a.jpg", 16, 12);
    // An empty setting means that the key is absent, which is different from a stored false.
    struct Case {
        std::optional<QVariant> setting;
        bool isRAW;
        bool stored; // a stored recipe with lens correction off
        bool expected;
    };
    // An absent key counts as on. The text "false" switches off just as a real false does, while
    // "yes" and 42 count as on. The last two rows show what overrides the setting: a stored
    // recipe, and a picture that isn't RAW.
    const Case cases[] = {
        {std::nullopt, true, false, true},       {QVariant(false), true, false, false},
        {QVariant(true), true, false, true},     {QVariant("false"), true, false, false},
        {QVariant("yes"), true, false, true},    {QVariant(42), true, false, true},
        {QVariant(true), true, true, false},     {QVariant(false), false, false, true},
    };
    for (const Case& c : cases) {
        // The value of the previous case is still stored, so an absent setting has to be removed
        // explicitly.
        QSettings settings;
        if (c.setting)
            settings.setValue("raw.lensCorrection", *c.setting);
        else
            settings.remove("raw.lensCorrection");
        std::optional<EditRecipe> stored;
        if (c.stored) {
            stored = EditRecipe();
            stored->rawLensCorrection = false;
            stored->exposure = 0.5;
        }
        auto session = EditSession::make(addPhoto("a.jpg", c.isRAW, stored), context.get());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->recipe().rawLensCorrection, c.expected)
            << (c.setting ? c.setting->toString().toStdString() : "absent") << " raw " << c.isRAW;
        // A default taken from the setting is not an edit: the session starts with its saved
        // recipe equal to the current one, and saving at once succeeds.
        EXPECT_EQ(session->saved(), session->recipe());
        EXPECT_TRUE(session->saveNow());
    }
}

TEST_F(EditSessionTests, PreviewLimitFromTheScreens)
{
    // With no screens the limit is 2560. Otherwise the largest screen counts, kept within 2048 to
    // 3600: 1440 is raised, 5120 is cut, and of 1920 and 3024 the larger is taken as it is.
    EXPECT_EQ(EditSession::previewMaxPixel(std::vector<double>{}), 2560);
    EXPECT_EQ(EditSession::previewMaxPixel({1440}), 2048);
    EXPECT_EQ(EditSession::previewMaxPixel({5120}), 3600);
    EXPECT_EQ(EditSession::previewMaxPixel({1920, 3024}), 3024);
    // The real screens differ from machine to machine, so only the range can be checked.
    const double live = EditSession::previewMaxPixel();
    EXPECT_GE(live, 2048);
    EXPECT_LE(live, 3600);
}

TEST_F(EditSessionTests, LoadingRendersPublishesAndCountsTheHistogram)
{
    writeJPEG("a.jpg", 320, 240);
    auto session = open(addPhoto("a.jpg"));
    // A session counts as loading from its creation, before load is called.
    EXPECT_TRUE(session->isLoading());
    // The picture's size isn't known yet, and a 3 by 2 shape stands in for it until loading
    // finishes.
    EXPECT_EQ(session->straightenedSize(), (Size{3, 2}));
    session->rebuild(); // nothing to render yet
    EXPECT_EQ(session->renderGeneration(), 0);

    // Set up before load, so that the count at the end covers the first frame and would show a
    // needless second one.
    QSignalSpy generations(session.get(), &EditSession::renderGenerationChanged);
    session->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->renderGeneration() == 1; }, 5000));
    EXPECT_FALSE(session->isLoading());
    ASSERT_TRUE(session->source());
    ASSERT_TRUE(session->displayImage());
    EXPECT_EQ(session->displayImage()->width(), 320);
    EXPECT_EQ(session->displayBitmap().size(), QSize(320, 240));
    {
        // The bitmap is the picture's 8-bit sRGB encoding, already in the screen's opaque format.
        const QImage& bitmap = session->displayBitmap();
        EXPECT_EQ(bitmap.format(), QImage::Format_RGB32);
        const Bitmap8 encoded = imagefile::bitmap8(*session->displayImage(), ColorSpace::sRGB);
        // Mismatches are added up and checked once; an expectation per pixel could report 320 *
        // 240 = 76800 failures. qRgb sets full alpha, so the comparison covers opacity as well.
        int differing = 0;
        for (int y = 0; y < encoded.height; ++y)
            for (int x = 0; x < encoded.width; ++x) {
                const std::uint8_t* p = encoded.pixel(x, y);
                differing += bitmap.pixel(x, y) != qRgb(p[0], p[1], p[2]);
            }
        EXPECT_EQ(differing, 0);
    }
    EXPECT_FALSE(session->displayIsProxy());
    EXPECT_EQ(session->displayFullSize(), (Size{320, 240}));
    EXPECT_EQ(session->straightenedSize(), (Size{320, 240}));
    // The histogram follows the frame after a delay. No events are handled between the wait for
    // the first frame and this line, so it can't have arrived unnoticed.
    EXPECT_FALSE(session->histogram());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->histogram().has_value(); }, 2000));
    EXPECT_EQ(generations.count(), 1);
}

TEST_F(EditSessionTests, RendersInQuickSuccessionCountOneHistogramOfTheLast)
{
    writeJPEG("a.jpg", 320, 240);
    auto session = openLoaded(addPhoto("a.jpg"));
    // The histogram of the first frame has to be out before the spy is set up, or it would be
    // counted as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->histogram().has_value(); }, 2000));
    QSignalSpy histograms(session.get(), &EditSession::histogramChanged);
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 2; });
    // The second render follows at once: both must finish within the histogram's 120 ms delay,
    // which a loaded test machine leaves little room for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isRendering(); }, 2000));
    // Two stops down after two up gives a clearly different picture, so the comparison below shows
    // which frame the histogram was counted from.
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = -2; });
    settle(*session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return histograms.count() > 0; }, 2000));
    // Longer than the 120 ms delay, so a second histogram would turn up in the count.
    QTest::qWait(200);
    EXPECT_EQ(histograms.count(), 1);
    EXPECT_EQ(session->histogram(), Histogram::compute(*session->displayImage()));

    bool ran = false;
    session->runOnSourceQueue([&ran] { ran = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 2000));
}

TEST_F(EditSessionTests, AFileThatCannotBeReadSetsTheLoadError)
{
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the session opens it.
    std::ofstream(LibraryPaths::originals() / folderName / "bad.jpg") << "not a picture";
    auto session = open(addPhoto("bad.jpg"));
    session->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isLoading(); }, 5000));
    EXPECT_EQ(session->loadError(), EditSession::loadErrorText());
    EXPECT_FALSE(session->source());
    // Gives a wrongly started render or histogram time to show up; the wait is longer than the
    // histogram's 120 ms delay.
    QTest::qWait(150);
    EXPECT_FALSE(session->displayImage());
    EXPECT_FALSE(session->histogram());
    EXPECT_EQ(session->renderGeneration(), 0);
}

TEST_F(EditSessionTests, DroppingTheSessionWhileWorkIsPendingStoresNothing)
{
    writeJPEG("a.jpg", 320, 240);
    Photo* photo = addPhoto("a.jpg");
    auto session = openLoaded(photo);
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; }); // render, histogram and save pending
    // The returned future is dropped on purpose, which leaves a colour pick under way too when the
    // session goes.
    session->color({0.5, 0.5});
    session.reset();
    // Well past the save delay, so a save timer that survived the session would have fired by now.
    // Dropping a session discards an unsaved change, so code that wants to keep it has to call
    // saveNow first.
    QTest::qWait(600);
    EXPECT_EQ(model.saves, 0);
    EXPECT_FALSE(photo->isEdited());
}

// MARK: Rendering

TEST_F(EditSessionTests, RenderRecipeFollowsTheViewSwitches)
{
    writeJPEG("a.jpg", 64, 48);
    // The session is never loaded here: the render recipe follows from the recipe and the view
    // switches alone.
    auto session = open(addPhoto("a.jpg"));
    EditRecipe r;
    r.exposure = 1;
    r.lutHash = "0123456789abcdef0123";
    r.rawLensCorrection = false;
    r.rawBoost = 40;
    r.vignette = 20;
    r.geometry.quarterTurns = 1;
    r.geometry.crop = Rect(0.1, 0.1, 0.5, 0.5);
    r.colorHighlight = ardenhue::ColorHighlight();
    session->replace(r, "Paste Adjustments");
    EXPECT_EQ(session->renderRecipe(), r);

    session->setShowOriginal(true);
    // The original keeps the geometry and the lens correction, so that the frame doesn't shift
    // when the view switches. Everything else, rawBoost included, goes back to its default.
    EditRecipe original;
    original.rawLensCorrection = false;
    original.geometry = r.geometry;
    EXPECT_EQ(session->renderRecipe(), original);
    session->setShowOriginal(false);

    Geometry draft;
    draft.straighten = 4;
    draft.flipVertical = true;
    draft.crop = Rect(0.2, 0.2, 0.3, 0.3);
    session->setIsPickingColor(true);
    // While a colour is being picked, the highlight is left out of the render, although the recipe
    // itself still has it.
    EXPECT_FALSE(session->renderRecipe().colorHighlight);
    session->setCropDraft(draft);
    session->setIsCropping(true);
    EXPECT_FALSE(session->isPickingColor()); // crop mode turns picking off
    Geometry expected = draft;
    // Crop mode renders the draft's straightening and flips but widens its crop to the whole
    // frame, so the parts outside the crop stay visible.
    expected.crop = Rect(0, 0, 1, 1);
    EXPECT_EQ(session->renderRecipe().geometry, expected);
    EXPECT_TRUE(session->renderRecipe().colorHighlight);
    EXPECT_EQ(session->straightenedSize(), (Size{3, 2})); // not loaded

    EditRecipe preview;
    preview.contrast = 50;
    session->setIsCropping(false);
    session->setPreviewRecipe(preview);
    // A preview recipe replaces the whole recipe, geometry included; nothing of r is mixed in.
    EXPECT_EQ(session->renderRecipe(), preview);
}

TEST_F(EditSessionTests, WhichAssignmentsRender)
{
    writeJPEG("a.jpg", 64, 48);
    auto session = openLoaded(addPhoto("a.jpg"));
    // Counts requests, not published frames, so a render that is abandoned on the way counts too.
    // Settling after each action keeps the steps apart.
    const auto rendersAfter = [&](auto&& action) {
        const auto before = session->renderRequestCount();
        action();
        settle(*session);
        return session->renderRequestCount() - before;
    };
    // Only the picking switch is expected to ignore an assignment of the value it already has.
    // Showing the original and the preview recipe ask for a render even when nothing changes, as
    // the next lines show.
    EXPECT_EQ(rendersAfter([&] { session->setIsPickingColor(false); }), 0);
    EXPECT_EQ(rendersAfter([&] { session->setIsPickingColor(true); }), 1);
    EXPECT_EQ(rendersAfter([&] { session->setShowOriginal(false); }), 1);
    EXPECT_EQ(rendersAfter([&] { session->setPreviewRecipe(std::nullopt); }), 1);
    EXPECT_EQ(rendersAfter([&] { session->setCropDraft(Geometry()); }), 0); // not cropping
    // Picking is still on from the second step, so entering crop mode causes one render for
    // switching it off and one for the mode itself.
    EXPECT_EQ(rendersAfter([&] { session->setIsCropping(true); }), 2); // picking turned off first
    // The draft is unchanged, but in crop mode each assignment of it renders, unlike the one made
    // before cropping.
    EXPECT_EQ(rendersAfter([&] { session->setCropDraft(session->cropDraft()); }), 1);
    EXPECT_EQ(rendersAfter([&] { session->setIsCropping(false); }), 1);
}

TEST_F(EditSessionTests, CropModeShowsTheWholeStraightenedFrame)
{
    writeJPEG("a.jpg", 200, 100);
    auto session = openLoaded(addPhoto("a.jpg"));
    session->beginCrop();
    Geometry draft = session->cropDraft();
    draft.crop = Rect(0, 0, 0.5, 0.5);
    draft.quarterTurns = 1;
    session->setCropDraft(draft);
    settle(*session);
    // The 200 by 100 picture is 100 by 200 after the quarter turn. The draft's crop to half of
    // each side is not applied yet.
    EXPECT_EQ(session->displayFullSize(), (Size{100, 200}));
    session->commitCrop();
    settle(*session);
    EXPECT_FALSE(session->isCropping());
    // Once committed, the crop takes effect: half of 100 by 200 is 50 by 100. The whole crop
    // session makes one undo step.
    EXPECT_EQ(session->displayFullSize(), (Size{50, 100}));
    EXPECT_EQ(session->undoStack().count(), 1);
    EXPECT_EQ(session->undoStack().text(0), "Crop");
    EXPECT_EQ(session->recipe().geometry, draft);
}

TEST_F(EditSessionTests, AMissingLookIsReportedUnlessTheOriginalIsShown)
{
    writeJPEG("a.jpg", 64, 48);
    auto session = openLoaded(addPhoto("a.jpg"));
    session->apply("Choose Look", [](EditRecipe& r) {
        RecipeChanges::chooseLook(r, std::string("00000000000000000000"), std::string("look"), std::string("Look"));
    });
    settle(*session);
    EXPECT_TRUE(session->isLookMissing());
    // The original's recipe names no look, so there is nothing to miss while it is shown. The flag
    // describes what is rendered, not what the recipe holds, and returns with the edited view.
    session->setShowOriginal(true);
    settle(*session);
    EXPECT_FALSE(session->isLookMissing());
    session->setShowOriginal(false);
    settle(*session);
    EXPECT_TRUE(session->isLookMissing());
}

// MARK: Changes, undo and saving

TEST_F(EditSessionTests, AnEqualChangeDoesNothing)
{
    writeJPEG("a.jpg", 64, 48);
    auto session = openLoaded(addPhoto("a.jpg"));
    // Spy and counter are read after loading, so only what the calls below cause is seen.
    QSignalSpy recipes(session.get(), &EditSession::recipeChanged);
    const auto requests = session->renderRequestCount();
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 0; });
    session->reset(Section::light);
    // The numbers of a slider are its lower bound, upper bound and default. The value is already
    // at the default, so the reset changes nothing.
    session->resetSlider({"Exposure", &EditRecipe::exposure, -4, 4, 0});
    session->setHighlightExact(true); // no highlight yet
    session->commitCrop();            // equal draft: leaves crop mode and renders, no step
    settle(*session);
    EXPECT_EQ(session->undoStack().count(), 0);
    EXPECT_EQ(recipes.count(), 0);
    EXPECT_EQ(session->renderRequestCount(), requests + 2); // commitCrop's alone: leaving crop mode, then once more
    EXPECT_FALSE(session->isSavePending());
}

TEST_F(EditSessionTests, TwoChangesApartAreSavedOnceAfterTheSecond)
{
    writeJPEG("a.jpg", 64, 48);
    Photo* photo = addPhoto("a.jpg");
    auto session = openLoaded(photo);
    // The loaded record's version, against which the single increase for two changes is checked
    // below.
    const auto version = photo->editVersion();
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    // Shorter than the save delay, so the second change arrives while the first is still waiting
    // to be saved.
    QTest::qWait(200);
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 2; });
    QElapsedTimer clock;
    clock.start();
    // By now about 500 ms have passed since the first change but only 300 since the second. That
    // there is still no save shows that the second change started the delay afresh.
    QTest::qWait(300);
    EXPECT_EQ(model.saves, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.saves == 1; }, 2000));
    // The clock started after the second change. A delay counted from the first would have ended
    // some 200 ms earlier and failed this bound.
    EXPECT_GE(clock.elapsed(), 390);
    // Long enough for another delay to run out, so a save scheduled by the first change on its own
    // would show up.
    QTest::qWait(450);
    EXPECT_EQ(model.saves, 1);
    EXPECT_EQ(photo->recipe().exposure, 2);
    EXPECT_EQ(photo->editVersion(), version + 1);
    EXPECT_TRUE(photo->editDate());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(session->saved(), session->recipe());
}

TEST_F(EditSessionTests, ASliderDragIsOneStepAndOneSave)
{
    writeJPEG("a.jpg", 64, 48);
    Photo* photo = addPhoto("a.jpg");
    auto session = openLoaded(photo);
    const RecipeChanges::Slider exposure{"Exposure", &EditRecipe::exposure, -4, 4, 0};
    QSignalSpy recipes(session.get(), &EditSession::recipeChanged);
    for (int i = 1; i <= 12; ++i) {
        session->slide(exposure, i * 0.1);
        // Handles events between the steps, as in a real drag, so that frames can be published
        // while it goes on.
        QTest::qWait(2);
    }
    // Each value is a change of its own for listeners, even though the drag hasn't recorded a step
    // or scheduled a save so far. The first value, 0.1, already lies outside the range in which
    // this slider snaps to 0.
    EXPECT_EQ(recipes.count(), 12);
    EXPECT_FALSE(session->isSavePending());
    EXPECT_EQ(session->undoStack().count(), 0);
    // The end of the drag records the one step, from the value before the drag to the last one,
    // and schedules the save.
    session->endSlide(exposure);
    EXPECT_EQ(session->undoStack().count(), 1);
    EXPECT_EQ(session->undoStack().undoText(), "Exposure");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.saves == 1; }, 2000));
    settle(*session);
    EXPECT_FALSE(session->displayIsProxy());
    // Compared with a tolerance of a few units in the last place, because 12 * 0.1 doesn't come
    // out as exactly 1.2 in binary.
    EXPECT_DOUBLE_EQ(photo->recipe().exposure, 1.2);

    group.undo();
    EXPECT_EQ(session->recipe().exposure, 0);
    EXPECT_EQ(session->undoStack().redoText(), "Exposure");
    group.redo();
    EXPECT_DOUBLE_EQ(session->recipe().exposure, 1.2);
    // The undo, redo and undo follow each other without events being handled in between, so
    // together they lead to a single further save.
    group.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.saves == 2; }, 2000));
    // Storing a recipe equal to the default leaves the photo unedited, so undoing everything
    // clears the edit from the record as well.
    EXPECT_FALSE(photo->isEdited()); // back at the default recipe

    EXPECT_EQ(group.stacks().size(), 1);
    session.reset(); // closing the editor drops the session's steps with it
    EXPECT_TRUE(group.stacks().isEmpty());
}

// The release asks for the settled frame while a drag frame (every effect on, from the reduced
// picture) is still rendering: that render stops at its next step and is never shown, so the one
// frame published is the settled one.
TEST_F(EditSessionTests, TheReleaseAbandonsTheDragFrameStillRendering)
{
    writeJPEG("large.jpg", 2048, 1366);
    Photo* photo = addPhoto("large.jpg");
    auto session = openLoaded(photo);
    EditRecipe heavy;
    heavy.noiseReduction = 40;
    heavy.dehaze = 30;
    heavy.shadows = 25;
    heavy.clarity = 30;
    heavy.sharpen = 40;
    heavy.colorHighlight = ardenhue::ColorHighlight(0.8, 0.25, 0.2, false, 60, 40);
    heavy.vignette = 30;
    heavy.grain = 30;
    session->replace(heavy, "Paste Adjustments");
    // The pasted recipe's own frame has to be out before the spy is set up, so that just the
    // frames of the drag and its release are counted.
    ASSERT_TRUE(settle(*session));
    QSignalSpy frames(session.get(), &EditSession::displayImageChanged);
    const RecipeChanges::Slider exposure{"Exposure", &EditRecipe::exposure, -4, 4, 0};
    session->slide(exposure, 0.5);
    // Long enough for the drag frame's render to start, far shorter than it takes; no events are
    // handled meanwhile, so nothing can be published yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    session->endSlide(exposure);
    ASSERT_TRUE(settle(*session));
    EXPECT_EQ(frames.count(), 1);
    EXPECT_FALSE(session->displayIsProxy());
    // The frame on screen belongs to the newest request, so nothing older was published over it.
    EXPECT_EQ(session->shownRequest(), session->renderRequestCount());
}

// Once drag frames are known to be quick, the release shows the drag's last value from the
// reduced picture (the frame in flight is not abandoned), then the settled frame.
TEST_F(EditSessionTests, AfterQuickDragFramesTheReleaseShowsTheLastValueThenTheSettledFrame)
{
    writeJPEG("large.jpg", 2048, 1366);
    auto session = openLoaded(addPhoto("large.jpg"));
    session->setQuickDragFrameLimit(1e9); // every drag frame counts as quick, whatever the build
    const RecipeChanges::Slider exposure{"Exposure", &EditRecipe::exposure, -4, 4, 0};
    session->slide(exposure, 0.25);
    // Without a finished drag frame there is no measured time, and the release would not know that
    // drag frames are quick.
    ASSERT_TRUE(settle(*session)); // one drag frame finished: its time is known
    ASSERT_TRUE(session->displayIsProxy());
    std::vector<bool> shown; // whether each frame shown is a reduced one
    // The flag is read as each frame is announced, because afterwards only the last frame's value
    // would be left to see.
    QObject::connect(session.get(), &EditSession::displayImageChanged, session.get(),
                     [&] { shown.push_back(session->displayIsProxy()); });
    session->slide(exposure, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // its render starts
    session->endSlide(exposure);
    ASSERT_TRUE(settle(*session));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0]);
    EXPECT_FALSE(shown[1]);
    EXPECT_EQ(session->shownRequest(), session->renderRequestCount());
    EXPECT_EQ(session->recipe().exposure, 0.5);
}

// Given the size the canvas fits pictures to, each frame also comes with its bitmap scaled there in
// the background (larger for the reduced drag frames, smaller for the settled one); a size of
// another shape gets none.
TEST_F(EditSessionTests, FramesComeWithTheirBitmapScaledToTheFittedSize)
{
    writeJPEG("large.jpg", 2048, 1366);
    auto session = openLoaded(addPhoto("large.jpg"));
    // Scales whatever bitmap is shown with the same function and expects identical pixels, so it
    // serves reduced and settled frames alike. The ASSERT leaves only this lambda, not the test.
    const auto expectFitted = [&](QSize size) {
        ASSERT_FALSE(session->displayBitmap().isNull());
        EXPECT_EQ(session->displayFittedBitmap(), scaledBitmap(session->displayBitmap(), size));
    };
    // The same shape as the picture up to rounding: 1366 * 1500 / 2048 is about 1000.5, so a
    // height of 1000 has to be accepted as a match.
    session->setFittedBitmapSize(QSize(1500, 1000));
    session->apply("Contrast", [](EditRecipe& r) { r.contrast = 20; });
    ASSERT_TRUE(settle(*session));
    expectFitted(QSize(1500, 1000));

    const RecipeChanges::Slider exposure{"Exposure", &EditRecipe::exposure, -4, 4, 0};
    session->slide(exposure, 0.5);
    ASSERT_TRUE(settle(*session));
    ASSERT_TRUE(session->displayIsProxy());
    expectFitted(QSize(1500, 1000));

    // A square doesn't fit the 3 by 2 picture, so the frame comes without a fitted bitmap rather
    // than with a distorted one.
    session->setFittedBitmapSize(QSize(1500, 1500));
    session->slide(exposure, 0.75);
    ASSERT_TRUE(settle(*session));
    EXPECT_TRUE(session->displayFittedBitmap().isNull());
    // A default QSize is invalid and switches the scaling off, so the settled frame has no fitted
    // bitmap either.
    session->setFittedBitmapSize(QSize());
    session->endSlide(exposure);
    ASSERT_TRUE(settle(*session));
    EXPECT_TRUE(session->displayFittedBitmap().isNull());
}

// A colour-wheel drag renders its frames from the reduced picture, the later ones from the first
// frame's kept picture of the earlier steps: each frame shown has the pixels of a fresh render of
// that picture, and so has the settled frame after the release.
TEST_F(EditSessionTests, WheelDragFramesMatchFreshRenders)
{
    writeJPEG("large.jpg", 2000, 1334);
    auto session = openLoaded(addPhoto("large.jpg"));
    EditRecipe recipe;
    recipe.shadows = 25;
    recipe.clarity = 30;
    recipe.sharpen = 40;
    recipe.vignette = 20;
    session->replace(recipe, "Paste Adjustments");
    ASSERT_TRUE(settle(*session));
    const RenderEngine& engine = RenderEngine::shared();
    const std::shared_ptr<const Image> decoded = session->source()->image;
    ASSERT_TRUE(decoded);
    // Repeats the reduction used for drag frames, to 1280 pixels on the longer side: a picture
    // decoded at 2000 pixels gives a factor of 0.64.
    const double factor = 1280.0 / std::max(decoded->width(), decoded->height());
    const auto reduced = std::make_shared<const Image>(filters::downsampled(*decoded, factor));
    // Effects measured in pixels need the total reduction from the original, so the decoded
    // picture's own scale is multiplied by the factor.
    const double pixelScale = session->source()->scale * factor;

    const std::vector<EditSession::Color> colours = {{0.9f, 0.3f, 0.2f}, {0.9f, 0.5f, 0.2f}, {0.3f, 0.8f, 0.4f}};
    for (const EditSession::Color& colour : colours) {
        // The session isn't released between the colours, so the second and third frames belong to
        // the same drag and may reuse what the first one kept.
        session->dragHighlightColor(colour);
        ASSERT_TRUE(settle(*session));
        ASSERT_TRUE(session->displayIsProxy());
        // The arguments have to match those the session renders with, or the pixels would differ.
        // A recipe that needs no look gives an empty result, which is passed on as a null pointer;
        // otherwise the pointer refers to this local.
        const auto look = LookBaker::shared().prepared(session->renderRecipe(), false, 33);
        const auto fresh = engine.apply(session->renderRecipe(), reduced, false, pixelScale, look ? &*look : nullptr);
        ASSERT_TRUE(fresh && session->displayImage());
        // Checked before the memory comparison, which reads as many bytes from both pictures.
        ASSERT_EQ(session->displayImage()->extent(), fresh->extent());
        // A bitwise comparison without tolerance: reusing the kept picture must not change even
        // the last bit. The row stride counts floats, hence the factor of sizeof(float).
        EXPECT_EQ(std::memcmp(session->displayImage()->data(), fresh->data(),
                              fresh->rowStride() * sizeof(float) * static_cast<std::size_t>(fresh->height())),
                  0);
    }
    session->endDrag("Color Highlight");
    ASSERT_TRUE(settle(*session));
    EXPECT_FALSE(session->displayIsProxy());
    const auto look = LookBaker::shared().prepared(session->renderRecipe(), false, 33);
    // The settled frame is compared with a render of the unreduced picture at its own scale, no
    // longer with the reduced one.
    const auto settled =
        engine.apply(session->renderRecipe(), decoded, false, session->source()->scale, look ? &*look : nullptr);
    ASSERT_TRUE(settled && session->displayImage());
    ASSERT_EQ(session->displayImage()->extent(), settled->extent());
    EXPECT_EQ(std::memcmp(session->displayImage()->data(), settled->data(),
                          settled->rowStride() * sizeof(float) * static_cast<std::size_t>(settled->height())),
              0);
    EXPECT_EQ(session->undoStack().undoText(), "Color Highlight");
}

TEST_F(EditSessionTests, ADragThatEndsWhereItBeganRecordsNoStep)
{
    writeJPEG("a.jpg", 64, 48);
    auto session = openLoaded(addPhoto("a.jpg"));
    session->endDrag("Exposure"); // no drag: nothing, not even a save
    EXPECT_FALSE(session->isSavePending());
    // Changes made through live show at once but leave no step. What counts for undo is where the
    // drag began and where endDrag finds it: here 0 both times.
    session->live([](EditRecipe& r) { r.contrast = 30; });
    session->live([](EditRecipe& r) { r.contrast = 0; });
    session->endDrag("Contrast");
    EXPECT_EQ(session->undoStack().count(), 0);
    // The end of a drag schedules a save even when it came back to its start. When the delay runs
    // out the recipe equals the saved one, so nothing is written and no save is counted.
    EXPECT_TRUE(session->isSavePending());
    QTest::qWait(500);
    EXPECT_EQ(model.saves, 0); // nothing to write
}

TEST_F(EditSessionTests, WithoutAnUndoManagerChangesRenderAndSave)
{
    writeJPEG("a.jpg", 64, 48);
    auto session = openLoaded(addPhoto("a.jpg"), false);
    const auto generation = session->renderGeneration();
    session->apply("Contrast", [](EditRecipe& r) { r.contrast = 10; });
    EXPECT_EQ(session->undoStack().count(), 0);
    settle(*session);
    // The change renders exactly once, even though no undo step carries it.
    EXPECT_EQ(session->renderGeneration(), generation + 1);
    EXPECT_EQ(session->displayImage()->pixel(0, 0)[3], 1.0f);
    // Saves right away and cancels the pending delayed save, so the change isn't written a second
    // time.
    EXPECT_TRUE(session->saveNow());
    EXPECT_EQ(model.saves, 1);
    EXPECT_FALSE(session->isSavePending());
}

TEST_F(EditSessionTests, SlidersSnapToTheirDefault)
{
    struct Case {
        double value, lower, upper, defaultValue, written;
    };
    // The expected values fit a snap range of 0.6 % of the slider's length, its end excluded. For
    // -100 to 100 that is 1.2, so 1.19 snaps and 1.2 stays; for -4 to 4 it is 0.048. The last row
    // snaps to a default other than 0, as 100.5 is only 0.5 away from 100.
    const Case cases[] = {
        {1.19, -100, 100, 0, 0}, {1.2, -100, 100, 0, 1.2},     {-1.19, -100, 100, 0, 0},
        {0.047, -4, 4, 0, 0},    {0.048, -4, 4, 0, 0.048},     {100.5, 0, 200, 100, 100},
    };
    // Here the default comes before the bounds, unlike in the rows of the table.
    for (const Case& c : cases)
        EXPECT_EQ(RecipeChanges::snapped(c.value, c.defaultValue, c.lower, c.upper), c.written) << c.value;

    writeJPEG("a.jpg", 16, 12);
    auto session = open(addPhoto("a.jpg"));
    const RecipeChanges::Slider contrast{"Contrast", &EditRecipe::contrast, -100, 100, 0};
    // The snapped value is what the recipe gets, so sliding to 1.19 leaves it at 0.
    session->slide(contrast, 1.19);
    EXPECT_EQ(session->recipe().contrast, 0);
    session->slide(contrast, 1.2);
    EXPECT_EQ(session->recipe().contrast, 1.2);
    session->endSlide(contrast);
    session->resetSlider(contrast);
    // One step for the drag, which went from 0 to 1.2, and one for the reset.
    EXPECT_EQ(session->undoStack().count(), 2);
    EXPECT_EQ(session->undoStack().undoText(), "Reset Contrast");
}

TEST_F(EditSessionTests, FailedSavesReportOncePerRun)
{
    writeJPEG("a.jpg", 64, 48);
    Photo* photo = addPhoto("a.jpg");
    LookStore store; // holds no cubes: persisting any look fails
    // The pointer refers to a local. It is declared before the session and so outlives it, and
    // TearDown clears the pointer for the next test.
    LookBakerPersist::store = &store;
    auto session = openLoaded(photo);
    EXPECT_TRUE(session->saveNow()); // nothing changed: the store is not asked
    // The intensity goes through 10, 20 and 30, so each round is a real change with a save attempt
    // of its own.
    for (int i = 1; i <= 3; ++i) {
        session->apply("Choose Look", [i](EditRecipe& r) {
            r.lutHash = "0123456789abcdef0123";
            r.lutIntensity = 10 * i;
        });
        EXPECT_FALSE(session->saveNow());
    }
    // Three saves fail, but only the first is announced: the later ones belong to the same run.
    EXPECT_EQ(model.failures, 1);
    EXPECT_EQ(model.failedSaves, 3);
    ASSERT_TRUE(session->saveError());
    EXPECT_EQ(model.alertTitle, "This edit could not be saved");
    EXPECT_FALSE(photo->isEdited()); // the record is not touched
    EXPECT_EQ(model.saves, 0);

    session->reset(Section::colorHighlight); // equal: still failing
    // Without a hash there is no look to persist, which removes the cause of the failures.
    session->apply("Choose Look", [](EditRecipe& r) { RecipeChanges::chooseLook(r, {}, {}, {}); });
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    EXPECT_TRUE(session->saveNow());
    // The successful save ends the run and clears the error. That is why the next failure below is
    // announced again and brings the count to two.
    EXPECT_FALSE(session->saveError());
    EXPECT_EQ(model.saves, 1);
    session->apply("Choose Look", [](EditRecipe& r) { r.lutHash = "0123456789abcdef0123"; });
    EXPECT_FALSE(session->saveNow());
    EXPECT_EQ(model.failures, 2);
}

TEST_F(EditSessionTests, ARecipeThatCannotBeStoredFailsItsSave)
{
    writeJPEG("a.jpg", 64, 48);
    Photo* photo = addPhoto("a.jpg");
    auto session = open(photo);
    // JSON has no way to write a NaN, so encoding the recipe throws, before anything reaches the
    // record.
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = std::nan(""); });
    EXPECT_FALSE(session->saveNow());
    EXPECT_EQ(model.failures, 1);
    EXPECT_EQ(model.saves, 0);
    ASSERT_TRUE(model.alertTitle);
    EXPECT_EQ(*model.alertTitle, "This edit could not be saved");
    EXPECT_TRUE(model.alertMessage->startsWith("It stays open so nothing is lost."));
    // The session keeps the original exception, so a caller can still tell its type after the save
    // has failed.
    EXPECT_THROW(std::rethrow_exception(session->saveError()), json::EncodingError);
    EXPECT_FALSE(photo->isEdited());
    // A second try fails in the same way but belongs to the same run, so it brings no second
    // alert.
    EXPECT_FALSE(session->saveNow());
    EXPECT_EQ(model.failures, 1);
}

TEST_F(EditSessionTests, ADeletedRecordIsNotWritten)
{
    writeJPEG("a.jpg", 16, 12);
    Photo* photo = addPhoto("a.jpg");
    auto session = open(photo);
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    // The record goes while a change is still waiting to be saved. The save has nothing left to
    // write to and reports success, without counting as a save.
    context->remove(photo);
    EXPECT_TRUE(session->saveNow());
    EXPECT_EQ(model.saves, 0);
}

// MARK: Full resolution

TEST_F(EditSessionTests, FullResolutionIsDecodedOnceAndRetriedAfterAFailure)
{
    writeJPEG("big.jpg", 2400, 1600);
    writeJPEG("small.jpg", 300, 200);
    auto small = openLoaded(addPhoto("small.jpg"));
    small->requestFullResolution(); // decoded whole already
    EXPECT_FALSE(small->loadingFull());

    auto session = openLoaded(addPhoto("big.jpg"));
    // A condition for the rest of the test: the first decode has to be a reduced one. At a limit
    // of 2048, for example, the scale would be 2048 / 2400, about 0.853.
    ASSERT_LT(session->source()->scale, 0.999);
    // The full size describes the picture at its original resolution, even while a smaller preview
    // is shown.
    EXPECT_EQ(session->displayFullSize(), (Size{2400, 1600}));
    session->requestFullResolution();
    EXPECT_TRUE(session->loadingFull());
    session->requestFullResolution(); // one at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->loadingFull(); }, 5000));
    ASSERT_TRUE(session->fullSource());
    settle(*session);
    EXPECT_EQ(session->displayImage()->width(), 2400);
    // The full picture is kept, so a further request starts no second decode.
    session->requestFullResolution();
    EXPECT_FALSE(session->loadingFull());

    auto again = openLoaded(addPhoto("big.jpg"));
    // The file goes after the preview has loaded, so only the full decode can fail.
    std::filesystem::remove(LibraryPaths::originals() / folderName / "big.jpg");
    again->requestFullResolution();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again->loadingFull(); }, 5000));
    EXPECT_FALSE(again->fullSource());
    settle(*again);
    EXPECT_LT(again->displayImage()->width(), 2400); // the preview again
    // With the file back, the same session succeeds: a failed decode is not remembered as final.
    writeJPEG("big.jpg", 2400, 1600);
    again->requestFullResolution(); // tried again
    EXPECT_TRUE(QTest::qWaitFor([&] { return !again->loadingFull(); }, 5000));
    EXPECT_TRUE(again->fullSource());
}

// MARK: Named changes

TEST_F(EditSessionTests, SectionResetsSetOnlyTheirFields)
{
    writeJPEG("a.jpg", 16, 12);
    auto session = open(addPhoto("a.jpg"));
    // All fields are set in one change and make up one undo step, so the later steps can be
    // counted from it.
    session->apply("Color Grading", [](EditRecipe& r) {
        r.shadowTintHue = 200;
        r.highlightTintHue = 30;
        r.shadowTintAmount = 40;
        r.highlightTintAmount = 20;
        r.tintBalance = -10;
        r.temperature = 12;
        r.exposure = 1;
        r.rawBoost = 30;
        r.rawHighlightRecovery = false;
        r.hsl[3].saturation = 20;
        r.curves.red.points = {{0, 0.1}, {1, 1}};
    });
    session->reset(Section::colorGrading);
    // The hues survive the reset. With both amounts at 0 they have no effect, and raising an
    // amount again brings back the earlier hue.
    EXPECT_EQ(session->recipe().shadowTintHue, 200);
    EXPECT_EQ(session->recipe().highlightTintHue, 30);
    EXPECT_EQ(session->recipe().shadowTintAmount, 0);
    EXPECT_EQ(session->recipe().highlightTintAmount, 0);
    EXPECT_EQ(session->recipe().tintBalance, 0);
    session->reset(Section::whiteBalance);
    EXPECT_EQ(session->recipe().temperature, 0);
    // This section covers exposure as well as temperature, but leaves the RAW settings alone.
    EXPECT_EQ(session->recipe().exposure, 0);
    EXPECT_EQ(session->recipe().rawBoost, 30);
    EXPECT_FALSE(session->recipe().rawHighlightRecovery);
    session->reset(Section::colorMix);
    session->reset(Section::curves);
    EXPECT_EQ(session->recipe().hsl, std::vector<HSLBand>(8));
    EXPECT_TRUE(session->recipe().curves.isIdentity());
    // One step for the change and one for each of the four resets, so index 1 is the first reset
    // and index 4 the last.
    EXPECT_EQ(session->undoStack().count(), 5);
    EXPECT_EQ(session->undoStack().text(4), "Reset Curves");
    EXPECT_EQ(session->undoStack().text(1), "Reset Color Grading");
}

TEST_F(EditSessionTests, FlipTable)
{
    struct Case {
        std::int64_t turns;
        bool flipH, flipV;
    };
    // After an odd number of quarter turns the picture lies on its side, so a flip that looks
    // horizontal has to toggle the stored vertical flag. At 0 and 2 turns it toggles the
    // horizontal one.
    for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, true, false}, Case{3, false, true}}) {
        Geometry g;
        g.quarterTurns = c.turns;
        g.straighten = 3.5;
        g.crop = Rect(0.1, 0.2, 0.5, 0.6);
        RecipeChanges::flipHorizontal(g);
        EXPECT_EQ(g.flipHorizontal, c.flipH) << c.turns;
        EXPECT_EQ(g.flipVertical, c.flipV) << c.turns;
        EXPECT_EQ(g.straighten, -3.5);
        // The crop is mirrored in the frame: its new left edge is 1 - 0.1 - 0.5 = 0.4. Height,
        // width and vertical position stay, while the straightening angle changes its sign.
        EXPECT_DOUBLE_EQ(g.crop.origin.x, 0.4);
        EXPECT_EQ(g.crop.origin.y, 0.2);
        EXPECT_EQ(g.crop.size, (Size{0.5, 0.6}));
        EXPECT_EQ(g.quarterTurns, c.turns);
    }
    EXPECT_STREQ(RecipeChanges::rotateName(-1), "Rotate Left");
    EXPECT_STREQ(RecipeChanges::rotateName(1), "Rotate Right");
}

TEST_F(EditSessionTests, RotatingAndFlippingWhileCroppingChangeOnlyTheDraft)
{
    writeJPEG("a.jpg", 16, 12);
    auto session = open(addPhoto("a.jpg"));
    session->rotate(-1);
    // Quarter turns stay within 0 to 3, so one turn left from 0 gives 3.
    EXPECT_EQ(session->recipe().geometry.quarterTurns, 3);
    EXPECT_EQ(session->undoStack().undoText(), "Rotate Left");
    session->flipHorizontal();
    // At three quarter turns a horizontal flip sets the vertical flag, though the step keeps the
    // name of what the user sees.
    EXPECT_TRUE(session->recipe().geometry.flipVertical);
    EXPECT_EQ(session->undoStack().undoText(), "Flip Horizontal");

    session->beginCrop();
    session->rotate(1);
    session->flipHorizontal();
    // The draft started from the recipe's three turns, and one more wraps round to 0. At an even
    // number of turns the flip then sets the horizontal flag.
    EXPECT_EQ(session->cropDraft().quarterTurns, 0);
    EXPECT_TRUE(session->cropDraft().flipHorizontal);
    EXPECT_EQ(session->recipe().geometry.quarterTurns, 3);
    // Still the two steps from before crop mode; the turn and the flip become a single third step
    // when the crop is committed.
    EXPECT_EQ(session->undoStack().count(), 2);
    session->commitCrop();
    EXPECT_EQ(session->undoStack().count(), 3);
    EXPECT_EQ(session->recipe().geometry, session->cropDraft());
    session->reset(Section::crop);
    EXPECT_EQ(session->recipe().geometry, Geometry());
}

TEST_F(EditSessionTests, ACurvePointDroppedOffTheEditorIsRemoved)
{
    const std::vector<Point> points{{0, 0}, {0.5, 0.6}, {1, 1}};
    const Rect bounds(0, 0, 200, 150);
    // A point goes when it is dropped more than 20 beyond the bounds: -21 is 21 off the left edge,
    // and 171 is 21 past the height of 150. At exactly -20 it stays, and the result is empty.
    EXPECT_EQ(RecipeChanges::withoutDroppedPoint(points, 1, {-21, 50}, bounds),
              (std::vector<Point>{{0, 0}, {1, 1}}));
    EXPECT_EQ(RecipeChanges::withoutDroppedPoint(points, 1, {100, 171}, bounds), (std::vector<Point>{{0, 0}, {1, 1}}));
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(points, 1, {-20, 50}, bounds));
    // The first and last points are never removed, however far away they are dropped, because they
    // hold the ends of the curve.
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(points, 0, {-500, 50}, bounds));
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(points, 2, {900, 50}, bounds));

    writeJPEG("a.jpg", 16, 12);
    auto session = open(addPhoto("a.jpg"));
    session->dragCurve(RecipeChanges::CurveChannel::green, points);
    session->dragCurve(RecipeChanges::CurveChannel::green, {{0, 0}, {0.5, 0.7}, {1, 1}});
    // Dropped 40 to the left, the middle point is removed. The two points left form the straight
    // line that the drag started from, so no step is recorded.
    session->endCurveDrag(RecipeChanges::CurveChannel::green, 1, {-40, 10}, bounds);
    EXPECT_TRUE(session->recipe().curves.green.isIdentity());
    EXPECT_EQ(session->undoStack().count(), 0); // back where the drag began
    session->dragCurve(RecipeChanges::CurveChannel::master, points);
    // Dropped inside the bounds, the point stays and the drag ends as an ordinary step.
    session->endCurveDrag(RecipeChanges::CurveChannel::master, 1, {10, 10}, bounds);
    EXPECT_EQ(session->recipe().curves.master.points, points);
    EXPECT_EQ(session->undoStack().undoText(), "Curves");
}

TEST_F(EditSessionTests, ColourHighlightIsCreatedWithItsDefaults)
{
    writeJPEG("a.jpg", 16, 12);
    auto session = open(addPhoto("a.jpg"));
    session->highlight({0.25f, 0.5f, 0.75f});
    ASSERT_TRUE(session->recipe().colorHighlight);
    const auto& h = *session->recipe().colorHighlight;
    EXPECT_FALSE(h.exact);
    EXPECT_EQ(h.highlight, 40);
    EXPECT_EQ(h.dim, 60);
    EXPECT_EQ(h.blue, 0.75);
    EXPECT_EQ(session->undoStack().undoText(), "Color Highlight");
    // Sets a value other than the default, to show that picking another colour below replaces only
    // the colour and keeps dim and exact.
    session->apply("Color Highlight", [](EditRecipe& r) { r.colorHighlight->dim = 10; });
    session->setHighlightExact(true);
    session->highlight({0.1f, 0.1f, 0.1f});
    EXPECT_TRUE(session->recipe().colorHighlight->exact);
    EXPECT_EQ(session->recipe().colorHighlight->dim, 10);
    // The colour arrives as floats and is stored as doubles. 0.1f is not the double 0.1, so the
    // expected value takes the same conversion; 0.75 above is exact in both.
    EXPECT_DOUBLE_EQ(session->recipe().colorHighlight->red, double(0.1f));

    EditRecipe r;
    r.lutIntensity = 0;
    RecipeChanges::chooseLook(r, std::string("0123456789abcdef0123"), std::string("a"), std::string("A"));
    // Choosing a look at intensity 0 raises it to 100, as the look would otherwise have no visible
    // effect.
    EXPECT_EQ(r.lutIntensity, 100);
    RecipeChanges::chooseLook(r, std::nullopt, std::string("a"), std::string("A"));
    // Without a hash, the asset id and name passed along are dropped too, so the recipe can't name
    // a look that it doesn't have.
    EXPECT_FALSE(r.lutHash || r.lutAssetID || r.lutName);
}

// MARK: Colour picking

TEST_F(EditSessionTests, PickSquareSides)
{
    // The values fit 0.4 % of the longer side, rounded, with halves going up, and at least 3: 6000
    // gives 24, 500 gives 2 and is raised to 3, 625 gives 2.5 and so 3, 1125 gives 4.5 and so 5.
    EXPECT_EQ(EditSession::pickSide(6000), 24);
    EXPECT_EQ(EditSession::pickSide(500), 3);
    EXPECT_EQ(EditSession::pickSide(625), 3);
    EXPECT_EQ(EditSession::pickSide(1125), 5);
}

TEST_F(EditSessionTests, PickingAveragesTheRenderedRecipe)
{
    // One colour throughout, so the average is the same wherever the square lies and any effect of
    // position shows up as a difference.
    writeJPEG("a.jpg", 120, 80, std::array<std::uint8_t, 3>{200, 100, 50});
    auto session = open(addPhoto("a.jpg"));
    // Before loading the future still finishes, with an empty result, so a caller that waits for
    // it isn't left hanging.
    auto none = session->color({0.5, 0.5});
    ASSERT_TRUE(QTest::qWaitFor([&] { return none.isFinished(); }, 2000));
    EXPECT_FALSE(none.result()); // not loaded
    session->load();
    settle(*session);

    // Both effects would change the colours read, the vignette most of all in the corners. The
    // expectations below are the plain colour, so a pick has to leave both out.
    session->apply("Vignette", [](EditRecipe& r) {
        r.vignette = 100;
        r.colorHighlight = ardenhue::ColorHighlight();
        r.colorHighlight->highlight = 100;
    });
    session->setShowOriginal(true); // plays no part
    // The centre and two opposite corners; at the corners only part of the square lies inside the
    // picture.
    for (const Point p : {Point{0.5, 0.5}, Point{0, 0}, Point{1, 1}}) {
        auto future = session->color(p);
        ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 5000));
        ASSERT_TRUE(future.result());
        const auto c = *future.result();
        // The tolerance of 0.02, about 5 of 255 levels, covers the loss from JPEG encoding.
        EXPECT_NEAR(c[0], 200 / 255.0, 0.02) << p.x;
        EXPECT_NEAR(c[1], 100 / 255.0, 0.02) << p.x;
        EXPECT_NEAR(c[2], 50 / 255.0, 0.02) << p.x;
    }
    // Unlike the vignette, exposure is part of the picked colour. Four stops push red far beyond
    // white, so the result also shows the upper limit.
    session->apply("Exposure", [](EditRecipe& r) { r.exposure = 4; });
    auto bright = session->color({0.5, 0.5});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bright.isFinished(); }, 5000));
    EXPECT_NEAR((*bright.result())[0], 1.0f, 1e-4);
    EXPECT_LE((*bright.result())[0], 1.0f); // clamped
    // Positions run from 0 to 1 in both directions. Just outside, the pick finishes without a
    // colour and is not moved to the nearest edge.
    for (const Point p : {Point{-0.01, 0.5}, Point{0.5, 1.01}}) {
        auto outside = session->color(p);
        ASSERT_TRUE(QTest::qWaitFor([&] { return outside.isFinished(); }, 5000));
        EXPECT_FALSE(outside.result());
    }
}

// The pick renders only the part of the picture around its square; the colour equals the average
// over the same square of a whole render, for every geometry and every stage with a reach.
TEST_F(EditSessionTests, APickRendersOnlyItsNeighbourhoodAndMatchesAWholeRender)
{
    // The gradient makes neighbouring pixels differ, so a square in the wrong place or a flipped
    // axis would change the average.
    const auto path = writeJPEG("texture.jpg", 900, 600);
    RenderEngine& engine = RenderEngine::shared();
    auto source = engine.openSource(path, false, std::nullopt);
    ASSERT_TRUE(source);

    EditRecipe r;
    r.exposure = 0.3;
    r.contrast = 25;
    r.noiseReduction = 30;
    r.dehaze = 40;
    r.highlights = -40;
    r.shadows = 30;
    r.clarity = 50;
    r.sharpen = 60;
    r.vignette = 50; // left out of a pick
    // The first geometry stays at its default. The others combine crops, turns, flips and
    // straightening, so that the part to render has to be traced back through each of them.
    std::vector<Geometry> geometries(4);
    geometries[1].straighten = 3;
    geometries[1].crop = Rect(0.1, 0.15, 0.7, 0.6);
    geometries[2].quarterTurns = 1;
    geometries[2].flipHorizontal = true;
    geometries[2].crop = Rect(0.2, 0, 0.5, 0.9);
    geometries[3].quarterTurns = 3;
    geometries[3].straighten = -7.5;
    geometries[3].flipVertical = true;
    for (std::size_t gi = 0; gi < geometries.size(); ++gi) {
        r.geometry = geometries[gi];
        EditRecipe sampled = r;
        // The reference leaves out the vignette by hand, while the pick below gets r with its
        // vignette of 50 and has to drop it itself.
        sampled.vignette = 0;
        const auto look = LookBaker::shared().prepared(sampled, false, 33);
        const auto whole = engine.apply(sampled, engine.decoded(*source, sampled), false, source->scale,
                                        look ? &*look : nullptr);
        const Rect e = whole->extent().toRect();
        for (const Point p : {Point{0.5, 0.5}, Point{0, 0}, Point{1, 0.3}, Point{0.23, 0.91}}) {
            // The side follows the size after geometry, not the source's. It is held as a double
            // so that half of an odd side keeps its fraction.
            const double side = EditSession::pickSide(std::max(e.width(), e.height()));
            // The point's y runs opposite to the rendered picture's rows, hence 1 - p.y. At 900 by
            // 600 the side is 4, so the point 0, 0 gives a square from -2, 598 to 2, 602, which
            // the intersection cuts down to 2 by 2 pixels.
            const Rect sq = Rect(e.width() * p.x - side / 2, e.height() * (1 - p.y) - side / 2, side, side)
                                .integral()
                                .intersection(e);
            const auto mean = filters::areaAverage(
                *whole, IntRect{int(sq.minX()), int(sq.minY()), int(sq.width()), int(sq.height())});
            const auto picked = EditSession::pickColor(*source, r, false, p);
            ASSERT_TRUE(picked) << gi;
            // The average is taken in linear light and only then encoded as sRGB and clamped;
            // encoding first would give another colour. The tolerance of 1e-6 leaves room for
            // rounding, but not for an effect cut off at the edge of the rendered part.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR((*picked)[c],
                            std::clamp(ardenhue::ColorMath::linearToSrgb(float(mean[c])), 0.0f, 1.0f), 1e-6)
                    << "geometry " << gi << " point " << p.x << "," << p.y << " channel " << c;
        }
    }
}

} // namespace
