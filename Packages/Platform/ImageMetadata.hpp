// The EXIF/TIFF/GPS, IPTC and XMP metadata of an image file: read from a file, edited by the
// caller (the exporter filters it), and written into new files by ImageWriter. The entries are
// the metadata library's own containers (Exiv2), reached through `exif()`, `iptc()` and
// `xmp()`; this header only names them, so the code that edits entries includes that library's
// header itself and everything else stays free of it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace Exiv2 {
class ExifData;
class IptcData;
class XmpData;
} // namespace Exiv2

namespace kestrune {

class ImageMetadata {
public:
    ImageMetadata();
    ~ImageMetadata();
    ImageMetadata(const ImageMetadata& other);
    ImageMetadata& operator=(const ImageMetadata& other);
    ImageMetadata(ImageMetadata&& other) noexcept;
    ImageMetadata& operator=(ImageMetadata&& other) noexcept;

    Exiv2::ExifData& exif();
    const Exiv2::ExifData& exif() const;
    Exiv2::IptcData& iptc();
    const Exiv2::IptcData& iptc() const;
    Exiv2::XmpData& xmp();
    const Exiv2::XmpData& xmp() const;

    bool empty() const;

    /// The metadata of a file the metadata library can read (JPEG, PNG with EXIF in its eXIf
    /// chunk or in a "Raw profile type exif" text, TIFF and TIFF-based RAW, HEIC/AVIF/CR3
    /// through BMFF, WebP…); nothing when it cannot. Never throws.
    static std::optional<ImageMetadata> read(const std::filesystem::path& path) noexcept;

    /// A copy without the entries that describe the pixels of the file they came from (strip and
    /// tile layout, sample format, embedded thumbnails and sub-images, the ICC profile).
    ImageMetadata withoutImageStructure() const;

private:
    struct Data;
    // Never null, also after a move (the moved-from value is empty).
    std::unique_ptr<Data> data_;
};

namespace imagemetadata {
/// Sets up the metadata library once for the process: silences its log and makes XMP parsing
/// thread-safe.
void initialize();
} // namespace imagemetadata

} // namespace kestrune
