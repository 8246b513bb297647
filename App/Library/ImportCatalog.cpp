/*
 * Turns the results of an import into changes on live photo objects, written to the catalog by one
 * save per call. The setters take effect before that save, so each function that changes records
 * remembers which ones it touched and undoes them by hand when saving fails. Lookups by stored
 * path share one query, which also fixes the order in which ids are reported. Exceptions from
 * fetching and saving end here as a text or an empty list.
 */
#include "Library/ImportCatalog.hpp"

#include "Library/CatalogContext.hpp"
#include "Library/CatalogStore.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Platform/StoredPath.hpp"

#include <QDateTime>

#include <system_error>
#include <unordered_set>

namespace kestrune::ImportCatalog {

namespace fs = std::filesystem;

namespace {

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

/// Saves the context; the failure's description, or none.
std::optional<QString> save(CatalogContext& context)
{
    try {
        context.save();
        return std::nullopt;
    } catch (const std::exception& error) {
        return describe(error);
    }
}

} // namespace

std::optional<QString> insert(const std::vector<ImportedFile>& files, const Uuid& batch, Album* album,
                              CatalogContext& context)
{
    if (files.empty())
        return std::nullopt;
    std::vector<Photo*> created;
    created.reserve(files.size());
    // Unlinks each record from the album before the context drops it, so the album does not keep a
    // photo that is being removed.
    auto takeBack = [&] {
        for (Photo* record : created) {
            if (album)
                album->removePhoto(record);
            context.remove(record);
        }
    };
    try {
        for (const ImportedFile& file : files) {
            // Read once per file, so photos of one batch can have slightly different import dates.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            auto* record = new Photo(Uuid::random(), file.fileName, file.contentType, file.isRAW, file.size, now,
                                     file.fingerprint);
            const PhotoMetadata& m = file.metadata;
            record->setRelativePath(file.relativePath);
            record->setPairedRelativePath(file.pairedRelativePath);
            record->setImportBatch(batch);
            record->setPixelWidth(m.pixelWidth);
            record->setPixelHeight(m.pixelHeight);
            record->setCaptureDate(m.captureDate);
            record->setSortDate(m.captureDate ? *m.captureDate : record->importDate());
            record->setCameraMake(m.cameraMake);
            record->setCameraModel(m.cameraModel);
            record->setLensModel(m.lensModel);
            record->setIso(m.iso ? std::optional<std::int64_t>(*m.iso) : std::nullopt);
            record->setExposureTime(m.exposureTime);
            record->setFNumber(m.fNumber);
            record->setFocalLength(m.focalLength);
            record->setLatitude(m.latitude);
            record->setLongitude(m.longitude);
            Photo* inserted = context.insert(record);
            // Recorded before the album is touched: if adding to the album throws, this record is
            // already in the list and is taken back with the others.
            created.push_back(inserted);
            if (album)
                album->addPhoto(inserted);
        }
    } catch (const std::exception& error) {
        // Reading the album's photos failed: nothing of the batch stays.
        takeBack();
        return describe(error);
    }
    const auto error = save(context);
    if (!error)
        return std::nullopt;
    takeBack();
    return error;
}

std::optional<QString> attach(const QString& twinPath, const QString& path, CatalogContext& context)
{
    QList<Photo*> found;
    try {
        found = context.fetch(PhotoFetch{PhotoPredicate::textIn(PhotoField::relativePath, {path}), {}, {}});
    } catch (const std::exception& error) {
        return describe(error);
    }
    std::vector<Photo*> given;
    for (Photo* photo : found) {
        // A photo that already has a twin keeps it and stays out of `given`, so the undo below
        // cannot clear a twin that was there before.
        if (photo->pairedRelativePath())
            continue;
        photo->setPairedRelativePath(twinPath);
        given.push_back(photo);
    }
    const auto error = save(context);
    if (error)
        for (Photo* photo : given)
            photo->setPairedRelativePath(std::nullopt);
    return error;
}

QList<Photo*> photos(const std::vector<QString>& paths, CatalogContext& context)
{
    if (paths.empty())
        return {};
    try {
        return context.fetch(PhotoFetch{PhotoPredicate::textIn(PhotoField::relativePath, paths),
                                        {PhotoSortKey{PhotoField::sortDate, true}}, {}});
    } catch (const std::exception&) {
        // Callers cannot tell this from finding no match; `restore` then adds no ids and reports
        // no error.
        return {};
    }
}

std::vector<Uuid> ids(const std::vector<QString>& paths, CatalogContext& context)
{
    std::vector<Uuid> out;
    for (Photo* photo : photos(paths, context))
        out.push_back(photo->id());
    return out;
}

void discard(const ImportedFile& file, const fs::path& originals)
{
    auto remove = [&](const QString& relative) {
        if (const auto place = storedpath::resolve(originals, relative.toStdString())) {
            // With an error code, the removal reports failure there instead of throwing, so a
            // first copy that cannot be removed does not stop the twin's removal.
            std::error_code ignored;
            fs::remove(*place, ignored);
        }
    };
    remove(file.relativePath);
    if (file.pairedRelativePath)
        remove(*file.pairedRelativePath);
}

void restore(const std::vector<QString>& duplicatePaths, const Uuid& batch, ImportSummary& summary,
             CatalogContext& context)
{
    if (duplicatePaths.empty() || summary.catalogError)
        return;
    const QList<Photo*> found = photos(duplicatePaths, context);
    std::vector<Photo*> trashed;
    for (Photo* photo : found)
        if (photo->isTrashed())
            trashed.push_back(photo);
    if (!trashed.empty()) {
        // The values that the loop below overwrites. The trashed flag needs no field, since it was
        // true for every photo in `trashed`.
        struct Before {
            Photo* photo;
            std::optional<QDateTime> trashedDate;
            std::optional<Uuid> importBatch;
        };
        std::vector<Before> before;
        for (Photo* photo : trashed) {
            before.push_back({photo, photo->trashedDate(), photo->importBatch()});
            photo->setIsTrashed(false);
            photo->setTrashedDate(std::nullopt);
            photo->setImportBatch(batch);
        }
        // A failure returns before the counts and ids are touched, so the summary gains only the
        // error.
        if (const auto error = save(context)) {
            for (const Before& b : before) {
                b.photo->setIsTrashed(true);
                b.photo->setTrashedDate(b.trashedDate);
                b.photo->setImportBatch(b.importBatch);
            }
            summary.catalogError = error;
            return;
        }
        // Moves the photos from one count to the other, keeping the sum: 5 imported and 3
        // duplicates with 2 restored become 7 and 1.
        const int count = static_cast<int>(trashed.size());
        summary.imported += count;
        summary.duplicates -= count;
    }
    // The trashed flag is already cleared, so this set is what tells restored photos from the
    // rest. Restored ids go first, each group by sort date: for A, B, C with only B restored, the
    // order is B, A, C.
    const std::unordered_set<Photo*> taken(trashed.begin(), trashed.end());
    for (Photo* photo : trashed)
        summary.photoIDs.push_back(photo->id());
    for (Photo* photo : found)
        if (!taken.count(photo))
            summary.photoIDs.push_back(photo->id());
}

} // namespace kestrune::ImportCatalog
