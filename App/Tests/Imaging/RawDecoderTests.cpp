// RAW decoding: the white-balance maths (temperatures, the tint scale, camera multipliers), DNG
// fixtures made here with libtiff decoded through LibRaw, and the rule that white balance,
// exposure and boost never demosaic again.
#include "Imaging/RawDecoder.hpp"
#include "Imaging/RawDecoderLens.hpp"
#include "Imaging/RawDecoderWhiteBalance.hpp"
#include "Imaging/RenderEngine.hpp"

#include "RawTestDNG.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

using namespace kestrune;
namespace wb = kestrune::RawDecoderWhiteBalance;

namespace {

class RawDecoderTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("kestrune-raw-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

wb::Matrix3 toMatrix(const std::array<float, 9>& m)
{
    wb::Matrix3 r{};
    for (int i = 0; i < 9; ++i)
        r[static_cast<std::size_t>(i)] = m[static_cast<std::size_t>(i)];
    return r;
}

// A camera with its own (non-sRGB) response: sRGB mixed a little between channels.
std::array<float, 9> mixedCameraMatrix()
{
    const wb::Matrix3 mix{0.9, 0.08, 0.02, 0.05, 0.85, 0.10, 0.03, 0.12, 0.85};
    const wb::Matrix3 m = wb::multiply(mix, wb::inverse(wb::xyzFromSRGB));
    std::array<float, 9> r{};
    for (int i = 0; i < 9; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
    return r;
}

// The camera's response to a white point, scaled to a largest channel of 1: the as-shot neutral.
std::array<float, 3> neutralFor(const std::array<float, 9>& matrix, wb::TemperatureTint white)
{
    const wb::Vector3 n = wb::multiply(toMatrix(matrix), wb::xyz(wb::chromaticity(white)));
    const double largest = std::max({n[0], n[1], n[2]});
    return {static_cast<float>(n[0] / largest), static_cast<float>(n[1] / largest), static_cast<float>(n[2] / largest)};
}

// A DNG of a grey card (camera raw = `level` × neutral) lit by the as-shot white point.
rawtest::DngPlan greyCard(wb::TemperatureTint asShot, double level = 0.3)
{
    rawtest::DngPlan plan;
    plan.colorMatrix = mixedCameraMatrix();
    plan.asShotNeutral = neutralFor(plan.colorMatrix, asShot);
    const auto n = plan.asShotNeutral;
    plan.scene = [n, level](int, int) { return std::array<double, 3>{level * n[0], level * n[1], level * n[2]}; };
    return plan;
}

std::array<float, 3> centre(const Image& image)
{
    const float* p = image.pixel(image.width() / 2, image.height() / 2);
    return {p[0], p[1], p[2]};
}

} // namespace

TEST(RawDecoderWhiteBalanceTests, TemperatureAndTintOfKnownWhitePoints)
{
    const wb::TemperatureTint d65 = wb::temperatureTint(wb::Chromaticity{0.31271, 0.32902});
    EXPECT_NEAR(d65.kelvin, 6504, 25);
    EXPECT_NEAR(d65.tint, 9.6, 1.5); // D65 lies a little on the green side of the locus
    const wb::TemperatureTint a = wb::temperatureTint(wb::Chromaticity{0.44757, 0.40745}); // illuminant A
    EXPECT_NEAR(a.kelvin, 2856, 15);
    EXPECT_NEAR(a.tint, 0, 1.5);

    for (const wb::TemperatureTint white : {wb::TemperatureTint{2000, -30}, wb::TemperatureTint{3200, 0},
                                            wb::TemperatureTint{5000, 12}, wb::TemperatureTint{16667, 40},
                                            wb::TemperatureTint{50000, -20}}) {
        const wb::TemperatureTint back = wb::temperatureTint(wb::chromaticity(white));
        EXPECT_NEAR(back.kelvin / white.kelvin, 1, 2e-4) << white.kelvin;
        EXPECT_NEAR(back.tint, white.tint, 0.05) << white.kelvin;
    }
    // Positive tints are greener white points: larger v in the CIE 1960 plane.
    auto v = [](wb::Chromaticity c) { return 6 * c.y / (-2 * c.x + 12 * c.y + 3); };
    EXPECT_GT(v(wb::chromaticity({5000, 20})), v(wb::chromaticity({5000, 0})));
    EXPECT_NEAR(wb::tintScale, 3000, 0);
}

TEST(RawDecoderWhiteBalanceTests, MultipliersFollowTheCameraMatrix)
{
    const wb::Matrix3 camera = toMatrix(mixedCameraMatrix());
    const wb::Vector3 warm = wb::multipliers(camera, {3000, 0});
    const wb::Vector3 cool = wb::multipliers(camera, {9000, 0});
    EXPECT_EQ(std::min({warm[0], warm[1], warm[2]}), 1);
    // A bluer white point needs less blue gain relative to red.
    EXPECT_LT(cool[2] / cool[0], warm[2] / warm[0]);
    const wb::TemperatureTint back = wb::temperatureTint(camera, wb::multipliers(camera, {4321, 7}));
    EXPECT_NEAR(back.kelvin, 4321, 1);
    EXPECT_NEAR(back.tint, 7, 0.05);
    // A camera that sees sRGB needs no gains for D65, and its balanced colours are sRGB.
    const wb::Matrix3 srgbCamera = wb::inverse(wb::xyzFromSRGB);
    const wb::Vector3 d65 = wb::multipliers(srgbCamera, wb::temperatureTint(wb::Chromaticity{0.31271, 0.32902}));
    for (double m : d65)
        EXPECT_NEAR(m, 1, 2e-3);
    const wb::Matrix3 identity = wb::srgbFromBalancedCamera(srgbCamera);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(identity[static_cast<std::size_t>(i)], i % 4 == 0 ? 1 : 0, 1e-4);
}

TEST(RawDecoderWhiteBalanceTests, BoostBlendsTowardTheBaseCurveAndFlipCodesMapToExif)
{
    for (float x : {0.0f, 0.05f, 0.18f, 0.5f, 1.0f, 2.0f})
        EXPECT_FLOAT_EQ(RawDecoder::boostCurve(x, 0), x);
    EXPECT_NEAR(RawDecoder::boostCurve(0, 1), 0, 1e-7);
    EXPECT_NEAR(RawDecoder::boostCurve(1, 1), 1, 1e-6);
    EXPECT_LT(RawDecoder::boostCurve(0.05f, 1), 0.05f); // shadows deepen
    EXPECT_GT(RawDecoder::boostCurve(0.6f, 1), 0.6f);   // upper tones brighten
    const float half = RawDecoder::boostCurve(0.05f, 0.5f);
    EXPECT_NEAR(half, (0.05f + RawDecoder::boostCurve(0.05f, 1)) / 2, 1e-6);
    float previous = -1;
    for (int i = 0; i <= 100; ++i) {
        const float y = RawDecoder::boostCurve(i / 50.0f, 1);
        EXPECT_GT(y, previous);
        previous = y;
    }

    const int expected[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    for (int flip = 0; flip < 8; ++flip)
        EXPECT_EQ(exifOrientationFromLibRawFlip(flip), expected[flip]) << flip;
}

TEST_F(RawDecoderTests, OpensADngWithItsSizeOrientationAndAsShotWhiteBalance)
{
    rawtest::DngPlan plan = greyCard({4500, 5});
    plan.orientation = 6;
    rawtest::writeDng(folder / "shot.dng", plan);
    auto decoder = RawDecoder::open(folder / "shot.dng");
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->nativeWidth(), 64);
    EXPECT_EQ(decoder->nativeHeight(), 48);
    EXPECT_EQ(decoder->orientation(), 6);
    EXPECT_NEAR(decoder->asShotTemperature(), 4500, 5);
    EXPECT_NEAR(decoder->asShotTint(), 5, 0.3);
    EXPECT_FLOAT_EQ(decoder->settings.neutralTemperature, decoder->asShotTemperature());
    EXPECT_FALSE(decoder->isLensCorrectionSupported());
    EXPECT_EQ(decoder->demosaicCount(), 0); // opening reads no pixels

    auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (IntRect{0, 0, 48, 64})); // turned upright
    const auto grey = centre(*image);
    EXPECT_NEAR(grey[0], grey[1], 2e-3);
    EXPECT_NEAR(grey[2], grey[1], 2e-3);
    EXPECT_GT(grey[1], 0.1f);
    EXPECT_EQ(image->pixel(3, 3)[3], 1.0f);

    // Not a RAW file.
    std::ofstream(folder / "note.txt") << "hello";
    EXPECT_FALSE(RawDecoder::open(folder / "note.txt"));
    EXPECT_FALSE(RawDecoder::open(folder / "missing.dng"));
}

TEST_F(RawDecoderTests, ColoursLandInTheirChannelsAndOrientationTurnsThePicture)
{
    rawtest::DngPlan plan;
    plan.colorMatrix = rawtest::srgbCameraMatrix();
    plan.asShotNeutral = neutralFor(plan.colorMatrix, wb::temperatureTint(wb::Chromaticity{0.31271, 0.32902}));
    // Red on the left half, blue on the top half.
    plan.scene = [](int x, int y) { return std::array<double, 3>{x < 32 ? 0.6 : 0.0, 0.05, y < 24 ? 0.6 : 0.0}; };
    plan.orientation = 8; // turned counter-clockwise when shown
    rawtest::writeDng(folder / "colours.dng", plan);
    auto decoder = RawDecoder::open(folder / "colours.dng");
    ASSERT_TRUE(decoder);
    decoder->settings.boostAmount = 0;
    decoder->settings.colorNoiseReductionAmount = 0;
    const auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 48);
    // After a counter-clockwise turn the sensor's left half is at the bottom and its top half
    // on the left. Memory row 0 is the top.
    const float* topLeft = image->pixel(4, 4);
    const float* bottomRight = image->pixel(44, 60);
    EXPECT_LT(topLeft[0], 0.05f);
    EXPECT_GT(topLeft[2], 0.4f);
    EXPECT_GT(bottomRight[0], 0.4f);
    EXPECT_LT(bottomRight[2], 0.05f);
}

TEST_F(RawDecoderTests, WhiteBalanceExposureAndBoostReuseTheDemosaicedPicture)
{
    rawtest::writeDng(folder / "card.dng", greyCard({5000, 0}, 0.2));
    auto decoder = RawDecoder::open(folder / "card.dng");
    ASSERT_TRUE(decoder);
    decoder->settings.boostAmount = 0;
    const auto asShot = centre(*decoder->outputImage());

    decoder->settings.neutralTemperature = 8000; // the decoder believes bluer light: warmer picture
    const auto warmer = centre(*decoder->outputImage());
    EXPECT_GT(warmer[0] / warmer[2], asShot[0] / asShot[2] * 1.1f);
    decoder->settings.neutralTemperature = decoder->asShotTemperature();
    decoder->settings.neutralTint = decoder->asShotTint() + 30; // a greener white point: magenta
    const auto magenta = centre(*decoder->outputImage());
    EXPECT_LT(magenta[1], std::min(magenta[0], magenta[2]));
    decoder->settings.neutralTint = decoder->asShotTint();
    decoder->settings.exposure = 1;
    const auto brighter = centre(*decoder->outputImage());
    EXPECT_NEAR(brighter[1], 2 * asShot[1], 1e-4);
    decoder->settings.boostAmount = 1;
    decoder->outputImage();
    EXPECT_EQ(decoder->demosaicCount(), 1);

    // Decoder-side settings demosaic again, once each.
    decoder->settings.luminanceNoiseReductionAmount = 0.4f;
    decoder->outputImage();
    decoder->outputImage();
    EXPECT_EQ(decoder->demosaicCount(), 2);
    decoder->settings.luminanceNoiseReductionAmount = 0;
    decoder->settings.exposure = 0;
    decoder->settings.boostAmount = 0;
    const auto before = centre(*decoder->outputImage());
    decoder->settings.highlightRecoveryEnabled = !decoder->settings.highlightRecoveryEnabled;
    const auto after = centre(*decoder->outputImage());
    EXPECT_EQ(decoder->demosaicCount(), 3); // back to no noise reduction is kept; the mode is new
    // Both highlight modes share one scale: mid-tones do not move.
    EXPECT_NEAR(after[1], before[1], 1e-3);
    EXPECT_NEAR(after[0], before[0], 1e-3);
}

TEST_F(RawDecoderTests, TheLastTwoDemosaicedPicturesAreKept)
{
    rawtest::writeDng(folder / "card.dng", greyCard({5000, 0}, 0.2));
    auto decoder = RawDecoder::open(folder / "card.dng");
    ASSERT_TRUE(decoder);
    auto output = [&](bool recovery, float noise) {
        decoder->settings.highlightRecoveryEnabled = recovery;
        decoder->settings.luminanceNoiseReductionAmount = noise;
        return centre(*decoder->outputImage());
    };
    // Two users taking turns with different decoder settings demosaic once each.
    const auto first = output(true, 0.3f);
    const auto second = output(false, 0);
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(output(true, 0.3f), first);
        EXPECT_EQ(output(false, 0), second);
    }
    EXPECT_EQ(decoder->demosaicCount(), 2);
    // A third setting drops the least recently used picture.
    output(true, 0);
    EXPECT_EQ(decoder->demosaicCount(), 3);
    output(false, 0);
    EXPECT_EQ(decoder->demosaicCount(), 3);
    EXPECT_EQ(output(true, 0.3f), first);
    EXPECT_EQ(decoder->demosaicCount(), 4);
}

TEST_F(RawDecoderTests, ScaleFactorDecodesHalfSizeAndReduces)
{
    rawtest::DngPlan plan = greyCard({5500, 0});
    plan.width = 200;
    plan.height = 120;
    rawtest::writeDng(folder / "wide.dng", plan);
    auto decoder = RawDecoder::open(folder / "wide.dng");
    ASSERT_TRUE(decoder);
    decoder->settings.scaleFactor = 0.25f;
    const auto quarter = decoder->outputImage();
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->extent(), (IntRect{0, 0, 50, 30}));
    decoder->settings.scaleFactor = 0.75f;
    EXPECT_EQ(decoder->outputImage()->extent(), (IntRect{0, 0, 150, 90}));
    decoder->settings.scaleFactor = 1;
    const auto full = decoder->outputImage();
    EXPECT_EQ(full->extent(), (IntRect{0, 0, 200, 120}));
    // The same grey at every size.
    EXPECT_NEAR(centre(*quarter)[1], centre(*full)[1], 2e-3);
}

TEST_F(RawDecoderTests, ClippedHighlightsStayNeutralWithoutRecovery)
{
    rawtest::DngPlan plan = greyCard({5000, 0});
    const auto n = plan.asShotNeutral;
    plan.scene = [n](int x, int) {
        const double level = x < 32 ? 0.3 : 3.0; // the right half saturates every channel
        return std::array<double, 3>{level * n[0], level * n[1], level * n[2]};
    };
    rawtest::writeDng(folder / "bright.dng", plan);
    auto decoder = RawDecoder::open(folder / "bright.dng");
    ASSERT_TRUE(decoder);
    decoder->settings.highlightRecoveryEnabled = false;
    decoder->settings.boostAmount = 0;
    decoder->settings.neutralTemperature = 3500;
    const auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    const float* clipped = image->pixel(56, 24);
    EXPECT_NEAR(clipped[0], clipped[1], 1e-3);
    EXPECT_NEAR(clipped[2], clipped[1], 1e-3);
    const float* lit = image->pixel(8, 24);
    EXPECT_GT(lit[2], lit[0]); // the mid-tones do take the cooler balance
}

TEST(RawDecoderLensTests, FindsCamerasAndLensesOfTheDatabaseOnly)
{
    RawDecoderLens::Shot shot{"Canon", "Canon EOS 5D Mark II", "Canon", "Canon EF 24-105mm f/4L IS USM", 24, 8, 1000};
    auto lens = RawDecoderLens::find(shot);
    if (!lens)
        GTEST_SKIP() << "the lensfun database lacks the reference camera";
    EXPECT_NE(lens->lensName().find("24-105"), std::string::npos);

    // A flat picture: vignetting correction brightens the corners, the extent stays.
    const Image flat = Image::filled(120, 80, 0.4f, 0.4f, 0.4f);
    const Image corrected = lens->corrected(flat);
    EXPECT_EQ(corrected.extent(), flat.extent());
    EXPECT_GT(corrected.pixel(1, 1)[1], corrected.pixel(60, 40)[1] + 0.01f);

    RawDecoderLens::Shot unknown = shot;
    unknown.lensModel = "Kestrune Imaginary 13mm";
    EXPECT_FALSE(RawDecoderLens::find(unknown));
    RawDecoderLens::Shot noFocal = shot;
    noFocal.focalLength = 0;
    EXPECT_FALSE(RawDecoderLens::find(noFocal));
}

TEST_F(RawDecoderTests, LensCorrectionForACameraAndLensTheDatabaseKnows)
{
    rawtest::DngPlan plan = greyCard({5000, 0}, 0.25);
    plan.width = 120;
    plan.height = 80;
    plan.make = "Canon";
    plan.model = "Canon EOS 5D Mark II";
    plan.lensModel = "Canon EF 24-105mm f/4L IS USM";
    plan.focalLength = 24;
    plan.fNumber = 4;
    rawtest::writeDng(folder / "lens.dng", plan);
    auto decoder = RawDecoder::open(folder / "lens.dng");
    ASSERT_TRUE(decoder);
    if (!decoder->isLensCorrectionSupported())
        GTEST_SKIP() << "the lensfun database lacks the reference camera";
    decoder->settings.boostAmount = 0;
    decoder->settings.lensCorrectionEnabled = false;
    const auto plain = decoder->outputImage();
    decoder->settings.lensCorrectionEnabled = true;
    const auto corrected = decoder->outputImage();
    ASSERT_TRUE(plain && corrected);
    EXPECT_EQ(decoder->demosaicCount(), 2);
    EXPECT_EQ(corrected->extent(), plain->extent());
    // The flat card: vignetting correction lifts the corners, the centre stays about the same.
    EXPECT_GT(corrected->pixel(2, 2)[1], plain->pixel(2, 2)[1] * 1.05f);
    EXPECT_NEAR(corrected->pixel(60, 40)[1], plain->pixel(60, 40)[1], plain->pixel(60, 40)[1] * 0.05f);

    // Supported, so the recipe's switch reaches the decoder.
    EditRecipe off;
    off.rawLensCorrection = false;
    RenderEngine::configure(*decoder, off, decoder->asShotTemperature(), decoder->asShotTint());
    EXPECT_FALSE(decoder->settings.lensCorrectionEnabled);
    RenderEngine::configure(*decoder, EditRecipe{}, decoder->asShotTemperature(), decoder->asShotTint());
    EXPECT_TRUE(decoder->settings.lensCorrectionEnabled);
}
