/*
 * Turns an RGBA picture into the bytes of an HEIC file. encode cuts the picture into tiles, and
 * for each one a pool thread runs convertTile and then encodeTile, which gives back the parameter
 * sets apart from the coded data. Once all tiles are in, the boxes are written in order into one
 * growing Writer: the parameter sets become decoder configurations among the properties, and the
 * coded data goes into the media data at the end. Box sizes and item offsets are written as zeros
 * first and patched when known, so the numbering of items and properties has to agree between the
 * boxes that define them and those that refer to them. x265 is set up once before the tiles start.
 */
#include "Platform/HeicGrid.hpp"

#include "Platform/ThreadPool.hpp"

#include <x265.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace kestrune::heicgrid {

namespace {

// BT.601 (Kr 0.299, Kb 0.114) in single precision, as libheif computes its matrix, so that the
// tiles carry the values libheif's own conversion would give.
constexpr float kr = 0.299f, kb = 0.114f, kg = 1 - kr - kb;
constexpr float yr = kr, yg = kg, yb = kb;
// Each chroma row of the matrix sums to zero, so a grey pixel gives 0 here and lands on 128 once
// the offset is added.
constexpr float cbr = -kr / (1 - kb) / 2, cbg = -kg / (1 - kb) / 2, cbb = 0.5f;
constexpr float crr = 0.5f, crg = -kg / (1 - kr) / 2, crb = -kb / (1 - kr) / 2;

// Adding 0.5 and truncating rounds half up for values from zero; slightly negative ones truncate
// to 0 or are clamped there. The upper clamp matters too: pure blue gives Cb 127.5 + 128 = 255.5,
// which rounds to 256 and is held at 255.
inline std::uint8_t clipped(float v)
{
    const long x = static_cast<long>(v + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(x, 0L, 255L));
}

} // namespace

// Needs (x0, y0) inside the picture, since at least one row and column is read whatever the clamp
// yields. Each byte of the three planes is written, so a Planes object may be reused without
// leftovers of an earlier tile.
void convertTile(const Bitmap8& b, int x0, int y0, Planes& tile)
{
    const int n = tileSize;
    tile.size = n;
    tile.y.resize(static_cast<std::size_t>(n) * n);
    tile.cb.resize(static_cast<std::size_t>(n / 2) * (n / 2));
    tile.cr.resize(tile.cb.size());
    const int w = b.width, h = b.height;
    // The part of the tile that the picture covers. For a width of 1000 and x0 = 512, validW is
    // 488, and columns 488 to 511 are padding.
    const int validW = std::clamp(w - x0, 1, n), validH = std::clamp(h - y0, 1, n);
    for (int r = 0; r < validH; ++r) {
        const std::uint8_t* in = b.row(y0 + r) + 4 * static_cast<std::size_t>(x0);
        std::uint8_t* out = tile.y.data() + static_cast<std::size_t>(r) * n;
        for (int c = 0; c < validW; ++c, in += 4)
            out[c] = clipped(in[0] * yr + in[1] * yg + in[2] * yb);
        // Repeating the edge pixel rather than filling with a constant avoids an artificial edge
        // that would cost bits and bleed into the visible pixels.
        std::fill(out + validW, out + n, out[validW - 1]);
    }
    // The last valid row is copied after its own right padding is done, so the bottom right corner
    // is filled as well.
    for (int r = validH; r < n; ++r)
        std::memcpy(tile.y.data() + static_cast<std::size_t>(r) * n,
                    tile.y.data() + static_cast<std::size_t>(validH - 1) * n, static_cast<std::size_t>(n));

    const int half = n / 2;
    // Rounds up so that an odd last column or row still gets a chroma sample: 489 valid columns
    // give 245 samples, the last from a single column.
    const int chromaW = (validW + 1) / 2, chromaH = (validH + 1) / 2;
    for (int r = 0; r < chromaH; ++r) {
        const int y = y0 + 2 * r;
        // Tested against the picture, not the tile. With an even y0 and an even tile size, y + 1
        // never leaves the tile, so only the picture's own bottom edge can lack a partner row. The
        // same holds for pairRight with x0.
        const bool pairDown = y + 1 < h;
        const std::uint8_t* top = b.row(y);
        const std::uint8_t* bottom = pairDown ? b.row(y + 1) : top;
        std::uint8_t* outCb = tile.cb.data() + static_cast<std::size_t>(r) * half;
        std::uint8_t* outCr = tile.cr.data() + static_cast<std::size_t>(r) * half;
        for (int c = 0; c < chromaW; ++c) {
            const int x = x0 + 2 * c;
            const bool pairRight = x + 1 < w;
            const std::uint8_t* p = top + 4 * static_cast<std::size_t>(x);
            const std::uint8_t* q = bottom + 4 * static_cast<std::size_t>(x);
            // The mean is taken on whole numbers before the matrix is applied, so its fraction is
            // dropped: 10, 11, 11, 11 sum to 43 and give 10.
            int rgb[3];
            for (int k = 0; k < 3; ++k) {
                if (pairDown && pairRight)
                    rgb[k] = (p[k] + p[4 + k] + q[k] + q[4 + k]) / 4;
                else if (pairDown)
                    rgb[k] = (p[k] + q[k]) / 2;
                else if (pairRight)
                    rgb[k] = (p[k] + p[4 + k]) / 2;
                else
                    rgb[k] = p[k];
            }
            // Both values are centred on zero; the 128 added below moves them into the byte range.
            const float cb = rgb[0] * cbr + rgb[1] * cbg + rgb[2] * cbb;
            const float cr = rgb[0] * crr + rgb[1] * crg + rgb[2] * crb;
            outCb[c] = clipped(cb + 128);
            outCr[c] = clipped(cr + 128);
        }
        std::fill(outCb + chromaW, outCb + half, outCb[chromaW - 1]);
        std::fill(outCr + chromaW, outCr + half, outCr[chromaW - 1]);
    }
    // Chroma is padded downwards like luma, from the last computed row with its right padding.
    for (int r = chromaH; r < half; ++r) {
        const std::size_t last = static_cast<std::size_t>(chromaH - 1) * half;
        std::memcpy(tile.cb.data() + static_cast<std::size_t>(r) * half, tile.cb.data() + last,
                    static_cast<std::size_t>(half));
        std::memcpy(tile.cr.data() + static_cast<std::size_t>(r) * half, tile.cr.data() + last,
                    static_cast<std::size_t>(half));
    }
}

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// MARK: - x265

struct Nal {
    int type = 0;
    std::vector<std::uint8_t> bytes; // without start code
};

// One tile's output, split by destination: the parameter sets go into the decoder configuration,
// the data unchanged into the file's media data.
struct EncodedTile {
    std::vector<Nal> parameterSets; // VPS, SPS, PPS
    std::vector<std::uint8_t> data; // the other NAL units, each after its 4-byte length
};

// Turns x265's start-code format into the length-prefixed one HEIF uses. It copies the payloads,
// because they belong to the encoder and last only until its next call. It appends to `out`, so it
// is called once for the headers and again for each batch of output.
void collect(const x265_nal* nals, std::uint32_t count, EncodedTile& out)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = nals[i].payload;
        std::uint32_t size = nals[i].sizeBytes;
        // Start codes come with two or three zeros before the 1, so all leading zeros are skipped
        // instead of a fixed count.
        while (size > 0 && *p == 0)
            ++p, --size;
        if (size == 0)
            continue;
        ++p, --size; // the start code's 1
        // A NAL unit header alone takes two bytes; anything shorter carries nothing.
        if (size < 2)
            continue;
        // The type is the six bits below the top bit of the first byte: 0x42 gives 33, a sequence
        // parameter set, and 0x26 gives 19, a picture slice that goes to the data.
        const int type = (p[0] >> 1) & 0x3f;
        if (type >= 32 && type <= 34) {
            out.parameterSets.push_back({type, std::vector<std::uint8_t>(p, p + size)});
        } else {
            // Big-endian, so a unit of 300 bytes starts with 00 00 01 2c. The width of four bytes
            // is also declared in decoderConfiguration, and the two must change together.
            const std::uint8_t length[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                                            std::uint8_t(size)};
            out.data.insert(out.data.end(), length, length + 4);
            out.data.insert(out.data.end(), p, p + size);
        }
    }
}

// Owns the x265 parameter block and frees it on every way out, including the exceptions thrown by
// set.
struct Param {
    x265_param* p = x265_param_alloc();
    ~Param() { x265_param_free(p); }
    void set(const char* name, const std::string& value)
    {
        // A name or value the linked x265 rejects becomes an exception, so a setting is not
        // dropped silently.
        if (x265_param_parse(p, name, value.c_str()) != 0)
            fail(std::string("x265 does not take ") + name + " " + value);
    }
};

// x265's settings as libheif chooses them for a still picture (its x265 plug-in: tune "ssim",
// the Main Still Picture profile, transform depth 2, rectangular and asymmetric partitions on,
// recursion skip and mode limits off, adaptive quantisation 1, psycho-visual weights 1), so a
// tile is coded as libheif would code it. Each tile runs on one pool thread: no x265 thread
// pool, one frame thread, no wavefront.
void configure(Param& param, const Settings& settings, const Colour& colour)
{
    x265_param* p = param.p;
    // Has to come first: the preset resets the whole block to defaults before applying its own
    // values, and would undo anything set earlier.
    if (x265_param_default_preset(p, settings.preset, "ssim") != 0)
        fail(std::string("Unknown x265 preset ") + settings.preset);
    if (x265_param_apply_profile(p, "mainstillpicture") != 0)
        fail("x265 has no Main Still Picture profile");
    p->fpsNum = 1;
    p->fpsDenom = 1;
    p->totalFrames = 1;
    p->internalCsp = X265_CSP_I420;
    p->internalBitDepth = 8;
    p->logLevel = X265_LOG_NONE;
    param.set("info", "0");
    param.set("limit-modes", "0");
    param.set("limit-refs", "0");
    param.set("ctu", "64");
    param.set("rskip", "0");
    param.set("rect", "1");
    param.set("amp", "1");
    param.set("aq-mode", "1");
    param.set("psy-rd", "1.0");
    param.set("psy-rdoq", "1.0");
    param.set("tu-intra-depth", "2");
    param.set("range", "full");
    param.set("colorprim", std::to_string(colour.primaries));
    param.set("transfer", std::to_string(colour.transfer));
    // The same matrix number is written in the nclx box by encode, and convertTile applies that
    // matrix; all three have to agree or colours shift on decoding.
    param.set("colormatrix", "6");
    param.set("pools", "none");
    param.set("frame-threads", "1");
    param.set("wpp", "0");
    param.set("lookahead-slices", "0");
    // Halved in floating point, so odd qualities keep their half step: 90 gives 5.0, 85 gives 7.5,
    // and anything below 0 is treated as 0 and gives 50.
    p->rc.rfConstant = (100 - std::clamp(settings.quality, 0, 100)) / 2.0;
    p->sourceWidth = tileSize;
    p->sourceHeight = tileSize;
}

// Opens an encoder of its own for one tile, so calls on different threads share no encoder state.
// Any x265 failure leaves as an exception, with the encoder, picture and parameters released by
// their owners.
EncodedTile encodeTile(const Planes& planes, const Settings& settings, const Colour& colour)
{
    Param param;
    configure(param, settings, colour);
    // Declared after param, so it is closed before the parameters are freed.
    std::unique_ptr<x265_encoder, void (*)(x265_encoder*)> encoder(x265_encoder_open(param.p), x265_encoder_close);
    if (!encoder)
        fail("x265 could not start");
    EncodedTile out;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(encoder.get(), &nals, &count) < 0)
        fail("x265 gave no headers");
    collect(nals, count, out);
    std::unique_ptr<x265_picture, void (*)(x265_picture*)> picture(x265_picture_alloc(), x265_picture_free);
    x265_picture_init(param.p, picture.get());
    // The picture only borrows the planes, which must stay alive through the encode call. The cast
    // is there because x265's plane pointers are not const.
    picture->planes[0] = const_cast<std::uint8_t*>(planes.y.data());
    picture->planes[1] = const_cast<std::uint8_t*>(planes.cb.data());
    picture->planes[2] = const_cast<std::uint8_t*>(planes.cr.data());
    picture->stride[0] = planes.size;
    picture->stride[1] = planes.size / 2;
    picture->stride[2] = planes.size / 2;
    picture->bitDepth = 8;
    x265_picture unused;
    if (x265_encoder_encode(encoder.get(), &nals, &count, picture.get(), &unused) < 0)
        fail("x265 could not encode a tile");
    collect(nals, count, out);
    // The encoder may hold the picture back on the first call. A null picture asks for what is
    // still pending, until 0 says that nothing is left.
    for (;;) {
        const int more = x265_encoder_encode(encoder.get(), &nals, &count, nullptr, &unused);
        if (more < 0)
            fail("x265 could not encode a tile");
        if (more == 0)
            break;
        collect(nals, count, out);
    }
    if (out.data.empty() || out.parameterSets.size() < 3)
        fail("x265 gave an empty tile");
    return out;
}

// MARK: - HEIF boxes

class Writer {
public:
    std::vector<std::uint8_t> d;
    void u8(unsigned v) { d.push_back(static_cast<std::uint8_t>(v)); }
    void u16(unsigned v) { u8(v >> 8), u8(v); }
    void u32(std::uint32_t v) { u16(v >> 16), u16(v & 0xffff); }
    void tag(const char* t) { d.insert(d.end(), t, t + 4); }
    void bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        d.insert(d.end(), b, b + n);
    }
    std::size_t box(const char* type)
    {
        const std::size_t at = d.size();
        u32(0);
        tag(type);
        return at;
    }
    std::size_t fullBox(const char* type, unsigned version, std::uint32_t flags)
    {
        const std::size_t at = box(type);
        u32((version << 24) | flags);
        return at;
    }
    // The size counts the box's own header: the ftyp box below has 8 header bytes and 16 of
    // content, so 24 is stored.
    void end(std::size_t at) { patch32(at, static_cast<std::uint32_t>(d.size() - at)); }
    // Overwrites four bytes that already exist, so the field must have been written as a
    // placeholder before.
    void patch32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
};

// Removes the 3 that HEVC inserts after two zeros to keep start codes out of the payload: 00 00 03
// 01 becomes 00 00 01. Without this, fixed byte positions in the parameter set would shift.
std::vector<std::uint8_t> unescaped(const std::vector<std::uint8_t>& nal)
{
    std::vector<std::uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (const std::uint8_t v : nal) {
        if (zeros >= 2 && v == 3) {
            // The count restarts after a removed byte, so in 00 00 03 00 00 03 both threes go.
            zeros = 0;
            continue;
        }
        zeros = v == 0 ? zeros + 1 : 0;
        out.push_back(v);
    }
    return out;
}

// The decoder configuration: profile, tier and level copied from the sequence parameter set
// (its profile_tier_level follows the two header bytes and one byte of ids), 4:2:0 at 8 bits,
// 4-byte NAL lengths, and the parameter sets themselves.
std::vector<std::uint8_t> decoderConfiguration(const std::vector<Nal>& sets)
{
    const auto sps = std::find_if(sets.begin(), sets.end(), [](const Nal& n) { return n.type == 33; });
    if (sps == sets.end())
        fail("x265 gave no sequence parameter set");
    const std::vector<std::uint8_t> raw = unescaped(sps->bytes);
    // Three bytes are skipped and twelve copied below, which needs 15.
    if (raw.size() < 15)
        fail("x265 gave a short sequence parameter set");
    Writer w;
    w.u8(1);
    w.bytes(raw.data() + 3, 12);   // profile space, tier, profile, compatibility, constraints, level
    w.u16(0xf000);                 // min_spatial_segmentation_idc 0
    w.u8(0xfc);                    // parallelism unknown
    w.u8(0xfc | 1);                // 4:2:0
    w.u8(0xf8);                    // luma 8 bits
    w.u8(0xf8);                    // chroma 8 bits
    w.u16(0);                      // frame rate unspecified
    w.u8((1 << 3) | (1 << 2) | 3); // one temporal layer, nested, 4-byte lengths
    // The number of arrays that follow, one for each type in the loop, written even if a type has
    // no sets.
    w.u8(3);
    for (const int type : {32, 33, 34}) {
        std::vector<const Nal*> ofType;
        for (const Nal& n : sets)
            if (n.type == type)
                ofType.push_back(&n);
        // The high bit says the array holds all sets of its type. That is true because collect
        // keeps these types out of the tile data.
        w.u8(0x80 | type);
        w.u16(static_cast<unsigned>(ofType.size()));
        for (const Nal* n : ofType) {
            w.u16(static_cast<unsigned>(n->bytes.size()));
            // The sets are stored as x265 wrote them, escapes included; only the copy used for the
            // profile bytes is unescaped.
            w.bytes(n->bytes.data(), n->bytes.size());
        }
    }
    // The move is spelled out because a member of a local object would otherwise be copied on
    // return.
    return std::move(w.d);
}

void setUpX265Once()
{
    // Opening the first encoder sets up x265's process-wide function tables; the tiles then
    // open encoders from several threads at once.
    static std::once_flag once;
    // If a setting throws, the flag stays unset and the next call tries again. An encoder that
    // fails to open is passed over here; encodeTile reports it when it opens its own.
    std::call_once(once, [] {
        Param param;
        x265_param_default(param.p);
        param.p->logLevel = X265_LOG_NONE;
        param.p->sourceWidth = 64;
        param.p->sourceHeight = 64;
        param.p->fpsNum = 1;
        param.p->fpsDenom = 1;
        param.set("pools", "none");
        param.set("frame-threads", "1");
        if (x265_encoder* e = x265_encoder_open(param.p))
            x265_encoder_close(e);
    });
}

} // namespace

std::vector<std::uint8_t> encode(const Bitmap8& b, const Settings& settings, std::span<const std::uint8_t> icc,
                                 const Colour& colour, const std::string& exif, const std::string& xmp)
{
    if (b.width <= 0 || b.height <= 0)
        fail("The picture has no pixels");
    // Rounds up, so a partly covered last column or row gets its own tiles: 1000 × 700 needs 2
    // columns and 2 rows.
    const int columns = (b.width + tileSize - 1) / tileSize, rows = (b.height + tileSize - 1) / tileSize;
    const std::size_t tiles = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    // The grid counts rows and columns in one byte each; items have 16-bit ids (grid, tiles,
    // EXIF and XMP).
    if (columns > 256 || rows > 256 || tiles + 3 > 0xffff)
        fail("The picture is too large for an HEIC file");
    setUpX265Once();

    std::vector<EncodedTile> encoded(tiles);
    // Each call writes only its own element of a vector sized beforehand, so no lock is needed.
    // Tiles are numbered row by row: with 2 columns, tile 3 starts at (512, 512).
    parallelFor(tiles, [&](std::size_t i) {
        Planes planes;
        convertTile(b, static_cast<int>(i % columns) * tileSize, static_cast<int>(i / columns) * tileSize, planes);
        encoded[i] = encodeTile(planes, settings, colour);
    });

    // Tiles share one decoder configuration when their parameter sets agree (x265 writes the
    // same ones for equal settings); otherwise each distinct one becomes its own property.
    std::vector<std::vector<std::uint8_t>> configurations;
    std::vector<unsigned> configurationOf(tiles);
    for (std::size_t i = 0; i < tiles; ++i) {
        auto c = decoderConfiguration(encoded[i].parameterSets);
        auto found = std::find(configurations.begin(), configurations.end(), c);
        if (found == configurations.end()) {
            configurations.push_back(std::move(c));
            found = configurations.end() - 1;
        }
        // Zero-based here; the property number in the file is one higher.
        configurationOf[i] = static_cast<unsigned>(found - configurations.begin());
    }
    // An association packs the property number into seven bits, next to the essential flag. The
    // highest number in use is configurations.size() + 5, for the ICC profile.
    if (configurations.size() + 6 > 127)
        fail("The HEIC tiles disagree in their settings");

    // Item ids: 1 the grid, 2… the tiles, then EXIF and XMP.
    const unsigned gridId = 1;
    const auto tileId = [](std::size_t i) { return static_cast<unsigned>(i + 2); };
    const unsigned exifId = static_cast<unsigned>(tiles + 2);
    // Ids stay without gaps: with 4 tiles EXIF takes 6 and XMP 7, or XMP takes 6 when there is no
    // EXIF.
    const unsigned xmpId = exifId + (exif.empty() ? 0 : 1);
    // A grid of 256 tiles a side reaches 131072 pixels, more than 16 bits hold, so the grid item
    // then switches to 32-bit dimensions.
    const bool wide = b.width > 0xffff || b.height > 0xffff;

    Writer w;
    std::size_t at = w.box("ftyp");
    w.tag("heic");
    w.u32(0);
    w.tag("mif1");
    w.tag("heic");
    w.end(at);

    const std::size_t meta = w.fullBox("meta", 0, 0);
    at = w.fullBox("hdlr", 0, 0);
    w.u32(0);
    w.tag("pict");
    w.u32(0), w.u32(0), w.u32(0);
    w.u8(0);
    w.end(at);

    at = w.fullBox("pitm", 0, 0);
    w.u16(gridId);
    w.end(at);

    // Item information before item locations: readers that resolve locations as they meet
    // them (exiv2 among them) then know every item's type.
    at = w.fullBox("iinf", 0, 0);
    // Must match the number of infe calls below: with 4 tiles, EXIF and XMP it is 7.
    w.u16(static_cast<unsigned>(tiles + 1 + (exif.empty() ? 0 : 1) + (xmp.empty() ? 0 : 1)));
    const auto infe = [&](unsigned id, const char* type, std::uint32_t flags, const char* contentType) {
        const std::size_t e = w.fullBox("infe", 2, flags);
        w.u16(id);
        w.u16(0);
        w.tag(type);
        w.u8(0); // no name
        if (contentType)
            w.bytes(contentType, std::strlen(contentType) + 1);
        w.end(e);
    };
    infe(gridId, "grid", 0, nullptr);
    for (std::size_t i = 0; i < tiles; ++i)
        infe(tileId(i), "hvc1", 1, nullptr); // hidden: only the grid is a picture to show
    if (!exif.empty())
        infe(exifId, "Exif", 0, nullptr);
    if (!xmp.empty())
        infe(xmpId, "mime", 0, "application/rdf+xml");
    w.end(at);

    at = w.fullBox("iref", 0, 0);
    // The order of these ids places the tiles: readers fill the grid row by row in it, so it must
    // match the numbering used when encoding.
    std::size_t ref = w.box("dimg");
    w.u16(gridId);
    w.u16(static_cast<unsigned>(tiles));
    for (std::size_t i = 0; i < tiles; ++i)
        w.u16(tileId(i));
    w.end(ref);
    // Points each metadata item at the grid, which makes it describe the whole picture; 0 marks an
    // absent one.
    for (const unsigned id : {exif.empty() ? 0u : exifId, xmp.empty() ? 0u : xmpId}) {
        if (id == 0)
            continue;
        ref = w.box("cdsc");
        w.u16(id);
        w.u16(1);
        w.u16(gridId);
        w.end(ref);
    }
    w.end(at);

    // Properties, numbered from 1: the decoder configurations, the tile and grid extents, nclx,
    // the ICC profile (when given) and the pixel depths.
    at = w.box("iprp");
    const std::size_t ipco = w.box("ipco");
    for (const auto& c : configurations) {
        const std::size_t p = w.box("hvcC");
        w.bytes(c.data(), c.size());
        w.end(p);
    }
    // These numbers are fixed by the order in which the boxes are written, so moving a box means
    // changing them. With one configuration they are: tile extent 2, grid extent 3, nclx 4, depths
    // 5, ICC profile 6.
    const unsigned tileExtent = static_cast<unsigned>(configurations.size() + 1);
    const unsigned gridExtent = tileExtent + 1, nclx = tileExtent + 2, depths = tileExtent + 3;
    const unsigned profile = icc.empty() ? 0 : tileExtent + 4;
    // Tile extent first, then the real picture size, from which readers crop the padding of the
    // last column and row.
    for (const auto& [width, height] : {std::pair<int, int>{tileSize, tileSize}, {b.width, b.height}}) {
        const std::size_t p = w.fullBox("ispe", 0, 0);
        w.u32(static_cast<std::uint32_t>(width));
        w.u32(static_cast<std::uint32_t>(height));
        w.end(p);
    }
    std::size_t p = w.box("colr");
    w.tag("nclx");
    w.u16(static_cast<unsigned>(colour.primaries));
    w.u16(static_cast<unsigned>(colour.transfer));
    w.u16(6);
    w.u8(0x80); // full range
    w.end(p);
    p = w.fullBox("pixi", 0, 0);
    w.u8(3), w.u8(8), w.u8(8), w.u8(8);
    w.end(p);
    if (!icc.empty()) {
        p = w.box("colr");
        w.tag("prof");
        w.bytes(icc.data(), icc.size());
        w.end(p);
    }
    w.end(ipco);

    const std::size_t ipma = w.fullBox("ipma", 0, 0);
    // The grid and the tiles only; EXIF and XMP items have no properties.
    w.u32(static_cast<std::uint32_t>(tiles + 1));
    // Skips zeros, which stand for a property that is absent, and counts the rest first because
    // the count precedes the list.
    const auto associate = [&](unsigned id, std::initializer_list<unsigned> properties) {
        w.u16(id);
        unsigned n = 0;
        for (const unsigned q : properties)
            n += q != 0;
        w.u8(n);
        for (const unsigned q : properties)
            if (q != 0)
                w.u8(q);
    };
    associate(gridId, {gridExtent, nclx, depths, profile});
    for (std::size_t i = 0; i < tiles; ++i) {
        w.u16(tileId(i));
        // Has to equal the number of property bytes written below for this tile.
        w.u8(icc.empty() ? 4 : 5);
        w.u8(0x80 | (configurationOf[i] + 1)); // the decoder configuration is essential
        w.u8(tileExtent);
        w.u8(nclx);
        w.u8(depths);
        if (!icc.empty())
            w.u8(profile);
    }
    w.end(ipma);
    w.end(at);

    // Item locations: one extent each in the media data, the offsets patched once known.
    std::vector<std::uint8_t> gridData;
    {
        Writer g;
        g.u8(0);
        g.u8(wide ? 1 : 0);
        // Stored minus one, which is how 256 rows or columns fit in a byte.
        g.u8(static_cast<unsigned>(rows - 1));
        g.u8(static_cast<unsigned>(columns - 1));
        if (wide) {
            g.u32(static_cast<std::uint32_t>(b.width));
            g.u32(static_cast<std::uint32_t>(b.height));
        } else {
            g.u16(static_cast<unsigned>(b.width));
            g.u16(static_cast<unsigned>(b.height));
        }
        gridData = std::move(g.d);
    }
    std::string exifItem;
    if (!exif.empty())
        exifItem = std::string(4, '\0') + exif; // the TIFF header starts right after the offset
    // Borrows its bytes: gridData, exifItem, the encoded tiles and xmp must stay unchanged until
    // the media data is written. patchAt remembers where the item's offset field lies.
    struct Extent {
        unsigned id;
        const std::uint8_t* data;
        std::size_t size;
        std::size_t patchAt = 0;
    };
    std::vector<Extent> extents;
    extents.push_back({gridId, gridData.data(), gridData.size()});
    for (std::size_t i = 0; i < tiles; ++i)
        extents.push_back({tileId(i), encoded[i].data.data(), encoded[i].data.size()});
    if (!exif.empty())
        extents.push_back({exifId, reinterpret_cast<const std::uint8_t*>(exifItem.data()), exifItem.size()});
    if (!xmp.empty())
        extents.push_back({xmpId, reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()});

    at = w.fullBox("iloc", 0, 0);
    w.u8(0x44); // 4-byte offsets and lengths
    w.u8(0x00); // no base offset
    w.u16(static_cast<unsigned>(extents.size()));
    for (Extent& e : extents) {
        w.u16(e.id);
        w.u16(0); // this file
        w.u16(1);
        e.patchAt = w.d.size();
        w.u32(0);
        w.u32(static_cast<std::uint32_t>(e.size));
    }
    w.end(at);
    w.end(meta);

    std::size_t total = 8;
    for (const Extent& e : extents)
        total += e.size;
    // Offsets and box sizes are 32-bit. Everything before the media data is already written, so
    // the sum, with 8 bytes for the mdat header, is the exact file size.
    if (w.d.size() + total > 0xffffffffu)
        fail("The picture is too large for an HEIC file");
    w.d.reserve(w.d.size() + total);
    at = w.box("mdat");
    for (Extent& e : extents) {
        // Offsets count from the start of the file, so the buffer's length just before an item is
        // appended is that item's offset.
        w.patch32(e.patchAt, static_cast<std::uint32_t>(w.d.size()));
        w.bytes(e.data, e.size);
    }
    w.end(at);
    return std::move(w.d);
}

} // namespace kestrune::heicgrid
