// WebP files through libwebp: still images with their ICC and EXIF chunks.

#include "Platform/ImageFileCodecs.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>

namespace kestrune::imagefile::detail {

ImageProperties decodeWebP(const std::filesystem::path& path, RowSink* sink)
{
    // The buffer must outlive the demuxer, whose chunks point into it rather than holding copies.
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
    // A file the demuxer rejects just goes without profile and orientation; the pixels are still
    // tried below.
    if (WebPDemuxer* demux = WebPDemux(&webpData)) {
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
            // Copied out, since the profile has to last beyond this buffer.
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
    // Comes after the return for a missing sink, so the properties of an animated file can still
    // be read; it is decoding that is refused.
    if (features.has_animation)
        fail(Kind::unsupported, "Animated WebP files are not supported.");
    // The max keeps a negative side from wrapping to a huge unsigned number. The check stands
    // before the allocation that these sizes determine.
    checkSize(static_cast<std::uint64_t>(std::max(0, p.pixelWidth)), static_cast<std::uint64_t>(std::max(0, p.pixelHeight)));
    const std::size_t stride = static_cast<std::size_t>(p.pixelWidth) * 4;
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(p.pixelHeight));
    // Writes straight, not premultiplied, RGBA from the top row down, and gives null on failure.
    if (!WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(), pixels.size(), static_cast<int>(stride)))
        fail(Kind::corrupt, "The WebP image could not be decoded.");
    sink->start(p, p.pixelWidth, p.pixelHeight, false);
    sink->rows(pixels.data(), stride, 0, p.pixelHeight);
    return p;
}

} // namespace kestrune::imagefile::detail
