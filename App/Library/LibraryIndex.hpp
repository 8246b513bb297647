// The import's picture of what the library holds: the content fingerprints of the catalogued
// photo files with their paths and twins, and every taken path below Originals in lower case.
// Built from the catalog at the start of a run, extended by the run, read by each decision.
//
// A library holds 100,000 photos and more, and a run waits for its index: the texts are kept in
// a few large buffers and found through open-addressed tables of offsets, so that building the
// index makes no allocation per photo.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrune {

class CatalogContext;

struct LibraryIndex {
    struct Entry {
        /// Relative path below Originals of a photo's file, as stored.
        QString path;
        /// Relative path of that photo's JPEG or HEIC twin; none without twin.
        std::optional<QString> paired;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// A piece of one of the index's text buffers.
    struct Text {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    /// The hash both tables file a text under.
    static std::size_t hashOf(QStringView text);

    /// A slot of an open-addressed table: 1 + the index of what it holds (0 when free) and the
    /// high bits of its hash, so that a probe rarely has to look past the slot.
    struct Slot {
        std::uint32_t index = 0;
        std::uint32_t tag = 0;
    };

    class FingerprintTable;
    class PathSet;

    /// What the index keeps of the catalogued photo records: each one's fingerprint key, file
    /// and twin, their texts side by side in one buffer.
    class Rows {
    public:
        std::size_t size() const { return rows_.size(); }
        bool empty() const { return rows_.empty(); }
        void reserve(std::size_t rows, std::size_t characters);
        /// Adds one row (`fingerprint` already cut by `key`).
        void add(QStringView fingerprint, QStringView path, std::optional<QStringView> paired);
        /// Adds one row from UTF-8 texts as the store holds them, cutting the fingerprint by `key`.
        void addStored(std::string_view fingerprint, std::string_view path, std::optional<std::string_view> paired);

    private:
        friend struct LibraryIndex;
        friend class FingerprintTable;
        friend class PathSet;
        struct Row {
            Text fingerprint;
            Text path;
            Text paired;
            bool hasPaired = false;
        };
        Text append(QStringView text);
        Text appendStored(std::string_view utf8);
        QStringView view(Text t) const { return QStringView(text_.data() + t.at, qsizetype(t.size)); }

        std::vector<char16_t> text_;
        std::vector<Row> rows_;
    };

    /// Fingerprint key to the entries with that key, in the order they were added.
    class FingerprintTable {
    public:
        /// The number of distinct keys.
        std::size_t size() const { return keys_.size(); }
        bool empty() const { return keys_.empty(); }
        std::size_t count(const QString& key) const { return find(key) ? 1 : 0; }
        /// The entries under `key` in the order they were added; none for an unknown key.
        std::vector<Entry> value(const QString& key) const;
        void append(QStringView key, QStringView path, std::optional<QStringView> paired);

    private:
        friend struct LibraryIndex;
        struct Key {
            Text text;
            std::size_t hash = 0;
            std::uint32_t first = 0;
            std::uint32_t last = 0;
        };
        struct Item {
            Text path;
            Text paired;
            bool hasPaired = false;
            std::uint32_t next = 0; // 1 + index of the next item under the same key; 0 at the end
        };
        const Key* find(QStringView key) const { return find(key, hashOf(key)); }
        const Key* find(QStringView key, std::size_t hash) const;
        void build(const Rows& rows);
        void place(std::uint32_t keyIndex);
        void grow(std::size_t keys);
        Text append(QStringView text);
        QStringView view(Text t) const { return QStringView(text_.data() + t.at, qsizetype(t.size)); }
        Entry entry(const Item& item) const;

        std::vector<char16_t> text_;
        std::vector<Key> keys_;
        std::vector<Item> items_;
        std::vector<Slot> slots_;
    };

    /// A set of lower-cased relative paths.
    class PathSet {
    public:
        std::size_t size() const { return paths_.size(); }
        bool empty() const { return paths_.empty(); }
        bool contains(QStringView path) const;
        /// Adds `path` as given (the callers lower-case it with `lowered`).
        void insert(QStringView path);

    private:
        friend struct LibraryIndex;
        struct Path {
            Text text;
            std::size_t hash = 0;
        };
        bool contains(QStringView path, std::size_t hash) const;
        void build(const Rows& rows);
        /// Adds the text at the end of the buffer, or takes it back off when already present.
        void keepLast(Text text);
        void grow(std::size_t paths);
        void place(std::uint32_t index);
        void appendLowered(QStringView text);
        QStringView view(Text t) const { return QStringView(text_.data() + t.at, qsizetype(t.size)); }

        std::vector<char16_t> text_;
        std::vector<Path> paths_;
        std::vector<Slot> slots_;
    };

    FingerprintTable byFingerprint;
    /// Every relative path known to the index, originals and twins alike, lower-cased.
    PathSet paths;

    /// The empty index: nothing matches, no path is taken.
    LibraryIndex() = default;
    /// The rows of every catalogued photo file (`key` already applied), read from the store as a
    /// projection that makes no records, plus the unsaved records. Main thread; throws the
    /// context's CatalogError.
    static Rows rows(CatalogContext& context);
    /// The index of these rows; safe on any thread, so a run builds it off the main thread.
    explicit LibraryIndex(const Rows& rows);
    /// The index of every catalogued photo file, photos in Recently Deleted included; a photo
    /// kept only through a bookmark is left out. Throws the context's CatalogError.
    explicit LibraryIndex(CatalogContext& context) : LibraryIndex(rows(context)) {}

    /// Records a file under `fingerprint` (a photo copy's "-copy-…" suffix is the caller's to
    /// cut) and marks its path and twin path as taken.
    void add(const QString& fingerprint, const QString& path, const std::optional<QString>& paired);

    /// The first entry under exactly `fingerprint` whose file below `originals` holds the same
    /// bytes as `url`; none otherwise. A stored path that leaves Originals (absolute, "..", a
    /// link out) is never opened and never matches; nor does a missing or unreadable file.
    std::optional<Entry> match(const std::filesystem::path& url, const QString& fingerprint,
                               const std::filesystem::path& originals) const;
    /// `match` below `LibraryPaths::originals()`.
    std::optional<Entry> match(const std::filesystem::path& url, const QString& fingerprint) const;

    /// True when the lower-cased `path` is in `paths`.
    bool isTaken(const QString& path) const { return paths.contains(lowered(path)); }

    /// The one lower-casing of paths and pairing keys (Unicode-aware).
    static QString lowered(const QString& text) { return text.toLower(); }

    /// The fingerprint a photo record is indexed under: its stored fingerprint up to the first
    /// "-copy-", which a photo copy adds to the fingerprint of the photo it was made from.
    static QString key(const QString& storedFingerprint);

    /// True when both regular files can be read and hold the same bytes: sizes first, then
    /// 1 MiB blocks. Never throws.
    static bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
};

} // namespace kestrune
