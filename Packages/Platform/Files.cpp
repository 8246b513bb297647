#include "Platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace kestrune::files {

namespace fs = std::filesystem;

FileDescriptor::~FileDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& a, const fs::path& b, int error)
{
    throw fs::filesystem_error(what, a, b, std::error_code(error, std::generic_category()));
}

std::string temporaryName(const fs::path& path)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    return "." + path.filename().string() + suffix;
}

void syncFolder(const fs::path& folder)
{
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// The temporary files of writes in progress in this process, which no clean-up removes, and
// the folders already cleaned in this run.
struct Temporaries {
    std::mutex lock;
    std::unordered_set<std::string> inProgress;
    std::unordered_set<std::string> cleanedFolders;

    static Temporaries& shared()
    {
        static Temporaries temporaries;
        return temporaries;
    }
};

// Registers a temporary file as in progress for its lifetime.
class InProgress {
public:
    explicit InProgress(std::string path) : path_(std::move(path))
    {
        Temporaries& t = Temporaries::shared();
        std::lock_guard guard(t.lock);
        t.inProgress.insert(path_);
    }
    ~InProgress()
    {
        Temporaries& t = Temporaries::shared();
        std::lock_guard guard(t.lock);
        t.inProgress.erase(path_);
    }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

private:
    std::string path_;
};

// The first write of the run into `folder` removes what earlier runs left there.
void cleanOnce(const fs::path& folder)
{
    const std::string key = (folder.empty() ? fs::path(".") : folder).lexically_normal().string();
    {
        Temporaries& t = Temporaries::shared();
        std::lock_guard guard(t.lock);
        if (!t.cleanedFolders.insert(key).second)
            return;
    }
    removeStaleTemporaries(folder);
}

bool isHexDigits(std::string_view text, std::size_t digits)
{
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An upper-case UUID as the library writes it: 8-4-4-4-12 hexadecimal digits.
bool isUpperUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The temporary file goes to `path`'s folder, is filled and flushed, and then takes the name:
// replacing what is there, or only when the name is free.
void store(const fs::path& path, std::span<const std::byte> data, Durability durability, bool replace)
{
    const bool durable = durability == Durability::durable;
    const fs::path folder = path.parent_path();
    cleanOnce(folder);
    const fs::path temporary = folder / temporaryName(path);
    const InProgress registered(temporary.string());
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        fail("cannot create temporary file", temporary, errno);
    // Held until the file is closed, so that another process's clean-up leaves it alone while it
    // is written; a file system without locks only loses that protection.
    ::flock(fd.get(), LOCK_EX | LOCK_NB);
    auto discard = [&](int error, const char* what) {
        ::close(fd.release());
        ::unlink(temporary.c_str());
        fail(what, path, error);
    };
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), bytes, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            discard(errno, "cannot write file");
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    if (durable && ::fsync(fd.get()) != 0)
        discard(errno, "cannot flush file");
    // A close can report a failed write-back: the file is not used then. Between the close and
    // the rename the file is as young as its last write, which keeps clean-ups away.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot close file", path, error);
    }
    if (replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            fail("cannot replace file", path, error);
        }
    } else {
        try {
            moveNoReplace(temporary, path);
        } catch (const fs::filesystem_error& error) {
            ::unlink(temporary.c_str());
            throw fs::filesystem_error("cannot create file", path, error.code());
        }
    }
    if (durable)
        syncFolder(folder);
}

} // namespace

void writeAtomically(const fs::path& path, std::span<const std::byte> data, Durability durability)
{
    store(path, data, durability, true);
}

void writeAtomically(const fs::path& path, std::string_view data, Durability durability)
{
    writeAtomically(path, std::as_bytes(std::span(data.data(), data.size())), durability);
}

void createAtomically(const fs::path& path, std::string_view data, Durability durability)
{
    store(path, std::as_bytes(std::span(data.data(), data.size())), durability, false);
}

bool isTemporaryName(std::string_view name)
{
    // ".<name>.<16 hex>.tmp"
    if (name.size() >= 23 && name.front() == '.' && name.ends_with(".tmp")) {
        const std::string_view stem = name.substr(0, name.size() - 4);
        if (stem[stem.size() - 17] == '.' && isHexDigits(stem.substr(stem.size() - 16), 16))
            return true;
    }
    // ".<20 hex>.cube.<UUID>.partial"
    constexpr std::size_t cubeLength = 1 + 20 + 6 + 36 + 8;
    return name.size() == cubeLength && name.front() == '.' && isHexDigits(name.substr(1, 20), 20)
        && name.substr(21, 6) == ".cube." && isUpperUuid(name.substr(27, 36)) && name.ends_with(".partial");
}

std::size_t removeStaleTemporaries(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return 0;
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        const fs::path file = it->path();
        if (!isTemporaryName(file.filename().native()))
            continue;
        {
            Temporaries& t = Temporaries::shared();
            std::lock_guard guard(t.lock);
            if (t.inProgress.contains(file.string()))
                continue;
        }
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto changed = std::chrono::system_clock::from_time_t(info.st_mtime);
        if (now - changed < std::chrono::seconds(staleTemporarySeconds))
            continue;
        // A writer of another process holds its lock while it writes.
        FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd.get() < 0)
            continue;
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || opened.st_ino != info.st_ino || opened.st_dev != info.st_dev)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (::unlink(file.c_str()) == 0)
            ++removed;
    }
    return removed;
}

void moveNoReplace(const fs::path& from, const fs::path& to)
{
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        fail("cannot move file", from, to, error);
    // File systems without renameat2 flags: a hard link refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0)
        fail("cannot move file", from, to, errno);
    if (::unlink(from.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(to.c_str());
        fail("cannot move file", from, to, unlinkError);
    }
}

int openRegularFile(const fs::path& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared again once the
    // file is known to be regular, where it has no effect on reads anyway.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        fail("cannot open file", path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail("cannot read file", path, errno);
    if (S_ISDIR(info.st_mode))
        fail("cannot read file", path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw fs::filesystem_error("not a regular file", path,
                                   std::make_error_code(std::errc::invalid_argument));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd.release();
}

std::FILE* openRegularStream(const fs::path& path)
{
    FileDescriptor fd(openRegularFile(path));
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (!stream)
        fail("cannot open file", path, errno);
    fd.release();
    return stream;
}

static std::string readUpTo(const fs::path& path, std::size_t maxBytes, bool failWhenLonger)
{
    FileDescriptor fd(openRegularFile(path));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail("cannot read file", path, errno);
    if (failWhenLonger && static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        fail("file is too large", path, EFBIG);
    std::string content;
    const std::size_t expected = std::min<std::size_t>(maxBytes, static_cast<std::size_t>(std::max<off_t>(0, info.st_size)));
    content.resize(expected);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() >= maxBytes) {
                // The file grew past the cap while we read it: look for one more byte.
                if (!failWhenLonger)
                    break;
                char extra;
                const ssize_t n = ::read(fd.get(), &extra, 1);
                if (n > 0)
                    fail("file is too large", path, EFBIG);
                break;
            }
            content.resize(std::min(maxBytes, std::max<std::size_t>(content.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read file", path, errno);
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

std::string readFile(const fs::path& path, std::size_t maxBytes) { return readUpTo(path, maxBytes, true); }

std::string readPrefix(const fs::path& path, std::size_t maxBytes) { return readUpTo(path, maxBytes, false); }

} // namespace kestrune::files
