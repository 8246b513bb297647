// The model's lookup of photos by identifier, the grid's visible order and the photos an action
// works on.
#include "AppModel/AppModel.hpp"

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

#include <algorithm>
#include <unordered_map>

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
    if (visibleIDs_ != ids) {
        visibleIDs_ = ids;
        visiblePositions_.clear();
        visiblePositions_.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            visiblePositions_.emplace(ids[i], i);
        emit visibleIDsChanged();
    }
    // While the editor is open the selection is the editor's.
    if (editingID_)
        return;
    const std::unordered_set<Uuid> shown(ids.begin(), ids.end());
    if (std::any_of(selection_.begin(), selection_.end(), [&](const Uuid& id) { return !shown.count(id); })) {
        PhotoIDs kept;
        for (const Uuid& id : selection_)
            if (shown.count(id))
                kept.insert(id);
        setSelection(kept);
    }
    if (anchorID_ && !shown.count(*anchorID_))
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
    // occur twice in the grid, its first position counts. A large selection (a Select All) is
    // read off the grid's order in one pass; a small one is ordered through the position map.
    std::vector<Uuid> wanted;
    wanted.reserve(selection_.size());
    if (selection_.size() * 4 >= visibleIDs_.size()) {
        const bool repeats = visiblePositions_.size() != visibleIDs_.size();
        std::vector<Uuid> shown;
        shown.reserve(selection_.size());
        for (std::size_t i = 0; i < visibleIDs_.size(); ++i) {
            const Uuid& id = visibleIDs_[i];
            if (selection_.count(id) && (!repeats || visiblePositions_.at(id) == i))
                shown.push_back(id);
        }
        if (shown.size() < selection_.size())
            for (const Uuid& id : selection_)
                if (!visiblePositions_.count(id))
                    wanted.push_back(id);
        wanted.insert(wanted.end(), shown.begin(), shown.end());
    } else {
        std::vector<std::pair<std::size_t, Uuid>> ordered;
        ordered.reserve(selection_.size());
        for (const Uuid& id : selection_) {
            const auto found = visiblePositions_.find(id);
            ordered.emplace_back(found == visiblePositions_.end() ? 0 : found->second + 1, id);
        }
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : ordered)
            wanted.push_back(entry.second);
    }
    try {
        // The live records in that order, read from the store only when not loaded yet.
        return context->photos(wanted);
    } catch (...) {
        return {};
    }
}

} // namespace kestrune
