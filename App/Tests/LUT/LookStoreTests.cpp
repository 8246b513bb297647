// The looks store: loading the built-in looks and the index (absent, damaged, unreadable),
// committing, observation, importing and exporting LUT files and the library operations.
#include "LookStoreTests.hpp"

#include "Ardenhue/StockLooks.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookBakerPersist.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroTask>
#include <QImage>
#include <QSignalSpy>

#include <chrono>
#include <unordered_set>

using namespace kestrune;
using namespace kestrune::testing;
using ardenhue::CubeLUT;
using ardenhue::Float3;

namespace {

// Drives a store over a library folder on disk and judges it by what can be seen from outside: the
// list of looks, the revision, the index and cube files, and the errors passed to its handler. A
// test usually prepares the disk, calls load once and then makes changes, which go through a
// commit that writes the index before the list in memory changes. Cubes are kept apart from the
// index under their content hash, so they outlive a failed commit or a removed look. A second
// store on the same folder shows what was really saved.
const char* const damagedText = "The list of your looks was damaged. It was kept aside in the library folder, and "
                                "edited photos are not affected.";
// Reported by a refused commit. The load that made the library read-only reports its own cause
// instead, such as the failed read or move.
const char* const readOnlyText = "The list of your looks could not be read, so it is not being changed. Quit "
                                 "Kestrune and open it again.";

// The store is handed over before loading, so that each test can first put an index, a folder or
// nothing at all in place.
class LookStoreTests : public LookLibraryTest {
protected:
    // The index with the user looks `user` (JSON objects) and `favorites`.
    static std::string indexWith(const std::vector<LookAsset>& user, const std::vector<std::string>& favorites = {})
    {
        // Uses the store's own encoder, so these indexes have the shape load expects; malformed
        // ones are written as plain text instead.
        LookStore::SavedIndex saved{user, favorites};
        return saved.encode();
    }

    // Searches the whole list by identifier and throws when there is no match, which ends the
    // test. The result refers into the store's list, so take a copy if it is needed after a
    // change.
    const LookAsset& stockLook(const std::string& id)
    {
        for (const LookAsset& look : store->assets()) {
            if (look.id == id)
                return look;
        }
        throw std::runtime_error("no look " + id);
    }

    static std::vector<std::string> idsOf(const std::vector<LookAsset>& looks)
    {
        std::vector<std::string> ids;
        for (const LookAsset& look : looks)
            ids.push_back(look.id);
        return ids;
    }

    std::vector<fs::path> setAsideFiles()
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(luts())) {
            if (entry.path().filename().string().starts_with("index-damaged-"))
                found.push_back(entry.path());
        }
        return found;
    }

    // Blocks until the import coroutine has finished, so callers can check the store and the disk
    // straight away.
    LookStore::ImportResult importFiles(std::vector<fs::path> urls)
    {
        return QCoro::waitFor(store->importFiles(std::move(urls)));
    }

    fs::path sourceFolder() const { return root / "Sources"; }

    // Creates the source folder on demand and writes the cube with its title, which an import
    // later uses as the look's name.
    fs::path writeCubeFile(const std::string& name, const CubeLUT& cube)
    {
        fs::create_directories(sourceFolder());
        const fs::path path = sourceFolder() / name;
        writeText(path, ardenhue::CubeIO::write(cube));
        return path;
    }
};

} // namespace

// MARK: Loading

TEST_F(LookStoreTests, aNewLibraryHoldsTheBuiltInLooksAndWritesNothing)
{
    // Without its folder the store has to create the library itself. No index is normal for a new
    // library and is not reported.
    fs::remove_all(luts());
    // Connected before loading, so the one notification for the whole initial list is counted.
    QSignalSpy assetsSpy(store.get(), &LookStore::assetsChanged);
    store->load();

    EXPECT_TRUE(fs::is_directory(luts() / "Cubes"));
    EXPECT_TRUE(cubeFiles().empty());
    EXPECT_FALSE(fs::exists(indexFile()));
    EXPECT_TRUE(messages.empty());
    // Loading counts as revision 1, so the first successful commit gives 2.
    EXPECT_EQ(store->revision(), 1);
    EXPECT_FALSE(store->isReadOnly());
    EXPECT_EQ(assetsSpy.count(), 1);

    const auto& looks = ardenhue::StockLooks::all();
    // Stops here on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(store->assets().size(), looks.size());
    ASSERT_EQ(looks.size(), 20u);
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const LookAsset& look = store->assets()[i];
        EXPECT_EQ(look.id, looks[i].id);
        EXPECT_EQ(look.name, looks[i].name);
        EXPECT_EQ(look.kind, LookAsset::Kind::stock);
        EXPECT_FALSE(look.favorite);
        EXPECT_EQ(look.createdAt, LookAsset::distantPast);
        EXPECT_EQ(look.category, std::string(ardenhue::rawValue(looks[i].category)));
        EXPECT_TRUE(look.descriptors.empty());
        EXPECT_FALSE(look.parentHash || look.tweaks || look.amount || look.learnedKind || look.referenceThumb);
        // Both cube maps hold the 33-point bake.
        const CubeLUT& cube = store->cubes().at(look.cubeHash);
        EXPECT_EQ(cube.size(), 33);
        EXPECT_EQ(cube.title, looks[i].name);
        EXPECT_EQ(LookStore::hash(cube), look.cubeHash);
        EXPECT_EQ(LookBaker::shared().cube(look.cubeHash), cube);
    }
    // Baked once per run.
    EXPECT_EQ(&LookStore::stockCubes(), &LookStore::stockCubes());
}

TEST_F(LookStoreTests, anIndexAddsFavouritesAndUserLooksInStoredOrder)
{
    // Both looks have the identifier B and differ in hash and date. Neither is dropped, and the
    // order stays as stored: date 10 before date 5 here, with no sorting by date at load.
    const LookAsset first = userLook("B", "00000000000000000001", 10);
    const LookAsset twin = userLook("B", "00000000000000000002", 5);
    // Only the first name matches a built-in look exactly. The others mark nothing and are not
    // reported.
    writeText(indexFile(), indexWith({first, twin}, {"stock.coastal", "stock.nothing", "stock.Clean"}));
    store->load();

    EXPECT_TRUE(messages.empty());
    // 20 built-in looks come first, so the two stored ones sit at 20 and 21.
    ASSERT_EQ(store->assets().size(), 22u);
    EXPECT_EQ(store->assets()[20], first);
    EXPECT_EQ(store->assets()[21], twin);
    for (const LookAsset& look : store->stock())
        EXPECT_EQ(look.favorite, look.id == "stock.coastal") << look.id;
    EXPECT_EQ(idsOf(store->favorites()), std::vector<std::string>{"stock.coastal"});
}

TEST_F(LookStoreTests, undecodableIndexesAreSetAsideAndTheLibraryStaysWritable)
{
    // An empty file counts as damage, unlike an absent one. Both keys are required, and one bad
    // entry makes the whole index undecodable.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"zero bytes", ""},
        {"not JSON", "{\"user\": ["},
        {"no stockFavorites", "{\"user\": []}"},
        {"no user", "{\"stockFavorites\": []}"},
        {"an array", "[]"},
        {"a favourite that is no text", "{\"user\": [], \"stockFavorites\": [1]}"},
        {"a look without kind", "{\"user\": [{\"id\": \"A\"}], \"stockFavorites\": []}"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // The cases can run within the same second, and copies are named by the second. A copy
        // left from the previous case could take the name, which would make the library read-only.
        for (const fs::path& old : setAsideFiles())
            fs::remove(old);
        messages.clear();
        failures.clear();
        writeText(indexFile(), text);
        // A fresh store for each case, so the revision and the read-only state do not carry over.
        store = makeStore();
        store->load();

        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], LookStore::Failure::Kind::damagedIndex);
        EXPECT_EQ(messages[0], damagedText);
        EXPECT_FALSE(store->isReadOnly());
        EXPECT_EQ(store->assets().size(), 20u);
        EXPECT_EQ(store->revision(), 1);
        EXPECT_FALSE(fs::exists(indexFile()));
        const auto aside = setAsideFiles();
        ASSERT_EQ(aside.size(), 1u);
        // The copy holds the damaged text byte for byte, so nothing of the user's list is lost by
        // moving it.
        EXPECT_EQ(readText(aside[0]), text);
        const std::string name = aside[0].filename().string();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count();
        // The name is a 14-character prefix, the seconds since 1970 and a 5-character ending. A
        // name of 29 characters therefore leaves 29 - 14 - 5 = 10 digits.
        const long long stamp = std::stoll(name.substr(14, name.size() - 14 - 5));
        EXPECT_LE(seconds - stamp, 5) << name;
        EXPECT_TRUE(name.ends_with(".json"));
    }
    // The next change writes a fresh index.
    store->toggleFavorite(stockLook("stock.coastal"));
    // Compared as parsed JSON, so neither spacing nor key order matters here.
    EXPECT_EQ(readIndex(), nlohmann::json::parse(R"({"user":[],"stockFavorites":["stock.coastal"]})"));
}

TEST_F(LookStoreTests, aSecondDamageWithinTheSecondKeepsTheFirstCopyAndGoesReadOnly)
{
    // Whatever second the move happens in, its name is taken already.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // Takes seven names, from one second before now to five after, so the move collides even if
    // loading starts a little later.
    for (long long s = now - 1; s <= now + 5; ++s)
        writeText(luts() / ("index-damaged-" + std::to_string(s) + ".json"), "first damage");
    writeText(indexFile(), "second damage");
    store->load();

    EXPECT_TRUE(store->isReadOnly());
    ASSERT_EQ(failures.size(), 1u);
    // No kind, because this is a file error and not one of the store's own failures.
    EXPECT_EQ(failures[0], std::nullopt);
    EXPECT_NE(messages[0].find("\u201Cindex.json\u201D could not be moved aside: File exists"), std::string::npos)
        << messages[0];
    // The move must not replace an earlier copy. When it fails the damaged index stays where it
    // is, and read-only mode keeps later commits from overwriting it.
    EXPECT_EQ(readText(indexFile()), "second damage");
    for (const fs::path& aside : setAsideFiles())
        EXPECT_EQ(readText(aside), "first damage");
    // The built-in looks do not depend on the index and stay available.
    EXPECT_EQ(store->assets().size(), 20u);
    EXPECT_EQ(store->revision(), 1);

    // Every change is refused, nothing is written.
    messages.clear();
    EXPECT_FALSE(store->commit(store->assets()));
    EXPECT_EQ(messages, std::vector<std::string>{readOnlyText});
    EXPECT_EQ(readText(indexFile()), "second damage");
    EXPECT_EQ(store->revision(), 1);
}

TEST_F(LookStoreTests, anUnreadableIndexMakesTheLibraryReadOnly)
{
    // A folder under the index's name makes reading fail without relying on permissions, which
    // would not stop a privileged user.
    fs::create_directory(indexFile());
    store->load();
    EXPECT_TRUE(store->isReadOnly());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "\u201Cindex.json\u201D could not be read: Is a directory.");
    EXPECT_EQ(store->assets().size(), 20u);
    EXPECT_EQ(store->revision(), 1);
    // Unreadable is not the same as damaged: the contents are unknown, so nothing is moved aside.
    EXPECT_TRUE(setAsideFiles().empty());

    messages.clear();
    LookAsset look = userLook("A", LookStore::hash(CubeLUT::identity(2)));
    store->rename(stockLook("stock.coastal"), "x"); // built in: nothing at all
    EXPECT_TRUE(messages.empty());
    const std::vector<LookAsset> before = store->assets();
    store->addExisting(look); // the identity's file is not there: the cube comes first
    messages.clear();
    // Goes to commit directly, past the cube check that stopped the call before, so that the
    // read-only refusal itself is reached.
    std::vector<LookAsset> list = before;
    list.push_back(look);
    EXPECT_FALSE(store->commit(list));
    EXPECT_EQ(messages, std::vector<std::string>{readOnlyText});
    EXPECT_EQ(store->assets(), before);
    EXPECT_TRUE(fs::is_directory(indexFile()));
}

// MARK: Committing

TEST_F(LookStoreTests, commitWritesTheIndexAndNotifiesOnlyRealChanges)
{
    store->load();
    // Connected after loading, so the counts cover commits alone.
    QSignalSpy assetsSpy(store.get(), &LookStore::assetsChanged);
    QSignalSpy revisionSpy(store.get(), &LookStore::revisionChanged);

    // An equal list still rewrites the file and raises the revision, but assets do not notify.
    EXPECT_TRUE(store->commit(store->assets()));
    EXPECT_EQ(store->revision(), 2);
    EXPECT_EQ(assetsSpy.count(), 0);
    EXPECT_EQ(revisionSpy.count(), 1);
    // Checks the exact text: user first, then stockFavorites, without spaces. Both keys are
    // written even when empty, since loading requires them.
    EXPECT_EQ(readText(indexFile()), "{\"user\":[],\"stockFavorites\":[]}");

    // Built-in looks are never written as objects; a stock favourite outside the table still is.
    std::vector<LookAsset> list = store->assets();
    list[3].favorite = true;
    // A built-in kind with an identifier that no built-in look has. It shows that the kind decides
    // what is written as an object, while the favourite mark is saved by identifier.
    LookAsset unknownStock = list[0];
    unknownStock.id = "stock.unknown";
    unknownStock.favorite = true;
    const LookAsset imported = userLook("C7A1", "00000000000000000003");
    list.push_back(imported);
    list.push_back(unknownStock);
    EXPECT_TRUE(store->commit(list));
    EXPECT_EQ(assetsSpy.count(), 1);
    EXPECT_EQ(store->assets(), list);
    const nlohmann::json index = readIndex();
    // Identifiers follow the order of the list, in which entry 3 is stock.coastal.
    EXPECT_EQ(index["stockFavorites"], nlohmann::json::parse(R"(["stock.coastal", "stock.unknown"])"));
    ASSERT_EQ(index["user"].size(), 1u);
    EXPECT_EQ(index["user"][0]["id"], "C7A1");

    // And reads back the same.
    auto reloaded = makeStore();
    reloaded->load();
    // 20 built-in looks and the imported one. The unknown built-in look is gone: it was saved as a
    // favourite identifier only, and that matches nothing at load.
    EXPECT_EQ(reloaded->assets().size(), 21u);
    EXPECT_EQ(reloaded->assets()[20], imported);
    EXPECT_TRUE(reloaded->assets()[3].favorite);
}

TEST_F(LookStoreTests, aFailedWriteKeepsTheLibraryAsItWas)
{
    store->load();
    // Puts a valid index on disk and raises the revision to 2, the state both failures below must
    // leave alone.
    ASSERT_TRUE(store->commit(store->assets()));
    const std::string before = readText(indexFile());
    const std::vector<LookAsset> assets = store->assets();

    // A number that is not finite is an encoding failure, never written.
    std::vector<LookAsset> list = assets;
    // JSON has no way to write such a number. Encoding fails before the file is touched, so the
    // old index stays whole.
    list.push_back(userLook("N", "00000000000000000004", std::nan("")));
    EXPECT_FALSE(store->commit(list));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(readText(indexFile()), before);
    EXPECT_EQ(store->assets(), assets);
    EXPECT_EQ(store->revision(), 2);

    // With the folder gone the write itself fails. Commit does not create the folder again;
    // loading does that.
    fs::remove_all(luts());
    messages.clear();
    EXPECT_FALSE(store->commit(assets));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "\u201Cindex.json\u201D could not be saved: No such file or directory.");
    EXPECT_EQ(store->revision(), 2);
}

// MARK: Lists

TEST_F(LookStoreTests, listsByKindNewestFirst)
{
    store->load();
    std::vector<LookAsset> list = store->assets();
    // Dates are deliberately out of order, and two custom looks share 1002 to show how ties are
    // settled.
    list.push_back(userLook("I1000", "00000000000000000005", 1000));
    list.push_back(userLook("I1005", "00000000000000000006", 1005));
    list.push_back(userLook("C1002", "00000000000000000007", 1002, LookAsset::Kind::custom));
    list.push_back(userLook("L1", "00000000000000000008", 1, LookAsset::Kind::learned));
    list.push_back(userLook("L9", "00000000000000000009", 9, LookAsset::Kind::learned));
    list.push_back(userLook("C1002b", "00000000000000000010", 1002, LookAsset::Kind::custom));
    list.back().favorite = true;
    list[3].favorite = true;
    ASSERT_TRUE(store->commit(list));

    // Imported and custom looks together, by falling date: 1005, 1002, 1002, 1000. The two equal
    // dates keep their order in the list.
    EXPECT_EQ(idsOf(store->mine()), (std::vector<std::string>{"I1005", "C1002", "C1002b", "I1000"}));
    EXPECT_EQ(idsOf(store->learned()), (std::vector<std::string>{"L9", "L1"}));
    // Favourites keep the order of the list and are not sorted by date, so the built-in look comes
    // first.
    EXPECT_EQ(idsOf(store->favorites()), (std::vector<std::string>{"stock.coastal", "C1002b"}));
    EXPECT_EQ(store->stock().size(), 20u);
    EXPECT_EQ(store->asset("L9")->createdAt, 9);
    EXPECT_FALSE(store->asset(std::nullopt));
    EXPECT_FALSE(store->asset("none"));
}

// MARK: Importing and exporting

TEST_F(LookStoreTests, importsEachReadableFileAndCommitsOnce)
{
    store->load();
    const CubeLUT warm = scaledCube(0.9f, 9, "Warm Film");
    const fs::path first = writeCubeFile("first.cube", warm);
    fs::create_directories(sourceFolder());
    writeText(sourceFolder() / "notes.txt", "hello");
    // Has no title, so the look is named after the file without its ending. The capital ending
    // shows that case does not matter.
    const fs::path untitled = writeCubeFile("Film.CUBE", scaledCube(0.8f, 9, ""));
    const fs::path again = writeCubeFile("again.cube", warm);
    writeText(sourceFolder() / "broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    writeText(sourceFolder() / "bad.cube", "LUT_3D_SIZE 2\n0 0 x\n");
    writeText(sourceFolder() / "noextension", "x");

    QSignalSpy revisionSpy(store.get(), &LookStore::revisionChanged);
    // Good and bad files are mixed on purpose: a failure is noted and the import goes on with the
    // next file.
    const auto result = importFiles({first, sourceFolder() / "notes.txt", untitled, again,
                                     sourceFolder() / "broken.cube", sourceFolder() / "missing.cube",
                                     sourceFolder() / "bad.cube", sourceFolder() / "noextension"});
    EXPECT_EQ(revisionSpy.count(), 1);

    ASSERT_EQ(result.added.size(), 3u);
    EXPECT_EQ(result.added[0].name, "Warm Film");
    EXPECT_EQ(result.added[1].name, "Film");
    EXPECT_EQ(result.added[2].name, "Warm Film");
    // Looks created in one import may share a time, so only a falling order would be wrong.
    EXPECT_LE(result.added[0].createdAt, result.added[1].createdAt);
    // The same table imported twice gives two looks with their own identifiers but one shared
    // cube.
    EXPECT_NE(result.added[0].id, result.added[2].id);
    EXPECT_EQ(result.added[0].cubeHash, result.added[2].cubeHash);
    for (const LookAsset& look : result.added) {
        EXPECT_EQ(look.kind, LookAsset::Kind::imported);
        EXPECT_TRUE(Uuid::parse(look.id));
        // Parsing and printing again must give the same text, so identifiers are stored in their
        // standard spelling.
        EXPECT_EQ(look.id, Uuid::parse(look.id)->toString());
        EXPECT_FALSE(look.favorite);
    }
    EXPECT_EQ(cubeFiles().size(), 2u); // the same table twice: one file
    EXPECT_EQ(store->assets().size(), 23u);
    // New looks are appended after the 20 built-in ones, in the order of the files given.
    EXPECT_EQ(std::vector<LookAsset>(store->assets().begin() + 20, store->assets().end()), result.added);
    EXPECT_EQ(readIndex()["user"].size(), 3u);

    using Error = std::pair<std::string, QString>;
    ASSERT_EQ(result.errors.size(), 5u);
    EXPECT_EQ(result.errors[0],
              Error("notes.txt", "\u201C.txt\u201D files are not supported. Use .cube files or Hald CLUT images (PNG or TIFF)."));
    // A cube of size 2 needs 2 × 2 × 2 = 8 rows, and the file has one.
    EXPECT_EQ(result.errors[1], Error("broken.cube", "Expected 8 table rows but found 1."));
    EXPECT_EQ(result.errors[2].first, "missing.cube");
    EXPECT_EQ(result.errors[2].second, "\u201Cmissing.cube\u201D could not be read: No such file or directory.");
    EXPECT_EQ(result.errors[3], Error("bad.cube", "Line 2 has a value that is not a number."));
    EXPECT_EQ(result.errors[4].second,
              "\u201C.\u201D files are not supported. Use .cube files or Hald CLUT images (PNG or TIFF).");
    // Failures of single files come back in the result and do not go to the error handler.
    EXPECT_TRUE(messages.empty());
}

TEST_F(LookStoreTests, importingNothingCommitsNothing)
{
    store->load();
    const auto result = importFiles({});
    EXPECT_TRUE(result.added.empty() && result.errors.empty());
    // With nothing to add there is no commit, so the revision stays and no index appears.
    EXPECT_EQ(store->revision(), 1);
    EXPECT_FALSE(fs::exists(indexFile()));
}

TEST_F(LookStoreTests, readChoosesByExtensionAndShrinksLargeCubes)
{
    // One point a side above the largest size kept: 66 becomes 65, while 17 below stays as it is.
    const fs::path large = writeCubeFile("large.cube", scaledCube(0.95f, 66));
    const CubeLUT shrunk = LookStore::read(large);
    EXPECT_EQ(shrunk.size(), 65);
    EXPECT_EQ(shrunk.title, "Scaled");
    EXPECT_EQ(LookStore::read(writeCubeFile("small.cube", scaledCube(0.95f, 17))).size(), 17);

    // A Hald CLUT image of level 4 (16 points a side) as PNG and as TIFF with an upper-case name.
    const CubeLUT source = scaledCube(0.6f, 16);
    // A Hald image of level 4 holds a cube of 4 × 4 = 16 points a side, which is why the source
    // has 16.
    const auto image = ardenhue::CubeIO::haldImage(source, 4);
    ASSERT_TRUE(image);
    imagewriter::write(sourceFolder() / "grade.TIF", *image, ImageFileType::tiff);
    imagewriter::write(sourceFolder() / "grade.png", *image, ImageFileType::png);
    for (const char* name : {"grade.TIF", "grade.png"}) {
        const CubeLUT hald = LookStore::read(sourceFolder() / name);
        EXPECT_EQ(hald.size(), 16) << name;
        // These images give no title of their own here, so the file name without its ending is
        // used.
        EXPECT_EQ(hald.title, "grade");
        // The brightest corner was scaled to 0.6; the tolerance leaves room for rounding to whole
        // pixel values.
        EXPECT_NEAR(hald.at(15, 15, 15).x, 0.6f, 0.01f);
    }
    try {
        // No such file was written. The ending is checked before anything is opened, so the error
        // names the type and not a missing file.
        LookStore::read(sourceFolder() / "photo.JPG");
        FAIL();
    } catch (const LookFileError& error) {
        EXPECT_EQ(error, LookFileError::unsupported("jpg"));
        EXPECT_TRUE(error.text().startsWith(QString::fromUtf8("\u201C.jpg\u201D")));
    }
}

TEST_F(LookStoreTests, aFailedCommitAddsNothingButKeepsTheCubes)
{
    // Makes the library read-only, so the cube can be stored but the index cannot be changed.
    fs::create_directory(indexFile());
    store->load();
    messages.clear();
    const CubeLUT cube = scaledCube(0.55f, 5);
    const auto result = importFiles({writeCubeFile("one.cube", cube)});
    EXPECT_TRUE(result.added.empty());
    // The file itself was read without trouble, so it has no error of its own; the refused commit
    // is reported through the handler.
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(messages, std::vector<std::string>{readOnlyText});
    const std::string hash = LookStore::hash(cube);
    // The cube is stored before the commit and is not taken back when that fails.
    EXPECT_EQ(store->cubes().count(hash), 1u);
    EXPECT_TRUE(fs::exists(cubeFile(hash)));
}

TEST_F(LookStoreTests, exportsTheDisplayNameTheCommentAndTheStoredTable)
{
    store->load();
    const fs::path to = root / "Coastal.cube";
    // An export replaces what is at the destination, unlike the library's own cube files, which
    // are never replaced.
    writeText(to, "an old file");
    store->exportCube(stockLook("stock.coastal"), to);
    const std::string text = readText(to);
    EXPECT_TRUE(text.starts_with("# Exported from Kestrune\nTITLE \"Coastal\"\n")) << text.substr(0, 80);
    const CubeLUT back = ardenhue::CubeIO::read(to);
    EXPECT_EQ(back.size(), 33);
    // Compared with a tolerance, because the values went through decimal text.
    EXPECT_TRUE(nearlyEqual(back, store->cubes().at(stockLook("stock.coastal").cubeHash)));
    // Exporting writes no cube file into the library.
    EXPECT_TRUE(cubeFiles().empty());
}

TEST_F(LookStoreTests, exportingAnImportedLookWorksFromMemoryUntilTheNextStart)
{
    store->load();
    const auto result = importFiles({writeCubeFile("mine.cube", scaledCube(0.66f, 7, "Mine"))});
    ASSERT_EQ(result.added.size(), 1u);
    const LookAsset look = result.added[0];
    // The file is gone, but this store still holds the cube in memory and exports from there.
    fs::remove(cubeFile(look.cubeHash));

    EXPECT_NO_THROW(store->exportCube(look, root / "out.cube"));
    EXPECT_EQ(ardenhue::CubeIO::read(root / "out.cube").size(), 7);

    auto restarted = makeStore();
    restarted->load();
    try {
        // The index still lists the look, but its cube is now neither in memory nor on disk.
        restarted->exportCube(*restarted->asset(look.id), root / "again.cube");
        FAIL();
    } catch (const LookStore::Failure& failure) {
        EXPECT_EQ(failure.kind(), LookStore::Failure::Kind::missingCube);
        EXPECT_EQ(LookFileError::message(failure), QString::fromUtf8("The look\u2019s file is missing."));
    }
    // The first store can still supply the cube, so it is the missing destination folder that
    // fails; exporting does not create it.
    EXPECT_THROW(store->exportCube(look, root / "no such folder" / "x.cube"), LookIOError);
}

// MARK: Operations

TEST_F(LookStoreTests, renameTrimsAndKeepsBuiltInNames)
{
    store->load();
    ASSERT_TRUE(store->commit([&] {
        auto list = store->assets();
        list.push_back(userLook("R", "00000000000000000011"));
        return list;
    }()));
    // A copy from before the renames. The store finds the look by identifier, so this copy keeps
    // working although its name is out of date.
    const LookAsset look = *store->asset("R");

    store->rename(look, "  Warm  ");
    EXPECT_EQ(store->asset("R")->name, "Warm");
    EXPECT_EQ(readIndex()["user"][0]["name"], "Warm");
    const auto revision = store->revision();

    // Three calls that must not commit: a name that is empty once trimmed, a built-in look, and a
    // look that is not in the list.
    store->rename(look, " \n\t ");
    store->rename(stockLook("stock.coastal"), "Mine");
    store->rename(userLook("gone", "00000000000000000012"), "Name");
    EXPECT_EQ(store->revision(), revision);
    EXPECT_EQ(stockLook("stock.coastal").name, "Coastal");

    // Renaming to the same name still commits.
    store->rename(look, "Warm");
    EXPECT_EQ(store->revision(), revision + 1);
}

TEST_F(LookStoreTests, removeDeletesEveryLookOfThatIdentifierAndKeepsFiles)
{
    store->load();
    // One cube shared by three looks, two of which have the same identifier.
    const std::string hash = store->write(scaledCube(0.44f));
    auto list = store->assets();
    list.push_back(userLook("D", hash));
    list.push_back(userLook("E", hash));
    list.push_back(userLook("D", hash));
    ASSERT_TRUE(store->commit(list));

    store->remove(*store->asset("D"));
    EXPECT_EQ(idsOf(store->mine()), std::vector<std::string>{"E"});
    // Removing a look never deletes its cube file, which E still uses here.
    EXPECT_TRUE(fs::exists(cubeFile(hash)));

    const auto revision = store->revision();
    store->remove(stockLook("stock.coastal"));
    EXPECT_EQ(store->revision(), revision);
    EXPECT_EQ(store->stock().size(), 20u);
    store->remove(userLook("unknown", hash)); // commits the unchanged list
    EXPECT_EQ(store->revision(), revision + 1);
}

TEST_F(LookStoreTests, toggleFavoriteSavesBuiltInMarksAsIdentifiers)
{
    store->load();
    store->toggleFavorite(stockLook("stock.coastal"));
    EXPECT_TRUE(stockLook("stock.coastal").favorite);
    EXPECT_EQ(readIndex(), nlohmann::json::parse(R"({"user":[],"stockFavorites":["stock.coastal"]})"));
    store->toggleFavorite(stockLook("stock.coastal"));
    EXPECT_FALSE(stockLook("stock.coastal").favorite);
    // An empty array and not a missing key, because an index without the key would be taken as
    // damaged at the next load.
    EXPECT_EQ(readIndex()["stockFavorites"], nlohmann::json::array());
    const auto revision = store->revision();
    // An unknown look causes no commit here, whereas remove commits even when nothing matched.
    store->toggleFavorite(userLook("gone", "00000000000000000013"));
    EXPECT_EQ(store->revision(), revision);
}

TEST_F(LookStoreTests, duplicatingABuiltInLookMakesACustomCopyAtTheEnd)
{
    store->load();
    // Copied, because duplicating adds to the list this reference would point into.
    const LookAsset coastal = stockLook("stock.coastal");
    const double before = LookAsset::now();
    const auto copy = store->duplicate(coastal);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, "Coastal Copy");
    EXPECT_EQ(copy->kind, LookAsset::Kind::custom);
    // The duplicate refers to the same cube, so nothing is baked again.
    EXPECT_EQ(copy->cubeHash, coastal.cubeHash);
    EXPECT_EQ(copy->category, "natural");
    EXPECT_FALSE(copy->favorite);
    EXPECT_GE(copy->createdAt, before);
    EXPECT_NE(copy->id, coastal.id);
    EXPECT_EQ(store->assets().back(), *copy);
    // The built-in cube's file is written the first time it is needed.
    EXPECT_EQ(cubeFiles(), std::vector<std::string>{coastal.cubeHash + ".cube"});
    const CubeLUT written = ardenhue::CubeIO::read(cubeFile(coastal.cubeHash));
    EXPECT_TRUE(nearlyEqual(written, store->cubes().at(coastal.cubeHash)));
    EXPECT_EQ(written.title, "Coastal");
}

TEST_F(LookStoreTests, duplicatingALearnedLookSharesItsReferencePicture)
{
    store->load();
    // The cube has to be there first, since addExisting refuses a look whose cube cannot be found.
    const std::string hash = store->write(scaledCube(0.33f));
    LookAsset learned = userLook("L", hash, 5, LookAsset::Kind::learned);
    learned.favorite = true;
    learned.referenceThumb = "L.jpg";
    learned.descriptors = {"warm"};
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((LibraryPaths::references() / "L.jpg").string()), "JPEG"));
    store->addExisting(learned);
    // An existing look is added as it is, with its identifier, date and favourite mark; only a
    // duplicate gets new ones.
    EXPECT_EQ(store->assets().back(), learned);

    const auto copy = store->duplicate(learned);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->kind, LookAsset::Kind::learned);
    EXPECT_EQ(copy->name, "Look L Copy");
    EXPECT_EQ(copy->referenceThumb, "L.jpg");
    EXPECT_EQ(copy->descriptors, learned.descriptors);
    EXPECT_FALSE(copy->favorite);
    // The picture must outlive the original, because the copy refers to the same file.
    store->remove(learned);
    const auto image = store->referenceImage(*copy);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(8, 4));

    LookAsset escaping = *copy;
    // This path leads back to the very picture that was just read. It is refused for the folder
    // parts in the name, not because the file is absent.
    escaping.referenceThumb = "../References/L.jpg";
    EXPECT_FALSE(store->referenceImage(escaping));
    escaping.referenceThumb = "missing.jpg";
    EXPECT_FALSE(store->referenceImage(escaping));
    escaping.referenceThumb.reset();
    EXPECT_FALSE(store->referenceImage(escaping));
}

TEST_F(LookStoreTests, addingOrDuplicatingALookWithoutACubeReportsAndAddsNothing)
{
    store->load();
    const LookAsset orphan = userLook("O", "00000000000000000014");
    store->addExisting(orphan);
    EXPECT_FALSE(store->duplicate(orphan));
    // One failure for each call, in order. The cube is checked before the list is touched, so the
    // revision stays at 1.
    EXPECT_EQ(failures, (std::vector<std::optional<LookStore::Failure::Kind>>{
                            LookStore::Failure::Kind::missingCube, LookStore::Failure::Kind::missingCube}));
    EXPECT_EQ(store->assets().size(), 20u);
    EXPECT_EQ(store->revision(), 1);
}

TEST_F(LookStoreTests, updateReBakesFromTheFirstParent)
{
    store->load();
    const CubeLUT parentCube = scaledCube(0.5f, 9, "Parent");
    const std::string parent = store->write(parentCube);
    LookAsset look = userLook("U", parent);
    store->addExisting(look);

    ardenhue::Grade brighter;
    brighter.brightness = 20;
    ASSERT_TRUE(store->update(look, brighter, 1.0f));
    const LookAsset once = *store->asset("U");
    // The first edit records the cube the look had until then as its parent.
    EXPECT_EQ(once.parentHash, parent);
    EXPECT_EQ(once.tweaks, brighter);
    EXPECT_EQ(once.amount, 1.0f);
    EXPECT_NE(once.cubeHash, parent);
    const CubeLUT firstBake = store->cubes().at(once.cubeHash);
    // The parent has 9 points a side, but an edited cube is baked at 33.
    EXPECT_EQ(firstBake.size(), 33);
    EXPECT_EQ(firstBake.title, look.name);
    EXPECT_TRUE(fs::exists(cubeFile(once.cubeHash)));

    // The second bake starts from the same parent, not from the first bake.
    ardenhue::Grade darker;
    darker.brightness = -20;
    // The look passed in already uses the first bake as its cube, so a store that started from the
    // current cube would stack the two edits.
    ASSERT_TRUE(store->update(once, darker, 0.5f));
    const LookAsset twice = *store->asset("U");
    EXPECT_EQ(twice.parentHash, parent);
    EXPECT_EQ(twice.amount, 0.5f);
    const auto expected = store->bakeEdited(parent, std::nullopt, std::nullopt, darker, 0.5f, look.name);
    ASSERT_TRUE(expected);
    // Bakes the same edit directly from the parent and compares hashes: a match shows that the
    // first bake had no part in it.
    EXPECT_EQ(twice.cubeHash, LookStore::hash(*expected));
    EXPECT_EQ(twice.name, look.name);
    EXPECT_EQ(twice.createdAt, look.createdAt);
    EXPECT_TRUE(fs::exists(cubeFile(once.cubeHash))); // the old cube stays

    // With identity tweaks and full strength the bake holds the parent's colours.
    const auto same = store->bakeEdited(parent, std::nullopt, std::nullopt, ardenhue::Grade(), 1.0f, "Same");
    ASSERT_TRUE(same);
    // 32 is the last index of 33 points, so this is the white corner, which the parent scales to
    // 0.5.
    const Float3 corner = same->at(32, 32, 32);
    EXPECT_NEAR(corner.x, 0.5f, 1e-4f);

    // Built-in and unknown looks are turned down by the return value alone, without a message.
    EXPECT_FALSE(store->update(stockLook("stock.coastal"), brighter, 1.0f));
    EXPECT_FALSE(store->update(userLook("gone", parent), brighter, 1.0f));
    EXPECT_TRUE(messages.empty());
}

TEST_F(LookStoreTests, updateWithAMissingParentChangesNothing)
{
    store->load();
    LookAsset look = userLook("M", "00000000000000000015");
    // Committed directly, because addExisting would refuse a look without a cube.
    ASSERT_TRUE(store->commit([&] {
        auto list = store->assets();
        list.push_back(look);
        return list;
    }()));
    const auto revision = store->revision();
    // A missing parent gives false and no report, unlike duplicate, which passes the failure to
    // the handler.
    EXPECT_FALSE(store->update(look, ardenhue::Grade(), 1.0f));
    EXPECT_EQ(store->revision(), revision);
    EXPECT_EQ(*store->asset("M"), look);
    EXPECT_TRUE(messages.empty());
}

// MARK: Start-up

TEST_F(LookStoreTests, startUpHandsLoadingFailuresToTheHandlerAndRegistersTheStoreForSaving)
{
    // As the application model starts it: handler first, one load, then the store for saving.
    writeText(indexFile(), "{");
    // Built directly and not through makeStore, so the handler set here is the one under test. It
    // has to be in place before loading, which is when the damaged index is reported.
    LookStore started;
    std::vector<std::string> alerts;
    started.onError = [&](const std::exception& error) {
        alerts.push_back(LookFileError::message(error).toStdString());
    };
    started.load();
    LookBakerPersist::store = &started;
    EXPECT_EQ(alerts, std::vector<std::string>{damagedText});

    // Saving an edit that uses a built-in look makes its cube permanent, once.
    const std::string hash = started.assets()[0].cubeHash;
    // The first call writes the built-in cube to disk; the second finds the file there and leaves
    // it.
    LookBakerPersist::store->persist(hash);
    LookBakerPersist::store->persist(hash);
    EXPECT_EQ(cubeFiles(), std::vector<std::string>{hash + ".cube"});
    // The pointer is shared by the whole process and the store is local, so it is cleared before
    // the store goes out of scope.
    LookBakerPersist::store = nullptr;

    // Without a handler a failure is dropped.
    LookStore silent;
    silent.load();
    // The look has no cube, so the same call would reach a handler as missingCube if there were
    // one.
    EXPECT_NO_THROW(silent.addExisting(userLook("X", "00000000000000000016")));
}
