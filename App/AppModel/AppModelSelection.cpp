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
    std::vector<Uuid> wanted;
    if (editingID_)
        wanted.push_back(*editingID_);
    else
        wanted.assign(selection_.begin(), selection_.end());
    if (wanted.empty())
        return {};
    QList<Photo*> records;
    try {
        PhotoFetch request;
        request.predicate = PhotoPredicate::idIn(std::move(wanted));
        records = context->fetch(request);
    } catch (...) {
        return {};
    }
    // The grid's order; a photo the grid does not show sorts with the first one. Should an
    // identifier ever occur twice, its first position counts.
    std::unordered_map<Uuid, std::size_t> position;
    for (std::size_t i = 0; i < visibleIDs_.size(); ++i)
        position.emplace(visibleIDs_[i], i);
    const auto positionOf = [&](const Photo* photo) {
        const auto found = position.find(photo->id());
        return found == position.end() ? std::size_t{0} : found->second;
    };
    std::stable_sort(records.begin(), records.end(),
                     [&](const Photo* a, const Photo* b) { return positionOf(a) < positionOf(b); });
    return records;
}

} // namespace kestrune
