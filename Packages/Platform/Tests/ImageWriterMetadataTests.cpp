// What the writers put into files as other readers see it: the project's own readers, libpng,
// exiv2 and, when installed, exiftool.
#include "ImageTestSupport.hpp"
#include "Exiftool.hpp"

#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageWriter.hpp"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using kestrune::testsupport::exiftoolValue;
using kestrune::testsupport::haveExiftool;

// Writes pictures as PNG, HEIC and TIFF, then reads the files back through separate routes: raw
// bytes, the project's readers, libpng or libtiff, and exiftool when it is installed. Metadata
// tests start from one shared set of tags, and the pixel tests from seeded noise or gradients, so
// each run sees the same input. The lossless formats are compared sample by sample, HEIC only by
// colour thresholds. Each test works in its own temporary folder.
long exifOrientationOf(const ImageMetadata& m)
{
    auto it = m.exif().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // Zero stands for a missing tag. Valid EXIF orientations run from 1 to 8, so a lost tag cannot
    // pass for a real one.
    return it == m.exif().end() ? 0 : it->toLong();
}

// Puts at least one value into each of EXIF, XMP and IPTC, so a writer that drops one kind is
// noticed. Orientation 6 is a quarter turn, which swaps the displayed width and height.
ImageMetadata rotatedMetadata()
{
    ImageMetadata m;
    m.exif()["Exif.Image.Orientation"] = std::uint16_t(6);
    m.exif()["Exif.Image.Make"] = "Maker";
    m.exif()["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    m.xmp()["Xmp.dc.title"] = "A title";
    m.iptc()["Iptc.Application2.Caption"] = "A caption";
    return m;
}

// The fixed seed makes the same picture on each run, and noise gives the compressor little
// repetition to hide a misplaced band behind.
Bitmap8 noise8(int w, int h)
{
    Bitmap8 b(w, h);
    std::mt19937 random(7);
    for (auto& v : b.pixels)
        v = static_cast<std::uint8_t>(random());
    // Alpha is reset after the random fill, so the picture is fully opaque unless a test changes a
    // sample itself.
    for (std::size_t i = 3; i < b.pixels.size(); i += 4)
        b.pixels[i] = 255;
    return b;
}

// The file decoded by libpng itself into interleaved RGBA samples of its own depth.
template <class T>
std::vector<T> libpngPixels(const std::filesystem::path& path, int& width, int& height)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<T> out;
    // libpng reports an error by jumping back here with a nonzero value; the caller then gets an
    // empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return {};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    width = static_cast<int>(png_get_image_width(png, info));
    height = static_cast<int>(png_get_image_height(png, info));
    // PNG stores 16-bit samples high byte first; swapping gives the order a little-endian machine
    // uses for uint16_t.
    if (sizeof(T) == 2)
        png_set_swap(png);
    // A file without an alpha channel gets an opaque fourth sample, so RGB and RGBA files both
    // compare directly with the four-sample bitmaps.
    if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA))
        png_set_add_alpha(png, sizeof(T) == 2 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    // Has to follow the transforms above and come before the rows are read, so that libpng applies
    // the swap and filler to its row layout.
    png_read_update_info(png, info);
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // The row pointers aim into the output vector, which must not be resized from here on.
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(out.data() + static_cast<std::size_t>(y) * width * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
}

} // namespace

TEST(ImageWriterMetadata, PngCarriesExifInItsStandardChunkReadBackEverywhere)
{
    ImageTempDir dir;
    const auto path = dir / "rotated.png";
    const ImageMetadata metadata = rotatedMetadata();
    imagewriter::write(path, gradient8(40, 30), ImageFileType::png, 0.9, &metadata);

    // The chunk itself: eXIf, before the picture data, and no text-chunk copy of the EXIF.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto exifAt = bytes.find("eXIf");
    ASSERT_NE(exifAt, std::string::npos);
    EXPECT_LT(exifAt, bytes.find("IDAT"));
    EXPECT_EQ(bytes.find("Raw profile type exif"), std::string::npos);

    const auto read = ImageMetadata::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(exifOrientationOf(*read), 6);
    EXPECT_EQ(read->exif().findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Maker");
    EXPECT_EQ(read->exif().findKey(Exiv2::ExifKey("Exif.Photo.FNumber"))->toString(), "28/10");
    ASSERT_NE(read->xmp().findKey(Exiv2::XmpKey("Xmp.dc.title")), read->xmp().end());
    auto caption = read->iptc().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
    ASSERT_NE(caption, read->iptc().end());
    EXPECT_EQ(caption->toString(), "A caption");

    const auto properties = imagefile::readProperties(path);
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->orientation, 6);
    // The stored picture is 40 by 30; orientation 6 turns it on its side, so the upright width is
    // the stored height.
    EXPECT_EQ(properties->orientedWidth(), 30);

    // GTEST_SKIP returns from the test, so this stays after the checks that need no external tool.
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed; its check is skipped";
    EXPECT_EQ(exiftoolValue(path, "Orientation"), "6");
    EXPECT_EQ(exiftoolValue(path, "Make"), "Maker");
    EXPECT_EQ(exiftoolValue(path, "Caption-Abstract"), "A caption");
    EXPECT_EQ(exiftoolValue(path, "Title"), "A title");
}

// Files of other writers keep EXIF in a "Raw profile type exif" text chunk; the metadata reader
// takes that form as well.
TEST(ImageWriterMetadata, PngRawProfileExifIsReadToo)
{
    ImageTempDir dir;
    const auto path = dir / "profile.png";
    // Encoded without metadata, so the orientation found later can only come from the exiv2 write
    // below.
    writeBytes(path, imagewriter::encode(gradient8(8, 8), ImageFileType::png));
    imagemetadata::initialize();
    {
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = std::uint16_t(8);
        image->writeMetadata(); // exiv2 writes PNG EXIF as that text chunk
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Confirms that the file really holds the text form; otherwise the read below could succeed
    // without exercising that path.
    ASSERT_NE(bytes.find("Raw profile type exif"), std::string::npos);
    const auto read = ImageMetadata::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(exifOrientationOf(*read), 8);
}

// The picture data is deflated in bands on the pool: libpng reads every pixel back exactly, for
// 8 and 16 bits, with and without alpha, over many bands and over one.
TEST(ImageWriterMetadata, PngBandsDecodeExactlyInLibpng)
{
    ImageTempDir dir;
    struct Case {
        int width, height;
        bool alpha;
    };
    for (const Case c : {Case{1500, 900, false}, Case{333, 7, true}, Case{1, 1, false}}) {
        Bitmap8 eight = noise8(c.width, c.height);
        // Sample 3 is the first pixel's alpha. One value below 255 is enough to make the picture
        // need an alpha channel.
        if (c.alpha)
            eight.pixels[3] = 17;
        const auto path8 = dir / "eight.png";
        imagewriter::write(path8, eight, ImageFileType::png);
        int w = 0, h = 0;
        const auto read8 = libpngPixels<std::uint8_t>(path8, w, h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        EXPECT_TRUE(std::equal(read8.begin(), read8.end(), eight.pixels.begin())) << c.width;

        Bitmap16 sixteen = gradient16(c.width, c.height);
        // Breaks up the smooth gradient at every seventh sample by keeping the low 16 bits of a
        // product: sample 14, the blue of pixel 3, becomes 42926.
        for (std::size_t i = 0; i < sixteen.pixels.size(); i += 7)
            sixteen.pixels[i] = static_cast<std::uint16_t>(i * 2654435761u);
        // Must run after the scrambling, which also hits alpha samples, such as sample 7 of pixel
        // 1. It leaves the picture opaque except for the first pixel in the alpha case.
        for (std::size_t i = 3; i < sixteen.pixels.size(); i += 4)
            sixteen.pixels[i] = c.alpha && i == 3 ? 1000 : 65535;
        const auto path16 = dir / "sixteen.png";
        imagewriter::write(path16, sixteen, ImageFileType::png);
        const auto read16 = libpngPixels<std::uint16_t>(path16, w, h);
        // std::equal walks only the length of its first range, so an empty result from a failed
        // decode would count as equal without this check.
        ASSERT_EQ(read16.size(), sixteen.pixels.size());
        EXPECT_TRUE(std::equal(read16.begin(), read16.end(), sixteen.pixels.begin())) << c.width;
    }
}

// HEIC pixels are written upright with no HEIF transform, so its EXIF says orientation 1 even when
// the metadata handed in said 6: HEIF readers and EXIF readers show the same picture.
TEST(ImageWriterMetadata, HeicExifOrientationIsUpright)
{
    // The test both writes and decodes HEVC, so a libheif build lacking either side skips it.
    if (!heif_have_encoder_for_format(heif_compression_HEVC) || !heif_have_decoder_for_format(heif_compression_HEVC))
        GTEST_SKIP() << "no HEVC encoder and decoder";
    ImageTempDir dir;
    const auto path = dir / "rotated.heic";
    // Left half red, right half blue: a quarter turn would put the colours top and bottom.
    Bitmap8 picture(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            auto* p = picture.pixel(x, y);
            p[0] = x < 32 ? 230 : 20;
            p[1] = 20;
            p[2] = x < 32 ? 20 : 230;
            p[3] = 255;
        }
    const ImageMetadata metadata = rotatedMetadata();
    imagewriter::write(path, picture, ImageFileType::heic, 0.9, &metadata);

    const auto read = ImageMetadata::read(path);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(exifOrientationOf(*read), 1);
    EXPECT_EQ(read->exif().findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Maker");

    const auto properties = imagefile::readProperties(path);
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->orientation, 1);
    const Bitmap8 decoded = imagefile::decodeSRGB8(path);
    // Unswapped sides show that no quarter turn was applied on decoding; a turned picture would be
    // 32 by 64.
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 32);
    // Samples the middle of each half, well away from the edge at x = 32. The limits are wide
    // because lossy coding shifts the original 230 and 20.
    EXPECT_GT(decoded.pixel(8, 16)[0], 150);
    EXPECT_LT(decoded.pixel(8, 16)[2], 100);
    EXPECT_GT(decoded.pixel(56, 16)[2], 150);
    EXPECT_LT(decoded.pixel(56, 16)[0], 100);

    if (!haveExiftool())
        GTEST_SKIP() << "exiftool is not installed; its check is skipped";
    EXPECT_EQ(exiftoolValue(path, "Orientation"), "1");
    EXPECT_EQ(exiftoolValue(path, "ImageWidth"), "64");
}

// TIFF strips are predicted and deflated on the pool and written raw: libtiff reads every sample
// back exactly, over many strips and one, with and without alpha, and exiftool reads the file.
TEST(ImageWriterMetadata, TiffStripsDecodeExactlyInLibtiff)
{
    ImageTempDir dir;
    struct Case {
        int width, height;
        bool alpha;
    };
    for (const Case c : {Case{1500, 900, false}, Case{333, 7, true}, Case{1, 1, false}}) {
        Bitmap16 b = gradient16(c.width, c.height);
        std::mt19937 random(3);
        // The gradient only supplies the size: colour samples become seeded noise and alpha
        // becomes 65535, except for the first pixel in the alpha case, which gets 999.
        for (std::size_t i = 0; i < b.pixels.size(); ++i)
            b.pixels[i] = i % 4 == 3 ? (c.alpha && i == 3 ? 999 : 65535) : static_cast<std::uint16_t>(random());
        const auto path = dir / "strips.tif";
        imagewriter::write(path, b, ImageFileType::tiff);
        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint32_t w = 0, h = 0;
        std::uint16_t spp = 0, bits = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        ASSERT_EQ(w, static_cast<std::uint32_t>(c.width));
        ASSERT_EQ(h, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(bits, 16);
        // An opaque picture is expected to be stored without its alpha channel, so only the 333 by
        // 7 case has four samples per pixel.
        ASSERT_EQ(spp, c.alpha ? 4 : 3);
        // libtiff gives the line size in bytes and a sample takes two: 1500 opaque pixels are 9000
        // bytes, or 4500 entries.
        std::vector<std::uint16_t> line(static_cast<std::size_t>(TIFFScanlineSize(t)) / 2);
        bool equal = true;
        // Rows are read in ascending order, which suits libtiff's sequential decoding within a
        // compressed strip, and the loop ends after the first row that differs.
        for (int y = 0; y < c.height && equal; ++y) {
            ASSERT_GE(TIFFReadScanline(t, line.data(), static_cast<std::uint32_t>(y), 0), 0);
            // The file's line advances by its own sample count while the bitmap has four per
            // pixel, so with three samples only the colours are compared.
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < spp; ++k)
                    equal = equal && line[static_cast<std::size_t>(x * spp + k)] == b.pixel(x, y)[k];
        }
        TIFFClose(t);
        EXPECT_TRUE(equal) << c.width;
        if (haveExiftool()) {
            EXPECT_EQ(exiftoolValue(path, "ImageWidth"), std::to_string(c.width));
            // 8 is the TIFF compression tag's number for Deflate.
            EXPECT_EQ(exiftoolValue(path, "Compression"), "8");
        }
    }
}
