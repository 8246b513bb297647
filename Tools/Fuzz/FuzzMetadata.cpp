// The metadata reader on arbitrary bytes, also wrapped as a JPEG EXIF block.
#include "FuzzInput.hpp"

#include "Library/MetadataReader.hpp"
#include "Platform/ImageMetadata.hpp"

#include <string>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        FuzzFile file(data, size);
        MetadataReader::read(file.path);
        MetadataReader::fingerprint(file.path, static_cast<std::int64_t>(size));
    }
    if (size < 60000) {
        // SOI, APP1 "Exif" with the input as its TIFF block, then a tiny picture's worth of nothing.
        std::string jpeg("\xFF\xD8\xFF\xE1", 4);
        const std::size_t length = size + 8;
        jpeg += static_cast<char>(length >> 8);
        jpeg += static_cast<char>(length & 0xFF);
        jpeg += std::string("Exif\0\0", 6);
        jpeg.append(reinterpret_cast<const char*>(data), size);
        jpeg += std::string("\xFF\xD9", 2);
        FuzzFile file(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
        MetadataReader::read(file.path);
    }
    const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64));
    MetadataReader::parseExifDate(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())),
                                  QString::fromLatin1(text.data(), static_cast<qsizetype>(std::min<std::size_t>(text.size(), 6))));
    return 0;
}
