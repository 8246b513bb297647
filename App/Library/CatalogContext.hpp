// The catalog context: the live photo and album records of the open catalog, one object per
// row, with their unsaved changes. Fetches merge the store's rows with the changes not yet
// saved; `save()` writes every change in one transaction and keeps them all in memory when it
// fails; `rollback()` restores the stored values. `changed()` tells live queries that something
// changed, and `photoChanges()` which photo records and which of their fields, so that a query
// evaluates only those again. Main thread only.
#pragma once

#include <QObject>

#include "Library/CatalogStore.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Model/RecordKeeper.hpp"
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrune {

class CatalogContext : public QObject, public RecordKeeper {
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

    /// What happened to one photo record between two `changed()` signals.
    struct PhotoChange {
        /// The fields that took another value, and whether its album links changed.
        PhotoFieldSet fields;
        /// Inserted into or removed from the context (or both): every field counts as changed.
        bool insertedOrRemoved = false;
    };
    /// The photo records that changed between the previous `changed()` and the one being
    /// delivered. `everything` stands for a change that is not listed record by record (a
    /// rollback, or more than `largeChange` records): any record may differ.
    struct PhotoChanges {
        std::unordered_map<Photo*, PhotoChange> records;
        bool everything = false;
    };
    /// Above this many changed photo records in one turn, the change counts as `everything`.
    static constexpr std::size_t largeChange = 4096;
    /// The changes `changed()` announces, valid while that signal is delivered (empty otherwise).
    const PhotoChanges& photoChanges() const { return deliveredChanges_; }
    /// The changes made since the last `changed()` was emitted, which the next one announces.
    const PhotoChanges& pendingPhotoChanges() const { return pendingChanges_; }
    /// How many times `changed()` has been emitted: a receiver that saw the previous count knows
    /// `photoChanges()` holds every change since.
    std::uint64_t changeCount() const { return changeCount_; }

signals:
    /// Something in the context changed (a record, a link, a save or a rollback); emitted once
    /// per turn of the event loop however many changes were made.
    void changed();
    /// A save succeeded.
    void saved();

private:
    explicit CatalogContext(std::unique_ptr<CatalogStore> store);

    /// The values a changed record had when it was last read or written, and the fields set
    /// since: a save writes only those, so that another process's changes to other fields of
    /// the same row survive.
    template <class Values, int fieldCount>
    struct Change {
        Values stored;
        std::bitset<fieldCount> dirty;
    };

    /// The live records of one stored table and their unsaved changes. Photos and albums share
    /// every operation on it; what differs between them is in the overloads below.
    template <class Record, class Values, class FieldType, int fields>
    struct Table {
        using Field = FieldType;
        static constexpr int fieldCount = fields;

        explicit Table(const char* tableName) : name(tableName) {}

        const char* name;
        std::unordered_map<Uuid, Record*> live;
        std::unordered_set<Record*> inserted;
        std::unordered_map<Record*, Change<Values, fields>> changed;
        std::unordered_map<Uuid, Record*> deleted;
        std::unordered_set<Record*> relinked;

        bool hasChanges() const { return !inserted.empty() || !changed.empty() || !deleted.empty(); }
        void clearChanges()
        {
            inserted.clear();
            changed.clear();
            deleted.clear();
            relinked.clear();
        }
    };
    using PhotoTable = Table<Photo, PhotoValues, PhotoField, photoFieldCount>;
    using AlbumTable = Table<Album, AlbumValues, AlbumField, albumFieldCount>;

    /// What a rollback puts back once every table has dropped its changes.
    template <class T>
    struct Undo {
        decltype(T::changed) changed;
        std::vector<std::remove_pointer_t<typename decltype(T::inserted)::value_type>*> reload;
    };

    PhotoTable& tableOf(const Photo*) { return photoTable_; }
    AlbumTable& tableOf(const Album*) { return albumTable_; }
    /// The records on the other side of a record's links, loaded from the store when needed.
    static QList<Album*> linked(Photo& photo) { return photo.albums(); }
    static QList<Photo*> linked(Album& album) { return album.photos(); }
    static void emitLinksChanged(Photo& photo) { emit photo.albumsChanged(); }
    static void emitLinksChanged(Album& album) { emit album.photosChanged(); }
    /// The live record stored under this id (read from the store when not loaded yet).
    Photo* stored(const Photo*, const Uuid& id) { return photo(id); }
    Album* stored(const Album*, const Uuid& id) { return album(id); }

    template <class Record, class Field>
    void willChange(Record& record, Field field);
    template <class Record>
    Record* insertRecord(Record* record);
    template <class Record>
    void removeRecord(Record* record);
    template <class T>
    void writeInserted(const T& table);
    template <class T>
    void writeChanged(const T& table);
    template <class T>
    void writeDeleted(const T& table);
    template <class T>
    Undo<T> beginRollback(T& table);
    template <class T>
    void finishRollback(Undo<T>& undo);

    // What the records tell and ask their keeper.
    void photoWillChange(Photo& photo, PhotoField field) override;
    void photoDidChange(Photo& photo, PhotoField field) override;
    void albumWillChange(Album& album, AlbumField field) override;
    void albumDidChange(Album& album, AlbumField field) override;
    void loadAlbums(Photo& photo) override;
    void loadPhotos(Album& album) override;
    void linkChanged(Photo& photo, Album& album, bool added) override;

    void recordLink(Photo* photo, Album* album, bool add);
    void recordLink(Album* album, Photo* photo, bool add) { recordLink(photo, album, add); }

    void scheduleChanged();
    void notePhotoChange(Photo* photo, const PhotoFieldSet& fields, bool insertedOrRemoved = false);
    void noteEverything();
    template <class Record>
    void own(Record* record);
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
    PhotoTable photoTable_{"photos"};
    AlbumTable albumTable_{"albums"};
    bool allAlbumsLoaded_ = false;
    std::set<std::pair<Uuid, Uuid>> linksAdded_;
    std::set<std::pair<Uuid, Uuid>> linksRemoved_;
    bool notifyPending_ = false;
    PhotoChanges pendingChanges_;
    PhotoChanges deliveredChanges_;
    std::uint64_t changeCount_ = 0;
};

} // namespace kestrune
