// The persistent record of one album: a named, ordered collection of photos, linked many to
// many with them. Deleting an album only unlinks its photos.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "Model/PhotoField.hpp"
#include "Platform/Uuid.hpp"
#include <cstdint>

namespace kestrune {

class Photo;
class RecordObserver;

/// The stored values of an album record, in schema order.
struct AlbumValues {
    Uuid id;
    QString name;
    QDateTime createdDate;
    std::int64_t sortIndex = 0;

    friend bool operator==(const AlbumValues&, const AlbumValues&) = default;
};

/// The stored properties of an album record, in schema order.
enum class AlbumField : int { id, name, createdDate, sortIndex };
inline constexpr int albumFieldCount = 4;

/// The column name of an album property.
const char* fieldName(AlbumField field);
/// The value of one stored album property.
FieldValue fieldValue(const AlbumValues& values, AlbumField field);

class Album : public QObject {
    Q_OBJECT

public:
    /// A new album in no catalog context: a new random id, `createdDate` now, no photos.
    Album(const QString& name, std::int64_t sortIndex, QObject* parent = nullptr);
    ~Album() override;

    const Uuid& id() const { return values_.id; }
    const QString& name() const { return values_.name; }
    const QDateTime& createdDate() const { return values_.createdDate; }
    std::int64_t sortIndex() const { return values_.sortIndex; }
    void setName(const QString& value);
    void setCreatedDate(const QDateTime& value);
    void setSortIndex(std::int64_t value);

    /// The album's photos (read from the catalog on first use).
    QList<Photo*> photos();
    void addPhoto(Photo* photo);
    void removePhoto(Photo* photo);

    const AlbumValues& values() const { return values_; }
    RecordObserver* context() const { return context_; }
    bool isDeleted() const { return deleted_; }

signals:
    void nameChanged();
    void createdDateChanged();
    void sortIndexChanged();
    void photosChanged();

private:
    friend class RecordKeeper;
    friend class Photo;

    Album(const AlbumValues& values, RecordObserver* context, QObject* parent);
    template <class T>
    bool assign(AlbumField field, T AlbumValues::*member, const T& value);
    void restore(const AlbumValues& values);

    AlbumValues values_;
    RecordObserver* context_ = nullptr;
    /// The context that owns (and will destroy) this record, once it held it.
    RecordObserver* owner_ = nullptr;
    bool deleted_ = false;
    bool photosLoaded_ = true;
    QList<Photo*> photos_;
};

} // namespace kestrune
