// Guards for names and paths read from stored data (catalog records, journals, the looks index,
// recipes) before they touch the file system: anything that fails a guard counts as missing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrune::storedpath {

/// True when `relative` is a non-empty relative path whose components are all non-empty and
/// none is "." or "..".
bool isSafeRelativePath(std::string_view relative);

/// `root / relative` when `relative` passes `isSafeRelativePath` and, after resolving symbolic
/// links of the parts that exist, still lies below the resolved `root`; otherwise nothing.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view relative);

/// True for a plain file name: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

/// True when `text` is exactly `digits` lower-case hexadecimal digits.
bool isLowerHex(std::string_view text, std::size_t digits);

} // namespace kestrune::storedpath
