/*
 * Opens the catalog store of a library folder and turns failures into a text for display instead
 * of letting them escape. Opening first creates the folders, then the store; starting fresh moves
 * the old files away and then takes the same path. Once a container is held, neither operation
 * touches the files again.
 */
#include "Library/Catalog.hpp"

#include "Library/LibraryPaths.hpp"
#include "Platform/Files.hpp"

#include <chrono>
#include <vector>

namespace fs = std::filesystem;

namespace kestrune {

Catalog::Catalog(QObject* parent) : QObject(parent) {}

Catalog::Catalog(fs::path root, QObject* parent) : QObject(parent), fixedRoot_(std::move(root)) {}

Catalog::~Catalog() = default;

fs::path Catalog::libraryRoot() const { return fixedRoot_ ? *fixedRoot_ : LibraryPaths::root(); }

fs::path Catalog::storeFile() const { return libraryRoot() / "Catalog.store"; }

void Catalog::setProblem(std::optional<QString> problem)
{
    if (problem_ == problem)
        return;
    problem_ = std::move(problem);
    emit problemChanged();
}

void Catalog::open()
{
    if (container_) {
        setProblem(std::nullopt);
        return;
    }
    // Taken once, so that the folders made and the store opened belong to the same root.
    const fs::path root = libraryRoot();
    try {
        LibraryPaths::ensure(root);
    } catch (const fs::filesystem_error& e) {
        setProblem(QString::fromStdString(LibraryPaths::describe(e, "created")));
        return;
    }
    try {
        container_ = CatalogContext::open(root / "Catalog.store");
    } catch (const std::exception& e) {
        setProblem(QString::fromStdString(e.what()));
        return;
    }
    // Announced before the problem is cleared: a listener of either signal already finds the
    // container in place.
    emit containerChanged();
    setProblem(std::nullopt);
}

void Catalog::startFresh()
{
    if (container_)
        return;
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    try {
        setAside(storeFile(), stamp);
    } catch (const fs::filesystem_error& e) {
        setProblem(QString::fromStdString(LibraryPaths::describe(e, "moved aside")));
        return;
    }
    open();
}

void Catalog::setAside(const fs::path& url, std::int64_t stamp)
{
    std::vector<std::pair<fs::path, fs::path>> moved;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const fs::path source = fs::path(url.string() + suffix);
        std::error_code ec;
        // Looks at the entry itself, so a dangling link counts as present. A missing companion is
        // skipped.
        if (!fs::exists(fs::symlink_status(source, ec)))
            continue;
        // With stamp 1700000000 the "-wal" file becomes "Catalog-old-1700000000.store-wal", so the
        // three names still belong together.
        const fs::path destination = source.parent_path() / ("Catalog-old-" + std::to_string(stamp) + ".store" + suffix);
        try {
            // Never over an existing file: two set-asides within one second fail here instead
            // of replacing the older copy.
            files::moveNoReplace(source, destination);
        } catch (const fs::filesystem_error&) {
            // A failure while undoing is swallowed, so the bare throw below still passes on the
            // first one.
            for (const auto& [from, to] : moved) {
                try {
                    files::moveNoReplace(to, from);
                } catch (const fs::filesystem_error&) {
                }
            }
            throw;
        }
        moved.emplace_back(source, destination);
    }
}

} // namespace kestrune
