// JPEG XL files through libjxl: 8/16-bit RGBA with the colour encoding as an ICC profile.

#include "Platform/ImageFileCodecs.hpp"

#include <jxl/decode.h>

#include <algorithm>

namespace kestrune::imagefile::detail {

// Loads a JPEG XL file into memory and steps libjxl through its events. Basic information sets the
// size, alpha and sample depth; the colour encoding then yields the ICC profile, and a call
// without a sink returns there. With a sink, libjxl next asks for an output buffer, fills it and
// reports the full image, which goes on as a single band. The sample type picked at the first
// event governs the buffer size and stride later.
ImageProperties decodeJXL(const std::filesystem::path& path, RowSink* sink)
{
    // libjxl reads from this buffer without copying it, so it is declared before the decoder and
    // outlives it.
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
    // Marks the input as complete, so a file cut short ends in an error status rather than a wait
    // for more data.
    JxlDecoderCloseInput(dec.get());
    ImageProperties p;
    p.format = ImageFormat::jpegXL;
    JxlBasicInfo info{};
    bool sixteen = false;
    // Four channels, native byte order, and alignment 0, meaning rows without padding.
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> pixels;
    for (int steps = 0; steps < 64; ++steps) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
            // Clamped because the size check runs only with a sink; a larger header value would
            // otherwise turn negative as an `int`.
            p.pixelWidth = static_cast<int>(std::min<std::uint32_t>(info.xsize, 0x7FFFFFFF));
            p.pixelHeight = static_cast<int>(std::min<std::uint32_t>(info.ysize, 0x7FFFFFFF));
            p.hasAlpha = info.alpha_bits > 0;
            sixteen = info.bits_per_sample > 8;
            p.bitsPerComponent = sixteen ? 16 : 8;
            format.data_type = sixteen ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
            // Checks the unclamped header values, before the pixel buffer is allocated.
            if (sink)
                checkSize(info.xsize, info.ysize);
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            std::size_t size = 0;
            // Asks for the profile of the pixels as they are output, which is what the sink has to
            // convert from.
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
            // Confirms the tight packing that the stride below relies on: 100 × 50 at 16 bits must
            // be 40000 bytes.
            if (size != static_cast<std::size_t>(p.pixelWidth) * static_cast<std::size_t>(p.pixelHeight) * 4 * (sixteen ? 2 : 1))
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
            pixels.resize(size);
            // libjxl writes here during later steps, so `pixels` must not be resized before the
            // full image is reported.
            if (JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), size) != JXL_DEC_SUCCESS)
                fail(Kind::corrupt, "The JPEG XL file is damaged.");
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
            // Finishing without ever having asked for a buffer leaves no pixels, and the check
            // after the loop turns that into a failure.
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

} // namespace kestrune::imagefile::detail
