// Reading and writing LUT files: `.cube` text (read leniently, as the tools of the field write
// it) and Hald CLUT images (PNG or TIFF, 8 or 16 bits). Every reader returns a `CubeLUT` whose
// entries lie in [0, 1] and throws `LUTFileError` for content it cannot use.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/LUTFileError.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ardenhue::CubeIO {

/// The largest `.cube` file `read` accepts: 1 GiB. A 256-point cube written with six decimals
/// is about 450 MB; the cap leaves room for longer number forms (64 bytes a row at 256 points)
/// and refuses anything larger as `unreadable` before reading it into memory.
inline constexpr std::size_t maxFileBytes = std::size_t{1} << 30;

/// The largest 3D size of a `.cube` file, and of a 1D one.
inline constexpr int max3DSize = 256;
inline constexpr int max1DSize = 65536;

/// The file's name without its extension as a title, any bytes that are not UTF-8 replaced
/// by U+FFFD.
std::string titleFromFileName(const std::filesystem::path& url);

// MARK: .cube text

/// Reads a `.cube` file whole. Its title, when the file gives none, is the file's name without
/// its extension. A file larger than `maxFileBytes` throws `unreadable`; every other failure to
/// read throws the file system's error unchanged (std::filesystem::filesystem_error).
CubeLUT read(const std::filesystem::path& url);

/// Decodes the bytes as UTF-8 (a leading byte-order mark is skipped), else as ISO Latin-1, and
/// parses the text.
CubeLUT parse(std::span<const std::byte> data);

/// Parses `.cube` text (UTF-8): keywords in any letter case, comments after "#", data rows
/// anywhere, the last size³ rows as the 3D table (re-baked through tetrahedral lookup when the
/// domain is not the unit cube), a 1D file baked into a 33-point cube.
CubeLUT parse(std::string_view text);

/// The `.cube` text of `lut`: the comment's lines as "# " lines, the title, the size, the unit
/// domain and one "%.6f %.6f %.6f" row per entry (clamped to [0, 1], C locale), LF line ends.
std::string write(const CubeLUT& lut, std::optional<std::string_view> comment = std::nullopt);

/// `write(lut, comment)` stored at `to` atomically; a failure throws the file system's error.
/// (The comment has no default, so a call with a text literal never competes with the path.)
void write(const CubeLUT& lut, const std::filesystem::path& to, std::optional<std::string_view> comment);

// MARK: Hald CLUT images

/// Reads a Hald CLUT image file (any format the image reader decodes; PNG and TIFF of 8 or 16
/// bits in practice), titled with the file's name without its extension. Throws `unreadable`
/// when the file is no readable image, `notHald` or `unsupportedSize` for its pixel size; a path
/// that is no regular file (a named pipe, a device, a folder) throws the file system's error at
/// once.
CubeLUT readHald(const std::filesystem::path& url);

/// The table held by a decoded Hald image (the pipeline's premultiplied linear sRGB floats),
/// with an empty title. The colours are taken as sRGB-encoded values clamped to [0, 1]. Throws
/// `notHald` when the image is not square with a cube side of at least 8, `unsupportedSize`
/// when its table would be larger than 256 points a side.
CubeLUT hald(const kestrune::Image& image);
/// The same for a bitmap in its tagged colour space (an sRGB bitmap is read exactly).
CubeLUT hald(const kestrune::Bitmap8& image);
CubeLUT hald(const kestrune::Bitmap16& image);

/// `lut` as an 8-bit sRGB Hald image of `level` (side level³, table level² points, resampled
/// first when the sizes differ), alpha 255. Levels 2 to 16 (the sizes the reader accepts);
/// any other level gives nothing.
std::optional<kestrune::Bitmap8> haldImage(const CubeLUT& lut, int level);

} // namespace ardenhue::CubeIO
