// The part of the records only their keeper (the catalog context) may use: making a record from
// stored values, attaching it to the keeper and detaching it, marking it deleted, putting back
// stored values without change tracking, and the link lists behind `albums()` and `photos()`.
// Records befriend this class alone, so the model names nothing of the store above it.
#pragma once

#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Model/RecordObserver.hpp"

#include <utility>

namespace kestrune {

class RecordKeeper : public RecordObserver {
protected:
    ~RecordKeeper() = default;

    static Photo* makePhoto(PhotoValues values, RecordObserver* keeper)
    {
        return new Photo(std::move(values), keeper, nullptr);
    }
    static Album* makeAlbum(const AlbumValues& values, RecordObserver* keeper)
    {
        return new Album(values, keeper, nullptr);
    }

    /// The keeper that holds the record (its `context()`).
    static RecordObserver*& keeperOf(Photo& photo) { return photo.context_; }
    static RecordObserver*& keeperOf(Album& album) { return album.context_; }
    /// The keeper that owns (and will destroy) the record, once it held it.
    static RecordObserver*& ownerOf(Photo& photo) { return photo.owner_; }
    static RecordObserver*& ownerOf(Album& album) { return album.owner_; }
    static void setDeleted(Photo& photo, bool deleted) { photo.deleted_ = deleted; }
    static void setDeleted(Album& album, bool deleted) { album.deleted_ = deleted; }
    /// Replaces every value and emits the signals of those that differ (no change tracking).
    static void restore(Photo& photo, const PhotoValues& values) { photo.restore(values); }
    static void restore(Album& album, const AlbumValues& values) { album.restore(values); }

    /// The records on the other side of a record's links, as held (not loaded on demand).
    static QList<Album*>& links(Photo& photo) { return photo.albums_; }
    static QList<Photo*>& links(Album& album) { return album.photos_; }
    static bool& linksLoaded(Photo& photo) { return photo.albumsLoaded_; }
    static bool& linksLoaded(Album& album) { return album.photosLoaded_; }
    static void link(Photo* photo, Album* album, bool add) { Photo::link(photo, album, add); }
    static void link(Album* album, Photo* photo, bool add) { Photo::link(photo, album, add); }
};

} // namespace kestrune
