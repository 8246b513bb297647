// The record of the copies an import run has made and not yet catalogued, kept as
// Importing/<batch>.json so that the next launch can finish or drop an interrupted import.
// One object per run; written by the decision on a candidate, cleared by the run between
// candidates, never by both at once.
#pragma once

#include "Platform/Uuid.hpp"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrune {

class ImportJournal {
public:
    struct Entry {
        /// Path below Originals of the photo's file: the new file for a new photo, the library
        /// photo's file when a twin is attached to it.
        QString path;
        /// Path below Originals of the twin being copied; none without twin.
        std::optional<QString> paired;
        /// The last path component of the candidate's main file at its source.
        QString fileName;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    /// A journal left behind on disk and what it lists.
    struct Leftover {
        std::filesystem::path url;
        std::vector<Entry> entries;
    };

    /// `<library>/Importing/<batch>.json` with no entries; writes nothing.
    explicit ImportJournal(const Uuid& batch);
    /// A journal kept at `url` (for recovery and tests).
    explicit ImportJournal(std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }
    const std::vector<Entry>& entries() const { return entries_; }

    /// Appends the entry and replaces the journal file whole and atomically (a process that dies
    /// never leaves a partial journal; the file is not flushed, the run flushes once per batch).
    /// Throws the encoding or writing error; the entry then stays in `entries()`.
    void add(const Entry& entry);
    /// Empties the entries and removes the journal file, ignoring errors.
    void clear();

    /// Every readable journal of `<library>/Importing`, in byte order of the file names: files
    /// whose extension is exactly "json", read whole up to 16 MiB and decoded. Larger,
    /// unreadable or undecodable files are passed over and stay. Never fails.
    static std::vector<Leftover> leftovers();
    static std::vector<Leftover> leftovers(const std::filesystem::path& importingFolder);

    /// The journal text of `entries`: a JSON array of objects with "path", "fileName" and, with
    /// a twin only, "paired".
    static std::string encode(const std::vector<Entry>& entries);
    /// The entries of a journal text; none when it is not such an array ("path" and "fileName"
    /// required as texts, a missing or null "paired" read as none).
    static std::optional<std::vector<Entry>> decode(std::string_view text);

private:
    std::filesystem::path url_;
    std::vector<Entry> entries_;
};

} // namespace kestrune
