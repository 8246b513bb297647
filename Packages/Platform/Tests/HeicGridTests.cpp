// The tiled HEIC writer: its YCbCr against libheif's own conversion, its files read back by
// libheif (and heif-convert) at awkward sizes, and its quality against one libheif picture.
#include "ImageTestSupport.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/HeicGrid.hpp"
#include "Platform/ImageWriter.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Reading back needs the decoder and making files needs the encoder, and a libheif build may lack
// either, so the tests that really code a picture skip unless both are present.
bool canCodeHEVC()
{
    return heif_have_decoder_for_format(heif_compression_HEVC) && heif_have_encoder_for_format(heif_compression_HEVC);
}

/// Pixels with detail at every scale: noise over smooth waves, opaque.
Bitmap8 textured(int w, int h, unsigned seed = 5)
{
    Bitmap8 b(w, h);
    // A fixed seed gives the same noise on each run, so a failing size or threshold can be
    // reproduced.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-24, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.pixel(x, y);
            // The wave runs from 0.05 to 0.95, so with the offset of 30 and noise of up to 24
            // either way, red spans about 16 to 244 and blue about 10 to 130. The clamp therefore
            // only matters if these constants change.
            const double wave = 0.5 + 0.45 * std::sin(x * 0.031) * std::cos(y * 0.017);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(wave * (200 - 60 * c)) + 30 + noise(rng), 0, 255));
            p[3] = 255;
        }
    return b;
}

// Owns the libheif objects of one file being written or read. Pass it by reference, as decode
// does: a copy would release the same pointers a second time.
struct Context {
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~Context()
    {
        // Either pointer may still be null: libheifFile never sets the handle, and decode can stop
        // before it fills both.
        if (image)
            heif_image_release(image);
        if (handle)
            heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
};

// Output callback for heif_context_write. The vector arrives through userdata, and the bytes are
// appended, so the file comes out whole even if libheif delivers it in several pieces.
heif_error writeTo(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

/// `b` as one libheif picture from RGB (libheif converts to YCbCr): full-range BT.601, preset
/// "fast", the quality given or lossless.
std::vector<std::uint8_t> libheifFile(const Bitmap8& b, int quality, bool lossless)
{
    Context c;
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(c.ctx, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    // Releases the encoder on return. Being declared after the Context, the guard is destroyed
    // first, so the encoder goes before its context.
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderGuard(encoder, heif_encoder_release);
    heif_encoder_set_parameter_string(encoder, "preset", "fast");
    // A lossless request ignores the quality argument.
    if (lossless)
        heif_encoder_set_lossless(encoder, 1);
    else
        heif_encoder_set_lossy_quality(encoder, quality);
    EXPECT_EQ(heif_image_create(b.width, b.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &c.image).code,
              heif_error_Ok);
    heif_image_add_plane(c.image, heif_channel_interleaved, b.width, b.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(c.image, heif_channel_interleaved, &stride);
    // Copied pixel by pixel because the source has four bytes per pixel and the plane three; alpha
    // is dropped. Rows are placed by stride, which may exceed 3 * width.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            std::memcpy(plane + static_cast<std::size_t>(y) * stride + 3 * x, b.pixel(x, y), 3);
    // The same profile is set on the input image and as the output profile. Its matrix and range
    // settle the RGB to YCbCr conversion that the tile test compares with, so changing them here
    // would break that match. The options hold only a pointer to it, hence it is freed after the
    // encode.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
    nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(c.image, nclx);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->output_nclx_profile = nclx;
    options->macOS_compatibility_workaround = 0;
    EXPECT_EQ(heif_context_encode_image(c.ctx, c.image, encoder, options, nullptr).code, heif_error_Ok);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    std::vector<std::uint8_t> out;
    // The 1 is the writer API version; &out below comes back to writeTo as userdata.
    heif_writer writer{1, writeTo};
    EXPECT_EQ(heif_context_write(c.ctx, &writer, &out).code, heif_error_Ok);
    return out;
}

/// Opens `file` and decodes its primary picture in `colorspace`/`chroma`.
void decode(const std::vector<std::uint8_t>& file, Context& c, heif_colorspace colorspace, heif_chroma chroma)
{
    // libheif reads straight from the caller's vector, so `file` must stay alive while the context
    // still needs its data. The ASSERT macros only leave this function, which is why callers check
    // HasFatalFailure before touching c.image.
    ASSERT_EQ(heif_context_read_from_memory_without_copy(c.ctx, file.data(), file.size(), nullptr).code, heif_error_Ok);
    ASSERT_EQ(heif_context_get_primary_image_handle(c.ctx, &c.handle).code, heif_error_Ok);
    ASSERT_EQ(heif_decode_image(c.handle, &c.image, colorspace, chroma, nullptr).code, heif_error_Ok);
}

/// PSNR of the BT.601 luma of `decoded` (interleaved RGB) against `source`.
double lumaPSNR(const Bitmap8& source, const heif_image* decoded)
{
    int stride = 0;
    const std::uint8_t* p = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    double squared = 0;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            const std::uint8_t* s = source.pixel(x, y);
            const std::uint8_t* d = p + static_cast<std::size_t>(y) * stride + 3 * x;
            const double diff =
                (0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2]) - (0.299 * d[0] + 0.587 * d[1] + 0.114 * d[2]);
            squared += diff * diff;
        }
    // Peak squared over mean squared error, in decibels: an error of one level at every pixel
    // gives 10 * log10(65025), about 48.1. The floor of 1e-9 avoids dividing by zero when the
    // pictures are identical.
    return 10 * std::log10(255.0 * 255.0 * source.width * source.height / std::max(squared, 1e-9));
}

} // namespace

TEST(HeicGrid, TilesCarryLibheifsOwnYCbCr)
{
    if (!canCodeHEVC())
        GTEST_SKIP() << "no HEVC codec";
    // libheif's lossless file holds exactly the 4:2:0 planes its conversion made from the RGB.
    struct Case {
        int width, height, x0, y0;
    };
    // A picture smaller than a tile, one with odd sides, and two whose tile starts at 512 and is
    // cut: 601x531 leaves 89x19 real pixels there, 530x97 leaves 18 columns.
    for (const Case& k : {Case{64, 64, 0, 0}, Case{67, 45, 0, 0}, Case{601, 531, 512, 512}, Case{530, 97, 512, 0}}) {
        SCOPED_TRACE(::testing::Message() << k.width << "x" << k.height << " at " << k.x0 << "," << k.y0);
        const Bitmap8 source = textured(k.width, k.height, static_cast<unsigned>(k.width));
        Context c;
        decode(libheifFile(source, 100, true), c, heif_colorspace_YCbCr, heif_chroma_420);
        if (HasFatalFailure())
            return;
        heicgrid::Planes tile;
        heicgrid::convertTile(source, k.x0, k.y0, tile);
        ASSERT_EQ(tile.size, heicgrid::tileSize);
        const int n = tile.size;
        int mismatches = 0;
        // Adds up differing samples over the whole square tile, padding included, so a wrong
        // conversion reports one count instead of a failure per sample. The ASSERT inside leaves
        // only the lambda.
        const auto compare = [&](heif_channel channel, const std::vector<std::uint8_t>& ours, int ourStride, int x0,
                                 int y0, int w, int h) {
            int stride = 0;
            const std::uint8_t* theirs = heif_image_get_plane_readonly(c.image, channel, &stride);
            ASSERT_NE(theirs, nullptr);
            for (int y = 0; y < ourStride; ++y)
                for (int x = 0; x < ourStride; ++x) {
                    // Beyond the picture the tile repeats its last column and row.
                    const int sx = std::min(x0 + x, w - 1), sy = std::min(y0 + y, h - 1);
                    mismatches += ours[static_cast<std::size_t>(y) * ourStride + x] !=
                                  theirs[static_cast<std::size_t>(sy) * stride + sx];
                }
        };
        compare(heif_channel_Y, tile.y, n, k.x0, k.y0, k.width, k.height);
        // Chroma is halved in both directions, with odd sides rounded up: 601x531 has 301x266
        // chroma samples, and the tile at 512 starts at 256 in them.
        compare(heif_channel_Cb, tile.cb, n / 2, k.x0 / 2, k.y0 / 2, (k.width + 1) / 2, (k.height + 1) / 2);
        compare(heif_channel_Cr, tile.cr, n / 2, k.x0 / 2, k.y0 / 2, (k.width + 1) / 2, (k.height + 1) / 2);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(HeicGrid, FilesReadBackAtAwkwardSizes)
{
    if (!canCodeHEVC())
        GTEST_SKIP() << "no HEVC codec";
    ImageTempDir dir;
    // One pixel; one tile exactly; a column of one pixel past a tile; 3 × 2 tiles, odd sides.
    struct Size {
        int width, height;
    };
    for (const Size s : {Size{1, 1}, Size{512, 512}, Size{513, 300}, Size{1031, 517}}) {
        SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
        const Bitmap8 source = textured(s.width, s.height);
        const auto file = imagewriter::encode(source, ImageFileType::heic, 0.9);
        Context c;
        decode(file, c, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(heif_context_get_number_of_top_level_images(c.ctx), 1); // the tiles are hidden
        EXPECT_EQ(heif_image_get_width(c.image, heif_channel_interleaved), s.width);
        EXPECT_EQ(heif_image_get_height(c.image, heif_channel_interleaved), s.height);
        // The source has an alpha byte, but it is 255 throughout, so the file must carry no alpha
        // channel.
        EXPECT_FALSE(heif_image_handle_has_alpha_channel(c.handle));
        EXPECT_EQ(heif_image_handle_get_luma_bits_per_pixel(c.handle), 8);
        // 35 dB means a root mean square luma error of about 4.5 levels.
        EXPECT_GT(lumaPSNR(source, c.image), 35.0);
        // The last pixel of the picture, where the right and bottom tiles are cut.
        int stride = 0;
        const std::uint8_t* p = heif_image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
        const std::uint8_t* last = p + static_cast<std::size_t>(s.height - 1) * stride + 3 * (s.width - 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(last[k], source.pixel(s.width - 1, s.height - 1)[k], 40);
        // The command-line converter is an optional second reader; where the shell cannot find it,
        // this part is passed over.
        if (std::system("command -v heif-convert >/dev/null 2>&1") == 0) {
            writeBytes(dir / "t.heic", file);
            const std::string command =
                "heif-convert '" + (dir / "t.heic").string() + "' '" + (dir / "t.png").string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
            EXPECT_TRUE(std::filesystem::exists(dir / "t.png"));
            // Removed so that the existence check for the next size cannot pass on this size's
            // picture.
            std::filesystem::remove(dir / "t.png");
        }
    }
}

TEST(HeicGrid, QualityAndSizeMatchOneLibheifPicture)
{
    if (!canCodeHEVC())
        GTEST_SKIP() << "no HEVC codec";
    // 2 × 2 tiles (the lower ones cut), against one picture coded by libheif at the same
    // preset and quality: the tile borders may cost a little, never visibly.
    const Bitmap8 source = textured(1024, 640);
    for (const int quality : {90, 50}) {
        SCOPED_TRACE(quality);
        // The writer takes quality as a fraction, libheif as a whole number: 90 becomes 0.9.
        // Dividing by 100.0 keeps it from truncating to 0.
        const auto tiled = imagewriter::encode(source, ImageFileType::heic, quality / 100.0);
        const auto single = libheifFile(source, quality, false);
        Context a, b;
        decode(tiled, a, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
        decode(single, b, heif_colorspace_RGB, heif_chroma_interleaved_RGB);
        if (HasFatalFailure())
            return;
        // The two bounds work together: luma quality within 0.3 dB either way, and less than 15%
        // more bytes, so neither can be bought at the expense of the other.
        EXPECT_NEAR(lumaPSNR(source, a.image), lumaPSNR(source, b.image), 0.3);
        EXPECT_LT(static_cast<double>(tiled.size()), 1.15 * static_cast<double>(single.size()));
    }
}

TEST(HeicGrid, APictureWiderThanTheGridFailsWithAWriteError)
{
    // 257 tiles across: the grid counts columns in one byte.
    Bitmap8 opaque(256 * heicgrid::tileSize + 1, 1);
    // Sets every alpha byte, the fourth of each pixel, so the picture is opaque and its width is
    // what the writer has to refuse.
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4)
        opaque.pixels[i] = 255;
    EXPECT_THROW(imagewriter::encode(opaque, ImageFileType::heic, 0.9), ImageWriteError);
}
