/*
 * Checks the image reader and writer on real bytes: a test puts files into a temporary folder with
 * the writer, with another library's encoder or byte by byte, then reads them back through
 * readProperties, decodeLinear, decodeSRGB8 and thumbnail. Helpers in the unnamed namespace supply
 * known inputs (sample metadata, eight coloured blocks, hand-built PNGs) and the comparisons. Two
 * ways of failing are kept apart: readProperties gives an empty result, while the decoders and
 * thumbnail throw ImageFileError, whose kind tells corrupt, unreadable, too large and unsupported
 * files from one another. Each test builds its own input, so the tests do not depend on their
 * order.
 */
#include "ImageTestSupport.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/ThreadPool.hpp"

#include <chrono>
#include <exiv2/exiv2.hpp>
#include <future>

#include <QImage>

#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <cstdio>
#include <jpeglib.h>
#include <webp/encode.h>
#include <jxl/encode.h>

#include <array>
#include <cmath>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Averages the absolute difference over every stored byte, alpha included, so the result is in
// 8-bit steps. One channel off by 4 in every RGBA pixel gives 1.0.
double meanError(const Bitmap8& a, const Bitmap8& b)
{
    // A size mismatch returns a value far above the bounds used here (the widest is 3.0), so it
    // fails the caller's comparison and the loop below never indexes bitmaps of different shapes.
    if (a.width != b.width || a.height != b.height)
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / static_cast<double>(a.pixels.size());
}

// Asked at run time because libheif can be built or installed without an HEVC decoder; the HEIC
// test uses the answer to skip only its pixel comparison.
bool canDecodeHEVC() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

// The entries are spread over the main image directory, the photo directory, the GPS directory and
// XMP, so a writer that drops one of these is caught by expectSampleMetadata. Values changed here
// must be changed there too.
ImageMetadata sampleMetadata()
{
    ImageMetadata m;
    m.exif()["Exif.Image.Make"] = "Maker";
    m.exif()["Exif.Image.Model"] = "Model X";
    m.exif()["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:00:00";
    m.exif()["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
    m.exif()["Exif.GPSInfo.GPSLatitude"] = "48/1 12/1 0/1";
    m.exif()["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    m.xmp()["Xmp.dc.title"] = "A title";
    return m;
}

// Reads the file's metadata back and compares it with what sampleMetadata stored. The ASSERT
// macros return only from this helper, so the calling test carries on after a failure here.
void expectSampleMetadata(const std::filesystem::path& path)
{
    const auto read = ImageMetadata::read(path);
    ASSERT_TRUE(read.has_value()) << path;
    auto find = [&](const char* key) -> std::string {
        auto it = read->exif().findKey(Exiv2::ExifKey(key));
        // A missing key turns into readable text instead of a dereferenced end iterator, so the
        // comparison fails with a message that shows what was absent.
        return it == read->exif().end() ? std::string("<missing>") : it->toString();
    };
    EXPECT_EQ(find("Exif.Image.Make"), "Maker");
    EXPECT_EQ(find("Exif.Image.Model"), "Model X");
    EXPECT_EQ(find("Exif.Photo.DateTimeOriginal"), "2024:06:01 12:00:00");
    // Compared as text, so the fraction has to survive unreduced: 14/5 is the same number but
    // would fail.
    EXPECT_EQ(find("Exif.Photo.FNumber"), "28/10");
    EXPECT_EQ(find("Exif.GPSInfo.GPSLatitudeRef"), "N");
    auto title = read->xmp().findKey(Exiv2::XmpKey("Xmp.dc.title"));
    ASSERT_NE(title, read->xmp().end());
    // A substring search, because Exiv2 prints a dc:title as a language alternative, with a
    // language qualifier in front of the text.
    EXPECT_NE(title->toString().find("A title"), std::string::npos);
}

// 32 × 16 stored pixels: 4 × 2 blocks of 8 × 8, each its own colour.
const std::uint8_t kBlockColours[8][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                          {255, 0, 255}, {0, 255, 255}, {255, 255, 255}, {0, 0, 0}};
// Paints the table above as an opaque picture in which a colour tells where a pixel was stored.
// That lets the orientation tests see how a picture was turned by looking at single pixels.
Bitmap8 blocks()
{
    Bitmap8 b(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // Row of blocks times four plus column: pixel (28, 3) gives 0 * 4 + 3 = block 3, the
            // top right, and pixel (3, 12) gives 1 * 4 + 0 = block 4, the bottom left.
            const int block = (y / 8) * 4 + x / 8;
            auto* p = b.pixel(x, y);
            std::memcpy(p, kBlockColours[block], 3);
            p[3] = 255;
        }
    return b;
}

// Maps a decoded pixel back to its block index by the smallest squared RGB distance, which absorbs
// the small errors of JPEG coding. For example (250, 10, 5) is 25 + 100 + 25 = 150 away from red
// and much further from the rest, so it gives 0.
int closestBlock(const std::uint8_t* p)
{
    // The start value lies above the largest possible distance, 3 * 255 * 255 = 195075, so the
    // first colour always replaces it and -1 is never returned.
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < 8; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d += (p[c] - kBlockColours[i][c]) * (p[c] - kBlockColours[i][c]);
        if (d < bestDistance)
            bestDistance = d, best = i;
    }
    return best;
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. The register starts as
// all ones and is inverted at the end, as the format demands; leaving out either step would make
// decoders see a bad checksum.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // Subtracting the low bit from zero gives all ones or all zeros, so the polynomial is
        // mixed in only when the bit shifted out is 1, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}


// A chunk to be placed in a hand-made PNG. It holds only the type and the payload; handMadePng
// adds the length and the CRC. The type must have at least four characters, because exactly four
// are copied from it.
struct PngChunk {
    const char* type;
    std::vector<std::uint8_t> data;
};

// Splits a number into four bytes, highest first, the order PNG uses for lengths, sizes and
// checksums and zlib for its trailer. 300 becomes 0, 0, 1, 44.
std::vector<std::uint8_t> be32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// `data` as a zlib stream of one stored (uncompressed) deflate block.
std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t>& data)
{
    // The Adler-32 checksum that ends a zlib stream: one sum of the bytes starting at 1, and one
    // sum of those sums, both modulo 65521. For the single byte 1 both are 2, and the trailer is
    // 0, 2, 0, 2.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t v : data)
        a = (a + v) % 65521, b = (b + a) % 65521;
    // A stored deflate block has a 16-bit length, so this one-block stream can carry at most 65535
    // bytes; longer data would have its length cut while all its bytes were still appended.
    const auto n = static_cast<std::uint16_t>(data.size());
    // Two bytes of zlib header, then a 1 that marks a stored block as the last one, then the
    // length, low byte first, and its complement. For 10 bytes the length part is 0A 00 F5 FF, and
    // an inflater rejects the block if the two do not match.
    std::vector<std::uint8_t> zlib{0x78, 0x01, 1, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(~n), std::uint8_t(~n >> 8)};
    zlib.insert(zlib.end(), data.begin(), data.end());
    for (std::uint8_t v : be32((b << 16) | a))
        zlib.push_back(v);
    return zlib;
}

// An 8-bit RGB PNG of one row written by hand, with the given chunks before its data (stored,
// uncompressed deflate).
std::vector<std::uint8_t> handMadePng(const std::vector<std::array<std::uint8_t, 3>>& row, const std::vector<PngChunk>& chunks)
{
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Appends one complete chunk: length, type, data and CRC.
    auto add = [&](const char* type, const std::vector<std::uint8_t>& data) {
        const auto length = be32(static_cast<std::uint32_t>(data.size()));
        png.insert(png.end(), length.begin(), length.end());
        // Taken after the length is written, because the CRC covers the type and the data but not
        // the length.
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const auto crc = be32(crc32(png.data() + start, png.size() - start));
        png.insert(png.end(), crc.begin(), crc.end());
    };
    // The 13-byte IHDR: the row's pixel count as width, then a height of 1, then the five format
    // bytes.
    std::vector<std::uint8_t> header = be32(static_cast<std::uint32_t>(row.size()));
    for (std::uint8_t b : be32(1))
        header.push_back(b);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, no interlace
    add("IHDR", header);
    // The extra chunks go between IHDR and IDAT, in the order given, since PNG wants colour chunks
    // such as gAMA, cHRM and iCCP ahead of the pixel data.
    for (const PngChunk& chunk : chunks)
        add(chunk.type, chunk.data);
    // Each PNG row starts with its filter byte, so a row of three RGB pixels is 1 + 3 * 3 = 10
    // bytes before it is wrapped.
    std::vector<std::uint8_t> raw{0}; // filter: none
    for (const auto& pixel : row)
        raw.insert(raw.end(), pixel.begin(), pixel.end());
    add("IDAT", storedZlib(raw));
    add("IEND", {});
    return png;
}

} // namespace

TEST(ImageFile, DetectsFormatsByTheirFirstBytes)
{
    // Takes a std::string so that the length travels with the bytes. Samples with zero bytes
    // inside have to pass their length explicitly, or the string would end at the first zero.
    auto detect = [](std::string s) { return imagefile::detectFormat({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); };
    EXPECT_EQ(detect("\xFF\xD8\xFF\xE0 rest of it"), ImageFormat::jpeg);
    EXPECT_EQ(detect("\x89PNG\r\n\x1a\n........"), ImageFormat::png);
    EXPECT_EQ(detect(std::string("II*\0........", 12)), ImageFormat::tiff);
    // The literal is split after \x18 because a hex escape takes in all hex digits that follow,
    // and the f of ftyp is one. HEIF and CR3 share this box layout, so only the brand after ftyp
    // separates this case from the next.
    EXPECT_EQ(detect(std::string("\0\0\0\x18" "ftypheic....", 16)), ImageFormat::heif);
    EXPECT_EQ(detect(std::string("\0\0\0\x18" "ftypcrx ....", 16)), ImageFormat::unknown); // CR3 is a RAW file
    EXPECT_EQ(detect("RIFF....WEBPVP8 "), ImageFormat::webp);
    EXPECT_EQ(detect("GIF89a.........."), ImageFormat::gif);
    EXPECT_EQ(detect("hello, world...."), ImageFormat::unknown);
}

// Writes the same pixel values once tagged as sRGB and once as Display P3, and checks that each
// file carries the profile of its own space beside the metadata.
TEST(ImageFile, JpegRoundTripKeepsPixelsProfileAndMetadata)
{
    ImageTempDir dir;
    const Bitmap8 source = gradient8(96, 64);
    const ImageMetadata metadata = sampleMetadata();
    for (ColorSpace space : {ColorSpace::sRGB, ColorSpace::displayP3}) {
        Bitmap8 tagged = source;
        tagged.space = space;
        const auto path = dir / (space == ColorSpace::sRGB ? "srgb.jpg" : "p3.jpg");
        imagewriter::write(path, tagged, ImageFileType::jpeg, 0.95, &metadata);
        const auto properties = imagefile::readProperties(path);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->format, ImageFormat::jpeg);
        EXPECT_EQ(properties->pixelWidth, 96);
        EXPECT_EQ(properties->pixelHeight, 64);
        EXPECT_EQ(properties->iccProfile, colorspace::iccProfile(space));
        expectSampleMetadata(path);
        // Only the sRGB file can be compared with the source directly. decodeSRGB8 converts the P3
        // file into sRGB, so its numbers rightly differ from the ones written.
        if (space == ColorSpace::sRGB) {
            EXPECT_LT(meanError(imagefile::decodeSRGB8(path), source), 2.0);
        }
    }
    // Quality changes the size.
    const auto low = imagewriter::encode(source, ImageFileType::jpeg, 0.1);
    const auto high = imagewriter::encode(source, ImageFileType::jpeg, 1.0);
    EXPECT_LT(low.size(), high.size());
}

// The lossless formats are held to much tighter limits than JPEG, but the way back goes through
// linear floats and a colour conversion, so a small rounding margin remains.
TEST(ImageFile, PngAndTiffRoundTripsAreExact)
{
    ImageTempDir dir;
    const ImageMetadata metadata = sampleMetadata();
    Bitmap8 source8 = gradient8(40, 30, ColorSpace::displayP3);
    // One translucent pixel makes alpha matter: the PNG must report an alpha channel, and because
    // meanError counts alpha bytes, a lost value would also show in the comparison (238 / 4800 is
    // about 0.05, above the 0.01 allowed).
    source8.pixel(3, 4)[3] = 17; // some alpha
    imagewriter::write(dir / "a.png", source8, ImageFileType::png, 0.9, &metadata);
    auto props = imagefile::readProperties(dir / "a.png");
    ASSERT_TRUE(props);
    EXPECT_TRUE(props->hasAlpha);
    EXPECT_EQ(props->iccProfile, colorspace::iccProfile(ColorSpace::displayP3));
    expectSampleMetadata(dir / "a.png");
    // Read back as linear and converted to the same P3 bitmap: unchanged.
    const Bitmap8 back8 = imagefile::bitmap8(imagefile::decodeLinear(dir / "a.png"), ColorSpace::displayP3);
    EXPECT_LT(meanError(back8, source8), 0.01);

    const Bitmap16 source16 = gradient16(40, 30, ColorSpace::sRGB);
    imagewriter::write(dir / "a.tif", source16, ImageFileType::tiff, 0.9, &metadata);
    props = imagefile::readProperties(dir / "a.tif");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->bitsPerComponent, 16);
    EXPECT_FALSE(props->hasAlpha);
    EXPECT_EQ(props->iccProfile, colorspace::iccProfile(ColorSpace::sRGB));
    expectSampleMetadata(dir / "a.tif");
    const Bitmap16 back16 = imagefile::bitmap16(imagefile::decodeLinear(dir / "a.tif"), ColorSpace::sRGB);
    // The largest single difference instead of a mean, so one wrong sample cannot hide among the
    // 40 * 30 pixels.
    int worst = 0;
    for (std::size_t i = 0; i < source16.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(source16.pixels[i]) - int(back16.pixels[i])));
    EXPECT_LE(worst, 2); // 16-bit precision through float and the curve tables
}

// Looks into the container with libheif itself before using the project's reader, so a mistake
// shared by the writer and the reader cannot cancel out.
TEST(ImageFile, HeicCarriesProfileNclxAndMetadata)
{
    ImageTempDir dir;
    const ImageMetadata metadata = sampleMetadata();
    const Bitmap8 source = gradient8(64, 48, ColorSpace::displayP3);
    const auto path = dir / "a.heic";
    imagewriter::write(path, source, ImageFileType::heic, 0.9, &metadata);
    heif_context* ctx = heif_context_alloc();
    ASSERT_EQ(heif_context_read_from_file(ctx, path.c_str(), nullptr).code, heif_error_Ok);
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_get_primary_image_handle(ctx, &handle).code, heif_error_Ok);
    // Both colour descriptions must be present: the ICC profile here, and below it the nclx
    // values, whose SMPTE EG 432-1 primaries are those of Display P3.
    EXPECT_GT(heif_image_handle_get_raw_color_profile_size(handle), 0u);
    heif_color_profile_nclx* nclx = nullptr;
    ASSERT_EQ(heif_image_handle_get_nclx_color_profile(handle, &nclx).code, heif_error_Ok);
    EXPECT_EQ(nclx->color_primaries, heif_color_primaries_SMPTE_EG_432_1);
    // libheif allocates the nclx structure for the caller, so it is freed here, and the handle is
    // released before the context it came from.
    heif_nclx_color_profile_free(nclx);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    const auto props = imagefile::readProperties(path);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->format, ImageFormat::heif);
    EXPECT_EQ(props->iccProfile, colorspace::iccProfile(ColorSpace::displayP3));
    expectSampleMetadata(path);
    // Skipping this late keeps the profile, nclx and metadata checks running on machines that
    // cannot decode HEVC; only the pixel comparison needs the decoder.
    if (!canDecodeHEVC())
        GTEST_SKIP() << "libheif has no HEVC decoder here";
    const Bitmap8 back = imagefile::bitmap8(imagefile::decodeLinear(path), ColorSpace::displayP3);
    EXPECT_LT(meanError(back, source), 3.0);
}

// The purest P3 red lies outside sRGB, so in linear sRGB its red must exceed 1 and its green and
// blue must be negative. A decoder that clamps too early would give 1, 0, 0 here.
TEST(ImageFile, DisplayP3FileKeepsItsWideColoursInLinearSRGB)
{
    ImageTempDir dir;
    Bitmap8 red(4, 4, ColorSpace::displayP3);
    // Four bytes per pixel. Only 0 and 255 are used, and the transfer curve maps these to 0 and 1,
    // so the expected linear values depend on the primaries alone.
    for (std::size_t i = 0; i < red.pixels.size(); i += 4) {
        red.pixels[i] = 255;
        red.pixels[i + 1] = red.pixels[i + 2] = 0;
        red.pixels[i + 3] = 255;
    }
    imagewriter::write(dir / "red.png", red, ImageFileType::png);
    const Image linear = imagefile::decodeLinear(dir / "red.png");
    EXPECT_NEAR(linear.pixel(1, 1)[0], 1.2249f, 2e-3f);
    EXPECT_NEAR(linear.pixel(1, 1)[1], -0.0421f, 2e-3f);
    EXPECT_NEAR(linear.pixel(1, 1)[2], -0.0196f, 2e-3f);
    // The 8-bit sRGB decode clamps it.
    const Bitmap8 srgb = imagefile::decodeSRGB8(dir / "red.png");
    // Red at about 1.22 is cut to 255 and green at about -0.04 to 0, because 8 bits of sRGB cannot
    // hold either.
    EXPECT_EQ(srgb.pixel(0, 0)[0], 255);
    EXPECT_EQ(srgb.pixel(0, 0)[1], 0);
}

// Writes the block picture once for each EXIF orientation and compares two corners of the upright
// result. Two corners are enough to tell all eight apart, because no two orientations share the
// same pair.
TEST(ImageFile, OrientationsOneToEight)
{
    ImageTempDir dir;
    // Top-left and top-right blocks of the upright picture, as stored block indices (0 TL … 3 TR,
    // 4 BL … 7 BR).
    const int expectedTopLeft[9] = {0, 0, 3, 7, 4, 0, 4, 7, 3};
    // Both tables are indexed by the orientation itself, and entry 0 is filler. Orientation 6 is a
    // quarter turn clockwise: the stored bottom left (4) moves to the top left and the stored top
    // left (0) to the top right.
    const int expectedTopRight[9] = {0, 3, 0, 4, 7, 4, 0, 3, 7};
    for (int o = 1; o <= 8; ++o) {
        ImageMetadata m;
        // The cast picks the EXIF SHORT type, the usual one for this tag; the next test covers the
        // others.
        m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(o);
        const auto path = dir / ("o" + std::to_string(o) + ".jpg");
        imagewriter::write(path, blocks(), ImageFileType::jpeg, 1.0, &m);
        const auto props = imagefile::readProperties(path);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->orientation, o);
        // Orientations 5 to 8 exchange rows and columns, so 32 × 16 stored pixels come out as 16 ×
        // 32.
        const bool swap = o >= 5;
        EXPECT_EQ(props->orientedWidth(), swap ? 16 : 32);
        const Bitmap8 upright = imagefile::decodeSRGB8(path);
        ASSERT_EQ(upright.width, swap ? 16 : 32) << o;
        ASSERT_EQ(upright.height, swap ? 32 : 16) << o;
        // Sampled about three pixels in from the edges, inside a block, where a neighbour's colour
        // is less likely to have bled in through JPEG coding.
        EXPECT_EQ(closestBlock(upright.pixel(3, 3)), expectedTopLeft[o]) << o;
        EXPECT_EQ(closestBlock(upright.pixel(upright.width - 4, 3)), expectedTopRight[o]) << o;
        // The linear decode turns the same way; without orientation the stored layout stays.
        const Bitmap8 linear = imagefile::bitmap8(imagefile::decodeLinear(path), ColorSpace::sRGB);
        EXPECT_EQ(closestBlock(linear.pixel(linear.width - 4, 3)), expectedTopRight[o]) << o;
        imagefile::DecodeOptions stored;
        stored.applyOrientation = false;
        const Bitmap8 raw = imagefile::decodeSRGB8(path, stored);
        EXPECT_EQ(raw.width, 32);
        // With orientation off, pixel (28, 3) must show stored block 3 whatever the tag says.
        EXPECT_EQ(closestBlock(raw.pixel(28, 3)), 3);
        // Thumbnails are turned too.
        const Bitmap8 thumb = imagefile::thumbnail(path, 16);
        EXPECT_EQ(std::max(thumb.width, thumb.height), 16) << o;
        // The long edge is 16 in both cases, so the shape shows the turn: 16 × 8 when rows and
        // columns stay, 8 × 16 when they are exchanged.
        EXPECT_EQ(thumb.width > thumb.height, !swap) << o;
    }
}

// An EXIF Orientation stored in any integer type (writers use signed ones too) turns the picture:
// its size is reported turned and every decode path turns it. A negative value stays unturned.
TEST(ImageFile, OrientationInAnyIntegerType)
{
    ImageTempDir dir;
    struct Case {
        const char* name;
        bool little;
        std::uint16_t type;
        std::uint32_t count;
        std::vector<std::uint8_t> value; // the entry's value field, or the bytes it points at
        int expected;
    };
    const Case cases[] = {
        {"slong-le", true, 9, 1, {6, 0, 0, 0}, 6},
        {"slong-be", false, 9, 1, {0, 0, 0, 6}, 6},
        {"sshort-le", true, 8, 1, {6, 0, 0, 0}, 6},
        {"sshort-be", false, 8, 1, {0, 6, 0, 0}, 6},
        {"byte", true, 1, 1, {8, 0, 0, 0}, 8},
        {"sbyte", false, 6, 1, {5, 0, 0, 0}, 5},
        {"long-be", false, 4, 1, {0, 0, 0, 7}, 7},
        {"short-three-at-offset", true, 3, 3, {6, 0, 1, 0, 1, 0}, 6},
        {"sshort-negative", true, 8, 1, {0xFA, 0xFF, 0, 0}, 1},
        {"slong-negative", false, 9, 1, {0xFF, 0xFF, 0xFF, 0xFA}, 1},
    };
    const auto plain = imagewriter::encode(blocks(), ImageFileType::jpeg, 1.0);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> tiff;
        // Writes 16 bits in the byte order of the case. put32 sends two such halves through it,
        // low half first for little-endian and high half first for big-endian.
        auto put16 = [&](std::uint32_t v) {
            const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
            tiff.insert(tiff.end(), {c.little ? b[0] : b[1], c.little ? b[1] : b[0]});
        };
        auto put32 = [&](std::uint32_t v) {
            c.little ? (put16(v & 0xFFFF), put16(v >> 16)) : (put16(v >> 16), put16(v & 0xFFFF));
        };
        tiff.insert(tiff.end(), {std::uint8_t(c.little ? 'I' : 'M'), std::uint8_t(c.little ? 'I' : 'M')});
        put16(42);
        // The directory follows the 8-byte header directly; it has one entry, with tag 0x0112 for
        // Orientation.
        put32(8);
        put16(1);
        put16(0x0112);
        put16(c.type);
        put32(c.count);
        // TIFF keeps a value of up to four bytes in the entry itself; a longer one is replaced by
        // an offset. The inline cases already spell out all four bytes, in their own byte order.
        const bool inline4 = c.value.size() <= 4;
        if (inline4)
            tiff.insert(tiff.end(), c.value.begin(), c.value.end());
        else
            put32(8 + 2 + 12 + 4);
        put32(0); // no next directory
        if (!inline4)
            tiff.insert(tiff.end(), c.value.begin(), c.value.end());
        std::vector<std::uint8_t> app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        // The segment length counts its own two bytes but not the FF E1 marker. With an inline
        // value the block is 26 bytes, app1 is 10 + 26 = 36, and the length written is 34.
        app1[2] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
        app1[3] = static_cast<std::uint8_t>(app1.size() - 2);
        // The new segment goes in right after the two-byte start marker, which has to stay first;
        // the rest of the encoded file follows unchanged.
        std::vector<std::uint8_t> jpeg(plain.begin(), plain.begin() + 2);
        jpeg.insert(jpeg.end(), app1.begin(), app1.end());
        jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
        const auto path = dir / (std::string(c.name) + ".jpg");
        writeBytes(path, jpeg);

        const auto props = imagefile::readProperties(path);
        ASSERT_TRUE(props) << c.name;
        EXPECT_EQ(props->orientation, c.expected) << c.name;
        const bool swap = c.expected >= 5;
        EXPECT_EQ(props->orientedWidth(), swap ? 16 : 32) << c.name;
        EXPECT_EQ(imagefile::decodeSRGB8(path).width, swap ? 16 : 32) << c.name;
        EXPECT_EQ(imagefile::decodeLinear(path).width(), swap ? 16 : 32) << c.name;
        const Bitmap8 thumb = imagefile::thumbnail(path, 8);
        // Reducing 32 × 16 to a long edge of 8 gives 8 × 4, and the turned 16 × 32 gives 4 × 8, so
        // the width alone shows whether the thumbnail was turned.
        EXPECT_EQ(thumb.width, swap ? 4 : 8) << c.name;
    }
}

// A flat colour must survive reduction everywhere, so a wrong average, or edge pixels mixed with
// something outside the picture, shows up as a changed value.
TEST(ImageFile, ThumbnailsReduceToTheLongEdgeAndKeepColours)
{
    ImageTempDir dir;
    Bitmap8 flat(801, 600);
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
        flat.pixels[i] = 200;
        flat.pixels[i + 1] = 90;
        flat.pixels[i + 2] = 30;
        flat.pixels[i + 3] = 255;
    }
    imagewriter::write(dir / "flat.jpg", flat, ImageFileType::jpeg, 0.95);
    imagewriter::write(dir / "flat.png", flat, ImageFileType::png);
    for (const char* name : {"flat.jpg", "flat.png"}) {
        const Bitmap8 t = imagefile::thumbnail(dir / name, 100);
        EXPECT_EQ(t.width, 100) << name;
        // 600 * 100 / 801 is 74.9, so the short edge has to be rounded; cutting the fraction off
        // would give 74. Likewise, the limit of 400 further down gives 299.6 and a height of 300.
        EXPECT_EQ(t.height, 75) << name;
        // The first pixel, the middle and the last pixel: reduction errors tend to appear at the
        // borders first.
        for (const auto& [x, y] : {std::pair{0, 0}, {50, 37}, {99, 74}}) {
            EXPECT_NEAR(t.pixel(x, y)[0], 200, 3) << name;
            EXPECT_NEAR(t.pixel(x, y)[1], 90, 3) << name;
            EXPECT_NEAR(t.pixel(x, y)[2], 30, 3) << name;
        }
        // Never enlarged.
        const Bitmap8 whole = imagefile::thumbnail(dir / name, 5000);
        EXPECT_EQ(whole.width, 801);
        imagefile::DecodeOptions reduced;
        reduced.maxPixel = 400;
        const Image linear = imagefile::decodeLinear(dir / name, reduced);
        EXPECT_EQ(linear.width(), 400);
        EXPECT_EQ(linear.height(), 300);
    }
}

// Covers formats that are made here with other libraries: BMP with Qt, WebP with libwebp and JPEG
// XL with libjxl. A 16-bit PNG from the project's own writer follows at the end.
TEST(ImageFile, OtherFormatsDecode)
{
    ImageTempDir dir;
    const Bitmap8 source = gradient8(33, 21);
    // This QImage constructor uses the given memory without copying it, so source has to outlive
    // q. The stride is passed because Qt would otherwise assume rows aligned to 32 bits.
    QImage q(source.pixels.data(), 33, 21, 33 * 4, QImage::Format_RGBA8888);
    ASSERT_TRUE(q.save(QString::fromStdString((dir / "a.bmp").string()), "BMP"));
    const Bitmap8 bmp = imagefile::decodeSRGB8(dir / "a.bmp");
    EXPECT_LT(meanError(bmp, source), 0.01);
    std::uint8_t* webp = nullptr;
    const std::size_t webpSize = WebPEncodeLosslessRGBA(source.pixels.data(), 33, 21, 33 * 4, &webp);
    ASSERT_GT(webpSize, 0u);
    // libwebp allocated the buffer, so the bytes are copied out and the original is then given
    // back with WebPFree.
    writeBytes(dir / "a.webp", std::vector<std::uint8_t>(webp, webp + webpSize));
    WebPFree(webp);
    EXPECT_EQ(imagefile::readProperties(dir / "a.webp")->format, ImageFormat::webp);
    EXPECT_LT(meanError(imagefile::decodeSRGB8(dir / "a.webp"), source), 0.01);
    {
        JxlEncoder* enc = JxlEncoderCreate(nullptr);
        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = 33;
        info.ysize = 21;
        info.bits_per_sample = 8;
        info.num_color_channels = 3;
        info.num_extra_channels = 1;
        info.alpha_bits = 8;
        // Lossless coding in libjxl needs the original profile kept; otherwise the pixels are
        // converted to the codec's own colour space and no longer match exactly.
        info.uses_original_profile = JXL_TRUE;
        ASSERT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
        JxlColorEncoding colour;
        JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
        ASSERT_EQ(JxlEncoderSetColorEncoding(enc, &colour), JXL_ENC_SUCCESS);
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
        const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        ASSERT_EQ(JxlEncoderAddImageFrame(settings, &format, source.pixels.data(), source.pixels.size()), JXL_ENC_SUCCESS);
        // Tells the encoder that no more frames will come. Without it, the output loop below could
        // not finish the file.
        JxlEncoderCloseInput(enc);
        std::vector<std::uint8_t> out(4096);
        std::uint8_t* next = out.data();
        std::size_t avail = out.size();
        while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
            // The offset is saved before the resize because growing the vector may move its
            // storage and leave next pointing at freed memory. Starting from 4096 bytes, the
            // buffer doubles until the encoder stops asking for more.
            const std::size_t used = static_cast<std::size_t>(next - out.data());
            out.resize(out.size() * 2);
            next = out.data() + used;
            avail = out.size() - used;
        }
        // Cuts the buffer to the bytes really written, so the file has no tail of zeros.
        out.resize(static_cast<std::size_t>(next - out.data()));
        JxlEncoderDestroy(enc);
        writeBytes(dir / "a.jxl", out);
        const auto jxlProps = imagefile::readProperties(dir / "a.jxl");
        ASSERT_TRUE(jxlProps);
        EXPECT_EQ(jxlProps->format, ImageFormat::jpegXL);
        EXPECT_EQ(jxlProps->pixelWidth, 33);
        EXPECT_LT(meanError(imagefile::decodeSRGB8(dir / "a.jxl"), source), 0.6);
    }
    const Bitmap16 wide = gradient16(33, 21);
    imagewriter::write(dir / "a16.png", wide, ImageFileType::png);
    const auto props = imagefile::readProperties(dir / "a16.png");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->bitsPerComponent, 16);
    const Bitmap16 back = imagefile::bitmap16(imagefile::decodeLinear(dir / "a16.png"), ColorSpace::sRGB);
    EXPECT_NEAR(back.pixel(5, 5)[2], wide.pixel(5, 5)[2], 2);
}

// A PNG without a profile states its colour with gAMA and cHRM chunks; an sRGB chunk (and an
// embedded profile before it) takes precedence over them.
TEST(ImageFile, PngGammaAndChromaticityChunks)
{
    ImageTempDir dir;
    // PNG stores gamma and chromaticities as whole numbers, 100000 times the value: 1 / 2.2
    // becomes 45455 and 0.3127 becomes 31270.
    auto fixed = [](double v) { return be32(static_cast<std::uint32_t>(std::lround(v * 100000))); };
    auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Display P3's white and primaries.
    const auto p3 = cat({fixed(0.3127), fixed(0.3290), fixed(0.680), fixed(0.320), fixed(0.265), fixed(0.690), fixed(0.150), fixed(0.060)});
    const auto srgbChrm = cat({fixed(0.3127), fixed(0.3290), fixed(0.64), fixed(0.33), fixed(0.30), fixed(0.60), fixed(0.15), fixed(0.06)});
    // An embedded linear-light profile, as an iCCP chunk.
    std::vector<std::uint8_t> iccp{'l', 'i', 'n', 'e', 'a', 'r', 0, 0};
    for (std::uint8_t v : storedZlib(colorspace::iccProfile(ColorSpace::extendedLinearSRGB)))
        iccp.push_back(v);
    const std::vector<std::array<std::uint8_t, 3>> row{{128, 128, 128}, {255, 0, 0}, {0, 255, 0}};
    const double mid = 128.0 / 255.0;
    // Red and green at full strength pick out the first and second columns of this matrix, which
    // are the entries 0, 3, 6 and 1, 4, 7 expected in the P3 case.
    const Matrix3& m = colorspace::displayP3ToSRGB();
    struct Case {
        const char* name;
        std::vector<PngChunk> chunks;
        double grey;
        std::array<double, 3> red, green; // linear sRGB
    };
    // The grey pixel shows which curve was used: 128 / 255 is 0.2195 under a pure 2.2 power but
    // 0.2159 under the sRGB curve, a gap wider than the 2e-3 tolerance. Red and green show the
    // primaries. The gAMA value of 1 / 2.2 counts as sRGB only when the chromaticities are absent
    // or those of sRGB; with P3's it stays a plain power.
    const Case cases[] = {
        {"linear", {{"gAMA", fixed(1.0)}}, mid, {1, 0, 0}, {0, 1, 0}},
        {"gamma-2.2-p3", {{"gAMA", fixed(1 / 2.2)}, {"cHRM", p3}}, std::pow(mid, 2.2), {m[0], m[3], m[6]}, {m[1], m[4], m[7]}},
        {"srgb-wins", {{"gAMA", fixed(1.0)}, {"sRGB", {0}}}, colorspace::decodeSRGB(float(mid)), {1, 0, 0}, {0, 1, 0}},
        {"iccp-wins", {{"gAMA", fixed(1 / 2.2)}, {"cHRM", p3}, {"iCCP", iccp}}, mid, {1, 0, 0}, {0, 1, 0}},
        {"untagged", {}, colorspace::decodeSRGB(float(mid)), {1, 0, 0}, {0, 1, 0}},
        // What most encoders write for plain sRGB: gAMA 1/2.2, with or without sRGB's cHRM.
        {"srgb-as-gamma", {{"gAMA", fixed(1 / 2.2)}}, colorspace::decodeSRGB(float(mid)), {1, 0, 0}, {0, 1, 0}},
        {"srgb-as-gamma-chrm", {{"gAMA", fixed(1 / 2.2)}, {"cHRM", srgbChrm}}, colorspace::decodeSRGB(float(mid)), {1, 0, 0}, {0, 1, 0}},
        {"gamma-1.8", {{"gAMA", fixed(1 / 1.8)}}, std::pow(mid, 1.8), {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.name) + ".png");
        writeBytes(path, handMadePng(row, c.chunks));
        const Image image = imagefile::decodeLinear(path);
        ASSERT_EQ(image.width(), 3) << c.name;
        for (int ch = 0; ch < 3; ++ch) {
            // The row holds four floats per pixel, so the grey, red and green pixels start at 0, 4
            // and 8.
            EXPECT_NEAR(image.row(0)[ch], c.grey, 2e-3) << c.name << " grey " << ch;
            EXPECT_NEAR(image.row(0)[4 + ch], c.red[static_cast<std::size_t>(ch)], 2e-3) << c.name << " red " << ch;
            EXPECT_NEAR(image.row(0)[8 + ch], c.green[static_cast<std::size_t>(ch)], 2e-3) << c.name << " green " << ch;
        }
        // The 8-bit decode follows the same colours (clamped to sRGB).
        const Bitmap8 eight = imagefile::decodeSRGB8(path);
        EXPECT_NEAR(eight.pixel(0, 0)[0], 255.0 * colorspace::encodeSRGB(float(c.grey)), 1.0) << c.name;
    }
}

// MARK: - Bad input

// A chunk header that declares more bytes than the file holds (here 2 GB in a file of 100 bytes)
// is refused before libpng allocates the chunk; the fuzz corpus keeps the file that found it.
TEST(ImageFile, PngChunkLongerThanTheFileIsRefusedBeforeReading)
{
    ImageTempDir dir;
    std::vector<std::uint8_t> png = handMadePng({{10, 20, 30}}, {{"zTXt", std::vector<std::uint8_t>(10, 'x')}});
    const auto at = std::search(png.begin(), png.end(), std::begin("zTXt"), std::begin("zTXt") + 4) - png.begin();
    // About 2.03 billion, still below PNG's limit of 2^31 - 1 for a chunk, so only a comparison
    // with the size of the file reveals that it is wrong.
    const auto huge = be32(0x79000068u);
    // The length field is the four bytes just before the type. The CRC does not cover it, so
    // nothing else in the chunk needs to change.
    std::copy(huge.begin(), huge.end(), png.begin() + at - 4);
    writeBytes(dir / "huge-chunk.png", png);
    EXPECT_FALSE(imagefile::readProperties(dir / "huge-chunk.png"));
    try {
        imagefile::decodeLinear(dir / "huge-chunk.png");
        FAIL() << "decoded";
    } catch (const ImageFileError& error) {
        EXPECT_EQ(error.kind(), ImageFileError::Kind::corrupt) << error.what();
    }
    // The same picture with its chunk as written reads.
    writeBytes(dir / "sound.png", handMadePng({{10, 20, 30}}, {{"zTXt", std::vector<std::uint8_t>(10, 'x')}}));
    EXPECT_TRUE(imagefile::readProperties(dir / "sound.png"));
}

// Qt pads a BMP whose rows are cut short with blank rows; the reader refuses it instead, so a tiny
// file cannot stand for a large empty picture (the fuzz corpus keeps a 179-byte "100 MP" one).
TEST(ImageFile, TruncatedBmpIsRefused)
{
    ImageTempDir dir;
    const Bitmap8 source = gradient8(64, 48);
    QImage q(source.pixels.data(), 64, 48, 64 * 4, QImage::Format_RGBA8888);
    // Converted to 24 bits without alpha, so a row is 64 * 3 = 192 bytes, already a multiple of
    // four, and the pixel data is exactly 64 * 48 * 3 bytes. The check below asks for more than
    // that, because the headers come on top.
    ASSERT_TRUE(q.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString((dir / "whole.bmp").string()), "BMP"));
    std::ifstream in(dir / "whole.bmp", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 64u * 48u * 3u);
    EXPECT_EQ(imagefile::decodeSRGB8(dir / "whole.bmp").width, 64);
    // Halving the file cuts into the rows but leaves the headers at the front whole, so the
    // properties still read and only decoding can notice the loss.
    bytes.resize(bytes.size() / 2);
    writeBytes(dir / "cut.bmp", bytes);
    ASSERT_TRUE(imagefile::readProperties(dir / "cut.bmp")) << "the header still reads";
    try {
        imagefile::decodeSRGB8(dir / "cut.bmp");
        FAIL() << "decoded";
    } catch (const ImageFileError& error) {
        EXPECT_EQ(error.kind(), ImageFileError::Kind::corrupt) << error.what();
    }
    EXPECT_THROW(imagefile::thumbnail(dir / "cut.bmp", 32), ImageFileError);
}

TEST(ImageFile, BadInputFailsCleanly)
{
    ImageTempDir dir;
    // The name says JPEG but the content is plain text: what counts is the bytes, not the
    // extension.
    writeBytes(dir / "text.jpg", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(imagefile::readProperties(dir / "text.jpg"));
    EXPECT_THROW(imagefile::decodeLinear(dir / "text.jpg"), ImageFileError);
    EXPECT_FALSE(imagefile::readProperties(dir / "missing.jpg"));
    EXPECT_THROW(imagefile::thumbnail(dir / "missing.jpg", 64), ImageFileError);

    // Truncated files of every written format.
    const Bitmap8 source = gradient8(200, 150);
    for (auto [type, name] : {std::pair{ImageFileType::jpeg, "t.jpg"}, {ImageFileType::png, "t.png"}, {ImageFileType::tiff, "t.tif"},
                              {ImageFileType::heic, "t.heic"}}) {
        auto bytes = imagewriter::encode(source, type, 0.9);
        // Half a file can still have a complete header, so a decoder must treat running out of
        // data as an error and not return a partly filled picture.
        bytes.resize(bytes.size() / 2);
        writeBytes(dir / name, bytes);
        EXPECT_THROW(imagefile::decodeLinear(dir / name), ImageFileError) << name;
        EXPECT_THROW(imagefile::thumbnail(dir / name, 50), ImageFileError) << name;
    }
}

// A named pipe or a device given as a photo is refused at once by every entry point, as an
// unreadable file: nothing waits for a writer.
TEST(ImageFile, NamedPipesAndDevicesAreRefusedAtOnce)
{
    ImageTempDir dir;
    const auto fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/null")}) {
        // Turns the outcome of a call into a number that can be compared: the kind of the
        // ImageFileError, or -1 when nothing was thrown. An exception of another type leaves the
        // task and is thrown again by attempt.get() below.
        auto kindOf = [&](auto decode) {
            try {
                decode();
            } catch (const ImageFileError& e) {
                return static_cast<int>(e.kind());
            }
            return -1;
        };
        auto attempt = std::async(std::launch::async, [&] {
            std::vector<int> kinds;
            // readProperties reports failure by an empty result, not by throwing, so here 0 stands
            // for refused and -1 for accepted.
            kinds.push_back(imagefile::readProperties(path) ? -1 : 0);
            kinds.push_back(kindOf([&] { imagefile::decodeLinear(path); }));
            kinds.push_back(kindOf([&] { imagefile::decodeSRGB8(path); }));
            imagefile::DecodeOptions reduced;
            reduced.maxPixel = 64;
            kinds.push_back(kindOf([&] { imagefile::decodeLinear(path, reduced); }));
            kinds.push_back(kindOf([&] { imagefile::thumbnail(path, 64); }));
            return kinds;
        });
        if (attempt.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << path << " blocked";
            // Let the blocked open go on: a writer appears and leaves at once.
            while (attempt.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
                if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
                    ::close(writer);
        }
        const int unreadable = static_cast<int>(ImageFileError::Kind::unreadable);
        EXPECT_EQ(attempt.get(), (std::vector<int>{0, unreadable, unreadable, unreadable, unreadable})) << path;
    }
}

// Takes small, valid files and changes only the declared size to 22500 × 33300, about 749 million
// pixels. The refusal must therefore come from the header, as the pixel data is tiny.
TEST(ImageFile, AbsurdSizesAreRefusedBeforeAllocating)
{
    ImageTempDir dir;
    // A JPEG whose frame header claims 22500 × 33300.
    auto jpeg = imagewriter::encode(gradient8(16, 16), ImageFileType::jpeg, 0.9);
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // Looks for the frame header (baseline, extended or progressive). After the marker come
        // two bytes of length and one of precision, so the height sits at +5 and the width at +7,
        // high byte first.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = 33300 >> 8;
            jpeg[i + 6] = 33300 & 0xFF;
            jpeg[i + 7] = 22500 >> 8;
            jpeg[i + 8] = 22500 & 0xFF;
            break;
        }
    }
    writeBytes(dir / "huge.jpg", jpeg);
    const auto props = imagefile::readProperties(dir / "huge.jpg");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->pixelWidth, 22500);
    EXPECT_EQ(props->pixelHeight, 33300);
    try {
        imagefile::decodeLinear(dir / "huge.jpg");
        FAIL() << "decoded";
    } catch (const ImageFileError& e) {
        EXPECT_EQ(e.kind(), ImageFileError::Kind::tooLarge);
    }
    EXPECT_THROW(imagefile::thumbnail(dir / "huge.jpg", 640), ImageFileError);

    // A PNG header with the same claim and a correct checksum.
    auto png = imagewriter::encode(gradient8(16, 16), ImageFileType::png);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = static_cast<std::uint8_t>(v >> 24);
        png[at + 1] = static_cast<std::uint8_t>(v >> 16);
        png[at + 2] = static_cast<std::uint8_t>(v >> 8);
        png[at + 3] = static_cast<std::uint8_t>(v);
    };
    // The 8-byte signature and the chunk's length and type put the width at 16 and the height at
    // 20.
    put32(16, 22500);
    put32(20, 33300);
    // The CRC is redone over 17 bytes, the type and the 13 bytes of data. Otherwise the file would
    // be refused for its checksum and the size limit would never be tried.
    put32(29, crc32(png.data() + 12, 17));
    writeBytes(dir / "huge.png", png);
    ASSERT_TRUE(imagefile::readProperties(dir / "huge.png"));
    EXPECT_THROW(imagefile::decodeLinear(dir / "huge.png"), ImageFileError);

    // A TIFF whose directory claims it.
    auto tiff = imagewriter::encode(gradient16(16, 16), ImageFileType::tiff);
    writeBytes(dir / "small.tif", tiff);
    // Shows that the file is readable before the patch, so the failure below comes from the new
    // sizes.
    ASSERT_TRUE(imagefile::readProperties(dir / "small.tif"));
    // Bytes 4 to 7 hold the offset of the first directory. All fields are read low byte first, so
    // this relies on the encoder writing little-endian TIFF.
    const std::uint32_t ifd = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::uint32_t(tiff[7]) << 24);
    const int count = tiff[ifd] | (tiff[ifd + 1] << 8);
    for (int i = 0; i < count; ++i) {
        // The directory starts with a two-byte count, followed by 12-byte entries: tag at 0, type
        // at 2, count at 4 and value at 8.
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        const int tag = tiff[e] | (tiff[e + 1] << 8);
        const int type = tiff[e + 2] | (tiff[e + 3] << 8);
        // Tags 256 and 257 are the width and the height; 0 leaves any other entry alone. Both
        // sizes fit in 16 bits, so they can be stored whether the entry is a SHORT (3) or a LONG
        // (4).
        const std::uint32_t value = tag == 256 ? 22500 : tag == 257 ? 33300 : 0;
        if (value && type == 3) {
            tiff[e + 8] = value & 0xFF;
            tiff[e + 9] = value >> 8;
        } else if (value && type == 4) {
            tiff[e + 8] = value & 0xFF;
            tiff[e + 9] = (value >> 8) & 0xFF;
            tiff[e + 10] = 0;
            tiff[e + 11] = 0;
        }
    }
    writeBytes(dir / "huge.tif", tiff);
    EXPECT_THROW(imagefile::decodeLinear(dir / "huge.tif"), ImageFileError);
}

// A GIF whose logical screen is far larger than its one-pixel frame (35 bytes): the reader
// decodes the whole screen, so its properties, the size cap and the reduction all go by the
// screen, and no thumbnail comes out above its limit.
TEST(ImageFile, GifScreenBombsAreCappedOrReduced)
{
    ImageTempDir dir;
    // Builds a complete GIF with separate screen and frame sizes, each split into a low and a high
    // byte. The pixel data is the same for every size, which keeps each file at 35 bytes.
    auto gif = [](int screenWidth, int screenHeight, int frameWidth, int frameHeight) {
        auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
        auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
        return std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', lo(screenWidth), hi(screenWidth), lo(screenHeight), hi(screenHeight),
                                         0x80, 0, 0, 0, 0, 0, 255, 255, 255, // two global colours
                                         0x2C, 0, 0, 0, 0, lo(frameWidth), hi(frameWidth), lo(frameHeight), hi(frameHeight), 0,
                                         2, 2, 0x44, 0x01, 0, // one pixel of colour 0
                                         0x3B};
    };
    writeBytes(dir / "4000.gif", gif(4000, 4000, 1, 1));
    writeBytes(dir / "11000.gif", gif(11000, 11000, 1, 1));
    writeBytes(dir / "65535.gif", gif(65535, 65535, 1, 1));
    writeBytes(dir / "wide.gif", gif(6000, 40, 1, 1));
    // A screen of 0 × 0 gives no usable size, so the frame's 3 × 2 is expected instead.
    writeBytes(dir / "frameless-screen.gif", gif(0, 0, 3, 2));
    EXPECT_EQ(readBytes(dir / "4000.gif").size(), 35u);
    for (const auto& [name, width, height] : {std::tuple{"4000.gif", 4000, 4000}, {"11000.gif", 11000, 11000}, {"65535.gif", 65535, 65535},
                                              {"wide.gif", 6000, 40}, {"frameless-screen.gif", 3, 2}}) {
        const auto props = imagefile::readProperties(dir / name);
        ASSERT_TRUE(props) << name;
        EXPECT_EQ(props->pixelWidth, width) << name;
        EXPECT_EQ(props->pixelHeight, height) << name;
    }
    // Within the cap: reduced to the limit, never more.
    const Bitmap8 thumb = imagefile::thumbnail(dir / "4000.gif", 256);
    EXPECT_EQ(thumb.width, 256);
    EXPECT_EQ(thumb.height, 256);
    imagefile::DecodeOptions reduced;
    reduced.maxPixel = 300;
    const Image wide = imagefile::decodeLinear(dir / "wide.gif", reduced);
    EXPECT_EQ(wide.width(), 300);
    // 40 * 300 / 6000 = 2, the shape of the screen and not that of the one-pixel frame.
    EXPECT_EQ(wide.height(), 2);
    // Decoded whole, the size is the one reported.
    const Bitmap8 whole = imagefile::decodeSRGB8(dir / "wide.gif");
    EXPECT_EQ(whole.width, 6000);
    EXPECT_EQ(whole.height, 40);
    EXPECT_EQ(imagefile::decodeSRGB8(dir / "frameless-screen.gif").width, 3);
    // Beyond it: refused before anything is allocated.
    for (const auto& decode : {std::function<void()>([&] { imagefile::decodeLinear(dir / "65535.gif"); }),
                               std::function<void()>([&] { imagefile::thumbnail(dir / "65535.gif", 256); })}) {
        try {
            decode();
            ADD_FAILURE() << "decoded";
        } catch (const ImageFileError& e) {
            EXPECT_EQ(e.kind(), ImageFileError::Kind::tooLarge);
        }
    }
}

// The file is a sound JPEG with four ink channels: its properties can be read, but decoding must
// fail as unsupported and not as corrupt.
TEST(ImageFile, CmykJpegIsRefused)
{
    ImageTempDir dir;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // libjpeg reports through this structure even while it sets itself up, so it has to be in
    // place before jpeg_create_compress.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(16 * 4, 100);
    while (cinfo.next_scanline < 16) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer and its size are final only after jpeg_finish_compress. libjpeg allocated the
    // memory with malloc, so it is copied here and released with free.
    writeBytes(dir / "cmyk.jpg", std::vector<std::uint8_t>(buffer, buffer + size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    EXPECT_TRUE(imagefile::readProperties(dir / "cmyk.jpg"));
    try {
        imagefile::decodeSRGB8(dir / "cmyk.jpg");
        FAIL() << "decoded";
    } catch (const ImageFileError& e) {
        EXPECT_EQ(e.kind(), ImageFileError::Kind::unsupported);
    }
}

// Feeds raw EXIF blocks straight to exifOrientation, with no file around them. Whatever cannot be
// trusted must give 1, the upright orientation, without reading past the block.
TEST(ImageFile, DamagedExifOrientationBlocks)
{
    // Little-endian TIFF header, IFD at 8 claiming 65535 entries in a short block.
    std::vector<std::uint8_t> huge{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0};
    // The block ends four bytes into the first of the claimed entries, so the count alone must not
    // steer the reading.
    EXPECT_EQ(imagefile::exifOrientation(huge), 1);
    // The IFD offset points at itself / out of the block.
    std::vector<std::uint8_t> loop{'M', 'M', 0, 42, 0, 0, 0, 4};
    // Offset 4 is the place of the offset field itself, inside the header.
    EXPECT_EQ(imagefile::exifOrientation(loop), 1);
    std::vector<std::uint8_t> outside{'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F};
    // The offset is 0x7FFFFFF0, just under 2^31: adding 16 or more to it in signed 32-bit
    // arithmetic would overflow, so a careless range check could let it pass.
    EXPECT_EQ(imagefile::exifOrientation(outside), 1);
    // A valid orientation 6 entry, and an out-of-range 9.
    std::vector<std::uint8_t> six{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(imagefile::exifOrientation(six), 6);
    // Byte 24 is the low byte of the value: 6 bytes of Exif prefix, 8 of TIFF header, 2 of entry
    // count and 8 of the entry before its value. Orientations run from 1 to 8, so 9 falls back to
    // 1.
    six[24] = 9;
    EXPECT_EQ(imagefile::exifOrientation(six), 1);
}

// An nclx colour box with values libheif does not know: read as untagged, nothing leaks (the
// leak check of the sanitizer build watches this one).
TEST(ImageFile, HeicWithUnknownNclxValues)
{
    ImageTempDir dir;
    auto bytes = imagewriter::encode(gradient8(32, 32, ColorSpace::displayP3), ImageFileType::heic, 0.5);
    const std::string text(bytes.begin(), bytes.end());
    const auto at = text.find("nclx");
    ASSERT_NE(at, std::string::npos);
    // In the box the four letters are followed by the primaries and then the transfer
    // characteristics, 16 bits each with the high byte first, so the latter sit at +6.
    bytes[at + 6] = 0x06; // transfer characteristics 1536
    bytes[at + 7] = 0x00;
    writeBytes(dir / "odd.heic", bytes);
    const auto props = imagefile::readProperties(dir / "odd.heic");
    // Either outcome is accepted, since it depends on how libheif handles the unknown value; if
    // the file does read, it must still be recognised as HEIF.
    if (props) {
        EXPECT_EQ(props->format, ImageFormat::heif);
    }
}

// Decodes run on the shared pool (thumbnails, edit sessions). With every worker decoding at once,
// none may wait for another pool job, or the decodes never finish.
TEST(ImageFile, DecodesOnEveryPoolWorkerAtOnceFinish)
{
    kestrune::testing::ImageTempDir dir;
    const auto path = dir / "busy.jpg";
    imagewriter::write(path, kestrune::testing::gradient8(1200, 900), ImageFileType::jpeg, 0.9, nullptr);
    auto& pool = ThreadPool::shared();
    std::vector<std::future<int>> decodes;
    // As many decodes as there are threads, so they can occupy every worker at the same time.
    for (unsigned i = 0; i < pool.threadCount(); ++i)
        decodes.push_back(pool.async([&] { return imagefile::decodeLinear(path).width(); }));
    for (auto& decode : decodes) {
        // The wait is bounded because get() on a decode that never finishes would block for good;
        // a stall shows up as a failed check instead.
        ASSERT_EQ(decode.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(decode.get(), 1200);
    }
}
