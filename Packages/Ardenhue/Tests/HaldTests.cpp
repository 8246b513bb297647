/*
 * Checks how Hald images, square pictures whose pixels list the entries of a colour table, are
 * read and written. One group of tests passes images built in memory to CubeIO::hald and takes
 * them from CubeIO::haldImage; the other writes real files into a TempFolder and loads them with
 * CubeIO::readHald. For the files, haldPixels turns a colour function into samples and writePNG or
 * writeTIFF stores them. At level n the table has n² points per axis and the image is n³ pixels
 * wide and high, so level 4 means 16 points and 64 × 64 pixels.
 */
#include "Ardenhue/CubeIO.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/ImageFile.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ardenhue::CubeLUT;
using ardenhue::Float3;
using ardenhue::LUTFileError;
namespace CubeIO = ardenhue::CubeIO;

namespace {

// Gives a test its own folder under a random name, so that runs side by side do not meet each
// other's files, and removes it when the scope ends.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("hald-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // The error_code overload reports a failed removal here instead of throwing; an exception
        // leaving the destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Interleaved RGB samples of `bits` (8 or 16) per channel, rows top first.
struct RGBPixels {
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<std::uint16_t> samples; // width × height × 3
};

// The pixels of a Hald image for a table given by a colour function of the lattice colour.
RGBPixels haldPixels(int level, int bits, Float3 (*f)(Float3))
{
    const int size = level * level;
    const int side = size * level;
    RGBPixels px{side, side, bits, std::vector<std::uint16_t>(static_cast<std::size_t>(side) * side * 3)};
    const double top = bits == 8 ? 255.0 : 65535.0;
    std::size_t p = 0;
    // Red runs in the innermost loop, which gives p = r + size × (g + size × b). The loops visit
    // size³ = side² entries, so they fill the image exactly; another nesting order would describe
    // a different table.
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r, ++p) {
                const float s = 1.0f / static_cast<float>(size - 1);
                const Float3 c = f(Float3(r * s, g * s, b * s));
                // Clamping comes before the conversion because a colour outside [0, 1] would not
                // fit the sample. lround goes to the nearest step: 0.5 at 8 bits is 127.5 and
                // becomes 128.
                for (int k = 0; k < 3; ++k)
                    px.samples[p * 3 + static_cast<std::size_t>(k)] =
                        static_cast<std::uint16_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * top));
            }
    return px;
}

// The ASSERT and FAIL macros return from the function they stand in, so this helper has to return
// void.
void writePNG(const fs::path& path, const RGBPixels& px, const std::vector<std::uint8_t>& icc = {})
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then returns non-zero;
    // the block frees the write struct and closes the file before failing the test.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed";
    }
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(px.width), static_cast<png_uint_32>(px.height), px.bits,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty())
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    png_write_info(png, info);
    const std::size_t perRow = static_cast<std::size_t>(px.width) * 3;
    std::vector<std::uint8_t> row(perRow * 2);
    for (int y = 0; y < px.height; ++y) {
        const std::uint16_t* src = px.samples.data() + static_cast<std::size_t>(y) * perRow;
        for (std::size_t i = 0; i < perRow; ++i) {
            if (px.bits == 8) {
                row[i] = static_cast<std::uint8_t>(src[i]);
            } else { // PNG stores 16-bit samples big-endian
                row[2 * i] = static_cast<std::uint8_t>(src[i] >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(src[i] & 0xFF);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Unlike in writePNG, 16-bit samples are passed as native uint16_t values, since libtiff writes a
// new file in the machine's byte order and records that order in the header.
void writeTIFF(const fs::path& path, const RGBPixels& px)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(px.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(px.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, px.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    const std::size_t perRow = static_cast<std::size_t>(px.width) * 3;
    std::vector<std::uint8_t> row8(perRow);
    std::vector<std::uint16_t> row16(perRow);
    for (int y = 0; y < px.height; ++y) {
        const std::uint16_t* src = px.samples.data() + static_cast<std::size_t>(y) * perRow;
        void* data = nullptr;
        if (px.bits == 8) {
            for (std::size_t i = 0; i < perRow; ++i)
                row8[i] = static_cast<std::uint8_t>(src[i]);
            data = row8.data();
        } else {
            std::copy(src, src + perRow, row16.begin());
            data = row16.data();
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, data, static_cast<std::uint32_t>(y), 0), 1);
    }
    TIFFClose(tiff);
}

// Bends each channel in its own way, so that swapped channels show up in the comparison. Inputs in
// [0, 1] stay in that range: green, for example, lands between 0.05 and 0.95.
Float3 warm(Float3 c) { return Float3(std::sqrt(c.x), c.y * 0.9f + 0.05f, c.z * c.z); }
Float3 same(Float3 c) { return c; }

// Finds the largest channel error and checks it once, instead of 786,432 times for a 64-point
// table. The size is asserted first because the loops index the table by the expected size.
void expectTable(const CubeLUT& lut, int size, Float3 (*f)(Float3), float tolerance)
{
    ASSERT_EQ(lut.size(), size);
    const float s = 1.0f / static_cast<float>(size - 1);
    float worst = 0;
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const Float3 expected = f(Float3(r * s, g * s, b * s));
                const Float3 got = lut.at(r, g, b);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(got[k] - expected[k]));
            }
    EXPECT_LE(worst, tolerance);
}

// Lets a test compare the error as a value; other exception types pass through. If nothing is
// thrown the test is marked as failed, and the returned unreadable() does not match the notHald()
// its callers expect.
LUTFileError haldError(const kestrune::Bitmap8& image)
{
    try {
        CubeIO::hald(image);
    } catch (const LUTFileError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << image.width << " x " << image.height;
    return LUTFileError::unreadable();
}

} // namespace

TEST(HaldImages, SidesAndLevels)
{
    struct Case {
        int side;
        int size;
    };
    for (const Case c : {Case{8, 4}, Case{27, 9}, Case{512, 64}, Case{1728, 144}}) {
        const CubeLUT lut = CubeIO::hald(kestrune::Bitmap8(c.side, c.side));
        EXPECT_EQ(lut.size(), c.size) << c.side;
        EXPECT_EQ(lut.table().size(), static_cast<std::size_t>(c.side) * c.side);
        EXPECT_TRUE(lut.title.empty());
    }

    // 500 lies between 7³ = 343 and 8³ = 512, and 512 × 511 is not square. 1 and 0 are cubes, yet
    // they are refused too: one lattice point or none spans no range.
    EXPECT_EQ(haldError(kestrune::Bitmap8(500, 500)), LUTFileError::notHald());
    EXPECT_EQ(haldError(kestrune::Bitmap8(512, 511)), LUTFileError::notHald());
    EXPECT_EQ(haldError(kestrune::Bitmap8(1, 1)), LUTFileError::notHald());
    EXPECT_EQ(haldError(kestrune::Bitmap8(2, 2)), LUTFileError::notHald());
    EXPECT_EQ(haldError(kestrune::Bitmap8(0, 0)), LUTFileError::notHald());

    // Level 17 is refused by its size before any table is made (the pixels stay untouched).
    try {
        CubeIO::hald(kestrune::Image(4913, 4913));
        ADD_FAILURE() << "accepted level 17";
    } catch (const LUTFileError& error) {
        EXPECT_EQ(error, LUTFileError::unsupportedSize(289));
    }
}

TEST(HaldImages, TheLargestLevel)
{
    const CubeLUT lut = CubeIO::hald(kestrune::Bitmap8(4096, 4096));
    EXPECT_EQ(lut.size(), 256);
}

TEST(HaldImages, PixelOrderIsTableOrder)
{
    // Pixel p (rows from the top, left to right) holds entry p, red fastest.
    kestrune::Bitmap8 image(8, 8);
    // The factors 1, 2 and 3 tell the channels apart, and 3 × 63 = 189 still fits a byte. With 4
    // points per axis p = r + 4g + 16b, which gives the 4, 16 and 63 expected below.
    for (int p = 0; p < 64; ++p) {
        std::uint8_t* px = image.pixels.data() + p * 4;
        px[0] = static_cast<std::uint8_t>(p);
        px[1] = static_cast<std::uint8_t>(2 * p);
        px[2] = static_cast<std::uint8_t>(3 * p);
        px[3] = 255;
    }
    const CubeLUT lut = CubeIO::hald(image);
    EXPECT_EQ(lut.at(0, 0, 0), Float3(0, 0, 0));
    EXPECT_EQ(lut.at(1, 0, 0), Float3(1 / 255.0f, 2 / 255.0f, 3 / 255.0f));
    EXPECT_EQ(lut.at(0, 1, 0).x, 4 / 255.0f);
    EXPECT_EQ(lut.at(0, 0, 1).x, 16 / 255.0f);
    EXPECT_EQ(lut.at(3, 3, 3).x, 63 / 255.0f);
}

TEST(HaldImages, EntriesAreClampedToTheUnitRange)
{
    // A decoded image in linear extended-range sRGB may hold colours outside the sRGB gamut
    // (a wide-gamut file); the table keeps only [0, 1], so nothing downstream meets others.
    kestrune::Image image = kestrune::Image::filled(8, 8, 0.5f, 0.5f, 0.5f);
    // Pixel (1, 0) is entry (1, 0, 0). Its channels cover three cases: 1.7 becomes 1, while −0.3
    // and NaN become 0.
    float* px = image.pixel(1, 0);
    px[0] = 1.7f;
    px[1] = -0.3f;
    px[2] = std::nanf("");
    const CubeLUT lut = CubeIO::hald(image);
    EXPECT_EQ(lut.at(1, 0, 0), Float3(1, 0, 0));
    EXPECT_NEAR(lut.at(0, 0, 0).x, kestrune::colorspace::encodeSRGB(0.5f), 1e-6f);
    for (const Float3& e : lut.table())
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(e[k] >= 0 && e[k] <= 1);
}

TEST(HaldImages, AlphaPremultipliesAsTheBitmapHoldsIt)
{
    kestrune::Bitmap8 image(8, 8);
    for (std::size_t p = 0; p < 64; ++p) {
        image.pixels[p * 4 + 0] = 255;
        image.pixels[p * 4 + 1] = 102;
        image.pixels[p * 4 + 2] = 0;
        // Alpha 51 is 51/255 = 0.2, so 255 reads as 0.2 and 102 as 0.4 × 0.2 = 0.08. With alpha 0
        // the entry is black whatever its colour bytes say.
        image.pixels[p * 4 + 3] = p == 0 ? 0 : 51;
    }
    const CubeLUT lut = CubeIO::hald(image);
    EXPECT_EQ(lut.at(0, 0, 0), Float3(0, 0, 0));
    EXPECT_NEAR(lut.at(1, 0, 0).x, 0.2f, 1e-6f);
    EXPECT_NEAR(lut.at(1, 0, 0).y, 0.08f, 1e-6f);
}

TEST(HaldImages, WriteAndReadBack)
{
    // A 33-point table at level 8: resampled to 64 points, 512 × 512 pixels, alpha 255.
    const auto image = CubeIO::haldImage(CubeLUT::identity(33, "I"), 8);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 512);
    EXPECT_EQ(image->height, 512);
    EXPECT_EQ(image->space, kestrune::ColorSpace::sRGB);
    EXPECT_EQ(image->pixels[3], 255);
    EXPECT_EQ(image->pixels.back(), 255);
    // The identity reads back to within one step of 1/255.
    const CubeLUT back = CubeIO::hald(*image);
    expectTable(back, 64, same, 1.0f / 255.0f);

    // Bytes are floor(v × 255 + 0.5) of the clamped value.
    std::vector<Float3> table(64, Float3(0.5f));
    // −1 and 2 clamp to 0 and 255; 0.998 gives 254.49 + 0.5, floored to 254; 0.001 gives 0.755,
    // floored to 0; 0.002 gives 1.01, so 1. The table already has the 4 points per axis that level
    // 2 needs.
    table[0] = Float3(-1, 2, 0.998f);
    table[1] = Float3(0.001f, 0.002f, 0.003f);
    const auto bytes = CubeIO::haldImage(CubeLUT(4, "b", table), 2);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->width, 8);
    EXPECT_EQ((std::vector<int>(bytes->pixels.begin(), bytes->pixels.begin() + 8)),
              (std::vector<int>{0, 255, 254, 255, 0, 1, 1, 255}));

    EXPECT_FALSE(CubeIO::haldImage(CubeLUT::identity(4), 1));
    EXPECT_FALSE(CubeIO::haldImage(CubeLUT::identity(4), 0));
    EXPECT_FALSE(CubeIO::haldImage(CubeLUT::identity(4), -3));
    EXPECT_FALSE(CubeIO::haldImage(CubeLUT::identity(4), 17));
}

TEST(HaldFiles, PNGAndTIFFOf8And16Bits)
{
    TempFolder folder;
    struct Case {
        const char* name;
        int bits;
        bool tiff;
        float tolerance;
    };
    // An 8-bit value should come back as k/255 apart from float error. The 16-bit tolerance of
    // 2e-5 is slightly more than one stored step, 1/65535 ≈ 1.53e-5.
    for (const Case c : {Case{"Film.png", 8, false, 1e-6f}, Case{"Deep.png", 16, false, 2e-5f},
                         Case{"Print.tif", 8, true, 1e-6f}, Case{"Scan.tiff", 16, true, 2e-5f}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / c.name;
        const RGBPixels px = haldPixels(4, c.bits, warm);
        if (c.tiff)
            writeTIFF(path, px);
        else
            writePNG(path, px);
        const CubeLUT lut = CubeIO::readHald(path);
        EXPECT_EQ(lut.title, fs::path(c.name).stem().string());
        // The expected table at the precision the file stores.
        const float step = c.bits == 8 ? 255.0f : 65535.0f;
        ASSERT_EQ(lut.size(), 16);
        const float s = 1.0f / 15.0f;
        float worst = 0;
        for (int b = 0; b < 16; ++b)
            for (int g = 0; g < 16; ++g)
                for (int r = 0; r < 16; ++r) {
                    const Float3 e = warm(Float3(r * s, g * s, b * s));
                    for (int k = 0; k < 3; ++k) {
                        // Rounded as haldPixels rounds, because comparing with the exact colour
                        // would add up to 0.5/255 ≈ 0.002 of quantisation error, far above the
                        // 1e-6 allowed.
                        const float stored = std::round(std::clamp(e[k], 0.0f, 1.0f) * step) / step;
                        worst = std::max(worst, std::fabs(lut.at(r, g, b)[k] - stored));
                    }
                }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(HaldFiles, AWideGamutFileIsClampedIntoSRGB)
{
    // A Display P3 file whose pure red lies outside sRGB: its decoded colour has channels
    // outside [0, 1], and the table holds them clamped.
    TempFolder folder;
    const fs::path path = folder.path() / "Wide.png";
    writePNG(path, haldPixels(2, 16, same), kestrune::colorspace::iccProfile(kestrune::ColorSpace::displayP3));

    const kestrune::Image decoded = kestrune::imagefile::decodeLinear(path);
    const float* red = decoded.pixel(3, 0); // entry (3, 0, 0): pure red
    // Checked before the table is read: if the decoder had already limited the colours, the
    // clamping checks below would pass without testing anything.
    ASSERT_GT(red[0], 1.0f);
    ASSERT_LT(std::min(red[1], red[2]), 0.0f);

    const CubeLUT lut = CubeIO::readHald(path);
    EXPECT_EQ(lut.at(3, 0, 0).x, 1.0f);
    EXPECT_EQ(lut.at(3, 0, 0).y, 0.0f);
    for (const Float3& e : lut.table())
        for (int k = 0; k < 3; ++k)
            ASSERT_TRUE(e[k] >= 0 && e[k] <= 1);
    // A neutral grey stays neutral.
    const Float3 grey = lut.at(2, 2, 2);
    EXPECT_NEAR(grey.x, 2 / 3.0f, 2e-3f);
    EXPECT_NEAR(grey.x, grey.y, 2e-3f);
}

TEST(HaldFiles, Failures)
{
    TempFolder folder;
    const auto errorOf = [](const fs::path& path) {
        try {
            CubeIO::readHald(path);
        } catch (const LUTFileError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << path;
        return LUTFileError::noSize();
    };

    const fs::path text = folder.path() / "notes.png";
    // The stream is a temporary that is destroyed at the end of the statement, so the text is
    // flushed and the file closed before it is read.
    std::ofstream(text) << "this is not an image\n";
    EXPECT_EQ(errorOf(text), LUTFileError::unreadable());
    EXPECT_EQ(errorOf(folder.path() / "missing.png"), LUTFileError::unreadable());
    // A named pipe with no writer is refused at once, never waited on.
    const fs::path fifo = folder.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(CubeIO::readHald(fifo), fs::filesystem_error);

    const fs::path odd = folder.path() / "Odd.png";
    // A well-formed PNG whose side falls between 2³ = 8 and 3³ = 27; 300 is 10 × 10 × 3 samples.
    // It decodes, so the error differs from that of the text file.
    RGBPixels px{10, 10, 8, std::vector<std::uint16_t>(300, 128)};
    writePNG(odd, px);
    EXPECT_EQ(errorOf(odd), LUTFileError::notHald());

    // A truncated file: the header names a Hald size, the pixels are missing.
    const fs::path whole = folder.path() / "Whole.png";
    writePNG(whole, haldPixels(4, 8, same));
    const fs::path cut = folder.path() / "Cut.png";
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    EXPECT_EQ(errorOf(cut), LUTFileError::unreadable());
}
