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
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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
    while (length > 0) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::vector<LibraryIndex::Row> LibraryIndex::rows(CatalogContext& context)
{
    // The stored rows are read as three columns, making no records; rows whose record has
    // unsaved changes (or is deleted) are taken from memory instead.
    std::unordered_set<Uuid> pending;
    for (Photo* photo : context.changedPhotos())
        pending.insert(photo->id());
    for (Photo* photo : context.deletedPhotos())
        pending.insert(photo->id());
    std::vector<Row> out;
    {
        auto count = context.store().prepare("SELECT COUNT(*) FROM photos");
        if (count.step())
            out.reserve(static_cast<std::size_t>(count.integer(0)));
    }
    {
        // In stored order: a walk of the table itself, not of the id index.
        auto st = context.store().prepare("SELECT id, fingerprint, relativePath, pairedRelativePath FROM photos "
                                          "WHERE relativePath IS NOT NULL");
        while (st.step()) {
            if (!pending.empty()) {
                const auto id = Uuid::parse(st.utf8(0));
                if (id && pending.count(*id))
                    continue;
            }
            Row row{key(st.text(1)), st.text(2), std::nullopt};
            if (!st.isNull(3))
                row.paired = st.text(3);
            out.push_back(std::move(row));
        }
    }
    std::vector<Photo*> live = context.insertedPhotos();
    for (Photo* photo : context.changedPhotos())
        live.push_back(photo);
    for (Photo* photo : live) {
        if (photo->isDeleted() || !photo->relativePath())
            continue;
        out.push_back(Row{key(photo->fingerprint()), *photo->relativePath(), photo->pairedRelativePath()});
    }
    return out;
}

LibraryIndex::LibraryIndex(const std::vector<Row>& rows)
{
    // The two tables share nothing: a large catalog fills them side by side.
    auto fillPaths = [&] {
        paths.reserve(rows.size() * 3 / 2);
        for (const Row& row : rows) {
            paths.insert(lowered(row.path));
            if (row.paired)
                paths.insert(lowered(*row.paired));
        }
    };
    std::optional<std::thread> helper;
    if (rows.size() >= 20'000) {
        try {
            helper.emplace(fillPaths);
        } catch (const std::system_error&) {
            // No thread to spare: one after the other.
        }
    }
    byFingerprint.reserve(rows.size());
    for (const Row& row : rows)
        byFingerprint[row.fingerprint].push_back(Entry{row.path, row.paired});
    if (helper)
        helper->join();
    else
        fillPaths();
}

QString LibraryIndex::key(const QString& storedFingerprint)
{
    const qsizetype copy = storedFingerprint.indexOf(QLatin1String("-copy-"));
    return copy < 0 ? storedFingerprint : storedFingerprint.left(copy);
}

void LibraryIndex::add(const QString& fingerprint, const QString& path, const std::optional<QString>& paired)
{
    byFingerprint[fingerprint].push_back(Entry{path, paired});
    paths.insert(lowered(path));
    if (paired)
        paths.insert(lowered(*paired));
}

std::optional<LibraryIndex::Entry> LibraryIndex::match(const fs::path& url, const QString& fingerprint,
                                                       const fs::path& originals) const
{
    const auto found = byFingerprint.find(fingerprint);
    if (found == byFingerprint.end())
        return std::nullopt;
    for (const Entry& entry : found.value()) {
        const auto file = storedpath::resolve(originals, entry.path.toStdString());
        if (file && sameBytes(*file, url))
            return entry;
    }
    return std::nullopt;
}

std::optional<LibraryIndex::Entry> LibraryIndex::match(const fs::path& url, const QString& fingerprint) const
{
    if (byFingerprint.find(fingerprint) == byFingerprint.end())
        return std::nullopt;
    return match(url, fingerprint, LibraryPaths::originals());
}

bool LibraryIndex::sameBytes(const fs::path& a, const fs::path& b)
{
    const Descriptor first(openForReading(a));
    if (first.get() < 0)
        return false;
    const Descriptor second(openForReading(b));
    if (second.get() < 0)
        return false;
    struct stat infoA {}, infoB {};
    if (::fstat(first.get(), &infoA) != 0 || ::fstat(second.get(), &infoB) != 0)
        return false;
    if (infoA.st_size != infoB.st_size)
        return false;
    if (infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino)
        return true;
    constexpr std::size_t block = std::size_t{1} << 20;
    ::posix_fadvise(first.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(second.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::size_t total = static_cast<std::size_t>(infoA.st_size);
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
    return ::read(first.get(), &extra, 1) == 0 && ::read(second.get(), &extra, 1) == 0;
}

} // namespace kestrune
