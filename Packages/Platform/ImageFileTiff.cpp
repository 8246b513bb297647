// TIFF files through libtiff: 8/16-bit RGB and grey strips read directly, everything else
// through libtiff's RGBA reader.

#include "Platform/ImageFileCodecs.hpp"

#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdarg>

namespace kestrune::imagefile::detail {

namespace {

// Closes the handle, and with it the descriptor that openTIFF gave it, however decodeTIFF is left.
struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};

// Serves errors and warnings alike. The nonzero return tells libtiff that the message is dealt
// with, so it does not go on to the global handler.
int tiffErrorHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::unique_ptr<TIFF, TiffCloser> openTIFF(const std::filesystem::path& path)
{
    // The global handlers belong to the whole process, so they are cleared once; a static
    // initialiser runs a single time even when several threads arrive together.
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // No single allocation by libtiff may pass 512 << 20 = 536,870,912 bytes, so a header that
    // declares an enormous strip makes the read fail instead of using up memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 512 << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffErrorHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffErrorHandler, nullptr);
    const int fd = openDescriptor(path);
    // The "m" turns memory mapping off, so the file is read through the descriptor. On success the
    // handle owns the descriptor; on failure it is still ours and has to be closed here.
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        ::close(fd);
    if (!tif)
        fail(Kind::corrupt, "The TIFF file could not be read.");
    return std::unique_ptr<TIFF, TiffCloser>(tif);
}

} // namespace

ImageProperties decodeTIFF(const std::filesystem::path& path, RowSink* sink)
{
    auto tif = openTIFF(path);
    TIFF* t = tif.get();
    ImageProperties p;
    p.format = ImageFormat::tiff;
    std::uint32_t width = 0, height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    // A width or height above the largest int is clamped so that the cast cannot turn negative.
    // The unclamped values go to checkSize before any pixel is read.
    p.pixelWidth = static_cast<int>(std::min<std::uint32_t>(width, 0x7FFFFFFF));
    p.pixelHeight = static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF));
    std::uint16_t orientation = 1, bits = 8, spp = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG,
                  format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    // Has no library default: a file without this tag keeps the RGB set above.
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    // Anything outside 1 to 8 becomes 1. The group table further down is indexed with this value,
    // so the range must hold.
    p.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    p.bitsPerComponent = bits == 16 ? 16 : 8;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    bool associated = false;
    // Just the first extra sample is looked at, because the direct path takes alpha from the
    // sample right after the colour. Associated means that the colour is stored multiplied by
    // alpha.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra) {
        p.hasAlpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
        associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        p.iccProfile.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + iccLength);
    // Without a sink the caller wants the properties alone, so the size check and the decoding are
    // skipped.
    if (!sink)
        return p;
    checkSize(width, height);
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    const bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
    const bool grey = (photometric == PHOTOMETRIC_MINISBLACK) && spp >= 1;
    // Whole rows of interleaved unsigned samples are what the loop below can step through; a file
    // that misses one of these conditions takes the RGBA reader instead.
    const bool direct = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
                        (bits == 8 || bits == 16) && (rgb || grey) && spp <= 8;
    if (direct) {
        const bool sixteen = bits == 16;
        const int colour = rgb ? 3 : 1;
        const bool alpha = p.hasAlpha && spp > colour;
        const tmsize_t scanline = TIFFScanlineSize(t);
        const std::size_t bytesPerSample = sixteen ? 2 : 1;
        // The converter reads w × spp samples from a line, so a shorter scanline would be overrun.
        // At 100 pixels, 4 samples and 16 bits a line needs 800 bytes.
        if (scanline < static_cast<tmsize_t>(static_cast<std::size_t>(w) * spp * bytesPerSample))
            fail(Kind::corrupt, "The TIFF file is damaged.");
        std::vector<std::uint8_t> line(static_cast<std::size_t>(scanline));
        constexpr int bandRows = 32;
        const std::size_t stride = static_cast<std::size_t>(w) * 4 * bytesPerSample;
        std::vector<std::uint8_t> band(stride * bandRows);
        sink->start(p, w, h, sixteen);
        // Turns one line into four samples a pixel for either sample width. Grey is repeated into
        // the three colours, a missing alpha becomes the maximum, and further extra samples are
        // stepped over by spp.
        auto convert = [&](auto* out, const auto* in, auto maxValue) {
            for (int x = 0; x < w; ++x, in += spp, out += 4) {
                const auto a = alpha ? in[colour] : maxValue;
                for (int c = 0; c < 3; ++c) {
                    auto v = in[rgb ? c : 0];
                    // With 8 bits, v = 64 and a = 128 give 64 × 255 / 128 + 0.5 = 128. A colour
                    // larger than its alpha is capped at the maximum, and alpha 0 is left alone to
                    // avoid dividing by it.
                    if (associated && alpha && a > 0) // stored premultiplied: make it straight
                        v = static_cast<decltype(v)>(std::min<double>(maxValue, static_cast<double>(v) * maxValue / a + 0.5));
                    out[c] = v;
                }
                out[3] = a;
            }
        };
        // Rows go out in bands of up to 32, top of the file first: a height of 70 gives 32, 32 and
        // 6. Lines are read in rising order, which compressed strips need.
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
    // Orientation 6, for example, asks for group 2, whose corner is the same, so the raster keeps
    // the file's row and column order.
    if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), group[p.orientation], 0))
        fail(Kind::unsupported, "This kind of TIFF file is not supported.");
    // The raster has 8 bits a sample whatever the file held, so a 16-bit file that came this way
    // must no longer be announced as 16.
    p.bitsPerComponent = 8;
    sink->start(p, w, h, false);
    sink->rows(raster.data(), static_cast<std::size_t>(w) * 4, 0, h);
    return p;
}

} // namespace kestrune::imagefile::detail
