/*
 * Runs the grid's context menu against a real catalog and model and checks what it offers and what
 * its items do. A test builds a menu for one clicked photo, finds items by title, triggers them
 * and reads the outcome from the model, the photo records, the recorded reveals or the recorded
 * confirmations. Where records or the copied recipe change after a menu was built, the test calls
 * rebuild before it reads the items again.
 */
#include "InfoTestSupport.hpp"

#include "UI/Library/PhotoContextMenu.hpp"

#include <QAction>
#include <QMenu>

#include <vector>

namespace kestrune::testing {
namespace {

using MenuTest = LibraryTest;

/// The menu's items as their titles, "—" for dividers, a submenu's items in brackets.
QStringList layout(const QMenu& menu)
{
    // Recursion turns a submenu into one entry, such as "Rating [None, ★, …]", so a single list
    // comparison covers both levels.
    QStringList out;
    for (const QAction* item : menu.actions()) {
        if (item->isSeparator())
            out << "—";
        else if (item->menu())
            out << item->text() + " [" + layout(*item->menu()).join(", ") + "]";
        else
            out << item->text();
    }
    return out;
}

class MenuFixture : public MenuTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: addPhoto writes to the catalog and showAndSelect to the
        // model that it creates.
        MenuTest::SetUp();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
            photos << addPhoto(name);
        showAndSelect(photos, {photos[0], photos[1], photos[2]});
        // An anchor in the middle of the selection tells a kept anchor from one moved to the
        // clicked photo when photo 0 or 2 is clicked.
        model->setAnchorID(photos[1]->id());
    }

    std::unique_ptr<PhotoContextMenu> menuFor(Photo* photo)
    {
        // The callback takes the place of the grid's confirmation: it records the ids and deletes
        // nothing. It captures the fixture, so a menu must not outlive the test.
        return std::make_unique<PhotoContextMenu>(
            *model, *context, *photo, [this](std::vector<Uuid> ids) { confirmations.push_back(std::move(ids)); });
    }

    AppModel::PhotoIDs ids(std::initializer_list<int> indices) const
    {
        AppModel::PhotoIDs out;
        for (int i : indices)
            out.insert(photos[i]->id());
        return out;
    }

    QList<Photo*> photos;
    std::vector<std::vector<Uuid>> confirmations;
};

TEST_F(MenuFixture, ItemsInOrder)
{
    auto menu = menuFor(photos[0]);
    EXPECT_EQ(layout(*menu), (QStringList{"Edit", "—", "Rating [None, ★, ★★, ★★★, ★★★★, ★★★★★]", "Pick", "Reject",
                                          "Add to Favorites", "—", "Copy Adjustments", "Paste Adjustments",
                                          "Revert to Original", "—", "Rotate Left", "Rotate Right", "Duplicate", "—",
                                          "Export…", "Show in File Manager", "—", "Move to Recently Deleted"}));
    for (const QAction* item : menu->actions()) {
        EXPECT_TRUE(item->icon().isNull()) << item->text().toStdString();
        EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
    }
    EXPECT_TRUE(menu->action("Move to Recently Deleted")->property("destructive").toBool());

    // The titles follow the clicked photo, not the others.
    photos[0]->setFlag(1);
    photos[0]->setIsFavorite(true);
    // The neighbour is selected too and gets the opposite flag, which could change the titles if
    // the menu looked at the whole selection.
    photos[1]->setFlag(-1);
    menu->rebuild();
    EXPECT_NE(menu->action("Unflag"), nullptr);
    EXPECT_NE(menu->action("Reject"), nullptr);
    EXPECT_NE(menu->action("Remove from Favorites"), nullptr);
    photos[0]->setFlag(-1);
    menu->rebuild();
    EXPECT_NE(menu->action("Pick"), nullptr);
    EXPECT_NE(menu->action("Unreject"), nullptr);
}

TEST_F(MenuFixture, ActionsReachTheClickedPhotoOrTheWholeSelection)
{
    // The numbers are indices into photos. A click on "★★★" for photo 3, outside the selection,
    // narrows the selection to it, moves the anchor there and rates it alone. The same click on
    // photo 2, inside the selection, keeps the selection and anchor 1 and rates photos 0, 1 and 2.
    struct Case {
        const char* item;
        int clicked;
        AppModel::PhotoIDs expectedSelection;
        int expectedAnchor;
        std::vector<int> affected;
    };
    // Photos 0–2 are selected with photo 1 as anchor before each case; photo 3 is not.
    const Case cases[] = {
        {"★★★", 3, ids({3}), 3, {3}},     {"★★★", 2, ids({0, 1, 2}), 1, {0, 1, 2}},
        {"Reject", 3, ids({3}), 3, {3}},  {"Reject", 0, ids({0, 1, 2}), 1, {0, 1, 2}},
        {"Export…", 3, ids({3}), 3, {3}}, {"Export…", 2, ids({0, 1, 2}), 1, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // The cases share the same four photos, so a flag of -1 left by a Reject case would count
        // as affected in the next one.
        for (Photo* photo : photos) {
            photo->setRating(0);
            photo->setFlag(0);
        }
        // Saved here so that hasChanges after the trigger speaks for the menu action alone.
        context->save();
        model->setSelection(ids({0, 1, 2}));
        model->setAnchorID(photos[1]->id());
        model->setExportIDs({});
        model->setShowExportSheet(false);

        auto menu = menuFor(photos[c.clicked]);
        QAction* item = menu->action(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        item->trigger();
        const std::string label = std::string(c.item) + " on photo " + std::to_string(c.clicked);
        EXPECT_EQ(model->selection(), c.expectedSelection) << label;
        EXPECT_EQ(model->anchorID(), photos[c.expectedAnchor]->id()) << label;
        std::vector<int> affected;
        if (QString(c.item) == "Export…") {
            EXPECT_TRUE(model->showExportSheet()) << label;
            // The outer loop runs over the export ids, so affected keeps their order and the
            // comparison below checks the order as well as the members.
            for (const Uuid& id : model->exportIDs())
                for (int i = 0; i < photos.size(); ++i)
                    if (photos[i]->id() == id)
                        affected.push_back(i); // in the grid's order
        } else {
            // One condition serves the star and the Reject cases, because ratings and flags were
            // both reset to 0 above.
            for (int i = 0; i < photos.size(); ++i)
                if (photos[i]->rating() == 3 || photos[i]->flag() == -1)
                    affected.push_back(i);
            EXPECT_FALSE(context->hasChanges()) << label;
        }
        EXPECT_EQ(affected, c.affected) << label;
    }
}

TEST_F(MenuFixture, CopyAdjustmentsCopiesTheClickedPhotoAndKeepsTheAnchor)
{
    EditRecipe warm;
    warm.exposure = 0.7;
    photos[2]->setRecipe(warm);
    context->save();
    auto menu = menuFor(photos[2]);
    EXPECT_FALSE(menu->action("Paste Adjustments")->isEnabled()); // nothing copied yet
    menu->action("Copy Adjustments")->trigger();
    // Copying narrows the selection to the clicked photo even though it was part of a larger one,
    // while the anchor stays on photo 1, now outside the selection.
    EXPECT_EQ(model->selection(), ids({2}));
    EXPECT_EQ(model->anchorID(), photos[1]->id());
    ASSERT_TRUE(model->copiedRecipe().has_value());
    EXPECT_EQ(model->copiedRecipe()->exposure, 0.7);
    menu->rebuild();
    EXPECT_TRUE(menu->action("Paste Adjustments")->isEnabled());
}

TEST_F(MenuFixture, RevertFollowsTheClickedPhotoOnly)
{
    EditRecipe edited;
    edited.exposure = 1;
    photos[1]->setRecipe(edited);
    context->save();
    auto unedited = menuFor(photos[0]);
    EXPECT_FALSE(unedited->action("Revert to Original")->isEnabled()); // although photo 1 is edited
    auto editedMenu = menuFor(photos[1]);
    ASSERT_TRUE(editedMenu->action("Revert to Original")->isEnabled());
    editedMenu->action("Revert to Original")->trigger();
    EXPECT_FALSE(photos[1]->isEdited());
}

TEST_F(MenuFixture, EditOpensWithoutEnsureSelected)
{
    auto menu = menuFor(photos[3]);
    menu->action("Edit")->trigger();
    EXPECT_EQ(model->editingID(), photos[3]->id());
    EXPECT_EQ(model->selection(), ids({3})); // the editor's own doing
    EXPECT_EQ(model->anchorID(), photos[3]->id());
}

TEST_F(MenuFixture, ShowInFileManagerRevealsTheClickedPhotoAlone)
{
    auto menu = menuFor(photos[1]);
    menu->action("Show in File Manager")->trigger();
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed.front().toLocalFile().toStdString(), (LibraryPaths::originals() / "b.jpg").string());
    EXPECT_EQ(model->selection(), ids({0, 1, 2}));

    // Without a relative path there is no file to show: the count stays at 1 from the first reveal
    // and no folder is opened instead.
    photos[3]->setRelativePath(std::nullopt);
    menuFor(photos[3])->action("Show in File Manager")->trigger();
    EXPECT_EQ(revealed.size(), 1);
    EXPECT_TRUE(openedFolders.isEmpty());
}

TEST_F(MenuFixture, ATrashedPhotoOffersRestoreAndDeletePermanently)
{
    Photo* gone = addPhoto("gone.jpg", true);
    Photo* alsoGone = addPhoto("also.jpg", true);
    model->show({gone->id(), alsoGone->id()});
    model->setSelection({gone->id(), alsoGone->id()});

    auto menu = menuFor(alsoGone);
    EXPECT_EQ(layout(*menu), (QStringList{"Restore", "Delete Permanently…"}));
    EXPECT_TRUE(menu->action("Delete Permanently…")->property("destructive").toBool());
    menu->action("Delete Permanently…")->trigger();
    ASSERT_EQ(confirmations.size(), 1u);
    // The ids come in the order shown, gone first, although alsoGone was the photo clicked.
    EXPECT_EQ(confirmations[0], (std::vector<Uuid>{gone->id(), alsoGone->id()}));
    EXPECT_FALSE(gone->isDeleted()); // only the grid's confirmation deletes
    EXPECT_FALSE(alsoGone->isDeleted());

    // An unselected trashed photo: the confirmation is for it alone.
    model->setSelection({gone->id()});
    // The temporary menu lives until the end of the full expression, so the action has finished
    // before the menu is destroyed.
    menuFor(alsoGone)->action("Delete Permanently…")->trigger();
    ASSERT_EQ(confirmations.size(), 2u);
    EXPECT_EQ(confirmations[1], std::vector<Uuid>{alsoGone->id()});
    EXPECT_EQ(model->anchorID(), alsoGone->id());

    menuFor(alsoGone)->action("Restore")->trigger();
    EXPECT_FALSE(alsoGone->isTrashed());
    EXPECT_TRUE(gone->isTrashed());
    EXPECT_TRUE(model->selection().empty());
}

} // namespace
} // namespace kestrune::testing
