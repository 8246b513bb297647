#include "Library/ImportJournal.hpp"

#include "Library/LibraryPaths.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

namespace kestrune {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxJournalBytes = std::size_t{16} << 20;

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

/// Replaces `path` with `text` atomically, without flushing: the text goes to a temporary file
/// beside it, which then trades places with the journal in one step, and the old content is
/// removed. A process that dies at any point leaves the old or the new journal whole.
///
/// Trading places rather than renaming over the old file matters on ext4: a rename that replaces
/// a file makes it start writing the new file out and wait for the old one's pending writes,
/// several milliseconds per copy while the copies themselves keep the disk busy.
void replaceWithoutFlush(const fs::path& path, std::string_view text)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + suffix);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create temporary file", temporary, errno);
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail("cannot write file", path, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot close file", path, error);
    }
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
    if (::syscall(SYS_renameat2, AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str()); // now the old journal
        return;
    }
    // No journal yet (nothing to wait for), or a file system that cannot trade places.
    if ((errno == ENOENT || errno == EINVAL || errno == ENOSYS) && ::rename(temporary.c_str(), path.c_str()) == 0)
        return;
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace file", path, error);
}

} // namespace

ImportJournal::ImportJournal(const Uuid& batch)
    : url_(LibraryPaths::importing() / (batch.toString() + ".json"))
{
}

ImportJournal::ImportJournal(fs::path url) : url_(std::move(url)) {}

std::string ImportJournal::encode(const std::vector<Entry>& entries)
{
    nlohmann::json array = nlohmann::json::array();
    for (const Entry& entry : entries) {
        nlohmann::json object = {{"path", entry.path.toStdString()}, {"fileName", entry.fileName.toStdString()}};
        if (entry.paired)
            object["paired"] = entry.paired->toStdString();
        array.push_back(std::move(object));
    }
    return json::encode(array);
}

std::optional<std::vector<ImportJournal::Entry>> ImportJournal::decode(std::string_view text)
{
    nlohmann::json array;
    try {
        array = json::decode(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!array.is_array())
        return std::nullopt;
    std::vector<Entry> entries;
    entries.reserve(array.size());
    for (const auto& object : array) {
        if (!object.is_object())
            return std::nullopt;
        const auto path = object.find("path");
        const auto fileName = object.find("fileName");
        if (path == object.end() || !path->is_string() || fileName == object.end() || !fileName->is_string())
            return std::nullopt;
        Entry entry{QString::fromStdString(path->get<std::string>()), std::nullopt,
                    QString::fromStdString(fileName->get<std::string>())};
        if (const auto paired = object.find("paired"); paired != object.end() && !paired->is_null()) {
            if (!paired->is_string())
                return std::nullopt;
            entry.paired = QString::fromStdString(paired->get<std::string>());
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

void ImportJournal::add(const Entry& entry)
{
    entries_.push_back(entry);
    replaceWithoutFlush(url_, encode(entries_));
}

void ImportJournal::clear()
{
    entries_.clear();
    std::error_code ignored;
    fs::remove(url_, ignored);
}

std::vector<ImportJournal::Leftover> ImportJournal::leftovers() { return leftovers(LibraryPaths::importing()); }

std::vector<ImportJournal::Leftover> ImportJournal::leftovers(const fs::path& folder)
{
    std::vector<fs::path> journals;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == ".json")
            journals.push_back(it->path());
    }
    std::sort(journals.begin(), journals.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    std::vector<Leftover> result;
    for (const fs::path& journal : journals) {
        std::string text;
        try {
            text = files::readFile(journal, maxJournalBytes);
        } catch (const fs::filesystem_error&) {
            continue;
        }
        if (auto entries = decode(text))
            result.push_back(Leftover{journal, std::move(*entries)});
    }
    return result;
}

} // namespace kestrune
