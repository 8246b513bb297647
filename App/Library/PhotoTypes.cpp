/*
 * Decides from a file's name alone whether it is a photo. The extension is normalized to lower
 * case without its dot and looked up in two fixed sets; only if both miss does the MIME database
 * decide.
 */
#include "Library/PhotoTypes.hpp"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <cctype>

namespace kestrune::PhotoTypes {

// Entries must be lower case and without a dot, because lookups use the result of
// lowercaseExtension. The set is built on the first call and the reference stays valid afterwards.
const std::set<std::string>& rawExtensions()
{
    static const std::set<std::string> value = {
        "3fr", "ari", "arw", "bay", "braw", "cr2", "cr3", "crw", "cap", "dcs",
        "dcr", "dng", "drf", "eip", "erf", "fff", "gpr", "iiq", "k25", "kdc",
        "mdc", "mef", "mos", "mrw", "nef", "nrw", "orf", "pef", "ptx", "pxn",
        "r3d", "raf", "raw", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "x3f"};
    return value;
}

const std::set<std::string>& imageExtensions()
{
    static const std::set<std::string> value = {"jpg", "jpeg", "jpe", "heic", "heif", "hif", "png",
                                                "tif", "tiff", "webp", "avif", "jxl", "gif", "bmp"};
    return value;
}

std::string lowercaseExtension(const std::filesystem::path& file)
{
    // Only the last suffix counts, so "a.tar.gz" gives "gz", and a name such as ".jpg" has no
    // extension at all.
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool isRAW(const std::filesystem::path& file) { return rawExtensions().count(lowercaseExtension(file)) > 0; }

// Accepts a type also when an ancestor is an image type, since some image formats are registered
// under another top-level name.
static bool isImageType(const QMimeType& type)
{
    if (type.name().startsWith(QLatin1String("image/")))
        return true;
    const QStringList parents = type.allAncestors();
    return std::any_of(parents.begin(), parents.end(),
                       [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

bool isSupported(const std::filesystem::path& file)
{
    const std::string ext = lowercaseExtension(file);
    if (rawExtensions().count(ext) || imageExtensions().count(ext))
        return true;
    if (ext.empty())
        return false;
    // Made once and kept for later calls, as only unknown extensions get this far.
    static const QMimeDatabase database;
    // Passes a made-up name with the extension and matches by extension only, so the real file is
    // not opened. An unknown extension yields the default type, which is rejected below.
    const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + QString::fromStdString(ext),
                                                    QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() && isImageType(type);
}

} // namespace kestrune::PhotoTypes
