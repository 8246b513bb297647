// HEIC, HEIF and AVIF files through libheif: the primary image, its profile (ICC or nclx).

#include "Platform/ImageFileCodecs.hpp"

#include "Platform/ColorSpace.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace kestrune::imagefile::detail {

namespace {

// Reads the primary image of a HEIF-family file by letting libheif pull bytes through callbacks on
// a stdio stream. `decodeHEIF` opens and measures the stream, parses the container, fills the
// properties from the image handle and, without a sink, stops there. With a sink it decodes to
// interleaved RGBA and passes on libheif's own 8-bit plane, or bands of deeper samples stretched
// to the full 16-bit range. The deleters release the libheif objects on every way out, including
// the exceptions that `fail` throws.
struct HeifContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

// libheif reads through the stream opened here (a regular file, checked at the open) rather than
// opening the file by its name itself.
struct HeifStream {
    // Borrowed: the `FilePtr` in `decodeHEIF` owns and closes it.
    FILE* file = nullptr;
    // Length in bytes, measured once before parsing; the last callback compares against it.
    std::int64_t size = 0;
};

// The leading 1 is the version of the callback table; the callbacks follow as position, read, seek
// and wait, each given the `HeifStream` as its untyped pointer.
const heif_reader heifStreamReader = {
    1,
    [](void* stream) -> std::int64_t { return ftello(static_cast<HeifStream*>(stream)->file); },
    [](void* data, std::size_t size, void* stream) -> int {
        // With an item size of 1, `fread` returns bytes, so a short read at the end of the file
        // counts as a failure (1).
        return std::fread(data, 1, size, static_cast<HeifStream*>(stream)->file) == size ? 0 : 1;
    },
    [](std::int64_t position, void* stream) -> int {
        return fseeko(static_cast<HeifStream*>(stream)->file, static_cast<off_t>(position), SEEK_SET) == 0 ? 0 : 1;
    },
    [](std::int64_t target, void* stream) -> heif_reader_grow_status {
        // The file is complete already, so there is nothing to wait for: with a size of 1000,
        // target 1000 is reached and 1001 lies beyond the end.
        return target <= static_cast<HeifStream*>(stream)->size ? heif_reader_grow_status_size_reached
                                                                 : heif_reader_grow_status_size_beyond_eof;
    },
};

} // namespace

ImageProperties decodeHEIF(const std::filesystem::path& path, RowSink* sink)
{
    // Opened before the context, so that it is closed only after the context is gone.
    FilePtr file = openFile(path);
    HeifStream stream{file.get(), 0};
    // Measures by seeking to the end, then rewinds so that parsing starts at byte 0. A failed
    // `ftello` gives -1, which the sign test catches.
    if (fseeko(file.get(), 0, SEEK_END) != 0 || (stream.size = ftello(file.get())) < 0 || fseeko(file.get(), 0, SEEK_SET) != 0)
        fail(Kind::unreadable, "The file could not be read.");
    std::unique_ptr<heif_context, HeifContextDeleter> ctx(heif_context_alloc());
    if (!ctx)
        fail(Kind::unreadable, "The HEIF reader could not be created.");
    heif_context_set_maximum_image_size_limit(ctx.get(), 1'000'000);
    heif_error err = heif_context_read_from_reader(ctx.get(), &heifStreamReader, &stream, nullptr);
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
    // Any depth above 8, such as 10 or 12, is reported as 16 because its rows are widened to 16
    // bits below.
    p.bitsPerComponent = lumaBits > 8 ? 16 : 8;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        // An empty profile, or one of 64 MiB or more, is ignored and the picture counts as
        // untagged.
        if (size > 0 && size < (64u << 20)) {
            p.iccProfile.resize(size);
            if (heif_image_handle_get_raw_color_profile(handle.get(), p.iccProfile.data()).code != heif_error_Ok)
                p.iccProfile.clear();
        }
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        const heif_error nclxError = heif_image_handle_get_nclx_color_profile(handle.get(), &nclx);
        // An nclx record holds code numbers, not ICC data, so Display P3 primaries are answered
        // with a ready-made profile.
        if (nclxError.code == heif_error_Ok && nclx && nclx->color_primaries == heif_color_primaries_SMPTE_EG_432_1)
            p.iccProfile = colorspace::iccProfile(ColorSpace::displayP3);
        if (nclx) // libheif may hand out the record even with an error (unknown values)
            heif_nclx_color_profile_free(nclx);
    }
    if (!sink)
        return p;
    // Negative sizes become 0 first; cast directly, -1 would turn into a huge unsigned number and
    // be reported as too large instead of having no pixels.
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
    // Rows may be padded, so a larger stride is fine; a smaller one would make the reads below run
    // past the row. At 16 bits, 100 pixels need at least 800 bytes.
    if (!plane || w <= 0 || h <= 0 || stride < w * 4 * (sixteen ? 2 : 1))
        fail(Kind::corrupt, "The HEIF image could not be decoded.");
    // The decoded size replaces the handle's, so that the properties agree with the size given to
    // `start`.
    p.pixelWidth = w;
    p.pixelHeight = h;
    sink->start(p, w, h, sixteen);
    if (sixteen) {
        const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
        // 10 bits give 1023. A depth outside 1 to 15 falls back to 65535, which leaves the samples
        // unchanged.
        const std::uint32_t maxValue = bits > 0 && bits < 16 ? (1u << bits) - 1 : 65535;
        const std::size_t outStride = static_cast<std::size_t>(w) * 8;
        std::vector<std::uint16_t> band(static_cast<std::size_t>(w) * 4 * 32);
        for (int y = 0; y < h;) {
            const int n = std::min(32, h - y);
            for (int i = 0; i < n; ++i) {
                const auto* in = reinterpret_cast<const std::uint16_t*>(plane + static_cast<std::size_t>(y + i) * static_cast<std::size_t>(stride));
                std::uint16_t* out = band.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(w) * 4;
                // Scales with rounding: at 10 bits, 1023 becomes 65535 and 512 becomes 32800. The
                // clamp keeps results within 16 bits, and even 65535 × 65535 plus the rounding
                // term still fits in 32 bits.
                for (int k = 0; k < w * 4; ++k)
                    out[k] = static_cast<std::uint16_t>((std::min<std::uint32_t>(in[k], maxValue) * 65535u + maxValue / 2) / maxValue);
            }
            // `band` is refilled on the next pass, so its contents hold only for the length of
            // this call.
            sink->rows(band.data(), outStride, y, n);
            y += n;
        }
    } else {
        sink->rows(plane, static_cast<std::size_t>(stride), 0, h);
    }
    return p;
}

} // namespace kestrune::imagefile::detail
