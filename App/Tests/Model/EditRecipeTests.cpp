/*
 * Pins down the JSON form in which an edit recipe is stored, along with the value rules of its
 * parts. The encoding tests fix which keys are written, their order and their types, and the
 * refusal of numbers JSON cannot hold. The decoding tests show two levels of tolerance: a bad
 * top-level value falls back alone, while a nested value is taken whole or not at all. The
 * remaining tests cover turning the crop, the colour band table and the amounts that depend on a
 * colour highlight. The tests share no state and can run in any order.
 */
#include "Model/EditRecipe.hpp"
#include "Model/HSLBandInfo.hpp"
#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace kestrune;
using Json = nlohmann::json;

namespace {

// Decodes text that is expected to be readable. A failure marks the test as failed and shows the
// text, and the default recipe returned in its place lets the remaining checks run without
// touching an empty optional.
EditRecipe read(const std::string& text)
{
    auto recipe = EditRecipe::decode(text);
    EXPECT_TRUE(recipe.has_value()) << text;
    return recipe.value_or(EditRecipe());
}

} // namespace

TEST(EditRecipe, DefaultJsonHas32KeysInFieldOrderAndNoOptionals)
{
    // This JSON type sorts its keys, so the first part can check presence and values but not
    // order. The order is checked further down on the ordered form.
    const auto j = Json::parse(EditRecipe().encode());
    EXPECT_EQ(j.size(), 32u);
    for (const char* absent : {"lutHash", "lutAssetID", "lutName", "colorHighlight"})
        EXPECT_FALSE(j.contains(absent)) << absent;
    EXPECT_EQ(j["geometry"].size(), 5u);
    EXPECT_FALSE(j["geometry"].contains("aspect"));
    // A rectangle is stored as its origin followed by its size, so the full picture is
    // [[0,0],[1,1]]; the second pair is not the opposite corner.
    EXPECT_EQ(j["geometry"]["crop"], Json::parse("[[0,0],[1,1]]"));
    EXPECT_EQ(j["curves"]["master"]["points"], Json::parse("[[0,0],[1,1]]"));
    EXPECT_EQ(j["hsl"].size(), 8u);
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["shadowTintHue"], 220);
    EXPECT_EQ(j["highlightTintHue"], 45);
    EXPECT_TRUE(j["rawLensCorrection"].get<bool>());

    const auto ordered = EditRecipe().toJson();
    std::vector<std::string> keys;
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected = {
        "version", "temperature", "tint", "exposure", "contrast", "highlights", "shadows", "whites", "blacks",
        "brightness", "saturation", "vibrance", "hsl", "shadowTintHue", "shadowTintAmount", "highlightTintHue",
        "highlightTintAmount", "tintBalance", "curves", "lutIntensity", "pipeline", "clarity", "dehaze", "sharpen",
        "noiseReduction", "vignette", "grain", "fade", "rawLensCorrection", "rawHighlightRecovery", "rawBoost",
        "geometry"};
    EXPECT_EQ(keys, expected);
}

TEST(EditRecipe, EveryOptionalKeyHasItsPlaceInTheStoredText)
{
    EditRecipe r;
    r.lutHash = "0123456789abcdef0123";
    // With the optional values set the text has 36 keys instead of 32. The three lut texts belong
    // between curves and lutIntensity, and colorHighlight goes before pipeline.
    r.lutAssetID = "stock.coastal";
    r.lutName = "Coastal";
    r.colorHighlight = ardenhue::ColorHighlight(0.2, 0.4, 0.9, false, 60, 35);
    r.geometry.aspect = 1.5;
    const auto keysOf = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> keys;
        for (const auto& item : object.items())
            keys.push_back(item.key());
        return keys;
    };
    // Read back from the text itself, so the order is the one written.
    const auto j = nlohmann::ordered_json::parse(r.encode());
    const std::vector<std::string> expected = {
        "version", "temperature", "tint", "exposure", "contrast", "highlights", "shadows", "whites", "blacks",
        "brightness", "saturation", "vibrance", "hsl", "shadowTintHue", "shadowTintAmount", "highlightTintHue",
        "highlightTintAmount", "tintBalance", "curves", "lutHash", "lutAssetID", "lutName", "lutIntensity",
        "colorHighlight", "pipeline", "clarity", "dehaze", "sharpen", "noiseReduction", "vignette", "grain", "fade",
        "rawLensCorrection", "rawHighlightRecovery", "rawBoost", "geometry"};
    EXPECT_EQ(keysOf(j), expected);
    EXPECT_EQ(keysOf(j["hsl"][0]), (std::vector<std::string>{"hue", "saturation", "luminance"}));
    EXPECT_EQ(keysOf(j["curves"]), (std::vector<std::string>{"master", "red", "green", "blue"}));
    EXPECT_EQ(keysOf(j["curves"]["red"]), (std::vector<std::string>{"points"}));
    EXPECT_EQ(keysOf(j["colorHighlight"]),
              (std::vector<std::string>{"red", "green", "blue", "exact", "highlight", "dim"}));
    EXPECT_EQ(keysOf(j["geometry"]), (std::vector<std::string>{"crop", "straighten", "quarterTurns",
                                                               "flipHorizontal", "flipVertical", "aspect"}));
    // The type is checked and not just the value, because the JSON library treats 1 and 1.0 as
    // equal.
    EXPECT_TRUE(j["version"].is_number_integer());
    EXPECT_TRUE(j["pipeline"].is_number_integer());
    EXPECT_TRUE(j["geometry"]["quarterTurns"].is_number_integer());
    EXPECT_TRUE(j["colorHighlight"]["exact"].is_boolean());
    EXPECT_EQ(j["lutHash"], "0123456789abcdef0123");
}

TEST(EditRecipe, LenientTopLevel)
{
    EXPECT_EQ(read("{}"), EditRecipe());
    EXPECT_EQ(read(R"({"unknown": 3, "another": [1]})"), EditRecipe());
    EXPECT_EQ(read(R"({"exposure": "high"})"), EditRecipe());
    EXPECT_EQ(read(R"({"exposure": null})"), EditRecipe());

    EditRecipe expected;
    expected.exposure = 1.5;
    // A value of the wrong type costs its own field alone: contrast returns to its default while
    // the exposure beside it is kept.
    EXPECT_EQ(read(R"({"exposure": 1.5, "contrast": true})"), expected);

    // Integers where numbers are expected; a fraction or a boolean where an integer is expected.
    EXPECT_EQ(read(R"({"lutIntensity": 50})").lutIntensity, 50);
    // A fraction is not rounded to 2 but discarded, which leaves the default version 1.
    EXPECT_EQ(read(R"({"version": 2.5})").version, 1);
    EXPECT_EQ(read(R"({"version": 7})").version, 7);
    EXPECT_EQ(read(R"({"pipeline": true})").pipeline, 1);
    // The number 0 is not taken for false, so lens correction keeps its default of true.
    EXPECT_EQ(read(R"({"rawBoost": 80, "rawLensCorrection": 0})").rawLensCorrection, true);
    EXPECT_EQ(read(R"({"lutName": 5, "lutHash": "abc"})").lutName, std::nullopt);
    EXPECT_EQ(read(R"({"lutHash": "abc"})").lutHash, std::optional<std::string>("abc"));

    // Only a JSON object is a recipe. An array, a bare number or broken text gives no recipe at
    // all, which a caller can tell apart from the default recipe that "{}" yields.
    EXPECT_FALSE(EditRecipe::decode("[1, 2]"));
    EXPECT_FALSE(EditRecipe::decode("not json"));
    EXPECT_FALSE(EditRecipe::decode("3"));
}

TEST(EditRecipe, StrictNestedValuesFallBackAsAWhole)
{
    const Json band = {{"hue", 1}, {"saturation", 2}, {"luminance", 3}};
    // Three ways to spoil the bands: one too few, one too many, and the right number with the last
    // one lacking its luminance. Each must bring back all eight default bands, not just repair the
    // bad one.
    Json seven = Json::array(), nine = Json::array(), broken = Json::array();
    for (int i = 0; i < 7; ++i)
        seven.push_back(band);
    nine = seven;
    nine.push_back(band);
    nine.push_back(band);
    broken = seven;
    broken.push_back({{"hue", 1}, {"saturation", 2}});

    for (const auto& bands : {seven, nine, broken}) {
        Json j = {{"hsl", bands}, {"exposure", 0.5}};
        const auto r = read(j.dump());
        EXPECT_EQ(r.hsl, std::vector<HSLBand>(8));
        // The damage stays within its key, so the exposure next to it is still read.
        EXPECT_EQ(r.exposure, 0.5);
    }
    Json eight = seven;
    eight.push_back(band);
    EXPECT_EQ(read(Json{{"hsl", eight}}.dump()).hsl[7], (HSLBand{1, 2, 3}));

    // Curves: one missing curve discards all four; an empty point list is a list.
    const Json identity = {{"points", Json::parse("[[0,0],[1,1]]")}};
    const Json lifted = {{"points", Json::parse("[[0,0.1],[1,1]]")}};
    // Blue is missing here, so the lifted master curve is lost with the others and the result is
    // the identity.
    auto r = read(Json{{"curves", {{"master", lifted}, {"red", identity}, {"green", identity}}}}.dump());
    EXPECT_EQ(r.curves, ToneCurves());
    EXPECT_TRUE(r.curves.isIdentity());
    r = read(Json{{"curves", {{"master", {{"points", Json::array()}}}, {"red", identity}, {"green", identity},
                              {"blue", identity}}}}
                 .dump());
    // An empty list is kept as stored and not replaced by the default two points, so the curves no
    // longer count as the identity.
    EXPECT_TRUE(r.curves.master.points.empty());
    EXPECT_FALSE(r.curves.isIdentity());

    // Geometry: "aspect" may be missing; any other missing key discards the whole geometry.
    Json geometry = {{"crop", Json::parse("[[0.1,0.2],[0.5,0.3]]")},
                     {"straighten", 2},
                     {"quarterTurns", 1},
                     {"flipHorizontal", true},
                     {"flipVertical", false}};
    r = read(Json{{"geometry", geometry}}.dump());
    EXPECT_EQ(r.geometry.crop, Rect(0.1, 0.2, 0.5, 0.3));
    EXPECT_EQ(r.geometry.quarterTurns, 1);
    EXPECT_FALSE(r.geometry.aspect);
    // An explicit null for the aspect reads the same as a missing key: no fixed aspect.
    geometry["aspect"] = nullptr;
    EXPECT_FALSE(read(Json{{"geometry", geometry}}.dump()).geometry.aspect);
    geometry["aspect"] = 1.5;
    EXPECT_EQ(read(Json{{"geometry", geometry}}.dump()).geometry.aspect, 1.5);
    // With one required key gone even the valid crop and aspect are dropped. Keeping half a
    // geometry could combine parts that were never set together.
    geometry.erase("flipVertical");
    EXPECT_EQ(read(Json{{"geometry", geometry}}.dump()).geometry, Geometry());

    // A colour highlight that fails its own reading becomes absent.
    EXPECT_FALSE(read(R"({"colorHighlight": {"red": 1}})").colorHighlight);
    const auto highlighted = read(
        R"({"colorHighlight": {"red": 1, "green": 0.5, "blue": 0, "exact": true, "highlight": 40, "dim": 20}})");
    ASSERT_TRUE(highlighted.colorHighlight);
    EXPECT_EQ(*highlighted.colorHighlight, ardenhue::ColorHighlight(1, 0.5, 0, true, 40, 20));
}

TEST(EditRecipe, RoundTripAndEquality)
{
    // Sets plain numbers, nested lists, optional values, flags and a text with non-ASCII quotes,
    // so that a field lost on either way would make the comparison fail.
    EditRecipe r;
    r.version = 3;
    r.temperature = -12.5;
    r.exposure = 0.7;
    r.hsl[4] = {10, -20, 5};
    r.curves.blue.points = {{0, 0.05}, {0.5, 0.6}, {1, 0.95}};
    r.lutHash = "0123456789abcdef0123";
    r.lutAssetID = "stock.warm";
    r.lutName = "Warm “Film”";
    r.lutIntensity = 65;
    r.colorHighlight = ardenhue::ColorHighlight(0.2, 0.4, 0.9, false, 60, 35);
    r.pipeline = 2;
    r.grain = 14;
    r.rawHighlightRecovery = false;
    r.geometry.crop = Rect(0.1, 0.1, 0.8, 0.7);
    r.geometry.aspect = 1.25;
    r.geometry.flipVertical = true;
    const auto back = EditRecipe::decode(r.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    EditRecipe other = EditRecipe();
    other.pipeline = 2;
    EXPECT_NE(other, EditRecipe());

    // NaN makes a recipe unequal even to itself, so equality cannot be used to find out whether
    // such a recipe changed. It has no JSON form either, and encoding throws instead of writing a
    // substitute.
    EditRecipe nan;
    nan.vignette = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(nan == nan);
    EXPECT_NE(nan, EditRecipe());
    EXPECT_THROW(nan.encode(), kestrune::json::EncodingError);
    // Cleared first, so that the second exception can come only from the infinite aspect in the
    // nested geometry.
    nan.vignette = 0;
    nan.geometry.aspect = std::numeric_limits<double>::infinity();
    EXPECT_THROW(nan.encode(), kestrune::json::EncodingError);
}

TEST(Geometry, RotateByQuarterTurns)
{
    Geometry g;
    g.crop = Rect(0.1, 0.2, 0.5, 0.3);
    g.aspect = 2;
    g.quarterTurns = 3;
    g.straighten = 4;
    g.flipHorizontal = true;

    // One turn maps the crop's new x to 1 - (0.2 + 0.3) = 0.5 and its new y to the old x, 0.1.
    // Width and height swap, the aspect 2 becomes 1/2, and the stored turns go from 3 to 0.
    // Straightening and flips are left alone.
    Geometry once = g;
    once.rotate(1);
    EXPECT_NEAR(once.crop.minX(), 0.5, 1e-12);
    EXPECT_NEAR(once.crop.minY(), 0.1, 1e-12);
    EXPECT_NEAR(once.crop.width(), 0.3, 1e-12);
    EXPECT_NEAR(once.crop.height(), 0.5, 1e-12);
    EXPECT_EQ(once.aspect, 0.5);
    EXPECT_EQ(once.quarterTurns, 0);
    EXPECT_EQ(once.straighten, 4);
    EXPECT_TRUE(once.flipHorizontal);

    // The amount counts modulo 4: -1 equals 3, and 5 equals 1. A turn by 4 must leave the geometry
    // exactly equal, without rounding differences in the crop.
    Geometry back = g, three = g, four = g, five = g;
    back.rotate(-1);
    three.rotate(3);
    EXPECT_EQ(back, three);
    four.rotate(4);
    EXPECT_EQ(four, g);
    five.rotate(5);
    EXPECT_EQ(five, once);

    // Turns at the integer limits, stored or asked for, count modulo 4 without overflow.
    Geometry extreme = g;
    // Adding the two limits directly would overflow. Reduced first, they give 3 + 3 = 6, which is
    // 2 modulo 4.
    extreme.quarterTurns = INT64_MAX; // 3 modulo 4
    extreme.rotate(INT64_MAX);        // 3 turns
    EXPECT_EQ(extreme.quarterTurns, 2);
    extreme.quarterTurns = INT64_MIN; // 0 modulo 4
    extreme.rotate(INT64_MIN);        // no turn: nothing changes
    // With no turn to make, the stored count is not even brought into the range 0 to 3.
    EXPECT_EQ(extreme.quarterTurns, INT64_MIN);
    // The remainder of this negative amount is -3 in C++, which must be brought up to 1. The
    // stored count reduces to 0, so the result is 1.
    extreme.rotate(INT64_MIN + 1); // 1 turn
    EXPECT_EQ(extreme.quarterTurns, 1);
}

TEST(HSLBandInfo, CasesNamesAndRawValues)
{
    const auto& all = hslbandinfo::allCases();
    // Stops the test here if the size is wrong, since the loop below indexes eight entries.
    ASSERT_EQ(all.size(), 8u);
    const char* names[] = {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(hslbandinfo::rawValue(all[i]), i);
        EXPECT_EQ(hslbandinfo::fromRawValue(i), all[i]);
        EXPECT_EQ(hslbandinfo::name(all[i]), QString::fromLatin1(names[i]));
    }
    // The raw values run from 0 to 7, so the neighbours on both sides must give no band.
    EXPECT_FALSE(hslbandinfo::fromRawValue(8));
    EXPECT_FALSE(hslbandinfo::fromRawValue(-1));
}

TEST(EditRecipe, HighlightAndDimAmountsReadDefaultsAndNeverCreateAHighlight)
{
    EditRecipe r;
    // Without a highlight the getters answer with the defaults 40 and 60, so a control has
    // something to show while the recipe itself stays untouched.
    EXPECT_EQ(r.highlightAmount(), 40);
    EXPECT_EQ(r.dimAmount(), 60);
    r.setHighlightAmount(75);
    r.setDimAmount(5);
    EXPECT_EQ(r, EditRecipe()); // no highlight: the writes change nothing
    EXPECT_EQ(r.encode(), EditRecipe().encode());

    // Zero is a real amount and must not be mistaken for a missing one, so the getters return 0
    // here and not 40 and 60.
    r.colorHighlight = ardenhue::ColorHighlight(0.2, 0.4, 0.6, true, 0, 0);
    EXPECT_EQ(r.highlightAmount(), 0);
    EXPECT_EQ(r.dimAmount(), 0);
    r.setHighlightAmount(75);
    r.setDimAmount(5);
    EXPECT_EQ(r.colorHighlight->highlight, 75);
    EXPECT_EQ(r.colorHighlight->dim, 5);
    EXPECT_EQ(r.colorHighlight->red, 0.2);
    EXPECT_TRUE(r.colorHighlight->exact);
    // Computed only: the stored form has no key of its own for them.
    const std::string text = r.encode();
    // The amounts are stored inside colorHighlight as highlight and dim. A second key for either
    // could contradict them on reading.
    EXPECT_EQ(text.find("highlightAmount"), std::string::npos);
    EXPECT_EQ(text.find("dimAmount"), std::string::npos);
}
