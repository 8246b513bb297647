/*
 * Holds a picture's EXIF, IPTC and XMP entries in Exiv2 containers behind a private struct, and
 * fills them from a file. Reading first runs the one-time library setup, then copies what Exiv2
 * finds, and for HEIF files turns to libheif when EXIF or XMP came back empty. XMP parsing relies
 * on one process-wide mutex, handed to Exiv2 during that setup. A separate filter copies the
 * entries while leaving out those tied to the source file's pixels.
 */
#include "Platform/ImageMetadata.hpp"

#include <exiv2/exiv2.hpp>
#include <exiv2/exiv2.hpp>


#include <libheif/heif.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string_view>

namespace kestrune {

struct ImageMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

ImageMetadata::ImageMetadata() : data_(std::make_unique<Data>()) {}
// Defined here because destroying the pointer needs the complete Data type, which the header only
// declares.
ImageMetadata::~ImageMetadata() = default;
ImageMetadata::ImageMetadata(const ImageMetadata& other) : data_(std::make_unique<Data>(*other.data_)) {}
ImageMetadata& ImageMetadata::operator=(const ImageMetadata& other)
{
    if (this != &other)
        *data_ = *other.data_;
    return *this;
}
// Starts from a fresh empty Data and swaps, so the source is left with that empty one and not with
// a null pointer the accessors would dereference.
ImageMetadata::ImageMetadata(ImageMetadata&& other) noexcept : ImageMetadata()
{
    std::swap(data_, other.data_);
}
ImageMetadata& ImageMetadata::operator=(ImageMetadata&& other) noexcept
{
    std::swap(data_, other.data_);
    return *this;
}

Exiv2::ExifData& ImageMetadata::exif() { return data_->exif; }
const Exiv2::ExifData& ImageMetadata::exif() const { return data_->exif; }
Exiv2::IptcData& ImageMetadata::iptc() { return data_->iptc; }
const Exiv2::IptcData& ImageMetadata::iptc() const { return data_->iptc; }
Exiv2::XmpData& ImageMetadata::xmp() { return data_->xmp; }
const Exiv2::XmpData& ImageMetadata::xmp() const { return data_->xmp; }

bool ImageMetadata::empty() const { return data_->exif.empty() && data_->iptc.empty() && data_->xmp.empty(); }

namespace imagemetadata {

// Recursive, so a thread that already holds the lock can take it again without blocking itself.
std::recursive_mutex& xmpMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Exiv2 calls this around its XMP work; data is the mutex address registered in initialize.
void xmpLock(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

void initialize()
{
    static std::once_flag once;
    // Threads that arrive during the setup wait until it is done, so none goes on with a
    // half-initialised parser.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(xmpLock, &xmpMutex());
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

} // namespace imagemetadata

namespace {

// EXIF and XMP items of a HEIF file through libheif, for files whose item layout exiv2 does
// not follow.
void readHeifItems(const std::filesystem::path& path, ImageMetadata& m)
{
    struct Context {
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        // Runs on each early return too. The handle is released before the context it came from.
        ~Context()
        {
            if (handle)
                heif_image_handle_release(handle);
            heif_context_free(ctx);
        }
    } c;
    if (!c.ctx || heif_context_read_from_file(c.ctx, path.c_str(), nullptr).code != heif_error_Ok ||
        heif_context_get_primary_image_handle(c.ctx, &c.handle).code != heif_error_Ok)
        return;
    const int count = heif_image_handle_get_number_of_metadata_blocks(c.handle, nullptr);
    // No more than 64 blocks are accepted, which bounds the list allocated from the file's own
    // count.
    if (count <= 0 || count > 64)
        return;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_metadata_block_IDs(c.handle, nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(c.handle, id);
        const std::size_t size = heif_image_handle_get_metadata_size(c.handle, id);
        // The Exif branch reads four bytes and subtracts 4 from the size, so smaller blocks would
        // underflow. Blocks above 16 MiB are skipped before memory is taken for them.
        if (size < 4 || size > (16u << 20))
            continue;
        std::vector<std::uint8_t> data(size);
        if (heif_image_handle_get_metadata(c.handle, id, data.data()).code != heif_error_Ok)
            continue;
        // Entries that are already there win, whether from Exiv2 or from an earlier block.
        if (type == "Exif" && m.exif().empty()) {
            // The first four bytes, big-endian, say how far after them the TIFF header lies. With
            // 0, 0, 0, 6 in a block of 100 bytes, decoding starts at byte 10 and covers 90.
            const std::uint32_t offset = (std::uint32_t(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
            if (offset < size - 4)
                Exiv2::ExifParser::decode(m.exif(), data.data() + 4 + offset, static_cast<std::uint32_t>(size - 4 - offset));
        } else if (type == "mime" && m.xmp().empty()) {
            // The type "mime" is not limited to XMP, so the text must contain an XMP marker before
            // it is parsed.
            const std::string packet(data.begin(), data.end());
            if (packet.find("x:xmpmeta") != std::string::npos || packet.find("<rdf:RDF") != std::string::npos)
                Exiv2::XmpParser::decode(m.xmp(), packet);
        }
    }
}

} // namespace

std::optional<ImageMetadata> ImageMetadata::read(const std::filesystem::path& path) noexcept
{
    try {
        // Must come before the file is opened, since it switches on the BMFF support and the XMP
        // lock.
        imagemetadata::initialize();
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        ImageMetadata m;
        m.exif() = image->exifData();
        m.iptc() = image->iptcData();
        m.xmp() = image->xmpData();
        // Matches types such as image/heic and image/heif. What Exiv2 did find is kept, because
        // readHeifItems fills just the empty containers.
        if ((m.exif().empty() || m.xmp().empty()) && image->mimeType().find("hei") != std::string::npos)
            readHeifItems(path, m);
        return m;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Decides by group first: names like Image2, SubImage1 or Thumbnail are dropped whole, while
// Photo, Iop, GPSInfo and unlisted groups stay. Tag numbers count in the main Image group alone.
// Orientation, 0x0112, is not among them, so it survives.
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
    for (const auto& d : exif())
        if (!isStructural(d))
            m.exif().add(d);
    m.iptc() = iptc();
    m.xmp() = xmp();
    return m;
}

} // namespace kestrune
