// Whole-file operations with the guarantees the library relies on: atomic replacement, moves
// that never overwrite, and reads with a size cap. Failures throw std::filesystem::filesystem_error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kestrune::files {

/// Replaces `path` with `data` atomically: the bytes go to a temporary file in the same folder,
/// are flushed to disk and renamed over `path`. On failure the old file is untouched and no
/// temporary file is left behind.
void writeAtomically(const std::filesystem::path& path, std::span<const std::byte> data);
void writeAtomically(const std::filesystem::path& path, std::string_view data);

/// Renames `from` to `to`, failing with `file_exists` when `to` exists (never overwrites).
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

/// The whole content of `path`; fails with `file_too_large` when it is longer than `maxBytes`.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);

/// Up to `maxBytes` from the start of `path` (a file shorter than that is read whole).
std::string readPrefix(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace kestrune::files
