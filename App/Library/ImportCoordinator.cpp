#include "Library/ImportCoordinator.hpp"

#include "Library/LibraryPaths.hpp"
#include "Library/MetadataReader.hpp"
#include "Library/PhotoTypes.hpp"
#include "Platform/Files.hpp"
#include "Platform/StoredPath.hpp"

#include <QTimeZone>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// ---- Collecting ----------------------------------------------------------------------------

/// The supported-file test by name, with the answer for each extension remembered for the
/// walk: a folder of thousands of files has only a handful of extensions.
class SupportedNames {
public:
    bool test(std::string_view name)
    {
        const std::string ext = PhotoTypes::lowercaseExtension(fs::path(name));
        if (const auto found = known_.find(ext); found != known_.end())
            return found->second;
        const bool supported = PhotoTypes::isSupported(fs::path(name));
        known_.emplace(ext, supported);
        return supported;
    }

private:
    std::unordered_map<std::string, bool> known_;
};

struct DirectoryItem {
    std::string name;
    unsigned char type;
};

/// The items of a folder in byte order of their names; nothing when it cannot be read. With
/// `followLink` false, a folder that has been replaced by a link since it was listed is not read.
std::vector<DirectoryItem> listFolder(const fs::path& folder, bool followLink = true)
{
    std::vector<DirectoryItem> items;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return items;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return items;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        items.push_back({std::string(name), entry->d_type});
    }
    ::closedir(dir);
    std::sort(items.begin(), items.end(),
              [](const DirectoryItem& a, const DirectoryItem& b) { return a.name < b.name; });
    return items;
}

/// Depth first, each folder's items in byte order: regular files with a supported name are
/// kept; folders are entered; hidden items and symbolic links are neither taken nor entered.
void walk(const fs::path& folder, SupportedNames& names, std::vector<fs::path>& found, bool isTop)
{
    for (const DirectoryItem& item : listFolder(folder, isTop)) {
        if (item.name.front() == '.')
            continue;
        const fs::path path = folder / item.name;
        unsigned char type = item.type;
        if (type == DT_REG) {
            if (names.test(item.name))
                found.push_back(path);
            continue;
        }
        if (type == DT_UNKNOWN) {
            // The file system does not say; the name test still comes first for files.
            const bool supported = names.test(item.name);
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISREG(info.st_mode)) {
                if (supported)
                    found.push_back(path);
                continue;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_DIR)
            walk(path, names, found, false);
    }
}

/// The part of the path that pairs files: the whole path without its last extension, lower-
/// cased. A name that is not UTF-8 keeps its bytes, marked so that it meets no UTF-8 key.
std::string pairingKey(const fs::path& file)
{
    fs::path base = file;
    base.replace_extension();
    const std::string& bytes = base.native();
    const QString text = QString::fromStdString(bytes);
    const QByteArray back = text.toUtf8();
    if (std::string_view(back.constData(), static_cast<std::size_t>(back.size())) != bytes)
        return "\xff" + bytes;
    return LibraryIndex::lowered(text).toStdString();
}

bool isTwin(const fs::path& file)
{
    static const std::string twins[] = {"jpg", "jpeg", "jpe", "heic", "heif", "hif"};
    const std::string ext = PhotoTypes::lowercaseExtension(file);
    return std::find(std::begin(twins), std::end(twins), ext) != std::end(twins);
}

// ---- Copying -------------------------------------------------------------------------------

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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

[[noreturn]] void failCopy(const fs::path& from, const fs::path& to, int error)
{
    throw fs::filesystem_error("cannot copy file", from, to, std::error_code(error, std::generic_category()));
}

/// Copies the bytes of `in` to `out` inside the kernel: copy_file_range, else sendfile, else
/// plain reads and writes for file systems that offer neither.
void copyBytes(int in, int out, const fs::path& from, const fs::path& to)
{
    constexpr std::size_t chunk = std::size_t{1} << 30;
    bool copied = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n == 0 && copied)
            return;
        if (n == 0)
            break; // Some file systems report nothing to copy; plain reads tell for sure.
        if (errno == EINTR)
            continue;
        if (copied || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            failCopy(from, to, errno);
        break;
    }
    for (;;) {
        const ssize_t n = ::sendfile(out, in, nullptr, chunk);
        if (n > 0) {
            copied = true;
            continue;
        }
        if (n == 0 && copied)
            return;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (copied || (errno != EINVAL && errno != ENOSYS))
            failCopy(from, to, errno);
        break;
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failCopy(from, to, errno);
        if (n == 0)
            return;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                failCopy(from, to, errno);
            written += w;
        }
    }
}

/// Copies `from` into the new file `to` (which must not exist) and makes the copy readable and
/// writable by its owner, whatever the source's permissions.
void copyFile(const fs::path& from, const fs::path& to)
{
    const Descriptor in(files::openRegularFile(from));
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0)
        failCopy(from, to, errno);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    copyBytes(in.get(), out.get(), from, to);
    struct stat info {};
    if (::fstat(out.get(), &info) != 0)
        failCopy(from, to, errno);
    if ((info.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)
        && ::fchmod(out.get(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
        failCopy(from, to, errno);
    // Start writing the copy out now, without waiting: the flush before its batch is saved then
    // finds little left to write, and the disk works while the next photo is copied.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(out.release()) != 0)
        failCopy(from, to, errno);
}

QString toText(const fs::path& path) { return QString::fromStdString(path.native()); }

/// The last component of a "/"-separated relative path, and the folder before it ("" at the top).
std::pair<QString, QString> splitLast(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {QString(), path};
    return {path.left(slash), path.mid(slash + 1)};
}

/// A name's stem and extension (without the dot), as std::filesystem splits them.
std::pair<QString, QString> splitExtension(const QString& name)
{
    const fs::path path(name.toStdString());
    QString ext = toText(path.extension());
    if (ext.startsWith(u'.'))
        ext.remove(0, 1);
    return {toText(path.stem()), ext};
}

/// The extension of a file as found, letter case kept, without the dot.
QString extensionAsFound(const fs::path& file) { return splitExtension(toText(file.filename())).second; }

QString joined(const QString& stem, const QString& ext) { return ext.isEmpty() ? stem : stem + u'.' + ext; }

/// Opens and closes the file: it exists, can be read and is a regular file (a named pipe or a
/// device would make every later read wait or never end). Throws the reason otherwise.
void requireReadable(const fs::path& file)
{
    const Descriptor probe(files::openRegularFile(file));
}

/// The lower-cased names of the items of the folders that receive copies, kept between
/// decisions while a folder is unchanged: a dated folder of thousands of photos is listed once,
/// not once per photo. A folder whose modification time, inode or device differs from the
/// listing's is listed again; the copies a decision places are added to the kept names at once.
class FolderNames {
public:
    /// Calls `use` with the names of `folder`'s items, under the lock.
    template <class Use>
    static auto with(const fs::path& folder, Use&& use)
    {
        const std::lock_guard lock(mutex());
        Listing& listing = current(folder);
        return use(std::as_const(listing.names));
    }

    /// Records names this process just placed in `folder`.
    static void added(const fs::path& folder, const std::vector<std::string>& names)
    {
        const std::lock_guard lock(mutex());
        auto found = listings().find(folder);
        if (found == listings().end())
            return;
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_dev != found->second.device
            || info.st_ino != found->second.inode) {
            listings().erase(found);
            return;
        }
        for (const std::string& name : names)
            found->second.names.insert(LibraryIndex::lowered(QString::fromStdString(name)));
        found->second.modified = info.st_mtim;
    }

private:
    struct Listing {
        dev_t device = 0;
        ino_t inode = 0;
        timespec modified {};
        std::unordered_set<QString> names;
    };

    static std::mutex& mutex()
    {
        static std::mutex value;
        return value;
    }
    static std::unordered_map<std::string, Listing>& listings()
    {
        static std::unordered_map<std::string, Listing> value;
        return value;
    }

    static Listing& current(const fs::path& folder)
    {
        struct stat info {};
        const bool known = ::stat(folder.c_str(), &info) == 0;
        auto& all = listings();
        if (const auto found = all.find(folder); found != all.end()) {
            const Listing& l = found->second;
            if (known && l.device == info.st_dev && l.inode == info.st_ino && l.modified.tv_sec == info.st_mtim.tv_sec
                && l.modified.tv_nsec == info.st_mtim.tv_nsec)
                return found->second;
        }
        if (all.size() >= 16)
            all.clear();
        Listing listing;
        if (known) {
            listing.device = info.st_dev;
            listing.inode = info.st_ino;
            listing.modified = info.st_mtim;
        }
        for (const DirectoryItem& item : listFolder(folder))
            listing.names.insert(LibraryIndex::lowered(QString::fromStdString(item.name)));
        Listing& stored = all[folder];
        stored = std::move(listing);
        return stored;
    }
};

} // namespace

// ---- ImportCoordinator::Error ----------------------------------------------------------------

static const char* errorText(ImportCoordinator::Error::Kind kind)
{
    switch (kind) {
    case ImportCoordinator::Error::Kind::shortCopy: return "The photo could not be copied completely.";
    case ImportCoordinator::Error::Kind::emptyFile: return "The photo file is empty.";
    case ImportCoordinator::Error::Kind::outsideLibrary:
        return "The photo’s place in the library lies outside the Originals folder.";
    }
    return "The photo could not be copied completely.";
}

ImportCoordinator::Error::Error(Kind kind) : std::runtime_error(errorText(kind)), kind_(kind) {}

// ---- collect -----------------------------------------------------------------------------------

std::vector<ImportCandidate> ImportCoordinator::collect(const std::vector<fs::path>& locations)
{
    SupportedNames names;
    std::vector<fs::path> files;
    for (const fs::path& location : locations) {
        struct stat info {};
        if (location.empty() || ::stat(location.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            walk(location, names, files, true);
        else if (names.test(location.filename().native()))
            files.push_back(location);
    }

    // Group by key, keys in the order first met, files in gathering order.
    std::unordered_map<std::string, std::size_t> groupOf;
    std::vector<std::vector<std::size_t>> groups;
    groupOf.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto [it, added] = groupOf.try_emplace(pairingKey(files[i]), groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(i);
    }

    std::vector<ImportCandidate> candidates;
    candidates.reserve(files.size());
    for (const auto& group : groups) {
        std::optional<std::size_t> raw, twin;
        int raws = 0, twins = 0;
        for (std::size_t i : group) {
            if (PhotoTypes::isRAW(files[i])) {
                ++raws;
                raw = i;
            } else if (isTwin(files[i])) {
                ++twins;
                twin = i;
            }
        }
        if (raws == 1 && twins == 1) {
            candidates.push_back({files[*raw], files[*twin]});
            for (std::size_t i : group)
                if (i != *raw && i != *twin)
                    candidates.push_back({files[i], std::nullopt});
        } else {
            for (std::size_t i : group)
                candidates.push_back({files[i], std::nullopt});
        }
    }
    return candidates;
}

// ---- bringIn -----------------------------------------------------------------------------------

ImportOutcome ImportCoordinator::bringIn(const ImportCandidate& candidate, const LibraryIndex& library,
                                         ImportJournal& journal)
{
    return bringIn(candidate, library, journal, LibraryPaths::originals());
}

ImportOutcome ImportCoordinator::bringIn(const ImportCandidate& candidate, const LibraryIndex& library,
                                         ImportJournal& journal, const fs::path& originals)
{
    const fs::path& file = candidate.url;
    std::optional<fs::path> twin = candidate.pairedURL;
    const QString fileName = toText(file.filename());

    // A source that cannot be read fails before anything is recorded or created.
    requireReadable(file);
    if (twin)
        requireReadable(*twin);
    const std::int64_t size = fileSize(file);
    const QString fingerprint = MetadataReader::fingerprint(file, size);

    auto importedFile = [&](QString relativePath, std::optional<QString> pairedPath, PhotoMetadata metadata,
                            bool wasInLibrary) {
        return ImportedFile{fileName,
                            std::move(relativePath),
                            std::move(pairedPath),
                            ImportedFile::typeIdentifier(file),
                            PhotoTypes::isRAW(file),
                            size,
                            fingerprint,
                            std::move(metadata),
                            wasInLibrary};
    };
    auto alone = [&](const fs::path& single) {
        return bringIn(ImportCandidate{single, std::nullopt}, library, journal, originals);
    };

    // A file that already lies under Originals is its own duplicate, or is taken in place.
    const fs::path root = originals.parent_path();
    const auto inLibrary = LibraryPaths::relative(file, root);
    if (inLibrary && library.isTaken(QString::fromStdString(*inLibrary)))
        return ImportOutcome::duplicate(QString::fromStdString(*inLibrary));
    // An empty file is no photo: it would stand in the library as a picture that cannot be shown.
    if (size == 0)
        throw Error(Error::Kind::emptyFile);
    if (inLibrary) {
        const QString path = QString::fromStdString(*inLibrary);
        std::optional<QString> pairedPath;
        if (twin)
            if (const auto twinInLibrary = LibraryPaths::relative(*twin, root))
                pairedPath = QString::fromStdString(*twinInLibrary);
        return ImportOutcome::imported(importedFile(path, pairedPath, MetadataReader::read(file), true));
    }

    auto twinMatches = [&] {
        return library.match(*twin, MetadataReader::fingerprint(*twin, fileSize(*twin)), originals).has_value();
    };

    if (const auto match = library.match(file, fingerprint, originals)) {
        if (!twin)
            return ImportOutcome::duplicate(match->path);
        if (match->paired) {
            const auto libraryTwin = storedpath::resolve(originals, match->paired->toStdString());
            if (libraryTwin && LibraryIndex::sameBytes(*libraryTwin, *twin))
                return ImportOutcome::duplicate(match->path);
            return alone(*twin);
        }
        if (twinMatches())
            return alone(*twin);

        // Attach the twin beside the library photo, named after it.
        const auto [folder, photoName] = splitLast(match->path);
        const QString name = joined(splitExtension(photoName).first, extensionAsFound(*twin));
        const auto twinPath = freePath(folder, name, std::nullopt, library, originals);
        if (!twinPath)
            throw Error(Error::Kind::outsideLibrary);
        journal.add({match->path, *twinPath, fileName});
        copyWhole({{*twin, *twinPath}}, originals);
        return ImportOutcome::attached(match->path, *twinPath);
    }

    // A new photo.
    if (twin && twinMatches())
        twin.reset();
    PhotoMetadata metadata = MetadataReader::read(file);
    const QString folder = datedFolder(metadata.captureDate, creationDate(file), QDateTime::currentDateTime());
    const auto folderPath = storedpath::resolve(originals, folder.toStdString());
    if (!folderPath)
        throw Error(Error::Kind::outsideLibrary);
    std::error_code error;
    fs::create_directories(*folderPath, error);
    if (error)
        throw fs::filesystem_error("cannot create the folder", *folderPath, error);

    const std::optional<QString> twinExtension = twin ? std::optional(extensionAsFound(*twin)) : std::nullopt;
    const auto path = freePath(folder, fileName, twinExtension, library, originals);
    if (!path)
        throw Error(Error::Kind::outsideLibrary);
    std::optional<QString> twinPath;
    if (twin) {
        const auto [pathFolder, pathName] = splitLast(*path);
        const QString twinName = joined(splitExtension(pathName).first, *twinExtension);
        twinPath = pathFolder.isEmpty() ? twinName : pathFolder + u'/' + twinName;
    }

    journal.add({*path, twinPath, fileName});
    std::vector<CopyItem> items{{file, *path}};
    if (twin)
        items.push_back({*twin, *twinPath});
    copyWhole(items, originals);
    return ImportOutcome::imported(importedFile(*path, twinPath, std::move(metadata), false));
}

// ---- freePath ----------------------------------------------------------------------------------

std::optional<QString> ImportCoordinator::freePath(const QString& folder, const QString& name,
                                                   const std::optional<QString>& twinExtension,
                                                   const LibraryIndex& library)
{
    return freePath(folder, name, twinExtension, library, LibraryPaths::originals());
}

std::optional<QString> ImportCoordinator::freePath(const QString& folder, const QString& name,
                                                   const std::optional<QString>& twinExtension,
                                                   const LibraryIndex& library, const fs::path& originals)
{
    fs::path folderPath = originals;
    if (!folder.isEmpty()) {
        const auto resolved = storedpath::resolve(originals, folder.toStdString());
        if (!resolved)
            return std::nullopt;
        folderPath = *resolved;
    }
    // Names on disk in any letter case: a name that differs from one of them only in case is
    // taken too, as it is in the catalog.
    return FolderNames::with(folderPath, [&](const std::unordered_set<QString>& onDisk) -> std::optional<QString> {
        const QString prefix = folder.isEmpty() ? QString() : folder + u'/';
        auto isTaken = [&](const QString& lastComponent) {
            const QString candidate = prefix + lastComponent;
            if (library.isTaken(candidate) || onDisk.count(LibraryIndex::lowered(lastComponent)))
                return true;
            const auto place = storedpath::resolve(originals, candidate.toStdString());
            if (!place)
                return true;
            std::error_code error;
            return fs::symlink_status(*place, error).type() != fs::file_type::not_found;
        };

        const auto [stem, ext] = splitExtension(name);
        for (long long n = 1;; ++n) {
            const QString base = n == 1 ? stem : stem + u' ' + QString::number(n);
            const QString candidate = joined(base, ext);
            if (isTaken(candidate))
                continue;
            if (twinExtension && isTaken(joined(base, *twinExtension)))
                continue;
            return prefix + candidate;
        }
    });
}

// ---- Dates ---------------------------------------------------------------------------------------

QString ImportCoordinator::datedFolder(const std::optional<QDateTime>& captureDate,
                                       const std::optional<QDateTime>& creationDate, const QDateTime& now)
{
    QDateTime date = now;
    if (captureDate && captureDate->isValid())
        date = *captureDate;
    else if (creationDate && creationDate->isValid())
        date = *creationDate;
    QDate day = date.toLocalTime().date();
    if (!day.isValid())
        day = QDate(2000, 1, 1);
    return QString::asprintf("%04d/%02d-%02d", day.year(), day.month(), day.day());
}

std::optional<QDateTime> ImportCoordinator::creationDate(const fs::path& file)
{
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    auto toDate = [](const statx_timestamp& t) {
        return QDateTime::fromMSecsSinceEpoch(t.tv_sec * 1000 + t.tv_nsec / 1'000'000, Qt::UTC);
    };
    if (info.stx_mask & STATX_BTIME)
        return toDate(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return toDate(info.stx_mtime);
    return std::nullopt;
}

// ---- Copies --------------------------------------------------------------------------------------

void ImportCoordinator::copyWhole(const std::vector<CopyItem>& items, const fs::path& originals)
{
    std::vector<fs::path> made;
    try {
        std::vector<std::pair<fs::path, fs::path>> staged;
        for (const CopyItem& item : items) {
            const std::string relative = item.to.toStdString();
            const auto target = storedpath::resolve(originals, relative);
            const auto staging = storedpath::resolve(originals, relative + ".importing");
            if (!target || !staging)
                throw Error(Error::Kind::outsideLibrary);
            std::error_code ignored;
            fs::remove(*staging, ignored);
            made.push_back(*staging);
            copyFile(item.from, *staging);
            if (fileSize(*staging) != fileSize(item.from))
                throw Error(Error::Kind::shortCopy);
            staged.emplace_back(*staging, *target);
        }
        for (const auto& [staging, target] : staged) {
            files::moveNoReplace(staging, target);
            made.push_back(target);
        }
        for (const auto& [staging, target] : staged)
            FolderNames::added(target.parent_path(), {target.filename().string()});
    } catch (...) {
        for (const fs::path& path : made) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        throw;
    }
}

std::int64_t ImportCoordinator::fileSize(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace kestrune
