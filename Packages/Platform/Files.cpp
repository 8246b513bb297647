#include "Platform/Files.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <algorithm>

namespace kestrune::files {

namespace fs = std::filesystem;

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

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void syncFolder(const fs::path& folder)
{
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

} // namespace

void writeAtomically(const fs::path& path, std::span<const std::byte> data, Durability durability)
{
    const bool durable = durability == Durability::durable;
    const fs::path folder = path.parent_path();
    const fs::path temporary = folder / temporaryName(path);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        fail("cannot create temporary file", temporary, errno);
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
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot close file", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace file", path, error);
    }
    if (durable)
        syncFolder(folder);
}

void writeAtomically(const fs::path& path, std::string_view data, Durability durability)
{
    writeAtomically(path, std::as_bytes(std::span(data.data(), data.size())), durability);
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
