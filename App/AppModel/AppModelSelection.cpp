// The model's lookup of photos by identifier, the grid's visible order and the photos an action
// works on.
#include "AppModel/AppModel.hpp"

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <algorithm>

namespace kestrune {

Photo* AppModel::fetch(const Uuid& id, CatalogContext* context) const
{
    if (!context)
        return nullptr;
    try {
        PhotoFetch request;
        request.predicate = PhotoPredicate::idIn({id});
        request.limit = 1;
        const QList<Photo*> found = context->fetch(request);
        return found.isEmpty() ? nullptr : found.front();
    } catch (...) {
        return nullptr;
    }
}

void AppModel::show(const std::vector<Uuid>& ids)
{
    if (visibleIDs_.size() != ids.size() || visibleIDs_ != ids) {
        visibleIDs_ = ids;
        emit visibleIDsChanged();
    }
    // While the editor is open the selection is the editor's.
    if (editingID_)
        return;
    // One pass over the grid's order, looking each identifier up in the selection (no set of the
    // whole grid is built).
    bool anchorShown = !anchorID_;
    PhotoIDs kept;
    if (!selection_.empty())
        kept.reserve(selection_.size());
    for (const Uuid& id : ids) {
        if (!anchorShown && id == *anchorID_)
            anchorShown = true;
        if (!selection_.empty() && selection_.contains(id))
            kept.insert(id);
    }
    if (kept.size() < selection_.size())
        setSelection(kept);
    if (!anchorShown)
        setAnchorID(std::nullopt);
}

QList<Photo*> AppModel::selectedPhotos(CatalogContext* context) const
{
    if (!context)
        return {};
    if (editingID_) {
        Photo* photo = fetch(*editingID_, context);
        return photo ? QList<Photo*>{photo} : QList<Photo*>{};
    }
    if (selection_.empty())
        return {};
    // The grid's order; a photo the grid does not show comes first. Should an identifier ever
    // occur twice in the grid, its first position counts. One photo needs no order; more are
    // read off the grid's order in one pass of lookups in the selection.
    std::vector<Uuid> wanted;
    wanted.reserve(selection_.size());
    if (selection_.size() == 1) {
        wanted.push_back(*selection_.begin());
    } else {
        PhotoIDs placed;
        placed.reserve(selection_.size());
        std::vector<Uuid> shown;
        shown.reserve(selection_.size());
        for (const Uuid& id : visibleIDs_)
            if (selection_.contains(id) && placed.insert(id).second)
                shown.push_back(id);
        if (shown.size() < selection_.size())
            for (const Uuid& id : selection_)
                if (!placed.contains(id))
                    wanted.push_back(id);
        wanted.insert(wanted.end(), shown.begin(), shown.end());
    }
    try {
        // The live records in that order, read from the store only when not loaded yet.
        return context->photos(wanted);
    } catch (...) {
        return {};
    }
}

} // namespace kestrune
