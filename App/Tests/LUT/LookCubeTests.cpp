// Content hashes of look cubes and their files: the hash's worked values, clamping before
// quantising, cube files written once and never replaced, and finding cubes by hash.
#include "LookStoreTests.hpp"

#include "LUT/LookBaker.hpp"

#include <cmath>
#include <limits>

using namespace kestrune;
using namespace kestrune::testing;
using ardenhue::CubeLUT;
using ardenhue::Float3;

namespace {

class LookCubeTests : public LookLibraryTest {};

CubeLUT withEntry(CubeLUT cube, std::size_t index, Float3 value)
{
    cube.mutableTable()[index] = value;
    return cube;
}

} // namespace

TEST(LookCubeHashTests, twoPointIdentity)
{
    EXPECT_EQ(LookStore::hash(CubeLUT::identity(2)), "6691d695ee690a5ece01");
    EXPECT_EQ(LookStore::hash(CubeLUT::identity(2, "Another title")), "6691d695ee690a5ece01");
}

TEST(LookCubeHashTests, quantisesToSixteenBitsRoundingHalvesAway)
{
    const CubeLUT base = CubeLUT::identity(2);
    // 0.5 × 65535 = 32767.5 → 32768, as does 32768 / 65535 itself; 32767 / 65535 does not.
    const std::string half = LookStore::hash(withEntry(base, 0, {0.5f, 0, 0}));
    EXPECT_EQ(LookStore::hash(withEntry(base, 0, {0.500001f, 0, 0})), half);
    EXPECT_EQ(LookStore::hash(withEntry(base, 0, {32768.0f / 65535.0f, 0, 0})), half);
    EXPECT_NE(LookStore::hash(withEntry(base, 0, {32767.0f / 65535.0f, 0, 0})), half);
    EXPECT_NE(half, LookStore::hash(base));
    // The size takes part: the same leading entries at another size hash differently.
    EXPECT_NE(LookStore::hash(CubeLUT::identity(3)), LookStore::hash(base));
}

TEST(LookCubeHashTests, valuesOutsideTheUnitRangeAreClampedFirst)
{
    const CubeLUT base = CubeLUT::identity(2);
    const float inf = std::numeric_limits<float>::infinity();
    // Entry 7 is (1, 1, 1), entry 0 is (0, 0, 0).
    EXPECT_EQ(LookStore::hash(withEntry(base, 7, {1.5f, 1e30f, inf})), LookStore::hash(base));
    EXPECT_EQ(LookStore::hash(withEntry(base, 0, {-0.25f, -1e30f, -inf})), LookStore::hash(base));
    EXPECT_EQ(LookStore::hash(withEntry(base, 0, {std::nanf(""), 0, 0})), LookStore::hash(base));
}

TEST_F(LookCubeTests, writeRegistersInBothMapsAndWritesTheFileOnce)
{
    const CubeLUT cube = scaledCube(0.91f, 5, "First");
    const std::string hash = store->write(cube);
    EXPECT_EQ(hash, LookStore::hash(cube));
    EXPECT_EQ(store->cubes().at(hash), cube);
    EXPECT_EQ(LookBaker::shared().cube(hash), cube);
    EXPECT_EQ(cubeFiles(), std::vector<std::string>{hash + ".cube"});
    const std::string written = readText(cubeFile(hash));
    EXPECT_EQ(written, ardenhue::CubeIO::write(cube));

    // The same table under another title: same hash, the file keeps the first title.
    CubeLUT retitled = cube;
    retitled.title = "Second";
    EXPECT_EQ(store->write(retitled), hash);
    EXPECT_EQ(readText(cubeFile(hash)), written);
    EXPECT_EQ(store->cubes().at(hash).title, "Second");
    EXPECT_EQ(cubeFiles().size(), 1u); // no staging file left behind
}

TEST_F(LookCubeTests, persistWritesOnlyWhatIsMissing)
{
    // A file that exists is never examined or replaced, even when nothing is in memory.
    const std::string onDisk = "00000000000000000001";
    writeText(cubeFile(onDisk), "not a cube");
    EXPECT_NO_THROW(store->persist(onDisk));
    EXPECT_EQ(readText(cubeFile(onDisk)), "not a cube");

    // Neither a file nor a cube in memory.
    try {
        store->persist("00000000000000000002");
        FAIL() << "no failure";
    } catch (const LookStore::Failure& failure) {
        EXPECT_EQ(failure, LookStore::Failure::missingCube());
        EXPECT_STREQ(failure.what(), "The look\u2019s file is missing.");
    }

    // A text that is not a content hash never becomes a file name.
    EXPECT_THROW(store->persist("../index"), LookStore::Failure);
    EXPECT_THROW(store->persist(""), LookStore::Failure);
    EXPECT_FALSE(fs::exists(luts() / "index.cube"));
}

TEST_F(LookCubeTests, aFailedWriteKeepsTheCubeRegisteredAndLeavesNoFile)
{
    fs::remove_all(luts() / "Cubes");
    const CubeLUT cube = scaledCube(0.83f);
    try {
        store->write(cube);
        FAIL() << "no failure";
    } catch (const LookIOError& error) {
        EXPECT_EQ(error.action(), LookIOError::Action::saved);
        EXPECT_NE(std::string(error.what()).find(".cube\u201D could not be saved"), std::string::npos) << error.what();
    }
    const std::string hash = LookStore::hash(cube);
    EXPECT_EQ(store->cubes().count(hash), 1u);
    EXPECT_EQ(LookBaker::shared().cube(hash), cube);
}

TEST_F(LookCubeTests, cubeReadsAValidFileAndKeepsIt)
{
    const CubeLUT cube = scaledCube(0.77f, 4, "From disk");
    const std::string hash = LookStore::hash(cube);
    EXPECT_FALSE(store->cube(hash));

    // Invalid text: nothing, each time, and nothing remembered.
    writeText(cubeFile(hash), "LUT_3D_SIZE 4\n0 0 0\n");
    EXPECT_FALSE(store->cube(hash));
    EXPECT_FALSE(store->cube(hash));
    EXPECT_EQ(store->cubes().count(hash), 0u);

    writeText(cubeFile(hash), ardenhue::CubeIO::write(cube));
    const auto found = store->cube(hash);
    ASSERT_TRUE(found);
    EXPECT_TRUE(nearlyEqual(*found, cube));
    EXPECT_EQ(found->title, "From disk");
    EXPECT_EQ(store->cubes().count(hash), 1u);

    // Served from memory from now on.
    fs::remove(cubeFile(hash));
    EXPECT_TRUE(store->cube(hash));

    EXPECT_FALSE(store->cube("../../index"));
}

TEST_F(LookCubeTests, aCubeFileIsReadOnceWhoeverAsksFirst)
{
    const CubeLUT cube = scaledCube(0.71f, 4, "Shared");
    const std::string hash = LookStore::hash(cube);
    writeText(cubeFile(hash), ardenhue::CubeIO::write(cube));
    // A renderer reads it first through the baker; the store then needs no second read.
    ASSERT_TRUE(LookBaker::shared().cube(hash));
    writeText(cubeFile(hash), "no longer a cube");
    const auto found = store->cube(hash);
    ASSERT_TRUE(found);
    EXPECT_TRUE(nearlyEqual(*found, cube));
}
