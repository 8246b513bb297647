/*
 * Chooses the library folder from three candidates and derives the other library paths from it.
 * root() gathers the inputs and resolveRoot() applies the precedence without touching disk or
 * settings, so the rule can be run on given values. The test and home folders are cached for the
 * process, while the setting is looked up per call. Building a path creates nothing; ensure() has
 * to run before the folders can be relied on.
 */
#include "Library/LibraryPaths.hpp"

#include "Platform/Uuid.hpp"

#include <QDir>
#include <QSettings>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kestrune::LibraryPaths {

const std::optional<fs::path>& testRoot()
{
    // The static is initialised once, which matters because the name holds a random UUID: computed
    // per call, originals() and thumbnails() would land in different roots.
    static const std::optional<fs::path> value = []() -> std::optional<fs::path> {
        if (!std::getenv("XCTestConfigurationFilePath"))
            return std::nullopt;
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec)
            temp = "/tmp";
        return temp / ("Test Library " + Uuid::random().toString());
    }();
    return value;
}

const fs::path& realHome()
{
    static const fs::path value = []() -> fs::path {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf returns -1 when the system states no limit, hence the fallback size.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, leaving found null. The directory
        // text lives in buffer, so it is copied into a path before the buffer goes away.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found
            && found->pw_dir && *found->pw_dir)
            return fs::path(found->pw_dir);
        return fs::path(QDir::homePath().toStdString());
    }();
    return value;
}

fs::path resolveRoot(const std::optional<fs::path>& test, const QVariant& setting, const fs::path& home)
{
    if (test)
        return *test;
    if (setting.isValid() && setting.typeId() == QMetaType::QString) {
        const std::string text = setting.toString().toStdString();
        // Only an absolute path names a folder unambiguously; a relative one would depend on
        // the working folder of the moment.
        if (!text.empty() && fs::path(text).is_absolute())
            return fs::path(text);
    }
    return home / "Pictures" / "Kestrune Library";
}

fs::path root()
{
    QSettings settings;
    return resolveRoot(testRoot(), settings.value("libraryPath"), realHome());
}

fs::path originals() { return root() / "Originals"; }
fs::path importing() { return root() / "Importing"; }
fs::path thumbnails() { return root() / "Thumbnails"; }
fs::path luts() { return root() / "LUTs"; }
fs::path references() { return root() / "LUTs" / "References"; }

void ensure(const fs::path& base)
{
    // Parents come before children, so an error names the outermost folder that failed.
    const fs::path folders[] = {base, base / "Originals", base / "Importing", base / "Thumbnails",
                                base / "LUTs", base / "LUTs" / "References"};
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw fs::filesystem_error("cannot create the folder", folder, ec);
        if (!fs::is_directory(folder, ec))
            throw fs::filesystem_error("cannot create the folder", folder,
                                       std::make_error_code(std::errc::not_a_directory));
    }
}

void ensure() { ensure(root()); }

std::optional<std::string> relative(const fs::path& file, const fs::path& base)
{
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a file need not be
    // there to be placed.
    fs::path resolvedBase = fs::weakly_canonical(base / "Originals", ec);
    if (ec)
        return std::nullopt;
    fs::path resolved = fs::weakly_canonical(file, ec);
    if (ec)
        return std::nullopt;
    // The trailing slash stops a sibling such as "Originals2/a.jpg" from matching, and the size
    // test below excludes the folder itself. With the prefix "/lib/Originals/",
    // "/lib/Originals/x/a.jpg" gives "x/a.jpg".
    const std::string prefix = resolvedBase.string() + "/";
    const std::string path = resolved.string();
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
        return path.substr(prefix.size());
    return std::nullopt;
}

std::optional<std::string> relative(const fs::path& file) { return LibraryPaths::relative(file, root()); }

std::string describe(const fs::filesystem_error& error, const std::string& action)
{
    std::string text = error.path1().empty()
        ? "A file could not be " + action
        : "“" + error.path1().filename().string() + "” could not be " + action;
    std::string reason = error.code().message();
    if (!reason.empty())
        text += ": " + reason;
    return text + ".";
}

} // namespace kestrune::LibraryPaths
