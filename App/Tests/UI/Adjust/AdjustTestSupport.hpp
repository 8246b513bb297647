// An edit session over a small JPEG in a catalog of its own, with the window's undo group and
// an application model, for the adjust panel's tests.
#pragma once

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

namespace kestrune::testing {

// Gives each test a photo folder and a catalog file of its own under the shared library root, plus
// an application model. SetUp prepares these; a test then calls open, which writes a JPEG, inserts
// a photo for it into the catalog and builds the session on that photo. The session works with the
// fixture's catalog and undo group, so TearDown ends the session before the catalog and deletes
// the files last. settle dereferences the session, so open has to come first.
class AdjustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryPaths::ensure();
        // The process id keeps parallel test processes apart and the counter keeps tests within
        // one process apart, so no two fixtures share a folder or store.
        static std::atomic<int> counter{0};
        folderName = "adjust-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        std::filesystem::create_directories(LibraryPaths::originals() / folderName);
        context = CatalogContext::open(LibraryPaths::root() / (folderName + ".store"));
        model = std::make_unique<AppModel>();
        // Settings outlive a test, so inspector keys left by an earlier one would change the
        // panel's starting state. allKeys returns a list of its own, so removing keys does not
        // disturb the loop.
        for (const QString& key : QSettings().allKeys())
            if (key.startsWith(QLatin1String("inspector.")))
                QSettings().remove(key);
    }

    void TearDown() override
    {
        // The session was made with a raw pointer to the context, so it goes first. The short wait
        // lets pending events run while the catalog is still open.
        session.reset();
        model.reset();
        QTest::qWait(1);
        context.reset();
        std::filesystem::remove_all(LibraryPaths::originals() / folderName);
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (folderName + suffix));
    }

    /// A session on a gradient JPEG, joined to the test's undo group; loaded when asked. A photo
    /// marked RAW is never loaded (the JPEG cannot be decoded as RAW).
    EditSession& open(bool load = false, int width = 48, int height = 32, bool isRAW = false)
    {
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                // Red runs from 0 at the left to 255 at the right: with width 48, x = 47 gives 47
                // * 255 / 47 = 255. The max keeps a one-pixel side from dividing by zero.
                p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, height - 1));
                p[2] = 96;
                p[3] = 255;
            }
        const std::string name = "a.jpg";
        imagewriter::write(LibraryPaths::originals() / folderName / name, bitmap, ImageFileType::jpeg, 0.95);
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", isRAW, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString(name));
        photo->setRelativePath(QString::fromStdString(folderName + "/" + name));
        // From here on the pointer insert returns is used, not the one passed in.
        photo = context->insert(photo);
        context->save();
        session = EditSession::make(photo, context.get());
        session->setUndoManager(&group);
        if (load) {
            session->load();
            // A timeout records a failure but does not stop the test; the session is still
            // returned.
            EXPECT_TRUE(QTest::qWaitFor([&] { return session->renderGeneration() >= 1; }, 5000));
            settle();
        }
        return *session;
    }

    // Runs the event loop until the session neither loads nor renders, then 5 ms more for late
    // events. The comma expression turns that extra wait into true; a timeout skips it and gives
    // false.
    bool settle(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return !session->isLoading() && !session->isRendering(); }, timeoutMs) &&
               (QTest::qWait(5), true);
    }

    std::string folderName;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    QUndoGroup group;
    std::unique_ptr<EditSession> session;
};

} // namespace kestrune::testing
