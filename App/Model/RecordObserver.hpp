// The keeper of live photo and album records (the catalog context) as the records see it: told
// before and after each stored field really changes and when a link between a photo and an
// album is made or removed, and asked for a record's links the first time they are used. The
// records reach their keeper only through this interface, so the model stays below the store.
#pragma once

#include "Model/PhotoField.hpp"

namespace kestrune {

class Album;
class Photo;
enum class AlbumField : int;

class RecordObserver {
public:
    /// Before and after one stored field of a record takes a different value.
    virtual void photoWillChange(Photo& photo, PhotoField field) = 0;
    virtual void photoDidChange(Photo& photo, PhotoField field) = 0;
    virtual void albumWillChange(Album& album, AlbumField field) = 0;
    virtual void albumDidChange(Album& album, AlbumField field) = 0;

    /// Reads the links of a record kept in the store (its albums, its photos) into it.
    virtual void loadAlbums(Photo& photo) = 0;
    virtual void loadPhotos(Album& album) = 0;

    /// A photo and an album were linked (`added`) or unlinked; both sides already say so, and
    /// at least one of the two is kept by this observer.
    virtual void linkChanged(Photo& photo, Album& album, bool added) = 0;

protected:
    ~RecordObserver() = default;
};

} // namespace kestrune
