#include "Model/Album.hpp"

#include "Library/CatalogContext.hpp"
#include "Model/Photo.hpp"

namespace kestrune {

Album::Album(const QString& name, std::int64_t sortIndex, QObject* parent) : QObject(parent)
{
    values_.id = Uuid::random();
    values_.name = name;
    values_.createdDate = QDateTime::currentDateTimeUtc();
    values_.sortIndex = sortIndex;
}

Album::Album(const AlbumValues& values, CatalogContext* context, QObject* parent)
    : QObject(parent), values_(values), context_(context), photosLoaded_(false)
{
}

Album::~Album() = default;

template <class T>
bool Album::assign(T AlbumValues::*member, const T& value)
{
    if (values_.*member == value)
        return false;
    if (context_)
        context_->albumWillChange(*this);
    values_.*member = value;
    if (context_)
        context_->albumDidChange(*this);
    return true;
}

void Album::setName(const QString& value)
{
    if (assign(&AlbumValues::name, value))
        emit nameChanged();
}

void Album::setCreatedDate(const QDateTime& value)
{
    if (assign(&AlbumValues::createdDate, value))
        emit createdDateChanged();
}

void Album::setSortIndex(std::int64_t value)
{
    if (assign(&AlbumValues::sortIndex, value))
        emit sortIndexChanged();
}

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
    photosLoaded_ = true;
    return photos_;
}

void Album::addPhoto(Photo* photo) { CatalogContext::link(photo, this, true); }
void Album::removePhoto(Photo* photo) { CatalogContext::link(photo, this, false); }

} // namespace kestrune
