// The adjust panel over a real session: its parts, the base section's texts and edited rules,
// the quick buttons, and the six slider sections built from their table.
#include "UI/Inspector/AdjustPanel.hpp"

#include "AdjustTestSupport.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Inspector/HistogramView.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLocale>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace kestrune::testing {
namespace {

using AdjustTable::SectionID;

class AdjustPanelTest : public AdjustTest {};

// The panel is a local, so it goes before the fixture closes the session it refers to.
TEST_F(AdjustPanelTest, BuildsEverySectionInOrder)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    panel.resize(330, 800);
    for (const AdjustTable::SectionRow& row : AdjustTable::sections()) {
        if (row.id == SectionID::highlight)
            continue; // built whole by its own code
        InspectorSection* section = panel.section(row.id);
        ASSERT_NE(section, nullptr) << row.key;
        EXPECT_EQ(section->id(), QString::fromLatin1(row.key));
        EXPECT_EQ(section->isExpanded(), row.defaultExpanded) << row.key;
        EXPECT_FALSE(section->isEdited()) << row.key;
    }
    EXPECT_EQ(panel.hslBand(), 0);
    EXPECT_EQ(panel.curveChannel(), 0);
}

// The rows agree with a shift of 1.4 mired for each unit, rounded to 50 K. 5000 K is 200 mired: a
// value of 50 leaves 130, or 7692 K, shown as 7700 K, and -100 gives 340, or 2941 K, shown as 2950
// K.
TEST(AdjustPanelTexts, TemperatureText)
{
    struct Case {
        std::optional<float> asShot;
        double value;
        const char* text;
    };
    // The ends are held at 2000 K and 50000 K: 6500 K at 100 would come to about 72000 K. Without
    // an as-shot temperature the text is the plain value, signed unless it is zero.
    const Case cases[] = {
        {5000.0f, 0, "5000 K"}, {5000.0f, 50, "7700 K"},   {5000.0f, -100, "2950 K"},  {6500.0f, 100, "50000 K"},
        {1200.0f, 0, "2000 K"}, {std::nullopt, 25, "+25"}, {std::nullopt, -40, "-40"}, {std::nullopt, 0, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdjustPanel::temperatureText(c.value, c.asShot), QString::fromUtf8(c.text)) << c.value;
}

TEST(AdjustPanelTexts, ExposureTextFollowsTheLocale)
{
    // The default locale is shared by the whole process, so it is put back at the end. The checks
    // between are EXPECTs, which do not return early and skip that.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(AdjustPanel::exposureText(0.5), QStringLiteral("+0.50"));
    EXPECT_EQ(AdjustPanel::exposureText(-1.25), QStringLiteral("-1.25"));
    EXPECT_EQ(AdjustPanel::exposureText(0), QStringLiteral("0.00"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(AdjustPanel::exposureText(0.5), QStringLiteral("+0,50"));
    EXPECT_EQ(AdjustPanel::exposureText(0), QStringLiteral("0,00"));
    QLocale::setDefault(previous);
}

// Compares channels within each colour rather than exact values, so the shades may be tuned as
// long as each band keeps its hue.
TEST(AdjustPanelTexts, BandColoursFollowTheHueCircle)
{
    const QColor red = AdjustPanel::bandColor(HSLBandInfo::red);
    const QColor blue = AdjustPanel::bandColor(HSLBandInfo::blue);
    const QColor green = AdjustPanel::bandColor(HSLBandInfo::green);
    EXPECT_GT(red.redF(), red.blueF());
    EXPECT_GT(blue.blueF(), blue.redF());
    EXPECT_GT(green.greenF(), green.redF());
    EXPECT_EQ(red.alphaF(), 1.0f);
}

// The limit is exclusive: a share of exactly 0.01 shows no dot. The two rounds swap the values, so
// each dot is seen both on and off and neither follows the other.
TEST(HistogramViewTests, ClipDotsAboveOnePercent)
{
    HistogramView view;
    EXPECT_FALSE(view.showsShadowClip());
    Histogram h;
    h.clippedShadows = 0.02f;
    h.clippedHighlights = 0.01f;
    view.setHistogram(h);
    EXPECT_TRUE(view.showsShadowClip());
    EXPECT_FALSE(view.showsHighlightClip());
    h.clippedShadows = 0.01f;
    h.clippedHighlights = 0.5f;
    view.setHistogram(h);
    EXPECT_FALSE(view.showsShadowClip());
    EXPECT_TRUE(view.showsHighlightClip());
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Histogram"));

    // The channels add up among themselves, towards white where they overlap, and not with the
    // panel behind them: over a light or a dark panel the overlap has the same colour.
    for (auto* bins : {&h.red, &h.green, &h.blue, &h.luma})
        bins->fill(1.0f);
    // With all bins full the four curves cover the same area, so the sampled pixel lies where they
    // all overlap.
    view.setHistogram(h);
    view.resize(256, 92);
    const auto overlapOn = [&view](QColor panel) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(panel);
        // DrawChildren without DrawWindowBackground keeps the view from painting its own
        // background, so the filled panel colour stays behind the curves.
        view.render(&image, {}, {}, QWidget::DrawChildren);
        return image.pixelColor(128, 60);
    };
    const QColor onLight = overlapOn(QColor(236, 236, 236));
    const QColor onDark = overlapOn(QColor(30, 30, 30));
    // The panels differ by 206 levels, so a blend that added to them would miss this tolerance of
    // 3 by far.
    EXPECT_NEAR(onLight.red(), onDark.red(), 3);
    EXPECT_NEAR(onLight.blue(), onDark.blue(), 3);
    // The sum is about 0.80, or 203 of 255, well inside the two bounds.
    EXPECT_GT(onLight.red(), 170); // 0.55 × (0.9 + 0.25 + 0.3)
    EXPECT_LT(onLight.red(), 230);
    EXPECT_GT(onLight.green(), 150);
}

// The base section's edited mark and its reset cover white balance and exposure fields but leave
// the RAW settings out: they neither raise the mark nor are cleared by the reset.
TEST_F(AdjustPanelTest, TheBaseSectionAndItsEditedRule)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    InspectorSection* base = panel.section(SectionID::base);
    AdjustSlider* exposure = panel.slider(SectionID::base, "Exposure");
    ASSERT_NE(exposure, nullptr);
    ASSERT_NE(panel.slider(SectionID::base, "Temperature"), nullptr);
    ASSERT_NE(panel.slider(SectionID::base, "Tint"), nullptr);
    EXPECT_EQ(panel.slider(SectionID::base, "RAW Boost"), nullptr); // not a RAW photo
    EXPECT_EQ(panel.lensCorrectionToggle(), nullptr);
    EXPECT_EQ(panel.slider(SectionID::base, "Temperature")->format(25), QStringLiteral("+25"));

    s.apply("RAW", [](EditRecipe& r) {
        r.rawLensCorrection = false;
        r.rawHighlightRecovery = false;
        r.rawBoost = 40;
    });
    EXPECT_FALSE(base->isEdited());
    // isHidden rather than isVisible: the panel is never shown here, so isVisible would be false
    // whatever the button's own state.
    EXPECT_TRUE(base->resetButton()->isHidden());
    s.apply("Tint", [](EditRecipe& r) { r.tint = 12; });
    EXPECT_TRUE(base->isEdited());
    EXPECT_FALSE(base->resetButton()->isHidden());
    base->resetButton()->click();
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Reset White Balance"));
    EXPECT_EQ(s.recipe().tint, 0);
    EXPECT_FALSE(s.recipe().rawLensCorrection); // the RAW switches stay
    EXPECT_EQ(s.recipe().rawBoost, 40);
    EXPECT_FALSE(base->isEdited());

    // Set before the edit, so that the text made for it has a decimal point whatever the machine's
    // locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 0.5; });
    EXPECT_EQ(exposure->valueText(), QStringLiteral("+0.50"));
}

// A chosen aspect alone does not mark the section as edited, while a flip does.
TEST_F(AdjustPanelTest, TheCropSectionIgnoresALockedAspect)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    s.apply("Aspect", [](EditRecipe& r) { r.geometry.aspect = 1.5; });
    EXPECT_FALSE(panel.section(SectionID::crop)->isEdited());
    s.apply("Flip", [](EditRecipe& r) { r.geometry.flipVertical = true; });
    EXPECT_TRUE(panel.section(SectionID::crop)->isEdited());
    // The flip is cleared in the same step, leaving only the turns to judge. Four quarter turns
    // are a full circle, the same as none.
    s.apply("Turn", [](EditRecipe& r) {
        r.geometry.flipVertical = false;
        r.geometry.quarterTurns = 4;
    });
    EXPECT_FALSE(panel.section(SectionID::crop)->isEdited());
}

// Revert is one command on the undo stack, so a single undo brings back the look and the contrast
// together, though they were set in two steps.
TEST_F(AdjustPanelTest, RevertIsEnabledByAnyEditAndUndoneInOneStep)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    EXPECT_FALSE(panel.revertButton()->isEnabled());
    s.apply("Choose Look", [](EditRecipe& r) {
        r.lutHash = "abc";
        r.lutName = "Coastal";
    });
    EXPECT_TRUE(panel.revertButton()->isEnabled());
    EXPECT_TRUE(panel.section(SectionID::look)->isEdited());
    s.apply("Contrast", [](EditRecipe& r) { r.contrast = 20; });
    const int steps = s.undoStack().count();
    panel.revertButton()->click();
    EXPECT_EQ(s.recipe(), EditRecipe());
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Revert to Original"));
    EXPECT_FALSE(panel.revertButton()->isEnabled());
    group.undo();
    // An undone command stays on the stack for redo, so the count still includes the revert.
    EXPECT_EQ(s.undoStack().count(), steps + 1);
    EXPECT_EQ(s.recipe().lutHash, std::optional<std::string>("abc"));
    EXPECT_EQ(s.recipe().contrast, 20);
    EXPECT_TRUE(panel.revertButton()->isEnabled());
}

TEST_F(AdjustPanelTest, TheQuickRowNarrowsToIconsButKeepsRevert)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    panel.resize(420, 600);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_TRUE(panel.quickRowIsWide());
    // The cast is unchecked and relies on the panel making these buttons as QToolButtons.
    EXPECT_EQ(static_cast<QToolButton*>(panel.autoButton())->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Measured while the labels still show. Taken after the switch it would give the narrow width
    // and the test would have no threshold to cross.
    const int wide = panel.quickRow()->sizeHint().width();
    panel.resize(wide - 1 + 28, 600); // the row's paddings and a scroll bar's width
    QTest::qWait(10);
    // If the row is still wide enough, takes off the excess and one pixel more: a row of 304
    // against a hint of 300 loses 5 and ends at 299.
    if (panel.quickRow()->width() >= wide)
        panel.resize(panel.width() - (panel.quickRow()->width() - wide + 1), 600);
    // The row may switch only once the resize has been laid out, so the change is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.quickRowIsWide(); }, 1000));
    EXPECT_EQ(static_cast<QToolButton*>(panel.autoButton())->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(static_cast<QToolButton*>(panel.compareButton())->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(panel.revertButton()->text(), QStringLiteral("Revert"));
    EXPECT_TRUE(panel.revertButton()->isVisible());

    // Compare still works as a toggle with its label gone, and its checked state follows the
    // session.
    panel.compareButton()->click();
    EXPECT_TRUE(s.showOriginal());
    EXPECT_TRUE(panel.compareButton()->isChecked());
    panel.compareButton()->click();
    EXPECT_FALSE(s.showOriginal());
}

// Scrolling over the panel must not change a slider the pointer happens to cross: the slider lets
// the wheel event pass and the scroll area takes it.
TEST_F(AdjustPanelTest, AWheelOverASliderScrollsThePanel)
{
    EditSession& s = open();
    AdjustPanel panel(*model, s);
    panel.resize(330, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Without room to scroll the later check of the scroll bar could not pass, so the panel is
    // made low and this is made sure of first.
    ASSERT_GT(panel.verticalScrollBar()->maximum(), 0);
    FloatSlider* bar = panel.slider(SectionID::base, "Exposure")->bar();
    // A wheel event from the window system goes up the parents until one accepts it; a sent one
    // does not propagate, so the walk is done here as the application does it.
    const QPointF global = bar->mapToGlobal(bar->rect().center());
    QWidget* taker = nullptr;
    for (QWidget* w = bar; w && !taker; w = w->parentWidget()) {
        // A new event for each widget, with the position in that widget's coordinates and a fresh
        // accepted flag. The delta of -240 is two notches of 120, downwards.
        QWheelEvent wheel(w->mapFromGlobal(global), global, QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted())
            taker = w;
    }
    EXPECT_EQ(taker, panel.viewport());
    EXPECT_GT(panel.verticalScrollBar()->value(), 0);
    // The other half of the rule: the slider under the pointer made no edit and no undo step.
    EXPECT_EQ(s.recipe(), EditRecipe());
    EXPECT_EQ(s.undoStack().count(), 0);
}

// The last argument makes the photo a RAW one, which adds the two switches and the boost slider to
// the base section. Each switch makes its own named undo step.
TEST_F(AdjustPanelTest, RawPhotosShowTheirSwitchesAndBoost)
{
    EditSession& s = open(false, 48, 32, true);
    AdjustPanel panel(*model, s);
    ASSERT_NE(panel.lensCorrectionToggle(), nullptr);
    ASSERT_NE(panel.highlightRecoveryToggle(), nullptr);
    AdjustSlider* boost = panel.slider(SectionID::base, "RAW Boost");
    ASSERT_NE(boost, nullptr);
    EXPECT_EQ(boost->valueText(), QStringLiteral("100%"));
    // Not decoded yet: the temperature reads as a plain number.
    EXPECT_EQ(panel.slider(SectionID::base, "Temperature")->valueText(), QStringLiteral("0"));
    EXPECT_TRUE(panel.lensCorrectionToggle()->isChecked());
    panel.lensCorrectionToggle()->click();
    EXPECT_FALSE(s.recipe().rawLensCorrection);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Lens Correction"));
    group.undo();
    // The undo changes the recipe, and the box has to follow it without a click.
    EXPECT_TRUE(panel.lensCorrectionToggle()->isChecked());
    panel.highlightRecoveryToggle()->click();
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Highlight Recovery"));
    // Highlight recovery is now switched off, yet the section stays unmarked, as RAW settings do
    // not count as edits of it.
    EXPECT_FALSE(panel.section(SectionID::base)->isEdited());
}

} // namespace
} // namespace kestrune::testing
