/*
 * Turns 8-bit or 16-bit RGBA bitmaps into JPEG, PNG, TIFF or HEIC bytes in memory, with colour
 * profile and optional metadata, and saves them to disk. encode checks the bitmap, changes its
 * depth where the format needs it and hands it to that format's encoder; write passes the finished
 * bytes to an atomic file write. JPEG, PNG and HEIC take their metadata while the file is being
 * built, whereas a TIFF gets it in a second pass through exiv2. PNG and TIFF compress pieces on
 * the thread pool and join them in order. Failures found here are reported as ImageWriteError.
 */
#include "Platform/ImageWriter.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/Files.hpp"
#include "Platform/HeicGrid.hpp"
#include "Platform/ThreadPool.hpp"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string_view>

namespace kestrune::imagewriter {

namespace {

// Marked as not returning, so functions with a result can end in it without a return statement.
[[noreturn]] void fail(const std::string& message) { throw ImageWriteError(message); }

// Looks only at the fourth sample of each pixel and stops at the first one below full. The answer
// decides whether PNG and TIFF store three or four channels and which of the two HEIC encoders
// runs.
template <class T>
bool isOpaque(const BitmapOf<T>& b)
{
    constexpr T full = static_cast<T>(~T{0});
    const std::size_t n = b.pixels.size();
    for (std::size_t i = 3; i < n; i += 4)
        if (b.pixels[i] != full)
            return false;
    return true;
}

// Scales 0–65535 to 0–255, rounding to nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 /
// 65535 = 1 in whole numbers. The largest sum, 16744192, fits easily in 32 bits.
Bitmap8 narrowed(const Bitmap16& b)
{
    Bitmap8 out(b.width, b.height, b.space);
    for (std::size_t i = 0; i < b.pixels.size(); ++i)
        out.pixels[i] = static_cast<std::uint8_t>((b.pixels[i] * 255u + 32767u) / 65535u);
    return out;
}

// 257 is 65535 / 255, so 0 and 255 map exactly to 0 and 65535, and narrowed brings each value back
// unchanged.
Bitmap16 widened(const Bitmap8& b)
{
    Bitmap16 out(b.width, b.height, b.space);
    for (std::size_t i = 0; i < b.pixels.size(); ++i)
        out.pixels[i] = static_cast<std::uint16_t>(b.pixels[i] * 257u);
    return out;
}

// The encoders index rows from width and height alone, so the pixel count is checked against both
// before they run. The sign tests come first because a negative side would turn into a huge
// size_t.
template <class T>
void checkBitmap(const BitmapOf<T>& b)
{
    if (b.width <= 0 || b.height <= 0 || b.pixels.size() != static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height) * 4)
        fail("The picture to write has no pixels.");
}

// The EXIF block of `metadata` without the entries that describe another file's pixels. With
// `upright`, an orientation entry says 1: for files whose pixels are written upright and whose
// readers may follow the container's own transform rather than EXIF (HEIF).
std::string exifBlob(const ImageMetadata& metadata, bool upright = false)
{
    ImageMetadata clean = metadata.withoutImageStructure();
    if (clean.exif().empty())
        return {};
    // Changes an orientation that is present but does not add one: findKey only looks, whereas
    // operator[] on a missing key would create the entry.
    if (upright) {
        auto orientation = clean.exif().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != clean.exif().end())
            clean.exif()["Exif.Image.Orientation"] = std::uint16_t(1);
    }
    Exiv2::Blob blob;
    // Yields the bare EXIF block in little-endian order. The "Exif" prefix a JPEG segment needs is
    // not part of it; encodeJPEG allows 6 bytes for it and jpegEncode puts it in front.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, clean.exif());
    return std::string(blob.begin(), blob.end());
}

std::string xmpPacket(const ImageMetadata& metadata)
{
    if (metadata.xmp().empty())
        return {};
    std::string packet;
    // exiv2 returns 0 on success. If the packet cannot be made, the empty string tells the callers
    // to write no XMP, and the export goes on.
    if (Exiv2::XmpParser::encode(packet, metadata.xmp(), Exiv2::XmpParser::useCompactFormat) != 0)
        return {};
    return packet;
}

// MARK: - JPEG

// The APP13 segment that carries IPTC in JPEG files: "Photoshop 3.0" and an image-resource block.
std::string jpegIptcSegment(const Exiv2::IptcData& iptc)
{
    if (iptc.empty())
        return {};
    const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
    if (irb.size_ <= 0)
        return {};
    // The length 14 is the 13 visible characters plus their terminating zero, which belongs to the
    // segment; without an explicit length the string would end before it.
    return std::string("Photoshop 3.0\0", 14) + std::string(reinterpret_cast<const char*>(irb.pData_), static_cast<std::size_t>(irb.size_));
}

// Owns what libjpeg needs for one file: the compressor, the error handler, the jump target and the
// output buffer. encodeJPEG holds it outside jpegEncode, so after a failure the message can still
// be read and the destructor still cleans up. created guards against destroying a compressor that
// was never set up, and the buffer is released with free because libjpeg allocates it with malloc.
struct JpegWriteState {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~JpegWriteState()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// Stands in for libjpeg's default handler, which would end the process. It finds the state through
// client_data, keeps the formatted message and jumps back into jpegEncode.
void jpegWriteError(j_common_ptr cinfo)
{
    auto* s = reinterpret_cast<JpegWriteState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, s->message);
    std::longjmp(s->jump, 1);
}

// Runs the whole compression and returns false when libjpeg reports an error. setjmp gives 0 on
// the first pass; jpegWriteError later makes it return 1, which leads to the return below.
bool jpegEncode(JpegWriteState& s, const Bitmap8& b, int quality, const std::vector<std::uint8_t>& icc, const std::string& exif,
                const std::string& xmp, const std::string& iptc)
{
    if (setjmp(s.jump))
        return false;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.cinfo.client_data = &s;
    jpeg_mem_dest(&s.cinfo, &s.buffer, &s.size);
    s.cinfo.image_width = static_cast<JDIMENSION>(b.width);
    s.cinfo.image_height = static_cast<JDIMENSION>(b.height);
    s.cinfo.input_components = 4;
    // The fourth byte of each pixel is skipped, so alpha does not reach the file and colours go in
    // as stored.
    s.cinfo.in_color_space = JCS_EXT_RGBX;
    // The defaults depend on the input colour space, so that is set first; quality and Huffman
    // optimisation follow because this call would reset them.
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, quality, TRUE);
    s.cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&s.cinfo, TRUE);
    // Markers must come after jpeg_start_compress and before the first scanline. EXIF and XMP both
    // use APP1, and readers tell them apart by the prefix in front of the data.
    if (!exif.empty()) {
        std::string app1 = std::string("Exif\0\0", 6) + exif;
        jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), static_cast<unsigned>(app1.size()));
    }
    if (!xmp.empty()) {
        std::string app1 = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
        jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), static_cast<unsigned>(app1.size()));
    }
    if (!iptc.empty())
        jpeg_write_marker(&s.cinfo, JPEG_APP0 + 13, reinterpret_cast<const JOCTET*>(iptc.data()), static_cast<unsigned>(iptc.size()));
    jpeg_write_icc_profile(&s.cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    while (s.cinfo.next_scanline < s.cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(b.row(static_cast<int>(s.cinfo.next_scanline)));
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    return true;
}

// Encodes with the size limits checked first. A JPEG segment stores its length in 16 bits and
// counts those two bytes too, leaving 65533 for the contents: EXIF has a 6-byte prefix, so its
// block may take 65527 bytes, and XMP with its 29-byte prefix 65504. 65500 is libjpeg's own limit
// for a side.
std::vector<std::uint8_t> encodeJPEG(const Bitmap8& b, double quality, const ImageMetadata* metadata)
{
    if (b.width > 65500 || b.height > 65500)
        fail("The picture is too large for a JPEG file.");
    const std::string exif = metadata ? exifBlob(*metadata) : std::string();
    const std::string xmp = metadata ? xmpPacket(*metadata) : std::string();
    if (exif.size() + 6 > 65533)
        fail("The metadata is too large for a JPEG file.");
    if (xmp.size() + 29 > 65533)
        fail("The XMP metadata is too large for a JPEG file.");
    const std::string iptc = metadata ? jpegIptcSegment(metadata->iptc()) : std::string();
    if (iptc.size() > 65533)
        fail("The IPTC metadata is too large for a JPEG file.");
    auto s = std::make_unique<JpegWriteState>();
    s->cinfo.err = jpeg_std_error(&s->mgr);
    s->mgr.error_exit = jpegWriteError;
    // Maps 0–1 to libjpeg's 1–100: 0.85 becomes 85, and 0 becomes 1.
    const int q = std::clamp(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)), 1, 100);
    if (!jpegEncode(*s, b, q, colorspace::iccProfile(b.space), exif, xmp, iptc))
        fail(std::string("The JPEG file could not be encoded: ") + s->message);
    return std::vector<std::uint8_t>(s->buffer, s->buffer + s->size);
}

// MARK: - PNG (chunks written here; the picture data deflated in parallel bands)

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Writes length, type, data and checksum. The length counts the data alone, while the CRC covers
// type and data, which is why start is taken after the length. An empty IEND chunk thus takes 4 +
// 4 + 0 + 4 = 12 bytes. The char[5] parameter admits only four-letter type literals.
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size)
{
    if (size > 0x7fffffffu)
        fail("The PNG file could not be encoded: a chunk is too large.");
    putBe32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    putBe32(out, static_cast<std::uint32_t>(crc32(0, &out[start], static_cast<uInt>(size + 4))));
}

void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::string_view data)
{
    putChunk(out, type, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::string zlibCompressed(std::string_view data)
{
    // size goes in as the room available and comes back as the bytes written, so the string is
    // first made large enough for the worst case and then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        fail("The PNG file could not be encoded.");
    out.resize(size);
    return out;
}

// The "Raw profile type iptc" text that PNG readers (exiv2, ImageMagick, exiftool) take IPTC from:
// a Photoshop resource block in hexadecimal under a small header.
std::string pngIptcProfile(const Exiv2::IptcData& iptc)
{
    const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb(nullptr, 0, iptc);
    if (irb.size_ <= 0)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "\nIPTC profile\n";
    char length[32];
    std::snprintf(length, sizeof length, "%8ld", static_cast<long>(irb.size_));
    text += length;
    // Puts 36 bytes, or 72 digits, on a line. A block of 40 bytes gives the length 40, a line of
    // 72 digits and one of 8. The break at i = 0 also ends the length line.
    for (long i = 0; i < irb.size_; ++i) {
        if (i % 36 == 0)
            text += '\n';
        text += hex[irb.pData_[i] >> 4];
        text += hex[irb.pData_[i] & 15];
    }
    text += '\n';
    return text;
}

// One row filtered for PNG with the filter of least absolute sum (the heuristic libpng uses),
// written as the filter byte and the filtered bytes.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t length, std::size_t bpp,
               std::uint8_t* out, std::vector<std::uint8_t>& scratch)
{
    // Computes the five PNG filters side by side, each in its own fifth of scratch; the index in f
    // is also the filter number written to the file. Neighbours are unfiltered bytes one whole
    // pixel (bpp) to the left or one row up, and count as 0 outside the picture. out must hold
    // length + 1 bytes.
    scratch.resize(length * 5);
    std::uint8_t* f[5] = {scratch.data(), scratch.data() + length, scratch.data() + 2 * length,
                          scratch.data() + 3 * length, scratch.data() + 4 * length};
    std::uint64_t sums[5] = {};
    for (std::size_t i = 0; i < length; ++i) {
        const int x = row[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= bpp ? above[i - bpp] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        // Picks the neighbour closest to a + b − c. With a = 10, b = 20, c = 12 that is 18, the
        // distances are 8, 2 and 6, and b wins. Ties must go to a, then b, as decoders repeat the
        // same choice.
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const std::uint8_t v[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                                   static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                                   static_cast<std::uint8_t>(x - paeth)};
        for (int k = 0; k < 5; ++k) {
            f[k][i] = v[k];
            // Takes the byte as a signed difference, so 255 counts as 1 rather than 255. On equal
            // sums the lower filter number is kept.
            sums[k] += v[k] < 128 ? v[k] : 256 - v[k];
        }
    }
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (sums[k] < sums[best])
            best = k;
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, f[best], length);
}

// One band's raw deflate data, with the checksum and length of its uncompressed bytes, both of
// which adler32_combine needs. 1 is the Adler-32 value of no data.
struct DeflatedBand {
    std::vector<std::uint8_t> data;
    uLong adler = 1;
    std::size_t rawSize = 0;
};

// The picture data as one zlib stream: bands of rows are filtered and deflated on the shared pool
// each on its own, every band but the last ended by a sync flush so that the raw deflate pieces
// join into one stream behind a single header; the checksums are combined.
template <class T>
std::vector<std::uint8_t> pngPictureData(const BitmapOf<T>& b, int channels)
{
    constexpr std::size_t sampleBytes = sizeof(T);
    const std::size_t rowBytes = static_cast<std::size_t>(b.width) * static_cast<std::size_t>(channels) * sampleBytes;
    const std::size_t bpp = static_cast<std::size_t>(channels) * sampleBytes;
    const std::size_t height = static_cast<std::size_t>(b.height);
    // About 2 MiB of pixel data per band, and at least one row. 6000 RGB pixels of 8 bits take
    // 18000 bytes, so a band has 116 rows, and 4000 rows make 35 bands, the last with 56.
    const std::size_t rowsPerBand = std::max<std::size_t>(1, (std::size_t(1) << 21) / std::max<std::size_t>(1, rowBytes));
    const std::size_t bands = (height + rowsPerBand - 1) / rowsPerBand;
    std::vector<DeflatedBand> out(bands);
    auto packRow = [&](int y, std::uint8_t* dst) {
        const T* in = b.row(y);
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const T v = in[4 * x + c];
                // PNG stores 16-bit samples with the high byte first, whatever the machine's
                // order.
                if constexpr (sampleBytes == 2) {
                    *dst++ = static_cast<std::uint8_t>(v >> 8);
                    *dst++ = static_cast<std::uint8_t>(v & 0xff);
                } else {
                    *dst++ = v;
                }
            }
    };
    parallelFor(bands, [&](std::size_t band) {
        const std::size_t first = band * rowsPerBand;
        const std::size_t last = std::min(height, first + rowsPerBand);
        std::vector<std::uint8_t> raw((last - first) * (rowBytes + 1));
        std::vector<std::uint8_t> current(rowBytes), previous(rowBytes), scratch;
        // The first row of a band is filtered against the row above it, which belongs to another
        // band. Packing it again from the bitmap keeps the bands independent of each other.
        if (first > 0)
            packRow(static_cast<int>(first - 1), previous.data());
        for (std::size_t y = first; y < last; ++y) {
            packRow(static_cast<int>(y), current.data());
            filterRow(current.data(), y > 0 ? previous.data() : nullptr, rowBytes, bpp,
                      raw.data() + (y - first) * (rowBytes + 1), scratch);
            // The row just done becomes the one above, and its old buffer is refilled next.
            std::swap(current, previous);
        }
        z_stream z{};
        // Negative window bits ask for raw deflate without the zlib header and checksum, which may
        // appear only once in the joined stream.
        if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ImageWriteError("The PNG file could not be encoded.");
        DeflatedBand& result = out[band];
        result.data.resize(deflateBound(&z, static_cast<uLong>(raw.size())) + 16);
        z.next_in = raw.data();
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = result.data.data();
        z.avail_out = static_cast<uInt>(result.data.size());
        // One call must take the whole band. The last band ends the stream, and the others stop at
        // a byte boundary without ending it, so the expected status differs. The 16 bytes beyond
        // deflateBound leave room for the flush.
        const int status = deflate(&z, band + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH);
        const bool ok = (band + 1 == bands ? status == Z_STREAM_END : status == Z_OK) && z.avail_in == 0;
        result.data.resize(result.data.size() - z.avail_out);
        deflateEnd(&z);
        if (!ok)
            throw ImageWriteError("The PNG file could not be encoded.");
        result.adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
        result.rawSize = raw.size();
    });
    // Two header bytes and four checksum bytes around the bands.
    std::size_t total = 6;
    for (const auto& band : out)
        total += band.data.size();
    std::vector<std::uint8_t> stream;
    stream.reserve(total);
    stream.push_back(0x78);
    stream.push_back(0x9c);
    uLong adler = 1;
    for (auto& band : out) {
        stream.insert(stream.end(), band.data.begin(), band.data.end());
        // Must follow the band order, because the combined value depends on which bytes come first
        // and on the length of the second part.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawSize));
        // Swapping with an empty vector frees the band at once, so that the compressed picture is
        // not held twice to the end.
        std::vector<std::uint8_t>().swap(band.data);
    }
    putBe32(stream, static_cast<std::uint32_t>(adler));
    return stream;
}

// A PNG file with its colour profile (iCCP), its EXIF in the standard eXIf chunk, XMP in an
// "XML:com.adobe.xmp" iTXt chunk and IPTC as a raw profile text, every one before the picture data.
template <class T>
std::vector<std::uint8_t> encodePNG(const BitmapOf<T>& b, const ImageMetadata* metadata)
{
    // An opaque picture is stored without its alpha samples, as colour type 2 with three channels
    // instead of 6 with four. The chunks are appended in file order, and IHDR must be first.
    const bool alpha = !isOpaque(b);
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    putBe32(header, static_cast<std::uint32_t>(b.width));
    putBe32(header, static_cast<std::uint32_t>(b.height));
    header.push_back(sizeof(T) == 2 ? 16 : 8);
    header.push_back(alpha ? 6 : 2);
    header.push_back(0); // deflate
    header.push_back(0); // adaptive filtering
    header.push_back(0); // not interlaced
    putChunk(out, "IHDR", header.data(), header.size());
    const auto& icc = colorspace::iccProfile(b.space);
    std::string iccp = b.space == ColorSpace::displayP3 ? std::string("Display P3") : std::string("sRGB");
    // One zero ends the profile name, and the other is compression method 0, deflate.
    iccp += std::string("\0\0", 2);
    iccp += zlibCompressed(std::string_view(reinterpret_cast<const char*>(icc.data()), icc.size()));
    putChunk(out, "iCCP", iccp);
    if (metadata) {
        const std::string exif = exifBlob(*metadata);
        if (!exif.empty())
            putChunk(out, "eXIf", exif);
        const std::string xmp = xmpPacket(*metadata);
        // After the 17-character keyword come five zeros: its terminator, the compression flag,
        // the method, and the ends of an empty language tag and an empty translated keyword.
        if (!xmp.empty())
            putChunk(out, "iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp);
        const std::string iptc = pngIptcProfile(metadata->iptc());
        // The keyword's 21 characters, its terminator and compression method 0 make 23 bytes.
        if (!iptc.empty())
            putChunk(out, "zTXt", std::string("Raw profile type iptc\0\0", 23) + zlibCompressed(iptc));
    }
    const std::vector<std::uint8_t> data = pngPictureData(b, channels);
    // Decoders join IDAT chunks, so the stream may be cut anywhere. 40000000 bytes become two
    // chunks of 16777216 and one of 6445568.
    constexpr std::size_t piece = 1u << 24;
    for (std::size_t at = 0; at < data.size(); at += piece)
        putChunk(out, "IDAT", data.data() + at, std::min(piece, data.size() - at));
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

// MARK: - TIFF (through libtiff on memory)

struct MemoryTiff {
    // The growing file and the place of the next read or write. libtiff reaches both through the
    // callbacks below, with the struct's address as its handle.
    std::vector<std::uint8_t> data;
    toff_t position = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size)
{
    auto* m = static_cast<MemoryTiff*>(h);
    if (m->position >= m->data.size())
        return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->data.size() - m->position);
    std::memcpy(buf, m->data.data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size)
{
    auto* m = static_cast<MemoryTiff*>(h);
    // libtiff also goes back to fill in offsets, so a write may replace earlier bytes, and the
    // vector grows only when the write passes its end. A gap left by a seek beyond the end is
    // filled with zeros.
    const std::size_t end = m->position + static_cast<std::size_t>(size);
    if (end > m->data.size())
        m->data.resize(end);
    std::memcpy(m->data.data() + m->position, buf, static_cast<std::size_t>(size));
    m->position = end;
    return size;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<MemoryTiff*>(h);
    toff_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->data.size() : 0;
    // toff_t is unsigned and wraps, so a negative offset converted to it still moves backwards.
    m->position = base + offset;
    return m->position;
}
// Nothing to release: encodeTIFF owns the bytes and takes them after TIFFClose.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
// Returning 0 says that mapping is not available, so libtiff uses memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// Deflate's fastest level: on 16-bit samples after horizontal differencing it gives files a few
// per cent larger than level 6 in a third of the time, which is most of a large TIFF export.
constexpr int kTiffDeflateLevel = Z_BEST_SPEED;

// The picture as 16-bit TIFF strips: each strip is packed, run through the horizontal predictor
// and deflated on the shared pool, then written raw in order, so the file is what libtiff itself
// would write with deflate and predictor 2, made on every core.
std::vector<std::uint8_t> encodeTIFF(const Bitmap16& b)
{
    MemoryTiff memory;
    // Mode "w" writes the file in the machine's byte order. That has to hold, because the strips
    // are handed over already compressed and libtiff does not swap the samples in them.
    TIFF* t = TIFFClientOpen("memory", "w", &memory, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!t)
        fail("The TIFF writer could not be created.");
    const bool alpha = !isOpaque(b);
    const int channels = alpha ? 4 : 3;
    const std::size_t rowSamples = static_cast<std::size_t>(b.width) * static_cast<std::size_t>(channels);
    const std::size_t rowBytes = rowSamples * sizeof(std::uint16_t);
    // Strips of about 512 KiB before compression. 6000 RGB pixels take 36000 bytes a row, so a
    // strip has 14 rows, and 4000 rows make 286 strips, the last with 10.
    const std::uint32_t rowsPerStrip =
        static_cast<std::uint32_t>(std::clamp<std::size_t>((std::size_t(1) << 19) / std::max<std::size_t>(1, rowBytes), 1,
                                                           static_cast<std::size_t>(b.height)));
    const auto& icc = colorspace::iccProfile(b.space);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(b.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(b.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (alpha) {
        // Declares the fourth sample as alpha that is not multiplied into the colours.
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    const std::size_t strips = (static_cast<std::size_t>(b.height) + rowsPerStrip - 1) / rowsPerStrip;
    // Strips are made a batch at a time so that no more than a batch of compressed strips waits.
    const std::size_t batch = std::max<std::size_t>(4, 4 * static_cast<std::size_t>(ThreadPool::shared().threadCount()));
    std::vector<std::vector<std::uint8_t>> compressed(std::min(batch, strips));
    bool ok = true;
    try {
        for (std::size_t first = 0; first < strips && ok; first += batch) {
            const std::size_t count = std::min(batch, strips - first);
            // Only packing and compression run in parallel, each strip into its own slot of
            // compressed. The writes below stay on the calling thread, since one TIFF handle
            // cannot be used by several threads at once.
            parallelFor(count, [&](std::size_t i) {
                const std::size_t strip = first + i;
                const int y0 = static_cast<int>(strip * rowsPerStrip);
                const int y1 = std::min(b.height, y0 + static_cast<int>(rowsPerStrip));
                std::vector<std::uint16_t> raw(static_cast<std::size_t>(y1 - y0) * rowSamples);
                for (int y = y0; y < y1; ++y) {
                    const std::uint16_t* in = b.row(y);
                    std::uint16_t* out = raw.data() + static_cast<std::size_t>(y - y0) * rowSamples;
                    // Samples are packed first and differenced after, in place. A channel with
                    // 100, 105, 103 is stored as 100, 5, 65534; going from the right keeps each
                    // left neighbour unchanged until it has been used.
                    for (int x = 0; x < b.width; ++x)
                        for (int c = 0; c < channels; ++c)
                            out[static_cast<std::size_t>(x * channels + c)] = in[4 * x + c];
                    // Horizontal differencing, right to left, sample by sample, modulo 2^16.
                    for (std::size_t s = rowSamples; s-- > static_cast<std::size_t>(channels);)
                        out[s] = static_cast<std::uint16_t>(out[s] - out[s - static_cast<std::size_t>(channels)]);
                }
                auto& dest = compressed[i];
                uLongf size = compressBound(static_cast<uLong>(raw.size() * sizeof(std::uint16_t)));
                dest.resize(size);
                if (compress2(dest.data(), &size, reinterpret_cast<const Bytef*>(raw.data()),
                              static_cast<uLong>(raw.size() * sizeof(std::uint16_t)), kTiffDeflateLevel) != Z_OK)
                    throw ImageWriteError("The TIFF file could not be encoded.");
                dest.resize(size);
            });
            // A failed write clears ok, which ends this loop and the one over the batches; the
            // exception is raised after the handle is closed.
            for (std::size_t i = 0; i < count && ok; ++i) {
                ok = TIFFWriteRawStrip(t, static_cast<std::uint32_t>(first + i), compressed[i].data(),
                                       static_cast<tmsize_t>(compressed[i].size())) >= 0;
                std::vector<std::uint8_t>().swap(compressed[i]);
            }
        }
    } catch (...) {
        // Closing may still write through the callbacks, so it must happen while memory exists.
        TIFFClose(t);
        throw;
    }
    // The directory with the tags is written after the strips, when their offsets and sizes are
    // known.
    ok = ok && TIFFWriteDirectory(t);
    TIFFClose(t);
    if (!ok)
        fail("The TIFF file could not be encoded.");
    return std::move(memory.data);
}

std::uint32_t be32(const std::uint8_t* p) { return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Puts the item-information box before the item-location box inside the file's meta box. Readers
// that resolve item locations as they meet them (exiv2 among them) otherwise miss the EXIF and
// XMP items of the order libheif writes. The meta box keeps its size, so every absolute offset
// into the media data stays valid.
void putItemInfoFirst(std::vector<std::uint8_t>& file)
{
    // Walks the boxes at the top of the file. Each starts with a 4-byte big-endian size, which
    // includes the 8-byte header, and a 4-byte type.
    std::size_t pos = 0;
    while (pos + 8 <= file.size()) {
        const std::uint32_t size = be32(&file[pos]);
        // Sizes 0 and 1 have special meanings in this format and are not followed. For them, and
        // for a box that would pass the end, the file is left as it is.
        if (size < 8 || pos + size > file.size())
            return;
        if (std::memcmp(&file[pos + 4], "meta", 4) == 0) {
            const std::size_t end = pos + size;
            std::size_t child = pos + 12; // full box: version and flags
            std::size_t ilocAt = 0, ilocSize = 0, iinfAt = 0, iinfSize = 0;
            while (child + 8 <= end) {
                const std::uint32_t cs = be32(&file[child]);
                if (cs < 8 || child + cs > end)
                    return;
                if (std::memcmp(&file[child + 4], "iloc", 4) == 0)
                    ilocAt = child, ilocSize = cs;
                else if (std::memcmp(&file[child + 4], "iinf", 4) == 0)
                    iinfAt = child, iinfSize = cs;
                child += cs;
            }
            if (ilocSize && iinfSize && ilocAt < iinfAt) {
                // [iloc][between][iinf] → [iinf][iloc][between]
                std::vector<std::uint8_t> moved(file.begin() + static_cast<std::ptrdiff_t>(iinfAt),
                                                file.begin() + static_cast<std::ptrdiff_t>(iinfAt + iinfSize));
                // With iloc at 100 (40 bytes) and iinf at 180 (60 bytes), the 80 bytes from 100
                // move to 160 and iinf goes to 100, so the range still ends at 240. iinf is copied
                // out first because the move overwrites it, and the two ranges overlap, hence
                // memmove.
                std::memmove(&file[ilocAt + iinfSize], &file[ilocAt], iinfAt - ilocAt);
                std::memcpy(&file[ilocAt], moved.data(), moved.size());
            }
            return;
        }
        pos += size;
    }
}

// MARK: - HEIC

struct HeifCtx {
    // Owns the libheif objects of one export. check and fail leave encodeHEIC by exception at many
    // points, and the destructor then releases whatever was made so far, the context last because
    // the others were created for it.
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    heif_encoding_options* options = nullptr;
    heif_color_profile_nclx* nclx = nullptr;
    ~HeifCtx()
    {
        if (nclx)
            heif_nclx_color_profile_free(nclx);
        if (options)
            heif_encoding_options_free(options);
        if (handle)
            heif_image_handle_release(handle);
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        if (ctx)
            heif_context_free(ctx);
    }
};

// Turns a libheif error into an exception, with what as the start of the message.
void check(heif_error err, const char* what)
{
    if (err.code != heif_error_Ok)
        fail(std::string(what) + ": " + (err.message ? err.message : "unknown error"));
}

heif_error heifWrite(heif_context*, const void* data, size_t size, void* userdata)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Appends, so the file may arrive in one piece or several.
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// x265's speed preset. x265's "slow" default spends most of a 24 MP export on its mode search;
// "fast" keeps the quality the mapped value asks for within a small fraction of the bits at half
// the time. ("faster" and "veryfast" code a still picture the same way under the settings
// libheif and the tiles use; "superfast" and "ultrafast" lose measurable quality.)
constexpr const char* kHeicPreset = "fast";

int heicQuality(double quality)
{
    // Unlike the JPEG mapping this one allows 0; 0.85 becomes 85.
    return std::clamp(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)), 0, 100);
}

heicgrid::Colour heicColour(ColorSpace space)
{
    // These are the standard code points that encodeHEIC sets by name: primaries 12 for Display P3
    // or 1 for BT.709, and transfer 8 for linear or 13 for the sRGB curve. Both encoders must
    // label the same colour space alike.
    return {space == ColorSpace::displayP3 ? 12 : 1, space == ColorSpace::extendedLinearSRGB ? 8 : 13};
}

// An opaque picture: a grid of tiles encoded in parallel (see HeicGrid.hpp).
std::vector<std::uint8_t> encodeTiledHEIC(const Bitmap8& b, double quality, const ImageMetadata* metadata)
{
    // The pixels are written upright and without a HEIF transform, so the EXIF must say so too,
    // else readers that follow EXIF would turn the picture a second time.
    const std::string exif = metadata ? exifBlob(*metadata, true) : std::string();
    const std::string xmp = metadata ? xmpPacket(*metadata) : std::string();
    // Errors from the tile encoder are turned into ImageWriteError, the type this module reports.
    try {
        return heicgrid::encode(b, {heicQuality(quality), kHeicPreset}, colorspace::iccProfile(b.space),
                                heicColour(b.space), exif, xmp);
    } catch (const std::exception& e) {
        fail(std::string("The HEIC image could not be encoded: ") + e.what());
    }
}

// A picture with transparency: one coded image with an alpha image, through libheif.
std::vector<std::uint8_t> encodeHEIC(const Bitmap8& b, double quality, const ImageMetadata* metadata)
{
    HeifCtx h;
    if (!h.ctx)
        fail("The HEIC writer could not be created.");
    check(heif_context_get_encoder_for_format(h.ctx, heif_compression_HEVC, &h.encoder), "No HEVC encoder");
    check(heif_encoder_set_lossy_quality(h.encoder, heicQuality(quality)), "The HEIC quality could not be set");
    // Not passed through check: if the encoder does not accept the preset, the export goes on.
    heif_encoder_set_parameter_string(h.encoder, "preset", kHeicPreset);
    check(heif_image_create(b.width, b.height, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &h.image),
          "The HEIC image could not be created");
    check(heif_image_add_plane(h.image, heif_channel_interleaved, b.width, b.height, 8), "The HEIC image could not be created");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(h.image, heif_channel_interleaved, &stride);
    if (!plane)
        fail("The HEIC image could not be created.");
    // Copied row by row because libheif may pad its rows, making stride larger than 4 · width.
    for (int y = 0; y < b.height; ++y)
        std::memcpy(plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), b.row(y),
                    4 * static_cast<std::size_t>(b.width));
    const auto& icc = colorspace::iccProfile(b.space);
    check(heif_image_set_raw_color_profile(h.image, "prof", icc.data(), icc.size()), "The HEIC profile could not be set");
    h.nclx = heif_nclx_color_profile_alloc();
    h.nclx->color_primaries = b.space == ColorSpace::displayP3 ? heif_color_primaries_SMPTE_EG_432_1 : heif_color_primaries_ITU_R_BT_709_5;
    h.nclx->transfer_characteristics = b.space == ColorSpace::extendedLinearSRGB ? heif_transfer_characteristic_linear
                                                                                 : heif_transfer_characteristic_IEC_61966_2_1;
    // Says how RGB is turned into the coded luma and chroma: BT.601 coefficients over the full
    // 0–255 range.
    h.nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    h.nclx->full_range_flag = 1;
    check(heif_image_set_nclx_color_profile(h.image, h.nclx), "The HEIC profile could not be set");
    h.options = heif_encoding_options_alloc();
    // Keep both colour boxes: libheif otherwise drops one of them for the sake of other readers.
    h.options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    h.options->macOS_compatibility_workaround_no_nclx_profile = 0;
    // The options only point to the profile, so it has to live until the encoding is done; HeifCtx
    // frees it.
    h.options->output_nclx_profile = h.nclx;
    // A plain coded image, without the grid wrapper libheif adds for odd sizes: that keeps one
    // uniform item-location table, which exiv2 needs to find the EXIF and XMP items.
    h.options->macOS_compatibility_workaround = 0;
    // Yields the handle of the coded image. EXIF and XMP are attached to that handle, so they come
    // after the encoding and before the context is written.
    check(heif_context_encode_image(h.ctx, h.image, h.encoder, h.options, &h.handle), "The HEIC image could not be encoded");
    if (metadata) {
        // The pixels are written upright and without a HEIF transform, so the EXIF must say so
        // too, else readers that follow EXIF would turn the picture a second time.
        const std::string exif = exifBlob(*metadata, true);
        if (!exif.empty())
            check(heif_context_add_exif_metadata(h.ctx, h.handle, exif.data(), static_cast<int>(exif.size())), "The HEIC metadata could not be added");
        const std::string xmp = xmpPacket(*metadata);
        if (!xmp.empty())
            check(heif_context_add_XMP_metadata(h.ctx, h.handle, xmp.data(), static_cast<int>(xmp.size())), "The HEIC metadata could not be added");
    }
    std::vector<std::uint8_t> out;
    heif_writer writer{1, heifWrite};
    check(heif_context_write(h.ctx, &writer, &out), "The HEIC file could not be written");
    putItemInfoFirst(out);
    return out;
}

// MARK: - Metadata through exiv2 (TIFF)

std::vector<std::uint8_t> withMetadata(std::vector<std::uint8_t> bytes, const ImageMetadata& metadata)
{
    // The second pass for TIFF. With no metadata left after the structural entries are taken out,
    // the bytes go back untouched.
    const ImageMetadata clean = metadata.withoutImageStructure();
    if (clean.empty())
        return bytes;
    try {
        imagemetadata::initialize();
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        if (!image.get())
            fail("The metadata could not be written.");
        // Loads the tags that encodeTIFF wrote before adding to them. The EXIF entries are then
        // set key by key, since replacing the whole set would drop the tags that describe the
        // strips and the picture size.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const auto& d : clean.exif())
            exif[d.key()] = d.value();
        if (!clean.iptc().empty())
            image->setIptcData(clean.iptc());
        if (!clean.xmp().empty())
            image->setXmpData(clean.xmp());
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // The result is read back from exiv2's own memory file, which holds the rewritten picture.
        if (io.open() != 0)
            fail("The metadata could not be written.");
        const long size = io.size();
        std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(0L, size)));
        if (size > 0 && io.read(out.data(), size) != size)
            fail("The metadata could not be written.");
        io.close();
        return out;
    } catch (const ImageWriteError&) {
        // Errors raised by fail above keep their message as it is.
        throw;
    } catch (const std::exception& e) {
        fail(std::string("The metadata could not be written: ") + e.what());
    }
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    try {
        files::writeAtomically(path, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
        fail(std::string("The file could not be written: ") + e.what());
    }
}

} // namespace

// Picks the encoder by type; quality matters for JPEG and HEIC alone. JPEG drops transparency,
// while HEIC keeps it by sending pictures that are not opaque through libheif. TIFF is written
// with 16 bits, so 8-bit pixels are widened first. A null metadata pointer means none is written.
std::vector<std::uint8_t> encode(const Bitmap8& bitmap, ImageFileType type, double quality, const ImageMetadata* metadata)
{
    checkBitmap(bitmap);
    switch (type) {
    case ImageFileType::jpeg:
        return encodeJPEG(bitmap, quality, metadata);
    case ImageFileType::heic:
        return isOpaque(bitmap) ? encodeTiledHEIC(bitmap, quality, metadata) : encodeHEIC(bitmap, quality, metadata);
    case ImageFileType::png:
        return encodePNG(bitmap, metadata);
    case ImageFileType::tiff: {
        auto bytes = encodeTIFF(widened(bitmap));
        return metadata ? withMetadata(std::move(bytes), *metadata) : bytes;
    }
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    fail("Unknown file type.");
}

// PNG and TIFF keep the 16 bits. JPEG and HEIC are encoded with 8, so the pixels are rounded down
// to that depth and go through the overload above.
std::vector<std::uint8_t> encode(const Bitmap16& bitmap, ImageFileType type, double quality, const ImageMetadata* metadata)
{
    checkBitmap(bitmap);
    switch (type) {
    case ImageFileType::jpeg:
    case ImageFileType::heic:
        return encode(narrowed(bitmap), type, quality, metadata);
    case ImageFileType::png:
        return encodePNG(bitmap, metadata);
    case ImageFileType::tiff: {
        auto bytes = encodeTIFF(bitmap);
        return metadata ? withMetadata(std::move(bytes), *metadata) : bytes;
    }
    }
    fail("Unknown file type.");
}

// The picture is encoded completely before the path is touched, so an encoding error leaves an
// existing file as it was.
void write(const std::filesystem::path& path, const Bitmap8& bitmap, ImageFileType type, double quality, const ImageMetadata* metadata)
{
    writeBytes(path, encode(bitmap, type, quality, metadata));
}

// The depth of the file follows from the type, as in the 16-bit encode.
void write(const std::filesystem::path& path, const Bitmap16& bitmap, ImageFileType type, double quality, const ImageMetadata* metadata)
{
    writeBytes(path, encode(bitmap, type, quality, metadata));
}

} // namespace kestrune::imagewriter
