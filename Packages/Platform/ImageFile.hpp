// Reading image files: their properties without decoding pixels (size, EXIF orientation, embedded
// profile), whole decodes into the pipeline's linear extended-range sRGB floats or into 8-bit
// sRGB, and oriented thumbnails that decode no more than they need. JPEG, PNG, TIFF (8/16 bit),
// HEIC/HEIF/AVIF, WebP, JPEG XL, GIF and BMP.
#pragma once

#include "Platform/Bitmap.hpp"
#include "Platform/Image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

enum class ImageFormat { unknown, jpeg, png, tiff, heif, webp, jpegXL, gif, bmp };

struct ImageProperties {
    ImageFormat format = ImageFormat::unknown;
    /// Stored pixel size (before orientation).
    int pixelWidth = 0;
    int pixelHeight = 0;
    /// EXIF orientation 1–8. Formats whose decoder turns the picture itself (HEIF, JPEG XL)
    /// report 1 and the turned size.
    int orientation = 1;
    /// The embedded profile; for a PNG without one, a profile made from its gAMA and cHRM chunks
    /// (none when it has an sRGB chunk). Empty: untagged (read as sRGB).
    std::vector<std::uint8_t> iccProfile;
    bool hasAlpha = false;
    int bitsPerComponent = 8;

    bool swapsAxes() const { return orientation >= 5 && orientation <= 8; }
    int orientedWidth() const { return swapsAxes() ? pixelHeight : pixelWidth; }
    int orientedHeight() const { return swapsAxes() ? pixelWidth : pixelHeight; }
};

class ImageFileError : public std::runtime_error {
public:
    enum class Kind { unreadable, unsupported, tooLarge, corrupt };
    ImageFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace imagefile {

/// The largest picture any decode accepts, in stored pixels: 200 megapixels (a whole decode of
/// that size needs 3.2 GB of floats). Larger headers, such as a forged 22500 × 33300, fail with
/// `tooLarge` before any pixel memory is allocated; thumbnails obey the same cap.
inline constexpr std::uint64_t maxDecodePixels = 200'000'000;
/// The largest file read whole into memory by the decoders that need that (WebP, JPEG XL, GIF, BMP).
inline constexpr std::uint64_t maxInMemoryFileBytes = 512ull << 20;

/// The format named by the first bytes of a file (at least 16 are needed).
ImageFormat detectFormat(std::span<const std::uint8_t> prefix);

/// The EXIF orientation (1–8) in a TIFF-structured EXIF block, with or without the "Exif\0\0"
/// prefix; 1 when absent, damaged or out of range.
int exifOrientation(std::span<const std::uint8_t> exif);

/// Properties of the first image without decoding pixels; nothing when the file is not a
/// readable image.
std::optional<ImageProperties> readProperties(const std::filesystem::path& path) noexcept;

struct DecodeOptions {
    bool applyOrientation = true;
    /// When set and the long edge is larger: decode reduced so that the long edge is `maxPixel`
    /// (never enlarged), decoding no more than needed (JPEG DCT scaling) and filtering down.
    std::optional<int> maxPixel;
};

/// The first image as premultiplied linear extended-range sRGB floats, the embedded profile
/// converted (a Display P3 file keeps its wide colours as values outside [0, 1]). Throws
/// `ImageFileError`.
Image decodeLinear(const std::filesystem::path& path, const DecodeOptions& options = {});
/// The first image as straight-alpha 8-bit sRGB. Throws `ImageFileError`.
Bitmap8 decodeSRGB8(const std::filesystem::path& path, const DecodeOptions& options = {});
/// An oriented 8-bit sRGB thumbnail no larger than `maxPixel` on its long edge, always decoded
/// from the full image (never from an embedded preview). Throws `ImageFileError`.
Bitmap8 thumbnail(const std::filesystem::path& path, int maxPixel);

/// An 8/16-bit bitmap (in its tagged space) as premultiplied linear extended-range sRGB floats.
Image imageFromBitmap(const Bitmap8& bitmap);
Image imageFromBitmap(const Bitmap16& bitmap);
/// The pipeline's image as an output bitmap in sRGB or Display P3, converted over the cores.
Bitmap8 bitmap8(const Image& image, ColorSpace space);
Bitmap16 bitmap16(const Image& image, ColorSpace space);

} // namespace imagefile
} // namespace kestrune
