// The light, colour, colour mix, colour grading, detail and effects sections: their sliders from
// the table, when each counts as edited, what each reset does, and the colour band choice.
#include "UI/Inspector/AdjustPanel.hpp"

#include "AdjustTestSupport.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>

#include <functional>

namespace kestrune::testing {
namespace {

using AdjustTable::SectionID;

class AdjustSectionsTest : public AdjustTest {};

// Rows are looked up by section, title and position among rows with the same title. Grading has
// two rows titled Hue, so nth 0 finds the one whose neutral is 220 and nth 1 the one whose neutral
// is 45.
TEST_F(AdjustSectionsTest, EverySliderOfTheTable)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    struct Case {
        SectionID section;
        const char* title;
        int nth;
        double lower, upper, defaultValue;
        double sample;
        const char* text;
    };
    // The samples are passed to format() and never written to the recipe. They tell the two number
    // styles apart: signed rows round to nearest and keep the sign of a value that rounds to zero
    // (-3.6 gives "-4", -0.3 gives "-0"), while unsigned rows drop the fraction (37.8 gives "37",
    // 99.99 gives "99").
    const Case cases[] = {
        {SectionID::light, "Brightness", 0, -100, 100, 0, 12.4, "+12"},
        {SectionID::light, "Blacks", 0, -100, 100, 0, -3.6, "-4"},
        {SectionID::colour, "Vibrance", 0, -100, 100, 0, 0, "0"},
        {SectionID::mix, "Luminance", 0, -100, 100, 0, -0.3, "-0"},
        {SectionID::grading, "Hue", 0, 0, 360, 220, 360, "360°"},
        {SectionID::grading, "Amount", 0, 0, 100, 0, 37.8, "37"},
        {SectionID::grading, "Hue", 1, 0, 360, 45, 45.9, "45°"},
        {SectionID::grading, "Balance", 0, -100, 100, 0, -0.4, "-0"},
        {SectionID::detail, "Noise Reduction", 0, 0, 100, 0, 99.99, "99"},
        {SectionID::effects, "Grain", 0, 0, 100, 0, 37.8, "37"},
        {SectionID::effects, "Fade", 0, 0, 100, 0, 0, "0"},
    };
    for (const Case& c : cases) {
        AdjustSlider* row = panel.slider(c.section, QString::fromUtf8(c.title), c.nth);
        ASSERT_NE(row, nullptr) << c.title;
        EXPECT_EQ(row->bar()->lower(), c.lower) << c.title;
        EXPECT_EQ(row->bar()->upper(), c.upper) << c.title;
        EXPECT_EQ(row->defaultValue(), c.defaultValue) << c.title;
        // The session has a fresh recipe, so each row must already show its default. For the two
        // hues that is 220 and 45 rather than 0.
        EXPECT_EQ(row->value(), c.defaultValue) << c.title;
        EXPECT_EQ(row->format(c.sample), QString::fromUtf8(c.text)) << c.title;
    }
    // The cases above pick out some rows of each section; these totals catch a row that is added
    // to or dropped from the table without being listed there.
    const std::pair<SectionID, int> counts[] = {{SectionID::light, 6},  {SectionID::colour, 2},
                                                {SectionID::mix, 3},    {SectionID::grading, 5},
                                                {SectionID::detail, 4}, {SectionID::effects, 3}};
    for (const auto& [id, count] : counts)
        EXPECT_EQ(int(AdjustTable::sliders(id).size()), count);
    EXPECT_NE(panel.slider(SectionID::grading, "Hue")->bar()->track(), std::nullopt);
}

// One session and one panel serve the whole run, so recipe changes carry over from case to case
// and the order of the table matters.
TEST_F(AdjustSectionsTest, EditedMarksAndResets)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    struct Case {
        SectionID section;
        std::function<void(EditRecipe&)> change;
        bool edited;
        const char* resetName;
        std::function<bool(const EditRecipe&)> afterReset;
    };
    const Case cases[] = {
        {SectionID::light,
         [](EditRecipe& r) {
             r.whites = 5;
             r.brightness = -2;
         },
         true, "Reset Light", [](const EditRecipe& r) { return r.whites == 0 && r.brightness == 0; }},
        {SectionID::colour, [](EditRecipe& r) { r.vibrance = 9; }, true, "Reset Color",
         [](const EditRecipe& r) { return r.vibrance == 0; }},
        {SectionID::grading, [](EditRecipe& r) { r.shadowTintHue = 100; }, false, nullptr, {}},
        {SectionID::grading,
         [](EditRecipe& r) {
             // A hue on its own leaves the section unedited, as the case before this one shows.
             // Here the amount and the balance are what turn the mark on.
             r.highlightTintHue = 300;
             r.shadowTintAmount = 30;
             r.tintBalance = -10;
         },
         true, "Reset Color Grading",
         [](const EditRecipe& r) {
             // The shadow hue of 100 was set by the previous grading case, which was never reset,
             // so this also shows that a reset spares a hue left over from an earlier step.
             return r.shadowTintAmount == 0 && r.tintBalance == 0 && r.shadowTintHue == 100 &&
                    r.highlightTintHue == 300; // the hues stay
         }},
        {SectionID::detail, [](EditRecipe& r) { r.noiseReduction = 20; }, true, "Reset Detail",
         [](const EditRecipe& r) { return r.noiseReduction == 0; }},
        {SectionID::effects, [](EditRecipe& r) { r.grain = 1; }, true, "Reset Effects",
         [](const EditRecipe& r) { return r.grain == 0; }},
        {SectionID::curves,
         [](EditRecipe& r) {
             // Lifting the black end of red to 0.1 is enough to make the curves differ from the
             // identity.
             r.curves.red.points = {{0, 0.1}, {1, 1}};
         },
         true, "Reset Curves", [](const EditRecipe& r) { return r.curves.isIdentity(); }},
    };
    for (const Case& c : cases) {
        InspectorSection* section = panel.section(c.section);
        s.apply("Change", c.change);
        EXPECT_EQ(section->isEdited(), c.edited) << section->id().toStdString();
        // The panel is never shown, so isVisible() would be false for every button. isHidden()
        // reports the button's own hidden flag and works without a window.
        EXPECT_EQ(section->resetButton()->isHidden(), !c.edited) << section->id().toStdString();
        // An unedited case has no reset name and an empty afterReset, and calling an empty
        // std::function throws.
        if (!c.edited)
            continue;
        // The stack keeps growing across the cases, so the reset is measured against the count
        // just before it. It must add a single step even where it clears two fields, as with
        // whites and brightness in Light.
        const int steps = s.undoStack().count();
        section->resetButton()->click();
        EXPECT_EQ(s.undoStack().count(), steps + 1);
        EXPECT_EQ(s.undoStack().undoText(), QString::fromUtf8(c.resetName));
        EXPECT_TRUE(c.afterReset(s.recipe())) << c.resetName;
        EXPECT_FALSE(section->isEdited()) << c.resetName;
    }
}

// Each grading hue goes back to its own default when double-clicked, 220 for the shadows and 45
// for the highlights, not to 0 or to a shared value.
TEST_F(AdjustSectionsTest, AGradingHueResetsToItsOwnNeutral)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    s.apply("Hue", [](EditRecipe& r) {
        r.shadowTintHue = 10;
        r.highlightTintHue = 350;
    });
    QTest::mouseDClick(panel.slider(SectionID::grading, "Hue", 0)->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(s.recipe().shadowTintHue, 220);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Reset Hue"));
    // The first reset went through the title label and this one goes through the value label; both
    // must respond to a double-click.
    QTest::mouseDClick(panel.slider(SectionID::grading, "Hue", 1)->valueLabel(), Qt::LeftButton);
    EXPECT_EQ(s.recipe().highlightTintHue, 45);
}

TEST_F(AdjustSectionsTest, ChoosingABandChangesNothingAndUndoFindsTheChangedBand)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    panel.resize(330, 900);
    // The drag further down works in pixel positions on the Hue bar, so the section has to be open
    // and laid out on screen first.
    panel.section(SectionID::mix)->setExpanded(true);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.bandButton(0)->isChecked());
    EXPECT_EQ(panel.bandButton(5)->toolTip(), QStringLiteral("Blue"));

    panel.bandButton(5)->click();
    EXPECT_EQ(panel.hslBand(), 5);
    EXPECT_TRUE(panel.bandButton(5)->isChecked());
    EXPECT_FALSE(panel.bandButton(0)->isChecked());
    // The chosen band is state of the panel and not of the photo: the recipe still equals a
    // default one and nothing has been pushed for undo.
    EXPECT_EQ(s.recipe(), EditRecipe());
    EXPECT_EQ(s.undoStack().count(), 0);

    // A drag of the blue band's hue.
    AdjustSlider* hue = panel.slider(SectionID::mix, "Hue");
    FloatSlider* bar = hue->bar();
    // Blue's hue is still 0 here, so the knob is grabbed at the position for 0.
    const QPoint at = bar->knobCenter(0).toPoint();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseMove(bar, at + QPoint(40, 0));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at + QPoint(40, 0));
    // The exact value is kept so that redo can be compared with it; the pixel drag itself is just
    // required to pass 10.
    const double blueHue = s.recipe().hsl[5].hue;
    EXPECT_GT(blueHue, 10);
    EXPECT_EQ(s.recipe().hsl[0].hue, 0);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Hue"));
    EXPECT_TRUE(panel.section(SectionID::mix)->isEdited());

    // Back on red: the sliders show red's values; undo still restores blue.
    panel.bandButton(0)->click();
    // The row pointer was fetched while blue was chosen. The same row now shows red's untouched
    // hue, so switching bands rebinds the rows and leaves this pointer usable.
    EXPECT_EQ(hue->value(), 0);
    EXPECT_EQ(panel.bandButton(5)->accessibleDescription(), QStringLiteral("Edited")); // its dot
    EXPECT_TRUE(panel.bandButton(0)->accessibleDescription().isEmpty());
    // Undo must reach the band that was changed, index 5, and not the band on display, index 0.
    group.undo();
    EXPECT_EQ(s.recipe().hsl[5].hue, 0);
    group.redo();
    EXPECT_EQ(s.recipe().hsl[5].hue, blueHue);
    EXPECT_EQ(hue->value(), 0); // red is still chosen

    // Two bands now differ from the default, blue by its hue from the redo and band 2 by its
    // luminance. The reset has to clear both in one step while red, which has no change, is the
    // chosen band.
    s.apply("Mix", [](EditRecipe& r) { r.hsl[2].luminance = -5; });
    const int steps = s.undoStack().count();
    panel.section(SectionID::mix)->resetButton()->click();
    EXPECT_EQ(s.undoStack().count(), steps + 1);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Reset Color Mix"));
    // The reset leaves eight default bands in place; an emptied list would fail this comparison
    // and break code that indexes a band.
    EXPECT_EQ(s.recipe().hsl, std::vector<HSLBand>(8));
    EXPECT_FALSE(panel.section(SectionID::mix)->isEdited());
    for (int band = 0; band < 8; ++band)
        EXPECT_TRUE(panel.bandButton(band)->accessibleDescription().isEmpty()) << band;
}

TEST_F(AdjustSectionsTest, APanelStartsOnTheFirstBand)
{
    EditSession& s = open();
    {
        // The first panel is destroyed at the end of this scope, before the second is built on the
        // same session. Band 3 would show up below if the choice were kept in the session or in a
        // stored setting.
        AdjustPanel panel(*model, s);
        panel.setHslBand(3);
    }
    AdjustPanel again(*model, s);
    EXPECT_EQ(again.hslBand(), 0);
    EXPECT_TRUE(again.bandButton(0)->isChecked());
}

} // namespace
} // namespace kestrune::testing
