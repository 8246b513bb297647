/*
 * Turns a library record into a snapshot that no longer needs the record. `ref` first asks
 * `fileURL` where the original lies, and without a location there is no snapshot. `fileURL` tries
 * the relative path under the root, then the bookmark. Equality and hashing let snapshots serve as
 * keys in hashed containers.
 */
#include "Imaging/PhotoRef.hpp"

#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/StoredPath.hpp"

#include <functional>
#include <system_error>

namespace kestrune {

std::string PhotoRef::key() const
{
    return id.toString() + "-" + std::to_string(editVersion);
}

// Equal snapshots have equal keys and so equal hashes, as hashed containers require; a field
// compared here need not enter the hash.
bool operator==(const PhotoRef& a, const PhotoRef& b)
{
    return a.id == b.id && a.editVersion == b.editVersion && a.url == b.url && a.isRAW == b.isRAW;
}

std::optional<std::filesystem::path> resolveBookmark(const QByteArray& bookmark)
{
    // A path handed to the system ends at its first zero byte, so an embedded one would name a
    // different file.
    if (bookmark.isEmpty() || bookmark.contains('\0'))
        return std::nullopt;
    const std::filesystem::path path(bookmark.toStdString());
    if (!path.is_absolute())
        return std::nullopt;
    std::error_code error;
    if (!std::filesystem::exists(path, error) || error)
        return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> fileURL(const Photo& photo, const std::filesystem::path& root)
{
    // A relative path decides alone: when it fails to resolve, the bookmark is not tried.
    if (const auto& relative = photo.relativePath()) {
        // A stored path is outside input: one that would lead out of Originals names no file.
        const QByteArray utf8 = relative->toUtf8();
        return storedpath::resolve(root / "Originals", std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    if (const auto& bookmark = photo.bookmark())
        return resolveBookmark(*bookmark);
    return std::nullopt;
}

std::optional<std::filesystem::path> fileURL(const Photo& photo)
{
    return fileURL(photo, LibraryPaths::root());
}

std::optional<PhotoRef> ref(const Photo& photo, const std::filesystem::path& root)
{
    auto url = fileURL(photo, root);
    if (!url)
        return std::nullopt;
    PhotoRef result;
    result.id = photo.id();
    result.url = std::move(*url);
    result.isRAW = photo.isRAW();
    result.editVersion = photo.editVersion();
    if (photo.isEdited())
        result.recipe = photo.recipe();
    return result;
}

std::optional<PhotoRef> ref(const Photo& photo)
{
    return ref(photo, LibraryPaths::root());
}

} // namespace kestrune

std::size_t std::hash<kestrune::PhotoRef>::operator()(const kestrune::PhotoRef& ref) const noexcept
{
    return std::hash<std::string>{}(ref.key());
}
