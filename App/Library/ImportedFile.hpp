// A file brought into the library and ready to become a photo record: where it lies below
// Originals, its twin, its type, size, fingerprint and metadata.
#pragma once

#include "Library/PhotoMetadata.hpp"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kestrune {

struct ImportedFile {
    /// The last path component of the source file as found (not the name chosen in the library).
    QString fileName;
    /// Path below Originals of the photo's file, "/" between components, no leading "/".
    QString relativePath;
    /// Path below Originals of its JPEG or HEIC twin; none without twin.
    std::optional<QString> pairedRelativePath;
    /// Type identifier named by the source's extension ("public.jpeg", "com.adobe.raw-image"…).
    QString contentType;
    bool isRAW = false;
    /// The source's size in bytes.
    std::int64_t size = 0;
    QString fingerprint;
    PhotoMetadata metadata;
    /// The file already lay under Originals and nothing was copied: never delete it when its
    /// batch cannot be saved.
    bool wasInLibrary = false;

    friend bool operator==(const ImportedFile&, const ImportedFile&) = default;

    /// The type identifier of a file with this name's lower-cased extension: one of the accepted
    /// photo extensions' identifiers, else "public.image".
    static QString typeIdentifier(const std::filesystem::path& file);
};

} // namespace kestrune
