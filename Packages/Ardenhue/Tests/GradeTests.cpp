#include "GradeWithEveryStage.hpp"
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Grade.hpp"

#include "Platform/Json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

using namespace ardenhue;

namespace {

void expectNear(Float3 actual, Float3 expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

const std::vector<Float3>& sampleColours()
{
    static const std::vector<Float3> colours{
        {0, 0, 0},       {1, 1, 1},        {0.5f, 0.5f, 0.5f}, {0.9f, 0.2f, 0.1f}, {0.1f, 0.6f, 0.3f},
        {0.2f, 0.3f, 0.95f}, {0.8f, 0.7f, 0.55f}, {0.05f, 0.02f, 0.01f}, {1.2f, -0.1f, 0.5f}};
    return colours;
}

Grade everyStage() { return kestrune::testing::gradeWithEveryStage(); }

bool decodes(const nlohmann::json& j)
{
    try {
        (void)j.get<Grade>();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Chroma gain of a colour of chroma 0.1 at hue `centre` with band `band`'s saturation at +100.
float bandGain(std::size_t band)
{
    Grade g;
    g.hsl[band].y = 100;
    const Float3 out = g.prepared().colour({0.6f, 0.1f * std::cos(hslCentres[band]), 0.1f * std::sin(hslCentres[band])});
    return std::sqrt(out.y * out.y + out.z * out.z) / 0.1f;
}

} // namespace

TEST(GradeTest, NeutralGradeIsTheIdentity)
{
    EXPECT_EQ(Grade(), Grade::identity());
    EXPECT_TRUE(Grade().isIdentity());
    EXPECT_EQ(Grade().hsl.size(), 8u);
    EXPECT_EQ(Grade().mixer.size(), 3u);
    Grade minusZero;
    minusZero.contrast = -0.0f;
    EXPECT_TRUE(minusZero.isIdentity());

    Grade slider;
    slider.vibrance = 1;
    Grade tintHue;
    tintHue.shadowTintHue = 200;
    Grade curve;
    curve.curveMaster = ToneCurve({{0, 0}, {0.5f, 0.5f}, {1, 1}});
    Grade nan;
    nan.fade = std::nanf("");
    for (const Grade& g : {slider, tintHue, curve, nan})
        EXPECT_FALSE(g.isIdentity());
}

TEST(GradeTest, JsonWritesAll29KeysInOrderAndReadsBack)
{
    const nlohmann::ordered_json j = Grade();
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items())
        keys.push_back(key);
    const std::vector<std::string> expected{
        "exposure", "temperature", "tint", "contrast", "highlights", "shadows", "whites", "blacks",
        "brightness", "fade", "saturation", "vibrance", "hueShift", "hsl", "shadowTintHue", "shadowTintAmount",
        "highlightTintHue", "highlightTintAmount", "tintBalance", "curveMaster", "curveRed", "curveGreen",
        "curveBlue", "shoulder", "shadowSaturation", "highlightSaturation", "monochrome", "monoMix", "mixer"};
    EXPECT_EQ(keys, expected);
    const std::string text = kestrune::json::encode(j);
    EXPECT_NE(text.find(R"("monoMix":[0.2126,0.7152,0.0722])"), std::string::npos) << text;
    EXPECT_EQ(kestrune::json::decode(text).get<Grade>(), Grade());

    const Grade busy = everyStage();
    EXPECT_EQ(kestrune::json::decode(kestrune::json::encode(nlohmann::ordered_json(busy))).get<Grade>(), busy);
}

TEST(GradeTest, JsonDecodingIsStrict)
{
    const nlohmann::json neutral = Grade();
    for (const auto& [key, value] : neutral.items()) {
        nlohmann::json missing = neutral;
        missing.erase(key);
        EXPECT_FALSE(decodes(missing)) << key;
    }
    nlohmann::json wrong = neutral;
    wrong["contrast"] = true;
    EXPECT_FALSE(decodes(wrong));
    wrong = neutral;
    wrong["exposure"] = "1";
    EXPECT_FALSE(decodes(wrong));
    wrong = neutral;
    wrong["monoMix"] = {1, 2};
    EXPECT_FALSE(decodes(wrong));
    wrong = neutral;
    wrong["curveRed"] = nlohmann::json::object();
    EXPECT_FALSE(decodes(wrong));
    wrong = neutral;
    wrong["tint"] = 1e300; // does not fit in a 32-bit float
    EXPECT_FALSE(decodes(wrong));

    nlohmann::json nine = neutral;
    nine["hsl"].push_back({1, 2, 3});
    nine["mixer"].erase(2);
    const Grade decoded = nine.get<Grade>();
    EXPECT_EQ(decoded.hsl.size(), 9u);
    EXPECT_EQ(decoded.hsl[8], (Float3{1, 2, 3}));
    EXPECT_EQ(decoded.mixer.size(), 2u);
}

TEST(GradeTest, EncodingANonFiniteNumberFails)
{
    Grade g;
    g.exposure = std::nanf("");
    EXPECT_THROW((void)nlohmann::json(g), kestrune::json::EncodingError);
    g = Grade();
    g.hsl[3].z = INFINITY;
    EXPECT_THROW((void)nlohmann::ordered_json(g), kestrune::json::EncodingError);
}

TEST(GradeTest, HsvAndTintVectors)
{
    EXPECT_EQ(Grade::hsv(-30, 1, 1), Grade::hsv(330, 1, 1));
    expectNear(Grade::hsv(330, 1, 1), {1, 0, 0.5f}, 1e-6f);
    expectNear(Grade::hsv(120, 1, 1), {0, 1, 0}, 1e-6f);
    expectNear(Grade::hsv(720, 0, 0.4f), {0.4f, 0.4f, 0.4f}, 1e-6f);

    EXPECT_EQ(Grade::tintVector(220, 0), (Float2{0, 0}));
    EXPECT_EQ(Grade::tintVector(220, -5), (Float2{0, 0}));
    EXPECT_EQ(Grade::tintVector(220, std::nanf("")), (Float2{0, 0}));
    const Float2 half = Grade::tintVector(45, 50);
    const Float2 full = Grade::tintVector(45, 100);
    EXPECT_NEAR(std::hypot(half.x, half.y), 0.05f, 1e-6f);
    EXPECT_NEAR(std::hypot(full.x, full.y), 0.1f, 1e-6f);
    EXPECT_NEAR(half.x * full.y - half.y * full.x, 0, 1e-8f);
    EXPECT_GT(half.x * full.x + half.y * full.y, 0);
}

TEST(GradeTest, PreparationSwitchesStages)
{
    const auto neutral = Grade().prepared();
    EXPECT_FALSE(neutral.master() || neutral.red() || neutral.green() || neutral.blue());
    EXPECT_FALSE(neutral.hasHSL() || neutral.hasMixer() || neutral.hasTone() || neutral.hasColour());

    const auto busy = everyStage().prepared();
    EXPECT_TRUE(busy.master() && busy.red() && busy.green() && busy.blue());
    EXPECT_EQ(busy.master()->size(), 1024u);
    EXPECT_TRUE(busy.hasHSL() && busy.hasMixer() && busy.hasTone() && busy.hasColour());

    Grade negativeFade;
    negativeFade.fade = -50;
    EXPECT_TRUE(negativeFade.prepared().hasTone());
    Grade nanSaturation;
    nanSaturation.highlightSaturation = std::nanf("");
    EXPECT_TRUE(nanSaturation.prepared().hasColour());
    Grade twoRows;
    twoRows.mixer.pop_back();
    EXPECT_TRUE(twoRows.prepared().hasMixer());

    Grade warm;
    warm.temperature = 100;
    const Float3 gains = warm.prepared().wbGains();
    EXPECT_GT(gains.x, 1);
    EXPECT_LT(gains.z, 1);
    EXPECT_NEAR(0.2126f * gains.x + 0.7152f * gains.y + 0.0722f * gains.z, 1, 1e-6f);
}

TEST(GradeTest, NeutralGradeMapsColoursToThemselvesClamped)
{
    const auto p = Grade().prepared();
    for (Float3 c : sampleColours()) {
        const Float3 expected{clamp01(c.x), clamp01(c.y), clamp01(c.z)};
        expectNear(p.apply(c, true), expected, 2e-6f);
        expectNear(p.apply(c, false), expected, 2e-6f);
    }
    EXPECT_EQ(p.apply({std::nanf(""), 2, -1}, true), (Float3{0, 1, 0}));
}

TEST(GradeTest, ExposureActsOnlyInTheBaseStep)
{
    Grade g;
    g.exposure = 1;
    const auto p = g.prepared();
    expectNear(p.apply({0.5f, 0.5f, 0.5f}, false), {0.5f, 0.5f, 0.5f}, 2e-6f);
    expectNear(p.apply({0.5f, 0.5f, 0.5f}, true), {0.686f, 0.686f, 0.686f}, 1e-3f);
    const Float3 white = p.apply({1, 1, 1}, true);
    EXPECT_LE(white.x, 1);
    EXPECT_GT(white.x, 0.99f);
    EXPECT_EQ(p.applyBase({0.5f, 0.5f, 0.5f}).x, p.apply({0.5f, 0.5f, 0.5f}, true).x);
}

TEST(GradeTest, ToneStageWorkedValues)
{
    struct Case {
        const char* name;
        float Grade::*field;
        float amount;
        float L;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {"contrast", &Grade::contrast, 100, 0.5f, 0.5f, 1e-6f},
        {"whites", &Grade::whites, 100, 1, 1, 0},
        {"blacks", &Grade::blacks, 100, 0, 0.08f, 1e-7f},
        {"shadows", &Grade::shadows, 100, 1.0f / 3.0f, 0.4333333f, 1e-5f},
        {"highlights", &Grade::highlights, 100, 2.0f / 3.0f, 0.7566667f, 1e-5f},
        {"brightness", &Grade::brightness, 100, 0.5f, 0.6228f, 1e-4f},
        {"fade black", &Grade::fade, 100, 0, 0.14f, 1e-6f},
        {"fade white", &Grade::fade, 100, 1, 0.986f, 1e-6f},
        {"shoulder white", &Grade::shoulder, 1, 1, 0.895f, 1e-6f},
        {"shoulder below knee", &Grade::shoulder, 1, 0.6f, 0.6f, 0},
        {"negative fade", &Grade::fade, -50, 0.37f, 0.37f, 0},
        {"negative fade clamps", &Grade::fade, -50, 1.3f, 1, 0},
    };
    for (const Case& c : cases) {
        Grade g;
        g.*c.field = c.amount;
        EXPECT_NEAR(g.prepared().tone(c.L), c.expected, c.tolerance) << c.name;
    }
}

TEST(GradeTest, ToneChangeScalesChromaWithinLimits)
{
    // A very dark colour keeps its chroma; a lifted one gains at most 1.6^0.55.
    Grade g;
    g.blacks = 100;
    const Float3 darkLab{0.015f, 0.004f, 0.002f};
    const Float3 dark = ColorMath::linearToSrgb(ColorMath::oklabToLinear(darkLab));
    const Float3 outLab = ColorMath::srgbToOklab(g.prepared().apply(dark, false));
    const float gain = std::hypot(outLab.y, outLab.z) / std::hypot(darkLab.y, darkLab.z);
    EXPECT_NEAR(gain, 1, 0.05f);
    EXPECT_GT(outLab.x, darkLab.x + 0.05f);

    Grade bright;
    bright.shadows = 100;
    bright.blacks = 100;
    const Float3 lab{0.1f, 0.02f, 0.01f};
    const Float3 out = ColorMath::srgbToOklab(bright.prepared().apply(ColorMath::oklabToSrgb(lab), false));
    EXPECT_GT(out.x, 2 * lab.x);
    EXPECT_NEAR(std::hypot(out.y, out.z) / std::hypot(lab.y, lab.z), std::pow(1.6f, 0.55f), 0.01f);
}

TEST(GradeTest, ColourBandGainIncludesTheNeighbouringBands)
{
    EXPECT_NEAR(bandGain(0), 1.637f, 1e-3f); // red, W ≈ 1.5699
    EXPECT_NEAR(bandGain(4), 1.882f, 1e-3f); // aqua, W ≈ 1.1341

    Grade g;
    g.hsl[0] = {100, 100, 100};
    const Float3 grey{0.5f, 0.00005f, 0.00002f};
    expectNear(g.prepared().colour(grey), grey, 1e-7f);
}

TEST(GradeTest, ShortOrLongBandAndRowListsApplyAsPaddedOrTruncated)
{
    // A decoded grade may hold any number of bands and rows. Missing bands are zero, missing
    // rows neutral, extra ones ignored; nothing is read out of bounds.
    Grade shortGrade = everyStage();
    shortGrade.hsl.resize(3);
    shortGrade.mixer.resize(1);
    Grade padded = everyStage();
    for (std::size_t i = 3; i < 8; ++i)
        padded.hsl[i] = {0, 0, 0};
    padded.mixer[1] = {0, 1, 0};
    padded.mixer[2] = {0, 0, 1};

    Grade longGrade = everyStage();
    longGrade.hsl.push_back({90, 90, 90});
    longGrade.hsl.push_back({-90, 0, 0});
    longGrade.mixer.push_back({5, 5, 5});

    Grade noBands = Grade();
    noBands.hsl.clear();
    noBands.mixer.clear();

    const auto pShort = shortGrade.prepared();
    const auto pPadded = padded.prepared();
    const auto pLong = longGrade.prepared();
    const auto pFull = everyStage().prepared();
    const auto pEmpty = noBands.prepared();
    EXPECT_TRUE(pShort.hasMixer());
    EXPECT_TRUE(pEmpty.hasMixer());
    EXPECT_FALSE(pEmpty.hasHSL());
    for (Float3 c : sampleColours()) {
        EXPECT_EQ(pShort.apply(c, true), pPadded.apply(c, true));
        EXPECT_EQ(pLong.apply(c, true), pFull.apply(c, true));
        expectNear(pEmpty.apply(c, true), {clamp01(c.x), clamp01(c.y), clamp01(c.z)}, 2e-6f);
    }
}

TEST(GradeTest, OutlandishHueAmountsStillFinish)
{
    // A hue shift or band hue far beyond any slider (a damaged look or recipe) turns the hue so
    // far that subtracting 2π no longer changes it; applying such a grade must still end, with
    // every channel in [0, 1].
    Grade shifted;
    shifted.hueShift = 1e30f;
    shifted.vibrance = 20;
    Grade banded;
    banded.hsl[0] = {3e38f, 10, 0};
    banded.vibrance = 20;
    Grade infinite;
    infinite.hsl[1] = {std::numeric_limits<float>::infinity(), 0, 0};
    infinite.vibrance = 20;
    for (const Grade& g : {shifted, banded, infinite}) {
        const auto p = g.prepared();
        for (Float3 c : sampleColours()) {
            const Float3 out = p.apply(c, true);
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(out[k], 0.0f);
                EXPECT_LE(out[k], 1.0f);
            }
        }
    }
}

TEST(GradeTest, SplitToningAndMonochrome)
{
    Grade balanced;
    balanced.tintBalance = 80;
    const auto pb = balanced.prepared();
    for (Float3 c : sampleColours())
        expectNear(pb.apply(c, true), Grade().prepared().apply(c, true), 1e-6f);

    Grade mono;
    mono.monochrome = 1;
    const Float3 out = mono.prepared().colour({0.6f, 0.1f, -0.05f});
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.z, 0);

    Grade toned;
    toned.shadowTintAmount = 100;
    const Float3 shadow = toned.prepared().colour({0.1f, 0, 0});
    const Float2 tint = Grade::tintVector(220, 100);
    EXPECT_NEAR(shadow.y, tint.x, 1e-6f); // grey shadows take the full tint
    EXPECT_NEAR(shadow.z, tint.y, 1e-6f);
}

TEST(GradeTest, CurvesActAfterEverythingElse)
{
    Grade g;
    g.blacks = -100;
    g.curveMaster = ToneCurve({{0, 0.2f}, {1, 1}});
    expectNear(g.prepared().apply({0, 0, 0}, true), {0.2f, 0.2f, 0.2f}, 1e-6f);
    Grade red;
    red.curveRed = ToneCurve({{0, 0}, {1, 0.5f}});
    expectNear(red.prepared().apply({1, 1, 1}, true), {0.5f, 1, 1}, 1e-6f);
}

TEST(GradeTest, BakeOfNeutralGradeIsTheIdentityCube)
{
    const CubeLUT baked = Grade().bake(2, "Neutral");
    const CubeLUT identity = CubeLUT::identity(2, "Neutral");
    EXPECT_EQ(baked.title, "Neutral");
    for (std::size_t i = 0; i < baked.table().size(); ++i)
        expectNear(baked.table()[i], identity.table()[i], 2e-6f);

    const Grade busy = everyStage();
    const auto p = busy.prepared();
    const CubeLUT cube = busy.bake(9, "Busy");
    for (int b = 0; b < 9; b += 4)
        for (int g = 0; g < 9; g += 4)
            for (int r = 0; r < 9; r += 4)
                EXPECT_EQ(cube.at(r, g, b), p.apply({r * 0.125f, g * 0.125f, b * 0.125f}, true));
}

// The base step over a cube's lattice gives applyBase's very values, with the highlight shoulder
// engaged or not, for each channel's own gain.
TEST(GradeTest, BaseOnTheLatticeIsTheBaseStepAtEachPoint)
{
    struct Case {
        const char* name;
        float exposure, temperature, tint;
        int size;
    };
    for (const Case& c : {Case{"neutral", 0, 0, 0, 5}, Case{"darker", -1.5f, 0, 0, 9},
                          Case{"brighter, shoulder", 2.0f, 0, 0, 33}, Case{"warm and green", 0.3f, 40, -25, 17},
                          Case{"cool and magenta", 0.8f, -60, 30, 2}}) {
        SCOPED_TRACE(c.name);
        Grade g;
        g.exposure = c.exposure;
        g.temperature = c.temperature;
        g.tint = c.tint;
        const Grade::Prepared p = g.prepared();
        const std::vector<Float3> lattice = p.applyBaseOnLattice(c.size);
        const std::vector<Float3> expected =
            CubeLUT::bake(c.size, "", [&](Float3 v) { return p.applyBase(v); }).table();
        ASSERT_EQ(lattice.size(), expected.size());
        int differing = 0;
        for (std::size_t i = 0; i < lattice.size(); ++i)
            differing += !(lattice[i].x == expected[i].x && lattice[i].y == expected[i].y && lattice[i].z == expected[i].z);
        // The bake clamps to [0, 1]; the base step's output already lies there.
        EXPECT_EQ(differing, 0);
    }
}
