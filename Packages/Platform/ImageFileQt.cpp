// GIF and BMP files through Qt's readers.

#include "Platform/ImageFileCodecs.hpp"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSize>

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
