// The import's picture of what the library holds: the content fingerprints of the catalogued
// photo files with their paths and twins, and every taken path below Originals in lower case.
// Built from the catalog at the start of a run, extended by the run, read by each decision.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <filesystem>
#include <optional>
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

    /// Fingerprint key to the entries with that key, in the order they were added.
    QHash<QString, std::vector<Entry>> byFingerprint;
    /// Every relative path known to the index, originals and twins alike, lower-cased.
    QSet<QString> paths;

    /// What the index keeps of one photo record: its fingerprint key, file and twin.
    struct Row {
        QString fingerprint;
        QString path;
        std::optional<QString> paired;
    };

    /// The empty index: nothing matches, no path is taken.
    LibraryIndex() = default;
    /// The rows of every catalogued photo file (`key` already applied), read from the store as a
    /// projection that makes no records, plus the unsaved records. Main thread; throws the
    /// context's CatalogError.
    static std::vector<Row> rows(CatalogContext& context);
    /// The index of these rows; safe on any thread, so a run builds it off the main thread.
    explicit LibraryIndex(const std::vector<Row>& rows);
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
