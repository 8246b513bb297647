// The catalog context: the live photo and album records of the open catalog, one object per
// row, with their unsaved changes. Fetches merge the store's rows with the changes not yet
// saved; `save()` writes every change in one transaction and keeps them all in memory when it
// fails; `rollback()` restores the stored values. `changed()` tells live queries to run again.
// Main thread only.
#pragma once

#include <QObject>

#include "Library/CatalogStore.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrune {

class CatalogContext : public QObject {
    Q_OBJECT

public:
    /// Opens (or creates) the catalog file; throws CatalogError.
    static std::unique_ptr<CatalogContext> open(const std::filesystem::path& file);
    ~CatalogContext() override;

    CatalogStore& store() { return *store_; }

    /// Adds a new record; the context takes ownership (records live as long as the context). A record whose id is already in the
    /// catalog makes no second row: the existing record takes the new one's values (and its
    /// albums) and is returned, while the given object stays outside the context.
    Photo* insert(Photo* photo);
    Album* insert(Album* album);
    /// Deletes a record; its links are removed on the other side at once.
    void remove(Photo* photo);
    void remove(Album* album);

    /// The live record with this id, or none.
    Photo* photo(const Uuid& id);
    /// The live records of these ids that exist, in the order given.
    QList<Photo*> photos(const std::vector<Uuid>& ids);
    /// The photos that match, in order, at most `limit` of them; unsaved changes included.
    QList<Photo*> fetch(const PhotoFetch& request);
    /// How many photos match, without loading records that are not loaded yet.
    std::size_t count(const PhotoPredicate& predicate = {});

    /// Every album, by sortIndex (then creation date and id).
    QList<Album*> albums();
    Album* album(const Uuid& id);

    /// True while there are inserted, changed or deleted records or changed links.
    bool hasChanges() const;
    std::vector<Photo*> insertedPhotos() const;
    std::vector<Photo*> changedPhotos() const;
    std::vector<Photo*> deletedPhotos() const;

    /// Writes every change in one transaction. On failure throws CatalogError and keeps every
    /// change in memory, so a later save can still write them.
    void save();
    /// Drops every unsaved change: inserted records leave the context, deleted ones come back
    /// and changed ones take their stored values again.
    void rollback();

signals:
    /// Something in the context changed (a record, a link, a save or a rollback); emitted once
    /// per turn of the event loop however many changes were made.
    void changed();
    /// A save succeeded.
    void saved();

private:
    friend class Photo;
    friend class Album;

    explicit CatalogContext(std::unique_ptr<CatalogStore> store);

    void photoWillChange(Photo& photo);
    void photoDidChange(Photo& photo);
    void albumWillChange(Album& album);
    void albumDidChange(Album& album);
    void loadAlbums(Photo& photo);
    void loadPhotos(Album& album);
    static void link(Photo* photo, Album* album, bool add);
    void recordLink(Photo* photo, Album* album, bool add);

    void scheduleChanged();
    void own(Photo* record);
    void own(Album* record);
    void ownRecord(QObject* record);
    static void sortPhotos(QList<Photo*>& photos, const std::vector<PhotoSortKey>& keys);
    void loadAllAlbums();
    Photo* adopt(PhotoValues values);
    std::string photoColumns() const;
    /// Photos stored in the catalog whose stored row may no longer say what memory says.
    std::unordered_set<Uuid> pendingStoredIds() const;
    /// Records that must be evaluated in memory: inserted, changed or relinked, not deleted.
    std::vector<Photo*> pendingLivePhotos() const;

    std::unique_ptr<CatalogStore> store_;
    std::vector<QObject*> records_;
    std::unordered_set<QObject*> ownedInserted_;
    std::unordered_map<Uuid, Photo*> photos_;
    std::unordered_map<Uuid, Album*> albums_;
    bool allAlbumsLoaded_ = false;

    std::unordered_set<Photo*> insertedPhotos_;
    std::unordered_map<Photo*, PhotoValues> changedPhotos_;
    std::unordered_map<Uuid, Photo*> deletedPhotos_;
    std::unordered_set<Photo*> relinkedPhotos_;
    std::unordered_set<Album*> insertedAlbums_;
    std::unordered_map<Album*, AlbumValues> changedAlbums_;
    std::unordered_map<Uuid, Album*> deletedAlbums_;
    std::unordered_set<Album*> relinkedAlbums_;
    std::set<std::pair<Uuid, Uuid>> linksAdded_;
    std::set<std::pair<Uuid, Uuid>> linksRemoved_;
    bool notifyPending_ = false;
};

} // namespace kestrune
