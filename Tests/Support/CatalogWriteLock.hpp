// A second connection to a catalog file that holds its write lock, so that every save of the
// catalog fails until it lets go: how tests make a save fail.
#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace kestrune::testsupport {

class CatalogWriteLock {
public:
    CatalogWriteLock() = default;
    CatalogWriteLock(const CatalogWriteLock&) = delete;
    CatalogWriteLock& operator=(const CatalogWriteLock&) = delete;
    ~CatalogWriteLock() { unlock(); }

    void lock(const std::filesystem::path& storeFile)
    {
        unlock();
        sqlite3_open(storeFile.c_str(), &db_);
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }

    void unlock()
    {
        if (!db_)
            return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace kestrune::testsupport
