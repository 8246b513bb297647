/*
 * Presents the query's shown photos to Qt views as a flat list. The rows are a separate copy,
 * since the query's list has already changed when `shownChanged` arrives, while Qt needs the old
 * rows in place until each removal or insertion is announced. `follow` alone alters that copy, and
 * the other methods read from it. Selection is looked up live in the application model, so a
 * change of it reaches views only through `touch`.
 */
#include "UI/Library/PhotoGridModel.hpp"

#include "AppModel/AppModel.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridQuery.hpp"

#include <algorithm>

namespace kestrune {

bool samePhotos(const QList<Photo*>& a, const QList<Photo*>& b)
{
    return a.size() == b.size() && (a.isEmpty() || a == b);
}

PhotoGridModel::PhotoGridModel(AppModel& model, PhotoGridQuery& query, QObject* parent)
    : QAbstractListModel(parent), model_(model), query_(query), rows_(query.shown())
{
    connect(&query_, &PhotoGridQuery::shownChanged, this, &PhotoGridModel::follow);
}

int PhotoGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PhotoGridModel::data(const QModelIndex& index, int role) const
{
    Photo* photo = index.isValid() && index.model() == this ? photoAt(index.row()) : nullptr;
    if (!photo)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return photo->fileName();
    // The variant holds a `void*`, so a reader must take out that type and cast it back to
    // `Photo*`.
    case PhotoRole: return QVariant::fromValue(static_cast<void*>(photo));
    case SelectedRole: return model_.selection().count(photo->id()) > 0;
    case IdRole: return QString::fromStdString(photo->id().toString());
    default: return {};
    }
}

Qt::ItemFlags PhotoGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> PhotoGridModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(PhotoRole, "photo");
    names.insert(SelectedRole, "selected");
    names.insert(IdRole, "photoID");
    return names;
}

Photo* PhotoGridModel::photoAt(int row) const { return row >= 0 && row < rows_.size() ? rows_[row] : nullptr; }

int PhotoGridModel::rowOf(const Uuid& id) const
{
    for (qsizetype row = 0; row < rows_.size(); ++row)
        if (rows_[row]->id() == id)
            return static_cast<int>(row);
    return -1;
}

void PhotoGridModel::touch(int first, int last)
{
    // With 10 rows, -3 to 500 becomes 0 to 9; with no rows, `last` becomes -1 and nothing is
    // emitted.
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(rows_.size()) - 1);
    if (first > last)
        return;
    emit dataChanged(index(first), index(last));
}

void PhotoGridModel::follow()
{
    const QList<Photo*>& next = query_.shown();
    // Photos are compared by pointer, so a photo whose fields changed in place causes no row
    // signal here.
    if (samePhotos(next, rows_))
        return;
    // The unchanged ends stay; what lies between them goes out and comes in as one batch each.
    const qsizetype oldSize = rows_.size();
    const qsizetype newSize = next.size();
    qsizetype prefix = 0;
    while (prefix < oldSize && prefix < newSize && rows_[prefix] == next[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix: going from A A to A, the prefix takes 1, the
    // suffix 0, and one row is removed. Otherwise `inserted` would be -1.
    while (suffix < oldSize - prefix && suffix < newSize - prefix &&
           rows_[oldSize - 1 - suffix] == next[newSize - 1 - suffix])
        ++suffix;
    // From A B C D to A X D, prefix and suffix are 1: rows 1 to 2 leave, then one row enters at 1.
    const qsizetype removed = oldSize - prefix - suffix;
    const qsizetype inserted = newSize - prefix - suffix;
    if (removed > 0) {
        beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + removed - 1));
        rows_.remove(prefix, removed);
        endRemoveRows();
    }
    if (inserted > 0) {
        beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + inserted - 1));
        // The null places are filled before `endInsertRows`, so no view is told of a row without a
        // photo.
        rows_.insert(prefix, inserted, nullptr);
        std::copy(next.begin() + prefix, next.begin() + prefix + inserted, rows_.begin() + prefix);
        endInsertRows();
    }
}

} // namespace kestrune
