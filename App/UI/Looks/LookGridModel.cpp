/*
 * Serves a look grid's names, flags and thumbnails, loading each thumbnail when a view first reads
 * it. Reading the picture role compares the row's current key with the one its cell last asked
 * under, and a difference goes to the cache. A late answer comes back through deliver, which finds
 * its cell by ticket and announces that row. items_ and cells_ run in parallel by row, so whatever
 * changes the length or order of one must do the same to the other.
 */
#include "UI/Looks/LookGridModel.hpp"

#include "LUT/LookBaker.hpp"
#include "UI/Looks/LookCell.hpp"
#include "UI/Looks/LookThumbnailCache.hpp"

#include <QCoreApplication>

#include <unordered_map>

namespace kestrune {

LookGridModel::LookGridModel(QObject* parent, LookThumbnailCache* cache)
    : QAbstractListModel(parent), cache_(cache ? cache : &LookThumbnailCache::shared())
{
    context_.base = LookPreview::sample();
    recipeLookKey_ = lookKey(context_.recipe, context_.isRAW, LookThumbnailCache::cubeSize);
}

LookGridModel::~LookGridModel() = default;

std::string LookGridModel::identity(const Item& item) { return item ? "look:" + item->id : std::string("none"); }

// Cells follow their look by identity, not by row. Going from None, A, B to None, B, C moves B's
// cell from row 2 to row 1, gives C an empty one, and destroys A's along with its ticket, so a
// pending answer for A finds nothing.
void LookGridModel::setItems(std::vector<Item> items)
{
    if (items == items_)
        return;
    std::unordered_map<std::string, Cell> kept;
    for (std::size_t row = 0; row < items_.size(); ++row)
        kept.emplace(identity(items_[row]), std::move(cells_[row]));
    beginResetModel();
    items_ = std::move(items);
    cells_.assign(items_.size(), Cell{});
    for (std::size_t row = 0; row < items_.size(); ++row)
        if (const auto found = kept.find(identity(items_[row])); found != kept.end()) {
            cells_[row] = std::move(found->second);
            // Each kept cell is handed out once; a second row with the same identity starts empty
            // instead of taking a moved-from cell.
            kept.erase(found);
        }
    endResetModel();
}

void LookGridModel::setContext(Context context)
{
    const std::string recipeKey = lookKey(context.recipe, context.isRAW, LookThumbnailCache::cubeSize);
    // Compared before context_ is overwritten below. The hash decides isSelected, so a change
    // repaints the ring even when the recipe key is equal.
    const bool selectionChanged = context.recipe.lutHash != context_.recipe.lutHash;
    // Bases compare by key alone, so a base with new pixels under an old key causes no repaint.
    const bool keyChanged = recipeKey != recipeLookKey_ || !(context.base == context_.base) ||
                            context.revision != context_.revision || context.isRAW != context_.isRAW;
    context_ = std::move(context);
    recipeLookKey_ = recipeKey;
    if ((keyChanged || selectionChanged) && !items_.empty())
        emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1));
}

bool LookGridModel::isSelected(const Item& item) const
{
    const auto& hash = context_.recipe.lutHash;
    // Selection goes by content hash, so two looks with the same cube both show as selected.
    return item ? hash.has_value() && *hash == item->cubeHash : !hash.has_value();
}

std::string LookGridModel::taskKey(int row) const
{
    // A row outside the list, negative ones included, makes at() throw.
    return LookCell::taskKey(context_.base.key, recipeLookKey_, items_.at(static_cast<std::size_t>(row)),
                             context_.revision);
}

QImage LookGridModel::picture(int row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= cells_.size())
        return {};
    Cell& cell = cells_[static_cast<std::size_t>(row)];
    const std::string key = taskKey(row);
    if (cell.key == key)
        return cell.image;
    // Stored before the answer is known, so repaints while waiting return the old image instead of
    // queueing the request again.
    cell.key = key;
    const Item& item = items_[static_cast<std::size_t>(row)];
    LookThumbnailCache::Request request{context_.base, context_.recipe, context_.isRAW,
                                        item ? std::optional<std::string>(item->cubeHash) : std::nullopt};
    if (const ThumbnailImage hit = cache_->cached(LookThumbnailCache::key(request))) {
        // An earlier request may still be running under the old key; dropping its ticket keeps its
        // answer from replacing this newer picture.
        cell.ticket.reset();
        cell.image = ThumbnailService::qImage(hit);
        return cell.image;
    }
    // Overwriting the ticket also cancels interest in the previous request. deliver matches the
    // pointer, not the number stored in it, because setItems may move the cell to another row
    // meanwhile.
    cell.ticket = std::make_shared<int>(row);
    std::weak_ptr<int> ticket = cell.ticket;
    auto* self = const_cast<LookGridModel*>(this);
    cache_->image(std::move(request), ticket, self, [self, ticket](const ThumbnailImage& image) {
        self->deliver(ticket, ThumbnailService::qImage(image));
    });
    return cell.image;
}

void LookGridModel::deliver(const std::weak_ptr<int>& ticket, const QImage& image)
{
    const std::shared_ptr<int> held = ticket.lock();
    if (!held)
        return;
    for (std::size_t row = 0; row < cells_.size(); ++row)
        if (cells_[row].ticket == held) {
            // Ticket and image are settled before the signal, so a slot that reads pendingCount or
            // the picture sees the finished state.
            cells_[row].ticket.reset();
            cells_[row].image = image;
            const QModelIndex changed = index(static_cast<int>(row));
            emit dataChanged(changed, changed, {LookCell::pictureRole});
            return;
        }
}

int LookGridModel::pendingCount() const
{
    int count = 0;
    for (const Cell& cell : cells_)
        count += cell.ticket ? 1 : 0;
    return count;
}

int LookGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant LookGridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Item& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return item ? lookDisplayName(*item) : QCoreApplication::translate("LooksPanel", "None");
    case Qt::ToolTipRole:
        if (item && item->targetSpecific)
            return QCoreApplication::translate("LooksPanel", "Matched to one photo");
        return {};
    case LookCell::selectedRole: return isSelected(item);
    case LookCell::favoriteRole: return item.has_value() && item->favorite;
    case LookCell::matchedRole: return item.has_value() && item->targetSpecific;
    // Reading this role can start a load, so a caller that walks all rows asks for every
    // thumbnail.
    case LookCell::pictureRole: return picture(index.row());
    default: return {};
    }
}

} // namespace kestrune
