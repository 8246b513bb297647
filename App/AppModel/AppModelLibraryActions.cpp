// The model's actions on photo records: rating, flag and favourite, Recently Deleted and back,
// deleting for good (originals to the Trash where no other photo uses them) and duplicating.
#include "AppModel/AppModel.hpp"

#include "AppModel/SystemTrash.hpp"
#include "Imaging/EditSession.hpp"
#include "LUT/LookFileError.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Platform/StoredPath.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace kestrune {

namespace {

// A SystemTrash::Error carries its own text; every other exception gets its wording from
// LookFileError::message.
QString describe(const std::exception& error)
{
    if (const auto* trash = dynamic_cast<const SystemTrash::Error*>(&error))
        return trash->description();
    return LookFileError::message(error);
}

} // namespace

// Works on what selectedPhotos returns: the edited photo alone while the editor is open, otherwise
// the grid's selection. The context is saved once after the loop, not per photo.
void AppModel::setRating(int rating, CatalogContext& context)
{
    for (Photo* photo : selectedPhotos(&context))
        photo->setRating(rating);
    save(context);
}

void AppModel::setFlag(int flag, CatalogContext& context)
{
    for (Photo* photo : selectedPhotos(&context))
        photo->setFlag(flag);
    save(context);
}

void AppModel::toggleFavorite(CatalogContext& context)
{
    const QList<Photo*> photos = selectedPhotos(&context);
    // A mixed selection becomes all favourites; only when every photo is one already are they all
    // cleared. With favourite states yes, no, yes the new value is true; with yes, yes it is
    // false.
    const bool newValue = std::any_of(photos.begin(), photos.end(), [](Photo* p) { return !p->isFavorite(); });
    for (Photo* photo : photos)
        photo->setIsFavorite(newValue);
    save(context);
}

// Only marks the records with a flag and a date; the files stay where they are until
// deletePermanently.
void AppModel::moveToTrash(CatalogContext& context)
{
    // Taken while the editor is still open: then it is the photo being edited.
    const QList<Photo*> photos = selectedPhotos(&context);
    if (editingID_) {
        // When the session cannot be finished the action ends here, before any photo is marked,
        // and the editor stays open.
        if (!finishSession())
            return;
        setSession(nullptr);
        setEditingID(std::nullopt);
    }
    // Read once, so that all photos trashed together carry the same date.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (Photo* photo : photos) {
        photo->setIsTrashed(true);
        photo->setTrashedDate(now);
    }
    setSelection({});
    save(context);
}

void AppModel::restore(CatalogContext& context)
{
    for (Photo* photo : selectedPhotos(&context)) {
        photo->setIsTrashed(false);
        photo->setTrashedDate(std::nullopt);
    }
    setSelection({});
    save(context);
}

// Works in stages: collect the paths still needed by photos that stay, move the other files to the
// Trash, remove the records, then save. Files move before the save because a move can be undone if
// the save fails. A file that cannot be moved keeps only its own photo; a failed fetch or save
// ends the whole action.
void AppModel::deletePermanently(const QList<Photo*>& photos, CatalogContext& context)
{
    const QString nothingDeleted = QCoreApplication::translate("AppModel", "Nothing was deleted");
    std::unordered_set<Uuid> ids;
    for (const Photo* photo : photos)
        if (photo)
            ids.insert(photo->id());

    QList<Photo*> everyone;
    try {
        // Without the full list nobody can tell which files are shared, so a failed fetch ends the
        // action before any file is touched.
        everyone = context.fetch(PhotoFetch{});
    } catch (const std::exception& error) {
        raiseAlert(nothingDeleted, describe(error));
        return;
    }
    // The files a photo that stays in the library (in Recently Deleted or not) names.
    std::unordered_set<QString> inUse;
    // A duplicate names the same file as its source. If only the duplicate is deleted, the source
    // puts the path in this set and the file stays. If both are deleted the path is absent: the
    // first photo moves the file, and the second finds it gone and still loses its record.
    for (const Photo* photo : everyone) {
        if (ids.count(photo->id()))
            continue;
        if (photo->relativePath())
            inUse.insert(*photo->relativePath());
        if (photo->pairedRelativePath())
            inUse.insert(*photo->pairedRelativePath());
    }

    struct Moved {
        fs::path from;
        fs::path to;
    };
    std::vector<Moved> moved;
    // Undoes the moves from index `from` onwards and forgets them. With three moves recorded,
    // putBack(2) returns only the third file, while putBack(0) returns them all.
    const auto putBack = [&moved](std::size_t from) {
        for (std::size_t i = from; i < moved.size(); ++i) {
            try {
                SystemTrash::putBack(moved[i].to, moved[i].from);
            } catch (...) {
                // The next file is tried; this one stays in the Trash.
            }
        }
        moved.resize(from);
    };

    const fs::path originals = LibraryPaths::originals();
    std::vector<Uuid> deleted;
    int failures = 0;
    QString lastFailure;
    std::unordered_set<Uuid> handled;
    for (Photo* photo : photos) {
        // A photo listed twice is handled once, so its record is not used again after
        // context.remove.
        if (!photo || !handled.insert(photo->id()).second)
            continue;
        // Marks where this photo's moves begin, so that a failure on its paired file also takes
        // back its first one without touching earlier photos' moves.
        const std::size_t mark = moved.size();
        std::vector<QString> paths;
        if (photo->relativePath())
            paths.push_back(*photo->relativePath());
        if (photo->pairedRelativePath())
            paths.push_back(*photo->pairedRelativePath());
        bool failed = false;
        for (const QString& path : paths) {
            if (inUse.count(path))
                continue;
            try {
                // A stored path is joined onto Originals only through the guard: an absolute
                // path or ".." must never send a file outside the library to the Trash.
                const std::optional<fs::path> file = storedpath::resolve(originals, path.toStdString());
                if (!file)
                    throw SystemTrash::Error(
                        QCoreApplication::translate("AppModel", "“%1” is not a file of the library.").arg(path));
                // The link itself is examined, not its target, so a dangling link still counts as
                // present. A file already gone is no failure: the record can be deleted without
                // it.
                std::error_code missing;
                if (!fs::exists(fs::symlink_status(*file, missing)))
                    continue;
                moved.push_back({*file, SystemTrash::moveToTrash(*file)});
            } catch (const std::exception& error) {
                lastFailure = describe(error);
                failed = true;
                break;
            }
        }
        if (failed) {
            // The photo stays, and so do its files, also for later photos that share them.
            putBack(mark);
            for (const QString& path : paths)
                inUse.insert(path);
            ++failures;
            continue;
        }
        // The identifier is noted before the removal, since the steps after the save work from
        // identifiers alone.
        deleted.push_back(photo->id());
        context.remove(photo);
    }

    try {
        context.save();
    } catch (const std::exception& error) {
        // Nothing was stored, so the pending removals are dropped and every move of this call is
        // undone.
        context.rollback();
        putBack(0);
        raiseAlert(nothingDeleted, describe(error));
        return;
    }
    // Done only after a successful save; until then the photos could still come back.
    for (const Uuid& id : deleted)
        thumbnailsStale(id, std::nullopt);
    // The editor has nothing left to show (or save) for a photo that is gone.
    if (editingID_ && std::find(deleted.begin(), deleted.end(), *editingID_) != deleted.end()) {
        setSession(nullptr);
        setEditingID(std::nullopt);
    }
    setSelection({});
    if (failures > 0)
        raiseAlert(QCoreApplication::translate("AppModel", "Some photos could not be deleted"), lastFailure);
}

void AppModel::duplicate(CatalogContext& context)
{
    PhotoIDs copies;
    for (Photo* source : selectedPhotos(&context)) {
        // Keeps the copy's fingerprint apart from its source's: "abc" becomes "abc-copy-" and six
        // characters of a random identifier.
        const QString suffix =
            QStringLiteral("-copy-") + QString::fromStdString(Uuid::random().toString().substr(0, 6));
        auto* made = new Photo(Uuid::random(), source->fileName(), source->contentType(), source->isRAW(),
                               source->fileSize(), source->importDate(), source->fingerprint() + suffix);
        // The copy names the same files as its source; nothing is duplicated on disk. This sharing
        // is why deletePermanently checks the paths of the remaining photos.
        made->setRelativePath(source->relativePath());
        made->setBookmark(source->bookmark());
        made->setPairedRelativePath(source->pairedRelativePath());
        made->setPixelWidth(source->pixelWidth());
        made->setPixelHeight(source->pixelHeight());
        made->setCaptureDate(source->captureDate());
        made->setSortDate(source->sortDate());
        made->setCameraMake(source->cameraMake());
        made->setCameraModel(source->cameraModel());
        made->setLensModel(source->lensModel());
        made->setIso(source->iso());
        made->setExposureTime(source->exposureTime());
        made->setFNumber(source->fNumber());
        made->setFocalLength(source->focalLength());
        made->setLatitude(source->latitude());
        made->setLongitude(source->longitude());
        made->setRecipeData(source->recipeData());
        made->setEditDate(source->editDate());
        made->setRating(source->rating());
        Photo* copy = context.insert(made);
        for (Album* album : source->albums())
            album->addPhoto(copy);
        copies.insert(copy->id());
    }
    save(context);
    // While the editor is open the selection is left alone, so the edited photo stays current.
    if (!editingID_)
        setSelection(copies);
}

} // namespace kestrune
