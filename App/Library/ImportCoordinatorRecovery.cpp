// Finishing the imports a previous run of the program left unfinished: each journal left in the
// Importing folder names copies that no photo record may know yet. Completed copies become
// photos, completed twins are attached, half-made copies are removed.
#include "Library/CatalogContext.hpp"
#include "Library/ImportCatalog.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/ImportLiveJournal.hpp"
#include "Library/LibraryPaths.hpp"
#include "Library/MetadataReader.hpp"
#include "Library/PhotoTypes.hpp"
#include "Platform/Background.hpp"
#include "Platform/StoredPath.hpp"

#include <QPointer>
#include <QCoroFuture>
#include <QPromise>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_set>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

/// What the background work on one journal gave.
struct Finished {
    std::vector<ImportOutcome> outcomes;
    /// An entry could not be finished (an unexpected error): the journal stays for next time.
    bool incomplete = false;
};

Finished finishJournal(const std::vector<ImportJournal::Entry>& entries, const LibraryIndex& index,
                       const fs::path& originals)
{
    Finished finished;
    for (const ImportJournal::Entry& entry : ImportCoordinator::lastEntries(entries)) {
        try {
            if (auto outcome = ImportCoordinator::recover(entry, index, originals))
                finished.outcomes.push_back(std::move(*outcome));
        } catch (...) {
            finished.incomplete = true;
        }
    }
    return finished;
}

/// A temporary file that a journal write left when the process died: ".<batch>.json.<hex>.tmp".
bool isJournalTemporary(const std::string& name)
{
    return name.size() > 10 && name.front() == '.' && name.ends_with(".tmp") && name.find(".json.") != std::string::npos;
}

std::vector<ImportJournal::Leftover> listLeftovers(const fs::path& importing)
{
    std::vector<ImportJournal::Leftover> found = ImportJournal::leftovers(importing);
    std::error_code error;
    for (fs::directory_iterator it(importing, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!isJournalTemporary(name))
            continue;
        const std::string journal = name.substr(1, name.find(".json.") - 1 + 5);
        if (!ImportLiveJournal::isLive(importing / journal)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
    return found;
}

bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::int64_t sizeOf(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

/// Finishes the pass's gate however the coroutine ends.
class Gate {
public:
    Gate() : promise_(std::make_shared<QPromise<void>>()) { promise_->start(); }
    ~Gate() { promise_->finish(); }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    QFuture<void> future() const { return promise_->future(); }

private:
    std::shared_ptr<QPromise<void>> promise_;
};

} // namespace

std::vector<ImportJournal::Entry> ImportCoordinator::lastEntries(const std::vector<ImportJournal::Entry>& entries)
{
    std::unordered_set<QString> named;
    std::vector<ImportJournal::Entry> kept;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QString path = LibraryIndex::lowered(it->path);
        const std::optional<QString> paired = it->paired ? std::optional(LibraryIndex::lowered(*it->paired)) : std::nullopt;
        const bool later = named.count(path) || (paired && named.count(*paired));
        named.insert(path);
        if (paired)
            named.insert(*paired);
        if (!later)
            kept.push_back(*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::optional<ImportOutcome> ImportCoordinator::recover(const ImportJournal::Entry& entry, const LibraryIndex& library,
                                                        const fs::path& originals)
{
    // Every path must stay below Originals: an entry that names anything else is not ours to
    // touch, and gives nothing.
    const auto main = storedpath::resolve(originals, entry.path.toStdString());
    const auto mainStaging = storedpath::resolve(originals, entry.path.toStdString() + ".importing");
    if (entry.path.isEmpty() || !main || !mainStaging)
        return std::nullopt;
    std::optional<fs::path> twin, twinStaging;
    if (entry.paired) {
        twin = storedpath::resolve(originals, entry.paired->toStdString());
        twinStaging = storedpath::resolve(originals, entry.paired->toStdString() + ".importing");
        if (entry.paired->isEmpty() || !twin || !twinStaging)
            return std::nullopt;
    }

    // 1. A copy still being staged is dropped.
    std::error_code ignored;
    fs::remove(*mainStaging, ignored);
    if (twinStaging)
        fs::remove(*twinStaging, ignored);

    // 2.
    std::optional<QString> paired = entry.paired;
    if (paired && (library.isTaken(*paired) || !isFile(*twin)))
        paired.reset();

    // 3. The photo is catalogued already.
    if (library.isTaken(entry.path)) {
        if (paired)
            return ImportOutcome::attached(entry.path, *paired);
        return std::nullopt;
    }

    // 4.-5.
    QString filePath;
    fs::path file;
    if (isFile(*main)) {
        filePath = entry.path;
        file = *main;
    } else if (paired) {
        filePath = *paired;
        file = *twin;
    } else {
        return std::nullopt;
    }
    if (paired == filePath)
        paired.reset();

    // 6.
    const std::int64_t size = sizeOf(file);
    return ImportOutcome::imported(ImportedFile{entry.fileName, filePath, paired, ImportedFile::typeIdentifier(file),
                                                PhotoTypes::isRAW(file), size, MetadataReader::fingerprint(file, size),
                                                MetadataReader::read(file), false});
}

void ImportCoordinator::flush(const std::vector<QString>& paths, const fs::path& originals) noexcept
{
    try {
        flushCopies(paths, originals);
    } catch (...) {
        // Nothing to report: a copy that cannot be flushed is saved as it is.
    }
}

void ImportCoordinator::flushCopies(const std::vector<QString>& paths, const fs::path& originals)
{
    // Each copy's data, then each folder that received one (the entries that name the copies).
    // Per file rather than the whole file system: a file system shared with other busy programs
    // may hold far more unwritten data than the batch, and syncfs would wait for all of it.
    // Every copy's writing is started first, so that the disk takes them all at once; then each
    // is waited for.
    std::set<fs::path> folders;
    std::vector<int> open;
    for (const QString& path : paths) {
        const auto place = storedpath::resolve(originals, path.toStdString());
        if (!place)
            continue;
        const int fd = ::open(place->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        open.push_back(fd);
        folders.insert(place->parent_path());
    }
    for (const int fd : open) {
        ::fdatasync(fd);
        ::close(fd);
    }
    for (const fs::path& path : folders) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fsync(fd);
        ::close(fd);
    }
}

QCoro::Task<int> ImportCoordinator::recoverInterrupted(CatalogContext& context)
{
    if (recoveryStarted_)
        co_return 0;
    recoveryStarted_ = true;
    const Gate gate;
    recovery_ = gate.future();
    const int added = co_await recoveryPass(&context);
    co_return added;
}

QCoro::Task<int> ImportCoordinator::recoveryPass(CatalogContext* contextPointer)
{
    QPointer<ImportCoordinator> alive(this);
    QPointer<CatalogContext> catalog(contextPointer);
    fs::path importing, originals;
    try {
        importing = LibraryPaths::importing();
        originals = LibraryPaths::originals();
    } catch (...) {
        co_return 0;
    }

    QFuture<std::vector<ImportJournal::Leftover>> listing =
        runInBackground([importing] { return listLeftovers(importing); });
    std::vector<ImportJournal::Leftover> leftovers = co_await listing;
    if (!alive || !catalog)
        co_return 0;
    std::erase_if(leftovers, [](const ImportJournal::Leftover& l) { return ImportLiveJournal::isLive(l.url); });
    if (leftovers.empty())
        co_return 0;

    LibraryIndex::Rows rows;
    try {
        rows = LibraryIndex::rows(*catalog);
    } catch (...) {
        co_return 0; // the journals stay for the next launch
    }
    QFuture<LibraryIndex> indexing = runInBackground([rows = std::move(rows)] { return LibraryIndex(rows); });
    LibraryIndex index = co_await indexing;
    if (!alive || !catalog)
        co_return 0;

    int added = 0;
    for (const ImportJournal::Leftover& leftover : leftovers) {
        auto snapshot = std::make_shared<const LibraryIndex>(index);
        QFuture<Finished> finishing = runInBackground([entries = leftover.entries, snapshot, originals] {
            return finishJournal(entries, *snapshot, originals);
        });
        const Finished finished = co_await finishing;
        if (!alive || !catalog)
            co_return added;

        std::vector<ImportedFile> files;
        std::vector<ImportOutcome::Attached> attachments;
        std::vector<QString> copies;
        for (const ImportOutcome& outcome : finished.outcomes) {
            if (const ImportedFile* file = outcome.importedFile()) {
                files.push_back(*file);
                copies.push_back(file->relativePath);
                if (file->pairedRelativePath)
                    copies.push_back(*file->pairedRelativePath);
            } else if (const ImportOutcome::Attached* attachment = outcome.attachment()) {
                attachments.push_back(*attachment);
                copies.push_back(attachment->paired);
            }
        }
        QFuture<void> flushing = runInBackground([copies, originals] { flush(copies, originals); });
        co_await flushing;
        if (!alive || !catalog)
            co_return added;

        bool complete = !finished.incomplete;
        if (!files.empty()) {
            const Uuid batch = Uuid::random();
            if (ImportCatalog::insert(files, batch, nullptr, *catalog)) {
                complete = false; // the copies stay for the next attempt
            } else {
                added += static_cast<int>(files.size());
                remember(batch);
            }
        }
        for (const ImportOutcome::Attached& attachment : attachments)
            if (ImportCatalog::attach(attachment.paired, attachment.to, *catalog))
                complete = false;
        // The next journal sees what this one produced, so that no path is catalogued twice.
        for (const ImportedFile& file : files)
            index.add(file.fingerprint, file.relativePath, file.pairedRelativePath);
        for (const ImportOutcome::Attached& attachment : attachments)
            index.paths.insert(LibraryIndex::lowered(attachment.paired));
        if (complete) {
            std::error_code ignored;
            fs::remove(leftover.url, ignored);
        }
    }
    co_return added;
}

} // namespace kestrune
