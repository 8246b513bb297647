// The EXIF/TIFF/GPS, IPTC and XMP metadata of an image file as exiv2 holds it: read from a file,
// edited by the caller (the exporter filters it), and written into new files by ImageWriter.
#pragma once

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <optional>

namespace kestrune {

struct ImageMetadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;

    bool empty() const { return exif.empty() && iptc.empty() && xmp.empty(); }

    /// The metadata of a file exiv2 can read (JPEG, PNG, TIFF and TIFF-based RAW, HEIC/AVIF/CR3
    /// through BMFF, WebP…); nothing when it cannot. Never throws.
    static std::optional<ImageMetadata> read(const std::filesystem::path& path) noexcept;

    /// A copy without the entries that describe the pixels of the file they came from (strip and
    /// tile layout, sample format, embedded thumbnails and sub-images, the ICC profile).
    ImageMetadata withoutImageStructure() const;
};

namespace imagemetadata {
/// Sets up exiv2 once for the process: silences its log and makes XMP parsing thread-safe.
void initialize();
} // namespace imagemetadata

} // namespace kestrune
