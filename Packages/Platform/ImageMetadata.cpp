#include "Platform/ImageMetadata.hpp"

#include <array>
#include <mutex>
#include <string_view>

namespace kestrune {

namespace imagemetadata {

void initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

} // namespace imagemetadata

std::optional<ImageMetadata> ImageMetadata::read(const std::filesystem::path& path) noexcept
{
    try {
        imagemetadata::initialize();
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        ImageMetadata m;
        m.exif = image->exifData();
        m.iptc = image->iptcData();
        m.xmp = image->xmpData();
        return m;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

bool isStructural(const Exiv2::Exifdatum& d)
{
    const std::string group = d.groupName();
    if (group != "Image" && group != "Photo" && group != "Iop" && group != "GPSInfo")
        return group.rfind("Thumbnail", 0) == 0 || group.rfind("SubImage", 0) == 0 || group.rfind("Image", 0) == 0 ||
               group.rfind("SubThumb", 0) == 0;
    if (group != "Image")
        return false;
    static constexpr std::array<std::uint16_t, 22> tags{
        0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0111, 0x0115, 0x0116, 0x0117,
        0x011c, 0x013d, 0x0142, 0x0143, 0x0144, 0x0145, 0x014a, 0x0152, 0x0153, 0x8773, 0x0201};
    for (auto tag : tags)
        if (d.tag() == tag)
            return true;
    return d.tag() == 0x0202 || d.tag() == 0x0140 || d.tag() == 0x0212 || d.tag() == 0x0213 || d.tag() == 0x0214;
}

} // namespace

ImageMetadata ImageMetadata::withoutImageStructure() const
{
    ImageMetadata m;
    for (const auto& d : exif)
        if (!isStructural(d))
            m.exif.add(d);
    m.iptc = iptc;
    m.xmp = xmp;
    return m;
}

} // namespace kestrune
