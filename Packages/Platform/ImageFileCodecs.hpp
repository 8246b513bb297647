// Internal to the image-file readers: the row sink each format's decoder hands its decoded rows
// to, the helpers they share, and the decoders themselves (one file a format). Not for use
// outside Packages/Platform/ImageFile*.cpp.
#pragma once

#include "Platform/ImageFile.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::imagefile::detail {

using Kind = ImageFileError::Kind;

[[noreturn]] inline void fail(Kind kind, const std::string& message) { throw ImageFileError(kind, message); }

inline void checkSize(std::uint64_t width, std::uint64_t height)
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

/// The file opened for reading; refuses anything but a regular file at once (a named pipe would
/// wait for a writer forever). Fails with `unreadable`.
FilePtr openFile(const std::filesystem::path& path);
/// `openFile` as a descriptor (close-on-exec); the caller closes it.
int openDescriptor(const std::filesystem::path& path);
/// The whole file, up to `maxInMemoryFileBytes`. Fails with `unreadable`.
std::vector<std::uint8_t> readWhole(const std::filesystem::path& path);

// The decoders: the properties of the file's first image, without pixels when `sink` is null;
// otherwise its rows go to `sink`. Each throws `ImageFileError`.
ImageProperties decodeJPEG(const std::filesystem::path& path, RowSink* sink);
ImageProperties decodePNG(const std::filesystem::path& path, RowSink* sink);
ImageProperties decodeTIFF(const std::filesystem::path& path, RowSink* sink);
ImageProperties decodeHEIF(const std::filesystem::path& path, RowSink* sink);
ImageProperties decodeWebP(const std::filesystem::path& path, RowSink* sink);
ImageProperties decodeJXL(const std::filesystem::path& path, RowSink* sink);
/// GIF and BMP, through Qt's readers.
ImageProperties decodeQt(const std::filesystem::path& path, ImageFormat format, RowSink* sink);

} // namespace kestrune::imagefile::detail
