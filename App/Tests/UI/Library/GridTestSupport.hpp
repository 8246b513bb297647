// The grid tests' fixture: an application model and a catalog context over a store file of their
// own in the test library, with photos made in memory (and saved) to the test's description.
#pragma once

#include "AppModel/AppModel.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/ImageWriter.hpp"

#include <QSettings>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

/// A thumbnail service that makes no pictures, one request at a time.
inline ThumbnailService::Options noThumbnails()
{
    ThumbnailService::Options options;
    options.maxConcurrent = 1;
    options.folder = [] { return LibraryPaths::thumbnails(); };
    options.make = [](const PhotoRef&) { return ThumbnailImage(); };
    return options;
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        LibraryPaths::ensure();
        static std::atomic<int> counter{0};
        name_ = "grid-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        context = CatalogContext::open(LibraryPaths::root() / (name_ + ".store"));
        model = std::make_unique<AppModel>();
    }

    void TearDown() override
    {
        model.reset();
        QTest::qWait(1);
        context.reset();
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (name_ + suffix));
        std::error_code ignored;
        std::filesystem::remove_all(LibraryPaths::originals() / name_, ignored);
        clearSettings();
    }

    static void clearSettings()
    {
        QSettings settings;
        for (const char* key : {"thumbnailSize", "sort", "lastImportBatch"})
            settings.remove(key);
    }

    /// A photo named `fileName`, captured `day` days after 2024-01-01 and imported at `importDay`;
    /// saved at once unless told not to.
    Photo* addPhoto(const QString& fileName, int day = 0, int importDay = 0, bool save = true)
    {
        const QDateTime base(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc());
        auto* photo = new Photo(Uuid::random(), fileName, "public.jpeg", false, 100, base.addDays(importDay),
                                "fp-" + fileName + QString::number(serial_++));
        photo->setSortDate(base.addDays(day));
        photo->setCaptureDate(base.addDays(day));
        photo->setRelativePath(QString::fromStdString(name_) + "/" + fileName);
        photo = context->insert(photo);
        if (save)
            context->save();
        return photo;
    }

    /// Writes a small JPEG as the photo's original (so it can be opened, thumbnailed and
    /// moved to the Trash).
    void writeFile(const Photo& photo, int width = 48, int height = 32)
    {
        const std::filesystem::path file = LibraryPaths::originals() / photo.relativePath()->toStdString();
        std::filesystem::create_directories(file.parent_path());
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 255 / width), p[1] = static_cast<std::uint8_t>(y * 255 / height);
                p[2] = 90, p[3] = 255;
            }
        imagewriter::write(file, bitmap, ImageFileType::jpeg, 0.9);
    }

    Album* addAlbum(const QString& name)
    {
        auto* album = new Album(name, albumIndex_++);
        album = context->insert(album);
        return album;
    }

    static std::vector<QString> names(const QList<Photo*>& photos)
    {
        std::vector<QString> out;
        for (const Photo* photo : photos)
            out.push_back(photo->fileName());
        return out;
    }

    /// Lets the context's change signal and queued work run.
    static void settle() { QTest::qWait(5); }

    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;

private:
    std::string name_;
    int serial_ = 0;
    std::int64_t albumIndex_ = 0;
};

} // namespace kestrune::testing
