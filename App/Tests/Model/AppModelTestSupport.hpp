// The fixture of the model's action tests: a real catalog in the test library, photos with small
// real files in a folder of their own below Originals, the process's freedesktop Trash (under the
// test data folder) emptied around each test, and a lock that makes catalog saves fail.
#pragma once

#include "AppModel/AppModel.hpp"

#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/ImageWriter.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace kestrune::testing {

namespace fs = std::filesystem;

inline void clearModelSettings()
{
    QSettings settings;
    for (const char* key : {"thumbnailSize", "sort", "lastImportBatch"})
        settings.remove(key);
}

// Holds the catalog's write lock through a second connection while it lives.
struct WriteLock {
    sqlite3* db = nullptr;
    explicit WriteLock(const fs::path& file)
    {
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteLock()
    {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
};

class ModelActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearModelSettings();
        LibraryPaths::ensure();
        static std::atomic<int> counter{0};
        folderName = "actions-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fs::create_directories(folder());
        storeFile = LibraryPaths::root() / (folderName + ".store");
        context = CatalogContext::open(storeFile);
        emptyTrash();
    }

    void TearDown() override
    {
        model.reset();
        QTest::qWait(1); // sessions closed last go with the next turn of the loop
        context.reset();
        fs::remove_all(folder());
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            fs::remove(LibraryPaths::root() / (folderName + suffix));
        emptyTrash();
        clearModelSettings();
    }

    AppModel& makeModel()
    {
        model = std::make_unique<AppModel>();
        return *model;
    }

    fs::path folder() const { return LibraryPaths::originals() / folderName; }
    QString relative(const std::string& name) const { return QString::fromStdString(folderName + "/" + name); }

    // A small JPEG (or any bytes for other extensions) in the test folder below Originals.
    void writeFile(const std::string& name, int width = 16, int height = 12)
    {
        const fs::path file = folder() / name;
        if (file.extension() != ".jpg") {
            std::ofstream(file, std::ios::binary) << "bytes of " << name;
            return;
        }
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 255 / width), p[1] = static_cast<std::uint8_t>(y * 255 / height);
                p[2] = 90, p[3] = 255;
            }
        imagewriter::write(file, bitmap, ImageFileType::jpeg, 0.9);
    }

    // A saved record whose original is `name` in the test folder (written unless told not to).
    Photo* addPhoto(const std::string& name, bool withFile = true)
    {
        if (withFile)
            writeFile(name);
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString("fp-" + name));
        photo->setRelativePath(relative(name));
        photo = context->insert(photo);
        context->save();
        return photo;
    }

    // The freedesktop home Trash of this test process.
    static fs::path trash()
    {
        return fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) / "Trash";
    }
    static std::set<std::string> trashList(const char* part)
    {
        std::set<std::string> names;
        std::error_code ignored;
        if (fs::is_directory(trash() / part, ignored))
            for (const auto& entry : fs::directory_iterator(trash() / part))
                names.insert(entry.path().filename().string());
        return names;
    }
    static void emptyTrash()
    {
        std::error_code ignored;
        fs::remove_all(trash(), ignored);
    }

    std::string folderName;
    fs::path storeFile;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
};

} // namespace kestrune::testing
