// The render engine: opening image files and RAW files at the wanted size, decoding a recipe into
// RAW decoder settings, which steps of the fixed order run with which values, and what apply does
// to pixels.
#include "Imaging/RenderEngine.hpp"

#include "Imaging/Effects.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ImageWriter.hpp"
#include "RawTestDNG.hpp"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <stop_token>

using namespace kestrune;

namespace {

class RenderEngineTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("kestrune-render-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path jpeg(const std::string& name, int width, int height, int orientation = 1)
    {
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
                p[2] = 128;
                p[3] = 255;
            }
        const auto path = folder / name;
        if (orientation != 1) {
            ImageMetadata metadata;
            metadata.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
            imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.9, &metadata);
        } else {
            imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.9);
        }
        return path;
    }

    std::filesystem::path folder;
};

// A smooth picture with some texture, values in 0.05...0.85.
Image picture(int width, int height)
{
    Image image(width, height);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, r);
            p[0] = 0.05f + 0.8f * static_cast<float>(x) / static_cast<float>(width);
            p[1] = 0.05f + 0.8f * static_cast<float>(r) / static_cast<float>(height);
            p[2] = ((x / 3 + r / 3) % 2) ? 0.6f : 0.2f;
            p[3] = 1;
        }
    return image;
}

float maxDifference(const Image& a, const Image& b)
{
    float worst = 0;
    for (int r = 0; r < a.height(); ++r)
        for (std::size_t i = 0; i < a.rowStride(); ++i)
            worst = std::max(worst, std::abs(a.row(r)[i] - b.row(r)[i]));
    return worst;
}

} // namespace

TEST_F(RenderEngineTests, DefaultRecipeLeavesPixelsAndExtentAlone)
{
    Image input = picture(40, 30);
    input.setOrigin(3, -2);
    const Image output = RenderEngine::shared().apply(EditRecipe{}, input, false, 1, nullptr);
    EXPECT_EQ(output.extent(), input.extent());
    EXPECT_EQ(maxDifference(output, input), 0);
    // Over a shared picture nothing is copied: the very same picture comes back.
    const auto shared = std::make_shared<const Image>(input);
    EXPECT_EQ(RenderEngine::shared().apply(EditRecipe{}, shared, false, 1, nullptr), shared);
    EditRecipe turned;
    turned.geometry.quarterTurns = 1;
    const auto framed = RenderEngine::shared().apply(turned, shared, false, 1, nullptr);
    ASSERT_NE(framed, shared);
    EXPECT_EQ(framed->extent(), (IntRect{0, 0, 30, 40}));

    const RenderEngine::Plan p = RenderEngine::plan(EditRecipe{}, false, 1, false, 40);
    EXPECT_FALSE(p.noiseReduction || p.dehaze || p.lookCube || p.highlightShadow || p.clarity || p.sharpen ||
                 p.colorHighlight || p.vignette || p.grain);
}

TEST_F(RenderEngineTests, ImageFilesAreDecodedWholeWithinFivePercentElseReduced)
{
    const auto path = jpeg("wide.jpg", 4000, 60);
    const auto whole = RenderEngine::shared().openSource(path, false, 3900.0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->fullSize, (Size{4000, 60}));
    EXPECT_EQ(whole->scale, 1);
    EXPECT_EQ(whole->image->width(), 4000);
    EXPECT_FALSE(whole->raw);
    EXPECT_EQ(whole->asShotTemperature, 6500);
    EXPECT_EQ(whole->asShotTint, 0);

    const auto reduced = RenderEngine::shared().openSource(path, false, 2000.0);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->image->width(), 2000);
    EXPECT_DOUBLE_EQ(reduced->scale, 0.5);
    EXPECT_EQ(reduced->fullSize, (Size{4000, 60}));

    // The slack is exactly 5 %: 4000 ≤ 1.05 × 3810 = 4000.5 is decoded whole, 4000 > 1.05 × 3809
    // = 3999.45 is reduced to 3809 pixels.
    const auto edgeWhole = RenderEngine::shared().openSource(path, false, 3810.0);
    ASSERT_TRUE(edgeWhole);
    EXPECT_EQ(edgeWhole->image->width(), 4000);
    EXPECT_EQ(edgeWhole->scale, 1);
    const auto edgeReduced = RenderEngine::shared().openSource(path, false, 3809.0);
    ASSERT_TRUE(edgeReduced);
    EXPECT_EQ(edgeReduced->image->width(), 3809);
    EXPECT_DOUBLE_EQ(edgeReduced->scale, 3809.0 / 4000);

    const auto full = RenderEngine::shared().openSource(path, false, std::nullopt);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->image->width(), 4000);
    EXPECT_EQ(full->scale, 1);

    // Decoding an image file hands the opened picture back untouched.
    EditRecipe r;
    r.exposure = 2;
    EXPECT_EQ(RenderEngine::shared().decoded(*whole, r), whole->image);

    EXPECT_FALSE(RenderEngine::shared().openSource(folder / "missing.jpg", false, 100.0));
    std::ofstream(folder / "junk.jpg") << "not a picture";
    EXPECT_FALSE(RenderEngine::shared().openSource(folder / "junk.jpg", false, 100.0));
}

TEST_F(RenderEngineTests, OrientationSixSwapsTheFullSize)
{
    const auto path = jpeg("turned.jpg", 80, 50, 6);
    const auto source = RenderEngine::shared().openSource(path, false, std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->fullSize, (Size{50, 80}));
    EXPECT_EQ(source->image->width(), 50);
    EXPECT_EQ(source->image->height(), 80);
}

TEST_F(RenderEngineTests, NeutralTemperatureInKelvinAndTint)
{
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(5000, 0), 5000);
    EXPECT_NEAR(RenderEngine::neutralTemperature(5000, 100), 1e6 / 60, 0.01);   // ≈ 16 667 K
    EXPECT_NEAR(RenderEngine::neutralTemperature(5000, -100), 1e6 / 340, 0.01); // ≈ 2941 K
    // An as-shot value below 1500 K counts as 1500 K: 1 000 000 / (666.7 − 420) ≈ 4054 K.
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(1000, 300), RenderEngine::neutralTemperature(1500, 300));
    EXPECT_NEAR(RenderEngine::neutralTemperature(1000, 300), 1e6 / (1e6 / 1500 - 420), 0.01);
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(1000, 0), 2000); // 1500 K, raised to the 2000 K floor
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(1500, -100), 2000);         // 807 K limited to 2000 K
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(5000, 130), 50000);         // m = 18 ≤ 20
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(40000, 4), 50000);          // m = 19.4
    EXPECT_NEAR(RenderEngine::neutralTemperature(40000, 3), 1e6 / 20.8, 0.01);   // m = 20.8
    EXPECT_FLOAT_EQ(RenderEngine::neutralTemperature(60000, 0), 50000);          // m₀ = 16.7
    EXPECT_NEAR(RenderEngine::neutralTemperature(40000, 0), 40000, 0.01);
    EXPECT_FLOAT_EQ(RenderEngine::neutralTint(4, 10), 19);
    EXPECT_FLOAT_EQ(RenderEngine::neutralTint(0, -100), -150);
}

TEST_F(RenderEngineTests, StepsRunOnlyWhenTheirSettingsAskWithTheirValues)
{
    EditRecipe r;
    r.highlights = 50;
    EXPECT_FALSE(RenderEngine::plan(r, false, 1, false, 1000).highlightShadow);
    r.shadows = 20;
    auto hs = RenderEngine::plan(r, false, 1, false, 1000).highlightShadow;
    ASSERT_TRUE(hs);
    EXPECT_FLOAT_EQ(hs->highlightAmount, 1);
    EXPECT_FLOAT_EQ(hs->shadowAmount, 0.18f);
    EXPECT_FLOAT_EQ(hs->radius, 4);
    r.shadows = 0;
    r.highlights = -50;
    hs = RenderEngine::plan(r, false, 1, false, 100).highlightShadow;
    ASSERT_TRUE(hs);
    EXPECT_FLOAT_EQ(hs->highlightAmount, 0.55f);
    EXPECT_FLOAT_EQ(hs->shadowAmount, 0);
    EXPECT_FLOAT_EQ(hs->radius, 2);

    EditRecipe sharp;
    sharp.sharpen = 50;
    EXPECT_FLOAT_EQ(RenderEngine::plan(sharp, true, 0.25, false, 100).sharpen->radius, 0.5f);
    EXPECT_FLOAT_EQ(RenderEngine::plan(sharp, true, 1, false, 100).sharpen->radius, 1.4f);
    EXPECT_FLOAT_EQ(RenderEngine::plan(sharp, true, 1, false, 100).sharpen->sharpness, 0.45f);

    EditRecipe noisy;
    noisy.noiseReduction = 50;
    const auto nr = RenderEngine::plan(noisy, false, 1, false, 100).noiseReduction;
    ASSERT_TRUE(nr);
    EXPECT_FLOAT_EQ(nr->noiseLevel, 0.02f);
    EXPECT_FLOAT_EQ(nr->sharpness, 0.4f);
    EXPECT_FALSE(RenderEngine::plan(noisy, true, 1, false, 100).noiseReduction);

    EditRecipe effects;
    effects.dehaze = -30;
    effects.clarity = 40;
    effects.vignette = 20;
    effects.grain = 10;
    effects.colorHighlight = ardenhue::ColorHighlight{};
    const auto p = RenderEngine::plan(effects, false, 0.5, true, 800);
    EXPECT_DOUBLE_EQ(*p.dehaze, -0.3);
    EXPECT_DOUBLE_EQ(*p.clarity, 0.4);
    EXPECT_DOUBLE_EQ(*p.vignette, 0.2);
    EXPECT_DOUBLE_EQ(p.grain->amount, 0.1);
    EXPECT_DOUBLE_EQ(p.grain->pixelScale, 0.5);
    EXPECT_TRUE(p.colorHighlight);
    EXPECT_TRUE(p.lookCube);
    effects.grain = -5;
    EXPECT_FALSE(RenderEngine::plan(effects, false, 0.5, true, 800).grain);
}

TEST_F(RenderEngineTests, ApplyFramesThenGradesInOrder)
{
    const Image input = picture(120, 80);
    EditRecipe r;
    r.geometry.crop = Rect(0.25, 0.25, 0.5, 0.5);
    r.exposure = 1;
    const auto look = LookBaker::shared().prepared(r, false, 17);
    ASSERT_TRUE(look);
    const Image graded = RenderEngine::shared().apply(r, input, false, 1, &*look);
    EXPECT_EQ(graded.extent(), (IntRect{0, 0, 60, 40}));
    // The cube brightens: exposure of a non-RAW photo is carried by the cube.
    const float* before = input.pixel(30 + 30, 20 + 20);
    const float* after = graded.pixel(30, 20);
    EXPECT_GT(after[1], before[1] * 1.5f);

    // Shadows and sharpening change pixels but never the extent.
    EditRecipe detail;
    detail.shadows = 60;
    detail.sharpen = 80;
    const Image worked = RenderEngine::shared().apply(detail, input, false, 1, nullptr);
    EXPECT_EQ(worked.extent(), input.extent());
    EXPECT_GT(maxDifference(worked, input), 0.01f);

    // The effect stages run in their places: haze added over black lifts it toward the grey,
    // a vignette darkens the corners and leaves the centre.
    EditRecipe hazy;
    hazy.dehaze = -100;
    const Image black = Image::filled(30, 20, 0, 0, 0);
    EXPECT_NEAR(RenderEngine::shared().apply(hazy, black, false, 1, nullptr).pixel(10, 10)[1], 0.372f, 0.005f);
    EditRecipe vignette;
    vignette.vignette = 80;
    const Image grey = Image::filled(120, 80, 0.5f, 0.5f, 0.5f);
    const Image shaded = RenderEngine::shared().apply(vignette, grey, false, 1, nullptr);
    EXPECT_EQ(shaded.extent(), grey.extent());
    EXPECT_LT(shaded.pixel(0, 0)[1], 0.45f);
    EXPECT_NEAR(shaded.pixel(60, 40)[1], 0.5f, 1e-4f);

    // A crop wholly outside the picture is skipped: the whole frame, not an empty image.
    EditRecipe outside;
    outside.geometry.crop = Rect(3, 3, 0.5, 0.5);
    EXPECT_EQ(RenderEngine::shared().apply(outside, input, false, 1, nullptr).extent(), (IntRect{0, 0, 120, 80}));

    // A look whose table does not match its size is not applied.
    PreparedLook broken(17, std::vector<float>(10, 0.0f), "broken");
    EXPECT_EQ(maxDifference(RenderEngine::shared().apply(EditRecipe{}, input, false, 1, &broken), input), 0);
}

// The look cube, the shadows and the clarity hand the luminance of their pictures to the shadows
// or the sharpening after them: the render has the pixels of the same filters run one by one,
// each working the luminance out itself, whichever steps are on (with and without the drag
// cache's kept places for the cube).
TEST_F(RenderEngineTests, TheLuminanceHandedOnGivesThePixelsOfTheStepsRunOneByOne)
{
    Image input = picture(203, 77);
    input.pixel(7, 5)[3] = 0.5f; // a partly transparent pixel
    const auto shared = std::make_shared<const Image>(input);
    std::vector<EditRecipe> recipes(4);
    recipes[0].exposure = 0.4, recipes[0].shadows = 30, recipes[0].clarity = 30, recipes[0].sharpen = 40;
    recipes[1].exposure = 0.4, recipes[1].shadows = 30, recipes[1].sharpen = 40;
    recipes[2].contrast = 20, recipes[2].sharpen = 40;
    recipes[3].highlights = -40, recipes[3].clarity = -30, recipes[3].sharpen = 40;
    for (const EditRecipe& r : recipes) {
        const auto look = LookBaker::shared().prepared(r, false, 17);
        const PreparedLook* cube = look ? &*look : nullptr;
        const double L = 203;
        const RenderEngine::Plan p = RenderEngine::plan(r, false, 1, cube != nullptr, L);
        Image expected = input;
        if (p.lookCube)
            expected = imageops::colorCubeApplied(expected, look->colorCube());
        if (p.highlightShadow)
            expected = filters::highlightShadowAdjust(expected, p.highlightShadow->highlightAmount,
                                                      p.highlightShadow->shadowAmount, p.highlightShadow->radius);
        if (p.clarity)
            expected = Effects::clarity(expected, *p.clarity, L);
        if (p.sharpen)
            expected = filters::sharpenLuminance(expected, p.sharpen->sharpness, p.sharpen->radius);
        RenderEngine::StageCache cache;
        for (int pass = 0; pass < 2; ++pass) {
            const auto rendered = RenderEngine::shared().apply(r, shared, false, 1, cube, std::stop_token(), &cache);
            ASSERT_TRUE(rendered);
            EXPECT_EQ(maxDifference(*rendered, expected), 0.0f) << pass;
            EXPECT_EQ(std::memcmp(rendered->data(), expected.data(), expected.pixelCount() * 4 * sizeof(float)), 0);
        }
        EXPECT_EQ(maxDifference(RenderEngine::shared().apply(r, input, false, 1, cube), expected), 0.0f);
    }
}

// A render started from the kept picture of the steps before the colour highlight gives the
// pixels of a render without the cache; any change of what those steps read starts over.
TEST_F(RenderEngineTests, StageCacheIsReusedOnlyWhenTheEarlierStepsReadTheSame)
{
    const RenderEngine& engine = RenderEngine::shared();
    const auto input = std::make_shared<const Image>(picture(64, 48));
    EditRecipe base;
    base.shadows = 30;
    base.clarity = 25;
    base.sharpen = 40;
    base.exposure = 0.5;
    base.colorHighlight = ardenhue::ColorHighlight(0.8, 0.3, 0.2, false, 60, 40);
    base.vignette = 20;
    const auto look = LookBaker::shared().prepared(base, false, 9);
    ASSERT_TRUE(look);
    EditRecipe brighter = base;
    brighter.exposure = 1;
    const auto otherLook = LookBaker::shared().prepared(brighter, false, 9);
    ASSERT_TRUE(otherLook);
    // The cache keeps the input's places in the cube too: another cube of the size reads them,
    // one of another size needs its own.
    const auto smallerLook = LookBaker::shared().prepared(brighter, false, 5);
    ASSERT_TRUE(smallerLook);

    struct Case {
        const char* name;
        std::function<void(EditRecipe&)> recipe;
        std::shared_ptr<const Image> picture;
        bool isRAW = false;
        double pixelScale = 1;
        const PreparedLook* look = nullptr;
        bool reused = false;
    };
    const auto samePixels = std::make_shared<const Image>(*input);
    const std::vector<Case> cases = {
        {"highlight colour", [](EditRecipe& r) { r.colorHighlight->blue = 0.7; }, input, false, 1, &*look, true},
        {"highlight amount", [](EditRecipe& r) { r.colorHighlight->highlight = 90; }, input, false, 1, &*look, true},
        {"vignette", [](EditRecipe& r) { r.vignette = -35; }, input, false, 1, &*look, true},
        {"grain", [](EditRecipe& r) { r.grain = 20; }, input, false, 1, &*look, true},
        {"clarity", [](EditRecipe& r) { r.clarity = 26; }, input, false, 1, &*look, false},
        {"shadows", [](EditRecipe& r) { r.shadows = 31; }, input, false, 1, &*look, false},
        {"sharpen", [](EditRecipe& r) { r.sharpen = 41; }, input, false, 1, &*look, false},
        {"geometry", [](EditRecipe& r) { r.geometry.crop = Rect(0.1, 0.1, 0.8, 0.8); }, input, false, 1, &*look, false},
        {"another picture", [](EditRecipe&) {}, samePixels, false, 1, &*look, false},
        {"RAW flag", [](EditRecipe&) {}, input, true, 1, &*look, false},
        {"pixel scale", [](EditRecipe&) {}, input, false, 0.5, &*look, false},
        {"look", [](EditRecipe&) {}, input, false, 1, &*otherLook, false},
        {"look of another size", [](EditRecipe&) {}, input, false, 1, &*smallerLook, false},
        {"no look", [](EditRecipe&) {}, input, false, 1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first render notes the inputs, the second with the same ones keeps its picture.
        RenderEngine::StageCache cache;
        ASSERT_TRUE(engine.apply(base, input, false, 1, &*look, {}, &cache));
        EXPECT_FALSE(cache.holds());
        ASSERT_TRUE(engine.apply(base, input, false, 1, &*look, {}, &cache));
        ASSERT_TRUE(cache.holds());
        EXPECT_EQ(cache.hits(), 0);
        EditRecipe changed = base;
        c.recipe(changed);
        const auto cached = engine.apply(changed, c.picture, c.isRAW, c.pixelScale, c.look, {}, &cache);
        const auto plain = engine.apply(changed, c.picture, c.isRAW, c.pixelScale, c.look);
        ASSERT_TRUE(cached && plain);
        EXPECT_EQ(cache.hits(), c.reused ? 1 : 0);
        ASSERT_EQ(cached->extent(), plain->extent());
        EXPECT_EQ(maxDifference(*cached, *plain), 0);
    }

    // Without a later step nothing is kept; with one whose output is nothing (both highlight
    // amounts 0), the kept picture comes back as a copy of its own. A drag of an earlier step
    // (new inputs every time) keeps none.
    RenderEngine::StageCache cache;
    EditRecipe earlierOnly = base;
    earlierOnly.colorHighlight.reset();
    earlierOnly.vignette = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(engine.apply(earlierOnly, input, false, 1, &*look, {}, &cache));
    EXPECT_FALSE(cache.holds());
    for (int i = 0; i < 3; ++i) {
        EditRecipe dragged = base;
        dragged.clarity = 10 + i;
        ASSERT_TRUE(engine.apply(dragged, input, false, 1, &*look, {}, &cache));
        EXPECT_FALSE(cache.holds());
    }
    EditRecipe idle = base;
    idle.colorHighlight->highlight = 0;
    idle.colorHighlight->dim = 0;
    idle.vignette = 0;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(engine.apply(idle, input, false, 1, &*look, {}, &cache));
    const auto again = engine.apply(idle, input, false, 1, &*look, {}, &cache);
    EXPECT_EQ(cache.hits(), 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(maxDifference(*again, *engine.apply(idle, input, false, 1, &*look)), 0);
}

// Shadows, clarity, sharpening and exposure: work in steps 1 to 7 for the drag caches to keep.
namespace {
EditRecipe earlierSteps()
{
    EditRecipe r;
    r.shadows = 30;
    r.clarity = 25;
    r.sharpen = 40;
    r.exposure = 0.5;
    return r;
}
} // namespace

// Told the recipe a drag started from, the cache keeps the first frame's picture of the earlier
// steps when the drag can only change the later ones, so the second frame starts from it; a drag
// of an earlier step (even one that comes back to its start) or one whose picture is made anew
// for every frame keeps nothing. Every frame has the pixels of a render without the cache.
TEST_F(RenderEngineTests, ADragOfTheLaterStepsKeepsItsFirstFrame)
{
    const RenderEngine& engine = RenderEngine::shared();
    const auto input = std::make_shared<const Image>(picture(64, 48));
    EditRecipe start = earlierSteps();
    start.vignette = 20;
    const auto look = LookBaker::shared().prepared(start, false, 9);
    ASSERT_TRUE(look);

    struct Case {
        const char* name;
        std::function<void(EditRecipe&, int frame)> frame;
        bool newPictureEachFrame = false;
        std::vector<bool> holds; // after each frame
        long hits = 0;           // after the last frame
    };
    const std::vector<Case> cases = {
        {"the wheel's first drag, creating the highlight",
         [](EditRecipe& r, int i) {
             r.colorHighlight = ardenhue::ColorHighlight(0.8, 0.3 + 0.1 * i, 0.2, false, 60, 40);
         },
         false,
         {true, true, true, true},
         3},
        {"highlight amount",
         [](EditRecipe& r, int i) {
             r.colorHighlight = ardenhue::ColorHighlight(0.8, 0.3, 0.2, false, 50 + 10 * i, 40);
         },
         false,
         {true, true, true},
         2},
        {"vignette", [](EditRecipe& r, int i) { r.vignette = -10 - 5 * i; }, false, {true, true, true}, 2},
        {"grain", [](EditRecipe& r, int i) { r.grain = 10 + 5 * i; }, false, {true, true, true}, 2},
        {"exposure, back to its start",
         [](EditRecipe& r, int i) { r.exposure = i == 2 ? 0.5 : 0.6 + 0.1 * i; },
         false,
         {false, false, false},
         0},
        {"curve, back to its start",
         [](EditRecipe& r, int i) {
             if (i < 2)
                 r.curves.master.points = {{0, 0}, {0.5, 0.55 + 0.05 * i}, {1, 1}};
         },
         false,
         {false, false, false},
         0},
        {"a picture decoded anew for each frame",
         [](EditRecipe& r, int i) { r.vignette = -10 - 5 * i; },
         true,
         {true, false, false},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEngine::StageCache cache;
        cache.setDragStart(start);
        for (std::size_t i = 0; i < c.holds.size(); ++i) {
            SCOPED_TRACE(i);
            EditRecipe frame = start;
            c.frame(frame, static_cast<int>(i));
            const auto picture = c.newPictureEachFrame ? std::make_shared<const Image>(*input) : input;
            const auto cached = engine.apply(frame, picture, false, 1, &*look, {}, &cache);
            const auto plain = engine.apply(frame, picture, false, 1, &*look);
            ASSERT_TRUE(cached && plain);
            EXPECT_EQ(cache.holds(), c.holds[i]);
            ASSERT_EQ(cached->extent(), plain->extent());
            EXPECT_EQ(maxDifference(*cached, *plain), 0);
        }
        EXPECT_EQ(cache.hits(), c.hits);
    }

    // Without a drag start, and after `clear`, the first frame only notes its inputs.
    RenderEngine::StageCache cache;
    EditRecipe frame = start;
    frame.vignette = -10;
    ASSERT_TRUE(engine.apply(frame, input, false, 1, &*look, {}, &cache));
    EXPECT_FALSE(cache.holds());
    cache.setDragStart(start);
    cache.clear();
    cache.setDragStart(std::nullopt);
    frame.vignette = -15;
    ASSERT_TRUE(engine.apply(frame, input, false, 1, &*look, {}, &cache));
    EXPECT_FALSE(cache.holds());
    // A drag that changed an earlier step keeps nothing at once until another start is set.
    cache.setDragStart(start);
    EditRecipe brighter = frame;
    brighter.exposure = 0.7;
    ASSERT_TRUE(engine.apply(brighter, input, false, 1, &*look, {}, &cache));
    EXPECT_FALSE(cache.holds());
    cache.setDragStart(start);
    ASSERT_TRUE(engine.apply(frame, input, false, 1, &*look, {}, &cache));
    EXPECT_FALSE(cache.holds());
    cache.setDragStart(brighter);
    brighter.vignette = -20;
    ASSERT_TRUE(engine.apply(brighter, input, false, 1, &*look, {}, &cache));
    EXPECT_TRUE(cache.holds());
}

// The drag cache made ahead for a settled frame's recipe serves the first frame of a drag of the
// later steps, with the pixels of a render without the cache; a frame that reads other values in
// steps 1 to 7 renders them afresh; an abandoned preparation keeps nothing.
TEST_F(RenderEngineTests, TheDragCacheMadeAheadServesTheFirstFrame)
{
    const RenderEngine& engine = RenderEngine::shared();
    const auto input = std::make_shared<const Image>(picture(64, 48));
    const EditRecipe settled = earlierSteps();
    const auto look = LookBaker::shared().prepared(settled, false, 9);
    ASSERT_TRUE(look);
    EditRecipe highlighted = settled;
    highlighted.colorHighlight = ardenhue::ColorHighlight(0.8, 0.3, 0.2, false, 60, 40);

    struct Case {
        const char* name;
        EditRecipe settled;
        std::function<void(EditRecipe&)> frame;
        bool reused;
    };
    const std::vector<Case> cases = {
        {"the wheel's first drag, creating the highlight", settled,
         [](EditRecipe& r) { r.colorHighlight = ardenhue::ColorHighlight(0.2, 0.3, 0.8, false, 60, 40); }, true},
        {"another highlight colour", highlighted, [](EditRecipe& r) { r.colorHighlight->red = 0.3; }, true},
        {"highlight amount", highlighted, [](EditRecipe& r) { r.colorHighlight->dim = 70; }, true},
        {"vignette", settled, [](EditRecipe& r) { r.vignette = 25; }, true},
        {"grain", highlighted, [](EditRecipe& r) { r.grain = 25; }, true},
        {"exposure", highlighted, [](EditRecipe& r) { r.exposure = 0.6; }, false},
        {"clarity", highlighted, [](EditRecipe& r) { r.clarity = 26; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEngine::StageCache cache;
        ASSERT_TRUE(engine.prepare(c.settled, input, false, 1, &*look, {}, cache));
        EXPECT_EQ(cache.hits(), 0);
        cache.setDragStart(c.settled);
        EditRecipe frame = c.settled;
        c.frame(frame);
        const auto cached = engine.apply(frame, input, false, 1, &*look, {}, &cache);
        const auto plain = engine.apply(frame, input, false, 1, &*look);
        ASSERT_TRUE(cached && plain);
        EXPECT_EQ(cache.hits(), c.reused ? 1 : 0);
        ASSERT_EQ(cached->extent(), plain->extent());
        EXPECT_EQ(maxDifference(*cached, *plain), 0);
    }

    RenderEngine::StageCache cache;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(engine.prepare(settled, input, false, 1, &*look, stop.get_token(), cache));
    EXPECT_FALSE(cache.holds());
}

TEST_F(RenderEngineTests, AnAbandonedRenderGivesNothingAndKeepsNothing)
{
    const auto input = std::make_shared<const Image>(picture(40, 30));
    EditRecipe r;
    r.sharpen = 40;
    r.vignette = 30;
    std::stop_source stop;
    stop.request_stop();
    RenderEngine::StageCache cache;
    EXPECT_EQ(RenderEngine::shared().apply(r, input, false, 1, nullptr, stop.get_token(), &cache), nullptr);
    EXPECT_FALSE(cache.holds());
    // Not asked to stop, the same call renders.
    const auto rendered =
        RenderEngine::shared().apply(r, input, false, 1, nullptr, std::stop_source().get_token(), &cache);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(maxDifference(*rendered, RenderEngine::shared().apply(r, *input, false, 1, nullptr)), 0);
}

TEST_F(RenderEngineTests, RawFilesOpenThroughTheDecoderAtTheWantedScale)
{
    rawtest::DngPlan plan;
    plan.width = 160;
    plan.height = 100;
    plan.colorMatrix = rawtest::srgbCameraMatrix();
    plan.orientation = 6;
    rawtest::writeDng(folder / "shot.dng", plan);

    const auto preview = RenderEngine::shared().openSource(folder / "shot.dng", true, 40.0);
    ASSERT_TRUE(preview);
    ASSERT_TRUE(preview->raw);
    EXPECT_FALSE(preview->image);
    EXPECT_EQ(preview->fullSize, (Size{100, 160}));
    EXPECT_DOUBLE_EQ(preview->scale, 0.25);
    EXPECT_FLOAT_EQ(preview->raw->settings.scaleFactor, 0.25f);
    EXPECT_EQ(preview->asShotTemperature, preview->raw->asShotTemperature());

    EXPECT_EQ(RenderEngine::shared().openSource(folder / "shot.dng", true, std::nullopt)->scale, 1);
    EXPECT_EQ(RenderEngine::shared().openSource(folder / "shot.dng", true, 160.0)->scale, 1);
    EXPECT_EQ(RenderEngine::shared().openSource(folder / "shot.dng", true, 500.0)->scale, 1);

    EditRecipe r;
    r.temperature = 100;
    r.tint = -10;
    r.exposure = 0.5;
    r.rawBoost = 40;
    const auto image = RenderEngine::shared().decoded(*preview, r);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (IntRect{0, 0, 25, 40}));
    const RawDecoder::Settings& s = preview->raw->settings;
    EXPECT_FLOAT_EQ(s.exposure, 0.5f);
    EXPECT_FLOAT_EQ(s.neutralTemperature, RenderEngine::neutralTemperature(preview->asShotTemperature, 100));
    EXPECT_FLOAT_EQ(s.neutralTint, preview->asShotTint - 15);
    EXPECT_FLOAT_EQ(s.boostAmount, 0.4f);
    EXPECT_TRUE(s.highlightRecoveryEnabled);
    EXPECT_FALSE(s.lensCorrectionEnabled); // not supported for this camera
    // Noise reduction 0 still reduces colour noise by 0.25.
    EXPECT_FLOAT_EQ(s.luminanceNoiseReductionAmount, 0);
    EXPECT_FLOAT_EQ(s.colorNoiseReductionAmount, 0.25f);
    r.noiseReduction = 90;
    RenderEngine::configure(*preview->raw, r, preview->asShotTemperature, preview->asShotTint);
    EXPECT_FLOAT_EQ(s.luminanceNoiseReductionAmount, 0.72f);
    EXPECT_FLOAT_EQ(s.colorNoiseReductionAmount, 1);

    // Exposure and white-balance changes re-render without demosaicing again.
    r.noiseReduction = 0;
    const int demosaics = preview->raw->demosaicCount();
    for (double exposure : {-1.0, 0.0, 1.0}) {
        r.exposure = exposure;
        r.temperature = exposure * 40;
        ASSERT_TRUE(RenderEngine::shared().decoded(*preview, r));
    }
    EXPECT_EQ(preview->raw->demosaicCount(), demosaics);
}

TEST_F(RenderEngineTests, RawFileTheDecoderRejectsFallsBackToTheImageReader)
{
    const auto path = jpeg("notraw.jpg", 64, 40);
    const auto fake = folder / "fake.dng";
    std::filesystem::copy_file(path, fake);
    const auto source = RenderEngine::shared().openSource(fake, true, std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isRAW);
    EXPECT_FALSE(source->raw);
    ASSERT_TRUE(source->image);
    EditRecipe r;
    r.exposure = 1;
    r.noiseReduction = 60;
    EXPECT_EQ(RenderEngine::shared().decoded(*source, r), source->image);
    EXPECT_FALSE(RenderEngine::plan(r, source->isRAW, source->scale, false, 64).noiseReduction);
}
