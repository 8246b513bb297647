// The import service: finding the photos in the locations handed over (`collect`), and the
// decision on one candidate that recognises duplicates and copies new files safely into the
// dated folders of Originals (`bringIn`). Both are static, keep no state and touch only the file
// system, so the run calls them off the main thread.
#pragma once

#include "Library/ImportCandidate.hpp"
#include "Library/ImportJournal.hpp"
#include "Library/ImportOutcome.hpp"
#include "Library/LibraryIndex.hpp"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrune {

class ImportCoordinator {
public:
    /// Why a candidate could not be brought in, other than a file-system error.
    class Error : public std::runtime_error {
    public:
        enum class Kind {
            /// A staged copy's size differs from its source.
            shortCopy,
            /// The source holds no bytes.
            emptyFile,
            /// The place chosen for a copy would leave the Originals folder (a linked folder).
            outsideLibrary,
        };
        explicit Error(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    /// The import candidates of the locations, in the order handed over: every supported photo
    /// file (a folder walked in byte order of its names, hidden items, links and unreadable
    /// folders passed over; a location handed over counts as what it points to), with a RAW
    /// file and the one JPEG or HEIC file of the same name in the same folder paired. Never fails.
    static std::vector<ImportCandidate> collect(const std::vector<std::filesystem::path>& locations);

    /// Decides one candidate: a duplicate of a library photo, a twin attached beside a library
    /// photo without one, or a new photo copied into its dated folder. Records every copy in the
    /// journal before making it, stages it as "<name>.importing" and places it without
    /// overwriting; a failure removes what this call copied. Only reads the sources.
    /// Throws std::filesystem::filesystem_error or ImportCoordinator::Error. A run passes the
    /// Originals folder it worked out once (finding the library folder reads the settings).
    static ImportOutcome bringIn(const ImportCandidate& candidate, const LibraryIndex& library, ImportJournal& journal);
    static ImportOutcome bringIn(const ImportCandidate& candidate, const LibraryIndex& library, ImportJournal& journal,
                                 const std::filesystem::path& originals);

    /// The first free relative path for `name` in `folder` below Originals ("" for Originals
    /// itself), free for the twin extension too when given: `<stem>.<ext>`, then
    /// `<stem> 2.<ext>` and so on. A path is taken when the index holds it in lower case, or an
    /// item of that name in any letter case lies in the folder, or it would leave Originals.
    /// None when the folder itself would leave Originals.
    static std::optional<QString> freePath(const QString& folder, const QString& name,
                                           const std::optional<QString>& twinExtension, const LibraryIndex& library);
    static std::optional<QString> freePath(const QString& folder, const QString& name,
                                           const std::optional<QString>& twinExtension, const LibraryIndex& library,
                                           const std::filesystem::path& originals);

    /// "yyyy/MM-dd" of the first date given (capture, else file creation, else `now`), in the
    /// Gregorian calendar of the local time zone; 2000/01-01 for a date without components.
    static QString datedFolder(const std::optional<QDateTime>& captureDate,
                               const std::optional<QDateTime>& creationDate, const QDateTime& now);

    /// The file's creation date when the file system records one, else its modification date;
    /// none when neither can be read.
    static std::optional<QDateTime> creationDate(const std::filesystem::path& file);

private:
    struct CopyItem {
        std::filesystem::path from;
        QString to;
    };

    /// Copies each source to its path below Originals through a staging name, all or nothing.
    static void copyWhole(const std::vector<CopyItem>& items, const std::filesystem::path& originals);
    /// The size of the item at the path (links followed); 0 when it cannot be read.
    static std::int64_t fileSize(const std::filesystem::path& file);
};

} // namespace kestrune
