// Shared pieces of the import tests: a fresh library folder for each test, a folder of source
// files beside it, and small photo files generated in code.
#pragma once

#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Library/MetadataReader.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/Uuid.hpp"

#include <QFileInfo>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune::importtest {

namespace fs = std::filesystem;

inline void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A small JPEG whose pixels depend on `seed`, with DateTimeOriginal when `dateTimeOriginal`
/// ("yyyy:MM:dd HH:mm:ss") is given.
inline std::string jpegBytes(int seed, const std::optional<std::string>& dateTimeOriginal = std::nullopt)
{
    Bitmap8 picture(24, 16);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed) * 53) % 251);
    ImageMetadata metadata;
    if (dateTimeOriginal)
        metadata.exif()["Exif.Photo.DateTimeOriginal"] = *dateTimeOriginal;
    const auto bytes = imagewriter::encode(picture, ImageFileType::jpeg, 0.9, dateTimeOriginal ? &metadata : nullptr);
    return std::string(bytes.begin(), bytes.end());
}

/// The date folder a file without capture date lands in: its birth time where the file system
/// keeps one, else its modification time (as Qt reads them).
inline QString fileDateFolder(const fs::path& file)
{
    const QFileInfo info(QString::fromStdString(file.string()));
    const QDateTime born = info.birthTime();
    const QDate day = (born.isValid() ? born : info.lastModified()).toLocalTime().date();
    return QString::asprintf("%04d/%02d-%02d", day.year(), day.month(), day.day());
}

/// Every regular file and link below `folder`, as sorted "/"-separated relative paths.
inline std::vector<std::string> filesBelow(const fs::path& folder)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (!it->is_directory(error) || it->is_symlink(error))
            found.push_back(fs::relative(it->path(), folder).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

/// A test with an empty library (Originals and Importing made) and an empty source folder.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = LibraryPaths::root();
        std::error_code ignored;
        fs::remove_all(root, ignored);
        LibraryPaths::ensure();
        originals = LibraryPaths::originals();
        source = root.parent_path() / ("Import Sources " + Uuid::random().toString());
        fs::create_directories(source);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(source, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(source, ignored);
        fs::remove_all(root, ignored);
    }

    /// Writes a source file and returns its path.
    fs::path sourceFile(const std::string& name, const std::string& bytes)
    {
        const fs::path path = source / name;
        writeBytes(path, bytes);
        return path;
    }

    /// Puts a file into Originals and records it in `index` as a catalogued photo.
    void libraryPhoto(LibraryIndex& index, const std::string& path, const std::string& bytes,
                      const std::optional<std::string>& paired = std::nullopt,
                      const std::optional<std::string>& pairedBytes = std::nullopt)
    {
        writeBytes(originals / path, bytes);
        if (paired && pairedBytes)
            writeBytes(originals / *paired, *pairedBytes);
        const fs::path file = originals / path;
        const QString fingerprint = MetadataReader::fingerprint(file, static_cast<std::int64_t>(fs::file_size(file)));
        index.add(fingerprint, QString::fromStdString(path),
                  paired ? std::optional(QString::fromStdString(*paired)) : std::nullopt);
    }

    fs::path root;
    fs::path originals;
    fs::path source;
};

} // namespace kestrune::importtest
