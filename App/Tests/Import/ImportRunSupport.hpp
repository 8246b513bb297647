// Shared pieces of the tests of the import run, the catalog writes and recovery: a library with
// an open catalog, a coordinator, distinct photo files in source folders, and a second SQLite
// connection that holds the write lock so that the catalog cannot be saved.
#pragma once

#include "ImportTestSupport.hpp"

#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"

#include <QCoroTask>
#include <QSettings>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

namespace kestrune::importtest {

/// Holds the catalog's write lock for as long as it lives.
class WriteLock {
public:
    explicit WriteLock(const fs::path& store)
    {
        sqlite3_open(store.c_str(), &db_);
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~WriteLock()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    sqlite3* db_ = nullptr;
};

class CatalogTest : public LibraryTest {
protected:
    static void SetUpTestSuite()
    {
        // The run remembers its batch in the settings: keep them out of the user's.
        static QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    }
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Beside the library, so that a run that creates nothing leaves no library folder.
        store = root.parent_path() / ("Import Catalog " + Uuid::random().toString() + ".store");
        context = CatalogContext::open(store);
    }
    void TearDown() override
    {
        coordinator.reset();
        context.reset();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(store.string() + suffix, ignored);
        LibraryTest::TearDown();
    }

    ImportCoordinator& importer()
    {
        if (!coordinator)
            coordinator = std::make_unique<ImportCoordinator>();
        return *coordinator;
    }

    ImportSummary importNow(const std::vector<fs::path>& locations, Album* album = nullptr)
    {
        return QCoro::waitFor(importer().importURLs(locations, *context, album));
    }
    int recoverNow() { return QCoro::waitFor(importer().recoverInterrupted(*context)); }

    /// `count` distinct JPEGs in `folder` below the sources, named "<prefix>0001.jpg" on, with
    /// capture dates a minute apart, the later names older when `newestFirst`.
    fs::path photoFolder(const std::string& folder, int count, int seed = 0, const std::string& prefix = "IMG_",
                         bool newestFirst = false)
    {
        const fs::path path = source / folder;
        for (int i = 0; i < count; ++i) {
            const int minute = newestFirst ? count - i : i;
            char date[32], name[64];
            std::snprintf(date, sizeof date, "2024:03:%02d %02d:%02d:00", 1 + minute / 1440, minute / 60 % 24,
                          minute % 60);
            std::snprintf(name, sizeof name, "%s%04d.jpg", prefix.c_str(), i + 1);
            writeBytes(path / name, jpegBytes(seed + i, std::string(date)));
        }
        return path;
    }

    /// Every photo of the catalog, unsaved ones included.
    QList<Photo*> allPhotos() { return context->fetch(PhotoFetch{}); }

    fs::path store;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<ImportCoordinator> coordinator;
};

} // namespace kestrune::importtest
