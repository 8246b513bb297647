#include "AppModel/SystemTrash.hpp"

#include "Platform/Files.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrune::SystemTrash {

namespace {

QString displayName(const fs::path& file) { return QString::fromStdString(file.filename().string()); }

// The Trash entry describing the item at `inTrash` (which lies in `<trash>/files`).
fs::path infoFile(const fs::path& inTrash)
{
    return inTrash.parent_path().parent_path() / "info" / (inTrash.filename().string() + ".trashinfo");
}

} // namespace

Error::Error(const QString& description) : std::runtime_error(description.toStdString()), description_(description) {}

bool isTrashLocation(const fs::path& path)
{
    const fs::path files = path.parent_path();
    if (path.filename().empty() || files.filename() != "files")
        return false;
    const std::string trash = files.parent_path().filename().string();
    return trash == "Trash" || trash == ".Trash-" + std::to_string(::getuid());
}

fs::path moveToTrash(const fs::path& file)
{
    const QString name = displayName(file);
    const auto fail = [&](const QString& reason) {
        return Error(
            QCoreApplication::translate("AppModel", "“%1” could not be moved to the Trash: %2").arg(name, reason));
    };
    // Without the data folder Qt finds no home Trash, reports success and leaves the file in
    // "files" below the current folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty() || !QDir().mkpath(data))
        throw fail(QCoreApplication::translate("AppModel", "There is no Trash folder."));

    QFile original(QString::fromStdString(file.string()));
    if (!original.moveToTrash())
        throw fail(original.errorString());
    const fs::path placed = fs::absolute(fs::path(original.fileName().toStdString())).lexically_normal();
    if (isTrashLocation(placed))
        return placed;

    // Somewhere that is no Trash: bring the file back (and drop the entry written beside it).
    std::error_code ignored;
    try {
        files::moveNoReplace(placed, file);
        if (placed.parent_path().filename() == "files")
            fs::remove(infoFile(placed), ignored);
    } catch (const fs::filesystem_error&) {
        // It stays where Qt put it; the caller keeps the photo, which names the original place.
    }
    throw fail(QCoreApplication::translate("AppModel", "The Trash could not be found."));
}

void putBack(const fs::path& inTrash, const fs::path& original)
{
    files::moveNoReplace(inTrash, original);
    std::error_code ignored;
    fs::remove(infoFile(inTrash), ignored);
}

} // namespace kestrune::SystemTrash
