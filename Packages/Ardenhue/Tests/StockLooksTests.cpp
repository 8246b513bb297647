/*
 * Pins the table of stock looks, from its stored texts down to the colours it bakes. The tests
 * read the one list behind StockLooks::all(), and several address it by position, so the order of
 * the looks is under test as much as their content. The first tests compare texts, lookup and
 * categories, the middle ones compare grades with neutral values or constants, and the last bake
 * looks into cubes and check the resulting colours.
 */
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/StockLooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using ardenhue::CubeLUT;
using ardenhue::Float3;
using ardenhue::Grade;
using ardenhue::StockLook;
namespace StockLooks = ardenhue::StockLooks;

namespace {

// Counts from 1, so lookAt(4) is index 3, "stock.coastal". A number of 0 wraps around in the
// subtraction and at() throws instead of reading outside the list.
const StockLook& lookAt(std::size_t number) { return StockLooks::all().at(number - 1); }

} // namespace

TEST(StockLooks, IdentifiersNamesAndCategoriesNeverChange)
{
    // These texts are stored in recipes and the looks index: they must stay exactly as here.
    struct Expected {
        const char* id;
        const char* name;
        const char* category;
    };
    // Rows are matched by index, so a look inserted in the middle fails here and also shifts the
    // numbers passed to lookAt() in the tests below.
    const std::vector<Expected> expected{
        {"stock.clean", "Clean", "natural"},
        {"stock.vivid", "Vivid", "natural"},
        {"stock.goldenhour", "Golden Hour", "natural"},
        {"stock.coastal", "Coastal", "natural"},
        {"stock.fadedfilm", "Faded Film", "film"},
        {"stock.matte", "Matte", "film"},
        {"stock.evergreen", "Evergreen", "film"},
        {"stock.crossprocess", "Cross Process", "film"},
        {"stock.bleach", "Bleach", "film"},
        {"stock.tealamber", "Teal & Amber", "cinematic"},
        {"stock.velvet", "Velvet", "cinematic"},
        {"stock.nightcity", "Night City", "cinematic"},
        {"stock.nordic", "Nordic", "cinematic"},
        {"stock.softgold", "Soft Gold", "soft"},
        {"stock.pastel", "Pastel", "soft"},
        {"stock.monoclassic", "Mono Classic", "mono"},
        {"stock.monocontrast", "Mono Contrast", "mono"},
        {"stock.silversoft", "Silver Soft", "mono"},
        {"stock.sepia", "Sepia", "mono"},
        {"stock.selenium", "Selenium", "mono"},
    };
    const auto& all = StockLooks::all();
    // Fatal on purpose: the loop indexes both lists by the same i and must not run past the
    // shorter one.
    ASSERT_EQ(all.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, expected[i].id);
        EXPECT_EQ(all[i].name, expected[i].name);
        EXPECT_EQ(ardenhue::rawValue(all[i].category), expected[i].category) << all[i].id;
        ids.insert(all[i].id);
    }
    // The set drops repeats, so 20 entries mean that no two looks share an identifier.
    EXPECT_EQ(ids.size(), 20u);
    // Equal addresses show that both calls return the same object, not an equal copy.
    EXPECT_EQ(&StockLooks::all(), &all) << "built once";
}

TEST(StockLooks, LookupByIdentifier)
{
    const auto coastal = StockLooks::look("stock.coastal");
    // Must stop the test when nothing is found, because the next line dereferences the result.
    ASSERT_TRUE(coastal);
    EXPECT_EQ(*coastal, lookAt(4));
    // Matching is case-sensitive, and an unknown identifier gives an empty result, not some
    // default look.
    EXPECT_FALSE(StockLooks::look("stock.Coastal"));
    EXPECT_FALSE(StockLooks::look("user.8F2C"));
    EXPECT_FALSE(StockLooks::look(""));
}

TEST(StockLooks, Categories)
{
    using Category = StockLook::Category;
    EXPECT_EQ(ardenhue::stockLookCategory("mono"), Category::mono);
    EXPECT_EQ(ardenhue::stockLookCategory("cinematic"), Category::cinematic);
    EXPECT_FALSE(ardenhue::stockLookCategory("Mono"));
    EXPECT_FALSE(ardenhue::stockLookCategory(""));
    std::vector<std::string> raw;
    for (const Category c : ardenhue::allStockLookCategories)
        raw.emplace_back(ardenhue::rawValue(c));
    // Compared as a sequence, so the order counts too; it is the order in which the categories
    // first appear in the table.
    EXPECT_EQ(raw, (std::vector<std::string>{"natural", "film", "cinematic", "soft", "mono"}));
}

TEST(StockLooks, GradesChangeOnlyTheirOwnFields)
{
    const Grade neutral;
    for (const StockLook& look : StockLooks::all()) {
        // Adds the look's identifier to each failure in this pass, since the expectations below do
        // not name the look.
        SCOPED_TRACE(look.id);
        const Grade& g = look.grade;
        EXPECT_EQ(g.exposure, 0);
        EXPECT_EQ(g.highlights, 0);
        EXPECT_EQ(g.shadows, 0);
        EXPECT_EQ(g.hueShift, 0);
        EXPECT_EQ(g.tintBalance, 0);
        EXPECT_EQ(g.curveMaster, neutral.curveMaster);
        EXPECT_EQ(g.curveRed, neutral.curveRed);
        EXPECT_EQ(g.curveGreen, neutral.curveGreen);
        EXPECT_EQ(g.curveBlue, neutral.curveBlue);
        EXPECT_EQ(g.shadowSaturation, 1);
        EXPECT_EQ(g.highlightSaturation, 1);
        // Other checks index hsl up to 7 and mixer up to 2, which needs exactly these sizes or
        // more.
        EXPECT_EQ(g.hsl.size(), 8u);
        EXPECT_EQ(g.mixer.size(), 3u);
        // Ties the flag to the category in both directions: a mono look without it fails, and so
        // does a colour look with it.
        EXPECT_EQ(g.monochrome, look.category == StockLook::Category::mono ? 1 : 0);
    }
}

TEST(StockLooks, SpotValues)
{
    // One look of each shape of change, against the table's constants.
    const Grade& faded = lookAt(5).grade;
    EXPECT_EQ(faded.shadowTintHue, 195);
    // Exact comparison, so the f suffix matters: 0.6 as a double is a different number from 0.6f.
    EXPECT_EQ(faded.shoulder, 0.6f);
    EXPECT_EQ(faded.hsl[0], Float3(6, 0, 0));
    EXPECT_EQ(faded.hsl[3], Float3(-18, -16, 0));
    EXPECT_EQ(faded.hsl[5], Float3(-6, -18, 0));
    EXPECT_EQ(faded.mixer[2], Float3(-0.02f, 0.06f, 0.96f));

    // Starts from the neutral grade and sets just what the look changes, so the two can be
    // compared as whole grades.
    Grade teal;
    teal.contrast = 14;
    teal.saturation = -6;
    teal.shadowTintHue = 192;
    teal.shadowTintAmount = 34;
    teal.highlightTintHue = 34;
    teal.highlightTintAmount = 24;
    teal.shoulder = 0.5f;
    teal.hsl[1] = Float3(0, 10, 0);
    teal.hsl[2] = Float3(-20, -10, 0);
    teal.hsl[3] = Float3(40, -28, 0);
    teal.hsl[5] = Float3(-18, 0, 0);
    EXPECT_EQ(lookAt(10).grade, teal);

    Grade matte; // the unlisted shadow tint hue stays at its neutral 220
    matte.contrast = -8;
    matte.fade = 30;
    matte.saturation = -12;
    matte.shadowTintAmount = 8;
    matte.shoulder = 0.3f;
    EXPECT_EQ(lookAt(6).grade, matte);

    EXPECT_EQ(lookAt(8).grade.mixer[0], Float3(1.04f, 0, -0.04f));
    EXPECT_EQ(lookAt(11).grade.hsl[7], Float3(0, 6, 0));
    EXPECT_EQ(lookAt(17).grade.monoMix, Float3(0.55f, 0.4f, 0.05f));
    EXPECT_EQ(lookAt(19).grade.highlightTintAmount, 34);
}

TEST(StockLooks, NordicBakesCooler)
{
    const CubeLUT cube = lookAt(13).bake(33);
    EXPECT_EQ(cube.title, "Nordic");
    ASSERT_EQ(cube.size(), 33);
    // Indices run from 0 to 32, so 16 is the exact middle of each axis and the entry is read
    // without interpolation.
    const Float3 grey = cube.at(16, 16, 16);
    // Cooler means more blue than red; the margin of 0.01 keeps rounding noise from passing as a
    // shift.
    EXPECT_GT(grey.z, grey.x + 0.01f) << grey.x << " " << grey.y << " " << grey.z;
}

TEST(StockLooks, MonochromeBakesToGreys)
{
    // Mono Classic and Mono Contrast. The spread is the largest gap between channels in any entry,
    // so one tinted entry is enough to fail; 1e-5 leaves room for float rounding.
    for (const std::size_t number : {16u, 17u}) {
        const CubeLUT cube = lookAt(number).bake(17);
        float spread = 0;
        for (const Float3& e : cube.table())
            spread = std::max(spread, std::max({e.x, e.y, e.z}) - std::min({e.x, e.y, e.z}));
        EXPECT_LT(spread, 1e-5f) << lookAt(number).id;
    }
    // Sepia and Selenium are the opposite case: at least one entry must show a visible tint, while
    // the chroma limit below holds for every entry.
    for (const std::size_t number : {19u, 20u}) {
        const CubeLUT cube = lookAt(number).bake(17);
        float spread = 0;
        for (const Float3& e : cube.table())
            spread = std::max(spread, std::max({e.x, e.y, e.z}) - std::min({e.x, e.y, e.z}));
        EXPECT_GT(spread, 0.01f) << lookAt(number).id << " carries a split tone";
        // Still a grey in hue terms: every entry has little chroma.
        for (const Float3& e : cube.table())
            ASSERT_LT(ardenhue::ColorMath::labToLch(ardenhue::ColorMath::srgbToOklab(e)).y, 0.08f);
    }
}

TEST(StockLooks, EveryLookBakes)
{
    const std::vector<CubeLUT> cubes = StockLooks::bakeAll(9);
    ASSERT_EQ(cubes.size(), 20u);
    for (std::size_t i = 0; i < cubes.size(); ++i) {
        const StockLook& look = StockLooks::all()[i];
        // Results come in table order, and baking all looks together must give the same cube as
        // baking each one alone.
        EXPECT_EQ(cubes[i], look.bake(9)) << look.id;
        EXPECT_EQ(cubes[i].title, look.name);
        // Catches a look that bakes to almost no change.
        EXPECT_GT(cubes[i].strength(), 0.5f) << look.id << " changes colours";
    }
}
