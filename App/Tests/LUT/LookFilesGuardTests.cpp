// The looks library's own files on disk: temporaries of interrupted writes removed at load, links
// out of the library neither followed nor written through, and named pipes refused at once.
#include "LookStoreTests.hpp"

#include "LUT/LookBaker.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroTask>
#include <QImage>

#include <chrono>
#include <sys/stat.h>

using namespace kestrune;
using namespace kestrune::testing;
using ardenhue::CubeLUT;

namespace {

// Runs the store against a library folder on the real file system and a second folder outside it,
// planting old temporaries, symbolic links or named pipes before asking it to load, read, write or
// import. The fixture owns the outside folder and removes it again. Results are judged by sorted
// folder listings and by asking for the same cube through both the store and the shared baker,
// since either can be the first to read a file.
class LookFilesGuardTests : public LookLibraryTest {
protected:
    void SetUp() override
    {
        LookLibraryTest::SetUp();
        outside = fs::temp_directory_path() / ("Outside " + Uuid::random().toString());
        fs::create_directories(outside);
    }

    void TearDown() override
    {
        // The error code overload does not throw, so a folder that cannot be removed does not keep
        // the base class from tearing down.
        std::error_code ignored;
        fs::remove_all(outside, ignored);
        LookLibraryTest::TearDown();
    }

    // The time is set after the text, because writing would move it back to now.
    static void writeAged(const fs::path& path, std::chrono::seconds age)
    {
        writeText(path, "x");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    // Directory order is unspecified, so names are sorted by byte: a leading dot comes before
    // capitals, and capitals before small letters.
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool savePicture(const fs::path& path)
    {
        QImage picture(8, 4, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        return picture.save(QString::fromStdString(path.string()), "PNG");
    }

    // The cube hash is well formed but plays no part here; only the reference name differs between
    // calls.
    static LookAsset learnedLook(const std::string& reference)
    {
        LookAsset look = userLook("L", LookStore::hash(CubeLUT::identity(2)), 5, LookAsset::Kind::learned);
        look.referenceThumb = reference;
        return look;
    }

    fs::path outside;
};

} // namespace

TEST_F(LookFilesGuardTests, staleTemporariesOfInterruptedWritesGoAtLoadAndNothingElse)
{
    using namespace std::chrono_literals;
    const std::string hash = "6691d695ee690a5ece01";
    const std::string uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    const fs::path cubes = luts() / "Cubes";
    writeAged(luts() / ".index.json.0123456789abcdef.tmp", 1h);
    writeAged(cubes / ("." + hash + ".cube." + uuid + ".partial"), 1h);
    // Two leading dots: this is the temporary of a staging file whose own name already starts with
    // a dot.
    writeAged(cubes / (".." + hash + ".cube." + uuid + ".partial.0123456789abcdef.tmp"), 1h);
    // Look-alikes of the user's, and a write that may still be going on in another process.
    writeAged(luts() / "index.json.tmp", 1h);
    // Hidden and old, yet kept, because there is no run of sixteen hex digits before the ending.
    writeAged(luts() / ".index.json.tmp", 1h);
    writeAged(cubes / (hash + ".partial.cube"), 1h);
    writeAged(cubes / ("." + hash + ".cube.partial"), 1h);
    // The name has the shape of those removed, so its age alone keeps it.
    writeAged(cubes / ".fresh.cube.0123456789abcdef.tmp", 0s);

    store->load();
    EXPECT_EQ(namesIn(luts()), (std::vector<std::string>{".index.json.tmp", "Cubes", "References", "index.json.tmp"}));
    EXPECT_EQ(namesIn(cubes), (std::vector<std::string>{"." + hash + ".cube.partial", ".fresh.cube.0123456789abcdef.tmp",
                                                        hash + ".partial.cube"}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(LookFilesGuardTests, aLinkedCubeFolderOutsideIsNeitherReadNorWrittenNorCleaned)
{
    using namespace std::chrono_literals;
    // The planted file holds a valid cube under its true hash, so only its place outside the
    // library can be the reason to refuse it.
    const CubeLUT planted = scaledCube(0.123f, 3, "Planted");
    const std::string plantedHash = LookStore::hash(planted);
    writeText(outside / (plantedHash + ".cube"), ardenhue::CubeIO::write(planted));
    const fs::path strayTemporary = outside / ".notes.txt.0123456789abcdef.tmp";
    writeAged(strayTemporary, 1h);
    fs::remove_all(luts() / "Cubes");
    fs::create_directory_symlink(outside, luts() / "Cubes");

    store->load();
    EXPECT_TRUE(fs::exists(strayTemporary));
    EXPECT_FALSE(store->cube(plantedHash));
    EXPECT_FALSE(LookBaker::shared().cube(plantedHash));

    const std::vector<std::string> before = namesIn(outside);
    const CubeLUT fresh = scaledCube(0.456f, 3, "Fresh");
    // The write fails on the linked folder, but the cube was registered before the file was
    // attempted.
    EXPECT_THROW(store->write(fresh), LookIOError);
    EXPECT_EQ(namesIn(outside), before);
    // The cube still serves this run from memory.
    EXPECT_TRUE(store->cube(LookStore::hash(fresh)));
}

TEST_F(LookFilesGuardTests, aLinkedCubeFileOutsideIsNotRead)
{
    const CubeLUT planted = scaledCube(0.321f, 3, "Planted");
    const std::string hash = LookStore::hash(planted);
    writeText(outside / "planted.cube", ardenhue::CubeIO::write(planted));
    fs::create_symlink(outside / "planted.cube", cubeFile(hash));
    EXPECT_FALSE(store->cube(hash));
    EXPECT_FALSE(LookBaker::shared().cube(hash));

    // A link that stays inside the library is followed.
    writeText(luts() / "inside.cube", ardenhue::CubeIO::write(planted));
    // Removes the link and not its target; a link cannot be created over an existing name.
    fs::remove(cubeFile(hash));
    fs::create_symlink(luts() / "inside.cube", cubeFile(hash));
    EXPECT_TRUE(store->cube(hash));
}

TEST_F(LookFilesGuardTests, referencePicturesAreReadOnlyInsideTheLibrary)
{
    ASSERT_TRUE(savePicture(LibraryPaths::references() / "inside.png"));
    ASSERT_TRUE(savePicture(outside / "secret.png"));
    fs::create_symlink(outside / "secret.png", LibraryPaths::references() / "link.png");
    // Opening a pipe with no writer for reading normally blocks, so a store that simply opened it
    // would hang here instead of failing.
    ASSERT_EQ(::mkfifo((LibraryPaths::references() / "pipe.png").c_str(), 0600), 0);

    const auto inside = store->referenceImage(learnedLook("inside.png"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->size(), QSize(8, 4));
    EXPECT_FALSE(store->referenceImage(learnedLook("link.png")));
    EXPECT_FALSE(store->referenceImage(learnedLook("pipe.png")));

    // The whole folder linked out of the library.
    fs::remove_all(LibraryPaths::references());
    fs::create_directory_symlink(outside, LibraryPaths::references());
    // A plain file inside the linked folder: the link sits in the path to it, not in its name.
    EXPECT_FALSE(store->referenceImage(learnedLook("secret.png")));
}

TEST_F(LookFilesGuardTests, namedPipesAreRefusedAtOnce)
{
    // An index that is a named pipe: unreadable, so the library stays read-only.
    ASSERT_EQ(::mkfifo(indexFile().c_str(), 0600), 0);
    store->load();
    EXPECT_TRUE(store->isReadOnly());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "\u201Cindex.json\u201D could not be read: Invalid argument.");

    // Imports of a named pipe as a cube and as a Hald image fail with an error each.
    ASSERT_EQ(::mkfifo((outside / "pipe.cube").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((outside / "pipe.png").c_str(), 0600), 0);
    // Runs the import to its end before the results are checked.
    const auto result = QCoro::waitFor(store->importFiles({outside / "pipe.cube", outside / "pipe.png"}));
    EXPECT_TRUE(result.added.empty());
    ASSERT_EQ(result.errors.size(), 2u);
    EXPECT_EQ(result.errors[0].first, "pipe.cube");
    EXPECT_EQ(result.errors[1].first, "pipe.png");
}
