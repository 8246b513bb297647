// Preview bases and rendering a cube on them: the fitted sizes, the rounding of cube outputs,
// identity cubes, the generated sample picture, the newest photo of a real catalog and the base
// of a photo open in the editor.
#include "UI/Looks/LookPreview.hpp"

#include "../Model/AppModelTestSupport.hpp"
#include "LooksTestSupport.hpp"

#include "Ardenhue/CubeLUT.hpp"
#include "Imaging/EditSession.hpp"
#include "RawTestDNG.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

using namespace kestrune;
using namespace kestrune::testing;

TEST(LookPreviewSizes, FitsTheLongEdgeByTruncationAndNeverEnlarges)
{
    struct Case {
        int w, h, maxPixel, ew, eh;
    };
    // The long edge becomes maxPixel and the other edge is scaled by the same factor: 4000 by 3000
    // in 260 gives 3000 * 260 / 4000 = 195. Neither edge may drop below 1, so 1 by 1000 keeps a
    // width of 1 where truncation gives 0, and a limit of 0 still gives 1 by 1.
    for (const Case& c : {Case{4000, 3000, 260, 260, 195}, Case{200, 100, 260, 200, 100}, Case{1, 1000, 260, 1, 260},
                          Case{640, 480, 0, 1, 1}, Case{3000, 4000, 260, 195, 260}}) {
        int w = 0, h = 0;
        LookPreview::fittedSize(c.w, c.h, c.maxPixel, w, h);
        EXPECT_EQ(std::tie(w, h), std::tie(c.ew, c.eh)) << c.w << "x" << c.h << " in " << c.maxPixel;
    }
}

TEST(LookPreviewSizes, BasesOfPicturesHaveTheFittedSizeAndTheGivenKey)
{
    struct Case {
        int w, h, maxPixel, ew, eh;
    };
    for (const Case& c : {Case{400, 300, 260, 260, 195}, Case{200, 100, 260, 200, 100}, Case{1, 1000, 260, 1, 260},
                          Case{64, 48, 0, 1, 1}}) {
        const auto base = LookPreview::base(gradient(c.w, c.h), c.maxPixel, "k");
        ASSERT_TRUE(base);
        EXPECT_EQ(base->width, c.ew);
        EXPECT_EQ(base->height, c.eh);
        // Four bytes per pixel with no padding between rows, which the byte offsets in the other
        // tests rely on.
        EXPECT_EQ(base->pixels.size(), static_cast<std::size_t>(c.ew * c.eh * 4));
        EXPECT_EQ(base->key, "k");
    }
    // A picture that fits keeps its bytes; the fourth byte is set.
    const Bitmap8 small = gradient(20, 10);
    const auto kept = LookPreview::base(small, 260, "kept");
    ASSERT_TRUE(kept);
    for (std::size_t i = 0; i < kept->pixels.size(); ++i)
        EXPECT_EQ(kept->pixels[i], i % 4 == 3 ? 255 : small.pixels[i]);
    // An empty bitmap gives no base at all, so callers must check the result before they use it.
    EXPECT_FALSE(LookPreview::base(Bitmap8(), 260, "empty"));
}

TEST(LookPreviewRender, RoundsHalfUpAndClampsEachOutput)
{
    struct Case {
        float output;
        int byte;
    };
    // A byte is floor(output * 255 + 0.5) after clamping to 0...1: 0.5 gives 127.5 + 0.5 = 128,
    // and 0.25 gives 63.75 + 0.5 = 64.25, hence 64. Values outside the range must not wrap around,
    // so 1.3 ends at 255 and -0.2 at 0.
    for (const Case& c :
         {Case{1.3f, 255}, Case{-0.2f, 0}, Case{0.0f, 0}, Case{0.5f, 128}, Case{1.0f, 255}, Case{0.25f, 64}}) {
        // All 2 * 2 * 2 = 8 entries are equal, so whatever the input colour and the interpolation,
        // the cube returns exactly the output under test.
        const ardenhue::CubeLUT cube(2, "", std::vector<ardenhue::Float3>(8, ardenhue::Float3(c.output)));
        const auto image = LookPreview::render(solidBase(3, 2, 10, 200, 90, "b"), cube);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        for (std::size_t i = 0; i < image->pixels.size(); ++i)
            EXPECT_EQ(image->pixels[i], i % 4 == 3 ? 255 : c.byte) << "output " << c.output;
    }
}

TEST(LookPreviewRender, IdentityCubesKeepEveryByteAndTheBaseStays)
{
    // The picture is smaller than 300 on both edges, so it is not resampled and the comparison
    // sees only what the cube does.
    const LookPreview::Base base = *LookPreview::base(gradient(255, 256, 30), 300, "gradient");
    // The grid points of these sizes mostly miss the byte values; with 17 points they lie 255 / 16
    // = 15.94 bytes apart. Interpolation between them must therefore come close enough for the
    // rounding to land on the original byte.
    for (int size : {17, 25, 33}) {
        const auto image = LookPreview::render(base, ardenhue::CubeLUT::identity(size));
        ASSERT_TRUE(image);
        EXPECT_TRUE(std::equal(base.pixels.begin(), base.pixels.end(), image->pixels.begin())) << size;
    }
    const auto& sample = LookPreview::sample();
    const auto image = LookPreview::render(sample, ardenhue::CubeLUT::identity(33));
    EXPECT_TRUE(std::equal(sample.pixels.begin(), sample.pixels.end(), image->pixels.begin()));
}

TEST(LookPreviewRender, MatchesTheCubesTrilinearLookup)
{
    // A cube that is not separable by channel, against the library's own lookup.
    const auto cube = ardenhue::CubeLUT::bake(
        17, "", [](ardenhue::Float3 c) { return ardenhue::Float3(c.y * c.z, 1 - c.x, (c.x + c.y) * 0.5f); });
    const LookPreview::Base base = *LookPreview::base(gradient(64, 40, 170), 300, "g");
    const auto image = LookPreview::render(base, cube);
    for (std::size_t i = 0; i < base.pixels.size(); i += 4) {
        // The cube takes channels in 0...1, so each byte is divided by 255, the inverse of the
        // scaling applied to the outputs.
        const ardenhue::Float3 in(base.pixels[i] / 255.0f, base.pixels[i + 1] / 255.0f, base.pixels[i + 2] / 255.0f);
        const ardenhue::Float3 out = cube.sampleTrilinear(in);
        // For inputs in 0...1 this cube's outputs stay in 0...1 too, so the expected value needs
        // no clamp at 0. The tolerance of one byte leaves room for float differences between the
        // two lookups near a rounding border.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(image->pixels[i + static_cast<std::size_t>(ch)],
                        std::floor(std::min(1.0f, out[ch]) * 255.0f + 0.5f), 1.0);
    }
}

TEST(LookPreviewSample, HasItsSizeKeyAndPixels)
{
    const auto& sample = LookPreview::sample();
    EXPECT_EQ(sample.width, 240);
    EXPECT_EQ(sample.height, 160);
    EXPECT_EQ(sample.key, "sample");
    ASSERT_EQ(sample.pixels.size(), 153600u);
    struct Case {
        int x, y, r, g, b;
    };
    // The points probe the corners and the seams. Row 98 still has colour while row 99 is gray,
    // running from 0 at the left over 128 at x = 120 to 255 at the right edge, in line with 120 *
    // 255 / 239 = 128.03.
    for (const Case& c : {Case{0, 0, 131, 181, 249}, Case{119, 0, 251, 181, 147}, Case{120, 0, 251, 181, 146},
                          Case{239, 0, 105, 152, 82}, Case{0, 98, 89, 123, 169}, Case{0, 99, 0, 0, 0},
                          Case{120, 99, 128, 128, 128}, Case{239, 159, 255, 255, 255}}) {
        // Rows follow each other without gaps, so the last point (239, 159) starts at (159 * 240 +
        // 239) * 4 = 153596, the last four of the 153600 bytes.
        const std::uint8_t* p = sample.pixels.data() + (static_cast<std::size_t>(c.y) * 240 + c.x) * 4;
        EXPECT_EQ(std::make_tuple(int(p[0]), int(p[1]), int(p[2]), int(p[3])), std::make_tuple(c.r, c.g, c.b, 255))
            << "(" << c.x << ", " << c.y << ")";
    }
}

TEST(LookPreviewBase, EqualKeysMakeEqualBases)
{
    // Equality looks at the key alone, not at size or pixels. A key must therefore name everything
    // that changes the picture, or a changed base would pass for the old one.
    EXPECT_EQ(solidBase(2, 2, 0, 0, 0, "same"), solidBase(3, 1, 255, 9, 9, "same"));
    EXPECT_NE(solidBase(2, 2, 0, 0, 0, "one"), solidBase(2, 2, 0, 0, 0, "two"));
}

// These texts become parts of base keys, such as the "-0.0-0.0-0.0-" of an unedited photo, so one
// value must give one text: a whole number gets ".0", and 0.1 stays short instead of showing its
// binary expansion.
TEST(LookPreviewKeys, DecimalTextsAlwaysCarryAFraction)
{
    EXPECT_EQ(LookPreview::decimalText(0), "0.0");
    EXPECT_EQ(LookPreview::decimalText(-0.35), "-0.35");
    EXPECT_EQ(LookPreview::decimalText(12), "12.0");
    EXPECT_EQ(LookPreview::decimalText(0.1), "0.1");
}

class LookPreviewLibrary : public ModelActionTest {};

TEST_F(LookPreviewLibrary, TheNewestPhotoSkipsRecentlyDeletedAndGivesALibraryBase)
{
    Photo* older = addPhoto("older.jpg");
    // Explicit dates a day apart settle which photo is newer, independent of how quickly the two
    // were added.
    older->setSortDate(QDateTime::currentDateTimeUtc().addDays(-2));
    Photo* newer = addPhoto("newer.jpg");
    newer->setSortDate(QDateTime::currentDateTimeUtc().addDays(-1));
    context->save();
    EXPECT_EQ(LookPreview::newestPhoto(*context), newer);

    auto base = awaitTask(LookPreview::libraryBase(*context, 420));
    ASSERT_TRUE(base && *base);
    // The key holds the size asked for, 420, not the size obtained. The picture itself is only 16
    // by 12 and is not enlarged.
    EXPECT_EQ((*base)->key, "library-" + newer->id().toString() + "-420");
    EXPECT_EQ((*base)->width, 16);
    EXPECT_EQ((*base)->height, 12);

    newer->setIsTrashed(true);
    context->save();
    EXPECT_EQ(LookPreview::newestPhoto(*context), older);
    older->setIsTrashed(true);
    context->save();
    EXPECT_EQ(LookPreview::newestPhoto(*context), nullptr);
    base = awaitTask(LookPreview::libraryBase(*context, 420));
    // With every photo in the trash the task still finishes, but the base it delivers is empty.
    ASSERT_TRUE(base);
    EXPECT_FALSE(*base);
}

TEST_F(LookPreviewLibrary, ABaseOfTheOpenPhotoKeysItsDevelopSettings)
{
    writeFile("open.jpg", 640, 400);
    Photo* photo = addPhoto("open.jpg", false);
    auto session = EditSession::make(photo, context.get());
    ASSERT_TRUE(session);

    // Before the original is opened there is no picture.
    auto none = awaitTask(LookPreview::base(*session));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    session->load();
    // Loading finishes later than the call to load(), so the test waits for the source; a base
    // asked for before that is empty, as checked above.
    ASSERT_TRUE(waitUntil([&] { return session->source() != nullptr; }));
    auto first = awaitTask(LookPreview::base(*session));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->width, 260);
    // The short edge is truncated: 400 * 260 / 640 = 162.5 becomes 162.
    EXPECT_EQ((*first)->height, 162);
    // Finding the text at position 0 makes this a test of how the key begins; what follows the
    // last dash is left open.
    EXPECT_EQ((*first)->key.rfind(photo->id().toString() + "-0.0-0.0-0.0-true-", 0), 0u) << (*first)->key;

    // Exposure of a photo that is not RAW stays out of the pixels: only the key changes.
    EditRecipe brighter = session->recipe();
    brighter.exposure = 0.5;
    session->replace(brighter, "Exposure");
    auto second = awaitTask(LookPreview::base(*session));
    ASSERT_TRUE(second && *second);
    EXPECT_NE((*second)->key, (*first)->key);
    EXPECT_EQ((*second)->pixels, (*first)->pixels);

    // A quarter turn changes the key and the shape.
    EditRecipe turned = session->recipe();
    turned.geometry.rotate(1);
    session->replace(turned, "Rotate Right");
    auto third = awaitTask(LookPreview::base(*session));
    ASSERT_TRUE(third && *third);
    EXPECT_NE((*third)->key, (*second)->key);
    // The turn swaps the edges of the 260 by 162 base, so the geometry is applied to the base's
    // pixels and not left to the cube.
    EXPECT_EQ((*third)->width, 162);
    EXPECT_EQ((*third)->height, 260);
}

TEST_F(LookPreviewLibrary, BasesOfARawPhotoEditedWithOtherDecoderSettingsDemosaicNoMore)
{
    rawtest::DngPlan plan;
    plan.width = 96;
    plan.height = 64;
    plan.colorMatrix = rawtest::srgbCameraMatrix();
    // The largest values are 95 / 120 and 63 / 80, both about 0.79, so no channel of the scene
    // reaches 1.
    plan.scene = [](int x, int y) { return std::array<double, 3>{x / 120.0, y / 80.0, 0.3}; };
    rawtest::writeDng(folder() / "shot.dng", plan);
    auto* record = new Photo(Uuid::random(), "shot.dng", "com.adobe.raw-image", true, 1,
                             QDateTime::currentDateTimeUtc(), "fp-shot");
    record->setRelativePath(relative("shot.dng"));
    // These decoder settings differ from the defaults and are stored before the session opens, so
    // the session's own picture cannot double as the one the bases use.
    EditRecipe edited;
    edited.rawHighlightRecovery = false;
    edited.noiseReduction = 40;
    record->setRecipe(edited);
    Photo* photo = context->insert(record);
    context->save();

    auto session = EditSession::make(photo, context.get());
    ASSERT_TRUE(session);
    session->load();
    // Waiting for the first render as well makes sure that the session has decoded with its own
    // settings before any base is asked for.
    ASSERT_TRUE(waitUntil([&] { return session->source() && session->renderGeneration() >= 1; }));
    ASSERT_TRUE(session->source()->raw);
    for (int round = 0; round < 3; ++round) {
        auto base = awaitTask(LookPreview::base(*session));
        ASSERT_TRUE(base && *base);
        EXPECT_EQ((*base)->width, 96);
        // The generation is read before the edit; read afterwards, it might already include the
        // new render and the wait below would never end.
        const auto generation = session->renderGeneration();
        EditRecipe changed = session->recipe();
        // Contrast becomes 10, 20 and 30, so each round is a real change that leads to a new
        // render.
        changed.contrast = 10.0 * (round + 1);
        session->replace(changed, "Contrast");
        // A newer generation alone could leave a further render running; waiting for both lets
        // each round start from an idle session.
        ASSERT_TRUE(waitUntil([&] { return session->renderGeneration() > generation && !session->isRendering(); }));
    }
    // One picture for the session's settings, one for the bases' defaults.
    EXPECT_EQ(session->source()->raw->demosaicCount(), 2);
}
