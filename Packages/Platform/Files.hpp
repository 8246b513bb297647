// Whole-file operations with the guarantees the library relies on: atomic replacement, moves
// that never overwrite, and reads with a size cap. Failures throw std::filesystem::filesystem_error.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::files {

/// Owns a file descriptor and closes it (a negative one is none).
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

/// How much of an atomic replacement survives a crash of the whole system.
enum class Durability {
    /// The file and its folder are flushed to disk: once the call returns, the new content stays.
    durable,
    /// No flush: the rename still never shows a partial file to a reader, but after a system
    /// crash the name may hold the old content or an empty file. For caches that check what they
    /// read and make it again.
    atomicOnly,
};

/// Replaces `path` with `data` atomically: the bytes go to a temporary file in the same folder,
/// are flushed to disk (unless `durability` is `atomicOnly`) and renamed over `path`. On failure
/// the old file is untouched and no temporary file is left behind.
void writeAtomically(const std::filesystem::path& path, std::span<const std::byte> data,
                     Durability durability = Durability::durable);
void writeAtomically(const std::filesystem::path& path, std::string_view data,
                     Durability durability = Durability::durable);

/// Stores `data` as the new file `path` the way `writeAtomically` does, but never replaces: fails
/// with `file_exists` when `path` exists, leaving it as it was and no temporary file behind.
void createAtomically(const std::filesystem::path& path, std::string_view data,
                      Durability durability = Durability::durable);

/// Whether `name` is a temporary file name of this library's writers: `.<name>.<16 hex>.tmp`
/// (`writeAtomically`) or `.<20 hex>.cube.<UUID>.partial` (cube files of earlier versions).
bool isTemporaryName(std::string_view name);

/// How old a temporary file must be before `removeStaleTemporaries` takes it as left behind.
inline constexpr int staleTemporarySeconds = 60;

/// Removes from `folder` (not its sub-folders) the temporary files that writers killed in the
/// middle of a write left behind: regular files (never a link or a folder) with a name that
/// `isTemporaryName` accepts, last changed at least `staleTemporarySeconds` ago, and held by no
/// writer: neither one in progress in this process nor one of another process (writers lock
/// their temporary file while they write). Nothing else is touched; failures are ignored.
/// Returns the number of files removed. `writeAtomically` and `createAtomically` call it the
/// first time in a run that they write into a folder.
std::size_t removeStaleTemporaries(const std::filesystem::path& folder);

/// Renames `from` to `to`, failing with `file_exists` when `to` exists (never overwrites).
void moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

/// Opens `path` for reading and returns the descriptor (close-on-exec), refusing anything that
/// is not a regular file (a named pipe, a device, a socket, a folder) with `invalid_argument`
/// at once: the open never blocks waiting for a writer.
int openRegularFile(const std::filesystem::path& path);

/// `openRegularFile` as a stdio stream opened "rb"; the caller closes it.
std::FILE* openRegularStream(const std::filesystem::path& path);

/// The whole content of `path`; fails with `file_too_large` when it is longer than `maxBytes`.
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);

/// Up to `maxBytes` from the start of `path` (a file shorter than that is read whole).
std::string readPrefix(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace kestrune::files
