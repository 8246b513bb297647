// The fixture of the editor and inspector tests: a catalog in the test library with photos whose
// originals are small gradient JPEGs in a folder of their own below Originals, an application
// model with an undo group, key presses, and a lock that makes catalog saves fail.
#pragma once

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/Bitmap.hpp"
#include "Platform/ImageWriter.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include "CatalogWriteLock.hpp"
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrune::testing {

class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* key : {"thumbnailSize", "sort", "lastImportBatch", "editor.neutralBackground"})
            QSettings().remove(key);
        LibraryPaths::ensure();
        static std::atomic<int> counter{0};
        folderName = "editor-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        std::filesystem::create_directories(folder());
        storeFile = LibraryPaths::root() / (folderName + ".store");
        context = CatalogContext::open(storeFile);
        model = std::make_unique<AppModel>();
        model->setUndoManager(&group);
    }

    void TearDown() override
    {
        unlock();
        model.reset();
        QTest::qWait(1); // sessions closed last go with the next turn of the loop
        context.reset();
        std::filesystem::remove_all(folder());
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (folderName + suffix));
    }

    std::filesystem::path folder() const { return LibraryPaths::originals() / folderName; }

    /// A saved photo whose original is a gradient JPEG (none when `withFile` is false).
    Photo* addPhoto(const std::string& name, int width = 48, int height = 32, bool withFile = true)
    {
        if (withFile) {
            Bitmap8 bitmap(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    std::uint8_t* p = bitmap.pixel(x, y);
                    p[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
                    p[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
                    p[2] = 90;
                    p[3] = 255;
                }
            imagewriter::write(folder() / name, bitmap, ImageFileType::jpeg, 0.92);
        }
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString("fp-" + name));
        photo->setRelativePath(QString::fromStdString(folderName + "/" + name));
        photo = context->insert(photo);
        context->save();
        return photo;
    }

    /// Photos a.jpg, b.jpg, ... shown by the grid in that order.
    std::vector<Photo*> addShownPhotos(int count)
    {
        std::vector<Photo*> photos;
        std::vector<Uuid> ids;
        for (int i = 0; i < count; ++i) {
            photos.push_back(addPhoto(std::string(1, char('a' + i)) + ".jpg"));
            ids.push_back(photos.back()->id());
        }
        model->show(ids);
        return photos;
    }

    /// Waits until the open session has loaded and rendered what it was asked to.
    bool settle(int timeoutMs = 5000)
    {
        EditSession* session = model->session();
        if (!session)
            return false;
        return QTest::qWaitFor([&] { return !session->isLoading() && !session->isRendering(); }, timeoutMs) &&
               (QTest::qWait(5), true);
    }

    static QKeyEvent press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
                           bool repeat = false)
    {
        return QKeyEvent(QEvent::KeyPress, key, modifiers, text, repeat);
    }

    /// Whether `target` takes a ShortcutOverride of the press (the menus then never see it).
    static bool takesOverride(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
    {
        QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
        override.ignore();
        QApplication::sendEvent(target, &override);
        return override.isAccepted();
    }

    /// A second connection holds the write lock: every save fails until `unlock`.
    void lock() { writeLock.lock(storeFile); }
    void unlock() { writeLock.unlock(); }

    std::string folderName;
    std::filesystem::path storeFile;
    std::unique_ptr<CatalogContext> context;
    QUndoGroup group;
    std::unique_ptr<AppModel> model;
    testsupport::CatalogWriteLock writeLock;
};

} // namespace kestrune::testing
