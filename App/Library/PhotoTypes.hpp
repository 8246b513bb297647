// The file-name extensions accepted as photos, and the test whether a file is a supported photo.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace kestrune::PhotoTypes {

/// The 40 lower-case extensions of RAW photos.
const std::set<std::string>& rawExtensions();
/// The 14 lower-case extensions of ordinary image files.
const std::set<std::string>& imageExtensions();

/// The path's extension without the dot, lower-cased; empty when there is none.
std::string lowercaseExtension(const std::filesystem::path& file);

/// True when the lower-cased extension is one of the RAW extensions.
bool isRAW(const std::filesystem::path& file);

/// Whether `file` names a supported photo: its extension is in one of the two sets, or the shared
/// MIME database knows an image type for a file of that name. Reads only the name.
bool isSupported(const std::filesystem::path& file);

} // namespace kestrune::PhotoTypes
