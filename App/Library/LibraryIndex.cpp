/*
 * Gathers the catalog's photo files into one text buffer, then turns those rows into two hash
 * tables: fingerprints leading to chains of entries, and a set of lower-cased paths. A lookup by
 * fingerprint only proposes candidates; a comparison of the file bytes decides the match. Files
 * recorded later go into both tables, so subsequent lookups see them. Texts are held as offsets
 * into growing buffers, which means that a view of one lasts only until its buffer grows. The
 * tables probe linearly and have no removal, so a free slot ends a search.
 */
#include "Library/LibraryIndex.hpp"

#include "Library/CatalogContext.hpp"
#include "Library/CatalogStore.hpp"
#include "Library/LibraryPaths.hpp"
#include "Platform/Files.hpp"
#include "Platform/StoredPath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Turns the filesystem error of a failed open into -1, so that sameBytes can treat such a file as
// simply not equal.
int openForReading(const fs::path& path)
{
    try {
        return files::openRegularFile(path);
    } catch (const fs::filesystem_error&) {
        return -1;
    }
}

/// Fills `buffer` with exactly `length` bytes; false on an error or an early end.
bool readFully(int fd, char* buffer, std::size_t length)
{
    // One read may deliver fewer bytes than asked for, so the loop goes on until the whole length
    // has arrived.
    while (length > 0) {
        const ssize_t n = ::read(fd, buffer, length);
        // A signal interrupted the call before any byte was read; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the expected length, which counts as a failure just
        // like a read error.
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

namespace {

// Text keeps its offset and size in 32 bits, so no buffer may grow beyond 4,294,967,295 UTF-16
// units.
constexpr std::size_t maxText = std::numeric_limits<std::uint32_t>::max();

bool isAscii(std::string_view s)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Slot positions come from the low bits of the hash and the tag from the high ones, so keys that
// crowd the same slots still tend to differ in their tags.
std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(std::uint64_t(hash) >> 32); }

/// Tables are at most two thirds full: probes stay short and the table small enough to be
/// mostly in the cache.
bool isCrowded(std::size_t count, std::size_t capacity) { return count * 3 > capacity * 2; }
/// The smallest power of two of slots (at least 16) that leaves `count` uncrowded.
std::size_t capacityFor(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, count * 3 / 2 + 1)); }

/// Building from many rows hashes a block of texts and asks for their slots ahead, so that the
/// memory reads of a block overlap instead of following one another.
constexpr std::size_t prefetchBlock = 16;

// Called before a buffer is extended, so that an offset which would not fit in 32 bits raises an
// error instead of wrapping round to another text.
void checkRoom(std::size_t used, std::size_t more)
{
    if (used + more > maxText)
        throw std::length_error("The library index has no room for more paths.");
}

} // namespace

// Filing and searching must use this same function. The tables store its result beside each text,
// so growing a table never hashes a text again.
std::size_t LibraryIndex::hashOf(QStringView text) { return qHash(text); }

// ---- rows -------------------------------------------------------------------------------------

void LibraryIndex::Rows::reserve(std::size_t rows, std::size_t characters)
{
    rows_.reserve(rows);
    text_.reserve(characters);
}

LibraryIndex::Text LibraryIndex::Rows::append(QStringView text)
{
    // The text must not be a view into this same buffer, because the insertion may move the buffer
    // while it is being read.
    checkRoom(text_.size(), std::size_t(text.size()));
    const Text t{std::uint32_t(text_.size()), std::uint32_t(text.size())};
    text_.insert(text_.end(), text.utf16(), text.utf16() + text.size());
    return t;
}

LibraryIndex::Text LibraryIndex::Rows::appendStored(std::string_view utf8)
{
    if (!isAscii(utf8))
        return append(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
    // ASCII widens byte by byte, as QString::fromUtf8 would decode it.
    checkRoom(text_.size(), utf8.size());
    // The byte count equals the number of UTF-16 units only because the text is ASCII; anything
    // else took the decoding branch above.
    const Text t{std::uint32_t(text_.size()), std::uint32_t(utf8.size())};
    text_.insert(text_.end(), utf8.begin(), utf8.end());
    return t;
}

void LibraryIndex::Rows::add(QStringView fingerprint, QStringView path, std::optional<QStringView> paired)
{
    Row row;
    row.fingerprint = append(fingerprint);
    row.path = append(path);
    // Without a twin, paired keeps size 0, which PathSet::build can add up without a check;
    // hasPaired is what tells a missing twin from an empty text.
    if (paired) {
        row.paired = append(*paired);
        row.hasPaired = true;
    }
    rows_.push_back(row);
}

void LibraryIndex::Rows::addStored(std::string_view fingerprint, std::string_view path,
                                   std::optional<std::string_view> paired)
{
    Row row;
    // In ASCII the suffix can be cut from the raw bytes without making a QString: "ab12-copy-7" is
    // stored as "ab12". Other texts are decoded first and cut by key, with the same result.
    if (isAscii(fingerprint)) {
        if (const auto copy = fingerprint.find("-copy-"); copy != std::string_view::npos)
            fingerprint = fingerprint.substr(0, copy);
        row.fingerprint = appendStored(fingerprint);
    } else {
        row.fingerprint = append(key(QString::fromUtf8(fingerprint.data(), qsizetype(fingerprint.size()))));
    }
    row.path = appendStored(path);
    if (paired) {
        row.paired = appendStored(*paired);
        row.hasPaired = true;
    }
    rows_.push_back(row);
}

// ---- fingerprints -----------------------------------------------------------------------------

LibraryIndex::Text LibraryIndex::FingerprintTable::append(QStringView text)
{
    checkRoom(text_.size(), std::size_t(text.size()));
    const Text t{std::uint32_t(text_.size()), std::uint32_t(text.size())};
    text_.insert(text_.end(), text.utf16(), text.utf16() + text.size());
    return t;
}

// Returns a pointer into keys_, which holds only until a key is added. The probe ends at a free
// slot, and the fill limit guarantees that there is one.
const LibraryIndex::FingerprintTable::Key* LibraryIndex::FingerprintTable::find(QStringView key, std::size_t hash) const
{
    // A default-constructed table has no slots; the mask would wrap to the largest value and the
    // first probe would read outside the vector.
    if (slots_.empty())
        return nullptr;
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].index; i = (i + 1) & mask) {
        if (slots_[i].tag != tag)
            continue;
        const Key& k = keys_[slots_[i].index - 1];
        // Different texts can share a full hash, so the text itself has the last word.
        if (k.hash == hash && view(k.text) == key)
            return &k;
    }
    return nullptr;
}

// Expects a key that is already in keys_ but not yet in a slot, and at least one free slot. With
// 16 slots, a hash ending at 14 goes to slot 0 when 14 and 15 are taken.
void LibraryIndex::FingerprintTable::place(std::uint32_t keyIndex)
{
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = keys_[keyIndex].hash;
    std::size_t i = hash & mask;
    while (slots_[i].index)
        i = (i + 1) & mask;
    slots_[i] = Slot{keyIndex + 1, tagOf(hash)};
}

void LibraryIndex::FingerprintTable::grow(std::size_t keys)
{
    // With no slots, one key already counts as crowded and 16 slots are made. Ten keys still fit
    // (30 is not above 32); the eleventh (33) raises the table to 32 slots.
    if (!isCrowded(keys, slots_.size()))
        return;
    // The capacity must stay a power of two, since the mask replaces a division. All old positions
    // are dropped and every key is placed anew from its stored hash.
    slots_.assign(capacityFor(keys), Slot{});
    for (std::uint32_t k = 0; k < keys_.size(); ++k)
        place(k);
}

LibraryIndex::Entry LibraryIndex::FingerprintTable::entry(const Item& item) const
{
    // toString copies the characters, so the returned entry stays valid when the buffer later
    // moves.
    return Entry{view(item.path).toString(),
                 item.hasPaired ? std::optional(view(item.paired).toString()) : std::nullopt};
}

std::vector<LibraryIndex::Entry> LibraryIndex::FingerprintTable::value(const QString& key) const
{
    std::vector<Entry> out;
    if (const Key* k = find(key))
        for (std::uint32_t i = k->first; i; i = items_[i - 1].next)
            out.push_back(entry(items_[i - 1]));
    return out;
}

void LibraryIndex::FingerprintTable::append(QStringView key, QStringView path, std::optional<QStringView> paired)
{
    Item item;
    item.path = append(path);
    if (paired) {
        item.paired = append(*paired);
        item.hasPaired = true;
    }
    const auto itemNumber = std::uint32_t(items_.size() + 1);
    items_.push_back(item);
    if (const Key* found = find(key)) {
        Key& k = keys_[std::size_t(found - keys_.data())];
        // The new item is linked behind the last one, which keeps a chain in the order of adding;
        // match relies on that to return the first entry.
        items_[k.last - 1].next = itemNumber;
        k.last = itemNumber;
        return;
    }
    // Growing comes before the new key enters keys_: grow places every key it finds there, and the
    // new one would otherwise be placed twice.
    grow(keys_.size() + 1);
    keys_.push_back(Key{append(key), hashOf(key), itemNumber, itemNumber});
    place(std::uint32_t(keys_.size() - 1));
}

void LibraryIndex::FingerprintTable::build(const Rows& rows)
{
    // The rows' buffer becomes this table's: entries and keys point into it.
    text_ = rows.text_;
    items_.reserve(rows.size());
    keys_.reserve(rows.size());
    // Sized as if every fingerprint were different, so the table needs no growth below and the
    // mask stays valid throughout.
    slots_.assign(capacityFor(rows.size()), Slot{});
    const std::size_t mask = slots_.size() - 1;
    std::array<std::size_t, prefetchBlock> hashes{};
    for (std::size_t start = 0; start < rows.size(); start += prefetchBlock) {
        const std::size_t end = std::min(rows.size(), start + prefetchBlock);
        for (std::size_t r = start; r < end; ++r) {
            hashes[r - start] = hashOf(view(rows.rows_[r].fingerprint));
            __builtin_prefetch(&slots_[hashes[r - start] & mask]);
        }
        for (std::size_t r = start; r < end; ++r) {
            const Rows::Row& row = rows.rows_[r];
            const std::size_t hash = hashes[r - start];
            const auto itemNumber = std::uint32_t(items_.size() + 1);
            items_.push_back(Item{row.path, row.paired, row.hasPaired, 0});
            // Each key is placed before the next row is looked up, so two equal fingerprints
            // within one block still end up in one chain.
            if (const Key* found = find(view(row.fingerprint), hash)) {
                Key& k = keys_[std::size_t(found - keys_.data())];
                items_[k.last - 1].next = itemNumber;
                k.last = itemNumber;
                continue;
            }
            // The row's offsets can be used as they are because text_ is a copy of the rows'
            // buffer; no key text is appended.
            keys_.push_back(Key{row.fingerprint, hash, itemNumber, itemNumber});
            place(std::uint32_t(keys_.size() - 1));
        }
    }
}

// ---- taken paths ------------------------------------------------------------------------------

bool LibraryIndex::PathSet::contains(QStringView path) const { return contains(path, hashOf(path)); }

bool LibraryIndex::PathSet::contains(QStringView path, std::size_t hash) const
{
    if (slots_.empty())
        return false;
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].index; i = (i + 1) & mask) {
        if (slots_[i].tag != tag)
            continue;
        const Path& p = paths_[slots_[i].index - 1];
        if (p.hash == hash && view(p.text) == path)
            return true;
    }
    return false;
}

void LibraryIndex::PathSet::place(std::uint32_t index)
{
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = paths_[index].hash;
    std::size_t i = hash & mask;
    while (slots_[i].index)
        i = (i + 1) & mask;
    slots_[i] = Slot{index + 1, tagOf(hash)};
}

void LibraryIndex::PathSet::grow(std::size_t count)
{
    if (!isCrowded(count, slots_.size()))
        return;
    slots_.assign(capacityFor(count), Slot{});
    for (std::uint32_t p = 0; p < paths_.size(); ++p)
        place(p);
}

void LibraryIndex::PathSet::keepLast(Text text)
{
    const QStringView path = view(text);
    if (contains(path)) {
        // The text is the last thing in the buffer, so cutting at its start removes just that
        // text. Anything appended after it would be lost too.
        text_.resize(text.at);
        return;
    }
    grow(paths_.size() + 1);
    paths_.push_back(Path{text, hashOf(path)});
    place(std::uint32_t(paths_.size() - 1));
}

void LibraryIndex::PathSet::insert(QStringView path)
{
    checkRoom(text_.size(), std::size_t(path.size()));
    const Text t{std::uint32_t(text_.size()), std::uint32_t(path.size())};
    text_.insert(text_.end(), path.utf16(), path.utf16() + path.size());
    keepLast(t);
}

void LibraryIndex::PathSet::appendLowered(QStringView text)
{
    checkRoom(text_.size(), std::size_t(text.size()));
    const std::size_t start = text_.size();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Lower-casing can change the length of such a text, so the part already written is
        // dropped and the whole text is converted again by the function isTaken uses.
        if (u >= 0x80) {
            // Beyond ASCII the one Unicode-aware lower-casing decides.
            text_.resize(start);
            const QString lower = lowered(text.toString());
            checkRoom(text_.size(), std::size_t(lower.size()));
            text_.insert(text_.end(), lower.utf16(), lower.utf16() + lower.size());
            return;
        }
        text_.push_back(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
    }
}

void LibraryIndex::PathSet::build(const Rows& rows)
{
    std::size_t characters = 0;
    std::size_t count = 0;
    for (const Rows::Row& row : rows.rows_) {
        characters += row.path.size + row.paired.size;
        count += row.hasPaired ? 2 : 1;
    }
    text_.reserve(characters);
    paths_.reserve(count);
    // The slots are made for all paths up front, so the mask taken below stays right. With no rows
    // the table stays empty and the mask goes unused.
    grow(count);
    // Every path is lowered into the buffer; one found twice keeps its text there unused, which
    // is rare (a twin catalogued as a photo of its own) and costs only its characters.
    const std::size_t mask = slots_.size() - 1;
    std::array<Path, prefetchBlock> block{};
    std::size_t waiting = 0;
    const auto flush = [&] {
        for (std::size_t i = 0; i < waiting; ++i) {
            // Paths are checked one at a time as they are placed, so a duplicate within the same
            // block is found as well.
            if (contains(view(block[i].text), block[i].hash))
                continue;
            paths_.push_back(block[i]);
            place(std::uint32_t(paths_.size() - 1));
        }
        waiting = 0;
    };
    const auto add = [&](Text t) {
        const auto at = std::uint32_t(text_.size());
        appendLowered(rows.view(t));
        const Text lowered{at, std::uint32_t(text_.size() - at)};
        const std::size_t hash = hashOf(view(lowered));
        __builtin_prefetch(&slots_[hash & mask]);
        // What waits here are offsets, not views, since lowering the next path may move the
        // buffer.
        block[waiting++] = Path{lowered, hash};
        if (waiting == prefetchBlock)
            flush();
    };
    for (const Rows::Row& row : rows.rows_) {
        add(row.path);
        if (row.hasPaired)
            add(row.paired);
    }
    // Places the last, partly filled block: of 35 paths, 32 were placed by two full blocks and 3
    // are still waiting.
    flush();
}

// ---- the index --------------------------------------------------------------------------------

LibraryIndex::Rows LibraryIndex::rows(CatalogContext& context)
{
    // The stored rows are read as three columns, making no records; rows whose record has
    // unsaved changes (or is deleted) are taken from memory instead.
    std::unordered_set<Uuid> pending;
    for (Photo* photo : context.changedPhotos())
        pending.insert(photo->id());
    for (Photo* photo : context.deletedPhotos())
        pending.insert(photo->id());
    Rows out;
    {
        auto count = context.store().prepare("SELECT COUNT(*) FROM photos");
        if (count.step()) {
            const auto rows = static_cast<std::size_t>(std::max<std::int64_t>(count.integer(0), 0));
            // The 64 characters per row are only a reservation; longer texts make the buffer grow.
            out.reserve(rows, rows * 64);
        }
    }
    {
        // In stored order: a walk of the table itself, not of the id index. The texts go
        // straight from the row into the buffer.
        auto st = context.store().prepare("SELECT fingerprint, relativePath, pairedRelativePath, id FROM photos "
                                          "WHERE relativePath IS NOT NULL");
        while (st.step()) {
            // Ids are parsed only when some record has unsaved changes, which spares that work for
            // each row otherwise. A row whose id cannot be parsed is kept.
            if (!pending.empty()) {
                const auto id = Uuid::parse(st.utf8(3));
                if (id && pending.count(*id))
                    continue;
            }
            out.addStored(st.utf8(0), st.utf8(1), st.isNull(2) ? std::nullopt : std::optional(st.utf8(2)));
        }
    }
    std::vector<Photo*> live = context.insertedPhotos();
    for (Photo* photo : context.changedPhotos())
        live.push_back(photo);
    for (Photo* photo : live) {
        // Deleted records were skipped among the stored rows and are skipped here too, so they do
        // not enter the index at all.
        if (photo->isDeleted() || !photo->relativePath())
            continue;
        const auto& paired = photo->pairedRelativePath();
        out.add(key(photo->fingerprint()), *photo->relativePath(),
                paired ? std::optional<QStringView>(*paired) : std::nullopt);
    }
    return out;
}

LibraryIndex::LibraryIndex(const Rows& rows)
{
    // The two tables share nothing: a large catalog fills them side by side.
    std::optional<std::thread> helper;
    // Both builds only read the rows and write to their own table, which lets them overlap; below
    // this size they run one after the other.
    if (rows.size() >= 20'000) {
        try {
            helper.emplace([&] { paths.build(rows); });
        } catch (const std::system_error&) {
            // No thread to spare: one after the other.
        }
    }
    byFingerprint.build(rows);
    // The helper works on this object and on the caller's rows, so it has to finish before the
    // constructor returns. If no thread could be started, the optional is still empty and the
    // paths are built here.
    if (helper)
        helper->join();
    else
        paths.build(rows);
}

QString LibraryIndex::key(const QString& storedFingerprint)
{
    // The first occurrence counts, so a copy of a copy leads back to the same photo:
    // "ab12-copy-7-copy-9" gives "ab12".
    const qsizetype copy = storedFingerprint.indexOf(QLatin1String("-copy-"));
    return copy < 0 ? storedFingerprint : storedFingerprint.left(copy);
}

void LibraryIndex::add(const QString& fingerprint, const QString& path, const std::optional<QString>& paired)
{
    // The entry keeps the path in its original spelling, as needed to open the file, while the set
    // below gets the lower-cased form that isTaken looks up.
    byFingerprint.append(fingerprint, path, paired ? std::optional<QStringView>(*paired) : std::nullopt);
    paths.insert(lowered(path));
    if (paired)
        paths.insert(lowered(*paired));
}

std::optional<LibraryIndex::Entry> LibraryIndex::match(const fs::path& url, const QString& fingerprint,
                                                       const fs::path& originals) const
{
    const auto* found = byFingerprint.find(fingerprint);
    if (!found)
        return std::nullopt;
    for (std::uint32_t i = found->first; i; i = byFingerprint.items_[i - 1].next) {
        const auto& item = byFingerprint.items_[i - 1];
        const auto file = storedpath::resolve(originals, byFingerprint.view(item.path).toUtf8().toStdString());
        // Equal fingerprints are not enough. A candidate that does not resolve or whose bytes
        // differ is passed over, and the next one in the chain is tried.
        if (file && sameBytes(*file, url))
            return byFingerprint.entry(item);
    }
    return std::nullopt;
}

std::optional<LibraryIndex::Entry> LibraryIndex::match(const fs::path& url, const QString& fingerprint) const
{
    // The Originals folder is asked for only when the fingerprint is known at all.
    if (!byFingerprint.count(fingerprint))
        return std::nullopt;
    return match(url, fingerprint, LibraryPaths::originals());
}

bool LibraryIndex::sameBytes(const fs::path& a, const fs::path& b)
{
    const files::FileDescriptor first(openForReading(a));
    if (first.get() < 0)
        return false;
    const files::FileDescriptor second(openForReading(b));
    if (second.get() < 0)
        return false;
    struct stat infoA {}, infoB {};
    // The sizes are taken from the open descriptors, so they belong to the very files read below
    // even if a path is replaced meanwhile.
    if (::fstat(first.get(), &infoA) != 0 || ::fstat(second.get(), &infoB) != 0)
        return false;
    if (infoA.st_size != infoB.st_size)
        return false;
    // The same device and inode mean one file reached by two paths, such as a hard link, so there
    // is nothing to read.
    if (infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino)
        return true;
    constexpr std::size_t block = std::size_t{1} << 20;
    ::posix_fadvise(first.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(second.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t total = static_cast<std::size_t>(infoA.st_size);
    // Small files get a small buffer: two 300-byte files need 600 bytes in all. Empty files keep a
    // capacity of 1, skip the loop and go straight to the final check.
    const std::size_t capacity = std::max<std::size_t>(1, std::min(block, total));
    const auto buffer = std::make_unique_for_overwrite<char[]>(2 * capacity);
    char* left = buffer.get();
    char* right = buffer.get() + capacity;
    for (std::size_t done = 0; done < total;) {
        const std::size_t length = std::min(capacity, total - done);
        if (!readFully(first.get(), left, length) || !readFully(second.get(), right, length))
            return false;
        if (std::memcmp(left, right, length) != 0)
            return false;
        done += length;
    }
    // A file that grew since it was measured is not the file that was compared.
    char extra;
    // At the end of a file read returns 0; a further byte or an error makes the result false.
    return ::read(first.get(), &extra, 1) == 0 && ::read(second.get(), &extra, 1) == 0;
}

} // namespace kestrune
