/*
 * Checks stored names and paths first as plain text, without touching the disk. `resolve` then
 * joins the path to its root, follows links on disk and compares the two real locations. A failure
 * at either step, including a file system error, gives nothing.
 */
#include "Platform/StoredPath.hpp"

#include <system_error>

namespace kestrune::storedpath {

namespace fs = std::filesystem;

bool isSafeRelativePath(std::string_view relative)
{
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Both "a//b" and a trailing "a/" yield an empty part.
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// Compares whole components, so "/a/bc" is not below "/a/b"; the root is not below itself either.
static bool isBelow(const fs::path& candidate, const fs::path& root)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (r->empty() && std::next(r) == root.end())
            break; // trailing separator of the root
        if (c == candidate.end() || *c != *r)
            return false;
    }
    return c != candidate.end();
}

std::optional<fs::path> resolve(const fs::path& root, std::string_view relative)
{
    if (!isSafeRelativePath(relative))
        return std::nullopt;
    const fs::path joined = root / fs::path(std::string(relative));
    std::error_code error;
    const fs::path resolvedRoot = fs::weakly_canonical(root, error);
    if (error)
        return std::nullopt;
    // weakly_canonical resolves the leading part that exists and keeps the rest, so a file yet to
    // be created still passes.
    const fs::path resolved = fs::weakly_canonical(joined, error);
    if (error || !isBelow(resolved, resolvedRoot))
        return std::nullopt;
    // The path as joined is returned, not the resolved one, so links inside the root stay in it.
    return joined;
}

bool isPlainFileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

bool isLowerHex(std::string_view text, std::size_t digits)
{
    if (text.size() != digits)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace kestrune::storedpath
