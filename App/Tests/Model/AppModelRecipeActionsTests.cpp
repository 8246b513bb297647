// The model's recipe actions: on stored recipes while browsing, and through a real edit session
// (with the window's undo group) in the editor.
#include "AppModelTestSupport.hpp"

#include "LUT/StockLookNames.hpp"

#include <QSignalSpy>
#include <QUndoGroup>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Runs the same recipe actions along two paths: on stored recipes of the selected photos, and
// through an open edit session. Tests of the first path save recipes, call the action and read the
// records back, along with the edit version and the thumbnail epoch. Tests of the second path
// connect the undo group to the model before they open a photo, then read the session's recipe and
// the name and number of undo steps. Decoding and suggestions arrive through the event loop, so
// those tests wait for them instead of checking at once.
class RecipeActionsTests : public ModelActionTest {
protected:
    AppModel& makeEditingModel()
    {
        AppModel& m = makeModel();
        m.setUndoManager(&group);
        return m;
    }
    // Opens the photo and waits for its preview source.
    EditSession& open(AppModel& m, Photo* photo)
    {
        m.openEditor(photo, context.get());
        EditSession* session = m.session();
        EXPECT_TRUE(session);
        // Waiting runs the event loop, which the preview source needs in order to arrive; it gives
        // up after five seconds. The returned reference is good only while the editor stays open.
        EXPECT_TRUE(QTest::qWaitFor([&] { return session->source() != nullptr; }, 5000));
        return *session;
    }
    static Geometry cropped()
    {
        Geometry g;
        // Off centre and not square, so that a left turn and a right turn give different
        // rectangles.
        g.crop = Rect{0.1, 0.2, 0.5, 0.4};
        return g;
    }

    QUndoGroup group;
};

void expectCrop(const Rect& r, double x, double y, double w, double h)
{
    // Turning a crop computes values such as 1 - 0.2 - 0.4, which need not be exact in floating
    // point.
    EXPECT_NEAR(r.origin.x, x, 1e-12);
    EXPECT_NEAR(r.origin.y, y, 1e-12);
    EXPECT_NEAR(r.size.width, w, 1e-12);
    EXPECT_NEAR(r.size.height, h, 1e-12);
}

} // namespace

// MARK: Rotate

TEST_F(RecipeActionsTests, RotatingStoredRecipesTurnsCropAndAspect)
{
    AppModel& m = makeModel();
    Photo* a = addPhoto("a.jpg");
    struct Case {
        int quarters;
        Rect crop;
        std::int64_t turns;
    };
    // A right turn takes x = 1 - 0.2 - 0.4 = 0.4 and y = 0.1; a left turn takes x = 0.2 and y = 1
    // - 0.1 - 0.5 = 0.4. Both swap width and height. Turns are stored from 0 to 3, so one to the
    // left becomes 3 and four become 0.
    const Case cases[] = {
        {-1, {0.2, 0.4, 0.4, 0.5}, 3},
        {1, {0.4, 0.1, 0.4, 0.5}, 1},
        {4, {0.1, 0.2, 0.5, 0.4}, 0}, // written back all the same
    };
    for (const Case& c : cases) {
        EditRecipe start;
        start.geometry = cropped();
        start.geometry.aspect = 1.5;
        // Every case starts again from the unturned recipe, so the turns do not add up across the
        // loop.
        a->setRecipe(start);
        context->save();
        m.setSelection({a->id()});
        // Read after the recipe is stored, since storing it raises the version too.
        const std::int64_t version = a->editVersion();
        const std::int64_t epoch = m.thumbnailEpoch();
        m.rotate(c.quarters, *context);
        const Geometry g = a->recipe().geometry;
        expectCrop(g.crop, c.crop.origin.x, c.crop.origin.y, c.crop.size.width, c.crop.size.height);
        EXPECT_EQ(g.quarterTurns, c.turns);
        // An odd number of quarters inverts the aspect, 1.5 to 2/3. For -1 the remainder is -1,
        // which still counts as true.
        EXPECT_NEAR(*g.aspect, c.quarters % 2 ? 2.0 / 3.0 : 1.5, 1e-12);
        EXPECT_EQ(a->editVersion(), version + 1);
        EXPECT_EQ(m.thumbnailEpoch(), epoch + 1);
        EXPECT_FALSE(context->hasChanges());
    }
}

TEST_F(RecipeActionsTests, RotatingInTheEditorIsOneStepAndWhileCroppingOnlyTheDraftTurns)
{
    AppModel& m = makeEditingModel();
    Photo* a = addPhoto("a.jpg");
    EditSession& session = open(m, a);
    m.rotate(1, *context);
    EXPECT_EQ(session.recipe().geometry.quarterTurns, 1);
    EXPECT_EQ(group.undoText(), "Rotate Right");
    m.rotate(-1, *context);
    EXPECT_EQ(group.undoText(), "Rotate Left");
    // The two turns cancel out, yet they stay two separate steps.
    EXPECT_EQ(session.undoStack().count(), 2);

    session.beginCrop();
    // While the crop is open a turn goes to the draft, so the recipe and the undo stack must stay
    // as they are here.
    const EditRecipe before = session.recipe();
    m.rotate(1, *context);
    EXPECT_EQ(session.cropDraft().quarterTurns, 1);
    EXPECT_EQ(session.recipe(), before);
    EXPECT_EQ(session.undoStack().count(), 2);
    // Even an explicit save writes the recipe without the draft. It holds 0 turns, since the right
    // and left turns above cancelled out.
    ASSERT_TRUE(session.saveNow());
    EXPECT_EQ(a->recipe().geometry.quarterTurns, 0); // until the crop is committed
    session.commitCrop();
    EXPECT_EQ(session.recipe().geometry.quarterTurns, 1);
}

// MARK: Copy, paste, revert

TEST_F(RecipeActionsTests, PastingKeepsEachTargetsGeometry)
{
    AppModel& m = makeModel();
    Photo* source = addPhoto("source.jpg");
    Photo* target = addPhoto("target.jpg");
    Photo* plain = addPhoto("plain.jpg");
    EditRecipe copied;
    copied.exposure = 0.8;
    copied.lutHash = "0123456789abcdef0123";
    copied.lutName = "Look";
    copied.lutIntensity = 40;
    // Copying keeps this value on the clipboard, but pasting must not carry it over to the
    // targets.
    copied.geometry.straighten = 5;
    source->setRecipe(copied);
    EditRecipe own;
    own.contrast = 30;
    own.geometry = cropped();
    own.geometry.quarterTurns = 1;
    target->setRecipe(own);
    context->save();

    // The selection is a set of ids without a grid order of its own, so the order given here
    // decides which photo is copied.
    m.show({source->id(), target->id(), plain->id()});
    m.setSelection({source->id(), target->id()});
    m.copyAdjustments(*context);
    ASSERT_EQ(m.copiedRecipe(), copied); // the first in the grid's order
    m.setSelection({target->id(), plain->id()});
    m.pasteAdjustments(*context);
    EditRecipe expected = copied;
    expected.geometry = own.geometry;
    EXPECT_EQ(target->recipe(), expected);
    // This photo had no recipe before, so it keeps the default geometry and not the source's
    // straightening.
    expected.geometry = Geometry();
    EXPECT_EQ(plain->recipe(), expected);
    EXPECT_FALSE(context->hasChanges());

    // Copying with nothing acted on empties the clipboard; pasting then does nothing.
    m.setSelection({});
    m.copyAdjustments(*context);
    EXPECT_FALSE(m.copiedRecipe());
    m.setSelection({plain->id()});
    // An unchanged version shows that the paste did not even write the same recipe back.
    const std::int64_t version = plain->editVersion();
    m.pasteAdjustments(*context);
    EXPECT_EQ(plain->editVersion(), version);
}

TEST_F(RecipeActionsTests, PasteAndRevertInTheEditorAreSingleSteps)
{
    AppModel& m = makeEditingModel();
    Photo* a = addPhoto("a.jpg");
    EditRecipe own;
    own.geometry = cropped();
    a->setRecipe(own);
    context->save();
    EditSession& session = open(m, a);

    // Copy and paste in place change nothing, so no step.
    m.copyAdjustments(*context);
    m.pasteAdjustments(*context);
    EXPECT_EQ(session.undoStack().count(), 0);

    EditRecipe clip;
    clip.saturation = 25;
    // The clipboard is set directly, with no crop in it, so a paste that took over the geometry
    // would lose the photo's own.
    m.setCopiedRecipe(clip);
    m.pasteAdjustments(*context);
    EXPECT_EQ(group.undoText(), "Paste Adjustments");
    EXPECT_EQ(session.recipe().saturation, 25);
    EXPECT_EQ(session.recipe().geometry, own.geometry);
    group.undo();
    EXPECT_EQ(session.recipe(), own);

    m.revertToOriginal(*context);
    EXPECT_EQ(group.undoText(), "Revert to Original");
    EXPECT_EQ(session.recipe(), EditRecipe()); // the crop goes too
    // The paste was undone, and pushing the revert dropped it from the stack, so one step remains
    // and not two.
    EXPECT_EQ(session.undoStack().count(), 1);
}

TEST_F(RecipeActionsTests, RevertingThreePhotosLeavesThemUnedited)
{
    AppModel& m = makeModel();
    Photo* p[3] = {addPhoto("a.jpg"), addPhoto("b.jpg"), addPhoto("c.jpg")};
    EditRecipe edit;
    edit.geometry = cropped();
    edit.vibrance = 12;
    for (Photo* photo : p)
        photo->setRecipe(edit);
    context->save();
    m.setSelection({p[0]->id(), p[1]->id(), p[2]->id()});
    m.revertToOriginal(*context);
    for (Photo* photo : p) {
        EXPECT_FALSE(photo->isEdited());
        EXPECT_FALSE(photo->editDate());
        // Storing the recipe made it version 1 and reverting made it 2. The photos count as
        // unedited again, but the version does not go back.
        EXPECT_EQ(photo->editVersion(), 2);
    }
    // One step of the epoch for each of the three photos.
    EXPECT_EQ(m.thumbnailEpoch(), 3);
    EXPECT_FALSE(context->hasChanges());
}

// MARK: Looks

TEST_F(RecipeActionsTests, ChoosingAndRemovingLooksFollowsTheStrengthRules)
{
    AppModel& m = makeModel();
    const LookAsset stock = m.looks().stock().at(3);
    // The imported look shares the stock look's cube, whose file exists by the time this look is
    // applied.
    LookAsset imported = stock;
    imported.id = "IMPORTED";
    imported.name = "My Look";
    imported.kind = LookAsset::Kind::imported;
    Photo* zero = addPhoto("zero.jpg");
    Photo* sixty = addPhoto("sixty.jpg");
    EditRecipe r;
    // The two strengths cover both sides of the rule: choosing a look raises 0 to 100, since a
    // look at 0 would not show, and leaves 60 alone.
    r.lutIntensity = 0;
    zero->setRecipe(r);
    r.lutIntensity = 60;
    sixty->setRecipe(r);
    context->save();
    m.setSelection({zero->id(), sixty->id()});

    m.applyLook(stock, *context);
    EXPECT_TRUE(fs::exists(LibraryPaths::luts() / "Cubes" / (stock.cubeHash + ".cube")));
    EXPECT_EQ(zero->recipe().lutIntensity, 100);
    EXPECT_EQ(sixty->recipe().lutIntensity, 60);
    EXPECT_EQ(sixty->recipe().lutHash, stock.cubeHash);
    EXPECT_EQ(sixty->recipe().lutAssetID, stock.id);
    // For a stock look the recipe stores the name that the lookup returns for its id. An imported
    // look, below, keeps the name it was given.
    EXPECT_EQ(sixty->recipe().lutName,
              StockLookNames::name(stock.id, QString::fromStdString(stock.name)).toStdString());

    m.applyLook(imported, *context);
    EXPECT_EQ(sixty->recipe().lutName, "My Look");

    // Removing the look keeps the strength, 0 included.
    m.setSelection({zero->id()});
    // Choosing a look raised this photo's strength to 100, so it is set to 0 again, with a look in
    // place, before the removal is tried.
    r.lutIntensity = 0;
    r.lutHash = stock.cubeHash;
    zero->setRecipe(r);
    m.setSelection({zero->id(), sixty->id()});
    m.applyLook(std::nullopt, *context);
    for (Photo* photo : {zero, sixty}) {
        const EditRecipe now = photo->recipe();
        EXPECT_FALSE(now.lutHash || now.lutAssetID || now.lutName);
    }
    EXPECT_EQ(zero->recipe().lutIntensity, 0);
    EXPECT_EQ(sixty->recipe().lutIntensity, 60);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(m.alert());

    // A cube file that exists is not written again.
    const fs::path cube = LibraryPaths::luts() / "Cubes" / (stock.cubeHash + ".cube");
    const auto written = fs::last_write_time(cube);
    // Moved back by an hour, so that writing the file again would show as a clearly newer time.
    fs::last_write_time(cube, written - std::chrono::hours(1));
    m.applyLook(stock, *context);
    EXPECT_EQ(fs::last_write_time(cube), written - std::chrono::hours(1));
}

TEST_F(RecipeActionsTests, LookTargetsAndAMissingCube)
{
    AppModel& m = makeModel();
    Photo* kept = addPhoto("kept.jpg");
    Photo* trashed = addPhoto("trashed.jpg");
    trashed->setIsTrashed(true);
    context->save();
    EXPECT_FALSE(m.hasLookTargets());
    // There is no selection and no editor here, so these ids supply the targets. The trashed photo
    // is among them but is left out of the result.
    m.setLooksTargets({kept->id(), trashed->id()});
    EXPECT_TRUE(m.hasLookTargets());
    EXPECT_EQ(m.lookTargets(*context), QList<Photo*>{kept});

    const LookAsset stock = m.looks().stock().front();
    m.applyLook(stock, *context);
    EXPECT_EQ(kept->recipe().lutHash, stock.cubeHash);
    EXPECT_FALSE(trashed->isEdited());

    // A selection wins over the looks targets.
    m.setSelection({trashed->id()});
    // A trashed photo that is selected outright does count as a target.
    EXPECT_EQ(m.lookTargets(*context), QList<Photo*>{trashed});

    LookAsset lost = stock;
    lost.id = "LOST";
    lost.kind = LookAsset::Kind::imported;
    lost.cubeHash = "0123456789abcdef0123"; // neither on disk nor in memory
    // The look cannot be stored without its cube, so the action has to stop before it touches any
    // recipe. The version would show even a write that changed nothing.
    const std::int64_t version = trashed->editVersion();
    m.applyLook(lost, *context);
    ASSERT_TRUE(m.alert());
    EXPECT_EQ(m.alert()->title, "Your looks could not be saved");
    EXPECT_EQ(trashed->editVersion(), version);
    EXPECT_FALSE(trashed->isEdited());
}

TEST_F(RecipeActionsTests, ChoosingALookInTheEditorIsOneStep)
{
    AppModel& m = makeEditingModel();
    Photo* a = addPhoto("a.jpg");
    EditSession& session = open(m, a);
    // Nothing is selected, so the open photo alone provides the target.
    EXPECT_TRUE(m.hasLookTargets());
    const LookAsset stock = m.looks().stock().front();
    m.applyLook(stock, *context);
    EXPECT_EQ(group.undoText(), "Choose Look");
    EXPECT_EQ(session.recipe().lutHash, stock.cubeHash);
    EXPECT_EQ(session.recipe().lutIntensity, 100);
    EXPECT_FALSE(a->isEdited()); // the session saves by itself later
}

// MARK: Automatic enhancement

TEST_F(RecipeActionsTests, AutoEnhanceAppliesOnlyToAnUnchangedRecipe)
{
    AppModel& m = makeEditingModel();
    Photo* a = addPhoto("a.jpg");
    EditSession& session = open(m, a);
    const auto settle = [&] {
        // The decode and the suggestion come back through the event loop.
        QTest::qWait(300);
        return QTest::qWaitFor([&] { return !session.isRendering(); }, 5000);
    };

    // A slider moved before the suggestion arrives wins. The source queue is held until the
    // slider has moved, so that the suggestion cannot arrive first on a busy machine.
    auto held = std::make_shared<std::atomic<bool>>(true);
    session.runOnSourceQueue([held] {
        while (held->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The work for the suggestion waits behind the held task, so the slider change below comes
    // first. The queue stays blocked until the flag is cleared.
    m.autoEnhance();
    session.apply("Exposure", [](EditRecipe& r) { r.exposure = 0.3; });
    held->store(false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(group.undoText(), "Exposure");
    EXPECT_EQ(session.undoStack().count(), 1);

    const EditRecipe before = session.recipe();
    m.autoEnhance();
    // The name of the undo step is the sign that the suggestion has arrived and been applied.
    EXPECT_TRUE(QTest::qWaitFor([&] { return group.undoText() == "Auto Enhance"; }, 5000));
    EXPECT_EQ(session.undoStack().count(), 2);
    EXPECT_NE(session.recipe(), before);
    EditRecipe sliders = session.recipe(); // only the seven sliders change
    // Putting the seven sliders back to their earlier values must give the earlier recipe, which
    // shows that nothing else was changed.
    sliders.exposure = before.exposure, sliders.contrast = before.contrast, sliders.highlights = before.highlights;
    sliders.shadows = before.shadows, sliders.whites = before.whites, sliders.blacks = before.blacks;
    sliders.vibrance = before.vibrance;
    EXPECT_EQ(sliders, before);

    // The same picture suggests what the recipe already holds: no further step.
    m.autoEnhance();
    // No signal tells that nothing will happen, so the test waits a while and then finds the count
    // still at 2.
    ASSERT_TRUE(settle());
    EXPECT_EQ(session.undoStack().count(), 2);

    // A session closed meanwhile takes nothing.
    m.autoEnhance();
    // Becomes null when the session is destroyed. From then on the `session` reference must not be
    // used, so the wait reads only this pointer.
    QPointer<EditSession> closed(&session);
    m.closeEditor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closed; }, 5000));
    // Leaves time for a late suggestion to arrive after the session is gone.
    QTest::qWait(300);
    EXPECT_FALSE(m.session());
}
