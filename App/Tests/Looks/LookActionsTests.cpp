// The look actions over a real looks library: the menus of built-in and user looks, the
// favourites item, the "Rename Look" dialog and the "Delete this look?" confirmation, and
// exporting a look as a .cube file through a replaced save panel.
#include "UI/Looks/LookActions.hpp"

#include "../Model/AppModelTestSupport.hpp"
#include "LooksTestSupport.hpp"

#include "LUT/LookStore.hpp"
#include "UI/Looks/ExportCube.hpp"
#include "UI/Looks/LookCell.hpp"

#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Separators are written as a dash, so one list comparison checks the items, their order and where
// the separators stand.
QStringList texts(const QMenu& menu)
{
    QStringList out;
    for (QAction* action : menu.actions())
        out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

// Matches the whole text, including the ellipsis character, and gives nullptr when no action has
// it.
QAction* item(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A file that can't be opened gives an empty string, not an error.
std::string readAll(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Each test gets a fresh model, a host widget and the actions under test. Failures that the looks
// library reports are collected in errors as worded messages, so a test can check both that one
// was reported and that none was.
class LookActionsTest : public ModelActionTest {
protected:
    void SetUp() override
    {
        ModelActionTest::SetUp();
        std::error_code ignored;
        // Removed before makeModel so that the model doesn't start from an index left by an
        // earlier test. The error_code overload keeps a file that isn't there from throwing.
        std::filesystem::remove(LibraryPaths::luts() / "index.json", ignored);
        makeModel();
        host = std::make_unique<QWidget>();
        actions = std::make_unique<LookActions>(*model, host.get());
        errors.clear();
        model->looks().onError = [this](const std::exception& error) {
            errors.push_back(LookFileError::message(error));
        };
        // The panel function is shared beyond this fixture and the export tests overwrite it, so
        // the current one is kept for TearDown to put back.
        savedPanel = cubeexport::panel();
    }

    void TearDown() override
    {
        // The replacement panels capture locals of the test body by reference, and those are gone
        // by now, so the saved function must return before anything else can call it. The actions
        // go next, ahead of the host widget they were given and the model they refer to.
        cubeexport::panel() = savedPanel;
        actions.reset();
        host.reset();
        ModelActionTest::TearDown();
    }

    // Relies on the library listing at least three looks, with a built-in one in third place.
    const LookAsset& builtIn() const { return model->looks().assets().at(2); }
    // A user look is made by duplicating a built-in one, which gives it the custom kind and the
    // same cube hash.
    LookAsset userLook()
    {
        auto copy = model->looks().duplicate(builtIn());
        EXPECT_TRUE(copy);
        return *copy;
    }
    // Looks the asset up again by id, so a test sees what the library holds now and not its own
    // earlier copy. The result is empty once the look has been deleted.
    std::optional<LookAsset> stored(const std::string& id) const
    {
        return model->looks().asset(std::optional<std::string>(id));
    }

    std::unique_ptr<QWidget> host;
    std::unique_ptr<LookActions> actions;
    std::vector<QString> errors;
    cubeexport::SavePanel savedPanel;
};

TEST_F(LookActionsTest, BuiltInLooksHaveFourItemsAndUserLooksSix)
{
    QMenu stockMenu;
    actions->fill(stockMenu, builtIn());
    EXPECT_EQ(texts(stockMenu), (QStringList{"Add to Favorites", "Edit Look…", "Duplicate", "Export as .cube…"}));

    QMenu userMenu;
    const LookAsset look = userLook();
    actions->fill(userMenu, look);
    // Six actions and one separator make seven entries. The separator sets the destructive item
    // apart from the rest.
    EXPECT_EQ(texts(userMenu), (QStringList{"Add to Favorites", "Edit Look…", "Duplicate", "Rename…",
                                            "Export as .cube…", "—", "Delete…"}));
    EXPECT_TRUE(item(userMenu, "Delete…")->property("destructive").toBool());
}

TEST_F(LookActionsTest, TheFavouritesItemFlipsAndEditAndDuplicateAct)
{
    const LookAsset look = builtIn();
    {
        QMenu menu;
        actions->fill(menu, look);
        item(menu, "Add to Favorites")->trigger();
    }
    ASSERT_TRUE(stored(look.id)->favorite);
    {
        QMenu menu;
        // The menu is filled again from the stored look, because the item's wording follows the
        // favorite state of the asset passed in.
        actions->fill(menu, *stored(look.id));
        ASSERT_TRUE(item(menu, "Remove from Favorites"));
        item(menu, "Remove from Favorites")->trigger();
    }
    // The whole asset is compared, so adding and removing the favorite must leave every compared
    // field as it was.
    EXPECT_EQ(*stored(look.id), look);

    QMenu menu;
    actions->fill(menu, look);
    item(menu, "Edit Look…")->trigger();
    EXPECT_EQ(model->editingLook(), look);
    const std::size_t before = model->looks().assets().size();
    item(menu, "Duplicate")->trigger();
    ASSERT_EQ(model->looks().assets().size(), before + 1);
    // The duplicate is appended, so it is the last asset. It shares the cube hash of its source,
    // so both looks refer to the same cube.
    const LookAsset copy = model->looks().assets().back();
    EXPECT_EQ(copy.kind, LookAsset::Kind::custom);
    EXPECT_EQ(QString::fromStdString(copy.name), lookDisplayName(look) + " Copy");
    EXPECT_EQ(copy.cubeHash, look.cubeHash);
}

TEST_F(LookActionsTest, TheRenameDialogIsPrefilledTrimsAndCancels)
{
    const LookAsset look = userLook();
    QMenu menu;
    actions->fill(menu, look);
    item(menu, "Rename…")->trigger();
    ASSERT_TRUE(actions->renameDialog());
    EXPECT_EQ(actions->renameDialog()->windowTitle(), "Rename Look");
    EXPECT_EQ(actions->renameField()->text(), QString::fromStdString(look.name));
    EXPECT_EQ(actions->renaming(), look);

    // The return after the click leaves the lambda, so FAIL is reached only when no button has
    // that text. FAIL ends just the lambda, and the test goes on after it.
    auto press = [&](const QString& text) {
        for (QPushButton* button : actions->renameDialog()->findChildren<QPushButton*>())
            if (button->text() == text)
                return button->click();
        FAIL() << "no button " << text.toStdString();
    };
    // Trimming the padding gives back the old name, so the dialog closes and the stored name stays
    // the same.
    actions->renameField()->setText("   " + QString::fromStdString(look.name) + "  ");
    press("Rename");
    EXPECT_FALSE(actions->renaming());
    EXPECT_EQ(stored(look.id)->name, look.name);

    actions->beginRename(*stored(look.id));
    // Only spaces trim to nothing. The look then keeps its name, and no error is reported.
    actions->renameField()->setText("   ");
    press("Rename");
    EXPECT_EQ(stored(look.id)->name, look.name);
    EXPECT_TRUE(errors.empty());

    actions->beginRename(*stored(look.id));
    // The new name is valid here, so only Cancel can be what keeps it from being stored.
    actions->renameField()->setText("Dusk");
    press("Cancel");
    EXPECT_FALSE(actions->renaming());
    EXPECT_EQ(stored(look.id)->name, look.name);

    actions->beginRename(*stored(look.id));
    actions->renameField()->setText("Dusk");
    press("Rename");
    EXPECT_EQ(stored(look.id)->name, "Dusk");
}

TEST_F(LookActionsTest, DeleteAsksFirstAndOnlyDeleteLookDeletes)
{
    const LookAsset look = userLook();
    QMenu menu;
    actions->fill(menu, look);
    item(menu, "Delete…")->trigger();
    ASSERT_TRUE(actions->deleteBox());
    EXPECT_EQ(actions->deleteBox()->text(), "Delete this look?");
    EXPECT_EQ(actions->deleteBox()->informativeText(), "Photos already using it keep their look.");
    // Opening the box must not delete anything yet, so the look is still stored while the question
    // is showing.
    EXPECT_TRUE(stored(look.id));
    actions->deleteBox()->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(actions->deleting());
    EXPECT_TRUE(stored(look.id));

    actions->beginDelete(look);
    // This button is found by its label, unlike Cancel, which is a standard button and can be
    // fetched by its enum value.
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : actions->deleteBox()->buttons())
        if (button->text() == "Delete Look")
            remove = button;
    ASSERT_TRUE(remove);
    EXPECT_EQ(actions->deleteBox()->buttonRole(remove), QMessageBox::DestructiveRole);
    remove->click();
    EXPECT_FALSE(stored(look.id));
    EXPECT_FALSE(actions->deleting());
    // The cube file stays for the photos that use it.
    EXPECT_TRUE(model->looks().cube(look.cubeHash));
}

TEST_F(LookActionsTest, ExportSuggestsTheDisplayNameAndWritesOrReplacesTheFile)
{
    const LookAsset look = builtIn();
    QString suggested;
    const std::filesystem::path target = folder() / "exported.cube";
    // Stands in for the save panel: it records the suggested name and answers with the target at
    // once, so no dialog waits for input.
    cubeexport::panel() = [&](QWidget*, const QString& name) -> std::optional<std::filesystem::path> {
        suggested = name;
        return target;
    };
    {
        // The target already exists, so the export has to replace its content. The temporary
        // stream closes at the end of the statement, which puts the old text on disk before the
        // export runs.
        std::ofstream(target) << "an older file";
    }
    QMenu menu;
    actions->fill(menu, look);
    item(menu, "Export as .cube…")->trigger();
    EXPECT_EQ(suggested, lookDisplayName(look) + ".cube");
    const std::string text = readAll(target);
    EXPECT_NE(text.find("TITLE \"" + lookDisplayName(look).toStdString() + "\""), std::string::npos)
        << text.substr(0, 200);
    EXPECT_NE(text.find("Exported from Kestrune"), std::string::npos);
    EXPECT_EQ(text.find("an older file"), std::string::npos);
    EXPECT_TRUE(errors.empty());

    // A slash would be read as a folder separator in a file name, so "Day / Night" is suggested as
    // "Day - Night.cube".
    LookAsset slashed = look;
    slashed.kind = LookAsset::Kind::custom;
    slashed.name = "Day / Night";
    EXPECT_EQ(cubeexport::suggestedName(slashed), "Day - Night.cube");
}

TEST_F(LookActionsTest, CancellingWritesNothingAndAMissingCubeIsReported)
{
    // The counter shows that the panel was really asked, so the empty error list comes from the
    // cancelled choice and not from an export that never started.
    int asked = 0;
    cubeexport::panel() = [&](QWidget*, const QString&) -> std::optional<std::filesystem::path> {
        ++asked;
        return std::nullopt;
    };
    exportCube(builtIn(), model->looks());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(errors.empty());

    const std::filesystem::path target = folder() / "missing.cube";
    cubeexport::panel() = [&](QWidget*, const QString&) -> std::optional<std::filesystem::path> { return target; };
    // This asset is built by hand and never added to the library. The panel does return a path, so
    // the export gets past the choice of file and fails on the cube: one error arrives through
    // onError, and no file is left at the target.
    LookAsset missing;
    missing.id = "X";
    missing.name = "Gone";
    missing.cubeHash = "00000000000000000000";
    exportCube(missing, model->looks());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The look’s file is missing.");
    EXPECT_FALSE(std::filesystem::exists(target));
}
