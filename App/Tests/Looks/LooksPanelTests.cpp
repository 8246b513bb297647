// The looks panel over a real catalog and looks library in the test library: what it shows with
// and without a session or selection, its search, the base key, selection by content, clicks
// that apply looks, "Save Current Edit as Look…", and following the store's changes; the look
// cells' keys and pictures, and the grid model under QAbstractItemModelTester.
#include "UI/Looks/LooksPanel.hpp"

#include "../Model/AppModelTestSupport.hpp"
#include "LooksTestSupport.hpp"

#include "Imaging/EditSession.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "UI/Looks/LookActions.hpp"
#include "UI/Looks/LookCell.hpp"
#include "UI/Looks/LookGridView.hpp"
#include "UI/Looks/LookThumbnailCache.hpp"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QMenu>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// An item without a value is the None cell, which has no identifier of its own and appears here as
// "none".
std::vector<std::string> ids(const std::vector<LookGridModel::Item>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item ? item->id : "none");
    return out;
}

std::vector<QString> titles(const LooksPanel& panel)
{
    std::vector<QString> out;
    for (const auto& group : panel.groups())
        out.push_back(group.title);
    return out;
}

// Every shown cell that is selected, by look identifier ("none" for the None cell), with repeats.
std::vector<std::string> selectedCells(LooksPanel& panel)
{
    std::vector<std::string> out;
    for (LookGridView* grid : panel.grids()) {
        const LookGridModel& model = grid->gridModel();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.data(model.index(row), LookCell::selectedRole).toBool())
                out.push_back(model.items()[static_cast<std::size_t>(row)]
                                  ? model.items()[static_cast<std::size_t>(row)]->id
                                  : "none");
    }
    return out;
}

} // namespace

// Holds one model and at most one panel per test. The order is fixed: the index goes before the
// model is made, the panel is made on demand after the model has its context, and the panel goes
// before the base class clears up.
class LooksPanelTest : public ModelActionTest {
protected:
    void SetUp() override
    {
        ModelActionTest::SetUp();
        // Each test starts from the built-in looks alone.
        std::error_code ignored;
        // This has to happen before makeModel(), so that the model finds no looks left by an
        // earlier test. The error code keeps a file that does not exist from throwing.
        std::filesystem::remove(LibraryPaths::luts() / "index.json", ignored);
        makeModel();
        model->setMainContext(context.get());
        model->setUndoManager(&undo);
    }

    void TearDown() override
    {
        // The panel was built on the model and the context, so it must be gone before the base
        // class takes them down.
        panel.reset();
        ModelActionTest::TearDown();
    }

    // The returned reference lasts until the next call or the end of the test, since the fixture
    // owns the panel.
    LooksPanel& makePanel()
    {
        panel = std::make_unique<LooksPanel>(*model, context.get());
        panel->resize(300, 700);
        panel->show();
        return *panel;
    }

    EditSession& openSession(Photo* photo)
    {
        model->openEditor(photo, context.get());
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
        // reference; EXPECT_TRUE records the failure instead.
        EXPECT_TRUE(model->session());
        return *model->session();
    }

    const LookAsset& stock(const std::string& category, int nth = 0) const
    {
        int seen = 0;
        for (const LookAsset& look : model->looks().assets())
            if (look.category == category && seen++ == nth)
                return look;
        // Throwing ends the test with a message when the library holds too few looks of the
        // category, instead of returning a reference to nothing.
        throw std::runtime_error("no such look");
    }

    QUndoGroup undo;
    std::unique_ptr<LooksPanel> panel;
};

TEST_F(LooksPanelTest, WithNothingSelectedItShowsTheHintTheSampleAndTheNoneCellSelected)
{
    LooksPanel& page = makePanel();
    EXPECT_TRUE(page.isHintShown());
    // The key is set at once, while the picture for it arrives later, which is why only the next
    // line waits.
    EXPECT_EQ(page.baseKey(), "none");
    EXPECT_TRUE(waitUntil([&] { return page.base().key == "sample"; }));
    EXPECT_EQ(page.currentRecipe(), EditRecipe());
    // The first group has no title and holds the None cell. Favorites and My Looks are absent
    // since neither has any looks yet.
    EXPECT_EQ(titles(page), (std::vector<QString>{"", "Natural", "Film", "Cinematic", "Soft", "Black & White"}));
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{"none"});
    EXPECT_EQ(page.groups().front().items.size(), 1u);
}

TEST_F(LooksPanelTest, SearchTrimsSpacesIgnoresCaseAndHidesFavorites)
{
    LooksPanel& page = makePanel();
    model->looks().toggleFavorite(stock("film"));
    // Index 0 is the untitled group of the None cell, so Favorites comes first among the titled
    // ones.
    EXPECT_EQ(titles(page)[1], "Favorites");

    page.searchField()->setText("  FiLm");
    for (const auto& group : page.groups())
        for (const auto& item : group.items) {
            if (item) {
                // The None cell is left out of the check: it has no name to match and stays
                // visible during every search.
                EXPECT_TRUE(lookDisplayName(*item).contains("film", Qt::CaseInsensitive)) << item->id;
            }
        }
    auto shownTitles = titles(page);
    EXPECT_EQ(shownTitles.front(), "");
    EXPECT_EQ(std::count(shownTitles.begin(), shownTitles.end(), "Favorites"), 0);
    EXPECT_EQ(std::count(shownTitles.begin(), shownTitles.end(), "Film"), 1);

    page.searchField()->setText("  ");
    shownTitles = titles(page);
    // Spaces alone match every look, yet Favorites stays hidden, so the text of the field decides
    // this before it is trimmed.
    EXPECT_EQ(std::count(shownTitles.begin(), shownTitles.end(), "Favorites"), 0);
    std::size_t shown = 0;
    for (const auto& group : page.groups())
        shown += group.items.size();
    // Every look appears once, plus the None cell. If Favorites were shown too, the favourite film
    // look would be counted twice.
    EXPECT_EQ(shown, model->looks().assets().size() + 1);

    page.searchField()->setText("no look is called this");
    ASSERT_EQ(page.groups().size(), 1u);
    EXPECT_EQ(ids(page.groups()[0].items), std::vector<std::string>{"none"});
}

TEST_F(LooksPanelTest, TheBaseKeyFollowsTheGridFirstSelectedPhotoAndTheDevelopSettings)
{
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    // Grid order b, a; as text the identifiers may sort either way, the key follows the grid.
    model->show({b->id(), a->id()});
    // The selection names a first and the grid shows b first, so a key taken from the order of the
    // selection would be wrong here.
    model->setSelection({a->id(), b->id()});
    LooksPanel& page = makePanel();
    EXPECT_EQ(page.baseKey(), b->id().toString());
    EXPECT_FALSE(page.isHintShown());
    ASSERT_TRUE(waitUntil([&] { return page.base().key == "thumb-" + b->id().toString(); }));
    EXPECT_EQ(page.base().width, 16);

    EditSession& session = openSession(a);
    ASSERT_TRUE(waitUntil([&] { return session.renderGeneration() >= 1; }));
    const std::string opened = page.baseKey();
    // An open session replaces the selected photo's plain identifier with a key that also carries
    // the develop settings, written as decimals.
    EXPECT_EQ(opened.rfind(a->id().toString() + "-true-0.0-0.0-0.0-true-", 0), 0u) << opened;
    ASSERT_TRUE(waitUntil([&] { return page.base().key.rfind(a->id().toString(), 0) == 0; }));

    session.apply("Contrast", [](EditRecipe& r) { r.contrast = 30; });
    // Contrast leaves the key alone, so moving it does not make the panel fetch a new base.
    EXPECT_EQ(page.baseKey(), opened);
    session.apply("Tint", [](EditRecipe& r) { r.tint = 12; });
    EXPECT_NE(page.baseKey(), opened);
    // Tint does belong to the base, so the key changes and shows 12 in its decimal form, "12.0".
    EXPECT_NE(page.baseKey().find("-12.0-"), std::string::npos);
}

TEST_F(LooksPanelTest, ABaseThatArrivesAfterTheKeyChangedAgainIsDropped)
{
    Photo* a = addPhoto("a.jpg");
    // This picture is 30 wide where the default one is 16, so the width below tells whose base
    // finally arrived.
    writeFile("b.jpg", 30, 20);
    Photo* b = addPhoto("b.jpg", false);
    model->show({a->id(), b->id()});
    LooksPanel& page = makePanel();
    model->setSelection({a->id()});
    // No event loop runs between the two selections, so the request for a is overtaken before its
    // answer can be handled.
    model->setSelection({b->id()});
    ASSERT_TRUE(waitUntil([&] { return page.base().key == "thumb-" + b->id().toString(); }));
    // The right base is already there; the extra time lets a late one for a arrive, which must not
    // replace it.
    QTest::qWait(100);
    EXPECT_EQ(page.base().key, "thumb-" + b->id().toString());
    EXPECT_EQ(page.base().width, 30);
    // Without a selection the cells go back to the sample picture at once.
    model->setSelection({});
    // There is no wait here on purpose: the sample needs no loading and must be in place when
    // setSelection() returns.
    EXPECT_EQ(page.base().key, "sample");
}

TEST_F(LooksPanelTest, SelectionIsByContentAndAClickIsOneChooseLookStep)
{
    Photo* photo = addPhoto("open.jpg");
    EditSession& session = openSession(photo);
    LooksPanel& page = makePanel();
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{"none"});

    // A copy, not a reference, because duplicating a look changes the list that stock() refers to.
    const LookAsset film = stock("film");
    const auto copy = model->looks().duplicate(film);
    ASSERT_TRUE(copy);
    const int steps = session.undoStack().count();
    page.choose(film);
    EXPECT_EQ(session.recipe().lutHash, film.cubeHash);
    EXPECT_EQ(session.recipe().lutAssetID, film.id);
    // The click sets the hash and the identifier together, and a single undo takes both back.
    EXPECT_EQ(session.undoStack().count(), steps + 1);
    EXPECT_EQ(session.undoStack().text(session.undoStack().count() - 1), "Choose Look");
    std::vector<std::string> selected = selectedCells(page);
    // Only membership matters here, so both lists are sorted and the order of the groups plays no
    // part.
    std::sort(selected.begin(), selected.end());
    std::vector<std::string> expected{film.id, copy->id};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(selected, expected);

    // A deleted look stays on the photo; only the copy that shares its cube stays selected.
    model->looks().remove(*copy);
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{film.id});
    EXPECT_EQ(session.recipe().lutHash, film.cubeHash);

    // No value stands for a click on the None cell, which takes the look off the photo.
    page.choose(std::nullopt);
    EXPECT_FALSE(session.recipe().lutHash);
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{"none"});
}

TEST_F(LooksPanelTest, AClickWithoutASessionPutsTheLookOnEverySelectedPhotoAndSaves)
{
    Photo* a = addPhoto("a.jpg");
    Photo* b = addPhoto("b.jpg");
    model->show({a->id(), b->id()});
    model->setSelection({a->id(), b->id()});
    LooksPanel& page = makePanel();
    const LookAsset soft = stock("soft");
    page.choose(soft);
    EXPECT_EQ(a->recipe().lutHash, soft.cubeHash);
    EXPECT_EQ(b->recipe().lutHash, soft.cubeHash);
    // The panel saves the context itself after writing both recipes, so the caller has nothing
    // left to save.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(page.currentRecipe().lutHash, soft.cubeHash);
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{soft.id});
}

TEST_F(LooksPanelTest, SaveCurrentEditIsOfferedForEditedPhotosAndAddsACustomLook)
{
    LooksPanel& page = makePanel();
    auto menuTexts = [&] {
        // The actions depend on the session at that moment, so the menu is brought up to date
        // before each reading.
        page.updateAddMenu();
        QStringList texts;
        for (QAction* action : page.addMenu()->actions())
            texts << action->text();
        return texts;
    };
    EXPECT_EQ(menuTexts(), (QStringList{"Learn from a Photo…", "Import LUT Files…"}));

    // The picture is written under a .jpg name and renamed, as the test needs a photo whose name
    // ends in .CR3: the saved look's name keeps that ending.
    writeFile("IMG_0042.CR3.jpg", 40, 30);
    std::filesystem::rename(folder() / "IMG_0042.CR3.jpg", folder() / "IMG_0042.CR3");
    Photo* photo = addPhoto("IMG_0042.CR3", false);
    EditSession& session = openSession(photo);
    // An open session is not enough: as long as the recipe has no edits, there is nothing to save
    // as a look.
    EXPECT_EQ(menuTexts(), (QStringList{"Learn from a Photo…", "Import LUT Files…"}));

    // Only the crop differs: the saved look changes no colour.
    session.apply("Crop", [](EditRecipe& r) { r.geometry.crop = Rect(0.1, 0.1, 0.5, 0.5); });
    EXPECT_EQ(menuTexts(), (QStringList{"Learn from a Photo…", "Import LUT Files…", "Save Current Edit as Look…"}));
    const std::size_t before = model->looks().assets().size();
    page.saveCurrentEdit();
    ASSERT_EQ(model->looks().assets().size(), before + 1);
    const LookAsset saved = model->looks().assets().back();
    EXPECT_EQ(saved.name, "IMG_0042.CR3 Look");
    EXPECT_EQ(saved.kind, LookAsset::Kind::custom);
    EXPECT_FALSE(saved.favorite);
    const auto cube = model->looks().cube(saved.cubeHash);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->size(), 33);
    // The hashes compare the cubes' contents. Equality with the identity cube of the same size
    // shows that the crop left no trace in the look.
    EXPECT_EQ(LookStore::hash(*cube), LookStore::hash(ardenhue::CubeLUT::identity(33)));
    // Neither applied nor selected; last in My Looks.
    EXPECT_FALSE(session.recipe().lutHash);
    const auto groups = page.groups();
    const auto mine = std::find_if(groups.begin(), groups.end(), [](const auto& g) { return g.title == "My Looks"; });
    ASSERT_NE(mine, groups.end());
    EXPECT_EQ(ids(mine->items).back(), saved.id);
    EXPECT_EQ(selectedCells(page), std::vector<std::string>{"none"});
}

TEST_F(LooksPanelTest, ThePanelFollowsRenameFavoriteAndDelete)
{
    LooksPanel& page = makePanel();
    const auto copy = model->looks().duplicate(stock("mono"));
    ASSERT_TRUE(copy);
    // Reads the groups anew on each call, so it sees the state after the latest change, and gives
    // an empty list when the group is not there.
    auto mine = [&]() -> std::vector<LookGridModel::Item> {
        for (const auto& group : page.groups())
            if (group.title == "My Looks")
                return group.items;
        return {};
    };
    ASSERT_EQ(mine().size(), 1u);
    model->looks().rename(*copy, "  Night Walk ");
    // The store trims the spaces around a new name before the panel shows it.
    EXPECT_EQ(mine().at(0)->name, "Night Walk");
    model->looks().toggleFavorite(*copy);
    EXPECT_EQ(titles(page)[1], "Favorites");
    // A favourite is listed in its own group as well as in Favorites, so deleting it has to clear
    // both.
    EXPECT_EQ(ids(page.groups()[1].items), std::vector<std::string>{copy->id});
    model->looks().remove(*copy);
    EXPECT_TRUE(mine().empty());
    EXPECT_NE(titles(page)[1], "Favorites");
}

TEST_F(LooksPanelTest, CellsAskForTheirPictureWhenPaintedAndKeepItAcrossANewRevision)
{
    LooksPanel& page = makePanel();
    ASSERT_TRUE(waitUntil([&] { return page.base().key == "sample"; }));
    LookGridModel& none = page.grids().front()->gridModel();
    const std::string key = none.taskKey(0);
    // Compares the end of the key only: "-none-" for the missing look and then the library's
    // revision, so revision 7 would end in "-none-7".
    EXPECT_EQ(key.substr(key.size() - std::string("-none-").size() - std::to_string(model->looks().revision()).size()),
              "-none-" + std::to_string(model->looks().revision()));
    // The first request starts the render and may return an empty image; the loop below asks again
    // until the picture is there.
    none.picture(0);
    ASSERT_TRUE(waitUntil([&] { return !none.picture(0).isNull(); }));
    const QImage first = none.picture(0);
    EXPECT_EQ(first.width(), LookPreview::sample().width);

    // Renaming another look raises the revision: a new key, the same picture meanwhile and after.
    const auto copy = model->looks().duplicate(stock("natural"));
    ASSERT_TRUE(copy);
    model->looks().rename(*copy, "Other");
    EXPECT_NE(none.taskKey(0), key);
    // Checked without waiting: a new key must not blank the cell while its picture is fetched
    // again.
    EXPECT_FALSE(none.picture(0).isNull());
    EXPECT_EQ(none.picture(0).constBits() == first.constBits() || none.picture(0) == first, true);
}

TEST(LookGridModel, PassesTheItemModelTester)
{
    LookThumbnailCache cache;
    // Returns blank pictures of the base's size, so the test depends on neither the baker nor the
    // shared cache.
    cache.setRenderer([](const LookThumbnailCache::Request& r) {
        return std::make_shared<const Bitmap8>(r.base.width, r.base.height);
    });
    LookGridModel model(nullptr, &cache);
    // The tester is attached before the first setItems() so that it watches each reset, and Fatal
    // stops the test at the first breach of the model's rules.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    LookAsset look;
    look.id = "A";
    look.name = "A look";
    look.cubeHash = "0123456789abcdef0123";
    look.favorite = true;
    look.targetSpecific = true;
    model.setItems({std::nullopt, look});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0)).toString(), "None");
    EXPECT_TRUE(model.data(model.index(1), LookCell::favoriteRole).toBool());
    EXPECT_TRUE(model.data(model.index(1), LookCell::matchedRole).toBool());
    EXPECT_EQ(model.data(model.index(1), Qt::ToolTipRole).toString(), "Matched to one photo");
    // A default recipe has no look, so the None cell counts as selected even before a context is
    // set.
    EXPECT_TRUE(model.data(model.index(0), LookCell::selectedRole).toBool());
    EditRecipe recipe;
    recipe.lutHash = look.cubeHash;
    model.setContext({LookPreview::sample(), recipe, false, 3});
    EXPECT_FALSE(model.data(model.index(0), LookCell::selectedRole).toBool());
    EXPECT_TRUE(model.data(model.index(1), LookCell::selectedRole).toBool());
    // picture(1) is what asks for the thumbnail. Nothing is pending at the start either, so the
    // count alone would prove nothing.
    EXPECT_TRUE(waitUntil([&] { return model.pendingCount() == 0 && !model.picture(1).isNull(); }));
    model.setItems({look});
    // The look moves from row 1 to row 0 here, so pictures must be kept by look and not by row.
    EXPECT_FALSE(model.picture(0).isNull()) << "a look that stays keeps its picture";
    model.setItems({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(LookCell, NamesAndKeys)
{
    LookAsset stockLook;
    stockLook.kind = LookAsset::Kind::stock;
    stockLook.id = "no-such-built-in-look";
    stockLook.name = "Stored Name";
    // A built-in look whose identifier is unknown falls back to the name stored with it.
    EXPECT_EQ(lookDisplayName(stockLook), "Stored Name");
    LookAsset custom;
    custom.name = "Mine / Yours";
    custom.cubeHash = "abc";
    EXPECT_EQ(lookDisplayName(custom), "Mine / Yours");
    EXPECT_EQ(LookCell::taskKey("base", "look-key", std::nullopt, 7), "base-look-key-none-7");
    EXPECT_EQ(LookCell::taskKey("base", "look-key", custom, 7), "base-look-key-abc-7");
    EXPECT_GT(LookCell::cellHeight(140), 100);
}

TEST(LookGridView, FitsAdaptiveColumnsAndItsRows)
{
    EXPECT_EQ(LookGridView::columns(100), 1);
    EXPECT_EQ(LookGridView::columns(245), 2);
    // One pixel less than 245 drops the second column. A width of 100 still gives one column, so
    // the count never reaches 0 and can be divided by.
    EXPECT_EQ(LookGridView::columns(244), 1);
    EXPECT_EQ(LookGridView::cellWidth(245), 112);
    // The view must not ask for more room than it has, or the last column would wrap onto a row
    // that the fitted height does not allow for.
    EXPECT_LE(LookGridView::columns(258) * LookGridView::gridWidth(258), 257);
    EXPECT_EQ(LookGridView::fittedHeight(0, 300), 0);
    // Five cells in two columns need three rows, the last one half empty. Each row counts its
    // spacing, the last one included.
    EXPECT_EQ(LookGridView::fittedHeight(5, 245), 3 * (LookCell::cellHeight(112) + LookGridView::rowSpacing));
}
