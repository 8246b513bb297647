// The list model of the library grid: one row per photo of the grid query's `shown`, in order.
// A change of `shown` is told as few row signals as it takes (one insertion, one removal, or a
// removal and an insertion around the unchanged ends), never a reset per photo; a change of the
// photos' own fields is told for the rows the view asks about.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include "Platform/Uuid.hpp"

namespace kestrune {

class AppModel;
class Photo;
class PhotoGridQuery;

/// Whether two lists of photos hold the same photos in the same order. Two empty lists are
/// equal without comparing their storage: Qt compares pointer lists with memcmp, which must not
/// be handed the null storage of a list that never held anything.
bool samePhotos(const QList<Photo*>& a, const QList<Photo*>& b);

class PhotoGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        /// The row's `Photo*` (as a pointer in a QVariant).
        PhotoRole = Qt::UserRole + 1,
        /// Whether the row's photo is in the application model's selection.
        SelectedRole,
        /// The photo's identifier as upper-case text.
        IdRole,
    };

    PhotoGridModel(AppModel& model, PhotoGridQuery& query, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The photo of a row, or none outside the rows.
    Photo* photoAt(int row) const;
    /// The first row showing the photo with this identifier, or −1.
    int rowOf(const Uuid& id) const;
    const QList<Photo*>& photos() const { return rows_; }

    /// Tells the view that the rows `first` to `last` (clamped) may draw differently.
    void touch(int first, int last);

private:
    void follow();

    AppModel& model_;
    PhotoGridQuery& query_;
    QList<Photo*> rows_;
};

} // namespace kestrune
