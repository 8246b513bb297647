/*
 * Keeps one live object per photo or album id and gathers edits in memory until they are saved or
 * rolled back. A fetch asks the store and then corrects its answer: rows with unsaved changes are
 * dropped from the result, and the records in memory are matched in their place. Edits arrive
 * through pairs of willChange and didChange calls, links through their own added and removed sets.
 * Saving writes everything in one transaction and clears the change tables afterwards; rolling
 * back restores the values kept before the first edit. Listeners get one queued signal for many
 * changes.
 */
#include "Library/CatalogContext.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace kestrune {

namespace {

// Texts that many records share (content types, camera and lens names) are kept once and
// shared between the records, which saves an allocation and its memory per record.
class TextPool {
public:
    QString get(std::string_view utf8)
    {
        // Longer texts bypass the pool, which bounds its memory: it holds at most 4097 keys of up
        // to 64 bytes.
        if (utf8.size() > 64)
            return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        auto it = pool_.find(utf8);
        if (it == pool_.end()) {
            // Texts handed out earlier survive the clearing, because every QString keeps its own
            // reference to the shared data; sharing merely starts over.
            if (pool_.size() > 4096)
                pool_.clear();
            it = pool_.emplace(std::string(utf8), QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
                     .first;
        }
        return it->second;
    }

private:
    // Together with std::equal_to<>, the transparent hash lets find() take the string_view without
    // building a std::string first.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, QString, Hash, std::equal_to<>> pool_;
};

// The pooled text of one column, remembered from the row before: rows read in table order often
// repeat it (one camera, one content type for a whole import), and comparing the bytes is cheaper
// than hashing them.
class RecentText {
public:
    QString get(TextPool& pool, std::string_view utf8)
    {
        // Without valid_, an empty first text would equal the still empty utf8_ and be answered
        // without asking the pool.
        if (!valid_ || utf8 != std::string_view(utf8_)) {
            utf8_.assign(utf8.data(), utf8.size());
            text_ = pool.get(utf8);
            valid_ = true;
        }
        return text_;
    }

private:
    std::string utf8_;
    QString text_;
    bool valid_ = false;
};

// Dates are stored as milliseconds since the epoch in UTC: 1000 is one second past midnight on 1
// January 1970. Columns that may be null are checked by the caller first.
QDateTime storedDate(const CatalogStore::Statement::Cell& cell)
{
    return QDateTime::fromMSecsSinceEpoch(cell.integer(), Qt::UTC);
}

/// The record of the statement's current row, whose first column holds `id` (already parsed
/// by the caller, else read here). Each column is looked up once, read as the kind its field
/// stores.
PhotoValues readPhotoValues(CatalogStore::Statement& st, std::optional<Uuid> id = std::nullopt)
{
    // Shared by all contexts of the process and not locked, so rows must be read by one thread at
    // a time.
    static TextPool pool;
    // One slot for each pooled column: content type, camera make, camera model, lens. With a
    // single slot the columns would push each other out on every row.
    static RecentText recent[4];
    using Cell = CatalogStore::Statement::Cell;
    const auto text = [](const Cell& c) { return c.isNull() ? std::optional<QString>() : c.text(); };
    const auto date = [](const Cell& c) { return c.isNull() ? std::optional<QDateTime>() : storedDate(c); };
    const auto real = [](const Cell& c) { return c.isNull() ? std::optional<double>() : c.real(); };
    const auto pooled = [](const Cell& c, RecentText& r) {
        return c.isNull() ? std::optional<QString>() : r.get(pool, c.utf8());
    };
    PhotoValues v;
    if (!id)
        id = Uuid::parse(st.cell(0).utf8());
    if (id)
        v.id = *id;
    // The column numbers are positions in the list of photoColumns(), which follows the order of
    // PhotoField. A field added in the middle shifts all numbers after it, and the reads here must
    // move along.
    v.fileName = st.cell(1).text();
    v.relativePath = text(st.cell(2));
    if (const Cell c = st.cell(3); !c.isNull())
        v.bookmark = c.bytes();
    v.pairedRelativePath = text(st.cell(4));
    v.contentType = recent[0].get(pool, st.cell(5).utf8());
    v.isRAW = st.cell(6).integer() != 0;
    v.fileSize = st.cell(7).integer();
    v.pixelWidth = st.cell(8).integer();
    v.pixelHeight = st.cell(9).integer();
    v.captureDate = date(st.cell(10));
    v.sortDate = storedDate(st.cell(11));
    v.importDate = storedDate(st.cell(12));
    // Text that is no identifier is treated like a null column: importBatch keeps its initial
    // value.
    if (const Cell c = st.cell(13); !c.isNull())
        if (auto u = Uuid::parse(c.utf8()))
            v.importBatch = *u;
    v.cameraMake = pooled(st.cell(14), recent[1]);
    v.cameraModel = pooled(st.cell(15), recent[2]);
    v.lensModel = pooled(st.cell(16), recent[3]);
    if (const Cell c = st.cell(17); !c.isNull())
        v.iso = c.integer();
    v.exposureTime = real(st.cell(18));
    v.fNumber = real(st.cell(19));
    v.focalLength = real(st.cell(20));
    v.latitude = real(st.cell(21));
    v.longitude = real(st.cell(22));
    v.rating = st.cell(23).integer();
    v.flag = st.cell(24).integer();
    v.isFavorite = st.cell(25).integer() != 0;
    v.colorLabel = st.cell(26).integer();
    v.isTrashed = st.cell(27).integer() != 0;
    v.trashedDate = date(st.cell(28));
    if (const Cell c = st.cell(29); !c.isNull())
        v.recipeData = c.bytes();
    v.editDate = date(st.cell(30));
    v.editVersion = st.cell(31).integer();
    v.fingerprint = st.cell(32).text();
    return v;
}

// Each id in its stored upper-case form and in lower case, so that rows of a catalog written
// by another tool are found too.
std::string idListJson(const std::vector<Uuid>& ids)
{
    // Two ids A and B give ["A","a","B","b"], a text that json_each() unfolds into four values. No
    // ids give "[]", which matches no row.
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string text = ids[i].toString();
        out += (i ? ",\"" : "\"") + text + "\",\"" + QString::fromStdString(text).toLower().toStdString() + "\"";
    }
    return out + "]";
}

/// Fails the save when a statement that must change one stored row changed none (the row was
/// deleted behind the context's back) or several.
void expectOneRow(std::int64_t changed, const QString& what)
{
    // Thrown inside the transaction of save(), before the change tables are cleared, so the edits
    // are still pending afterwards.
    if (changed != 1)
        throw CatalogError("The catalog could not be saved: " + what.toStdString()
                           + " is no longer stored as it was read. Try again after reopening the library.");
}

} // namespace

std::unique_ptr<CatalogContext> CatalogContext::open(const std::filesystem::path& file)
{
    return std::unique_ptr<CatalogContext>(new CatalogContext(CatalogStore::open(file)));
}

CatalogContext::CatalogContext(std::unique_ptr<CatalogStore> store) : store_(std::move(store)) {}

CatalogContext::~CatalogContext()
{
    // The context owns every record it ever held; detach them all first so that no record
    // reaches the context while the others are destroyed.
    const auto detach = [](QObject* record) {
        if (auto* p = qobject_cast<Photo*>(record))
            keeperOf(*p) = nullptr;
        else if (auto* a = qobject_cast<Album*>(record))
            keeperOf(*a) = nullptr;
    };
    for (QObject* record : records_)
        detach(record);
    for (QObject* record : ownedInserted_)
        detach(record);
    // The two containers share no record: own() skips one that already belongs to this context, as
    // adopted records do from the start. A record in both would be deleted twice.
    for (QObject* record : records_)
        delete record;
    for (QObject* record : ownedInserted_)
        delete record;
}

// Ownership outlasts membership. A record that is removed or rolled back loses its keeper but
// stays listed here, and nothing in these functions deletes it before the destructor runs, so
// pointers held elsewhere do not dangle in the meantime.
template <class Record>
void CatalogContext::own(Record* record)
{
    if (ownerOf(*record) == this)
        return;
    ownerOf(*record) = this;
    ownRecord(record);
}

void CatalogContext::ownRecord(QObject* record)
{
    // Owned directly rather than as Qt children: a library of 100,000 records would otherwise
    // pay a child event and a children-list entry for each.
    if (record->parent())
        record->setParent(nullptr);
    ownedInserted_.insert(record);
}

// The names are qualified because a predicate may bring other tables into the query, and their
// order fixes the column numbers in readPhotoValues().
std::string CatalogContext::photoColumns() const
{
    std::string out;
    for (int i = 0; i < photoFieldCount; ++i)
        out += std::string(i ? ", photos." : "photos.") + fieldName(static_cast<PhotoField>(i));
    return out;
}

// Any number of changes before the queued call runs leads to a single signal. The call needs a
// running event loop in the context's thread.
void CatalogContext::scheduleChanged()
{
    if (notifyPending_)
        return;
    notifyPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before the signal goes out; otherwise a change made by a slot would find the
            // flag set and its own signal would not be queued.
            notifyPending_ = false;
            // Changes made while the signal is delivered go into the next turn's list.
            deliveredChanges_ = std::exchange(pendingChanges_, {});
            ++changeCount_;
            // A slot may destroy the context. The guard is a local variable, so it can still be
            // asked when the members are gone.
            const QPointer<CatalogContext> self(this);
            emit changed();
            if (self)
                deliveredChanges_ = {};
        },
        Qt::QueuedConnection);
}

void CatalogContext::notePhotoChange(Photo* photo, const PhotoFieldSet& fields, bool insertedOrRemoved)
{
    // Once everything counts as changed, single records add nothing, and the map stays empty until
    // the list is delivered.
    if (pendingChanges_.everything)
        return;
    // Several changes to one photo merge into one entry: the fields add up, and the mark for an
    // insertion or removal stays once it is set.
    auto& change = pendingChanges_.records[photo];
    change.fields |= fields;
    change.insertedOrRemoved = change.insertedOrRemoved || insertedOrRemoved;
    // Beyond this many records the list gives way to the one statement that everything changed, so
    // a bulk edit does not build a huge map.
    if (pendingChanges_.records.size() > largeChange)
        noteEverything();
}

void CatalogContext::noteEverything()
{
    pendingChanges_.everything = true;
    pendingChanges_.records.clear();
}

// The id must not be live yet: emplace() would keep the old entry, and the new object would be a
// second one for the same row.
Photo* CatalogContext::adopt(PhotoValues values)
{
    // Copied out first, as the values are moved away in the next step.
    const Uuid id = values.id;
    auto* photo = makePhoto(std::move(values), this);
    ownerOf(*photo) = this;
    records_.push_back(photo);
    photoTable_.live.emplace(id, photo);
    return photo;
}

// ---- change tracking ------------------------------------------------------------------------

template <class Record, class Field>
void CatalogContext::willChange(Record& record, Field field)
{
    // An inserted record is written whole and a deleted one is not updated, so neither needs a
    // list of changed fields.
    auto& table = tableOf(&record);
    if (record.isDeleted() || table.inserted.count(&record))
        return;
    // The snapshot is taken at the first change and then left alone. If a rating goes from 2 to 3
    // and on to 5, the stored value stays 2, one bit is set, save() writes 5 and rollback()
    // returns to 2. This works only if the call comes before the new value is set.
    auto [it, fresh] = table.changed.try_emplace(&record);
    if (fresh)
        it->second.stored = record.values();
    it->second.dirty.set(static_cast<std::size_t>(field));
}

void CatalogContext::photoWillChange(Photo& photo, PhotoField field)
{
    willChange(photo, field);
    PhotoFieldSet fields;
    fields |= field;
    notePhotoChange(&photo, fields);
}
void CatalogContext::photoDidChange(Photo&, PhotoField) { scheduleChanged(); }
// Edits to an album's fields are tracked for saving and lead to the signal, but they add nothing
// to the list of changed photos.
void CatalogContext::albumWillChange(Album& album, AlbumField field) { willChange(album, field); }
void CatalogContext::albumDidChange(Album&, AlbumField) { scheduleChanged(); }

bool CatalogContext::hasChanges() const
{
    return photoTable_.hasChanges() || albumTable_.hasChanges() || !linksAdded_.empty() || !linksRemoved_.empty();
}

std::vector<Photo*> CatalogContext::insertedPhotos() const
{
    return {photoTable_.inserted.begin(), photoTable_.inserted.end()};
}

std::vector<Photo*> CatalogContext::changedPhotos() const
{
    // A photo that was edited and then deleted keeps its entry, which a later revival or rollback
    // needs, so it has to be filtered out here.
    std::vector<Photo*> out;
    for (const auto& [photo, change] : photoTable_.changed)
        if (!photo->isDeleted())
            out.push_back(photo);
    return out;
}

std::vector<Photo*> CatalogContext::deletedPhotos() const
{
    std::vector<Photo*> out;
    for (const auto& [id, photo] : photoTable_.deleted)
        out.push_back(photo);
    return out;
}

// ---- inserting and deleting -----------------------------------------------------------------

template <class Record>
Record* CatalogContext::insertRecord(Record* record)
{
    // A record deleted here but not yet saved still names this context: it is brought back.
    if (!record || (record->context() == this && !record->isDeleted()))
        return record;
    // Three cases follow: a deletion not yet saved is taken back, a record already known under
    // this id takes over the new values, or the record becomes a new one. Callers must continue
    // with the returned pointer, which may differ from the one they passed in.
    auto& table = tableOf(record);
    using T = std::remove_reference_t<decltype(table)>;
    const Uuid id = record->id();
    // A record deleted in this context and inserted again comes back as the same object.
    if (auto it = table.deleted.find(id); it != table.deleted.end()) {
        // This part merely undoes the deletion. If the record passed in is another object with the
        // same id, its values and links are carried over further down.
        Record* back = it->second;
        table.deleted.erase(it);
        setDeleted(*back, false);
        table.live.emplace(id, back);
        if constexpr (std::is_same_v<Record, Photo>)
            notePhotoChange(back, PhotoFieldSet::every(), true);
    }
    // A copy, because the loops below change the list it is taken from.
    const auto toLink = links(*record);
    Record* existing = stored(record, id);
    if (existing) {
        // One row per id: the stored record takes the new values.
        for (int i = 1; i < T::fieldCount; ++i) {
            // Field 0 is the id, which is equal on both sides. Fields that differ are marked one
            // by one, so that save() does not write the others.
            const auto field = static_cast<typename T::Field>(i);
            if (fieldValue(existing->values(), field) != fieldValue(record->values(), field))
                willChange(*existing, field);
        }
        if constexpr (std::is_same_v<Record, Photo>)
            notePhotoChange(existing, PhotoFieldSet::every());
        // Has to follow the willChange() calls, which take their snapshot from the values still in
        // place.
        restore(*existing, record->values());
        // The record passed in does not go into the tables, but the context now owns it and frees
        // it in the end.
        own(record);
        // Each link is taken off the spare record on both sides before the known record gets it;
        // otherwise the other side would list both.
        for (auto* other : toLink) {
            links(*other).removeAll(record);
            links(*record).removeAll(other);
            link(existing, other, true);
        }
        scheduleChanged();
        return existing;
    }
    own(record);
    setDeleted(*record, false);
    keeperOf(*record) = this;
    // Counted as loaded because loading starts by clearing the list, which would lose the links
    // the record brings along.
    linksLoaded(*record) = true;
    table.live.emplace(id, record);
    table.inserted.insert(record);
    if constexpr (std::is_same_v<Record, Photo>)
        notePhotoChange(record, PhotoFieldSet::every(), true);
    // The record is entered in the tables before its partners are brought in. A partner's own
    // insertion finds it already here, which ends the recursion, and the link noted from both
    // sides is kept once.
    for (auto* other : toLink) {
        if (other->context() != this)
            other = insert(other);
        recordLink(record, other, true);
    }
    scheduleChanged();
    return record;
}

Photo* CatalogContext::insert(Photo* photo) { return insertRecord(photo); }
Album* CatalogContext::insert(Album* album) { return insertRecord(album); }

template <class Record>
void CatalogContext::removeRecord(Record* record)
{
    if (!record || record->context() != this || record->isDeleted())
        return;
    // Links are dissolved while the record is still live, so the removal is noted for the records
    // on the other side too.
    for (auto* other : linked(*record))
        link(record, other, false);
    auto& table = tableOf(record);
    table.live.erase(record->id());
    if constexpr (std::is_same_v<Record, Photo>)
        notePhotoChange(record, PhotoFieldSet::every(), true);
    // A record that was not stored yet simply leaves the context. A stored one stays attached and
    // marked, until save() deletes its row or rollback() brings it back.
    if (table.inserted.erase(record)) {
        keeperOf(*record) = nullptr;
    } else {
        setDeleted(*record, true);
        table.deleted.emplace(record->id(), record);
    }
    scheduleChanged();
}

void CatalogContext::remove(Photo* photo) { removeRecord(photo); }
void CatalogContext::remove(Album* album) { removeRecord(album); }

// ---- links ----------------------------------------------------------------------------------

void CatalogContext::linkChanged(Photo& photo, Album& album, bool added)
{
    // Linking a record of this context with one outside it brings the other one in.
    if (added && photo.context() != this)
        insert(&photo);
    else if (added && album.context() != this)
        insert(&album);
    else
        recordLink(&photo, &album, added);
    scheduleChanged();
}

void CatalogContext::recordLink(Photo* photo, Album* album, bool add)
{
    // Photo first, album second: the loops in save() unpack the pairs in this order.
    const std::pair<Uuid, Uuid> key{photo->id(), album->id()};
    // Opposite steps cancel out. Removing a stored link puts its key into linksRemoved_; adding
    // the link again takes it out, and nothing is left to write.
    if (add) {
        if (!linksRemoved_.erase(key))
            linksAdded_.insert(key);
    } else {
        if (!linksAdded_.erase(key))
            linksRemoved_.insert(key);
    }
    // Both sides are remembered even when the steps cancel out. Fetches then judge the photo in
    // memory, and a rollback reads its links afresh.
    photoTable_.relinked.insert(photo);
    albumTable_.relinked.insert(album);
    PhotoFieldSet fields;
    fields.albums = true;
    notePhotoChange(photo, fields);
}

void CatalogContext::loadAllAlbums()
{
    if (allAlbumsLoaded_)
        return;
    auto st = store_->prepare("SELECT id, name, createdDate, sortIndex FROM albums");
    while (st.step()) {
        const auto id = Uuid::parse(st.utf8(0));
        // A live album already has its object, and one deleted here still has its row until the
        // save. Making another object would duplicate the first and bring back the second.
        if (!id || albumTable_.live.count(*id) || albumTable_.deleted.count(*id))
            continue;
        AlbumValues values;
        values.id = *id;
        values.name = st.text(1);
        values.createdDate = QDateTime::fromMSecsSinceEpoch(st.integer(2), Qt::UTC);
        values.sortIndex = st.integer(3);
        auto* album = makeAlbum(values, this);
        ownerOf(*album) = this;
        records_.push_back(album);
        albumTable_.live.emplace(*id, album);
    }
    // Set last: if reading throws, the next call starts again and skips the albums already made.
    allAlbumsLoaded_ = true;
}

void CatalogContext::loadAlbums(Photo& photo)
{
    links(photo).clear();
    // An inserted photo has no link rows in the store yet.
    if (photoTable_.inserted.count(&photo))
        return;
    // Needed before the lookup below, which ignores a link whose album is not in the live table.
    loadAllAlbums();
    auto st = store_->prepare("SELECT album_id FROM photo_albums WHERE " + CatalogStore::idMatches("photo_id"));
    // The id is bound twice because the condition of idMatches() has two placeholders; the other
    // queries using it do the same.
    st.bindAll({photo.id(), photo.id()});
    while (st.step()) {
        const auto id = Uuid::parse(st.utf8(0));
        if (!id)
            continue;
        // An album deleted here but not yet saved is missing from the live table, so its link is
        // left out.
        if (auto it = albumTable_.live.find(*id); it != albumTable_.live.end())
            links(photo).append(it->second);
    }
}

void CatalogContext::loadPhotos(Album& album)
{
    links(album).clear();
    if (albumTable_.inserted.count(&album))
        return;
    // The ids are collected first, so that this statement is finished before photos() runs a query
    // of its own.
    std::vector<Uuid> ids;
    {
        auto st = store_->prepare("SELECT photo_id FROM photo_albums WHERE "
                                  + CatalogStore::idMatches("album_id"));
        st.bindAll({album.id(), album.id()});
        while (st.step())
            if (auto id = Uuid::parse(st.utf8(0)))
                ids.push_back(*id);
    }
    links(album) = photos(ids);
}

// ---- fetching -------------------------------------------------------------------------------

Photo* CatalogContext::photo(const Uuid& id)
{
    // The live record goes before the row, so unsaved edits show in the result.
    if (auto it = photoTable_.live.find(id); it != photoTable_.live.end())
        return it->second;
    // The row exists until the deletion is saved. Reading it would create a second object for a
    // photo that counts as gone.
    if (photoTable_.deleted.count(id))
        return nullptr;
    auto st = store_->prepare("SELECT " + photoColumns() + " FROM photos WHERE " + CatalogStore::idMatches("id"));
    st.bindAll({id, id});
    if (!st.step())
        return nullptr;
    return adopt(readPhotoValues(st));
}

QList<Photo*> CatalogContext::photos(const std::vector<Uuid>& ids)
{
    // One probe per identifier when every record is loaded (a Select All of a large library).
    QList<Photo*> out;
    out.reserve(static_cast<qsizetype>(ids.size()));
    std::vector<Uuid> missing;
    for (const auto& id : ids)
        if (auto it = photoTable_.live.find(id); it != photoTable_.live.end())
            out.append(it->second);
        else if (!photoTable_.deleted.count(id))
            missing.push_back(id);
    if (missing.empty())
        return out;
    {
        // The ids travel as one JSON parameter, so their number does not run into SQLite's limit
        // on bound variables.
        auto st = store_->prepare("SELECT " + photoColumns()
                                  + " FROM photos WHERE id IN (SELECT value FROM json_each(?))");
        st.bind(1, QString::fromStdString(idListJson(missing)));
        while (st.step()) {
            const auto id = Uuid::parse(st.cell(0).utf8());
            // Two rows whose ids differ only in case parse to the same identifier; the first one
            // read gets the object.
            if (id && !photoTable_.live.count(*id))
                adopt(readPhotoValues(st, id));
        }
    }
    // Built anew from the ids, so the result follows their order and not that of the rows. A
    // repeated id gives its photo again, and an id that is unknown or deleted is left out.
    out.clear();
    for (const auto& id : ids)
        if (auto it = photoTable_.live.find(id); it != photoTable_.live.end())
            out.append(it->second);
    return out;
}

std::unordered_set<Uuid> CatalogContext::pendingStoredIds() const
{
    // These are the ids whose rows may no longer match the state in memory, so a SQL answer about
    // them cannot be used. Inserted photos are left out, having no row. An id without a row does
    // no harm: it excludes nothing and merely raises the limit of a bounded fetch.
    std::unordered_set<Uuid> ids;
    for (const auto& [photo, change] : photoTable_.changed)
        ids.insert(change.stored.id);
    for (const auto& [id, photo] : photoTable_.deleted)
        ids.insert(id);
    for (Photo* photo : photoTable_.relinked)
        if (!photoTable_.inserted.count(photo))
            ids.insert(photo->id());
    return ids;
}

std::vector<Photo*> CatalogContext::pendingLivePhotos() const
{
    // The counterpart of pendingStoredIds(): the photos to be judged in memory. A set, since a
    // photo can be both edited and relinked and would otherwise appear twice.
    std::unordered_set<Photo*> set(photoTable_.inserted.begin(), photoTable_.inserted.end());
    for (const auto& [photo, change] : photoTable_.changed)
        set.insert(photo);
    for (Photo* photo : photoTable_.relinked)
        set.insert(photo);
    std::vector<Photo*> out;
    // The tables can still name photos that were deleted, or inserted and then removed again;
    // neither belongs in a result.
    for (Photo* photo : set)
        if (!photo->isDeleted() && photo->context() == this)
            out.push_back(photo);
    return out;
}

namespace {

// The first key as one integer per record, read once instead of at every comparison; ties
// (and absent values, which share the smallest key) fall back to the full comparison.
std::optional<std::int64_t> integerKey(const Photo& photo, PhotoField field)
{
    const FieldValue v = photo.value(field);
    if (auto d = std::get_if<QDateTime>(&v))
        return d->toMSecsSinceEpoch();
    if (auto i = std::get_if<std::int64_t>(&v))
        return *i;
    if (auto b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    return std::nullopt;
}

} // namespace

void CatalogContext::sortPhotos(QList<Photo*>& photos, const std::vector<PhotoSortKey>& keys)
{
    const auto full = [&](Photo* a, Photo* b) { return comparePhotos(a->values(), b->values(), keys) < 0; };
    // Without keys the kind is text, which leads to the plain sort below, so keys.front() is not
    // reached with an empty list.
    const FieldKind kind = keys.empty() ? FieldKind::text : fieldKind(keys.front().field);
    if (kind != FieldKind::date && kind != FieldKind::integer && kind != FieldKind::boolean) {
        std::sort(photos.begin(), photos.end(), full);
        return;
    }
    struct Item {
        std::int64_t key;
        Photo* photo;
    };
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(photos.size()));
    // An absent value gets the smallest key and so comes first in ascending and last in descending
    // order.
    for (Photo* p : photos)
        items.push_back({integerKey(*p, keys.front().field).value_or(INT64_MIN), p});
    const bool ascending = keys.front().ascending;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        // Keys 1000 and 2000 are decided here without touching the records. Two photos that both
        // have 1000 go to the full comparison, which applies all sort keys.
        if (a.key != b.key)
            return ascending ? a.key < b.key : a.key > b.key;
        return full(a.photo, b.photo);
    });
    for (qsizetype i = 0; i < photos.size(); ++i)
        photos[i] = items[static_cast<std::size_t>(i)].photo;
}

QList<Photo*> CatalogContext::fetch(const PhotoFetch& request)
{
    const auto pending = pendingStoredIds();
    std::vector<FieldValue> bindings;
    std::string sql = "SELECT " + photoColumns() + " FROM photos WHERE " + request.predicate.sql(bindings);
    // A bounded fetch lets the store walk its sort index; an unbounded one reads the matching
    // rows in table order and sorts them here, which is several times faster for a large
    // library than walking an index over most of the table.
    if (request.limit) {
        sql += " ORDER BY " + orderBySql(request.sort) + " LIMIT ?";
        // Room for the rows dropped below: with a limit of 10 and 3 pending ids, 13 rows are read,
        // and 10 are left even if all three pending ones are among them.
        bindings.push_back(std::int64_t(*request.limit + pending.size()));
    }
    QList<Photo*> stored;
    if (!request.limit && photoTable_.live.size() < 1024) {
        // The largest row id bounds the number of rows and is read from the end of the table.
        std::size_t expected = 0;
        {
            auto st = store_->prepare("SELECT max(rowid) FROM photos");
            // Clamped to 4,194,304, so that a single very high row id cannot demand an enormous
            // reservation.
            if (st.step())
                expected = static_cast<std::size_t>(std::clamp<std::int64_t>(st.integer(0), 0, 1 << 22));
        }
        photoTable_.live.reserve(expected);
        records_.reserve(expected);
        stored.reserve(static_cast<qsizetype>(expected));
    }
    {
        auto st = store_->prepare(sql);
        st.bindAll(bindings);
        while (st.step()) {
            const auto id = Uuid::parse(st.cell(0).utf8());
            // Pending rows are skipped here, as their values or links may be out of date; the
            // photos in memory are matched further down.
            if (!id || pending.count(*id))
                continue;
            // One probe of the identity map finds the live record or makes room for a new one.
            auto [it, fresh] = photoTable_.live.try_emplace(*id, nullptr);
            // A photo already live is not read again: it keeps the values it has, and the other
            // columns of the row are ignored.
            if (fresh) {
                it->second = makePhoto(readPhotoValues(st, id), this);
                ownerOf(*it->second) = this;
                records_.push_back(it->second);
            }
            stored.append(it->second);
        }
    }
    // The predicate is applied to the current values, so a photo whose edit makes it match is
    // found although its row does not match, and the reverse.
    std::vector<Photo*> live;
    for (Photo* photo : pendingLivePhotos())
        if (request.predicate.matches(*photo))
            live.push_back(photo);
    const auto less = [&](Photo* a, Photo* b) { return comparePhotos(a->values(), b->values(), request.sort) < 0; };
    QList<Photo*> out;
    // Without a limit the rows come unsorted and are sorted here together with the live photos.
    // With a limit they come sorted from the store and are used as they are, or merged with the
    // live ones.
    if (!request.limit) {
        out = std::move(stored);
        out.append(QList<Photo*>(live.begin(), live.end()));
        sortPhotos(out, request.sort);
    } else if (live.empty()) {
        out = std::move(stored);
    } else {
        // std::merge needs both sides in the same order, so orderBySql() and comparePhotos() must
        // agree on the sorting.
        std::sort(live.begin(), live.end(), less);
        out.reserve(stored.size() + static_cast<qsizetype>(live.size()));
        std::merge(stored.begin(), stored.end(), live.begin(), live.end(), std::back_inserter(out), less);
    }
    // Cuts off the extra rows read for pending ids as well as what the live photos added.
    if (request.limit && out.size() > static_cast<qsizetype>(*request.limit))
        out.resize(static_cast<qsizetype>(*request.limit));
    return out;
}

// Counts in SQL and then corrects the number without loading any photo. If 100 rows match, 4 of
// them pending, and 5 photos in memory match, the result is 100 - 4 + 5 = 101.
std::size_t CatalogContext::count(const PhotoPredicate& predicate)
{
    std::vector<FieldValue> bindings;
    const std::string condition = predicate.sql(bindings);
    std::int64_t total = 0;
    {
        auto st = store_->prepare("SELECT COUNT(*) FROM photos WHERE " + condition);
        st.bindAll(bindings);
        if (st.step())
            total = st.integer(0);
    }
    const auto pending = pendingStoredIds();
    if (!pending.empty()) {
        std::vector<FieldValue> more = bindings;
        // Goes to the end of the bindings because its placeholder comes after those of the
        // condition.
        more.push_back(QString::fromStdString(idListJson({pending.begin(), pending.end()})));
        auto st = store_->prepare("SELECT COUNT(*) FROM photos WHERE " + condition
                                  + " AND photos.id IN (SELECT value FROM json_each(?))");
        st.bindAll(more);
        if (st.step())
            total -= st.integer(0);
    }
    for (Photo* photo : pendingLivePhotos())
        if (predicate.matches(*photo))
            ++total;
    // The two counts are separate queries. Should their difference fall below zero, the clamp
    // keeps it from wrapping round to a huge unsigned number.
    return static_cast<std::size_t>(std::max<std::int64_t>(total, 0));
}

QList<Album*> CatalogContext::albums()
{
    loadAllAlbums();
    QList<Album*> out;
    for (const auto& [id, album] : albumTable_.live)
        out.append(album);
    // The live table is a hash map without a useful order. The id as the last key settles ties, so
    // equal albums do not change places between calls.
    std::sort(out.begin(), out.end(), [](Album* a, Album* b) {
        if (a->sortIndex() != b->sortIndex())
            return a->sortIndex() < b->sortIndex();
        if (a->createdDate() != b->createdDate())
            return a->createdDate() < b->createdDate();
        return a->id() < b->id();
    });
    return out;
}

Album* CatalogContext::album(const Uuid& id)
{
    // Albums are not queried singly: the first request reads them all, and later ones are plain
    // lookups. An album deleted here gives null.
    loadAllAlbums();
    auto it = albumTable_.live.find(id);
    return it != albumTable_.live.end() ? it->second : nullptr;
}

// ---- saving ---------------------------------------------------------------------------------

namespace {

QString described(const Photo& photo) { return "The photo “" + photo.fileName() + "”"; }
QString described(const Album& album) { return "The album “" + album.name() + "”"; }

} // namespace

template <class T>
void CatalogContext::writeInserted(const T& table)
{
    if (table.inserted.empty())
        return;
    std::string columns;
    std::string marks;
    // Columns and marks are built in field order, starting with the id, and the loop below binds
    // in the same order. SQLite counts parameters from 1, hence i + 1.
    for (int i = 0; i < T::fieldCount; ++i) {
        columns += std::string(i ? ", " : "") + fieldName(static_cast<typename T::Field>(i));
        marks += i ? ", ?" : "?";
    }
    const std::string sql = "INSERT INTO " + std::string(table.name) + " (" + columns + ") VALUES (" + marks + ")";
    for (const auto* record : table.inserted) {
        auto st = store_->prepare(sql);
        for (int i = 0; i < T::fieldCount; ++i)
            st.bind(i + 1, fieldValue(record->values(), static_cast<typename T::Field>(i)));
        st.run();
    }
}

template <class T>
void CatalogContext::writeChanged(const T& table)
{
    // Only the fields set in this context are written: another process may have saved other
    // fields of the same row since it was read.
    for (const auto& [record, change] : table.changed) {
        // A photo or album edited and then deleted is left to writeDeleted(). Without a changed
        // field the SET list would be empty, which is not valid SQL.
        if (record->isDeleted() || change.dirty.none())
            continue;
        std::string sets;
        for (int i = 1; i < T::fieldCount; ++i)
            if (change.dirty.test(static_cast<std::size_t>(i)))
                sets += std::string(sets.empty() ? "" : ", ") + fieldName(static_cast<typename T::Field>(i)) + " = ?";
        auto st = store_->prepare("UPDATE " + std::string(table.name) + " SET " + sets + " WHERE "
                                  + CatalogStore::idMatches("id"));
        // The fields are visited in the same order as for the SET list. With two changed fields,
        // their values take positions 1 and 2 and the id takes 3 and 4.
        int index = 1;
        for (int i = 1; i < T::fieldCount; ++i)
            if (change.dirty.test(static_cast<std::size_t>(i)))
                st.bind(index++, fieldValue(record->values(), static_cast<typename T::Field>(i)));
        st.bind(index, record->id());
        st.bind(index + 1, record->id());
        expectOneRow(st.run(), described(*record));
    }
}

template <class T>
void CatalogContext::writeDeleted(const T& table)
{
    for (const auto& [id, record] : table.deleted) {
        auto st = store_->prepare("DELETE FROM " + std::string(table.name) + " WHERE " + CatalogStore::idMatches("id"));
        st.bindAll({id, id});
        expectOneRow(st.run(), described(*record));
    }
}

void CatalogContext::save()
{
    if (!hasChanges())
        return;
    // The order matters: new photos and albums are written before the links, whose INSERT looks up
    // both rows, and deletions come last. The writers leave the change tables alone, so after a
    // failure the edits are still there for another attempt.
    store_->transaction([&] {
        writeInserted(albumTable_);
        writeInserted(photoTable_);
        writeChanged(albumTable_);
        writeChanged(photoTable_);
        // A link already gone (its photo or album deleted elsewhere took it along) is what the
        // removal wants; it is not a failure.
        for (const auto& [photoId, albumId] : linksRemoved_) {
            auto st = store_->prepare("DELETE FROM photo_albums WHERE " + CatalogStore::idMatches("photo_id") + " AND "
                                      + CatalogStore::idMatches("album_id"));
            st.bindAll({photoId, photoId, albumId, albumId});
            st.run();
        }
        // A link names its photo and album by their stored ids, whatever their case.
        for (const auto& [photoId, albumId] : linksAdded_) {
            auto st = store_->prepare("INSERT OR IGNORE INTO photo_albums (photo_id, album_id) "
                                      "SELECT photos.id, albums.id FROM photos, albums WHERE "
                                      + CatalogStore::idMatches("photos.id") + " AND "
                                      + CatalogStore::idMatches("albums.id"));
            st.bindAll({photoId, photoId, albumId, albumId});
            // No inserted row can mean two things: the link existed already, which is fine, or the
            // photo or album is missing, so the SELECT found nothing. The check tells them apart.
            if (st.run() == 0) {
                auto check = store_->prepare("SELECT 1 FROM photo_albums WHERE " + CatalogStore::idMatches("photo_id")
                                             + " AND " + CatalogStore::idMatches("album_id"));
                check.bindAll({photoId, photoId, albumId, albumId});
                if (!check.step())
                    throw CatalogError("The catalog could not be saved: a photo or album to link is no longer "
                                       "stored. Try again after reopening the library.");
            }
        }
        writeDeleted(photoTable_);
        writeDeleted(albumTable_);
    });
    // Written: the records now hold the stored values.
    for (auto& [id, photo] : photoTable_.deleted)
        keeperOf(*photo) = nullptr;
    for (auto& [id, album] : albumTable_.deleted)
        keeperOf(*album) = nullptr;
    // Comes after the loops above, which still need the lists of deleted records to detach them.
    photoTable_.clearChanges();
    albumTable_.clearChanges();
    linksAdded_.clear();
    linksRemoved_.clear();
    // The changed() signal arrives later through the event loop, whereas saved() reaches directly
    // connected slots before this function returns.
    scheduleChanged();
    emit saved();
}

// The first half of a rollback puts the tables back: inserted records leave, deleted ones become
// live again. What the second half needs is returned, because the change lists are emptied here.
template <class T>
CatalogContext::Undo<T> CatalogContext::beginRollback(T& table)
{
    Undo<T> undo;
    for (auto* record : table.inserted) {
        table.live.erase(record->id());
        keeperOf(*record) = nullptr;
        // Nothing in the store can replace these links, so the list is simply emptied, and the
        // record stays owned although it has no context any more.
        links(*record).clear();
        emitLinksChanged(*record);
    }
    for (auto& [id, record] : table.deleted) {
        setDeleted(*record, false);
        table.live.emplace(id, record);
        undo.reload.push_back(record);
    }
    // Inserted records are skipped, since they have no stored links to read again.
    for (auto* record : table.relinked)
        if (!table.inserted.count(record))
            undo.reload.push_back(record);
    // Moved out before clearChanges(), which would otherwise drop the snapshots with the rest.
    undo.changed = std::move(table.changed);
    table.clearChanges();
    return undo;
}

template <class T>
void CatalogContext::finishRollback(Undo<T>& undo)
{
    // Puts back the values from before the first edit, also for a photo that was edited and then
    // deleted.
    for (const auto& [record, change] : undo.changed)
        restore(*record, change.stored);
    // Links are read again from the store the next time they are asked for.
    for (auto* record : undo.reload) {
        // The flag is reset before the signal, so a listener that asks for the links at once
        // causes a fresh read.
        linksLoaded(*record) = false;
        links(*record).clear();
        emitLinksChanged(*record);
    }
}

void CatalogContext::rollback()
{
    if (!hasChanges())
        return;
    // Both tables go through the first half before either starts the second. Reading links looks
    // up the records of the other kind among the live ones, so a listener called in the second
    // half must find revived albums and photos there.
    auto photos = beginRollback(photoTable_);
    auto albums = beginRollback(albumTable_);
    linksAdded_.clear();
    linksRemoved_.clear();
    finishRollback(photos);
    finishRollback(albums);
    // Replaces a list of single changes: any photo may have left, come back or regained old
    // values, so listeners are told to treat everything as changed.
    noteEverything();
    scheduleChanged();
}

} // namespace kestrune
