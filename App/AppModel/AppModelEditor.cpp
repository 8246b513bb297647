// The model's operations around the editor: saving the catalog, opening, finishing and closing
// the edit session, stepping through the grid's order, and refreshing thumbnails after saves.
#include "AppModel/AppModel.hpp"

#include "Imaging/EditSession.hpp"
#include "LUT/LookFileError.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <QCoreApplication>

#include <algorithm>

namespace kestrune {

bool AppModel::save(CatalogContext& context)
{
    try {
        context.save();
        return true;
    } catch (const std::exception& error) {
        raiseAlert(QCoreApplication::translate("AppModel", "The library could not be saved"),
                   QString::fromUtf8(error.what()));
    } catch (...) {
        raiseAlert(QCoreApplication::translate("AppModel", "The library could not be saved"),
                   LookFileError::message(std::current_exception()));
    }
    return false;
}

bool AppModel::finishSession()
{
    EditSession* session = session_.data();
    if (!session)
        return true;
    if (!session->saveNow()) {
        if (session->saveError())
            reportEdit(session->saveError());
        return false;
    }
    // Nothing of this photo's editing stays undoable once it is left.
    if (undoManager_)
        session->undoStack().clear();
    return true;
}

void AppModel::closeEditor()
{
    if (!finishSession())
        return;
    setSession(nullptr);
    setEditingID(std::nullopt);
}

void AppModel::reportEdit(const std::exception_ptr& error)
{
    raiseAlert(QCoreApplication::translate("AppModel", "This edit could not be saved"),
               QCoreApplication::translate("AppModel",
                                           "It stays open so nothing is lost. Free up some disk space, then try again.") +
                   QLatin1Char('\n') + LookFileError::message(error));
}

void AppModel::openEditor(Photo* photo, CatalogContext* context)
{
    if (!photo)
        return;
    const Uuid id = photo->id();
    if (editingID_ == id && session_)
        return;
    if (!finishSession())
        return;
    std::unique_ptr<EditSession> made = EditSession::make(photo, context, this);
    if (!made) {
        raiseAlert(QCoreApplication::translate("AppModel", "Can’t open this photo"),
                   QCoreApplication::translate("AppModel", "The original file is missing."));
        return;
    }
    wireSession(*made, photo);
    made->setUndoManager(undoManager_);
    canvas_.fit();
    EditSession* session = made.release();
    setSession(session);
    setEditingID(id);
    setSelection({id});
    setAnchorID(id);
    // Nobody keeps or waits for the load: when the user moves on first, it completes on a
    // session that is no longer shown, or is dropped with a session that is gone. (Awaiting the
    // future would add a watcher whose cancellation, when the session is gone and the process
    // ends, posts an event from inside the application's teardown and deadlocks there.)
    session->load();
}

void AppModel::wireSession(EditSession& session, Photo* photo)
{
    // The connections end with the model or the session; the record is held weakly.
    QPointer<Photo> record(photo);
    connect(&session, &EditSession::saveFinished, this, [this, record](bool success) {
        if (!success || !record)
            return;
        try {
            photoChanged(record);
        } catch (...) {
        }
    });
    connect(&session, &EditSession::saveFailed, this, [this](const std::exception_ptr& error) {
        try {
            reportEdit(error);
        } catch (...) {
        }
    });
}

void AppModel::photoChanged(Photo* photo)
{
    if (!photo)
        return;
    thumbnailsStale(photo->id(), photo->editVersion());
    setThumbnailEpoch(thumbnailEpoch_ + 1);
}

void AppModel::thumbnailsStale(const Uuid& id, std::optional<std::int64_t> keep)
{
    staleThumbnails_[id] = keep;
    // A pending removal takes this note too: the wait is counted from the first note, not
    // restarted by later ones.
    if (staleTask_.isActive())
        return;
    staleTask_.start();
}

void AppModel::removeStaleThumbnails()
{
    StaleVersions notes = std::move(staleThumbnails_);
    staleThumbnails_.clear();
    if (notes.empty())
        return;
    // The service deletes on the pool; notes arriving meanwhile start the next removal.
    ThumbnailService::shared().removeStale(std::move(notes));
}

void AppModel::step(int delta, CatalogContext* context)
{
    std::optional<Uuid> current = editingID_ ? editingID_ : anchorID_;
    if (!current && !selection_.empty()) {
        // A set has no order: take the selected photo that comes first in the grid.
        for (const Uuid& id : visibleIDs_)
            if (selection_.count(id)) {
                current = id;
                break;
            }
        if (!current)
            current = *selection_.begin();
    }
    if (visibleIDs_.empty())
        return;
    const auto count = static_cast<std::int64_t>(visibleIDs_.size());
    std::int64_t base = delta > 0 ? -1 : count;
    if (current) {
        const auto found = std::find(visibleIDs_.begin(), visibleIDs_.end(), *current);
        if (found != visibleIDs_.end())
            base = found - visibleIDs_.begin();
    }
    const std::int64_t target = std::clamp<std::int64_t>(base + delta, 0, count - 1);
    const Uuid targetID = visibleIDs_[static_cast<std::size_t>(target)];
    if (editingID_) {
        if (Photo* photo = fetch(targetID, context)) {
            openEditor(photo, context);
            return;
        }
    }
    setSelection({targetID});
    setAnchorID(targetID);
}

} // namespace kestrune
