// The fixture of the curves, colour highlight and look tests: an edit session over a photo record
// in a catalog of its own below the test library, with the window's undo group. The photo's file
// is not needed: the recipe changes and their undo steps work before (and without) a decode.
#pragma once

#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"

#include <QDateTime>
#include <QSettings>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrune::testing {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryPaths::ensure();
        static std::atomic<int> counter{0};
        name = "curves-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        context = CatalogContext::open(LibraryPaths::root() / (name + ".store"));
        photo = context->insert(new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1,
                                          QDateTime::currentDateTimeUtc(), QString::fromStdString(name)));
        photo->setRelativePath(QString::fromStdString(name + "/a.jpg"));
        context->save();
        session = EditSession::make(photo, context.get());
        ASSERT_TRUE(session);
        session->setUndoManager(&group);
    }

    void TearDown() override
    {
        session.reset();
        context.reset();
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            std::filesystem::remove(LibraryPaths::root() / (name + suffix));
    }

    /// The recipe replaced without an undo step of its own (the steps are cleared).
    void start(const EditRecipe& recipe)
    {
        session->replace(recipe, "Setup");
        session->undoStack().clear();
    }

    std::string name;
    std::unique_ptr<CatalogContext> context;
    Photo* photo = nullptr;
    std::unique_ptr<EditSession> session;
    QUndoGroup group;
};

} // namespace kestrune::testing
