// The import service: one main-thread object that performs import requests one at a time, in
// the order they were made, publishes the progress of the run that goes and answers each request
// with the summary of its own run; and that finishes, once, the imports a previous run of the
// program left unfinished. Its static parts find the photos in the locations handed over
// (`collect`) and decide one candidate (`bringIn`); they keep no state and touch only the file
// system, so the run calls them off the main thread.
#pragma once

#include <QObject>
#include <QString>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Library/ImportCandidate.hpp"
#include "Library/ImportJournal.hpp"
#include "Library/ImportOutcome.hpp"
#include "Library/ImportSummary.hpp"
#include "Library/LibraryIndex.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#endif

namespace kestrune {

class Album;
class CatalogContext;

class ImportCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isImporting READ isImporting NOTIFY isImportingChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(int done READ done NOTIFY doneChanged)
    Q_PROPERTY(QString currentName READ currentName NOTIFY currentNameChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)

public:
    /// The work a run hands to the background; tests put slower or failing stand-ins in place.
    struct Steps {
        std::function<std::vector<ImportCandidate>(const std::vector<std::filesystem::path>&)> collect;
        std::function<ImportOutcome(const ImportCandidate&, const LibraryIndex&, ImportJournal&,
                                    const std::filesystem::path&)>
            bringIn;
    };

    explicit ImportCoordinator(QObject* parent = nullptr);
    ~ImportCoordinator() override;

    /// Queues one run of the locations (files and folders, in the caller's order) behind every
    /// request made before it and answers with its summary; never fails. New photos join the
    /// album when one is given (it may be deleted meanwhile: the run then goes on without it).
    /// The first run of the coordinator starts only after the pass that finishes interrupted
    /// imports, which it starts itself when nobody asked for it yet.
    QCoro::Task<ImportSummary> importURLs(std::vector<std::filesystem::path> locations, CatalogContext& context,
                                          Album* album = nullptr);
    /// Asks the run that goes to stop at the next candidate; a run that starts later resets it.
    void cancel();

    /// Finishes the imports that a previous run of the program left in journals: completed
    /// copies become photos of a new batch per journal, completed twins are attached, half-made
    /// copies removed, and each journal is deleted once all its work succeeded. Returns the
    /// number of photos added. Only the first call does the pass; later calls return 0. Never
    /// fails and shows nothing.
    QCoro::Task<int> recoverInterrupted(CatalogContext& context);
    /// Counts the pass as done without doing it: this coordinator leaves interrupted imports
    /// alone (a tool told not to recover).
    void forgoRecovery() { recoveryStarted_ = true; }

    bool isImporting() const { return isImporting_; }
    int total() const { return total_; }
    int done() const { return done_; }
    const QString& currentName() const { return currentName_; }
    /// 0 while `total` is 0, else `done` / `total`.
    double fraction() const { return total_ == 0 ? 0.0 : static_cast<double>(done_) / total_; }
    /// The batch of the last run or recovery that added photos; none before the first.
    const std::optional<Uuid>& lastBatch() const { return lastBatch_; }
    /// The summary of the last run that ended.
    const std::optional<ImportSummary>& lastSummary() const { return lastSummary_; }

    /// Replaces the background steps (tests only; a run in progress keeps its own).
    void setSteps(Steps steps);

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

signals:
    void isImportingChanged();
    void totalChanged();
    void doneChanged();
    void currentNameChanged();
    void fractionChanged();
    void lastBatchChanged();
    void lastSummaryChanged();

public:
    /// What finishes one journal entry: the outcome its files on disk still support, or none.
    /// Every path passes the Originals guard; an entry naming a path outside gives none and
    /// touches nothing.
    static std::optional<ImportOutcome> recover(const ImportJournal::Entry& entry, const LibraryIndex& library,
                                                const std::filesystem::path& originals);

    /// The entries of one journal that still count: for each path (letter case ignored) only the
    /// last entry naming it, as a rolled-back copy may have freed a name that a later candidate
    /// took.
    static std::vector<ImportJournal::Entry> lastEntries(const std::vector<ImportJournal::Entry>& entries);

    /// Makes the copies at these paths below Originals durable (data and their folders' entries),
    /// so that a saved batch never names bytes that are still only in memory. Errors ignored.
    static void flush(const std::vector<QString>& paths, const std::filesystem::path& originals) noexcept;

private:
    class Run;
    static void flushCopies(const std::vector<QString>& paths, const std::filesystem::path& originals);
    friend class Run;

    QCoro::Task<ImportSummary> run(std::vector<std::filesystem::path> locations, CatalogContext* context,
                                   std::optional<Uuid> album);
    QCoro::Task<int> recoveryPass(CatalogContext* context);
    /// Sets `lastBatch` and the setting "lastImportBatch".
    void remember(const Uuid& batch);

    void setImporting(bool value);
    void setTotal(int value);
    void setDone(int value);
    void setCurrentName(const QString& value);

    bool isImporting_ = false;
    int total_ = 0;
    int done_ = 0;
    QString currentName_;
    std::optional<Uuid> lastBatch_;
    std::optional<ImportSummary> lastSummary_;
    bool cancelled_ = false;
    /// Finished when the most recent request's run has ended.
    QFuture<void> tail_;
    /// Finished when the recovery pass has ended; invalid before it starts.
    QFuture<void> recovery_;
    bool recoveryStarted_ = false;
    std::shared_ptr<const Steps> steps_;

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
