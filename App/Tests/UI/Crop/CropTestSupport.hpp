// What the crop tools' tests share: a catalog in the test library with photos written in code,
// an edit session on one of them (loaded or not) joined to an undo group, and mouse events with
// their global positions.
#pragma once

#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <QUndoGroup>
#include <QWidget>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::croptest {

class SessionFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((LibraryPaths::root() / "Settings").string()));
        LibraryPaths::ensure();
    }

    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folderName = "crop-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        std::filesystem::create_directories(LibraryPaths::originals() / folderName);
        context = CatalogContext::open(LibraryPaths::root() / (folderName + ".store"));
    }

    void TearDown() override
    {
        sessions.clear();
        context.reset();
        std::filesystem::remove_all(LibraryPaths::originals() / folderName);
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (folderName + suffix));
    }

    // A gradient JPEG in the test library's Originals.
    void writeJPEG(const std::string& name, int width, int height)
    {
        Bitmap8 bitmap(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = bitmap.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(60 + x * 180 / std::max(1, width - 1));
                p[1] = static_cast<std::uint8_t>(60 + y * 180 / std::max(1, height - 1));
                p[2] = 160;
                p[3] = 255;
            }
        imagewriter::write(LibraryPaths::originals() / folderName / name, bitmap, ImageFileType::jpeg, 0.9);
    }

    Photo* addPhoto(const std::string& name, std::optional<EditRecipe> stored = std::nullopt)
    {
        auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false, 1,
                                QDateTime::currentDateTimeUtc(), QString::fromStdString(name));
        photo->setRelativePath(QString::fromStdString(folderName + "/" + name));
        if (stored)
            photo->setRecipe(*stored);
        photo = context->insert(photo);
        context->save();
        return photo;
    }

    /// A session on a photo whose file is never read: the straightened size stays 3 × 2.
    EditSession& unloaded(std::optional<EditRecipe> stored = std::nullopt)
    {
        return open(addPhoto("unread-" + std::to_string(sessions.size()) + ".jpg", stored));
    }

    /// A session on a `width` × `height` JPEG, loaded and settled.
    EditSession& loaded(int width, int height, std::optional<EditRecipe> stored = std::nullopt)
    {
        const std::string name = "photo-" + std::to_string(sessions.size()) + ".jpg";
        writeJPEG(name, width, height);
        EditSession& session = open(addPhoto(name, stored));
        session.load();
        EXPECT_TRUE(QTest::qWaitFor([&] { return session.renderGeneration() >= 1; }, 10000));
        settle(session);
        return session;
    }

    EditSession& open(Photo* photo)
    {
        auto session = EditSession::make(photo, context.get());
        session->setUndoManager(&group);
        sessions.push_back(std::move(session));
        return *sessions.back();
    }

    static bool settle(EditSession& session, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return !session.isLoading() && !session.isRendering(); }, timeoutMs) &&
               (QTest::qWait(5), true);
    }

    std::string folderName;
    std::unique_ptr<CatalogContext> context;
    QUndoGroup group;
    std::vector<std::unique_ptr<EditSession>> sessions;
};

/// A mouse event sent straight to `widget` at `position`, with its global position.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPointF& position,
                      Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons buttons = Qt::LeftButton)
{
    // mapToGlobal rounds to whole points; fractions of a point matter to the drag threshold.
    const QPointF global = QPointF(widget->mapToGlobal(QPoint(0, 0))) + position;
    QMouseEvent event(type, position, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

/// Press at `from`, moves to each point of `path`, release at the last.
template <class Path>
void dragAlong(QWidget* widget, const QPointF& from, const Path& path)
{
    sendMouse(widget, QEvent::MouseButtonPress, from);
    QPointF last = from;
    for (const QPointF& p : path) {
        sendMouse(widget, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        last = p;
    }
    sendMouse(widget, QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
}

} // namespace kestrune::croptest
