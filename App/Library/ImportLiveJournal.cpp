/*
 * Keeps one set of journal paths for the whole process behind a mutex: constructing a mark enters
 * its path, destroying it takes one entry out.
 */
#include "Library/ImportLiveJournal.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace kestrune {

namespace {

std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

std::multiset<std::filesystem::path>& live()
{
    static std::multiset<std::filesystem::path> urls;
    return urls;
}

} // namespace

ImportLiveJournal::ImportLiveJournal(std::filesystem::path url) : url_(std::move(url))
{
    const std::lock_guard lock(guard());
    live().insert(url_);
}

ImportLiveJournal::~ImportLiveJournal()
{
    const std::lock_guard lock(guard());
    // Erasing through the iterator removes a single entry; erasing by value would drop equal marks
    // too.
    if (const auto it = live().find(url_); it != live().end())
        live().erase(it);
}

bool ImportLiveJournal::isLive(const std::filesystem::path& url)
{
    const std::lock_guard lock(guard());
    return live().count(url) > 0;
}

} // namespace kestrune
