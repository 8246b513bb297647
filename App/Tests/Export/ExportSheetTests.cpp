// The export sheet: its stored settings and form, and real runs over a catalog in the test
// library (order, names, failures, cancelling, the Photos branch with a fake library).
#include "CatalogWriteLock.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Export/ExportSheet.hpp"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>


#include <filesystem>
#include <set>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Gives bare file names rather than paths, so that a test can compare a whole folder with a
// literal set. Hidden files count too, so a temporary file left behind makes such a comparison
// fail.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Lists the temporary folders of Photos runs. The place comes from TMPDIR, which SetUp points at a
// private folder, so the tests can take this set before and after a run and compare the two.
std::set<std::string> photosFolders()
{
    std::set<std::string> names;
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // prefix test.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("ToPhotos-", 0) == 0)
            names.insert(entry.path().filename().string());
    return names;
}

// Stored settings outlive a test, so both SetUp and TearDown call this. A sheet setting saved
// under a key missing from this list would leak into the next test's defaults.
void clearExportSettings()
{
    QSettings settings;
    for (const char* key : {"export.format", "export.quality", "export.size", "export.p3", "export.metadata",
                            "export.useSequence", "export.prefix"})
        settings.remove(key);
}

// Plays the photo library for a sheet. Neither coroutine awaits anything, so the answers come at
// once; add returns no value for success and the message to show for a failure.
class FakePhotos : public ExportSheet::PhotosAdder {
public:
    // Set to false before a run to play a refused permission.
    bool allow = true;
    std::set<std::string> failing; // file names whose addition fails
    // Accepted files in the order of their addition. The run deletes its temporary folder
    // afterwards, so tests look at the names here and not at the files.
    std::vector<fs::path> added;

    QCoro::Task<bool> allowed() override { co_return allow; }
    QCoro::Task<std::optional<QString>> add(fs::path file) override
    {
        // A refused file returns before it is recorded, so the added list holds successes alone.
        if (failing.count(file.filename().string()))
            co_return QStringLiteral("The photo library refused the file.");
        added.push_back(file);
        co_return std::nullopt;
    }
};

// Gives each test a real catalog in a temporary folder, an AppModel and an empty destination.
// Tests add photos with addPhoto, build a sheet over their identifiers, start it and wait with
// waitForResult before they read the result.
class ExportSheetTest : public ::testing::Test {
protected:
    // The QTemporaryDir members are constructed before this runs, so the catalog and destination
    // folders lie in the ordinary temporary folder and not inside the private one. A QTemporaryDir
    // made in a test body lands in the private one.
    void SetUp() override
    {
        // A temporary folder of this test's own, so that Photos runs of tests running beside it
        // never show in its listings.
        ASSERT_TRUE(privateTemp.isValid());
        // An unset variable and an empty one both read as an empty array here; TearDown unsets the
        // variable in either case.
        oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", privateTemp.path().toLocal8Bit());
        clearExportSettings();
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(destination.isValid());
        LibraryPaths::ensure();
        storeFile = fs::path(folder.path().toStdString()) / "Catalog.store";
        context = CatalogContext::open(storeFile);
        model = std::make_unique<AppModel>();
    }

    // Takes things down in the reverse order of their use. The model goes before the context
    // because an editor session opened through it was given the context's pointer, and the short
    // wait gives queued events a turn while the context still exists.
    void TearDown() override
    {
        // Runs after every test, also when the lock was never taken or a failed assertion left it
        // held, so unlock has to accept both states.
        writeLock.unlock();
        model.reset();
        QTest::qWait(1);
        context.reset();
        clearExportSettings();
        if (oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    }

    /// A photo with a small JPEG original in the library, or without any file location.
    Photo* addPhoto(const QString& name, bool withFile = true)
    {
        // The counter makes the last argument differ between photos of the same name: the first
        // "A.jpg" gets "A.jpg0", a later one perhaps "A.jpg3". One test adds the same three names
        // several times to one catalog.
        auto* photo = context->insert(new Photo(Uuid::random(), name, "public.jpeg", false, 1,
                                                QDateTime::currentDateTimeUtc(), name + QString::number(counter++)));
        if (withFile) {
            // A fresh folder for each photo keeps originals of the same name from overwriting each
            // other.
            const QString relative = QUuid::createUuid().toString(QUuid::WithoutBraces) + "/" + name;
            const fs::path file = LibraryPaths::root() / "Originals" / relative.toStdString();
            fs::create_directories(file.parent_path());
            Bitmap8 picture(48, 32);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x) {
                    auto* p = picture.pixel(x, y);
                    // The largest values are 47 * 5 = 235 here and 31 * 7 = 217 for green, so
                    // neither gradient wraps around in its byte.
                    p[0] = std::uint8_t(x * 5);
                    p[1] = std::uint8_t(y * 7);
                    p[2] = 90;
                    p[3] = 255;
                }
            imagewriter::write(file, picture, ImageFileType::jpeg);
            // The path is relative to the Originals folder, matching how the file's place was
            // built above. A photo that never gets here has no location, and an export leaves it
            // out.
            photo->setRelativePath(relative);
        }
        return photo;
    }

    // One folder for the whole test: a second run in the same test finds the files of the first.
    // Tests that repeat the same names in a loop make a folder for each round instead.
    fs::path out() const { return fs::path(destination.path().toStdString()); }

    // Keeps the event loop turning so that the run can advance, and gives up after 60 seconds.
    // Callers assert the answer, since the headline and the failures mean nothing before the run
    // has finished.
    static bool waitForResult(ExportSheet& sheet)
    {
        return QTest::qWaitFor([&] { return sheet.finished(); }, 60000);
    }

    QTemporaryDir privateTemp;
    QByteArray oldTemp;
    QTemporaryDir folder;
    QTemporaryDir destination;
    fs::path storeFile;
    // Declared before the model, so that the model is destroyed first even where TearDown did not
    // reset them.
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    testsupport::CatalogWriteLock writeLock;
    int counter = 0;
};

// MARK: The form and its settings

TEST_F(ExportSheetTest, QualityTexts)
{
    // The pairs sit at the edges of the ranges: 0.69 is still Medium and 0.7 already High, while
    // 0.97 shows that Maximum begins below 1.
    const std::pair<double, const char*> cases[] = {{0.5, "Medium"},     {0.69, "Medium"},  {0.7, "High"},
                                                    {0.85, "Very High"}, {0.97, "Maximum"}, {1.0, "Maximum"}};
    for (const auto& [quality, text] : cases)
        EXPECT_EQ(ExportSheet::qualityText(quality), QString(text)) << quality;
    EXPECT_EQ(ExportSheet::sizeTitle(0), "Full Size");
    EXPECT_EQ(ExportSheet::sizeTitle(2048), "2048 px long edge");
}

TEST_F(ExportSheetTest, StoredSettingsReadBackAndBadValuesReadAsDefaults)
{
    QSettings settings;
    // Good and bad values are mixed on purpose of the check: each key is judged by itself, so an
    // unknown format or a negative size falls back alone and the valid metadata level, naming and
    // prefix stay.
    settings.setValue("export.format", "bmp");
    settings.setValue("export.quality", "nan");
    settings.setValue("export.size", -5);
    settings.setValue("export.p3", "yes");
    settings.setValue("export.metadata", "noLocation");
    settings.setValue("export.useSequence", "true");
    settings.setValue("export.prefix", "Trip");
    ExportSheet::Settings s = ExportSheet::Settings::load(settings);
    EXPECT_EQ(s.format, ExportFormat::jpeg);
    EXPECT_DOUBLE_EQ(s.quality, 0.9);
    EXPECT_EQ(s.sizeChoice, 0);
    EXPECT_FALSE(s.displayP3);
    EXPECT_EQ(s.metadata, ExportMetadata::noLocation);
    EXPECT_TRUE(s.useSequence);
    EXPECT_EQ(s.prefix, "Trip");

    // A positive size that is none of the six is used as stored and gets an entry of its own.
    settings.setValue("export.size", 1234);
    // The six standard sizes plus the stored 1234 make the seven entries expected below.
    ExportSheet sheet(*model, context.get(), {});
    EXPECT_EQ(sheet.settings().sizeChoice, 1234);
    EXPECT_EQ(sheet.sizePicker()->count(), 7);
    EXPECT_EQ(sheet.sizePicker()->currentText(), "1234 px long edge");
}

TEST_F(ExportSheetTest, FormRowsFollowFormatAndNamingAndSettingsCarryIntoTheNextSheet)
{
    {
        // The inner block destroys this sheet before the next one is built, so what the second
        // sheet shows can have come through the stored settings alone.
        ExportSheet sheet(*model, context.get(), {Uuid::random()});
        EXPECT_TRUE(sheet.qualityRowVisible());
        EXPECT_FALSE(sheet.prefixRowVisible());
        // Moves the slider as a user's key would, so the sheet's own handler has to pick the value
        // up; the wait lets the change be processed.
        sheet.qualitySlider()->triggerAction(QAbstractSlider::SliderToMaximum);
        QTest::qWait(1);
        EXPECT_DOUBLE_EQ(sheet.settings().quality, 1.0);
        // Setting the index from code does not emit activated, which Qt reserves for a user's
        // choice, so the test emits it by hand. The later picks emit the signal without moving the
        // picker, so the index carried by the signal is what has to count.
        sheet.formatPicker()->setCurrentIndex(2);
        emit sheet.formatPicker()->activated(2); // TIFF
        EXPECT_FALSE(sheet.qualityRowVisible());
        EXPECT_DOUBLE_EQ(sheet.settings().quality, 1.0);
        emit sheet.formatPicker()->activated(1); // HEIC: the quality comes back as it was
        EXPECT_TRUE(sheet.qualityRowVisible());

        emit sheet.namePicker()->activated(1);
        EXPECT_TRUE(sheet.prefixRowVisible());
        sheet.prefixField()->setFocus();
        QTest::keyClicks(sheet.prefixField(), "Rome");
        // Going back to original names hides the prefix row but must not clear the prefix: it is
        // still "Rome" in the next sheet.
        emit sheet.namePicker()->activated(0);
        EXPECT_FALSE(sheet.prefixRowVisible());
        EXPECT_EQ(sheet.settings().prefix, "Rome");
        // Index 3 of the size picker is 2048 pixels, index 1 of the profile picker Display P3 and
        // index 2 of the metadata picker the level that removes everything, as the next sheet's
        // settings confirm.
        emit sheet.sizePicker()->activated(3);
        emit sheet.profilePicker()->activated(1);
        emit sheet.metadataPicker()->activated(2);
    }
    ExportSheet next(*model, context.get(), {Uuid::random()});
    EXPECT_EQ(next.settings().format, ExportFormat::heic);
    EXPECT_DOUBLE_EQ(next.settings().quality, 1.0);
    EXPECT_EQ(next.settings().prefix, "Rome");
    EXPECT_FALSE(next.settings().useSequence);
    EXPECT_EQ(next.settings().sizeChoice, 2048);
    EXPECT_TRUE(next.settings().displayP3);
    EXPECT_EQ(next.settings().metadata, ExportMetadata::none);
    // What a fresh reader of the settings sees.
    QSettings fresh;
    fresh.sync();
    EXPECT_EQ(fresh.value("export.format").toString(), "heic");
    EXPECT_EQ(fresh.value("export.p3").toString(), "true");
    EXPECT_EQ(fresh.value("export.size").toInt(), 2048);
}

TEST_F(ExportSheetTest, AnEmptyListDisablesBothStartsAndCancelStillCloses)
{
    QWidget window;
    window.show();
    // A photo library is supplied, so the empty list is the one reason left for the Photos button
    // to be disabled. The sheet belongs to the window, which deletes it.
    auto* sheet = new ExportSheet(*model, context.get(), {}, &window, std::make_shared<FakePhotos>());
    sheet->open();
    EXPECT_EQ(sheet->countText(), "0 photos");
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    EXPECT_FALSE(sheet->photosButton()->isEnabled());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // The sheet is read after the click, so cancelling may hide it but must not delete it on the
    // spot.
    EXPECT_FALSE(sheet->isVisible());
    // The opposite case: two photos but no library. The identifiers match nothing in the catalog,
    // so the count text reflects the list given and not the photos found.
    ExportSheet one(*model, context.get(), {Uuid::random(), Uuid::random()});
    EXPECT_EQ(one.countText(), "2 photos");
    EXPECT_FALSE(one.photosButton()->isEnabled()) << "no photo library to add to";
}

TEST_F(ExportSheetTest, TheFolderChooserShowsItsTexts)
{
    ExportSheet sheet(*model, context.get(), {Uuid::random()});
    sheet.show();
    sheet.chooseFolder();
    // The chooser is found by its object name below the sheet, so it must stay a child of the
    // sheet under this name. chooseFolder returns while the dialog is still open; a blocking
    // dialog would hang the test here.
    auto* dialog = sheet.findChild<QFileDialog*>("exportFolderDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Choose where to save the exported photos.");
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Export");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
}

// MARK: Runs

TEST_F(ExportSheetTest, AMissingLookFailsOnePhotoAndTheOthersExport)
{
    Photo* a = addPhoto("A.jpg");
    Photo* b = addPhoto("B.jpg");
    Photo* c = addPhoto("C.jpg");
    EditRecipe recipe;
    // Nothing in this test supplies a look with this hash, so rendering B fails while A and C have
    // plain recipes.
    recipe.lutHash = "0123456789abcdef0123";
    b->setRecipe(recipe);
    context->save();
    ExportSheet sheet(*model, context.get(), {a->id(), b->id(), c->id()});
    std::vector<int> progress;
    QObject::connect(&sheet, &ExportSheet::progressed, [&](int done) { progress.push_back(done); });
    sheet.start(out());
    // start returns while the run is still going, and the form must be locked by then, not after
    // the first photo.
    EXPECT_TRUE(sheet.running());
    EXPECT_FALSE(sheet.form()->isEnabled());
    EXPECT_FALSE(sheet.exportButton()->isEnabled());
    ASSERT_TRUE(waitForResult(sheet));
    // Progress counts the photos dealt with, failed ones included: it reaches 3 although two files
    // were written.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sheet.headline(), "Exported 2 photos");
    EXPECT_EQ(sheet.resultSymbol(), "exclamationmark.triangle");
    EXPECT_EQ(sheet.failureText(),
              "B.jpg: The look used on this photo is missing. Choose another look and export again.");
    EXPECT_EQ(listing(out()), (std::set<std::string>{"A.jpg", "C.jpg"}));
    EXPECT_TRUE(sheet.revealButton()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.revealButton()->isEnabled());

    QList<QUrl> revealed;
    reveal::strategy() = reveal::Strategy{[&](const QList<QUrl>& items, std::function<void()>) { revealed = items; },
                                          [](const QUrl&) { return true; }};
    QTest::mouseClick(sheet.revealButton(), Qt::LeftButton);
    reveal::resetStrategy();
    // The failed photo has no file, so two items are revealed and not three.
    EXPECT_EQ(revealed.size(), 2);
}

TEST_F(ExportSheetTest, SequentialNamesFollowTheListOrderAndSkipPhotosWithoutAFile)
{
    struct Case {
        bool aHasFile;
        QString prefix;
        std::set<std::string> names;
    };
    // A number is the place in the list plus one. The list is C, A, B, so in the second case A's
    // missing file leaves 002 unused and B keeps 003. In the third case the empty prefix falls
    // back to "Photo".
    const Case cases[] = {
        {true, "Trip", {"Trip 001.jpg", "Trip 002.jpg", "Trip 003.jpg"}},
        {false, "Trip", {"Trip 001.jpg", "Trip 003.jpg"}},
        {true, "", {"Photo 001.jpg", "Photo 002.jpg", "Photo 003.jpg"}},
    };
    for (const Case& c : cases) {
        // The first two cases write equal names; in a shared folder the second would meet taken
        // names and get different ones.
        QTemporaryDir into;
        Photo* A = addPhoto("A.jpg", c.aHasFile);
        Photo* B = addPhoto("B.jpg");
        Photo* C = addPhoto("C.jpg");
        context->save();
        // The sheet loads its settings when it is constructed, so they are stored before that.
        QSettings().setValue("export.useSequence", true);
        QSettings().setValue("export.prefix", c.prefix);
        // The order differs from the order of insertion, so numbering by catalog order would not
        // pass.
        ExportSheet sheet(*model, context.get(), {C->id(), A->id(), B->id()});
        std::vector<fs::path> written;
        sheet.start(into.path().toStdString());
        ASSERT_TRUE(waitForResult(sheet));
        EXPECT_EQ(listing(into.path().toStdString()), c.names) << c.prefix.toStdString();
        // C came first: its picture is the one under 001.
        ASSERT_FALSE(sheet.exported().empty());
        EXPECT_EQ(sheet.exported().front().filename().string(),
                  (c.prefix.isEmpty() ? "Photo" : c.prefix.toStdString()) + " 001.jpg");
        // A photo without a file is left out, which is not counted as a failure.
        EXPECT_EQ(sheet.failures().size(), 0);
    }
}

TEST_F(ExportSheetTest, CancelOrEscapeDuringThePhotoInFlightFinishesItAndStartsNoOther)
{
    for (bool escape : {false, true}) {
        QTemporaryDir into;
        std::vector<Uuid> ids;
        for (int i = 0; i < 5; ++i)
            ids.push_back(addPhoto(QString("P%1.jpg").arg(i))->id());
        context->save();
        QWidget window;
        window.show();
        auto* sheet = new ExportSheet(*model, context.get(), ids, &window);
        sheet->open();
        // The sheet is also the connection's context object, so the handler cannot run after the
        // sheet is gone. It acts on the first report alone; the report of photo 2 must not send a
        // second click or key.
        QObject::connect(sheet, &ExportSheet::progressed, sheet, [&, sheet](int done) {
            if (done != 1)
                return;
            // The loop has already started photo 2 when this runs.
            QTimer::singleShot(0, sheet, [&, sheet] {
                // Still one photo done, although the second is already under way: the state in
                // which cancelling is tested.
                EXPECT_EQ(sheet->done(), 1);
                if (escape)
                    QTest::keyClick(sheet, Qt::Key_Escape);
                else
                    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
            });
        });
        sheet->start(into.path().toStdString());
        ASSERT_TRUE(waitForResult(*sheet));
        EXPECT_TRUE(sheet->isVisible()) << "cancelling keeps the sheet for its result";
        EXPECT_EQ(sheet->headline(), "Exported 2 photos");
        // P0 was done and P1 was in flight when the cancel came, so both are whole files; P2 to P4
        // were never started.
        EXPECT_EQ(listing(into.path().toStdString()), (std::set<std::string>{"P0.jpg", "P1.jpg"}));
        // The same key now closes the sheet: during a run Escape cancels, after it Escape
        // dismisses the result.
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_FALSE(sheet->isVisible());
    }
}

TEST_F(ExportSheetTest, SkippedAndUnmatchedPhotosShrinkTheRunSilently)
{
    {
        // Two photos without originals: the run ends with nothing written, yet shows the success
        // symbol because nothing failed, and there is no file to reveal.
        Photo* a = addPhoto("A.jpg", false);
        Photo* b = addPhoto("B.jpg", false);
        ExportSheet sheet(*model, context.get(), {a->id(), b->id()});
        sheet.start(out());
        ASSERT_TRUE(waitForResult(sheet));
        EXPECT_EQ(sheet.headline(), "Exported 0 photos");
        EXPECT_EQ(sheet.resultSymbol(), "checkmark.circle");
        EXPECT_FALSE(sheet.revealButton()->isEnabled());
    }
    {
        std::vector<Uuid> ids;
        for (int i = 0; i < 4; ++i)
            ids.push_back(addPhoto(QString("Q%1.jpg").arg(i))->id());
        // Four photos, one unknown identifier in the middle and one repeat make six entries. The
        // repeat is dropped, which leaves 5 in the list; the unknown one never counts as done, so
        // the last progress text is "4 of 5".
        ids.insert(ids.begin() + 2, Uuid::random());
        ids.push_back(ids.front()); // a repeated identifier counts once
        ExportSheet sheet(*model, context.get(), ids);
        EXPECT_EQ(sheet.photoIDs().size(), 5u);
        QString lastProgress;
        QObject::connect(&sheet, &ExportSheet::progressed, [&] { lastProgress = sheet.progressText(); });
        sheet.start(out());
        ASSERT_TRUE(waitForResult(sheet));
        EXPECT_EQ(lastProgress, "4 of 5");
        EXPECT_EQ(sheet.headline(), "Exported 4 photos");
    }
}

TEST_F(ExportSheetTest, AFailedEditorSaveStartsNoRunAndALaterExportKeepsItsFolder)
{
    Photo* photo = addPhoto("Edit.jpg");
    context->save();
    model->openEditor(photo, context.get());
    ASSERT_NE(model->session(), nullptr);
    // Leaves an unsaved edit in the open session. An export has to save it first, and the lock
    // taken on the store next makes that save fail.
    model->session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    writeLock.lock(storeFile);

    auto photos = std::make_shared<FakePhotos>();
    ExportSheet sheet(*model, context.get(), {photo->id()}, nullptr, photos);
    const auto before = photosFolders();
    sheet.saveToPhotos();
    // A refused start never turns finished() true, so the test waits for the Photos state, which
    // the sheet enters before the save is refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.toPhotos(); }, 5000));
    EXPECT_FALSE(sheet.running());
    EXPECT_FALSE(sheet.finished());
    EXPECT_TRUE(sheet.exportButton()->isEnabled()) << "the form stays";
    sheet.start(out());
    EXPECT_FALSE(sheet.running());

    writeLock.unlock();
    // The folder chooser's run writes into its folder and leaves it there.
    QMetaObject::invokeMethod(&sheet, [&] {
        sheet.chooseFolder();
        auto* dialog = sheet.findChild<QFileDialog*>("exportFolderDialog");
        ASSERT_NE(dialog, nullptr);
        // Emitting the signal stands for the user's choice without driving the dialog's widgets;
        // reject then closes the dialog.
        emit dialog->fileSelected(destination.path());
        dialog->reject();
    });
    ASSERT_TRUE(waitForResult(sheet));
    // The refused start had left the sheet in the Photos state. Choosing a folder has to clear it,
    // or the file would go to the library instead.
    EXPECT_FALSE(sheet.toPhotos());
    EXPECT_EQ(sheet.headline(), "Exported 1 photo");
    EXPECT_TRUE(fs::exists(out() / "Edit.jpg"));
    // The empty temporary folder of the refused start is the only one left by that start.
    for (const std::string& name : photosFolders())
        if (!before.count(name))
            fs::remove_all(fs::temp_directory_path() / name);
}

TEST_F(ExportSheetTest, ARunIntoPhotosAddsEachFileAndRemovesItsFolder)
{
    Photo* a = addPhoto("A.jpg");
    Photo* b = addPhoto("B.jpg");
    context->save();
    auto photos = std::make_shared<FakePhotos>();
    // One file is accepted and one refused, so the run must report the failure and still clean up.
    photos->failing = {"B.jpg"};
    const auto before = photosFolders();
    ExportSheet sheet(*model, context.get(), {a->id(), b->id()}, nullptr, photos);
    sheet.saveToPhotos();
    ASSERT_TRUE(waitForResult(sheet));
    EXPECT_TRUE(sheet.toPhotos());
    EXPECT_EQ(sheet.headline(), "Saved 1 photo to Photos");
    EXPECT_EQ(sheet.failureText(), "B.jpg: The photo library refused the file.");
    EXPECT_FALSE(sheet.revealButton()->isVisibleTo(&sheet));
    ASSERT_EQ(photos->added.size(), 1u);
    EXPECT_EQ(photos->added.front().filename(), "A.jpg");
    // The same set as before the run: the temporary folder is gone although one addition failed.
    EXPECT_EQ(photosFolders(), before);

    // Refused permission: the message alone, nothing written.
    auto refused = std::make_shared<FakePhotos>();
    refused->allow = false;
    ExportSheet denied(*model, context.get(), {a->id()}, nullptr, refused);
    denied.saveToPhotos();
    ASSERT_TRUE(waitForResult(denied));
    EXPECT_EQ(denied.headline(), "Saved 0 photos to Photos");
    // No photo is named as failed here, yet the refusal alone is enough for the warning symbol.
    EXPECT_EQ(denied.resultSymbol(), "exclamationmark.triangle");
    EXPECT_TRUE(denied.failureText().startsWith("Kestrune may not add to your Photos library."));
    EXPECT_FALSE(denied.revealButton()->isVisibleTo(&denied));
    EXPECT_EQ(photosFolders(), before);
}

TEST_F(ExportSheetTest, APhotosRunRemovesOnlyItsOwnTemporaryFolder)
{
    Photo* photo = addPhoto("A.jpg");
    context->save();
    model->openEditor(photo, context.get());
    model->session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    // Locking the store makes the pending edit unsavable, which is how this test brings the sheet
    // into the Photos state without a run.
    writeLock.lock(storeFile);
    auto photos = std::make_shared<FakePhotos>();
    ExportSheet sheet(*model, context.get(), {photo->id()}, nullptr, photos);
    const auto before = photosFolders();
    sheet.saveToPhotos(); // the refused save leaves the sheet in the Photos state
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.toPhotos(); }, 5000));
    // Clears away the folder of the refused start, leaving the folder made below as the one to be
    // judged.
    for (const std::string& name : photosFolders())
        if (!before.count(name))
            fs::remove_all(fs::temp_directory_path() / name);
    writeLock.unlock();

    // A folder named like the run's own, but not directly in the temporary folder, stays.
    const fs::path lookalike = out() / ("ToPhotos-" + Uuid::random().toString());
    fs::create_directories(lookalike);
    sheet.start(lookalike);
    ASSERT_TRUE(waitForResult(sheet));
    // The run did go through the Photos branch, so the file surviving below is not explained by an
    // ordinary folder export.
    EXPECT_EQ(sheet.headline(), "Saved 1 photo to Photos");
    EXPECT_TRUE(fs::exists(lookalike / "A.jpg"));
}

TEST_F(ExportSheetTest, ClosingTheSheetUnderARunIsSafe)
{
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(addPhoto(QString("R%1.jpg").arg(i))->id());
    context->save();
    auto* sheet = new ExportSheet(*model, context.get(), ids);
    sheet->start(out());
    delete sheet; // the photo in flight finishes into a run that no sheet reads
    // With the sheet deleted nothing can report the end of the run, so the test waits a fixed
    // time, during which the model and the context stay alive.
    QTest::qWait(500);
    // Zero or one file, depending on how far the first photo had come; more would mean that the
    // run went on without its sheet.
    EXPECT_LE(listing(out()).size(), 1u);
}

} // namespace
} // namespace kestrune

// Saves screenshots of the form and of the result page when KESTRUNE_SCREENSHOT_DIR names a
// folder; skipped otherwise. Run it on a display server (`QT_QPA_PLATFORM=xcb xvfb-run -a
// ExportTests --gtest_filter='ExportSheetScreenshot*'`).
namespace kestrune {
namespace {

TEST_F(ExportSheetTest, Screenshots)
{
    const char* dir = std::getenv("KESTRUNE_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "KESTRUNE_SCREENSHOT_DIR not set";
    Photo* a = addPhoto("IMG_0001.jpg");
    Photo* b = addPhoto("IMG_0002.jpg");
    Photo* c = addPhoto("IMG_0003.jpg");
    EditRecipe recipe;
    recipe.lutHash = "0123456789abcdef0123";
    // The missing look makes the middle photo fail, so the result page shows a failure line as
    // well as the count.
    b->setRecipe(recipe);
    context->save();
    QSettings().setValue("export.useSequence", true);
    QSettings().setValue("export.prefix", "Rome");
    QWidget window;
    window.resize(900, 600);
    window.show();
    auto* sheet = new ExportSheet(*model, context.get(), {a->id(), b->id(), c->id()}, &window);
    sheet->open();
    // Gives the opened sheet time to lay itself out and paint before it is grabbed.
    QTest::qWait(300);
    sheet->grab().save(QString(dir) + "/export-sheet-form.png");
    sheet->start(out());
    ASSERT_TRUE(waitForResult(*sheet));
    QTest::qWait(300);
    sheet->grab().save(QString(dir) + "/export-sheet-result.png");
}

} // namespace
} // namespace kestrune
