/*
 * Checks how ToneCurve orders its points, samples them into a table and passes through JSON. Most
 * tests use 1024 samples, where sample i lies at i / 1023; tables of 3 place a sample exactly on a
 * middle point at 0.5. Point lists given to the constructor are sorted, while lists assigned to
 * the member reach the code as written, and the tests use both ways deliberately.
 */
#include "Ardenhue/ToneCurve.hpp"

#include "Platform/Json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace ardenhue;

TEST(ToneCurveTest, IdentityAndShortCurvesSampleAsTheRamp)
{
    const std::vector<float> ramp = ToneCurve().table(1024);
    ASSERT_EQ(ramp.size(), 1024u);
    // Exact equality works because table() does the same float division for the ramp.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ASSERT_EQ(ramp[i], static_cast<float>(i) / 1023.0f) << i;
    EXPECT_TRUE(ToneCurve().table(0).empty());
    // One point defines no segment, so it is ignored and the ramp results.
    EXPECT_EQ(ToneCurve(std::vector<Float2>{{0.3f, 0.9f}}).table(1024), ramp);
    EXPECT_EQ(ToneCurve(std::vector<Float2>{}).table(1024), ramp);
    EXPECT_EQ(ToneCurve(std::vector<Float2>{{0.2f, 0.7f}}).table(1).size(), 1u);
}

TEST(ToneCurveTest, InitSortsStablyAndAssignmentDoesNot)
{
    ToneCurve sorted({{1, 1}, {0, 0}});
    EXPECT_TRUE(sorted.isIdentity());
    ToneCurve assigned;
    assigned.points = {{1, 1}, {0, 0}};
    EXPECT_FALSE(assigned.isIdentity());
    // Both points at 0.5 keep their given order, 0.8 before 0.2, while (0, 0) moves to the front.
    const ToneCurve ties({{0.5f, 0.8f}, {0, 0}, {0.5f, 0.2f}});
    EXPECT_EQ(ties.points, (std::vector<Float2>{{0, 0}, {0.5f, 0.8f}, {0.5f, 0.2f}}));
    // Lies on the diagonal but has three points, and isIdentity() accepts exactly two.
    EXPECT_FALSE(ToneCurve({{0, 0}, {0.5f, 0.5f}, {1, 1}}).isIdentity());
}

TEST(ToneCurveTest, MonotoneCurveStaysInRangeAndHitsItsPoints)
{
    // The segment slopes are 1.6 and 0.4, so the middle tangent is their mean, 1.0, and neither
    // segment needs limiting.
    const ToneCurve curve({{0, 0}, {0.5f, 0.8f}, {1, 1}});
    const auto t = curve.table(1024);
    for (std::size_t i = 1; i < t.size(); ++i) {
        EXPECT_GE(t[i], t[i - 1]) << i;
        EXPECT_GE(t[i], 0);
        EXPECT_LE(t[i], 1);
    }
    const auto three = curve.table(3); // samples at 0, 0.5 and 1
    EXPECT_EQ(three[0], 0);
    EXPECT_FLOAT_EQ(three[1], 0.8f);
    EXPECT_EQ(three[2], 1);
}

TEST(ToneCurveTest, EndsHoldTheEndPointValuesUnclamped)
{
    const auto t = ToneCurve({{0.2f, 0.3f}, {0.8f, 0.9f}}).table(1024);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const float x = static_cast<float>(i) / 1023.0f;
        if (x <= 0.2f) {
            EXPECT_EQ(t[i], 0.3f) << i;
        }
        if (x >= 0.8f) {
            EXPECT_EQ(t[i], 0.9f) << i;
        }
    }
    // Sample 0 returns the end point's -0.1 as it is; sample 1 would be about -0.099 and is
    // clamped to 0.
    const auto low = ToneCurve({{0, -0.1f}, {1, 1}}).table(1024);
    EXPECT_EQ(low[0], -0.1f);
    EXPECT_EQ(low[1], 0.0f); // interior values are clamped
}

TEST(ToneCurveTest, EqualXMakesAJumpAndFlatPiecesDoNotOvershoot)
{
    const ToneCurve jump({{0, 0}, {0.5f, 0.2f}, {0.5f, 0.8f}, {1, 1}});
    EXPECT_FLOAT_EQ(jump.table(3)[1], 0.2f); // x = 0.5 comes from the lower segment
    const auto t = jump.table(1024);
    // No sample hits 0.5 here: 511 / 1023 is just below the jump and 512 / 1023 just above.
    EXPECT_NEAR(t[511], 0.2f, 0.01f);
    EXPECT_NEAR(t[512], 0.8f, 0.01f);

    const auto flat = ToneCurve({{0, 0}, {0.3f, 0.5f}, {0.7f, 0.5f}, {1, 1}}).table(1024);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const float x = static_cast<float>(i) / 1023.0f;
        if (x >= 0.3f && x <= 0.7f) {
            EXPECT_NEAR(flat[i], 0.5f, 1e-6f) << i;
        }
        if (i > 0) {
            EXPECT_GE(flat[i], flat[i - 1] - 1e-6f) << i;
        }
    }
}

TEST(ToneCurveTest, SteepCurveIsLimitedToStayMonotone)
{
    // The slopes are 9, 0.5 and 0.0625. The mean tangent 4.75 at x = 0.1 is 9.5 times the second
    // slope, so it is cut to about 1.5.
    const auto t = ToneCurve({{0, 0}, {0.1f, 0.9f}, {0.2f, 0.95f}, {1, 1}}).table(1024);
    for (std::size_t i = 1; i < t.size(); ++i)
        EXPECT_GE(t[i], t[i - 1]) << i;
}

TEST(ToneCurveTest, JsonKeepsStoredOrderAndIsStrict)
{
    ToneCurve curve;
    // Assigned out of x order, so any sorting on the way would show.
    curve.points = {{0.5f, 0.25f}, {0, 0.1f}};
    const nlohmann::ordered_json j = curve;
    EXPECT_EQ(kestrune::json::encode(j), R"({"points":[[0.5,0.25],[0.0,0.1]]})");
    EXPECT_EQ(j.get<ToneCurve>(), curve); // decoding does not sort

    const auto decodes = [](const char* text) {
        // Parse errors derive from the same exception type, so each text must be valid JSON for a
        // false to speak about the decoder.
        try {
            (void)nlohmann::json::parse(text).get<ToneCurve>();
            return true;
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(decodes(R"({"points":[]})"));
    EXPECT_FALSE(decodes(R"({})"));
    EXPECT_FALSE(decodes(R"({"points":[[0,0,0]]})"));
    EXPECT_FALSE(decodes(R"({"points":[[0]]})"));
    // No conversions: true does not count as 1, nor "0" as 0.
    EXPECT_FALSE(decodes(R"({"points":[[true,1]]})"));
    EXPECT_FALSE(decodes(R"({"points":[["0",1]]})"));
    EXPECT_FALSE(decodes(R"({"points":{"x":1}})"));
    EXPECT_FALSE(decodes(R"([[0,0]])"));

    ToneCurve bad;
    // Without the exception, nlohmann would write NaN as null when dumping.
    bad.points = {{0, std::nanf("")}};
    EXPECT_THROW((void)nlohmann::json(bad), kestrune::json::EncodingError);
}
