// The import run: requests served one at a time behind `tail`, candidates collected and brought
// in off the main thread, the brought-in files written into the catalog in batches.
#include "Library/CatalogContext.hpp"
#include "Library/ImportCatalog.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/ImportLiveJournal.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Platform/Background.hpp"
#include "Platform/StoredPath.hpp"

#include <QPointer>
#include <QCoroFuture>
#include <QPromise>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <utility>
#include <variant>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

/// What the background decision on one candidate gave: an outcome, or the failure's text.
struct Decision {
    // Empty when bringing the candidate in threw. The exception itself is not carried over, and
    // book() counts the candidate as failed.
    std::optional<ImportOutcome> outcome;
};

Decision decide(const std::shared_ptr<const ImportCoordinator::Steps>& steps, const ImportCandidate& candidate,
                const std::shared_ptr<const LibraryIndex>& index, const std::shared_ptr<ImportJournal>& journal,
                const fs::path& originals)
{
    try {
        // Runs on a background thread and reads the index without a lock. That holds because run()
        // awaits the decision before it touches the index or the journal again.
        return Decision{steps->bringIn(candidate, *index, *journal, originals)};
    } catch (...) {
        // One candidate that throws must not end the run, so the exception stops here and the loop
        // goes on with the next.
        return Decision{};
    }
}

std::vector<ImportCandidate> collectQuietly(const std::shared_ptr<const ImportCoordinator::Steps>& steps,
                                            const std::vector<fs::path>& locations)
{
    try {
        return steps->collect(locations);
    } catch (...) {
        // A collection that throws looks the same to run() as a selection without candidates.
        return {};
    }
}

/// Finishes the request's turn however its coroutine ends, so that the next request goes on.
class Turn {
public:
    Turn() : promise_(std::make_shared<QPromise<void>>()) { promise_->start(); }
    // Runs when the coroutine frame goes, thus also after an early co_return or an exception.
    // Without it the requests queued behind would wait forever.
    ~Turn() { promise_->finish(); }
    // A copy would share the promise, and the first one destroyed would end the turn while the
    // request still runs.
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    QFuture<void> future() const { return promise_->future(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

QString lastComponent(const fs::path& file) { return QString::fromStdString(file.filename().native()); }

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace

// ---- the run's working data ----------------------------------------------------------------

class ImportCoordinator::Run {
public:
    Run(CatalogContext& context, std::optional<Uuid> album, fs::path originals)
        : context(context), album(album), originals(std::move(originals))
    {
    }

    // A plain reference, usable only while the QPointer in run() is not null. That is why run()
    // checks the pointer after each wait, before calling a method that writes to the catalog.
    CatalogContext& context;
    std::optional<Uuid> album;
    fs::path originals;
    std::shared_ptr<LibraryIndex> index = std::make_shared<LibraryIndex>();
    // Names the journal file and marks the inserted photos, so both belong to the same run.
    Uuid batch = Uuid::random();
    std::shared_ptr<ImportJournal> journal;
    // Files brought in but not yet in the catalog. They leave in insertWaiting(), or in
    // lostCatalog() when there is nothing left to write to.
    std::vector<ImportedFile> waiting;
    std::vector<QString> duplicatePaths;
    ImportSummary summary;
    bool addedPhotos = false;

    /// The copies a batch insert or an attachment is about to name.
    std::vector<QString> pendingCopies(const ImportOutcome::Attached* attachment) const
    {
        // Files with wasInLibrary set are left out, just as they are never discarded after a
        // failure. One new photo with a twin, plus an attachment, gives three paths.
        std::vector<QString> paths;
        for (const ImportedFile& file : waiting) {
            if (file.wasInLibrary)
                continue;
            paths.push_back(file.relativePath);
            if (file.pairedRelativePath)
                paths.push_back(*file.pairedRelativePath);
        }
        if (attachment)
            paths.push_back(attachment->paired);
        return paths;
    }

    /// Writes the waiting files into the catalog (their copies already flushed).
    bool insertWaiting()
    {
        // Nothing to write counts as success, so an attachment that follows an empty queue still
        // goes ahead.
        if (waiting.empty())
            return true;
        Album* target = nullptr;
        try {
            // Looked up again for each batch by its id, because an Album pointer kept across the
            // waits could be stale by now.
            target = album ? context.album(*album) : nullptr;
        } catch (const std::exception&) {
            target = nullptr; // the albums cannot be read: the photos still come in
        }
        bool saved = true;
        // The batch succeeds or fails as a whole: with 8 files waiting, an error adds 8 to
        // `failed`. The error in the summary also ends the candidate loop.
        if (const auto error = ImportCatalog::insert(waiting, batch, target, context)) {
            summary.catalogError = error;
            summary.failed += static_cast<int>(waiting.size());
            // The catalog will not name these copies, so they are removed. Files that were in the
            // library before stay where they are.
            for (const ImportedFile& file : waiting)
                if (!file.wasInLibrary)
                    ImportCatalog::discard(file, originals);
            saved = false;
        } else {
            summary.imported += static_cast<int>(waiting.size());
            addedPhotos = true;
            std::vector<QString> paths;
            paths.reserve(waiting.size());
            for (const ImportedFile& file : waiting)
                paths.push_back(file.relativePath);
            // The ids are read back from the catalog by path, since the waiting files themselves
            // are not updated by the insert.
            for (const Uuid& id : ImportCatalog::ids(paths, context))
                summary.photoIDs.push_back(id);
        }
        waiting.clear();
        // Comes only after the files are catalogued or their copies discarded. Cleared earlier, a
        // process that died in between would leave copies that no journal lists.
        journal->clear();
        return saved;
    }

    void removeCopy(const QString& relative) const
    {
        // A path that does not resolve below the Originals folder is skipped, and a failed removal
        // is ignored.
        if (const auto place = storedpath::resolve(originals, relative.toStdString())) {
            std::error_code ignored;
            fs::remove(*place, ignored);
        }
    }

    /// Books an attachment, once the waiting files went in before it (`insertedBefore`).
    void attach(const ImportOutcome::Attached& attachment, bool insertedBefore)
    {
        // The photo that receives the twin may have been in the batch that just failed, so the
        // twin is not booked and its copy goes.
        if (!insertedBefore) {
            ++summary.failed;
            removeCopy(attachment.paired);
        } else if (const auto error = ImportCatalog::attach(attachment.paired, attachment.to, context)) {
            summary.catalogError = error;
            ++summary.failed;
            removeCopy(attachment.paired);
        } else {
            ++summary.attached;
        }
        index->paths.insert(LibraryIndex::lowered(attachment.paired));
        // insertWaiting() leaves the journal alone when nothing waits, so the entry for the twin
        // has to be cleared here.
        journal->clear();
    }

    /// Books a decision other than an attachment.
    void book(const Decision& decision)
    {
        if (!decision.outcome) {
            ++summary.failed;
        } else if (const ImportedFile* file = decision.outcome->importedFile()) {
            // Entered before the catalog knows the file, so that a later candidate of the same run
            // is compared with it too.
            index->add(file->fingerprint, file->relativePath, file->pairedRelativePath);
            waiting.push_back(*file);
        } else if (const ImportOutcome::Duplicate* duplicate = decision.outcome->duplicateOf()) {
            ++summary.duplicates;
            // Only collected here; run() hands the whole list to the catalog once the last batch
            // is through.
            duplicatePaths.push_back(duplicate->of);
        }
    }

    /// The context was closed while the run went: nothing more can be written into it.
    void lostCatalog()
    {
        summary.catalogError = QStringLiteral("The catalog was closed while the import went on.");
        // Works without the context, which is gone: it counts the waiting files as failed and
        // removes their copies from disk.
        summary.failed += static_cast<int>(waiting.size());
        for (const ImportedFile& file : waiting)
            if (!file.wasInLibrary)
                ImportCatalog::discard(file, originals);
        waiting.clear();
        // The journal is created only when the candidate loop is about to begin, hence the check.
        if (journal)
            journal->clear();
    }
};

// ---- the coordinator ------------------------------------------------------------------------

ImportCoordinator::ImportCoordinator(QObject* parent)
    : QObject(parent),
      steps_(std::make_shared<const Steps>(Steps{
          [](const std::vector<fs::path>& locations) { return collect(locations); },
          [](const ImportCandidate& candidate, const LibraryIndex& library, ImportJournal& journal,
             const fs::path& originals) { return bringIn(candidate, library, journal, originals); }}))
{
}

ImportCoordinator::~ImportCoordinator() = default;

// Replaces the shared object rather than changing it, so a run in progress keeps the steps it
// started with.
void ImportCoordinator::setSteps(Steps steps) { steps_ = std::make_shared<const Steps>(std::move(steps)); }

// Only raises a flag that the run reads between candidates. Each run lowers it at its start, so a
// stop does not reach requests still queued.
void ImportCoordinator::cancel() { cancelled_ = true; }

void ImportCoordinator::setImporting(bool value)
{
    if (isImporting_ == value)
        return;
    isImporting_ = value;
    emit isImportingChanged();
}

void ImportCoordinator::setTotal(int value)
{
    if (total_ == value)
        return;
    // Taken before the member changes, so that fractionChanged goes out only when the fraction
    // really moved.
    const double before = fraction();
    total_ = value;
    emit totalChanged();
    if (fraction() != before)
        emit fractionChanged();
}

void ImportCoordinator::setDone(int value)
{
    const bool raised = value == done_ + 1;
    if (done_ == value && !raised)
        return;
    const double before = fraction();
    done_ = value;
    emit doneChanged();
    if (fraction() != before)
        emit fractionChanged();
}

void ImportCoordinator::setCurrentName(const QString& value)
{
    if (currentName_ == value)
        return;
    currentName_ = value;
    emit currentNameChanged();
}

void ImportCoordinator::remember(const Uuid& batch)
{
    if (lastBatch_ != batch) {
        lastBatch_ = batch;
        emit lastBatchChanged();
    }
    // Written even when the member already holds this batch; only the signal depends on a change.
    QSettings().setValue("lastImportBatch", QString::fromStdString(batch.toString()));
}

QCoro::Task<ImportSummary> ImportCoordinator::importURLs(std::vector<fs::path> locations, CatalogContext& context,
                                                         Album* album)
{
    QPointer<ImportCoordinator> alive(this);
    // The request may wait behind others for a long time. The pointer turns null if the catalog is
    // destroyed meanwhile, and run() handles that case.
    QPointer<CatalogContext> catalog(&context);
    // The id is taken now because the album object may not outlive the wait.
    const std::optional<Uuid> albumId = album ? std::optional(album->id()) : std::nullopt;

    // The first run of the coordinator waits for the pass over interrupted imports, so that it
    // never copies again what the pass catalogues.
    if (!recoveryStarted_) {
        QCoro::Task<int> pass = recoverInterrupted(context);
        Q_UNUSED(pass);
    }
    // Copied before the first wait, since the coordinator and its members may be gone afterwards.
    const QFuture<void> recovery = recovery_;

    Turn turn;
    // The old tail is read and the new one set with no wait in between, so requests line up in the
    // order of their calls. With A running, B waits for A and C for B.
    const QFuture<void> before = tail_;
    tail_ = turn.future();

    if (recovery.isValid())
        co_await recovery;
    if (before.isValid())
        co_await before;
    // Leaving here destroys `turn`, which lets the next request go on.
    if (!alive)
        co_return ImportSummary{};
    ImportSummary summary = co_await run(std::move(locations), catalog.data(), albumId);
    co_return summary;
}

QCoro::Task<ImportSummary> ImportCoordinator::run(std::vector<fs::path> locations, CatalogContext* contextPointer,
                                                  std::optional<Uuid> album)
{
    // `this` and the context can both be destroyed during a wait. These pointers turn null then,
    // so they are checked after each co_await before members or catalog are used.
    QPointer<ImportCoordinator> alive(this);
    QPointer<CatalogContext> catalog(contextPointer);
    // Held for the whole run, and shared with the background work, which may outlast the
    // coordinator.
    const std::shared_ptr<const Steps> steps = steps_;

    // 1. Reset; the stop flag first, so that a stop asked for on seeing the run start counts.
    cancelled_ = false;
    setImporting(true);
    setDone(0);
    setTotal(0);
    setCurrentName(QString());

    // 3. Collect off the main thread.
    QFuture<std::vector<ImportCandidate>> collecting =
        runInBackground([steps, locations] { return collectQuietly(steps, locations); });
    const std::vector<ImportCandidate> candidates = co_await collecting;
    if (!alive)
        co_return ImportSummary{};

    // 4.
    setTotal(static_cast<int>(candidates.size()));
    ImportSummary summary;
    // An empty selection ends the run without an error, even if the catalog is gone; only real
    // candidates make the closed catalog worth reporting.
    if (candidates.empty() || !catalog) {
        if (!catalog && !candidates.empty())
            summary.catalogError = QStringLiteral("The catalog was closed before the import began.");
        summary.stopped = false;
        if (lastSummary_ != summary) {
            lastSummary_ = summary;
            emit lastSummaryChanged();
        }
        // Comes after the summary is stored, so a listener that reacts to the end of the run
        // already finds the new result.
        setImporting(false);
        co_return summary;
    }

    // 6. The library folders and the index; the Originals folder worked out once for the run.
    // The catalog's rows are read here; the index is built from them off the main thread.
    std::optional<Run> state;
    LibraryIndex::Rows rows;
    try {
        LibraryPaths::ensure();
        state.emplace(*catalog, album, LibraryPaths::originals());
        rows = LibraryIndex::rows(*catalog);
    } catch (const fs::filesystem_error& error) {
        summary.catalogError = QString::fromStdString(LibraryPaths::describe(error, "created"));
    } catch (const std::exception& error) {
        summary.catalogError = describe(error);
    }
    // No error means that `state` was filled in above; after an exception it may be empty and must
    // not be dereferenced.
    if (!summary.catalogError) {
        QFuture<std::shared_ptr<LibraryIndex>> indexing = runInBackground(
            [rows = std::move(rows)] { return std::make_shared<LibraryIndex>(rows); });
        // Takes the place of the empty index that Run starts with.
        state->index = co_await indexing;
        if (!alive)
            co_return ImportSummary{};
        if (!catalog)
            summary.catalogError = QStringLiteral("The catalog was closed before the import began.");
    }

    if (!summary.catalogError) {
        Run& r = *state;
        // 7.
        r.journal = std::make_shared<ImportJournal>(r.batch);
        // Marked as live before the first entry is written, so the recovery pass never takes the
        // journal of a run in progress. The mark ends with this block.
        const ImportLiveJournal live(r.journal->url());
        // A read-only view of the same object, not a copy: what book() and attach() add between
        // candidates is visible to the next decision.
        const std::shared_ptr<const LibraryIndex> index = r.index;

        // 8. One candidate at a time.
        for (const ImportCandidate& candidate : candidates) {
            // The candidate in progress is always finished first. Files already brought in are
            // still written after the loop.
            if (cancelled_ || r.summary.catalogError)
                break;
            setCurrentName(lastComponent(candidate.url));
            QFuture<Decision> deciding = runInBackground(
                [steps, candidate, index, journal = r.journal, originals = r.originals] {
                    return decide(steps, candidate, index, journal, originals);
                });
            const Decision decision = co_await deciding;
            // Returns without clearing the journal, so copies not yet catalogued stay listed for a
            // later recovery.
            if (!alive)
                co_return r.summary;
            if (!catalog) {
                r.lostCatalog();
                break;
            }
            const ImportOutcome::Attached* attachment = decision.outcome ? decision.outcome->attachment() : nullptr;
            if (attachment) {
                // The photo that receives the twin may still wait: its batch goes in first, and
                // every copy it names is flushed before the catalog names it.
                QFuture<void> flushing = runInBackground(
                    [paths = r.pendingCopies(attachment), originals = r.originals] { flush(paths, originals); });
                co_await flushing;
                if (!alive)
                    co_return r.summary;
                if (!catalog) {
                    // The twin is in no waiting file, so lostCatalog() would not remove it.
                    r.removeCopy(attachment->paired);
                    r.lostCatalog();
                    break;
                }
                // The result decides whether the twin may be booked. If the insert failed,
                // attach() removes the twin, and the loop ends at the next check.
                const bool inserted = r.insertWaiting();
                r.attach(*attachment, inserted);
            } else {
                r.book(decision);
            }
            // Counts candidates decided, whatever the outcome, so duplicates and failures move the
            // progress too.
            setDone(done_ + 1);
            // The first photos show up early, later ones in larger batches. With 60 new photos and
            // no twins, the batches are 8, then 50, and the last 2 go in after the loop.
            const std::size_t threshold = r.summary.imported == 0 ? 8 : 50;
            if (r.waiting.size() >= threshold) {
                QFuture<void> flushing = runInBackground(
                    [paths = r.pendingCopies(nullptr), originals = r.originals] { flush(paths, originals); });
                // The copies must reach the disk before the catalog names them; otherwise a power
                // cut could leave rows whose files are incomplete.
                co_await flushing;
                if (!alive)
                    co_return r.summary;
                if (!catalog) {
                    r.lostCatalog();
                    break;
                }
                r.insertWaiting();
            }
        }

        // 9. What still waits, also after a stop.
        if (!r.waiting.empty() && catalog) {
            QFuture<void> flushing = runInBackground(
                [paths = r.pendingCopies(nullptr), originals = r.originals] { flush(paths, originals); });
            co_await flushing;
            if (!alive)
                co_return r.summary;
            if (catalog)
                r.insertWaiting();
            else
                r.lostCatalog();
        }
        // 10.-12.
        r.summary.stopped = cancelled_;
        // Also reached after a stop or a failed batch; only a closed catalog skips it.
        if (catalog)
            ImportCatalog::restore(r.duplicatePaths, r.batch, r.summary, *catalog);
        // A run that brought in no new photos leaves the previously remembered batch in place.
        if (r.summary.imported > 0)
            remember(r.batch);
        summary = r.summary;
    }

    // 13.
    if (lastSummary_ != summary) {
        lastSummary_ = summary;
        emit lastSummaryChanged();
    }
    setImporting(false);
    co_return summary;
}

} // namespace kestrune
