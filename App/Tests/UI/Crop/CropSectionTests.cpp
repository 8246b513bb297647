// The crop section of the adjust panel: its button follows crop mode from any control, turns and
// flips are named undo steps outside crop mode and draft changes inside it, "Reset Crop" during
// crop mode leaves the draft for "Done Cropping", a locked aspect shows in the bar, and broken
// stored crops and aspects start crop mode mended.
#include "CropTestSupport.hpp"

#include "UI/Editor/CropBar.hpp"
#include "UI/Editor/CropGeometry.hpp"
#include "UI/Inspector/CropSection.hpp"

#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace kestrune {
namespace {

// Matches the visible text or the accessible name, so icon-only buttons can be found too. The text
// must match exactly, so finding "Done Cropping" also proves the label has already switched. Only
// the first match is clicked. A missing button fails the test without stopping it, and the checks
// that follow still run.
void click(QWidget& section, const QString& name)
{
    for (QAbstractButton* button : section.findChildren<QAbstractButton*>())
        if (button->text() == name || button->accessibleName() == name) {
            // QAbstractButton::click() does nothing on a disabled button, so only the caller's
            // later expectations would notice one.
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << name.toStdString();
}

// Sections and bars live on each test's stack, so they are gone before TearDown destroys the
// sessions they were built on.
class CropSectionTests : public croptest::SessionFixture {};

TEST_F(CropSectionTests, ButtonFollowsCropModeFromAnyControl)
{
    EditSession& session = unloaded();
    CropSection section(session);
    EXPECT_EQ(section.cropButton()->text(), QString::fromUtf8("Crop…"));
    click(section, QString::fromUtf8("Crop…"));
    EXPECT_TRUE(session.isCropping());
    EXPECT_EQ(section.cropButton()->text(), "Done Cropping");
    // Called on the session rather than through the section, so the label can only be right if the
    // button follows the session's state.
    session.cancelCrop(); // the bar's Cancel or Escape
    EXPECT_EQ(section.cropButton()->text(), QString::fromUtf8("Crop…"));
    session.beginCrop(); // the editor's key
    EXPECT_EQ(section.cropButton()->text(), "Done Cropping");
    click(section, "Done Cropping");
    EXPECT_FALSE(session.isCropping());
    EXPECT_EQ(session.undoStack().count(), 0); // nothing changed, nothing recorded
}

TEST_F(CropSectionTests, TurnsAndFlipsOutsideCropModeAreNamedSteps)
{
    EditSession& session = unloaded();
    CropSection section(session);
    // Four right turns run 0, 1, 2, 3 and back to 0. The geometry ends where it began, yet each
    // turn must stay a step of its own, neither merged nor dropped.
    for (int i = 0; i < 4; ++i)
        click(section, "Rotate Right");
    ASSERT_EQ(session.undoStack().count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(session.undoStack().text(i), "Rotate Right");
    EXPECT_EQ(session.recipe().geometry.quarterTurns, 0);

    // A left turn from 0 wraps to 3 and does not go to -1.
    click(section, "Rotate Left");
    EXPECT_EQ(session.recipe().geometry.quarterTurns, 3);
    EXPECT_EQ(session.undoStack().text(4), "Rotate Left");
    // With three quarter turns the picture lies on its side, so a left-right mirror as seen on
    // screen is stored as flipVertical.
    click(section, "Flip Horizontal");
    EXPECT_TRUE(session.recipe().geometry.flipVertical);
    EXPECT_FALSE(session.recipe().geometry.flipHorizontal);
    EXPECT_EQ(session.undoStack().text(5), "Flip Horizontal");
}

TEST_F(CropSectionTests, TurnsInCropModeChangeOnlyTheDraft)
{
    EditSession& session = unloaded();
    CropSection section(session);
    click(section, QString::fromUtf8("Crop…"));
    click(section, "Rotate Right");
    // The single quarter turn before it is odd as well, so this flip also lands in flipVertical.
    // Flipping first would set the other field.
    click(section, "Flip Horizontal");
    EXPECT_EQ(session.cropDraft().quarterTurns, 1);
    EXPECT_TRUE(session.cropDraft().flipVertical);
    EXPECT_EQ(session.recipe(), EditRecipe());
    EXPECT_EQ(session.undoStack().count(), 0);
    session.cancelCrop();
    EXPECT_EQ(session.recipe(), EditRecipe());
    EXPECT_EQ(session.undoStack().count(), 0);
}

TEST_F(CropSectionTests, ResetCropDuringCropModeThenDoneCroppingWritesTheDraft)
{
    EditRecipe stored;
    stored.geometry.quarterTurns = 2;
    stored.geometry.crop = Rect(0.1, 0.1, 0.5, 0.5);
    EditSession& session = unloaded(stored);
    CropSection section(session);
    click(section, QString::fromUtf8("Crop…"));
    // A copy that keeps the stored quarterTurns of 2. The reset clears them from the recipe, and
    // "Done Cropping" brings them back with the rest of the draft.
    Geometry draft = session.cropDraft();
    draft.crop = Rect(0.2, 0.3, 0.4, 0.4);
    session.setCropDraft(draft);
    session.reset(RecipeChanges::Section::crop); // the section header's reset
    EXPECT_TRUE(session.isCropping());
    EXPECT_EQ(session.cropDraft(), draft);
    EXPECT_EQ(session.recipe().geometry, Geometry());
    click(section, "Done Cropping");
    ASSERT_EQ(session.undoStack().count(), 2);
    EXPECT_EQ(session.undoStack().text(0), "Reset Crop");
    EXPECT_EQ(session.undoStack().text(1), "Crop");
    EXPECT_EQ(session.recipe().geometry, draft);
}

TEST_F(CropSectionTests, LockedAspectStartsLockedAndIsNoEdit)
{
    EditRecipe stored;
    stored.geometry.aspect = 1.5;
    EditSession& session = unloaded(stored);
    // A locked aspect alone, with the crop left at its default, does not count as an edit.
    EXPECT_FALSE(cropgeometry::isEdited(session.recipe().geometry));
    CropSection section(session);
    click(section, QString::fromUtf8("Crop…"));
    CropBar bar(session);
    EXPECT_EQ(session.cropDraft().aspect, 1.5);
    EXPECT_EQ(bar.aspectLabel(), "3:2");
}

TEST_F(CropSectionTests, BrokenStoredCropsAndAspectsStartMended)
{
    struct Case {
        Rect crop;
        double aspect;
    };
    // An empty rectangle, a negative width with a negative aspect, and a zero height. Aspects of 0
    // and below must come out as no lock.
    const Case cases[] = {{Rect(0, 0, 0, 0), 0}, {Rect(0.3, 0.3, -0.2, 0.4), -1.5}, {Rect(0.5, 0.5, 0.5, 0), 0}};
    for (const Case& c : cases) {
        EditRecipe stored;
        stored.geometry.crop = c.crop;
        stored.geometry.aspect = c.aspect;
        stored.geometry.straighten = 2;
        EditSession& session = unloaded(stored);
        CropSection section(session);
        click(section, QString::fromUtf8("Crop…"));
        EXPECT_EQ(session.cropDraft().crop, Rect(0, 0, 1, 1));
        EXPECT_FALSE(session.cropDraft().aspect);
        // Mending replaces only the broken fields; the valid straighten angle survives.
        EXPECT_EQ(session.cropDraft().straighten, 2);
        CropBar bar(session);
        EXPECT_EQ(bar.aspectLabel(), "Freeform");
        // Swapping with no aspect locked must not leave a crop that the next step cannot use.
        bar.swapOrientation();
        bar.setAspect(CropAspect::ratio(1.0, "1:1"));
        click(section, "Done Cropping");
        const Geometry& g = session.recipe().geometry;
        EXPECT_TRUE(std::isfinite(g.crop.origin.x) && std::isfinite(g.crop.size.width) && g.crop.size.width > 0);
        // The unread photo counts as 3 × 2, so a square of full height 2 takes 2 of the 3 units of
        // width: 2/3.
        EXPECT_NEAR(g.crop.size.width, 2.0 / 3.0, 1e-12);
        EXPECT_EQ(g.aspect, 1.0);
    }
}

} // namespace
} // namespace kestrune
