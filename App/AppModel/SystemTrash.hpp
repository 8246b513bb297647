// The freedesktop Trash as the holding place of deleted originals: a move into it that reports
// where the file went, and the way back that leaves no Trash entry for a file that returned.
#pragma once

#include <QString>

#include <filesystem>
#include <stdexcept>

namespace kestrune::SystemTrash {

/// A file that could not be moved to the Trash or back, with a readable description.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& description);
    const QString& description() const noexcept { return description_; }

private:
    QString description_;
};

/// Moves `file` to the Trash of its volume (the home Trash under the data folder, which is made
/// first, or the volume's `.Trash-<uid>`) and returns its place there. A place that does not lie
/// directly in a Trash's `files` folder is not trusted: the file is moved back and the call fails.
/// Throws `Error`.
std::filesystem::path moveToTrash(const std::filesystem::path& file);

/// Moves a file the Trash holds at `inTrash` back to `original`, never over an existing file, and
/// then removes its entry `info/<name>.trashinfo`. Throws std::filesystem::filesystem_error when
/// the move fails (the Trash entry then stays).
void putBack(const std::filesystem::path& inTrash, const std::filesystem::path& original);

/// True when `path` names an item directly inside `Trash/files` or `.Trash-<uid>/files`.
bool isTrashLocation(const std::filesystem::path& path);

} // namespace kestrune::SystemTrash
