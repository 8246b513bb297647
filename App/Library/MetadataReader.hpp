// Reads a photo file's metadata (PhotoMetadata) and its content fingerprint, which the importer
// uses to find duplicates before comparing bytes. Stateless; safe to call from any thread.
#pragma once

#include "Library/PhotoMetadata.hpp"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrune::MetadataReader {

/// The metadata of the file at `url`; the empty record when it is not a readable image. Never fails.
PhotoMetadata read(const std::filesystem::path& url);

/// An EXIF date text ("yyyy:MM:dd HH:mm:ss") with an optional offset text ("+HH:MM"): with a
/// usable offset the instant it names, otherwise the text read in the system's time zone;
/// nothing when the text does not parse. Independent of the process locale.
std::optional<QDateTime> parseExifDate(const QString& text, const std::optional<QString>& offset);

/// "<size>-<24 hex digits>": SHA-256 over the first 64 KiB and, for files above 128 KiB, the
/// last 64 KiB (taken at `size` − 65536); "size:<size>" when the file cannot be opened. `size`
/// is the caller's. Never fails.
QString fingerprint(const std::filesystem::path& url, std::int64_t size);

} // namespace kestrune::MetadataReader
