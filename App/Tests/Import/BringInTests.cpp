/*
 * Runs ImportCoordinator::bringIn on real files and checks three things against each other: the
 * returned outcome, the files below Originals and the entries of the import journal. A typical
 * test plants library photos on disk and in the index, creates arriving files under the source
 * folder, calls bringIn and compares. Outcomes seen here are an imported file, a duplicate of a
 * library path, or a twin attached to a library photo; failures arrive as exceptions. Index and
 * journal belong to the fixture, so successive calls within one test share them. Two further tests
 * call freePath and typeIdentifier directly, without importing.
 */
#include "ImportTestSupport.hpp"

#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::importtest;

namespace {

// Adds an index and a journal to the library folders of the base fixture, so that a test can pass
// just the arriving paths.
class BringInTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // The base runs first, so the journal is created once the library set-up is done. The
        // index is not reset here, which matters to a test that calls SetUp more than once.
        LibraryTest::SetUp();
        journal = std::make_unique<ImportJournal>(Uuid::random());
    }

    ImportOutcome bringIn(const fs::path& file, const std::optional<fs::path>& twin = std::nullopt)
    {
        return ImportCoordinator::bringIn({file, twin}, index, *journal);
    }

    /// What the journal file on disk lists.
    std::vector<ImportJournal::Entry> journalOnDisk() const
    {
        // A missing file and one that cannot be decoded both come back as an empty list. A test
        // that needs to know that no journal was written must check the path itself.
        if (!fs::exists(journal->url()))
            return {};
        return ImportJournal::decode(readBytes(journal->url())).value_or(std::vector<ImportJournal::Entry>{});
    }

    /// No staging file anywhere below Originals.
    void expectNoStaging() const
    {
        // Searches the whole relative path, so a folder with the staging suffix is reported as
        // well as a file.
        for (const std::string& file : filesBelow(originals))
            EXPECT_EQ(file.find(".importing"), std::string::npos) << file;
    }

    LibraryIndex index;
    std::unique_ptr<ImportJournal> journal;
};

// 200,007 bytes: the filler plus seven closing characters. It is no real raw image, so tests that
// use it rely on the extension for the type and on the file date for the folder.
const std::string rawBytes = std::string(200'000, 'R') + "raw one";

} // namespace

TEST_F(BringInTest, NewPairIsCopiedWholeIntoItsDatedFolder)
{
    const fs::path raw = sourceFile("Trip 2024/IMG_0001.CR3", rawBytes);
    const fs::path twin = sourceFile("Trip 2024/IMG_0001.JPG", jpegBytes(1));
    const QString folder = fileDateFolder(raw);

    const ImportOutcome outcome = bringIn(raw, twin);
    const ImportedFile* file = outcome.importedFile();
    // Stops the test here on any other outcome, because the lines below dereference the pointer.
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileName, "IMG_0001.CR3");
    EXPECT_EQ(file->relativePath, folder + "/IMG_0001.CR3");
    EXPECT_EQ(file->pairedRelativePath, folder + "/IMG_0001.JPG");
    EXPECT_EQ(file->contentType, "com.canon.cr3-raw-image");
    EXPECT_TRUE(file->isRAW);
    EXPECT_EQ(file->size, static_cast<std::int64_t>(rawBytes.size()));
    EXPECT_EQ(file->fingerprint, MetadataReader::fingerprint(raw, file->size));
    EXPECT_FALSE(file->wasInLibrary);
    EXPECT_EQ(readBytes(originals / file->relativePath.toStdString()), rawBytes);
    EXPECT_EQ(readBytes(originals / file->pairedRelativePath->toStdString()), jpegBytes(1));
    // One entry covers the pair: the photo's path, the twin's path and the photo's file name.
    EXPECT_EQ(journalOnDisk(), (std::vector<ImportJournal::Entry>{{file->relativePath, file->pairedRelativePath, "IMG_0001.CR3"}}));
    expectNoStaging();
    EXPECT_EQ(readBytes(raw), rawBytes) << "the source is never changed";
}

TEST_F(BringInTest, DecisionTableForACandidateWithATwin)
{
    const std::string arrivingTwin = jpegBytes(2);
    const std::string otherTwin = jpegBytes(3);
    struct Row {
        const char* name;
        bool fileMatches;
        // Describes the twin of the matching library photo: none at all, one with the bytes of the
        // arriving twin, or one with different bytes. It has no bearing when fileMatches is false.
        enum { none, equal, other } matchTwin;
        bool twinMatchesAPhoto;
    };
    const Row rows[] = {
        {"nothing matches: new photo with twin", false, Row::none, false},
        {"twin is a library photo: new photo without twin", false, Row::none, true},
        {"match has an equal twin: duplicate", true, Row::equal, false},
        {"match has another twin: the twin alone, a new photo", true, Row::other, false},
        {"match without twin, twin is a library photo: the twin's duplicate", true, Row::none, true},
        {"match without twin, twin new: attached", true, Row::none, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs an empty library and a new journal, so the fixture is cycled by hand. The
        // index has to be replaced separately, since SetUp leaves it alone; otherwise photos of
        // earlier rows would still match.
        TearDown();
        SetUp();
        index = LibraryIndex();
        if (row.fileMatches)
            libraryPhoto(index, "2020/01-02/IMG_1.CR3", rawBytes,
                         row.matchTwin == Row::none ? std::nullopt : std::optional<std::string>("2020/01-02/IMG_1.JPG"),
                         row.matchTwin == Row::equal ? arrivingTwin : otherTwin);
        // Same bytes under an unrelated name and folder, so a match can only come from the
        // content.
        if (row.twinMatchesAPhoto)
            libraryPhoto(index, "2019/03-04/Other.jpg", arrivingTwin);
        const fs::path raw = sourceFile("IMG_1.CR3", rawBytes);
        // The extension differs from the library twin's .JPG on purpose: the row with an equal
        // twin must be recognised by bytes, and an attached twin must keep its own .jpeg.
        const fs::path twin = sourceFile("IMG_1.jpeg", arrivingTwin);
        const QString rawFolder = fileDateFolder(raw), twinFolder = fileDateFolder(twin);
        // Taken after the library photos are planted, so a comparison with it shows exactly what
        // bringIn added or removed.
        const auto before = filesBelow(originals);

        const ImportOutcome outcome = bringIn(raw, twin);
        // The position in the table picks the expectations, so the cases below must be kept in
        // step whenever rows are inserted or reordered.
        const int rowIndex = static_cast<int>(&row - rows);
        switch (rowIndex) {
        case 0:
            ASSERT_TRUE(outcome.importedFile());
            EXPECT_EQ(outcome.importedFile()->relativePath, rawFolder + "/IMG_1.CR3");
            EXPECT_EQ(outcome.importedFile()->pairedRelativePath, rawFolder + "/IMG_1.jpeg");
            break;
        // The twin's bytes are already in the library as a photo, so the raw file goes in alone
        // and the twin is not copied a second time.
        case 1:
            ASSERT_TRUE(outcome.importedFile());
            EXPECT_EQ(outcome.importedFile()->relativePath, rawFolder + "/IMG_1.CR3");
            EXPECT_EQ(outcome.importedFile()->pairedRelativePath, std::nullopt);
            EXPECT_FALSE(fs::exists(originals / (rawFolder + "/IMG_1.jpeg").toStdString()));
            break;
        case 2:
            EXPECT_EQ(outcome, ImportOutcome::duplicate("2020/01-02/IMG_1.CR3"));
            EXPECT_EQ(filesBelow(originals), before);
            break;
        // The raw file is already there with a different twin, which must not be replaced. The
        // arriving JPEG therefore becomes a photo of its own, filed by its own date rather than
        // the raw file's.
        case 3:
            ASSERT_TRUE(outcome.importedFile());
            EXPECT_EQ(outcome.importedFile()->fileName, "IMG_1.jpeg");
            EXPECT_EQ(outcome.importedFile()->relativePath, twinFolder + "/IMG_1.jpeg");
            EXPECT_EQ(outcome.importedFile()->pairedRelativePath, std::nullopt);
            EXPECT_FALSE(outcome.importedFile()->isRAW);
            EXPECT_EQ(outcome.importedFile()->contentType, "public.jpeg");
            break;
        // The raw file matches too, yet the outcome names the photo that equals the twin, and
        // nothing is attached.
        case 4:
            EXPECT_EQ(outcome, ImportOutcome::duplicate("2019/03-04/Other.jpg"));
            EXPECT_EQ(filesBelow(originals), before);
            break;
        // The twin goes beside the library photo in 2020/01-02, not into a folder for its own
        // date.
        case 5:
            EXPECT_EQ(outcome, ImportOutcome::attached("2020/01-02/IMG_1.CR3", "2020/01-02/IMG_1.jpeg"));
            EXPECT_EQ(readBytes(originals / "2020/01-02/IMG_1.jpeg"), arrivingTwin);
            // The first path is the photo that was already in the library; only the second names a
            // newly copied file. Anything that undoes an entry has to tell the two apart.
            EXPECT_EQ(journalOnDisk(), (std::vector<ImportJournal::Entry>{
                                           {"2020/01-02/IMG_1.CR3", QString("2020/01-02/IMG_1.jpeg"), "IMG_1.CR3"}}));
            break;
        }
        // A duplicate copies nothing, so it must not leave an entry in the journal either.
        if (outcome.duplicateOf()) {
            EXPECT_TRUE(journal->entries().empty());
        }
        expectNoStaging();
    }
}

TEST_F(BringInTest, AnAttachedTwinTakesTheNextFreeNameAndNoLeadingSlashAtTheTop)
{
    libraryPhoto(index, "2020/01-02/IMG_1.CR3", rawBytes);
    // Differs from the wanted IMG_1.JPG only in case, and still counts as taken.
    writeBytes(originals / "2020/01-02/img_1.JPG", "someone else's file");
    const fs::path raw = sourceFile("IMG_1.CR3", rawBytes);
    const fs::path twin = sourceFile("IMG_1.JPG", jpegBytes(4));
    // The twin moves on to "IMG_1 2.JPG" while the photo keeps IMG_1.CR3, so the two halves of an
    // attached pair can have different base names.
    EXPECT_EQ(bringIn(raw, twin), ImportOutcome::attached("2020/01-02/IMG_1.CR3", "2020/01-02/IMG_1 2.JPG"));

    // The extra suffix makes these bytes differ from the first photo, so the match is with
    // TOP.NEF. That photo has an empty folder part, and joining it with a slash would give
    // "/TOP.HEIC".
    const std::string topBytes = rawBytes + "top";
    libraryPhoto(index, "TOP.NEF", topBytes);
    const fs::path topRaw = sourceFile("x/TOP.NEF", topBytes);
    const fs::path topTwin = sourceFile("x/TOP.HEIC", jpegBytes(5));
    EXPECT_EQ(bringIn(topRaw, topTwin), ImportOutcome::attached("TOP.NEF", "TOP.HEIC"));
    EXPECT_EQ(readBytes(originals / "TOP.HEIC"), jpegBytes(5));
}

TEST_F(BringInTest, ACataloguedPathOutsideOriginalsNeverGetsATwin)
{
    // The record points at ../outside/IMG_1.CR3, where a file with the same bytes lies.
    writeBytes(root / "outside/IMG_1.CR3", rawBytes);
    // The fingerprint is taken from the actual file, so the content does match and the path
    // leading out of Originals is the one thing that can rule the record out.
    index.add(MetadataReader::fingerprint(root / "outside/IMG_1.CR3", static_cast<std::int64_t>(rawBytes.size())),
              "../outside/IMG_1.CR3", std::nullopt);
    const fs::path raw = sourceFile("IMG_1.CR3", rawBytes);
    const fs::path twin = sourceFile("IMG_1.JPG", jpegBytes(6));
    const ImportOutcome outcome = bringIn(raw, twin);
    // The match is passed over and the pair is imported as new, instead of being attached or
    // reported as a duplicate.
    ASSERT_TRUE(outcome.importedFile());
    EXPECT_EQ(outcome.importedFile()->relativePath, fileDateFolder(raw) + "/IMG_1.CR3");
    EXPECT_EQ(filesBelow(root / "outside"), std::vector<std::string>{"IMG_1.CR3"});
}

TEST_F(BringInTest, ImportingOriginalsItselfCopiesNothing)
{
    libraryPhoto(index, "2024/01-01/A.JPG", jpegBytes(7));
    // On disk but not in the index, unlike A.JPG, so the two candidates take different routes.
    writeBytes(originals / "2024/01-01/B.JPG", jpegBytes(8));
    const auto before = filesBelow(originals);
    const auto candidates = ImportCoordinator::collect({originals});
    // The lines below rely on collect returning A.JPG before B.JPG.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(bringIn(candidates[0].url), ImportOutcome::duplicate("2024/01-01/A.JPG"));
    const ImportOutcome second = bringIn(candidates[1].url);
    ASSERT_TRUE(second.importedFile());
    // The file is catalogued where it lies: same path, no numbered copy, and wasInLibrary tells
    // the caller that it was not brought in from outside.
    EXPECT_EQ(second.importedFile()->relativePath, "2024/01-01/B.JPG");
    EXPECT_EQ(second.importedFile()->fileName, "B.JPG");
    EXPECT_TRUE(second.importedFile()->wasInLibrary);
    EXPECT_EQ(second.importedFile()->metadata.pixelWidth, 24);
    EXPECT_EQ(filesBelow(originals), before);
    EXPECT_TRUE(journal->entries().empty());
    // Checked on the path directly, because journalOnDisk gives an empty list for a journal file
    // without entries too.
    EXPECT_FALSE(fs::exists(journal->url()));
}

TEST_F(BringInTest, FreePathSkipsEveryTakenName)
{
    // Known to the index alone, with no file on disk and in lower case; the name must be skipped
    // all the same.
    index.add("k1", "2024/01-01/img_1.cr3", std::nullopt);
    writeBytes(originals / "2024/01-01/IMG_2.CR3", "on disk only");
    writeBytes(originals / "2024/01-01/img_3.cr3", "on disk in another case");
    writeBytes(originals / "2024/01-01/IMG_4.JPG", "the twin's name is taken");
    // The link points to a folder, not a photo. The name is occupied nevertheless, and a copy must
    // not be written through it.
    fs::create_symlink(root, originals / "2024/01-01/IMG_5.CR3");
    fs::create_directories(originals / "linked");
    // Lies inside Originals by name but resolves to a place above it, which a check of the path's
    // text alone would not notice.
    fs::create_symlink(root.parent_path(), originals / "linked/out");
    const QString folder = "2024/01-01";
    // The twin is given as a bare extension without a dot; freePath then needs a base name that is
    // free for both extensions.
    auto freePath = [&](const QString& f, const QString& name, std::optional<QString> twin = std::nullopt) {
        return ImportCoordinator::freePath(f, name, twin, index);
    };
    EXPECT_EQ(freePath(folder, "IMG_1.CR3"), "2024/01-01/IMG_1 2.CR3");
    EXPECT_EQ(freePath(folder, "IMG_2.CR3"), "2024/01-01/IMG_2 2.CR3");
    EXPECT_EQ(freePath(folder, "IMG_3.CR3"), "2024/01-01/IMG_3 2.CR3");
    // Only IMG_4.JPG exists, so the raw file alone may have the name. With a JPG twin, in either
    // case, the pair moves to "IMG_4 2" together.
    EXPECT_EQ(freePath(folder, "IMG_4.CR3"), "2024/01-01/IMG_4.CR3");
    EXPECT_EQ(freePath(folder, "IMG_4.CR3", "JPG"), "2024/01-01/IMG_4 2.CR3");
    EXPECT_EQ(freePath(folder, "IMG_4.CR3", "jpg"), "2024/01-01/IMG_4 2.CR3");
    EXPECT_EQ(freePath(folder, "IMG_5.CR3"), "2024/01-01/IMG_5 2.CR3");
    EXPECT_EQ(freePath(folder, "New.CR3", "JPG"), "2024/01-01/New.CR3");
    EXPECT_EQ(freePath("2030/12-31", "Later.jpg"), "2030/12-31/Later.jpg") << "a folder that does not exist yet";
    EXPECT_EQ(freePath("", "Top.jpg"), "Top.jpg");
    // Without an extension there is no dot to add.
    EXPECT_EQ(freePath(folder, "README"), "2024/01-01/README");
    // A folder that leaves Originals, by dots or through a link, yields no path at all rather than
    // an altered one.
    EXPECT_EQ(freePath("..", "x.jpg"), std::nullopt);
    EXPECT_EQ(freePath("linked/out", "x.jpg"), std::nullopt);

    // With "Run" and "Run 2" both taken, counting goes on to 3.
    index.add("k2", "2024/01-01/Run 2.jpg", std::nullopt);
    index.add("k3", "2024/01-01/Run.jpg", std::nullopt);
    EXPECT_EQ(freePath(folder, "Run.jpg"), "2024/01-01/Run 3.jpg");
}

TEST_F(BringInTest, AStaleStagingFileIsReplaced)
{
    const fs::path file = sourceFile("IMG_9.JPG", jpegBytes(9));
    const QString folder = fileDateFolder(file);
    // The staging name is the final name plus ".importing", in the same folder. The leftover does
    // not count as a taken name: the photo still becomes IMG_9.JPG, not "IMG_9 2.JPG".
    writeBytes(originals / (folder + "/IMG_9.JPG.importing").toStdString(), "left by a crash");
    const ImportOutcome outcome = bringIn(file);
    ASSERT_TRUE(outcome.importedFile());
    EXPECT_EQ(outcome.importedFile()->relativePath, folder + "/IMG_9.JPG");
    EXPECT_EQ(readBytes(originals / (folder + "/IMG_9.JPG").toStdString()), jpegBytes(9));
    expectNoStaging();
}

TEST_F(BringInTest, TheJournalEntryIsOnDiskBeforeTheCopyStarts)
{
    // A folder that cannot be removed stands at the staging name, so the copy fails at once:
    // the entry is nevertheless on disk.
    const fs::path file = sourceFile("IMG_7.JPG", jpegBytes(7));
    const QString path = fileDateFolder(file) + "/IMG_7.JPG";
    // Writing "keep" below the staging name turns that name into a folder with content, which a
    // plain remove refuses to delete.
    writeBytes(originals / (path + ".importing/keep").toStdString(), "x");
    EXPECT_THROW(bringIn(file), fs::filesystem_error);
    // The entry names the final path, not the staging one, although no file ever reached it.
    EXPECT_EQ(journalOnDisk(), (std::vector<ImportJournal::Entry>{{path, std::nullopt, "IMG_7.JPG"}}));
    EXPECT_FALSE(fs::exists(originals / path.toStdString()));
}

TEST_F(BringInTest, AnUnwritableJournalFailsTheCandidateWithNothingCopied)
{
    // With a plain file in place of the folder, no journal can be created below it. Unlike
    // withdrawn permissions, this also stops a test run as root.
    fs::remove_all(LibraryPaths::importing());
    writeBytes(LibraryPaths::importing(), "a file where the folder should be");
    const fs::path raw = sourceFile("IMG_1.CR3", rawBytes);
    const fs::path twin = sourceFile("IMG_1.JPG", jpegBytes(1));
    // Recording comes before copying, so a journal failure must end the import while Originals is
    // still empty.
    EXPECT_THROW(bringIn(raw, twin), fs::filesystem_error);
    for (const std::string& file : filesBelow(originals))
        ADD_FAILURE() << "copied: " << file;
}

TEST_F(BringInTest, AShortCopyIsRolledBack)
{
    // Kernel attribute files state a size of a page and hold fewer bytes.
    std::optional<fs::path> shortFile;
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                  "/sys/power/state", "/sys/kernel/kexec_loaded"}) {
        // With an error code, a missing path gives false instead of throwing, and the size and
        // content are looked at only for a regular file. A machine whose pages are not 4096 bytes
        // finds no candidate and skips the test.
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && fs::file_size(candidate, error) == 4096
            && readBytes(candidate).size() < 4096) {
            shortFile = candidate;
            break;
        }
    }
    if (!shortFile)
        GTEST_SKIP() << "no file whose stated size exceeds its content";
    fs::create_directories(source / "k");
    // The link lends the kernel file a photo's extension; size and bytes are those of its target,
    // so fewer bytes arrive than were announced.
    fs::create_symlink(*shortFile, source / "k/state.jpg");
    try {
        bringIn(source / "k/state.jpg");
        ADD_FAILURE() << "no error";
    } catch (const ImportCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), ImportCoordinator::Error::Kind::shortCopy);
        EXPECT_STREQ(error.what(), "The photo could not be copied completely.");
    }
    for (const std::string& file : filesBelow(originals))
        ADD_FAILURE() << "left behind: " << file;
    EXPECT_EQ(journal->entries().size(), 1u) << "the entry stays for the run to clear";
}

TEST_F(BringInTest, AFullDiskRemovesTheStagedCopyAndThrows)
{
    // A file-size limit makes the copy fail part way, as a full disk does.
    const std::string big(3 << 20, 'b');
    // Written before the limit is lowered, since the limit applies to every file this process
    // writes, the 3 MiB source included.
    const fs::path file = sourceFile("BIG.JPG", big);
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the copy can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is changed, to 1 MiB, so the copy breaks off about a third of the way
    // in. Keeping the hard limit lets an ordinary user raise the soft one again.
    rlimit limit = old;
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Holds the error until the limit and the signal handler are restored; an assertion that
    // returned earlier would leave both changed for the tests that follow.
    std::optional<fs::filesystem_error> failure;
    try {
        bringIn(file);
    } catch (const fs::filesystem_error& error) {
        failure = error;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(failure);
    // Shows that the copy failed because of the limit and not for some other reason.
    EXPECT_EQ(failure->code(), std::errc::file_too_large);
    for (const std::string& left : filesBelow(originals))
        ADD_FAILURE() << "left behind: " << left;
    EXPECT_EQ(readBytes(file), big);
}

TEST_F(BringInTest, AReadOnlySourceGivesAWritableCopy)
{
    const fs::path file = sourceFile("Locked.jpg", jpegBytes(11));
    // Taking over this mode unchanged would leave a library file that its owner cannot write to.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ImportOutcome outcome = bringIn(file);
    ASSERT_TRUE(outcome.importedFile());
    const auto perms = fs::status(originals / outcome.importedFile()->relativePath.toStdString()).permissions();
    EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);
    // Write access is added to the copy only; the source must keep its mode.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(BringInTest, TheDatedFolderComesFromCaptureDateElseFileDateElseToday)
{
    // Carries a capture date, whereas the next file has none and falls back to its file date.
    const fs::path dated = sourceFile("Dated.jpg", jpegBytes(12, "2019:07:04 10:00:00"));
    const fs::path undated = sourceFile("Undated.jpg", jpegBytes(13));
    EXPECT_EQ(bringIn(dated).importedFile()->relativePath, "2019/07-04/Dated.jpg");
    EXPECT_EQ(bringIn(undated).importedFile()->relativePath, fileDateFolder(undated) + "/Undated.jpg");

    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime created(QDate(2001, 2, 3), QTime(12, 0));
    EXPECT_EQ(ImportCoordinator::datedFolder(std::nullopt, std::nullopt, now), now.toString("yyyy/MM-dd"));
    EXPECT_EQ(ImportCoordinator::datedFolder(std::nullopt, created, now), "2001/02-03");
    // The capture date wins over the creation date. At 23:00 on the last day of the year, a shift
    // of one hour forward would already show as 2000/01-01.
    EXPECT_EQ(ImportCoordinator::datedFolder(QDateTime(QDate(1999, 12, 31), QTime(23, 0)), created, now), "1999/12-31");
    // These arguments are present but invalid dates, which is not the same as nullopt. Each is
    // passed over, and with no valid date for today either, the fixed folder is used.
    EXPECT_EQ(ImportCoordinator::datedFolder(QDateTime(), QDateTime(), QDateTime()), "2000/01-01");
}

TEST_F(BringInTest, BadInputFailsThatCandidateAloneAndLeavesNothingHalfMade)
{
    const fs::path empty = sourceFile("Empty.jpg", "");
    try {
        bringIn(empty);
        ADD_FAILURE() << "an empty file was imported";
    } catch (const ImportCoordinator::Error& error) {
        EXPECT_EQ(error.kind(), ImportCoordinator::Error::Kind::emptyFile);
    }
    EXPECT_THROW(bringIn(source / "vanished.jpg"), fs::filesystem_error);
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a missing check would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((source / "pipe.jpg").c_str(), 0644), 0);
    EXPECT_THROW(bringIn(source / "pipe.jpg"), fs::filesystem_error) << "a named pipe is refused, not waited on";
    // A twin that cannot be read fails the whole pair; the good raw file is not imported without
    // it.
    EXPECT_THROW(bringIn(sourceFile("IMG_2.CR3", rawBytes), source / "pipe.jpg"), fs::filesystem_error);
    // Root can read files regardless of their permission bits, so the check means something only
    // for other users.
    if (::geteuid() != 0) {
        const fs::path closed = sourceFile("Closed.jpg", jpegBytes(14));
        fs::permissions(closed, fs::perms::none);
        EXPECT_THROW(bringIn(closed), fs::filesystem_error);
    }
    for (const std::string& left : filesBelow(originals))
        ADD_FAILURE() << "left behind: " << left;
    // All the failures above share one journal, so this covers each of them. The sources are
    // checked before an entry is written, unlike a short copy, which shows up afterwards and
    // leaves its entry.
    EXPECT_TRUE(journal->entries().empty()) << "nothing was recorded for files that cannot be read";

    // Names with blanks and letters beyond ASCII, and a file that only bears a photo's name.
    const fs::path spaced = sourceFile("Été à Zürich 01.jpg", jpegBytes(15));
    const fs::path notAnImage = sourceFile("notes.jpg", "this is text, not a picture");
    const ImportOutcome first = bringIn(spaced);
    ASSERT_TRUE(first.importedFile());
    EXPECT_EQ(first.importedFile()->fileName, "Été à Zürich 01.jpg");
    EXPECT_EQ(readBytes(originals / first.importedFile()->relativePath.toStdString()), jpegBytes(15));
    const ImportOutcome second = bringIn(notAnImage);
    ASSERT_TRUE(second.importedFile());
    // The extension is enough for the import: unreadable image data gives empty metadata, not an
    // error, and the bytes are copied as they are.
    EXPECT_TRUE(second.importedFile()->metadata.isEmpty());
    EXPECT_EQ(readBytes(originals / second.importedFile()->relativePath.toStdString()), "this is text, not a picture");
    expectNoStaging();
}

TEST_F(BringInTest, ContentTypesFollowTheExtension)
{
    // Folders in the path and the case of the extension make no difference.
    EXPECT_EQ(ImportedFile::typeIdentifier("a/IMG.JPG"), "public.jpeg");
    EXPECT_EQ(ImportedFile::typeIdentifier("IMG.heic"), "public.heic");
    EXPECT_EQ(ImportedFile::typeIdentifier("IMG.DNG"), "com.adobe.raw-image");
    // An unknown extension and a missing one both fall back to the general image type.
    EXPECT_EQ(ImportedFile::typeIdentifier("IMG.xcf"), "public.image");
    EXPECT_EQ(ImportedFile::typeIdentifier("IMG"), "public.image");
}
