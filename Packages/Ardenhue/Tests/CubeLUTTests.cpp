#include "Ardenhue/CubeLUT.hpp"
#include "Platform/ThreadPool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <random>
#include <set>
#include <thread>

using namespace ardenhue;

namespace {

void expectNear(Float3 actual, Float3 expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A cube with arbitrary (also out-of-range) entries.
CubeLUT randomCube(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.2f, 1.2f);
    std::vector<Float3> table(static_cast<std::size_t>(size * size * size));
    for (Float3& entry : table)
        entry = {value(rng), value(rng), value(rng)};
    return CubeLUT(size, "Random", std::move(table));
}

// The tetrahedron table written out test by test, as the reference for the branch-free lookup.
Float3 referenceTetrahedral(const CubeLUT& cube, Float3 c)
{
    const int n = cube.size();
    int i[3];
    float f[3];
    for (int k = 0; k < 3; ++k) {
        const float v = c[k] > 0 ? (c[k] < 1 ? c[k] : 1) : 0;
        const float x = v * static_cast<float>(n - 1);
        i[k] = std::min(static_cast<int>(std::floor(x)), n - 2);
        f[k] = x - static_cast<float>(i[k]);
    }
    const float fr = f[0], fg = f[1], fb = f[2];
    const auto at = [&](int dr, int dg, int db) { return cube.at(i[0] + dr, i[1] + dg, i[2] + db); };
    Float3 c1, c2;
    float w1, w2, w3;
    if (fr > fg && fg > fb) {
        c1 = at(1, 0, 0), c2 = at(1, 1, 0), w1 = fr, w2 = fg, w3 = fb;
    } else if (fr > fg && fg <= fb && fr > fb) {
        c1 = at(1, 0, 0), c2 = at(1, 0, 1), w1 = fr, w2 = fb, w3 = fg;
    } else if (fr > fg && fb >= fr) {
        c1 = at(0, 0, 1), c2 = at(1, 0, 1), w1 = fb, w2 = fr, w3 = fg;
    } else if (fr <= fg && fb > fg) {
        c1 = at(0, 0, 1), c2 = at(0, 1, 1), w1 = fb, w2 = fg, w3 = fr;
    } else if (fr <= fg && fb <= fg && fb > fr) {
        c1 = at(0, 1, 0), c2 = at(0, 1, 1), w1 = fg, w2 = fb, w3 = fr;
    } else {
        c1 = at(0, 1, 0), c2 = at(1, 1, 0), w1 = fg, w2 = fr, w3 = fb;
    }
    const Float3 c000 = at(0, 0, 0);
    const Float3 c111 = at(1, 1, 1);
    return c000 + w1 * (c1 - c000) + w2 * (c2 - c1) + w3 * (c111 - c2);
}

} // namespace

TEST(CubeLUTTest, IdentityOfSizeTwoInTableOrder)
{
    const CubeLUT cube = CubeLUT::identity(2, "Identity");
    const std::vector<Float3> expected{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(cube.table(), expected);
    EXPECT_EQ(cube.size(), 2);
    EXPECT_EQ(cube.title, "Identity");
    EXPECT_EQ(cube.at(1, 0, 1), (Float3{1, 0, 1}));
}

TEST(CubeLUTTest, LookupsOfTheIdentityClampTheInput)
{
    const CubeLUT cube = CubeLUT::identity(33);
    for (auto interpolation : {LUTInterpolation::tetrahedral, LUTInterpolation::trilinear}) {
        expectNear(cube.sample({-0.2f, 0.5f, 1.4f}, interpolation), {0, 0.5f, 1}, 1e-6f);
        expectNear(cube.sample({0.123f, 0.877f, 0.31f}, interpolation), {0.123f, 0.877f, 0.31f}, 1e-6f);
        expectNear(cube.sample({std::nanf(""), 0.25f, 0.75f}, interpolation), {0, 0.25f, 0.75f}, 1e-6f);
    }
}

TEST(CubeLUTTest, CornersAndLatticePoints)
{
    const CubeLUT cube = randomCube(5, 7);
    EXPECT_EQ(cube.sample(Float3{0, 0, 0}), cube.table().front());
    EXPECT_EQ(cube.sampleTrilinear({0, 0, 0}), cube.table().front());
    EXPECT_EQ(cube.sampleTrilinear({1, 1, 1}), cube.table().back());
    expectNear(cube.sample(Float3{1, 1, 1}), cube.table().back(), 1e-6f);
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r) {
                const Float3 c{r * 0.25f, g * 0.25f, b * 0.25f};
                expectNear(cube.sample(c), cube.at(r, g, b), 1e-6f);
                expectNear(cube.sampleTrilinear(c), cube.at(r, g, b), 1e-6f);
            }
}

TEST(CubeLUTTest, TetrahedralFollowsTheSixWayTableExactly)
{
    const CubeLUT cube = randomCube(9, 11);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-0.1f, 1.1f);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int k = 0; k < 20000; ++k) {
        Float3 c{value(rng), value(rng), value(rng)};
        // Force ties between fractions often: copy one channel onto another.
        switch (pick(rng)) {
        case 0: c.y = c.x; break;
        case 1: c.z = c.y; break;
        case 2: c.z = c.x; break;
        default: break;
        }
        const Float3 expected = referenceTetrahedral(cube, c);
        ASSERT_EQ(cube.sample(c), expected) << c.x << " " << c.y << " " << c.z;
    }
    std::vector<Float3> input(257), output(257);
    for (auto& c : input)
        c = {value(rng), value(rng), value(rng)};
    cube.sample(input, output);
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(output[i], cube.sample(input[i]));
    cube.sample(input, output, LUTInterpolation::trilinear);
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(output[i], cube.sampleTrilinear(input[i]));
}

TEST(CubeLUTTest, DiagonalOfACellUsesOnlyItsEnds)
{
    const CubeLUT cube = randomCube(4, 5);
    const float s = 1.0f / 3.0f;
    for (float f : {0.1f, 0.5f, 0.9f}) {
        const float v = (1 + f) * s; // cell 1 on every axis
        const Float3 c000 = cube.at(1, 1, 1);
        const Float3 c111 = cube.at(2, 2, 2);
        const float x = v * 3 - 1;
        expectNear(cube.sample(Float3{v, v, v}), c000 + x * (c111 - c000), 1e-5f);
    }
}

TEST(CubeLUTTest, BakeClampsEveryChannelAndFillsAllSlices)
{
    const CubeLUT odd = CubeLUT::bake(3, "Odd", [](Float3) { return Float3{1.5f, -0.2f, std::nanf("")}; });
    for (const Float3& entry : odd.table())
        EXPECT_EQ(entry, (Float3{1, 0, 0}));

    // Every call waits until a second thread has joined the bake, so the test shows that the
    // slices run on several threads without depending on timing (the wait only guards
    // against a hang).
    const bool pooled = kestrune::ThreadPool::shared().threadCount() > 1;
    std::mutex mutex;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    const CubeLUT half = CubeLUT::bake(17, "Half", [&](Float3 c) {
        std::unique_lock lock(mutex); // only the test's bookkeeping locks
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        if (pooled)
            joined.wait_for(lock, std::chrono::seconds(10), [&] { return threads.size() > 1; });
        return c * 0.5f;
    });
    for (int b = 0; b < 17; ++b) {
        for (int g = 0; g < 17; ++g) {
            for (int r = 0; r < 17; ++r) {
                ASSERT_EQ(half.at(r, g, b), (Float3{r / 16.0f, g / 16.0f, b / 16.0f} * 0.5f));
            }
        }
    }
    if (pooled) {
        EXPECT_GT(threads.size(), 1u);
    }
}

TEST(CubeLUTTest, ResampleComposeAndIntensity)
{
    const CubeLUT random = randomCube(9, 1);
    EXPECT_EQ(random.resampled(9), random);
    const CubeLUT id17 = CubeLUT::identity(17, "Id").resampled(33);
    const CubeLUT id33 = CubeLUT::identity(33, "Id");
    EXPECT_EQ(id17.size(), 33);
    for (std::size_t i = 0; i < id33.table().size(); ++i)
        expectNear(id17.table()[i], id33.table()[i], 1e-6f);

    const CubeLUT look = CubeLUT::bake(33, "Look", [](Float3 c) { return Float3{c.y, c.z * 0.9f, c.x}; });
    const CubeLUT composed = CubeLUT::identity(17, "First").then(look);
    EXPECT_EQ(composed.size(), 33);
    EXPECT_EQ(composed.title, "First");
    for (std::size_t i = 0; i < look.table().size(); i += 97)
        expectNear(composed.table()[i], look.table()[i], 1e-5f);
    EXPECT_EQ(look.then(CubeLUT::identity(2), 5).size(), 5);

    EXPECT_EQ(random.withIntensity(1), random);
    EXPECT_EQ(random.withIntensity(0.9995f), random);
    const CubeLUT identity9 = CubeLUT::identity(9, "Random");
    EXPECT_EQ(random.withIntensity(0), identity9);
    EXPECT_EQ(random.withIntensity(-1), identity9);
    const CubeLUT halfway = random.withIntensity(0.5f);
    expectNear(halfway.at(3, 4, 5), (random.at(3, 4, 5) + identity9.at(3, 4, 5)) * 0.5f, 1e-6f);
    EXPECT_LT(halfway.at(0, 0, 0).x, 0.2f); // out-of-range entries are blended, never clamped
}

TEST(CubeLUTTest, StrengthAndCubeData)
{
    EXPECT_EQ(CubeLUT::identity(9).strength(), 0);
    const CubeLUT dark = CubeLUT::bake(5, "Dark", [](Float3) { return Float3{0, 0, 0}; });
    EXPECT_GT(dark.strength(), 30);
    EXPECT_LT(dark.strength(), 100);

    const std::vector<float> data = CubeLUT::identity(2).colorCubeData();
    EXPECT_EQ(data.size() * sizeof(float), 128u);
    for (std::size_t i = 3; i < data.size(); i += 4)
        EXPECT_EQ(data[i], 1.0f);
    EXPECT_EQ(data[4], 1.0f); // entry (1, 0, 0): red
    EXPECT_EQ(data[5], 0.0f);
}

TEST(CubeLUTTest, EqualityAndRecordAcceptsUnclampedValues)
{
    CubeLUT a = CubeLUT::identity(3, "A");
    CubeLUT b = CubeLUT::identity(3, "B");
    EXPECT_FALSE(a == b);
    b.title = "A";
    EXPECT_EQ(a, b);
    std::vector<Float3> table = a.table();
    table[4] = {2, -1, 0.5f};
    a.setTable(table);
    EXPECT_EQ(a.at(1, 1, 0), (Float3{2, -1, 0.5f}));
    EXPECT_FALSE(a == b);
    a.mutableTable()[4] = b.table()[4];
    EXPECT_EQ(a, b);
}

TEST(CubeLUTTest, InterpolationNames)
{
    EXPECT_EQ(toString(LUTInterpolation::trilinear), "trilinear");
    EXPECT_EQ(lutInterpolationFromString("tetrahedral"), LUTInterpolation::tetrahedral);
    EXPECT_EQ(lutInterpolationFromString("trilinear"), LUTInterpolation::trilinear);
    EXPECT_EQ(lutInterpolationFromString("Trilinear"), std::nullopt);
    EXPECT_EQ(nlohmann::json(LUTInterpolation::tetrahedral), "tetrahedral");
    EXPECT_EQ(nlohmann::json("trilinear").get<LUTInterpolation>(), LUTInterpolation::trilinear);
    EXPECT_THROW((void)nlohmann::json("cubic").get<LUTInterpolation>(), nlohmann::json::exception);
    EXPECT_THROW((void)nlohmann::json(1).get<LUTInterpolation>(), nlohmann::json::exception);
}

TEST(CubeLUTDeathTest, PreconditionsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CubeLUT(1, "", {{0, 0, 0}}), "at least 2");
    EXPECT_DEATH(CubeLUT(2, "", std::vector<Float3>(7)), "size³");
    EXPECT_DEATH(CubeLUT::identity(0), "at least 2");
    EXPECT_DEATH((void)CubeLUT::identity(2).at(2, 0, 0), "out of range");
    EXPECT_DEATH(CubeLUT(100000, "", {}), "at least 2");
}
