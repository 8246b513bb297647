// A photo as background work sees it: an immutable snapshot of a library record (identifier,
// original's location, RAW flag, edit version and, for an edited photo only, its recipe), safe to
// hand between threads. Also the record's file location and the snapshot made from it.
#pragma once

#include "Model/EditRecipe.hpp"
#include "Platform/Uuid.hpp"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrune {

class Photo;

struct PhotoRef {
    /// The photo's identifier.
    Uuid id;
    /// The original's location (`fileURL`).
    std::filesystem::path url;
    /// The photo's RAW flag.
    bool isRAW = false;
    /// The photo's edit version.
    std::int64_t editVersion = 0;
    /// The photo's recipe when it is edited; absent for an unedited photo.
    std::optional<EditRecipe> recipe;

    /// The thumbnail key: the identifier's upper-case text, "-" and the edit version in decimal.
    std::string key() const;

    /// Equal keys, locations and RAW flags; the recipe is not compared.
    friend bool operator==(const PhotoRef& a, const PhotoRef& b);
};

/// The photo's original: `<root>/Originals/<relativePath>` when the record has a relative path
/// that stays inside Originals (no absolute path, no empty, "." or ".." component, no symbolic
/// link leading out), nothing when it has one that does not; otherwise the location its bookmark
/// names, or nothing. `root` defaults to the library root.
std::optional<std::filesystem::path> fileURL(const Photo& photo);
std::optional<std::filesystem::path> fileURL(const Photo& photo, const std::filesystem::path& root);

/// The location a stored file bookmark names: the absolute path kept as UTF-8 bytes. Nothing when
/// the bytes are not an absolute path or nothing exists there (staleness is not checked).
std::optional<std::filesystem::path> resolveBookmark(const QByteArray& bookmark);

/// The snapshot of a record: nothing without a file location; otherwise its identifier, location,
/// RAW flag, edit version and, when `isEdited`, its recipe.
std::optional<PhotoRef> ref(const Photo& photo);
std::optional<PhotoRef> ref(const Photo& photo, const std::filesystem::path& root);

} // namespace kestrune

template <>
struct std::hash<kestrune::PhotoRef> {
    /// Hashes the thumbnail key alone.
    std::size_t operator()(const kestrune::PhotoRef& ref) const noexcept;
};
