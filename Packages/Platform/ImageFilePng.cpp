// PNG files through libpng: 8 and 16 bits, every colour type, interlaced or not; the colour from
// iCCP, sRGB or gAMA/cHRM in that order.

#include "Platform/ImageFileCodecs.hpp"

#include <lcms2.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrune::imagefile::detail {

namespace {

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    char message[256] = {};
    ImageProperties properties;
    std::vector<std::uint8_t> band;
    ~PngState()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// libpng allocates a whole ancillary chunk (text, eXIf and others) before it reads it, so a tiny
// file that declares a chunk of 2 GB costs 2 GB. The chunk headers are walked first: every chunk
// must fit in what is left of the file, and none but picture data may pass the 64 MiB limit the
// reader keeps for one chunk. Leaves the stream where it was.
bool chunksFitTheFile(FILE* file)
{
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long end = std::ftell(file);
    bool fits = end >= 8 && std::fseek(file, 8, SEEK_SET) == 0;
    long offset = 8;
    while (fits && offset < end) {
        unsigned char header[8];
        if (std::fread(header, 1, sizeof header, file) != sizeof header)
            break; // a truncated header: libpng reports it
        const std::uint32_t length = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                                     (std::uint32_t(header[2]) << 8) | header[3];
        const bool pictureData = std::equal(header + 4, header + 8, "IDAT");
        fits = length <= 0x7fffffffu && static_cast<long long>(offset) + 12 + length <= end &&
               (pictureData || length <= (64u << 20));
        if (std::equal(header + 4, header + 8, "IEND"))
            break;
        offset += 12 + static_cast<long>(length);
        fits = fits && std::fseek(file, offset, SEEK_SET) == 0;
    }
    return std::fseek(file, start, SEEK_SET) == 0 && fits;
}

// The colour of a PNG without iCCP or sRGB chunk as its gAMA chunk (and cHRM, when present)
// states it: a matrix-and-curve profile of that exponent, the cHRM primaries and white or else
// sRGB's. Empty when there is no usable gAMA or the chunks describe sRGB (read as sRGB, as any
// untagged file).
std::vector<std::uint8_t> pngChunkProfile(png_structp png, png_infop info)
{
    double gamma = 0;
    if (!png_get_gAMA(png, info, &gamma) || !(gamma >= 0.01 && gamma <= 100))
        return {};
    // sRGB's primaries and D65 white, replaced by the file's when its cHRM chunk is sound.
    double c[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    double h[8] = {};
    if (png_get_cHRM(png, info, &h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &h[6], &h[7])) {
        bool sound = true;
        for (int i = 0; i < 8; i += 2)
            sound = sound && h[i] >= 0 && h[i + 1] > 0 && h[i] + h[i + 1] <= 1;
        // Three primaries that span an area (not on one line).
        const double area = (h[4] - h[2]) * (h[7] - h[3]) - (h[6] - h[2]) * (h[5] - h[3]);
        if (sound && std::abs(area) > 1e-6)
            std::copy(h, h + 8, c);
    }
    // Most encoders tag plain sRGB pictures with gAMA 1/2.2 (and sRGB's chromaticities) instead
    // of an sRGB chunk: those read as sRGB, as other readers take them, not as a pure 2.2 curve.
    const double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    bool srgbPrimaries = true;
    for (int i = 0; i < 8; ++i)
        srgbPrimaries = srgbPrimaries && std::abs(c[i] - srgb[i]) <= 0.001;
    if (srgbPrimaries && std::abs(gamma - 1.0 / 2.2) <= 0.0005)
        return {};
    const cmsCIExyY white{c[0], c[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
    // The chunk gives the encoding exponent: stored = light^gamma.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0 / gamma);
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE made = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!made)
        return {};
    std::vector<std::uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(made, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(made, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(made);
    return bytes;
}

bool pngRun(PngState& s, RowSink* sink)
{
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_init_io(s.png, s.file);
    png_set_user_limits(s.png, 1'000'000, 1'000'000);
    png_set_chunk_malloc_max(s.png, 64u << 20);
    png_read_info(s.png, s.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(s.png, s.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    s.properties.format = ImageFormat::png;
    s.properties.pixelWidth = static_cast<int>(width);
    s.properties.pixelHeight = static_cast<int>(height);
    s.properties.bitsPerComponent = depth == 16 ? 16 : 8;
    s.properties.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(s.png, s.info, PNG_INFO_tRNS);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileLength) && profile)
        s.properties.iccProfile.assign(profile, profile + profileLength);
    else if (!png_get_valid(s.png, s.info, PNG_INFO_sRGB))
        s.properties.iccProfile = pngChunkProfile(s.png, s.info);
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(s.png, s.info, &exifLength, &exif) && exif)
        s.properties.orientation = exifOrientation({exif, exifLength});
    if (!sink)
        return true;
    checkSize(width, height);
    const bool sixteen = depth == 16;
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA))
        png_set_filler(s.png, sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    if (sixteen)
        png_set_swap(s.png);
    const int passes = png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4 * (sixteen ? 2 : 1);
    if (png_get_rowbytes(s.png, s.info) != stride)
        png_error(s.png, "unexpected row layout");
    sink->start(s.properties, static_cast<int>(width), static_cast<int>(height), sixteen);
    if (passes > 1) {
        // Interlaced files need the whole picture before any row is final.
        s.band.resize(stride * height);
        std::vector<png_bytep> pointers(height);
        for (png_uint_32 y = 0; y < height; ++y)
            pointers[y] = s.band.data() + stride * y;
        png_read_image(s.png, pointers.data());
        sink->rows(s.band.data(), stride, 0, static_cast<int>(height));
    } else {
        constexpr int bandRows = 32;
        s.band.resize(stride * bandRows);
        for (png_uint_32 y = 0; y < height;) {
            const int n = static_cast<int>(std::min<png_uint_32>(bandRows, height - y));
            for (int i = 0; i < n; ++i)
                png_read_row(s.png, s.band.data() + stride * static_cast<std::size_t>(i), nullptr);
            sink->rows(s.band.data(), stride, static_cast<int>(y), n);
            y += static_cast<png_uint_32>(n);
        }
    }
    png_read_end(s.png, nullptr);
    return true;
}

} // namespace

ImageProperties decodePNG(const std::filesystem::path& path, RowSink* sink)
{
    FilePtr file = openFile(path);
    if (!chunksFitTheFile(file.get()))
        fail(Kind::corrupt, "The PNG file is damaged: a chunk is longer than the file.");
    auto state = std::make_unique<PngState>();
    state->file = file.get();
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), pngError, pngWarning);
    if (!state->png)
        fail(Kind::unreadable, "The PNG reader could not be created.");
    state->info = png_create_info_struct(state->png);
    if (!state->info)
        fail(Kind::unreadable, "The PNG reader could not be created.");
    if (!pngRun(*state, sink))
        fail(Kind::corrupt, std::string("The PNG file is damaged: ") + state->message);
    return state->properties;
}

} // namespace kestrune::imagefile::detail
