// The look baker: keys, the refine and base grades, when no cube is needed, mixing the look by its
// strength, the 40-entry cache without refresh, and cube files read by content hash.
#include "LUT/LookBaker.hpp"

#include "Ardenhue/CubeIO.hpp"
#include "Library/LibraryPaths.hpp"
#include "LUT/LookBakerPersist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace kestrune;
using ardenhue::CubeLUT;
using ardenhue::Float3;

namespace {

const std::string lookHash = "0123456789abcdef0123";

class LookBakerTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("kestrune-lookbaker-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    LookBaker makeBaker()
    {
        return LookBaker([dir = folder](const std::string& hash) { return dir / (hash + ".cube"); });
    }

    // Every colour to pure red.
    static CubeLUT redCube(int size = 5)
    {
        return CubeLUT::bake(size, "red", [](Float3) { return Float3{1, 0, 0}; });
    }

    std::filesystem::path folder;
};

EditRecipe withLook(double intensity = 100)
{
    EditRecipe r;
    r.lutHash = lookHash;
    r.lutAssetID = "look.one";
    r.lutName = "One";
    r.lutIntensity = intensity;
    return r;
}

// The entry (r, g, b) of a prepared look's table.
Float3 entry(const PreparedLook& look, int r, int g, int b)
{
    const std::size_t i = 4 * (static_cast<std::size_t>(r) + static_cast<std::size_t>(look.size) * (g + static_cast<std::size_t>(look.size) * b));
    return {(*look.data)[i], (*look.data)[i + 1], (*look.data)[i + 2]};
}

} // namespace

TEST_F(LookBakerTests, KeyHasSizeRawFlagAndOnlyTheCubeInputs)
{
    const EditRecipe plain;
    const std::string key = lookKey(plain, false, 33);
    EXPECT_EQ(key.rfind("33-false-", 0), 0u);
    EXPECT_EQ(lookKey(plain, true, 65).rfind("65-true-", 0), 0u);

    // Settings outside the cube leave the key alone.
    EditRecipe outside;
    outside.shadows = 40;
    outside.highlights = -30;
    outside.clarity = 25;
    outside.sharpen = 10;
    outside.geometry.quarterTurns = 1;
    outside.geometry.crop = Rect(0.1, 0.1, 0.5, 0.5);
    outside.rawBoost = 20;
    EXPECT_EQ(lookKey(outside, false, 33), key);

    EditRecipe positive;
    positive.highlights = 30;
    EXPECT_NE(lookKey(positive, false, 33), key);
    EditRecipe negative;
    negative.highlights = -30;
    EXPECT_EQ(refineGrade(negative), refineGrade(plain));
    EXPECT_NE(refineGrade(positive), refineGrade(plain));

    // Exposure and white balance count only for non-RAW photos.
    EditRecipe exposed;
    exposed.exposure = 1;
    exposed.temperature = 20;
    EXPECT_EQ(lookKey(exposed, true, 33), lookKey(plain, true, 33));
    EXPECT_NE(lookKey(exposed, false, 33), key);

    // The strength counts only with a look; the look's name and identifier never do.
    EditRecipe half;
    half.lutIntensity = 50;
    EXPECT_EQ(lookKey(half, false, 33), key);
    EditRecipe other = withLook();
    other.lutAssetID = "look.two";
    other.lutName = "Two";
    EXPECT_EQ(lookKey(other, false, 33), lookKey(withLook(), false, 33));
    EXPECT_NE(lookKey(withLook(50), false, 33), lookKey(withLook(), false, 33));

    // Sizes differ only in the leading number.
    EXPECT_EQ(lookKey(positive, false, 65).substr(2), lookKey(positive, false, 33).substr(2));

    // A recipe that cannot be encoded keeps nothing after the second hyphen.
    EditRecipe broken;
    broken.contrast = std::numeric_limits<double>::infinity();
    EXPECT_EQ(lookKey(broken, false, 33), "33-false-");
}

TEST_F(LookBakerTests, RefineAndBaseGradesCopyTheirFields)
{
    EditRecipe r;
    r.contrast = 12;
    r.highlights = -5;
    r.whites = 3;
    r.blacks = -4;
    r.brightness = 6;
    r.fade = 7;
    r.saturation = -8;
    r.vibrance = 9;
    r.hsl[2] = {10, 11, 12};
    r.shadowTintHue = 200;
    r.shadowTintAmount = 13;
    r.highlightTintHue = 50;
    r.highlightTintAmount = 14;
    r.tintBalance = -15;
    r.curves.red.points = {{0, 0.1}, {0.5, 0.6}, {1, 1}};
    r.exposure = 1.5;
    r.temperature = 20;
    r.tint = -10;
    r.shadows = 30;

    const ardenhue::Grade g = refineGrade(r);
    EXPECT_EQ(g.contrast, 12);
    EXPECT_EQ(g.highlights, 0);
    EXPECT_EQ(g.whites, 3);
    EXPECT_EQ(g.blacks, -4);
    EXPECT_EQ(g.brightness, 6);
    EXPECT_EQ(g.fade, 7);
    EXPECT_EQ(g.saturation, -8);
    EXPECT_EQ(g.vibrance, 9);
    ASSERT_EQ(g.hsl.size(), 8u);
    EXPECT_EQ(g.hsl[2], (Float3{10, 11, 12}));
    EXPECT_EQ(g.shadowTintHue, 200);
    EXPECT_EQ(g.shadowTintAmount, 13);
    EXPECT_EQ(g.highlightTintHue, 50);
    EXPECT_EQ(g.highlightTintAmount, 14);
    EXPECT_EQ(g.tintBalance, -15);
    ASSERT_EQ(g.curveRed.points.size(), 3u);
    EXPECT_FLOAT_EQ(g.curveRed.points[1].y, 0.6f);
    EXPECT_TRUE(g.curveMaster.isIdentity());
    EXPECT_EQ(g.exposure, 0);
    EXPECT_EQ(g.temperature, 0);
    EXPECT_EQ(g.shadows, 0);

    EXPECT_TRUE(baseGrade(r, true).isIdentity());
    const ardenhue::Grade base = baseGrade(r, false);
    EXPECT_EQ(base.exposure, 1.5f);
    EXPECT_EQ(base.temperature, 20);
    EXPECT_EQ(base.tint, -10);
    EXPECT_EQ(base.contrast, 0);
}

TEST_F(LookBakerTests, NoCubeWhenNothingCubeBorneChanges)
{
    LookBaker baker = makeBaker();
    baker.insertCube(lookHash, redCube());
    EXPECT_FALSE(baker.prepared(EditRecipe{}, false, 33));
    EXPECT_FALSE(baker.prepared(withLook(0), false, 33));
    EXPECT_FALSE(baker.prepared(withLook(-10), false, 33));
    EditRecipe outside;
    outside.shadows = 50;
    outside.highlights = -40;
    outside.clarity = 30;
    outside.geometry.straighten = 3;
    EXPECT_FALSE(baker.prepared(outside, false, 33));
    EditRecipe raw;
    raw.exposure = 1;
    raw.temperature = 30;
    EXPECT_FALSE(baker.prepared(raw, true, 33));
    EXPECT_TRUE(baker.cachedKeys().empty());

    // A look whose cube cannot be found, with nothing else: no cube either.
    LookBaker empty = makeBaker();
    EXPECT_FALSE(empty.prepared(withLook(), false, 33));
}

TEST_F(LookBakerTests, NonRawExposureBrightensTheCube)
{
    LookBaker baker = makeBaker();
    EditRecipe r;
    r.exposure = 1;
    const auto look = baker.prepared(r, false, 17);
    ASSERT_TRUE(look);
    EXPECT_EQ(look->size, 17);
    EXPECT_EQ(look->bytes().size(), 17u * 17 * 17 * 16);
    const Float3 mid = entry(*look, 8, 8, 8);
    EXPECT_GT(mid.x, 0.6f);
    EXPECT_NEAR(mid.x, mid.z, 1e-4f);
    EXPECT_EQ((*look->data)[4 * 100 + 3], 1.0f);
    EXPECT_EQ(look->key, lookKey(r, false, 17));
}

TEST_F(LookBakerTests, LookIsMixedByItsStrengthAndExtrapolatesAboveOne)
{
    LookBaker baker = makeBaker();
    baker.insertCube(lookHash, redCube());
    const auto half = baker.prepared(withLook(50), false, 3);
    ASSERT_TRUE(half);
    const Float3 black = entry(*half, 0, 0, 0);
    EXPECT_NEAR(black.x, 0.5f, 1e-6f);
    EXPECT_NEAR(black.y, 0.0f, 1e-6f);
    const Float3 grey = entry(*half, 1, 1, 1);
    EXPECT_NEAR(grey.x, 0.75f, 1e-6f);
    EXPECT_NEAR(grey.y, 0.25f, 1e-6f);
    // 150 %: 0.5 + 1.5 × (1 − 0.5) = 1.25 clamped by the bake, green 0.5 − 0.75 clamped to 0.
    const auto over = baker.prepared(withLook(150), false, 3);
    ASSERT_TRUE(over);
    EXPECT_EQ(entry(*over, 1, 1, 1), (Float3{1, 0, 0}));

    // The uncached composite bakes the same colours.
    const CubeLUT composite = baker.compositeCube(withLook(50), false, 3);
    EXPECT_EQ(composite.title, "");
    EXPECT_NEAR(composite.at(1, 1, 1).x, 0.75f, 1e-5f);
    EXPECT_NEAR(composite.at(1, 1, 1).y, 0.25f, 1e-5f);
    // ... and has no shortcut: the default recipe gives the identity cube.
    const CubeLUT identity = baker.compositeCube(EditRecipe{}, false, 3);
    EXPECT_NEAR(identity.at(2, 1, 0).x, 1.0f, 1e-5f);
    EXPECT_NEAR(identity.at(2, 1, 0).y, 0.5f, 1e-5f);
    EXPECT_NEAR(identity.at(2, 1, 0).z, 0.0f, 1e-5f);
}

TEST_F(LookBakerTests, MissingLookBakesTheRestUncachedUntilTheCubeArrives)
{
    LookBaker baker = makeBaker();
    EditRecipe r = withLook();
    r.contrast = 20;
    const auto without = baker.prepared(r, false, 5);
    ASSERT_TRUE(without);
    EXPECT_FALSE(baker.isCached(without->key));
    EXPECT_TRUE(baker.cachedKeys().empty());

    baker.insertCube(lookHash, redCube());
    const auto with = baker.prepared(r, false, 5);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->key, without->key);
    EXPECT_TRUE(baker.isCached(with->key));
    EXPECT_NE(*with->data, *without->data);
    EXPECT_GT(entry(*with, 0, 0, 0).x, 0.9f);
}

TEST_F(LookBakerTests, CacheKeepsFortyKeysFirstInFirstOutWithoutRefresh)
{
    LookBaker baker = makeBaker();
    std::vector<std::string> keys;
    auto recipe = [](int i) {
        EditRecipe r;
        r.contrast = i + 1;
        return r;
    };
    for (int i = 0; i < 40; ++i)
        keys.push_back(baker.prepared(recipe(i), false, 2)->key);
    // A hit returns the cached look and does not move the key.
    const auto hit = baker.prepared(recipe(0), false, 2);
    ASSERT_TRUE(hit);
    EXPECT_EQ(baker.cachedKeys(), keys);
    keys.push_back(baker.prepared(recipe(40), false, 2)->key);
    EXPECT_FALSE(baker.isCached(keys.front()));
    EXPECT_TRUE(baker.isCached(keys.back()));
    EXPECT_TRUE(baker.isCached(keys[1]));
    EXPECT_EQ(baker.cachedKeys().size(), 40u);

    // Sizes 33 and 65 of one recipe are two entries.
    LookBaker sizes = makeBaker();
    sizes.prepared(recipe(3), false, 33);
    sizes.prepared(recipe(3), false, 65);
    EXPECT_EQ(sizes.cachedKeys().size(), 2u);
}

TEST_F(LookBakerTests, CubesAreReadFromTheirFileOnceAndOnlyForValidHashes)
{
    LookBaker baker = makeBaker();
    EXPECT_FALSE(baker.cube(lookHash));
    ardenhue::CubeIO::write(redCube(4), folder / (lookHash + ".cube"), std::nullopt);
    const auto read = baker.cube(lookHash); // a missing cube is asked for again
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 4);
    std::filesystem::remove(folder / (lookHash + ".cube"));
    EXPECT_TRUE(baker.cube(lookHash)); // kept in memory

    // Texts that are not 20 lower-case hexadecimal digits never become file names.
    for (const std::string bad : {"0123456789ABCDEF0123", "0123456789abcdef012", "../0123456789abcdef0",
                                  "0123456789abcdef0123.cube", ""}) {
        if (!bad.empty() && bad.find('/') == std::string::npos)
            ardenhue::CubeIO::write(redCube(2), folder / (bad + ".cube"), std::nullopt);
        EXPECT_FALSE(baker.cube(bad)) << bad;
        EditRecipe r;
        r.lutHash = bad;
        r.contrast = 5;
        const auto look = baker.prepared(r, false, 2);
        ASSERT_TRUE(look);
        EXPECT_FALSE(baker.isCached(look->key));
    }

    // An unreadable file is no cube.
    const std::string garbage = "ffffffffffffffffffff";
    {
        std::ofstream out(folder / (garbage + ".cube"));
        out << "LUT_3D_SIZE 2\n0 0 0\n";
    }
    EXPECT_FALSE(baker.cube(garbage));
}

TEST_F(LookBakerTests, SharedBakerReadsTheLibraryCubeFolder)
{
    const std::string hash = "abcdefabcdefabcdef01";
    std::filesystem::create_directories(LibraryPaths::luts() / "Cubes");
    ardenhue::CubeIO::write(redCube(3), LibraryPaths::luts() / "Cubes" / (hash + ".cube"), std::nullopt);
    const auto found = LookBaker::shared().cube(hash);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 3);
    EXPECT_EQ(&LookBaker::shared(), &LookBaker::shared());
    EXPECT_EQ(LookBakerPersist::store, nullptr);
}

TEST_F(LookBakerTests, ConcurrentPreparesAgree)
{
    LookBaker baker = makeBaker();
    baker.insertCube(lookHash, redCube());
    EditRecipe r = withLook(70);
    r.saturation = 15;
    std::vector<std::optional<PreparedLook>> results(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = baker.prepared(r, false, 9); });
    for (auto& t : threads)
        t.join();
    for (const auto& look : results) {
        ASSERT_TRUE(look);
        EXPECT_EQ(*look->data, *results[0]->data);
    }
    EXPECT_TRUE(baker.isCached(results[0]->key));
}

// A curve drag bakes from the lattice kept up to the curves; every bake equals the
// straightforward one (base, look by its strength, the whole refine grade at each point), so
// a change of anything before the curves bakes that lattice again.
TEST_F(LookBakerTests, CurveBakesReuseTheLatticeBeforeTheCurvesOnlyForTheSameRest)
{
    LookBaker baker = makeBaker();
    baker.insertCube(lookHash, CubeLUT::bake(9, "swap", [](Float3 c) { return Float3{c.y, c.z * 0.8f, c.x}; }));
    const auto straightforward = [&](const EditRecipe& r, bool isRAW, int size) {
        const ardenhue::Grade refine = refineGrade(r), base = baseGrade(r, isRAW);
        const ardenhue::Grade::Prepared refined = refine.prepared(), based = base.prepared();
        const std::optional<CubeLUT> look = baker.cube(*r.lutHash);
        const float strength = static_cast<float>(r.lutIntensity / 100.0);
        return CubeLUT::bake(size, "",
                             [&](Float3 c) {
                                 if (!base.isIdentity())
                                     c = based.applyBase(c);
                                 if (strength > 0) {
                                     const Float3 s = look->sampleTrilinear(c);
                                     c = c + strength * (s - c);
                                 }
                                 return refine.isIdentity() ? c : refined.apply(c, false);
                             })
            .colorCubeData();
    };
    EditRecipe start = withLook(80);
    start.exposure = 0.4;
    start.contrast = 25;
    start.curves.master.points = {{0, 0}, {0.4, 0.3}, {1, 1}};
    struct Step {
        const char* name;
        std::function<void(EditRecipe&)> change;
        bool isRAW = false;
        int size = 9;
    };
    const std::vector<Step> steps = {
        {"start", [](EditRecipe&) {}},
        {"master point",
         [](EditRecipe& r) {
             r.curves.master.points[1] = {0.45, 0.32};
         }},
        {"red curve",
         [](EditRecipe& r) {
             r.curves.red.points = {{0, 0.1}, {1, 0.9}};
         }},
        {"exposure", [](EditRecipe& r) { r.exposure = 0.5; }},
        {"contrast", [](EditRecipe& r) { r.contrast = 30; }},
        {"strength", [](EditRecipe& r) { r.lutIntensity = 60; }},
        {"saturation", [](EditRecipe& r) { r.saturation = 20; }},
        {"RAW flag", [](EditRecipe&) {}, true},
        {"size", [](EditRecipe&) {}, false, 5},
        {"blue curve after all",
         [](EditRecipe& r) {
             r.curves.blue.points = {{0, 0}, {0.5, 0.6}, {1, 1}};
         }},
    };
    EditRecipe r = start;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(r);
        const auto prepared = baker.prepared(r, step.isRAW, step.size);
        ASSERT_TRUE(prepared);
        EXPECT_EQ(*prepared->data, straightforward(r, step.isRAW, step.size));
    }
}

// The frames of an exposure or white-balance drag compose the changed base grade with the lattice
// kept after it: close to the exact cube, kept apart from it (a settled picture always gets the
// exact one), and an exact cube already made is taken as it is.
TEST_F(LookBakerTests, DragFramesComposeTheBaseGradeWithTheLatticeAfterIt)
{
    LookBaker baker = makeBaker();
    LookBaker reference = makeBaker();
    const auto look = CubeLUT::bake(9, "swap", [](Float3 c) { return Float3{c.y, c.z * 0.8f, c.x}; });
    baker.insertCube(lookHash, look);
    reference.insertCube(lookHash, look);
    EditRecipe r = withLook(80);
    r.contrast = 25;
    r.saturation = 15;
    r.curves.master.points = {{0, 0}, {0.4, 0.3}, {1, 1}};
    // Each lattice point's largest channel difference, sorted.
    const auto differences = [](const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> d;
        for (std::size_t i = 0; i + 3 < a.size(); i += 4)
            d.push_back(std::max({std::fabs(a[i] - b[i]), std::fabs(a[i + 1] - b[i + 1]), std::fabs(a[i + 2] - b[i + 2])}));
        std::sort(d.begin(), d.end());
        return d;
    };
    for (const auto& [exposure, temperature] : {std::pair{0.4, 0.0}, {1.6, 0.0}, {-1.0, 0.0}, {0.4, 35.0}}) {
        SCOPED_TRACE(exposure);
        r.exposure = exposure;
        r.temperature = temperature;
        const auto frame = baker.prepared(r, false, 33, LookBaker::Bake::dragFrame);
        const auto exact = reference.prepared(r, false, 33);
        ASSERT_TRUE(frame && exact);
        ASSERT_EQ(frame->data->size(), exact->data->size());
        EXPECT_NE(frame->key, exact->key);
        // Interpolating the kept lattice smooths its kinks where the colour stage meets the gamut's
        // edge: a few saturated points move by up to a few hundredths, the rest by far less.
        const std::vector<float> d = differences(*frame->data, *exact->data);
        EXPECT_LT(d[d.size() / 2], 0.001f);
        EXPECT_LT(d[d.size() * 99 / 100], 0.01f);
        EXPECT_LT(d.back(), 0.05f);
        // The settled picture bakes the exact cube, and a later frame of the same recipe takes it.
        const auto settled = baker.prepared(r, false, 33);
        ASSERT_TRUE(settled);
        EXPECT_EQ(*settled->data, *exact->data);
        EXPECT_EQ(baker.prepared(r, false, 33, LookBaker::Bake::dragFrame)->data, settled->data);
    }
    // A RAW photo has no base grade in its cube: its frames are exact.
    const auto raw = baker.prepared(r, true, 33, LookBaker::Bake::dragFrame);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw->data, *reference.prepared(r, true, 33)->data);
}
