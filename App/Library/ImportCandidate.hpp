// One file to import with its optional twin: a RAW file and the JPEG or HEIC file of the same
// name in the same folder travel together. Folder browsing lists its photos in the same form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace kestrune {

struct ImportCandidate {
    /// The file to bring in; for a pair, the RAW file.
    std::filesystem::path url;
    /// The JPEG or HEIC twin of a RAW file; none for a file on its own.
    std::optional<std::filesystem::path> pairedURL;

    friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

} // namespace kestrune

template <>
struct std::hash<kestrune::ImportCandidate> {
    std::size_t operator()(const kestrune::ImportCandidate& candidate) const noexcept;
};
