// Where the library folder is, its fixed sub-folders, creating them, and the path of a file
// relative to the Originals folder. Every subsystem finds its folders through these functions.
#pragma once

#include <QVariant>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrune::LibraryPaths {

/// The library folder: the test folder when the process runs under tests (the environment
/// variable "XCTestConfigurationFilePath" is set), else the absolute path stored under the
/// setting "libraryPath", else "Pictures/Kestrune Library" in the user's real home folder.
/// Recomputed on every call, so a changed setting takes effect at the next use.
std::filesystem::path root();

/// The rule behind `root()`, with its inputs given: `libraryPathSetting` is the stored setting
/// (invalid when absent). A setting that is not a text, is empty or is not an absolute path is
/// ignored.
std::filesystem::path resolveRoot(const std::optional<std::filesystem::path>& testRoot,
                                  const QVariant& libraryPathSetting,
                                  const std::filesystem::path& realHome);

/// "<temporary folder>/Test Library <UUID>" when the test variable is set, else nothing; fixed
/// for the run.
const std::optional<std::filesystem::path>& testRoot();

/// The home folder of the current user from the user database, else the one Qt reports; fixed
/// for the run.
const std::filesystem::path& realHome();

std::filesystem::path originals();
std::filesystem::path importing();
std::filesystem::path thumbnails();
std::filesystem::path luts();
std::filesystem::path references();

/// Creates the root, Originals, Importing, Thumbnails, LUTs and LUTs/References, in that order.
/// A folder that exists counts as success; the first failure is thrown as
/// std::filesystem::filesystem_error and the later folders are not attempted.
void ensure();
void ensure(const std::filesystem::path& root);

/// The path of `file` below Originals (symbolic links resolved on both sides), or nothing when
/// the file does not lie below it.
std::optional<std::string> relative(const std::filesystem::path& file);
std::optional<std::string> relative(const std::filesystem::path& file, const std::filesystem::path& root);

/// A readable one-line description of a file-system failure, for the problem and alert texts:
/// "“Originals” could not be created: Permission denied." with `action` "created".
std::string describe(const std::filesystem::filesystem_error& error, const std::string& action);

} // namespace kestrune::LibraryPaths
