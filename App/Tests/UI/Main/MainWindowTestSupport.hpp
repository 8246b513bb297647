// A main window over a catalog of its own in a temporary folder: the model, the catalog context,
// the main view with its commands and a router of the test's own, and helpers that add photo and
// album records and lock the catalog from a second connection.
#pragma once

#include "CatalogWriteLock.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/MainView.hpp"
#include "UI/MainWindow.hpp"

#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>


#include <filesystem>
#include <memory>

namespace kestrune::testing {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings().remove("lastImportBatch");
        ASSERT_TRUE(folder.isValid());
        LibraryPaths::ensure();
        storeFile = std::filesystem::path(folder.path().toStdString()) / "Catalog.store";
        context = CatalogContext::open(storeFile);
        model = std::make_unique<AppModel>();
    }

    void TearDown() override
    {
        unlock();
        window.reset();
        model.reset();
        QTest::qWait(1); // sessions closed last go with the next turn of the loop
        context.reset();
        QSettings().remove("lastImportBatch");
    }

    /// The window with its view and commands, shown (the view's appear steps run).
    void makeWindow(bool show = true)
    {
        window = std::make_unique<MainWindow>();
        view = new MainView(*model, context.get(), window->undoGroup(), router);
        commands = new AppCommands(*model, window->menuBar(), window->undoGroup(), window.get());
        commands->setWindowContext(context.get());
        window->setCentralWidget(view);
        if (show)
            window->show();
    }

    Photo* addPhoto(const QString& name = "a.jpg", bool trashed = false)
    {
        auto* photo = context->insert(
            new Photo(Uuid::random(), name, "public.jpeg", false, 1, QDateTime::currentDateTimeUtc(), name));
        photo->setRelativePath(name);
        if (trashed)
            photo->setIsTrashed(true);
        return photo;
    }

    Album* addAlbum(const QString& name, std::int64_t position) { return context->insert(new Album(name, position)); }

    /// A photo open in the editor with a change not yet saved.
    Photo* editPhoto(const QString& name = "edit.jpg")
    {
        Photo* photo = addPhoto(name);
        context->save();
        model->openEditor(photo, context.get());
        model->session()->apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
        return photo;
    }

    /// A second connection holds the write lock: every save fails until `unlock`.
    void lock() { writeLock.lock(storeFile); }
    void unlock() { writeLock.unlock(); }

    QTemporaryDir folder;
    std::filesystem::path storeFile;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MainWindow> window;
    MainView* view = nullptr;
    AppCommands* commands = nullptr;
    OpenRouter router;
    testsupport::CatalogWriteLock writeLock;
};

} // namespace kestrune::testing
