// A catalog of its own in a temporary folder with the application model, for the context menu,
// the Info page and the rating editor: helpers add photo and album records, open a photo in the
// editor and lock the catalog from a second connection so that saves fail.
#pragma once

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/Reveal.hpp"

#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "CatalogWriteLock.hpp"

#include <filesystem>
#include <memory>

namespace kestrune::testing {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().remove("lastImportBatch");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(folder.isValid());
        LibraryPaths::ensure();
        storeFile = std::filesystem::path(folder.path().toStdString()) / "Catalog.store";
        context = CatalogContext::open(storeFile);
        model = std::make_unique<AppModel>();
        // No test starts a file manager: reveals are recorded.
        reveal::strategy() =
            reveal::Strategy{[this](const QList<QUrl>& items, std::function<void()>) { revealed << items; },
                             [this](const QUrl& folder) {
                                 openedFolders << folder;
                                 return true;
                             }};
    }

    void TearDown() override
    {
        unlock();
        reveal::resetStrategy();
        model.reset();
        QTest::qWait(1); // sessions closed last go with the next turn of the loop
        context.reset();
        QLocale::setDefault(QLocale::c());
        QSettings().remove("lastImportBatch");
    }

    /// A saved photo record whose original would be `Originals/<name>`.
    Photo* addPhoto(const QString& name = "a.jpg", bool trashed = false, std::int64_t size = 1)
    {
        auto* photo = context->insert(new Photo(Uuid::random(), name, "public.jpeg", false, size,
                                                QDateTime::currentDateTimeUtc(), name + QString::number(++count)));
        photo->setRelativePath(name);
        if (trashed)
            photo->setIsTrashed(true);
        context->save();
        return photo;
    }

    Album* addAlbum(const QString& name, std::int64_t position)
    {
        Album* album = context->insert(new Album(name, position));
        context->save();
        return album;
    }

    /// Shows the photos in the grid in this order and selects some of them.
    void showAndSelect(const QList<Photo*>& shown, const QList<Photo*>& selected)
    {
        std::vector<Uuid> ids;
        for (Photo* photo : shown)
            ids.push_back(photo->id());
        model->show(ids);
        AppModel::PhotoIDs selection;
        for (Photo* photo : selected)
            selection.insert(photo->id());
        model->setSelection(selection);
    }

    /// A photo open in the editor with a change not yet saved.
    Photo* editPhoto(const QString& name = "edit.jpg")
    {
        Photo* photo = addPhoto(name);
        model->openEditor(photo, context.get());
        if (EditSession* session = model->session())
            session->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
        return photo;
    }

    /// A second connection holds the write lock: every save fails until `unlock`.
    void lock() { writeLock.lock(storeFile); }
    void unlock() { writeLock.unlock(); }

    QTemporaryDir folder;
    std::filesystem::path storeFile;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    QList<QUrl> revealed;
    QList<QUrl> openedFolders;
    testsupport::CatalogWriteLock writeLock;
    int count = 0;
};

} // namespace kestrune::testing
