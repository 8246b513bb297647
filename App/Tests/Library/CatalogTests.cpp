/*
 * Runs the photo catalog against real files in a temporary folder: opening it, failing to open it
 * and starting over. A test first puts some state into the library folder, calls open(), then
 * expects either a container and no problem text, or a problem text and no container. File bytes
 * are compared afterwards to show that a failed open changed nothing. From a failure the way on is
 * another open() or startFresh(), which moves the old files aside through setAside() before a new
 * catalog is made. The last two tests reach those same calls through the buttons of the problem
 * view.
 */
#include "Library/Catalog.hpp"
#include "UI/CatalogProblemView.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// Reads in binary so that comparisons are exact to the byte. A missing file gives an empty string,
// so equality with a non-empty text also proves that the file exists.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any existing content. The temporary stream closes at the end of the statement, so the
// bytes can be read back by the next line. The parent folder must exist already, because a failed
// open is silent here.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class CatalogTest : public ::testing::Test {
protected:
    // The folder is named but not created, so a test can choose whether open() finds nothing, a
    // folder or a plain file at this path.
    void SetUp() override { root = fs::path(temp.path().toStdString()) / "Library"; }
    QTemporaryDir temp;
    fs::path root;
};

} // namespace

TEST_F(CatalogTest, OpenCreatesAnEmptyStoreWithItsCompanions)
{
    Catalog catalog(root);
    // Connected before open(), because the spy counts just the signals sent after it is made.
    QSignalSpy container(&catalog, &Catalog::containerChanged);
    EXPECT_FALSE(catalog.container());
    EXPECT_FALSE(catalog.problem());
    catalog.open();
    ASSERT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
    EXPECT_EQ(container.count(), 1);
    EXPECT_TRUE(fs::is_directory(root / "LUTs" / "References"));
    EXPECT_TRUE(fs::exists(root / "Catalog.store"));
    // In write-ahead mode SQLite keeps the -wal and -shm files beside the store while a connection
    // is open, so both are looked for while the catalog is still alive.
    EXPECT_TRUE(fs::exists(root / "Catalog.store-wal"));
    EXPECT_TRUE(fs::exists(root / "Catalog.store-shm"));
    EXPECT_FALSE(fs::exists(root / ".Catalog.store.creating"));
    EXPECT_EQ(catalog.container()->count(), 0u);
}

// A start killed while it made the catalog leaves only the hidden temporary it was making (a
// half-written file with its rollback journal); the next start replaces it with a whole catalog.
TEST_F(CatalogTest, ACatalogKilledWhileBeingMadeIsMadeAgainAtTheNextStart)
{
    fs::create_directories(root);
    const fs::path temporary = root / ".Catalog.store.creating";
    // The explicit length of 16 keeps the closing NUL that belongs to the SQLite header; without
    // it the string would end after 15 characters.
    write(temporary, std::string("SQLite format 3\0", 16) + std::string(4000, '\x5a'));
    write(temporary.string() + "-journal", std::string(512, '\xd9'));
    Catalog catalog(root);
    catalog.open();
    ASSERT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
    EXPECT_EQ(catalog.container()->count(), 0u);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(temporary.string() + "-journal"));
}

TEST_F(CatalogTest, AFileThatIsNotACatalogIsReportedAndLeftAsItWas)
{
    fs::create_directories(root);
    const std::string junk = std::string("not a catalog at all\n") + std::string(5000, 'x');
    write(root / "Catalog.store", junk);
    Catalog catalog(root);
    QSignalSpy problem(&catalog, &Catalog::problemChanged);
    catalog.open();
    EXPECT_FALSE(catalog.container());
    ASSERT_TRUE(catalog.problem());
    EXPECT_FALSE(catalog.problem()->isEmpty());
    EXPECT_EQ(problem.count(), 1);
    EXPECT_EQ(contents(root / "Catalog.store"), junk);
    // Side files here would mean that the failed open had already begun to work on a file it does
    // not own.
    EXPECT_FALSE(fs::exists(root / "Catalog.store-wal"));
    EXPECT_FALSE(fs::exists(root / "Catalog.store-shm"));

    // The same failure again changes nothing observable.
    catalog.open();
    EXPECT_EQ(problem.count(), 1);

    // Another application's SQLite database is not a catalog either.
    write(root / "Catalog.store", std::string("SQLite format 3\0", 16) + std::string(4080, '\0'));
    // The file is 16 + 4080 = 4096 bytes with a correct SQLite signature and zeros after it, so
    // recognising the signature alone is not enough to accept a store.
    const std::string foreign = contents(root / "Catalog.store");
    catalog.open();
    EXPECT_FALSE(catalog.container());
    EXPECT_EQ(contents(root / "Catalog.store"), foreign);
}

TEST_F(CatalogTest, ADamagedPageIsReportedAtOpenAndTheFileLeftAsItWas)
{
    {
        Catalog catalog(root);
        catalog.open();
        ASSERT_TRUE(catalog.container());
        // The reference is valid just as long as the catalog of this block, which must close
        // before the store's bytes are read below.
        CatalogContext& context = *catalog.container();
        for (int n = 0; n < 400; ++n) {
            // The 200-byte bookmarks alone come to 400 × 200 = 80,000 bytes, about 19 pages of 4
            // KiB, which keeps the store well above the ten pages required below.
            auto* p = new Photo(Uuid::random(), QString("IMG_%1.JPG").arg(n), "public.jpeg", false, 1000 + n,
                                QDateTime::fromMSecsSinceEpoch(1'000'000 + n, Qt::UTC), QString::number(n));
            p->setRelativePath(QString("2024/05-17/IMG_%1.JPG").arg(n));
            p->setBookmark(QByteArray(200, char(n)));
            context.insert(p);
        }
        context.save();
    }
    // The last connection closed: every page is in the store itself, the log is gone.
    const fs::path store = root / "Catalog.store";
    std::string bytes = contents(store);
    ASSERT_EQ(bytes.size() % 4096, 0u);
    const std::size_t pages = bytes.size() / 4096;
    ASSERT_GT(pages, 10u);
    // 4 KiB of random bytes inside a page in the middle of the photos.
    std::mt19937 random(3);
    // The division comes first, so the offset falls on a page boundary: 41 pages give 20 × 4096 =
    // 81,920. The fixed seed makes the damage the same in every run.
    const std::size_t offset = pages / 2 * 4096;
    for (std::size_t i = 0; i < 4096 && offset + i < bytes.size(); ++i)
        bytes[offset + i] = char(random());
    write(store, bytes);

    Catalog catalog(root);
    catalog.open();
    EXPECT_FALSE(catalog.container());
    ASSERT_TRUE(catalog.problem());
    EXPECT_TRUE(catalog.problem()->contains("damaged")) << catalog.problem()->toStdString();
    // Compared with the damaged bytes, not the original ones: open() must report the page without
    // trying to repair it.
    EXPECT_EQ(contents(store), bytes);
}

TEST_F(CatalogTest, ALogWithoutItsStoreIsNotTakenIntoANewStore)
{
    fs::create_directories(root);
    write(root / "Catalog.store-wal", "frames of an older catalog");
    Catalog catalog(root);
    catalog.open();
    EXPECT_FALSE(catalog.container());
    ASSERT_TRUE(catalog.problem());
    // The refusal has to come before a store is created, since a new store beside this log would
    // pair the two files by name.
    EXPECT_FALSE(fs::exists(root / "Catalog.store"));
    // Starting afresh sets the lone log aside and opens an empty catalog.
    catalog.startFresh();
    EXPECT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
}

TEST_F(CatalogTest, LibraryFolderThatCannotBeCreated)
{
    fs::create_directories(root.parent_path());
    // A plain file at the folder's own path makes creating the folder fail whatever the user's
    // permissions are.
    write(root, "a file where the library folder belongs");
    Catalog catalog(root);
    catalog.open();
    EXPECT_FALSE(catalog.container());
    ASSERT_TRUE(catalog.problem());
    EXPECT_NE(catalog.problem()->indexOf("could not be created"), -1) << catalog.problem()->toStdString();
}

TEST_F(CatalogTest, StartFreshWithOnlyTheStoreOrWithAllThreeFiles)
{
    fs::create_directories(root);
    write(root / "Catalog.store", "damaged");
    Catalog catalog(root);
    catalog.open();
    ASSERT_FALSE(catalog.container());
    catalog.startFresh();
    ASSERT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
    std::vector<std::string> old;
    // The stamp in the new name comes from the clock, so the old store is found by its prefix.
    // Searching backwards from position 0 can match just at the start of the name.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("Catalog-old-", 0) == 0)
            old.push_back(entry.path().filename().string());
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(contents(root / old[0]), "damaged");
    EXPECT_EQ(old[0].substr(old[0].size() - 6), ".store");

    const fs::path store = root / "Elsewhere" / "Catalog.store";
    fs::create_directories(store.parent_path());
    write(store, "s");
    write(store.string() + "-wal", "w");
    write(store.string() + "-shm", "m");
    // With a given stamp the names are predictable. The -wal and -shm endings stay behind
    // ".store", so the three files still belong together for SQLite, and the distinct one-letter
    // contents would reveal a swap.
    Catalog::setAside(store, 1'700'000'000);
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(contents(store.parent_path() / "Catalog-old-1700000000.store"), "s");
    EXPECT_EQ(contents(store.parent_path() / "Catalog-old-1700000000.store-wal"), "w");
    EXPECT_EQ(contents(store.parent_path() / "Catalog-old-1700000000.store-shm"), "m");
}

TEST_F(CatalogTest, SetAsideUndoesItsMovesWhenALaterOneFails)
{
    fs::create_directories(root);
    const fs::path store = root / "Catalog.store";
    write(store, "store");
    write(store.string() + "-wal", "wal");
    // An older copy set aside in the same second: the second move must not replace it.
    write(root / "Catalog-old-42.store-wal", "older wal");
    // The store's new name is free but the log's is taken. Stopping halfway would part the store
    // from its log, so after the exception both must be under their old names.
    EXPECT_THROW(Catalog::setAside(store, 42), fs::filesystem_error);
    EXPECT_EQ(contents(store), "store");
    EXPECT_EQ(contents(store.string() + "-wal"), "wal");
    EXPECT_EQ(contents(root / "Catalog-old-42.store-wal"), "older wal");
    EXPECT_FALSE(fs::exists(root / "Catalog-old-42.store"));

    // Through the catalog: the failure becomes the problem text and nothing is opened.
    write(root / "Catalog-old-42.store", "older store");
    // Stamp 43 is free, so this clears away the store and its log, and the damaged store written
    // next stands alone.
    Catalog::setAside(store, 43);
    write(store, "second damaged store");
    Catalog catalog(root);
    catalog.open();
    ASSERT_FALSE(catalog.container());
    // Fill every stamp of the next seconds so the set-aside collides whatever the clock says.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // If the clock reads 1,700,000,000, the stamps up to 1,700,000,004 are taken, so the collision
    // is certain as long as startFresh() runs within five seconds.
    for (auto s = now; s < now + 5; ++s)
        write(root / ("Catalog-old-" + std::to_string(s) + ".store"), "taken");
    catalog.startFresh();
    EXPECT_FALSE(catalog.container());
    ASSERT_TRUE(catalog.problem());
    EXPECT_EQ(contents(store), "second damaged store");
}

TEST_F(CatalogTest, ProblemScreenRetriesAndStartsAfresh)
{
    fs::create_directories(root);
    write(root / "Catalog.store", "damaged");
    Catalog catalog(root);
    catalog.open();
    CatalogProblemView view(&catalog);
    bool quit = false;
    QObject::connect(&view, &CatalogProblemView::quitRequested, [&] { quit = true; });
    view.resize(700, 500);
    // A child widget counts as visible only once its window is shown, which the label checks here
    // and at the end depend on.
    view.show();

    EXPECT_TRUE(view.problemLabel()->isVisible());
    EXPECT_EQ(view.problemLabel()->text(), *catalog.problem());
    EXPECT_TRUE(view.problemLabel()->wordWrap());
    EXPECT_TRUE(view.problemLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view.tryAgainButton()->text(), "Try Again");
    EXPECT_EQ(view.startFreshButton()->text(), "Start a New Catalog…");
    view.quitButton()->click();
    EXPECT_TRUE(quit);

    // Dismissing the confirmation changes nothing.
    view.startFreshButton()->click();
    // The click merely opens the confirmation; the catalog stays untouched until a button in the
    // dialog is chosen.
    ASSERT_TRUE(view.confirmFresh());
    ASSERT_TRUE(view.confirmationDialog());
    EXPECT_EQ(view.confirmationDialog()->text(), "Start a new catalog?");
    view.confirmationDialog()->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(view.confirmFresh());
    EXPECT_FALSE(catalog.container());
    EXPECT_EQ(contents(root / "Catalog.store"), "damaged");

    // A retry after the cause is gone opens the library.
    fs::remove(root / "Catalog.store");
    // With the damaged store removed, the folder looks as it does before a first start, so trying
    // again creates an empty catalog.
    view.tryAgainButton()->click();
    EXPECT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
    EXPECT_FALSE(view.problemLabel()->isVisible());
}

TEST_F(CatalogTest, ProblemScreenConfirmationStartsANewCatalog)
{
    fs::create_directories(root);
    write(root / "Catalog.store", "damaged");
    Catalog catalog(root);
    catalog.open();
    CatalogProblemView view(&catalog);
    view.startFreshButton()->click();
    ASSERT_TRUE(view.confirmationDialog());
    // The button is found by its text, which lacks the ellipsis of the button on the view. The
    // pointer stays null if the wording changes, and the assertion then stops the test before the
    // click.
    QAbstractButton* start = nullptr;
    for (auto* button : view.confirmationDialog()->buttons())
        if (button->text() == "Start a New Catalog")
            start = button;
    ASSERT_TRUE(start);
    start->click();
    EXPECT_TRUE(catalog.container());
    EXPECT_FALSE(catalog.problem());
}
