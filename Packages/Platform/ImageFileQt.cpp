// GIF and BMP files through Qt's readers.

#include "Platform/ImageFileCodecs.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace kestrune::imagefile::detail {

namespace {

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

// False when an uncompressed BMP's rows, as its header states them, do not fit in the file: Qt
// pads a truncated file with blank rows, so a 179-byte file could decode to 100 megapixels of
// nothing. Compressed (run-length) files and headers that cannot be read are left to Qt.
bool bmpPixelsFit(const QByteArray& head, qint64 fileSize)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(head.constData());
    const auto n = static_cast<std::size_t>(head.size());
    auto u16 = [&](std::size_t at) { return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (n < 26)
        return true;
    const std::uint64_t offset = u32(10);
    const std::uint32_t headerSize = u32(14);
    std::uint64_t width = 0, height = 0, bits = 0;
    if (headerSize == 12) {
        width = u16(18), height = u16(20), bits = u16(24);
    } else if (headerSize >= 40 && n >= 34) {
        const std::uint32_t compression = u32(30);
        if (compression != 0 && compression != 3) // only plain and bit-field rows have a fixed size
            return true;
        width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(u32(18)))));
        height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(u32(22)))));
        bits = u16(28);
    } else {
        return true;
    }
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    return offset + stride * height <= static_cast<std::uint64_t>(fileSize);
}

} // namespace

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
    if (format == ImageFormat::bmp) {
        const qint64 at = file.pos();
        const QByteArray head = file.seek(0) ? file.read(64) : QByteArray();
        if (!file.seek(at))
            fail(Kind::unreadable, "The file could not be read.");
        if (!bmpPixelsFit(head, file.size()))
            fail(Kind::corrupt, "The BMP file is damaged: its rows do not fit in the file.");
    }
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

} // namespace kestrune::imagefile::detail
