// Writing image files: JPEG (quality 0–1), 8-bit PNG, 16-bit TIFF and HEIC (x265), each tagged
// with its bitmap's colour space (embedded ICC profile; HEIC also carries nclx) and, when given,
// metadata (HEIC gets it at encode time). Files are written atomically.
#pragma once

#include "Platform/Bitmap.hpp"
#include "Platform/ImageMetadata.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune {

enum class ImageFileType { jpeg, heic, tiff, png };

class ImageWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace imagewriter {

/// The encoded file. `quality` (0–1) counts for JPEG and HEIC only. JPEG drops alpha; PNG, TIFF
/// and HEIC keep it when any pixel is not opaque. A 16-bit bitmap is written with 16 bits for
/// TIFF and PNG and reduced to 8 bits for JPEG and HEIC; an 8-bit one is widened for TIFF.
/// Throws `ImageWriteError`.
std::vector<std::uint8_t> encode(const Bitmap8& bitmap, ImageFileType type, double quality = 0.9, const ImageMetadata* metadata = nullptr);
std::vector<std::uint8_t> encode(const Bitmap16& bitmap, ImageFileType type, double quality = 0.9, const ImageMetadata* metadata = nullptr);

/// Encodes and replaces `path` atomically. Throws `ImageWriteError`.
void write(const std::filesystem::path& path, const Bitmap8& bitmap, ImageFileType type, double quality = 0.9,
           const ImageMetadata* metadata = nullptr);
void write(const std::filesystem::path& path, const Bitmap16& bitmap, ImageFileType type, double quality = 0.9,
           const ImageMetadata* metadata = nullptr);

} // namespace imagewriter
} // namespace kestrune
