/*
 * Holds an album's values in memory and reports edits to an optional observer and through Qt
 * signals. Setters go through assign, which surrounds the write with the observer's two calls; the
 * signal follows last. Photos are loaded on first request, and links to them are changed through
 * Photo.
 */
#include "Model/Album.hpp"

#include "Model/Photo.hpp"
#include "Model/RecordObserver.hpp"

namespace kestrune {

Album::Album(const QString& name, std::int64_t sortIndex, QObject* parent) : QObject(parent)
{
    values_.id = Uuid::random();
    values_.name = name;
    values_.createdDate = QDateTime::currentDateTimeUtc();
    values_.sortIndex = sortIndex;
}

// Takes over existing values, including the identifier. photosLoaded_ starts false so that the
// first photos() call asks the context for them.
Album::Album(const AlbumValues& values, RecordObserver* context, QObject* parent)
    : QObject(parent), values_(values), context_(context), photosLoaded_(false)
{
}

Album::~Album() = default;

// Returns string literals, so the pointer stays valid; a value outside the enumeration gives an
// empty string.
const char* fieldName(AlbumField field)
{
    switch (field) {
    case AlbumField::id: return "id";
    case AlbumField::name: return "name";
    case AlbumField::createdDate: return "createdDate";
    case AlbumField::sortIndex: return "sortIndex";
    }
    return "";
}

FieldValue fieldValue(const AlbumValues& values, AlbumField field)
{
    switch (field) {
    case AlbumField::id: return values.id;
    case AlbumField::name: return values.name;
    case AlbumField::createdDate: return values.createdDate;
    case AlbumField::sortIndex: return values.sortIndex;
    }
    return {};
}

// An equal value returns false early, so neither the observer nor a signal fires. albumWillChange
// must run before the write, while the album still holds the old value, and albumDidChange after
// it. Without a context only the write happens.
template <class T>
bool Album::assign(AlbumField field, T AlbumValues::*member, const T& value)
{
    if (values_.*member == value)
        return false;
    if (context_)
        context_->albumWillChange(*this, field);
    values_.*member = value;
    if (context_)
        context_->albumDidChange(*this, field);
    return true;
}

void Album::setName(const QString& value)
{
    if (assign(AlbumField::name, &AlbumValues::name, value))
        emit nameChanged();
}

void Album::setCreatedDate(const QDateTime& value)
{
    if (assign(AlbumField::createdDate, &AlbumValues::createdDate, value))
        emit createdDateChanged();
}

void Album::setSortIndex(std::int64_t value)
{
    if (assign(AlbumField::sortIndex, &AlbumValues::sortIndex, value))
        emit sortIndexChanged();
}

// Replaces all values without calling the observer. They are assigned before the first signal, so
// a slot sees the complete new state, and signals go out only for properties that differ. A
// changed identifier has no signal.
void Album::restore(const AlbumValues& values)
{
    const AlbumValues old = values_;
    values_ = values;
    if (old.name != values_.name)
        emit nameChanged();
    if (old.createdDate != values_.createdDate)
        emit createdDateChanged();
    if (old.sortIndex != values_.sortIndex)
        emit sortIndexChanged();
}

QList<Photo*> Album::photos()
{
    if (!photosLoaded_ && context_)
        context_->loadPhotos(*this);
    // Set even without a context, so later calls return photos_ directly.
    photosLoaded_ = true;
    return photos_;
}

// Adding and removing both go through Photo::link, which the last argument tells apart; photos_ is
// not touched here.
void Album::addPhoto(Photo* photo) { Photo::link(photo, this, true); }
void Album::removePhoto(Photo* photo) { Photo::link(photo, this, false); }

} // namespace kestrune
