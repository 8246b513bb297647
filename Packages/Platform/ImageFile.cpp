#include "Platform/ImageFile.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/Files.hpp"
#include "Platform/ImageScale.hpp"
#include "Platform/ThreadPool.hpp"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <jxl/decode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

namespace kestrune::imagefile {

namespace {

using Kind = ImageFileError::Kind;

[[noreturn]] void fail(Kind kind, const std::string& message) { throw ImageFileError(kind, message); }

void checkSize(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        fail(Kind::corrupt, "The image has no pixels.");
    if (width > 1'000'000 || height > 1'000'000 || width * height > maxDecodePixels)
        fail(Kind::tooLarge, "The image is too large to decode (" + std::to_string(width) + " × " + std::to_string(height) + ").");
}

// Rows of decoded RGBA values (8 or 16 bits a channel) handed from a format decoder to the
// conversion stage. `start` is called once with the decoded size (a DCT-scaled JPEG is smaller
// than its stored size), then `rows` with consecutive bands top to bottom.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void start(const ImageProperties& properties, int width, int height, bool sixteenBit) = 0;
    virtual void rows(const void* data, std::size_t strideBytes, int firstRow, int count) = 0;
    /// The long edge the sink wants at least (decoders that can reduce on decode use it).
    virtual int minimumLongEdge() const { return 0; }
    /// True when the sink's work per band is small enough that handing it to another thread
    /// would cost more than it saves.
    virtual bool convertsInline() const { return false; }
    /// Called before `start` by a decoder that reduced while decoding: the size the decoded
    /// content spans, in decoded pixels (a partial last block makes it less than their count).
    void setDecodedExtent(double width, double height)
    {
        extentWidth_ = width;
        extentHeight_ = height;
    }

protected:
    double extentWidth_ = 0, extentHeight_ = 0; // 0: the decoded pixel counts
};

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Every open refuses anything but a regular file at once: a named pipe would otherwise wait for
// a writer forever, and a device would be read without end.
FilePtr openFile(const std::filesystem::path& path)
{
    try {
        return FilePtr(files::openRegularStream(path));
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be opened.");
    }
}

int openDescriptor(const std::filesystem::path& path)
{
    try {
        return files::openRegularFile(path);
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be opened.");
    }
}

// For the libraries that open a file by its name themselves: refused unless it is a regular file.
void requireRegularFile(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        fail(Kind::unreadable, "The file could not be opened.");
}

std::vector<std::uint8_t> readWhole(const std::filesystem::path& path)
{
    std::string bytes;
    try {
        bytes = files::readFile(path, maxInMemoryFileBytes);
    } catch (const std::exception&) {
        fail(Kind::unreadable, "The file could not be read.");
    }
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// MARK: - JPEG

struct JpegState {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr mgr{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false;
    bool created = false;
    FILE* file = nullptr;
    ImageProperties properties;
    std::vector<std::uint8_t> bands[2];
    std::future<void> pending; // conversion of the previous band, overlapping the next decode
    bool cmyk = false;
    ~JpegState()
    {
        if (pending.valid())
            pending.wait();
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

void jpegErrorExit(j_common_ptr cinfo)
{
    auto* state = reinterpret_cast<JpegState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

void jpegEmit(j_common_ptr cinfo, int level)
{
    if (level < 0) {
        auto* state = reinterpret_cast<JpegState*>(cinfo->client_data);
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            state->truncated = true;
        cinfo->err->num_warnings++;
    }
}

void jpegProgress(j_common_ptr cinfo)
{
    // Progressive files with thousands of scans take minutes to decode: refuse them.
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > 300) {
        cinfo->err->msg_code = JERR_BAD_PROGRESSION;
        (*cinfo->err->error_exit)(cinfo);
    }
}

// Runs inside the setjmp frame: no objects with destructors are created here.
bool jpegRun(JpegState& s, RowSink* sink)
{
    if (setjmp(s.jump))
        return false;
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    s.progress.progress_monitor = jpegProgress;
    s.cinfo.progress = &s.progress;
    jpeg_stdio_src(&s.cinfo, s.file);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&s.cinfo, TRUE);
    s.properties.format = ImageFormat::jpeg;
    s.properties.pixelWidth = static_cast<int>(s.cinfo.image_width);
    s.properties.pixelHeight = static_cast<int>(s.cinfo.image_height);
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            s.properties.orientation = exifOrientation({m->data, m->data_length});
            break;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&s.cinfo, &icc, &iccLength) && icc) {
        s.properties.iccProfile.assign(icc, icc + iccLength);
        std::free(icc);
    }
    s.cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    if (!sink)
        return true;
    if (s.cmyk)
        return true; // the caller reports it
    checkSize(s.cinfo.image_width, s.cinfo.image_height);
    s.cinfo.out_color_space = JCS_EXT_RGBA;
    const int minimum = sink->minimumLongEdge();
    if (minimum > 0) {
        const unsigned longEdge = std::max(s.cinfo.image_width, s.cinfo.image_height);
        unsigned num = 8;
        for (unsigned n = 1; n <= 8; ++n) {
            if ((longEdge * n + 7) / 8 >= static_cast<unsigned>(minimum)) {
                num = n;
                break;
            }
        }
        s.cinfo.scale_num = num;
        s.cinfo.scale_denom = 8;
        s.cinfo.dct_method = JDCT_ISLOW;
        // The picture is filtered down afterwards, so plain chroma upsampling is enough.
        s.cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&s.cinfo);
    const int width = static_cast<int>(s.cinfo.output_width);
    const int height = static_cast<int>(s.cinfo.output_height);
    if (minimum > 0)
        sink->setDecodedExtent(s.cinfo.image_width * static_cast<double>(s.cinfo.scale_num) / s.cinfo.scale_denom,
                               s.cinfo.image_height * static_cast<double>(s.cinfo.scale_num) / s.cinfo.scale_denom);
    sink->start(s.properties, width, height, false);
    // On a pool worker, waiting for another pool job could wait forever when every worker is
    // itself decoding; with one processor the overlap gains nothing. Converting inline, a smaller
    // band is still in the cache when it is converted.
    const bool inlineConversion = sink->convertsInline() || ThreadPool::shared().isWorkerThread() || ThreadPool::usableProcessors() == 1;
    const int bandRows = inlineConversion ? 16 : 64;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    s.bands[0].resize(stride * static_cast<std::size_t>(bandRows));
    s.bands[1].resize(stride * static_cast<std::size_t>(bandRows));
    JSAMPROW rowPointers[64];
    int which = 0;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int first = static_cast<int>(s.cinfo.output_scanline);
        const int want = std::min(bandRows, height - first);
        std::uint8_t* band = s.bands[which].data();
        int got = 0;
        while (got < want) {
            for (int i = got; i < want; ++i)
                rowPointers[i] = band + static_cast<std::size_t>(i) * stride;
            const JDIMENSION n = jpeg_read_scanlines(&s.cinfo, rowPointers + got, static_cast<JDIMENSION>(want - got));
            if (n == 0)
                break;
            got += static_cast<int>(n);
        }
        if (s.truncated || got == 0)
            return false;
        // The previous band must be converted before this one is handed on (and before its
        // buffer is refilled); its exception, if any, surfaces here.
        if (s.pending.valid())
            s.pending.get();
        if (inlineConversion) {
            sink->rows(band, stride, first, got);
        } else {
            s.pending = ThreadPool::shared().async([sink, band, stride, first, got] { sink->rows(band, stride, first, got); });
        }
        which = 1 - which;
    }
    if (s.pending.valid())
        s.pending.get();
    jpeg_finish_decompress(&s.cinfo);
    return !s.truncated;
}

ImageProperties decodeJPEG(const std::filesystem::path& path, RowSink* sink)
{
    FilePtr file = openFile(path);
    // libjpeg reads 4 KiB at a time; a larger stream buffer turns that into one system call per
    // 256 KiB when the whole file is read.
    if (sink)
        std::setvbuf(file.get(), nullptr, _IOFBF, 256 << 10);
    auto state = std::make_unique<JpegState>();
    state->file = file.get();
    state->cinfo.err = jpeg_std_error(&state->mgr);
    state->mgr.error_exit = jpegErrorExit;
    state->mgr.emit_message = jpegEmit;
    if (!jpegRun(*state, sink)) {
        if (state->truncated)
            fail(Kind::corrupt, "The JPEG file is truncated.");
        fail(Kind::corrupt, std::string("The JPEG file is damaged: ") + state->message);
    }
    if (sink && state->cmyk)
        fail(Kind::unsupported, "CMYK JPEG files are not supported.");
    return state->properties;
}

// MARK: - PNG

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

// The colour of a PNG without iCCP or sRGB chunk as its gAMA chunk (and cHRM, when present)
// states it: a matrix-and-curve profile of that exponent, the cHRM primaries and white or else
// sRGB's. Empty when there is no usable gAMA (read as sRGB, as any untagged file).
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

ImageProperties decodePNG(const std::filesystem::path& path, RowSink* sink)
{
    FilePtr file = openFile(path);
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

// MARK: - TIFF


struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};

int tiffErrorHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::unique_ptr<TIFF, TiffCloser> openTIFF(const std::filesystem::path& path)
{
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 512 << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffErrorHandler, nullptr);
    const int fd = openDescriptor(path);
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        ::close(fd);
    if (!tif)
        fail(Kind::corrupt, "The TIFF file could not be read.");
    return std::unique_ptr<TIFF, TiffCloser>(tif);
}

ImageProperties decodeTIFF(const std::filesystem::path& path, RowSink* sink)
{
    auto tif = openTIFF(path);
    TIFF* t = tif.get();
    ImageProperties p;
    p.format = ImageFormat::tiff;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    p.pixelWidth = static_cast<int>(std::min<std::uint32_t>(width, 0x7FFFFFFF));
    p.pixelHeight = static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
    std::uint16_t orientation = 1, bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG,
                  format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    p.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    p.bitsPerComponent = bits == 16 ? 16 : 8;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    bool associated = false;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra) {
        p.hasAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
        associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        p.iccProfile.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLength);
    if (!sink)
        return p;
    checkSize(width, height);
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK) && spp >= 1;
    const bool direct = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                        (bits == 8 || bits == 16) && (rgb || grey) && spp <= 8;
    if (direct) {
        const bool sixteen = bits == 16;
        const int colour = rgb ? 3 : 1;
        const bool alpha = p.hasAlpha && spp > colour;
        const tmsize_t scanline = TIFFScanlineSize(t);
        const std::size_t bytesPerSample = sixteen ? 2 : 1;
        if (scanline < static_cast<tmsize_t>(static_cast<std::size_t>(w) * spp * bytesPerSample))
            fail(Kind::corrupt, "The TIFF file is damaged.");
        std::vector<std::uint8_t> line(static_cast<std::size_t>(scanline));
        constexpr int bandRows = 32;
        const std::size_t stride = static_cast<std::size_t>(w) * 4 * bytesPerSample;
        std::vector<std::uint8_t> band(stride * bandRows);
        sink->start(p, w, h, sixteen);
        auto convert = [&](auto* out, const auto* in, auto maxValue) {
            for (int x = 0; x < w; ++x, in += spp, out += 4) {
                const auto a = alpha ? in[colour] : maxValue;
                for (int c = 0; c < 3; ++c) {
                    auto v = in[rgb ? c : 0];
                    if (associated && alpha && a > 0) // stored premultiplied: make it straight
                        v = static_cast<decltype(v)>(std::min<double>(maxValue, static_cast<double>(v) * maxValue / a + 0.5));
                    out[c] = v;
                }
                out[3] = a;
            }
        };
        for (int y = 0; y < h;) {
            const int n = std::min(bandRows, h - y);
            for (int i = 0; i < n; ++i) {
                if (TIFFReadScanline(t, line.data(), static_cast<std::uint32_t>(y + i), 0) < 0)
                    fail(Kind::corrupt, "The TIFF file is damaged.");
                std::uint8_t* out = band.data() + stride * static_cast<std::size_t>(i);
                if (sixteen)
                    convert(reinterpret_cast<std::uint16_t*>(out), reinterpret_cast<const std::uint16_t*>(line.data()), std::uint16_t{65535});
                else
                    convert(out, line.data(), std::uint8_t{255});
            }
            sink->rows(band.data(), stride, y, n);
            y += n;
        }
        return p;
    }
    // Everything else (palette, YCbCr, tiles, planar, 1-bit…) through libtiff's RGBA reader, 8 bits.
    // Ask for the orientation of the file's own group so that libtiff flips nothing: the sink
    // applies the orientation once, like every other format's.
    static constexpr int group[9] = {1, 1, 2, 3, 4, 1, 2, 3, 4};
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), group[p.orientation], 0))
        fail(Kind::unsupported, "This kind of TIFF file is not supported.");
    p.bitsPerComponent = 8;
    sink->start(p, w, h, false);
    sink->rows(raster.data(), static_cast<std::size_t>(w) * 4, 0, h);
    return p;
}

// MARK: - HEIF

struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

ImageProperties decodeHEIF(const std::filesystem::path& path, RowSink* sink)
{
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx)
        fail(Kind::unreadable, "The HEIF reader could not be created.");
    heif_context_set_maximum_image_size_limit(ctx.get(), 1'000'000);
    requireRegularFile(path);
    heif_error err = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
    if (err.code != heif_error_Ok)
        fail(Kind::corrupt, std::string("The HEIF file could not be read: ") + err.message);
    heif_image_handle* rawHandle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &rawHandle);
    if (err.code != heif_error_Ok || !rawHandle)
        fail(Kind::corrupt, "The HEIF file has no image.");
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    ImageProperties p;
    p.format = ImageFormat::heif;
    p.pixelWidth = heif_image_handle_get_width(handle.get());
    p.pixelHeight = heif_image_handle_get_height(handle.get());
    p.hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
    const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    p.bitsPerComponent = lumaBits > 8 ? 16 : 8;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        if (size > 0 && size < (64u << 20)) {
            p.iccProfile.resize(size);
            if (heif_image_handle_get_raw_color_profile(handle.get(), p.iccProfile.data()).code != heif_error_Ok)
                p.iccProfile.clear();
        }
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        const heif_error nclxError = heif_image_handle_get_nclx_color_profile(handle.get(), &nclx);
        if (nclxError.code == heif_error_Ok && nclx && nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1)
            p.iccProfile = colorspace::iccProfile(ColorSpace::displayP3);
        if (nclx) // libheif may hand out the record even with an error (unknown values)
            heif_nclx_color_profile_free(nclx);
    }
    if (!sink)
        return p;
    checkSize(static_cast<std::uint64_t>(std::max(0, p.pixelWidth)), static_cast<std::uint64_t>(std::max(0, p.pixelHeight)));
    const bool sixteen = lumaBits > 8;
    heif_image* rawImage = nullptr;
    err = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            sixteen ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, nullptr);
    if (err.code != heif_error_Ok || !rawImage)
        fail(Kind::corrupt, std::string("The HEIF image could not be decoded: ") + err.message);
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || stride < w * 4 * (sixteen ? 2 : 1))
        fail(Kind::corrupt, "The HEIF image could not be decoded.");
    p.pixelWidth = w;
    p.pixelHeight = h;
    sink->start(p, w, h, sixteen);
    if (sixteen) {
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        const std::uint32_t maxValue = bits > 0 && bits < 16 ? (1u << bits) - 1 : 65535;
        const std::size_t outStride = static_cast<std::size_t>(w) * 8;
        std::vector<std::uint16_t> band(static_cast<std::size_t>(w) * 4 * 32);
        for (int y = 0; y < h;) {
            const int n = std::min(32, h - y);
            for (int i = 0; i < n; ++i) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(plane + static_cast<std::size_t>(y + i) * static_cast<std::size_t>(stride));
                std::uint16_t* out = band.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(w) * 4;
                for (int k = 0; k < w * 4; ++k)
                    out[k] = static_cast<std::uint16_t>((std::min<std::uint32_t>(in[k], maxValue) * 65535u + maxValue / 2) / maxValue);
            }
            sink->rows(band.data(), outStride, y, n);
            y += n;
        }
    } else {
        sink->rows(plane, static_cast<std::size_t>(stride), 0, h);
    }
    return p;
}

// MARK: - WebP

ImageProperties decodeWebP(const std::filesystem::path& path, RowSink* sink)
{
    const std::vector<std::uint8_t> data = readWhole(path);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        fail(Kind::corrupt, "The WebP file is damaged.");
    ImageProperties p;
    p.format = ImageFormat::webp;
    p.pixelWidth = features.width;
    p.pixelHeight = features.height;
    p.hasAlpha = features.has_alpha;
    WebPData webpData{data.data(), data.size()};
    if (WebPDemuxer* demux = WebPDemux(&webpData)) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
            p.iccProfile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
            p.orientation = exifOrientation({chunk.chunk.bytes, chunk.chunk.size});
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        WebPDemuxDelete(demux);
    }
    if (!sink)
        return p;
    if (features.has_animation)
        fail(Kind::unsupported, "Animated WebP files are not supported.");
    checkSize(static_cast<std::uint64_t>(std::max(0, p.pixelWidth)), static_cast<std::uint64_t>(std::max(0, p.pixelHeight)));
    const std::size_t stride = static_cast<std::size_t>(p.pixelWidth) * 4;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(p.pixelHeight));
    if (!WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(), pixels.size(), static_cast<int>(stride)))
        fail(Kind::corrupt, "The WebP image could not be decoded.");
    sink->start(p, p.pixelWidth, p.pixelHeight, false);
    sink->rows(pixels.data(), stride, 0, p.pixelHeight);
    return p;
}

// MARK: - JPEG XL

ImageProperties decodeJXL(const std::filesystem::path& path, RowSink* sink)
{
    const std::vector<std::uint8_t> data = readWhole(path);
    struct Deleter {
        void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
    };
    std::unique_ptr<JxlDecoder, Deleter> dec(JxlDecoderCreate(nullptr));
    if (!dec)
        fail(Kind::unreadable, "The JPEG XL reader could not be created.");
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING;
    if (sink)
        events |= JXL_DEC_FULL_IMAGE;
    if (JxlDecoderSubscribeEvents(dec.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
        fail(Kind::corrupt, "The JPEG XL file is damaged.");
    JxlDecoderCloseInput(dec.get());
    ImageProperties p;
    p.format = ImageFormat::jpegXL;
    JxlBasicInfo info{};
    bool sixteen = false;
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    for (int steps = 0; steps < 64; ++steps) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
            p.pixelWidth = static_cast<int>(std::min<std::uint32_t>(info.xsize, 0x7FFFFFFF));
            p.pixelHeight = static_cast<int>(std::min<std::uint32_t>(info.ysize, 0x7FFFFFFF));
            p.hasAlpha = info.alpha_bits > 0;
            sixteen = info.bits_per_sample > 8;
            p.bitsPerComponent = sixteen ? 16 : 8;
            format.data_type = sixteen ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            if (sink)
                checkSize(info.xsize, info.ysize);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            std::size_t size = 0;
            if (JxlDecoderGetICCProfileSize(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS && size > 0 &&
                size < (64u << 20)) {
                p.iccProfile.resize(size);
                if (JxlDecoderGetColorAsICCProfile(dec.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA, p.iccProfile.data(), size) != JXL_DEC_SUCCESS)
                    p.iccProfile.clear();
            }
            if (!sink)
                return p;
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS)
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
            if (size != static_cast<std::size_t>(p.pixelWidth) * static_cast<std::size_t>(p.pixelHeight) * 4 * (sixteen ? 2 : 1))
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
            pixels.resize(size);
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), size) != JXL_DEC_SUCCESS)
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
            if (!sink || pixels.empty())
                break;
            const std::size_t stride = static_cast<std::size_t>(p.pixelWidth) * 4 * (sixteen ? 2 : 1);
            sink->start(p, p.pixelWidth, p.pixelHeight, sixteen);
            sink->rows(pixels.data(), stride, 0, p.pixelHeight);
            return p;
        } else {
            fail(Kind::corrupt, "The JPEG XL file is damaged.");
        }
    }
    if (sink)
        fail(Kind::corrupt, "The JPEG XL file is damaged.");
    return p;
}

// MARK: - GIF and BMP (Qt's readers)

// The size Qt's GIF reader decodes: the logical screen, whatever the size of the frame inside it
// (a 35-byte file may name an 11000 × 11000 screen around a single pixel); a screen side of 0
// takes the first frame's reach. Nothing when the header cannot be read.
std::optional<QSize> gifDecodedSize(const QByteArray& head)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
    const auto n = static_cast<std::size_t>(head.size());
    auto u16 = [&](std::size_t at) { return static_cast<int>(b[at] | (b[at + 1] << 8)); };
    if (n < 13)
        return std::nullopt;
    const int screenWidth = u16(6), screenHeight = u16(8);
    if (screenWidth > 0 && screenHeight > 0)
        return QSize(screenWidth, screenHeight);
    std::size_t at = 13;
    if (b[10] & 0x80)
        at += 3u << ((b[10] & 7) + 1); // the global colour table
    while (at < n) {
        if (b[at] == 0x21) { // an extension: its label, then sub-blocks up to an empty one
            at += 2;
            while (at < n && b[at] != 0)
                at += 1u + b[at];
            ++at;
        } else if (b[at] == 0x2C && at + 9 <= n) {
            const int reachX = u16(at + 1) + u16(at + 5), reachY = u16(at + 3) + u16(at + 7);
            return QSize(screenWidth > 0 ? screenWidth : reachX, screenHeight > 0 ? screenHeight : reachY);
        } else {
            break;
        }
    }
    return std::nullopt;
}

ImageProperties decodeQt(const std::filesystem::path& path, ImageFormat format, RowSink* sink)
{
    FilePtr stream = openFile(path);
    QFile file;
    if (!file.open(stream.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        fail(Kind::unreadable, "The file could not be opened.");
    stream.release(); // the QFile closes it
    QImageReader reader(&file, format == ImageFormat::gif ? "gif" : "bmp");
    reader.setAllocationLimit(static_cast<int>(maxDecodePixels * 4 / (1 << 20)));
    QSize size = reader.size();
    if (format == ImageFormat::gif) {
        // Qt reports the frame's size but decodes the whole screen: every cap and the reduction
        // go by what will be decoded.
        if (const auto decoded = gifDecodedSize(file.peek(1 << 16)))
            size = *decoded;
    }
    ImageProperties p;
    p.format = format;
    p.pixelWidth = size.width();
    p.pixelHeight = size.height();
    if (!size.isValid())
        fail(Kind::corrupt, "The image file is damaged.");
    if (!sink)
        return p;
    checkSize(static_cast<std::uint64_t>(size.width()), static_cast<std::uint64_t>(size.height()));
    QImage image = reader.read();
    if (image.isNull())
        fail(Kind::corrupt, "The image file is damaged.");
    p.hasAlpha = image.hasAlphaChannel();
    image.convertTo(QImage::Format_RGBA8888); // in place where it can: a large screen is not held twice
    p.pixelWidth = image.width();
    p.pixelHeight = image.height();
    sink->start(p, image.width(), image.height(), false);
    sink->rows(image.constBits(), static_cast<std::size_t>(image.bytesPerLine()), 0, image.height());
    return p;
}

ImageProperties run(const std::filesystem::path& path, RowSink* sink)
{
    std::uint8_t prefix[32] = {};
    std::size_t got = 0;
    {
        FilePtr file = openFile(path);
        got = std::fread(prefix, 1, sizeof prefix, file.get());
    }
    switch (detectFormat({prefix, got})) {
    case ImageFormat::jpeg:
        return decodeJPEG(path, sink);
    case ImageFormat::png:
        return decodePNG(path, sink);
    case ImageFormat::tiff:
        return decodeTIFF(path, sink);
    case ImageFormat::heif:
        return decodeHEIF(path, sink);
    case ImageFormat::webp:
        return decodeWebP(path, sink);
    case ImageFormat::jpegXL:
        return decodeJXL(path, sink);
    case ImageFormat::gif:
        return decodeQt(path, ImageFormat::gif, sink);
    case ImageFormat::bmp:
        return decodeQt(path, ImageFormat::bmp, sink);
    case ImageFormat::unknown:
        break;
    }
    fail(Kind::unsupported, "The file is not an image in a supported format.");
}

// MARK: - Conversion sinks

// Large decode buffers are touched first by many threads at once; with ordinary 4 KiB pages that
// costs one fault per page and the faults contend on the page-table lock. Ask for huge pages on
// the buffer's aligned interior (memory not yet touched, so nothing is copied).
void adviseHugePages(void* data, std::size_t bytes)
{
    constexpr std::uintptr_t huge = 2u << 20;
    if (bytes < 4 * huge)
        return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Where stored pixel (x, y) of a w × h picture lands once turned upright.
inline void orientedPosition(int orientation, int x, int y, int w, int h, int& dx, int& dy)
{
    switch (orientation) {
    case 2: dx = w - 1 - x; dy = y; return;
    case 3: dx = w - 1 - x; dy = h - 1 - y; return;
    case 4: dx = x; dy = h - 1 - y; return;
    case 5: dx = y; dy = x; return;
    case 6: dx = h - 1 - y; dy = x; return;
    case 7: dx = h - 1 - y; dy = w - 1 - x; return;
    case 8: dx = y; dy = w - 1 - x; return;
    default: dx = x; dy = y; return;
    }
}

// Stored row `y` of a w × h picture placed upright: its pixels land on one line of the output,
// from where pixel 0 lands on, a fixed step apart.
template <class T>
void storeOriented(const T* row, int y, int w, int h, int orientation, T* out, int outWidth)
{
    int dx0, dy0, dx1, dy1;
    orientedPosition(orientation, 0, y, w, h, dx0, dy0);
    orientedPosition(orientation, std::min(1, w - 1), y, w, h, dx1, dy1);
    const std::ptrdiff_t step = (static_cast<std::ptrdiff_t>(dy1 - dy0) * outWidth + (dx1 - dx0)) * 4;
    T* target = out + (static_cast<std::ptrdiff_t>(dy0) * outWidth + dx0) * 4;
    for (int x = 0; x < w; ++x, row += 4, target += step)
        std::memcpy(target, row, 4 * sizeof(T));
}

class ConvertingSink : public RowSink {
public:
    void start(const ImageProperties& properties, int width, int height, bool sixteenBit) override
    {
        conversion_ = ProfileConversion::make(properties.iccProfile);
        singleProcessor_ = ThreadPool::usableProcessors() == 1;
        width_ = width;
        height_ = height;
        sixteen_ = sixteenBit;
        begin(properties);
    }

protected:
    virtual void begin(const ImageProperties& properties) = 0;
    void toLinear(const void* row, float* out) const
    {
        if (sixteen_)
            conversion_->toLinear(static_cast<const std::uint16_t*>(row), out, static_cast<std::size_t>(width_));
        else
            conversion_->toLinear(static_cast<const std::uint8_t*>(row), out, static_cast<std::size_t>(width_));
    }
    template <class Body>
    void eachRow(int count, Body body) const
    {
        if (count <= 2 || singleProcessor_) {
            for (int i = 0; i < count; ++i)
                body(i);
            return;
        }
        parallelForRanges(static_cast<std::size_t>(count), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i)
                body(static_cast<int>(i));
        }, 4);
    }

    std::shared_ptr<const ProfileConversion> conversion_;
    int width_ = 0, height_ = 0;
    bool sixteen_ = false;
    bool singleProcessor_ = false; // pool jobs would only share the decoder's processor
};

class LinearSink final : public ConvertingSink {
public:
    explicit LinearSink(bool orient) : orient_(orient) {}
    Image image;

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        count = std::min(count, height_ - first);
        if (count <= 0)
            return;
        if (orientation_ == 1) {
            // Straight into the output, past the caches: it is read again only much later.
            eachRow(count, [&](int i) {
                const void* row = bytes + stride * static_cast<std::size_t>(i);
                if (sixteen_)
                    toLinear(row, image.row(first + i));
                else
                    conversion_->toLinearStreaming(static_cast<const std::uint8_t*>(row), image.row(first + i), static_cast<std::size_t>(width_));
            });
            return;
        }
        // Turned: convert the band, then place it column block by column block so that the
        // rows of the band land side by side in the output.
        const std::size_t rowFloats = static_cast<std::size_t>(width_) * 4;
        band_.resize(rowFloats * static_cast<std::size_t>(count));
        eachRow(count, [&](int i) { toLinear(bytes + stride * static_cast<std::size_t>(i), band_.data() + rowFloats * static_cast<std::size_t>(i)); });
        // Stored pixel (x, first + i) lands at base + x·stepX + i·stepY: the band's pixels of one
        // column sit side by side in the output, written past the caches.
        int dx0, dy0, dx1, dy1, dx2, dy2;
        orientedPosition(orientation_, 0, first, width_, height_, dx0, dy0);
        orientedPosition(orientation_, std::min(1, width_ - 1), first, width_, height_, dx1, dy1);
        orientedPosition(orientation_, 0, std::min(first + 1, height_ - 1), width_, height_, dx2, dy2);
        const std::ptrdiff_t outWidth = image.width();
        const std::ptrdiff_t stepX = ((dy1 - dy0) * outWidth + (dx1 - dx0)) * 4;
        const std::ptrdiff_t stepY = ((dy2 - dy0) * outWidth + (dx2 - dx0)) * 4;
        float* base = image.data() + (dy0 * outWidth + dx0) * 4;
        const float* band = band_.data();
        auto place = [&, count](std::size_t b, std::size_t e) {
            for (std::size_t x = b; x < e; ++x) {
                float* target = base + static_cast<std::ptrdiff_t>(x) * stepX;
                const float* source = band + x * 4;
                for (int i = 0; i < count; ++i, target += stepY, source += rowFloats)
                    _mm_stream_ps(target, _mm_loadu_ps(source));
            }
            _mm_sfence();
        };
        if (singleProcessor_)
            place(0, static_cast<std::size_t>(width_));
        else
            parallelForRanges(static_cast<std::size_t>(width_), place, 256);
    }

private:
    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        const bool swap = orientation_ >= 5;
        image = Image(swap ? height_ : width_, swap ? width_ : height_);
        adviseHugePages(image.data(), image.pixelCount() * 4 * sizeof(float));
    }
    bool orient_;
    int orientation_ = 1;
    std::vector<float> band_;
};

class SRGB8Sink final : public ConvertingSink {
public:
    explicit SRGB8Sink(bool orient) : orient_(orient) {}
    Bitmap8 bitmap;

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        eachRow(count, [&](int i) {
            const int y = first + i;
            if (y >= height_)
                return;
            const void* in = bytes + stride * static_cast<std::size_t>(i);
            thread_local std::vector<std::uint8_t> buffer;
            std::uint8_t* target = orientation_ == 1 && !sixteen_ ? bitmap.row(y) : nullptr;
            if (!target) {
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                target = buffer.data();
            }
            if (sixteen_) {
                thread_local std::vector<float> linear;
                linear.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(in, linear.data());
                linearToOutput8(linear.data(), target, static_cast<std::size_t>(width_), ColorSpace::sRGB);
            } else {
                conversion_->toSRGB8(static_cast<const std::uint8_t*>(in), target, static_cast<std::size_t>(width_));
            }
            if (orientation_ != 1)
                storeOriented(target, y, width_, height_, orientation_, bitmap.pixels.data(), bitmap.width);
            else if (target != bitmap.row(y))
                std::memcpy(bitmap.row(y), target, static_cast<std::size_t>(width_) * 4);
        });
    }

private:
    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        const bool swap = orientation_ >= 5;
        bitmap = Bitmap8::uninitialized(swap ? height_ : width_, swap ? width_ : height_, ColorSpace::sRGB);
        adviseHugePages(bitmap.pixels.data(), bitmap.pixels.size());
    }
    bool orient_;
    int orientation_ = 1;
};

// The Lanczos-3 reduction of a picture whose content spans less than its pixel count: a
// DCT-scaled JPEG whose size is no whole number of blocks comes out ceil(size × scale) pixels
// wide, its last pixel made from a partial block, so its content spans only size × scale pixels.
// OrderedDownscaler maps whole pixel counts, which would stretch the picture by the missing
// fraction (two thirds of an output pixel at the far edge); this maps [0, extent) onto the target.
// Used only for such decodes, which are small: the horizontally filtered rows are kept until no
// target row needs them.
class ExtentDownscaler {
public:
    ExtentDownscaler(int sourceWidth, int sourceHeight, double extentWidth, double extentHeight, int targetWidth, int targetHeight)
        : tw_(targetWidth), th_(targetHeight), horizontal_(taps(sourceWidth, extentWidth, targetWidth)),
          vertical_(taps(sourceHeight, extentHeight, targetHeight)), rows_(static_cast<std::size_t>(sourceHeight))
    {
    }

    /// Source row `y`, `sourceWidth` RGBA floats; different rows may be given from different
    /// threads at once.
    void setRow(int y, const float* rgba)
    {
        if (y < 0 || static_cast<std::size_t>(y) >= rows_.size() || y < vertical_.first[static_cast<std::size_t>(std::min(next_, th_ - 1))])
            return; // no target row needs it
        std::vector<float>& out = rows_[static_cast<std::size_t>(y)];
        out.assign(static_cast<std::size_t>(tw_) * 4, 0.0f);
        for (int i = 0; i < tw_; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const float* w = &horizontal_.weights[k * horizontal_.width];
            const float* in = rgba + static_cast<std::size_t>(horizontal_.first[k]) * 4;
            float* o = &out[k * 4];
            for (int t = 0; t < horizontal_.count[k]; ++t, in += 4)
                for (int c = 0; c < 4; ++c)
                    o[c] += w[t] * in[c];
        }
    }

    /// Every source row above `rowsGiven` was given: makes the target rows they complete.
    void flush(int rowsGiven, const imagescale::OrderedDownscaler::Output& output)
    {
        std::vector<float> row(static_cast<std::size_t>(tw_) * 4);
        for (; next_ < th_; ++next_) {
            const auto r = static_cast<std::size_t>(next_);
            const int first = vertical_.first[r], count = vertical_.count[r];
            if (first + count > rowsGiven)
                break;
            std::fill(row.begin(), row.end(), 0.0f);
            for (int t = 0; t < count; ++t) {
                const float w = vertical_.weights[r * vertical_.width + static_cast<std::size_t>(t)];
                const std::vector<float>& in = rows_[static_cast<std::size_t>(first + t)];
                if (in.empty())
                    fail(Kind::corrupt, "The image file is damaged.");
                for (std::size_t i = 0; i < row.size(); ++i)
                    row[i] += w * in[i];
            }
            for (std::size_t i = 3; i < row.size(); i += 4)
                row[i] = row[i] > 0.0f ? (row[i] < 1.0f ? row[i] : 1.0f) : 0.0f; // NaN → 0
            output(next_, row.data());
            // Rows above the next target row's window are done with.
            const int keep = next_ + 1 < th_ ? vertical_.first[r + 1] : static_cast<int>(rows_.size());
            for (int y = first; y < keep; ++y)
                std::vector<float>().swap(rows_[static_cast<std::size_t>(y)]);
        }
    }

    bool isComplete() const { return next_ >= th_; }

private:
    struct Taps {
        std::size_t width = 0; // weights per target sample
        std::vector<int> first, count;
        std::vector<float> weights;
    };

    static double lanczos3(double x)
    {
        x = std::fabs(x);
        if (x < 1e-9)
            return 1.0;
        if (x >= 3.0)
            return 0.0;
        const double px = M_PI * x;
        return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    }

    // Target sample i's window over `source` samples whose content spans `extent`.
    static Taps taps(int source, double extent, int target)
    {
        Taps k;
        const double scale = target / extent;
        const double filterScale = std::min(1.0, scale); // widened when reducing
        const double support = 3.0 / filterScale;
        k.width = static_cast<std::size_t>(std::ceil(2 * support)) + 1;
        k.first.resize(static_cast<std::size_t>(target));
        k.count.resize(static_cast<std::size_t>(target));
        k.weights.assign(k.width * static_cast<std::size_t>(target), 0.0f);
        std::vector<double> w(k.width);
        for (int i = 0; i < target; ++i) {
            const auto at = static_cast<std::size_t>(i);
            const double centre = (i + 0.5) / scale - 0.5;
            const int lo = std::clamp(static_cast<int>(std::floor(centre - support)) + 1, 0, source - 1);
            const int hi = std::clamp(static_cast<int>(std::ceil(centre + support)) - 1, lo, source - 1);
            const int n = std::min(hi - lo + 1, static_cast<int>(k.width));
            double sum = 0;
            for (int t = 0; t < n; ++t)
                sum += w[static_cast<std::size_t>(t)] = lanczos3((lo + t - centre) * filterScale);
            k.first[at] = lo;
            k.count[at] = n;
            for (int t = 0; t < n; ++t)
                k.weights[at * k.width + static_cast<std::size_t>(t)] = static_cast<float>(sum != 0 ? w[static_cast<std::size_t>(t)] / sum : t == 0);
        }
        return k;
    }

    int tw_, th_;
    Taps horizontal_, vertical_;
    std::vector<std::vector<float>> rows_; // horizontally filtered source rows still needed
    int next_ = 0;                         // the next target row to make
};

// Reduces while decoding: each band is converted to linear floats and filtered horizontally at
// once, and each target row is made as soon as its source rows are in, so only a ring of narrow
// rows is kept. The target rows go straight into the result, turned upright, either as linear
// floats or as 8-bit sRGB.
class ReducingSink final : public ConvertingSink {
public:
    ReducingSink(int maxPixel, bool orient, bool toSRGB8) : maxPixel_(maxPixel), orient_(orient), toSRGB8_(toSRGB8) {}
    int minimumLongEdge() const override { return maxPixel_; }
    bool convertsInline() const override { return true; }

    void rows(const void* data, std::size_t stride, int first, int count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        count = std::min(count, height_ - first);
        if (extentScaler_) {
            eachRow(count, [&](int i) {
                thread_local std::vector<float> buffer;
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(bytes + stride * static_cast<std::size_t>(i), buffer.data());
                extentScaler_->setRow(first + i, buffer.data());
            });
            extentScaler_->flush(first + std::max(0, count), output_);
            return;
        }
        for (int done = 0; done < count;) {
            const int n = std::min(scaler_->band(), count - done);
            const int top = first + done;
            auto reduce = [&](int i) {
                thread_local std::vector<float> buffer;
                buffer.resize(static_cast<std::size_t>(width_) * 4);
                toLinear(bytes + stride * static_cast<std::size_t>(done + i), buffer.data());
                scaler_->setRow(top + i, buffer.data());
            };
            // A band of a picture the decoder already made small is converted at once; a large
            // one (a format that cannot reduce while decoding) is spread over the pool.
            if (static_cast<std::size_t>(n) * static_cast<std::size_t>(width_) < (std::size_t(1) << 18) || singleProcessor_) {
                // Two rows at a time share the filter's weight loads.
                const std::size_t floats = static_cast<std::size_t>(width_) * 4;
                pair_.resize(2 * floats);
                int i = 0;
                for (; i + 2 <= n; i += 2) {
                    toLinear(bytes + stride * static_cast<std::size_t>(done + i), pair_.data());
                    toLinear(bytes + stride * static_cast<std::size_t>(done + i + 1), pair_.data() + floats);
                    scaler_->setRows(top + i, pair_.data(), pair_.data() + floats);
                }
                for (; i < n; ++i)
                    reduce(i);
            } else {
                parallelForRanges(static_cast<std::size_t>(n), [&](std::size_t b, std::size_t e) {
                    for (std::size_t i = b; i < e; ++i)
                        reduce(static_cast<int>(i));
                }, 4);
            }
            scaler_->flush(top + n, output_);
            done += n;
        }
    }

    Image finishImage()
    {
        checkComplete();
        return std::move(image_);
    }
    Bitmap8 finishBitmap()
    {
        checkComplete();
        return std::move(bitmap_);
    }

private:
    void checkComplete() const
    {
        if (extentScaler_) {
            if (!extentScaler_->isComplete())
                fail(Kind::corrupt, "The image file is damaged.");
            return;
        }
        if (!scaler_)
            fail(Kind::corrupt, "The image has no pixels.");
        if (!scaler_->isComplete())
            fail(Kind::corrupt, "The image file is damaged.");
    }

    void begin(const ImageProperties& properties) override
    {
        orientation_ = orient_ ? properties.orientation : 1;
        // The target follows the stored size (a DCT-scaled decode may be a pixel short of it).
        int tw = 0, th = 0;
        const bool stored = properties.pixelWidth >= width_ && properties.pixelHeight >= height_;
        imagescale::fitSize(stored ? properties.pixelWidth : width_, stored ? properties.pixelHeight : height_, maxPixel_, tw, th);
        tw = std::clamp(tw, 1, width_);
        th = std::clamp(th, 1, height_);
        // Bands of 16 rows keep the ring of reduced rows in the cache of a core; very wide ones
        // come in larger bands, worth spreading over the pool.
        const double ew = extentWidth_ > 0 ? extentWidth_ : width_, eh = extentHeight_ > 0 ? extentHeight_ : height_;
        if (ew != width_ || eh != height_)
            extentScaler_ = std::make_unique<ExtentDownscaler>(width_, height_, ew, eh, tw, th);
        else
            scaler_ = std::make_unique<imagescale::OrderedDownscaler>(width_, height_, tw, th, width_ >= 4096 ? 64 : 16);
        const bool swap = orientation_ >= 5;
        const int ow = swap ? th : tw, oh = swap ? tw : th;
        if (toSRGB8_)
            bitmap_ = Bitmap8::uninitialized(ow, oh, ColorSpace::sRGB);
        else
            image_ = Image(ow, oh);
        output_ = [this, tw, th](int row, const float* rgba) {
            const auto floats = static_cast<std::size_t>(tw) * 4;
            if (!toSRGB8_) {
                if (orientation_ == 1)
                    std::memcpy(image_.row(row), rgba, floats * sizeof(float));
                else
                    storeOriented(rgba, row, tw, th, orientation_, image_.data(), image_.width());
                return;
            }
            if (orientation_ == 1) {
                linearToOutput8(rgba, bitmap_.row(row), static_cast<std::size_t>(tw), ColorSpace::sRGB);
                return;
            }
            thread_local std::vector<std::uint8_t> encoded;
            encoded.resize(floats);
            linearToOutput8(rgba, encoded.data(), static_cast<std::size_t>(tw), ColorSpace::sRGB);
            storeOriented(encoded.data(), row, tw, th, orientation_, bitmap_.pixels.data(), bitmap_.width);
        };
    }
    int maxPixel_;
    bool orient_;
    bool toSRGB8_;
    int orientation_ = 1;
    std::unique_ptr<imagescale::OrderedDownscaler> scaler_;
    std::unique_ptr<ExtentDownscaler> extentScaler_; // a decode whose content spans less than its pixels
    imagescale::OrderedDownscaler::Output output_;
    std::vector<float> pair_; // two converted rows for the filter
    Image image_;
    Bitmap8 bitmap_;
};

bool needsReduction(const ImageProperties& p, const DecodeOptions& options)
{
    return options.maxPixel && *options.maxPixel > 0 && std::max(p.pixelWidth, p.pixelHeight) > *options.maxPixel;
}

template <class Body>
auto guarded(Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const ImageFileError&) {
        throw;
    } catch (const std::bad_alloc&) {
        fail(Kind::tooLarge, "There is not enough memory to decode the image.");
    } catch (const std::exception& e) {
        fail(Kind::corrupt, std::string("The image could not be decoded: ") + e.what());
    }
}

Image reducedDecode(const std::filesystem::path& path, const DecodeOptions& options)
{
    ReducingSink sink(*options.maxPixel, options.applyOrientation, false);
    run(path, &sink);
    return sink.finishImage();
}

Bitmap8 reducedDecode8(const std::filesystem::path& path, const DecodeOptions& options)
{
    ReducingSink sink(*options.maxPixel, options.applyOrientation, true);
    run(path, &sink);
    return sink.finishBitmap();
}

} // namespace

ImageFormat detectFormat(std::span<const std::uint8_t> b)
{
    auto is = [&](std::size_t offset, const char* text) {
        const std::size_t n = std::strlen(text);
        return b.size() >= offset + n && std::memcmp(b.data() + offset, text, n) == 0;
    };
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ImageFormat::jpeg;
    if (is(0, "\x89PNG\r\n\x1a\n"))
        return ImageFormat::png;
    if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                          (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
        return ImageFormat::tiff;
    if (is(0, "RIFF") && is(8, "WEBP"))
        return ImageFormat::webp;
    if ((b.size() >= 2 && b[0] == 0xFF && b[1] == 0x0A) || is(4, "JXL "))
        return ImageFormat::jpegXL;
    if (is(0, "GIF87a") || is(0, "GIF89a"))
        return ImageFormat::gif;
    if (is(0, "BM"))
        return ImageFormat::bmp;
    if (is(4, "ftyp")) {
        static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (is(8, brand))
                return ImageFormat::heif;
    }
    return ImageFormat::unknown;
}

int exifOrientation(std::span<const std::uint8_t> exif)
{
    std::size_t base = 0;
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0)
        base = 6;
    const std::uint8_t* d = exif.data() + base;
    const std::size_t n = exif.size() - base;
    if (n < 8)
        return 1;
    const bool little = d[0] == 'I' && d[1] == 'I';
    if (!little && !(d[0] == 'M' && d[1] == 'M'))
        return 1;
    auto u16 = [&](std::size_t o) -> std::uint32_t { return little ? d[o] | (d[o + 1] << 8) : (d[o] << 8) | d[o + 1]; };
    auto u32 = [&](std::size_t o) -> std::uint32_t {
        return little ? d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (static_cast<std::uint32_t>(d[o + 3]) << 24)
                      : (static_cast<std::uint32_t>(d[o]) << 24) | (d[o + 1] << 16) | (d[o + 2] << 8) | d[o + 3];
    };
    if (u16(2) != 42)
        return 1;
    const std::size_t ifd = u32(4);
    if (ifd < 8 || ifd + 2 > n)
        return 1;
    const std::size_t count = u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (e + 12 > n)
            return 1;
        if (u16(e) == 0x0112) {
            // Writers differ in the integer type they store it as: any of them holds the value
            // (the first one when there are several), inline or, when it does not fit, at the
            // offset the entry gives.
            const std::uint32_t type = u16(e + 2);
            const std::uint32_t count = u32(e + 4);
            std::size_t size = 0;
            switch (type) {
            case 1: case 6: size = 1; break;   // BYTE, SBYTE
            case 3: case 8: size = 2; break;   // SHORT, SSHORT
            case 4: case 9: size = 4; break;   // LONG, SLONG
            case 16: case 17: size = 8; break; // LONG8, SLONG8
            default: return 1;
            }
            if (count == 0)
                return 1;
            std::size_t at = e + 8;
            if (count > 4 / size) {
                at = u32(e + 8);
                if (at < 8 || at > n || n - at < size)
                    return 1;
            }
            std::int64_t value = 0;
            switch (size) {
            case 1: value = type == 6 ? static_cast<std::int8_t>(d[at]) : d[at]; break;
            case 2: value = type == 8 ? static_cast<std::int16_t>(u16(at)) : u16(at); break;
            case 4: value = type == 9 ? static_cast<std::int32_t>(u32(at)) : u32(at); break;
            default: {
                const std::uint64_t low = u32(at + (little ? 0 : 4)), high = u32(at + (little ? 4 : 0));
                value = static_cast<std::int64_t>((high << 32) | low);
                break;
            }
            }
            return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}

std::optional<ImageProperties> readProperties(const std::filesystem::path& path) noexcept
{
    try {
        ImageProperties p = run(path, nullptr);
        if (p.pixelWidth < 0 || p.pixelHeight < 0)
            return std::nullopt;
        return p;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// A whole decode given a long-edge limit is reduced to it: a file whose decoded size differs
// from the size its header gave never comes out larger than asked.
Image fitted(Image image, const DecodeOptions& options)
{
    if (!options.maxPixel || *options.maxPixel <= 0 || std::max(image.width(), image.height()) <= *options.maxPixel)
        return image;
    int tw = 0, th = 0;
    imagescale::fitSize(image.width(), image.height(), *options.maxPixel, tw, th);
    return imagescale::downscale(image, tw, th);
}

Bitmap8 fitted(Bitmap8 bitmap, const DecodeOptions& options)
{
    if (!options.maxPixel || *options.maxPixel <= 0 || std::max(bitmap.width, bitmap.height) <= *options.maxPixel)
        return bitmap;
    return bitmap8(fitted(imageFromBitmap(bitmap), options), ColorSpace::sRGB);
}

} // namespace

Image decodeLinear(const std::filesystem::path& path, const DecodeOptions& options)
{
    return guarded([&] {
        if (options.maxPixel && *options.maxPixel > 0) {
            const auto properties = readProperties(path);
            if (properties && needsReduction(*properties, options))
                return reducedDecode(path, options);
        }
        LinearSink sink(options.applyOrientation);
        run(path, &sink);
        if (sink.image.isEmpty())
            fail(Kind::corrupt, "The image has no pixels.");
        return fitted(std::move(sink.image), options);
    });
}

Bitmap8 decodeSRGB8(const std::filesystem::path& path, const DecodeOptions& options)
{
    return guarded([&] {
        if (options.maxPixel && *options.maxPixel > 0) {
            const auto properties = readProperties(path);
            if (properties && needsReduction(*properties, options))
                return reducedDecode8(path, options);
        }
        SRGB8Sink sink(options.applyOrientation);
        run(path, &sink);
        if (sink.bitmap.isEmpty())
            fail(Kind::corrupt, "The image has no pixels.");
        return fitted(std::move(sink.bitmap), options);
    });
}

Bitmap8 thumbnail(const std::filesystem::path& path, int maxPixel)
{
    DecodeOptions options;
    options.applyOrientation = true;
    options.maxPixel = std::max(1, maxPixel);
    return decodeSRGB8(path, options);
}

namespace {

template <class T>
Image imageFrom(const BitmapOf<T>& bitmap)
{
    Image image(bitmap.width, bitmap.height);
    const auto conversion = ProfileConversion::forSpace(bitmap.space);
    parallelForRanges(static_cast<std::size_t>(bitmap.height), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            conversion->toLinear(bitmap.row(static_cast<int>(y)), image.row(static_cast<int>(y)), static_cast<std::size_t>(bitmap.width));
    }, 16);
    return image;
}

} // namespace

Image imageFromBitmap(const Bitmap8& bitmap) { return imageFrom(bitmap); }
Image imageFromBitmap(const Bitmap16& bitmap) { return imageFrom(bitmap); }

Bitmap8 bitmap8(const Image& image, ColorSpace space)
{
    Bitmap8 out = Bitmap8::uninitialized(image.width(), image.height(), space);
    adviseHugePages(out.pixels.data(), out.pixels.size());
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            linearToOutput8(image.row(static_cast<int>(y)), out.row(static_cast<int>(y)), static_cast<std::size_t>(image.width()), space);
    }, 16);
    return out;
}

Bitmap16 bitmap16(const Image& image, ColorSpace space)
{
    Bitmap16 out = Bitmap16::uninitialized(image.width(), image.height(), space);
    adviseHugePages(out.pixels.data(), out.pixels.size() * sizeof(std::uint16_t));
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            linearToOutput16(image.row(static_cast<int>(y)), out.row(static_cast<int>(y)), static_cast<std::size_t>(image.width()), space);
    }, 16);
    return out;
}

} // namespace kestrune::imagefile
