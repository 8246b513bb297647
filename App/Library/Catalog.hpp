// The holder of the catalog store: opens `Catalog.store` in the library folder, remembers the
// description of the last failure, and can set a damaged or unreadable store aside and start an
// empty one. The main window shows the catalog problem screen while `container()` is absent.
#pragma once

#include <QObject>
#include <QString>

#include "Library/CatalogContext.hpp"
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrune {

class Catalog : public QObject {
    Q_OBJECT

public:
    /// A catalog in the library folder of `LibraryPaths::root()`, computed afresh on every open.
    explicit Catalog(QObject* parent = nullptr);
    /// A catalog in a fixed library folder (tests and tools).
    explicit Catalog(std::filesystem::path root, QObject* parent = nullptr);
    ~Catalog() override;

    /// The open catalog (the records' context); absent until `open()` succeeds, never cleared.
    CatalogContext* container() const { return container_.get(); }
    /// The description of the last failure of `open()` or `startFresh()`.
    const std::optional<QString>& problem() const { return problem_; }

    /// Makes sure the library folders exist and opens the store. The outcome is in
    /// `container()` and `problem()`; never throws. With a catalog already open it only clears
    /// `problem()`: the process keeps one connection to its catalog.
    void open();
    /// Sets the current store aside and opens a new, empty one. Does nothing while a catalog
    /// is open (its files must not be moved from under it).
    void startFresh();

    /// Moves the store file and its "-wal" and "-shm" companions to "Catalog-old-<stamp>.store"
    /// (+ suffix) in the same folder, never over an existing file. When a move fails, the moves
    /// already made are undone and the failure is thrown (std::filesystem::filesystem_error).
    static void setAside(const std::filesystem::path& url, std::int64_t stamp);

    /// The store file of the current library folder.
    std::filesystem::path storeFile() const;

signals:
    void containerChanged();
    void problemChanged();

private:
    std::filesystem::path libraryRoot() const;
    void setProblem(std::optional<QString> problem);

    std::optional<std::filesystem::path> fixedRoot_;
    std::unique_ptr<CatalogContext> container_;
    std::optional<QString> problem_;
};

} // namespace kestrune
