/*
 * Checks colour conversion in both directions around linear sRGB floats. On the way in, ICC bytes
 * become a ProfileConversion, whose toLinear turns encoded pixels into linear ones; on the way
 * out, an Image becomes an 8- or 16-bit bitmap in a chosen space. Fast routes are held against
 * slower or independent ones (the scalar curve, lcms2, the 16-bit path), and the rest against
 * known numbers. The tests share no state, and the last one joins both directions in a round trip.
 */
#include "Platform/ColorSpace.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/TransferCurve.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

using namespace kestrune;

TEST(ImageColor, FastSRGBCurveMatchesTheScalarCurveEverywhere)
{
    double worst = 0;
    // Counting in integers keeps rounding error from building up over the 240,001 samples.
    for (int i = -20000; i <= 220000; ++i) {
        const float x = static_cast<float>(i) / 100000.0f; // -0.2 … 2.2, mirrored and extended
        worst = std::max(worst, static_cast<double>(std::fabs(colorspace::encodeSRGB(x) - transfer::linearToSrgb(x))));
    }
    // An eighth or so of one 16-bit step (1/65535 ≈ 1.5e-5), so the approximation stays well below
    // what 16-bit output can show.
    EXPECT_LT(worst, 2e-6);
    EXPECT_FLOAT_EQ(colorspace::encodeSRGB(-0.5f), -colorspace::encodeSRGB(0.5f));
}

TEST(ImageColor, DisplayP3MatricesUseTheP3Primaries)
{
    // Stored row by row, so elements 0, 3 and 6 form the first column, which is where P3 red (1,
    // 0, 0) lands; a transposed matrix would fail here.
    const Matrix3& m = colorspace::displayP3ToSRGB();
    // P3 red in linear sRGB lies outside the sRGB gamut.
    EXPECT_NEAR(m[0], 1.2249, 1e-3);
    EXPECT_NEAR(m[3], -0.0421, 1e-3);
    EXPECT_NEAR(m[6], -0.0196, 1e-3);
    // White stays white.
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 1.0, 1e-5);
    const Matrix3& inv = colorspace::srgbToDisplayP3();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Entry (i, j) of inverse times forward, which must be the identity.
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += inv[3 * i + k] * m[3 * k + j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5);
        }
}

TEST(ImageColor, ProfilesAreRecognised)
{
    EXPECT_TRUE(ProfileConversion::make({})->isSRGB());
    EXPECT_TRUE(ProfileConversion::make(colorspace::iccProfile(ColorSpace::sRGB))->isSRGB());
    const auto p3 = ProfileConversion::make(colorspace::iccProfile(ColorSpace::displayP3));
    EXPECT_FALSE(p3->isSRGB());
    EXPECT_TRUE(p3->isMatrixShaper());
    // Garbage and non-RGB profiles read as sRGB.
    std::vector<std::uint8_t> garbage(500, 0x41);
    EXPECT_TRUE(ProfileConversion::make(garbage)->isSRGB());
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    // The first save, with no buffer, only reports the size; the second fills the bytes.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(gray, nullptr, &size);
    std::vector<std::uint8_t> grayBytes(size);
    cmsSaveProfileToMem(gray, grayBytes.data(), &size);
    cmsCloseProfile(gray);
    EXPECT_TRUE(ProfileConversion::make(grayBytes)->isSRGB());
}

// The fast matrix-and-curve path agrees with lcms2 for Display P3 and Adobe RGB.
TEST(ImageColor, MatrixShaperPathAgreesWithLcms)
{
    for (const auto* icc : {&colorspace::iccProfile(ColorSpace::displayP3), &colorspace::adobeRGBProfile()}) {
        const auto fast = ProfileConversion::make(*icc);
        // Without this the comparison could pass on some other route and say nothing about the
        // matrix-and-curve one.
        ASSERT_TRUE(fast->isMatrixShaper());
        cmsHPROFILE in = cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size()));
        const auto& linearBytes = colorspace::iccProfile(ColorSpace::extendedLinearSRGB);
        cmsHPROFILE out = cmsOpenProfileFromMem(linearBytes.data(), static_cast<cmsUInt32Number>(linearBytes.size()));
        // Float output can hold the values below 0 and above 1 that wide-gamut colours take in
        // linear sRGB.
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_16, out, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 200; ++i) {
            // Large multipliers wrapped at 65536 scatter the channels: i = 1 gives (7919, 39193,
            // 54525). Full alpha makes premultiplying a no-op, so the result compares directly
            // with lcms2, which reads just the three colours.
            const std::uint16_t px[4] = {static_cast<std::uint16_t>((i * 7919) % 65536), static_cast<std::uint16_t>((i * 104729) % 65536),
                                         static_cast<std::uint16_t>((i * 1299709) % 65536), 65535};
            float mine[4], ref[3];
            fast->toLinear(px, mine, 1);
            cmsDoTransform(t, px, ref, 1);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(mine[c], ref[c], 2e-3) << i << " " << c;
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }
}

// The 8-bit conversion (columns of the matrix looked up per value) gives what the 16-bit one gives
// for the same encoded values (v · 257), premultiplied the same way, for every kind of alpha.
TEST(ImageColor, EightBitConversionAgreesWithSixteenBit)
{
    for (const auto* icc : {&colorspace::iccProfile(ColorSpace::displayP3), &colorspace::adobeRGBProfile(), &colorspace::iccProfile(ColorSpace::sRGB)}) {
        const auto conversion = ProfileConversion::make(*icc);
        // An odd pixel count leaves a remainder after any even-sized vector step.
        std::vector<std::uint8_t> eight(4 * 509);
        std::vector<std::uint16_t> sixteen(eight.size());
        for (std::size_t i = 0; i < eight.size(); ++i) {
            const std::size_t pixel = i / 4;
            // Every third pixel is opaque and the others vary; pixel 256 gets alpha 0, as 256 · 37
            // is a multiple of 256.
            eight[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (pixel % 3 == 0 ? 255 : pixel * 37 % 256) : (i * 101 + pixel * 7) % 256);
            // 255 · 257 = 65535, so both depths stand for exactly the same fraction.
            sixteen[i] = static_cast<std::uint16_t>(eight[i] * 257);
        }
        std::vector<float> a(eight.size()), b(eight.size());
        conversion->toLinear(eight.data(), a.data(), 509);
        conversion->toLinear(sixteen.data(), b.data(), 509);
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 2e-6 + 2e-6 * std::fabs(b[i])) << "pixel " << i / 4 << " channel " << i % 4;
    }
}

TEST(ImageColor, OutputConversionUnpremultipliesClampsAndEncodes)
{
    Image image(3, 1);
    float* p = image.data();
    // linear 0.5 grey; premultiplied (0.25, 0.1, 0, 0.5); out of range (2, -1, NaN, 1).
    const float values[12] = {0.5f, 0.5f, 0.5f, 1.0f, 0.25f, 0.1f, 0.0f, 0.5f, 2.0f, -1.0f, NAN, 1.0f};
    std::copy(values, values + 12, p);
    const Bitmap8 b = imagefile::bitmap8(image, ColorSpace::sRGB);
    EXPECT_EQ(b.pixel(0, 0)[0], 188);
    // 0.25 / 0.5 gives back linear 0.5, hence the same code as the opaque grey; green is 0.1 / 0.5
    // = 0.2.
    EXPECT_EQ(b.pixel(1, 0)[0], 188); // 0.5 straight
    EXPECT_EQ(b.pixel(1, 0)[1], static_cast<int>(std::lround(transfer::linearToSrgb(0.2f) * 255)));
    // Alpha is scaled without the curve: 0.5 · 255 = 127.5, rounded up.
    EXPECT_EQ(b.pixel(1, 0)[3], 128);
    EXPECT_EQ(b.pixel(2, 0)[0], 255);
    EXPECT_EQ(b.pixel(2, 0)[1], 0);
    EXPECT_EQ(b.pixel(2, 0)[2], 0);
}

TEST(ImageColor, DisplayP3OutputRoundTripsThroughSixteenBits)
{
    Image image(4, 1);
    const float values[16] = {0.8f, 0.2f, 0.05f, 1, 0.01f, 0.5f, 0.9f, 1, 0.3f, 0.3f, 0.3f, 1, 1.0f, 0.0f, 0.0f, 1};
    std::copy(values, values + 16, image.data());
    const Bitmap16 p3 = imagefile::bitmap16(image, ColorSpace::displayP3);
    EXPECT_EQ(p3.space, ColorSpace::displayP3);
    // sRGB red inside P3 is not saturated there.
    EXPECT_LT(p3.pixel(3, 0)[0], 65535);
    // sRGB red needs about 0.033 linear green in P3, which encodes to roughly 0.2, or 13,100 of
    // 65535.
    EXPECT_GT(p3.pixel(3, 0)[1], 1000);
    const Image back = imagefile::imageFromBitmap(p3);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back.data()[i], values[i], 2e-4) << i;
}
