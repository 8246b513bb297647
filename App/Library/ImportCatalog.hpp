// What an import writes into the catalog once its candidates are brought in: the records of a
// batch, a late twin on a library photo, finding photos by the path of their file, removing the
// copies of a batch the catalog did not take, and taking duplicates out of Recently Deleted.
// Main thread only; none of them throws: a catalog failure comes back as its description.
#pragma once

#include "Library/ImportSummary.hpp"
#include "Library/ImportedFile.hpp"
#include "Platform/Uuid.hpp"

#include <QList>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrune {

class Album;
class CatalogContext;
class Photo;

namespace ImportCatalog {

/// One new record per file (a new id, now as import date, the batch, the metadata, the capture
/// date or else the import date as sort date), each appended to `album` when given, then one
/// save. A failed save takes every record of the batch out of the album and the context again
/// and returns the error's description. An empty list does nothing.
std::optional<QString> insert(const std::vector<ImportedFile>& files, const Uuid& batch, Album* album,
                              CatalogContext& context);

/// Gives the twin path to every photo whose file is `path` and that has no twin yet, then saves
/// (also when nothing changed). A failed save sets those twin paths back to none.
std::optional<QString> attach(const QString& twinPath, const QString& path, CatalogContext& context);

/// The photos whose file is one of `paths` (exactly, letter case included), unsaved ones
/// included, by sort date, oldest first; empty when the catalog cannot be read.
QList<Photo*> photos(const std::vector<QString>& paths, CatalogContext& context);
/// The ids of `photos(paths)`, in that order.
std::vector<Uuid> ids(const std::vector<QString>& paths, CatalogContext& context);

/// Removes the file's copy below `originals` and its twin's copy, ignoring errors. Paths that
/// would leave Originals are not touched.
void discard(const ImportedFile& file, const std::filesystem::path& originals);

/// Takes the photos of the duplicate paths that are in Recently Deleted back out of it into
/// `batch` and counts them as imported, then appends the ids of those photos and of the other
/// photos found. Does nothing with no paths or when the summary holds a catalog error. A failed
/// save sets the summary's catalog error and puts the changed photos back as they were, so that
/// no later save takes them out of Recently Deleted after a reported failure.
void restore(const std::vector<QString>& duplicatePaths, const Uuid& batch, ImportSummary& summary,
             CatalogContext& context);

} // namespace ImportCatalog
} // namespace kestrune
