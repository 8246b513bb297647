// The slider row and the inspector section: value texts, snapping, drags, key steps, wheel,
// double-click resets on a real session, and the section's header and stored expanded flag.
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Common/SliderTracks.hpp"

#include "AdjustTestSupport.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>

namespace kestrune::testing {
namespace {

// signedWhole rounds to nearest but takes its sign from the value before rounding, so 0.3 reads
// "+0" and -0.3 reads "-0", while a true zero, even -0.0, has no sign. whole cuts toward zero, so
// -3.6 reads "-3" and -0.3 reads plain "0".
TEST(SliderText, Formats)
{
    struct Case {
        double value;
        const char* signedWhole;
        const char* whole;
    };
    const Case cases[] = {
        {12.4, "+12", "12"}, {-3.6, "-4", "-3"}, {0.3, "+0", "0"},    {-0.3, "-0", "0"},
        {0.0, "0", "0"},     {-0.0, "0", "0"},   {37.8, "+38", "37"}, {-0.4, "-0", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SliderText::signedWhole(c.value), QString::fromUtf8(c.signedWhole)) << c.value;
        EXPECT_EQ(SliderText::whole(c.value), QString::fromUtf8(c.whole)) << c.value;
    }
    EXPECT_EQ(SliderText::degrees(360), QStringLiteral("360°"));
    // Degrees cut the fraction as well: 219.9 stays at 219 and is not rounded up to 220.
    EXPECT_EQ(SliderText::degrees(219.9), QStringLiteral("219°"));
    EXPECT_EQ(SliderText::percent(100), QStringLiteral("100%"));
}

TEST(SliderText, SignedWholeIgnoresTheLocale)
{
    // A default-constructed QLocale is a copy of the current default, which is process-wide and
    // has to be put back for the tests that follow.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // German groups thousands with a dot, so text made through the default locale could read
    // "+1.234". This is an EXPECT and not an ASSERT so that a failure still reaches the line that
    // restores the locale.
    EXPECT_EQ(SliderText::signedWhole(1234.4), QStringLiteral("+1234"));
    QLocale::setDefault(previous);
}

// The snapping distance is 0.006 times the width of the range, so -100 to 100 gives 1.2 and -4 to
// 4 gives 0.048. A value closer than that to the default becomes the default, and one exactly at
// the distance is kept. The target is the default and not zero: 42.85 is 2.15 away from 45, inside
// the hue's 2.16, and becomes 45.
TEST(SliderSnapping, StrictlyWithinSixThousandthsOfTheRange)
{
    struct Case {
        double lower, upper, defaultValue, value, written;
    };
    // The distances 1.2, 0.6 and 0.048 are exact in binary and keep the value; the hue's 2.16
    // around 220 is not, so it is tried a hundredth either side.
    const Case cases[] = {
        {-100, 100, 0, 1.2, 1.2}, {-100, 100, 0, -1.2, -1.2},    {-100, 100, 0, 1.19, 0},    {0, 100, 0, 0.6, 0.6},
        {0, 100, 0, 0.59, 0},     {0, 360, 220, 222.17, 222.17}, {0, 360, 220, 222.15, 220}, {0, 360, 45, 42.85, 45},
        {-4, 4, 0, 0.048, 0.048}, {-4, 4, 0, -0.0479, 0},        {0, 100, 100, 99.5, 100},
    };
    for (const Case& c : cases) {
        // No recipe is involved in snapping, so the field pointer can stay null; the range and the
        // default are what the cases vary.
        RecipeChanges::Slider slider{"T", nullptr, c.lower, c.upper, c.defaultValue};
        EXPECT_EQ(RecipeChanges::snapped(slider, c.value), c.written) << c.value;
    }
}

TEST(SliderTracks, GradientsAndOpacity)
{
    const auto hue = SliderTracks::stops(SliderTracks::Kind::hue);
    // The size is asserted first because front() and back() are undefined on an empty list.
    ASSERT_EQ(hue.size(), 13u);
    EXPECT_EQ(hue.front(), hue.back()); // starts and ends on red
    EXPECT_EQ(hue.front().alphaF(), 1.0f);
    // The stop checked above is fully opaque. The fading of a track is handed out separately by
    // opacity(), so whoever paints it has to apply both.
    EXPECT_DOUBLE_EQ(SliderTracks::opacity(SliderTracks::Kind::hue), 0.75);
    const auto temperature = SliderTracks::stops(SliderTracks::Kind::temperature);
    ASSERT_EQ(temperature.size(), 3u);
    EXPECT_LT(temperature.front().redF(), temperature.back().redF()); // cool to warm
    EXPECT_DOUBLE_EQ(SliderTracks::opacity(SliderTracks::Kind::tint), 0.55);
}

// MARK: Bound to a session

class AdjustSliderTest : public AdjustTest {
protected:
    // This slider reaches its field through a member pointer. Its range is 8 wide, which gives the
    // numbers used in the tests below: a key step of 0.08, a page step of 0.8 and a snapping
    // distance of 0.048.
    const RecipeChanges::Slider exposure{"Exposure", &EditRecipe::exposure, -4, 4, 0};

    // Shows the row at a fixed width, because the tests turn values into pixel positions on the
    // bar and need a real layout. The caller owns the row. The wait uses EXPECT because the fatal
    // ASSERT macros can't be used in a function that returns a value.
    std::unique_ptr<AdjustSlider> makeRow(EditSession& s, const RecipeChanges::Slider& slider)
    {
        auto row = std::make_unique<AdjustSlider>(s, slider);
        row->resize(300, row->sizeHint().height());
        row->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row.get()));
        return row;
    }

    // Gives the knob's position for the value shown now, in the bar's own coordinates, so it has
    // to be asked for again after the value changes.
    static QPoint knob(const AdjustSlider& row) { return row.bar()->knobCenter(row.bar()->value()).toPoint(); }
};

// A drag writes to the recipe on each move so the photo follows, but the undo step and the pending
// save wait for the release.
TEST_F(AdjustSliderTest, ADragIsOneStepNamedAfterTheTitle)
{
    EditSession& s = open();
    auto row = makeRow(s, exposure);
    FloatSlider* bar = row->bar();
    const QPoint start = knob(*row);
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    // Several moves are sent so that a step pushed per move would show up in the counts below.
    for (int dx = 10; dx <= 60; dx += 10)
        QTest::mouseMove(bar, start + QPoint(dx, 0));
    EXPECT_GT(s.recipe().exposure, 0.5);
    EXPECT_EQ(s.undoStack().count(), 0); // nothing while dragging
    EXPECT_FALSE(s.isSavePending());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start + QPoint(60, 0));
    EXPECT_EQ(s.undoStack().count(), 1);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Exposure"));
    EXPECT_TRUE(s.isSavePending());
    EXPECT_EQ(row->value(), s.recipe().exposure);
    EXPECT_EQ(row->valueText(), SliderText::signedWhole(s.recipe().exposure));

    group.undo();
    EXPECT_EQ(s.recipe().exposure, 0);
    EXPECT_EQ(row->value(), 0); // the row follows the recipe
    EXPECT_EQ(row->valueText(), QStringLiteral("0"));
}

// The button is never released here, so hiding the row is the one thing that can close the drag.
// It has to record the step as a release would; otherwise the change could not be undone and the
// bar would still think it is being dragged.
TEST_F(AdjustSliderTest, HidingTheSliderMidDragEndsTheDrag)
{
    EditSession& s = open();
    auto row = makeRow(s, exposure);
    const QPoint at = knob(*row);
    QTest::mousePress(row->bar(), Qt::LeftButton, {}, at);
    QTest::mouseMove(row->bar(), at + QPoint(30, 0));
    row->hide();
    EXPECT_EQ(s.undoStack().count(), 1);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Exposure"));
    EXPECT_FALSE(row->bar()->isDragging());
}

TEST_F(AdjustSliderTest, APressOnTheTrackMovesTheKnobThere)
{
    EditSession& s = open();
    auto row = makeRow(s, exposure);
    FloatSlider* bar = row->bar();
    // Two pixels from the right edge is beyond where the knob's centre can travel, so the value is
    // held at the upper bound, exactly 4.
    const QPoint end(bar->width() - 2, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, end);
    // Checked before the release: the press itself already writes the value, and the release then
    // turns it into one step without a move in between.
    EXPECT_DOUBLE_EQ(s.recipe().exposure, 4);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    EXPECT_EQ(s.undoStack().count(), 1);
}

TEST_F(AdjustSliderTest, APressAndReleaseInPlaceRecordsAndSavesNothing)
{
    EditSession& s = open();
    // A value off the pixel grid: if the press worked the value out again from the mouse position,
    // 0.37 would come back slightly different.
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 0.37; });
    // Clears the pending save left by apply(), so the last check sees just what the press and
    // release did.
    s.saveNow();
    const int steps = s.undoStack().count();
    auto row = makeRow(s, exposure);
    const QPoint at = knob(*row) + QPoint(3, 0); // off the knob's centre: the grab keeps its offset
    QTest::mousePress(row->bar(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(row->bar(), Qt::LeftButton, {}, at);
    EXPECT_EQ(s.recipe().exposure, 0.37);
    EXPECT_EQ(s.undoStack().count(), steps);
    EXPECT_FALSE(s.isSavePending());
}

// Unlike a press in place, this drag wrote other values on its way. The end equals the start, so
// there is nothing to undo, yet a save is still scheduled.
TEST_F(AdjustSliderTest, ADragBackToItsStartRecordsNothingButSaves)
{
    EditSession& s = open();
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = -1.13; });
    s.saveNow();
    auto row = makeRow(s, exposure);
    const QPoint at = knob(*row);
    QTest::mousePress(row->bar(), Qt::LeftButton, {}, at);
    QTest::mouseMove(row->bar(), at + QPoint(40, 0));
    EXPECT_NE(s.recipe().exposure, -1.13);
    // Going back to the starting pixel must give back exactly -1.13, not the nearest value that
    // the pixel stands for.
    QTest::mouseMove(row->bar(), at);
    QTest::mouseRelease(row->bar(), Qt::LeftButton, {}, at);
    EXPECT_EQ(s.recipe().exposure, -1.13);
    // The one step is the apply() above; the drag added none.
    EXPECT_EQ(s.undoStack().count(), 1);
    EXPECT_TRUE(s.isSavePending());
}

TEST_F(AdjustSliderTest, ADragNearTheDefaultWritesTheDefaultAndDims)
{
    EditSession& s = open();
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 1; });
    auto row = makeRow(s, exposure);
    // Away from the default the title has the primary colour. Once the value is back at the
    // default, the title drops to secondary and the number to tertiary.
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText),
              labelColor(LabelColor::primary, row->palette()));
    const QPoint from = knob(*row);
    // 0.02 is inside the snapping distance of 0.048, so the drop must write exactly 0.
    const QPoint to = row->bar()->knobCenter(0.02).toPoint();
    QTest::mousePress(row->bar(), Qt::LeftButton, {}, from);
    QTest::mouseMove(row->bar(), to);
    QTest::mouseRelease(row->bar(), Qt::LeftButton, {}, to);
    EXPECT_EQ(s.recipe().exposure, 0);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Exposure"));
    EXPECT_EQ(row->titleLabel()->palette().color(QPalette::WindowText),
              labelColor(LabelColor::secondary, row->palette()));
    EXPECT_EQ(row->valueLabel()->palette().color(QPalette::WindowText),
              labelColor(LabelColor::tertiary, row->palette()));
    const int steps = s.undoStack().count();
    QTest::mouseDClick(row->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(s.undoStack().count(), steps); // already at the default
}

TEST_F(AdjustSliderTest, KeyStepsAreOneStepEachAndSnap)
{
    EditSession& s = open();
    auto row = makeRow(s, exposure);
    FloatSlider* bar = row->bar();
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    // An arrow key moves by a hundredth of the range, 8 / 100 = 0.08, and a page key by a tenth,
    // which takes 0.08 to 0.88.
    EXPECT_DOUBLE_EQ(s.recipe().exposure, 0.08);
    EXPECT_EQ(s.undoStack().count(), 1);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Exposure"));
    EXPECT_TRUE(s.isSavePending());
    QTest::keyClick(bar, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(s.recipe().exposure, 0.88);
    QTest::keyClick(bar, Qt::Key_End);
    EXPECT_EQ(s.recipe().exposure, 4);
    QTest::keyClick(bar, Qt::Key_End); // at the bound: nothing
    QTest::keyClick(bar, Qt::Key_Home);
    EXPECT_EQ(s.recipe().exposure, -4);
    // Right, Page Up, the first End and Home make four steps; the second End changed nothing and
    // left none.
    EXPECT_EQ(s.undoStack().count(), 4);

    // A step that lands within the snapping distance writes the default.
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 0.05; });
    // 0.05 - 0.08 = -0.03, which is closer to 0 than 0.048 and so is written as 0.
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(s.recipe().exposure, 0);
    // No drag was left open: a later drag's step starts from the recipe as it then is.
    s.endDrag("Exposure");
    // The four steps from before, the apply() and the Left key make six. A seventh would mean that
    // a key press had opened a drag and endDrag() had closed it.
    EXPECT_EQ(s.undoStack().count(), 6);
}

// The row follows a change made elsewhere by moving its knob. If that were taken for a drag,
// endSlide() would push a second step and schedule another save.
TEST_F(AdjustSliderTest, ShowingAValueStartsNoDrag)
{
    EditSession& s = open();
    auto row = makeRow(s, exposure);
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 1.5; });
    EXPECT_EQ(row->value(), 1.5);
    s.saveNow();
    s.endSlide(exposure); // nothing to end
    EXPECT_EQ(s.undoStack().count(), 1);
    EXPECT_FALSE(s.isSavePending());
}

TEST_F(AdjustSliderTest, DoubleClickResetsUnderItsName)
{
    EditSession& s = open();
    s.apply("Exposure", [](EditRecipe& r) { r.exposure = 2; });
    // The row is built after the change, so it has to pick up 2 from the recipe when it is
    // created, without waiting for a change signal.
    auto row = makeRow(s, exposure);
    QTest::mouseDClick(row->valueLabel(), Qt::LeftButton);
    EXPECT_EQ(s.recipe().exposure, 0);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Reset Exposure"));
    // The reset is a step of its own, so undoing it returns to 2 and not to the value before the
    // apply().
    group.undo();
    EXPECT_EQ(s.recipe().exposure, 2);
}

TEST_F(AdjustSliderTest, AGetterAndSetterReachANestedField)
{
    EditSession& s = open();
    RecipeChanges::Slider hue;
    hue.title = "Hue";
    // A member pointer can't name an element inside the list of bands, so the slider carries a
    // getter and a setter instead. Both must address the same band, or the row would show one
    // value and write another.
    hue.get = [](const EditRecipe& r) { return r.hsl[5].hue; };
    hue.set = [](EditRecipe& r, double v) { r.hsl[5].hue = v; };
    auto row = makeRow(s, hue);
    row->bar()->setFocus();
    QTest::keyClick(row->bar(), Qt::Key_PageUp);
    // The limits are left at the struct's own defaults, -100 to 100 around 0, so a page step of a
    // tenth of the range gives 20.
    EXPECT_DOUBLE_EQ(s.recipe().hsl[5].hue, 20);
    QTest::mouseDClick(row->titleLabel(), Qt::LeftButton);
    EXPECT_EQ(s.recipe().hsl[5].hue, 0);
    EXPECT_EQ(s.undoStack().undoText(), QStringLiteral("Reset Hue"));
}

// Without a session the row just reports: dragged carries the value, dragEnded closes the gesture
// and resetRequested asks the owner for the default. The owner has to act on these and feed values
// back through setValue().
TEST(PlainSlider, ReportsWithoutARecipe)
{
    AdjustSlider row(QStringLiteral("Straighten"), -45, 45, 0, [](double v) { return QString::number(v, 'f', 1); });
    row.resize(300, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    QSignalSpy dragged(&row, &AdjustSlider::dragged);
    QSignalSpy ended(&row, &AdjustSlider::dragEnded);
    QSignalSpy resets(&row, &AdjustSlider::resetRequested);
    const QPoint at = row.bar()->knobCenter(0).toPoint();
    QTest::mousePress(row.bar(), Qt::LeftButton, {}, at);
    QTest::mouseMove(row.bar(), at + QPoint(50, 0));
    QTest::mouseRelease(row.bar(), Qt::LeftButton, {}, at + QPoint(50, 0));
    // Asserted, because last() on an empty spy is invalid.
    ASSERT_GE(dragged.count(), 1);
    // Fifty pixels of a 300-pixel row is roughly 15 of the 90 units, so a bound of 5 leaves room
    // for the layout.
    EXPECT_GT(dragged.last().at(0).toDouble(), 5);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(row.valueText(), QString::number(row.value(), 'f', 1));
    QTest::mouseDClick(row.titleLabel(), Qt::LeftButton);
    EXPECT_EQ(resets.count(), 1);
    // Taken after the drag so that the check below isolates setValue(). If showing a value emitted
    // dragged, an owner that answers the signal with setValue() would feed itself.
    const auto drags = dragged.count();
    row.setValue(0); // the owner shows the default; showing emits nothing
    EXPECT_EQ(dragged.count(), drags);
    QTest::mouseDClick(row.titleLabel(), Qt::LeftButton);
    EXPECT_EQ(resets.count(), 1); // at the default
}

// MARK: Inspector section

class InspectorSectionTest : public AdjustTest {};

TEST_F(InspectorSectionTest, TheExpandedFlagSurvivesARestart)
{
    {
        // This scope ends the first section's life before others are built with the same id, which
        // stands in for closing and reopening the application.
        InspectorSection section("Light", "light", true);
        EXPECT_TRUE(section.isExpanded());
        QTest::mouseClick(section.headerButton(), Qt::LeftButton);
        EXPECT_FALSE(section.isExpanded());
    }
    // The stored false wins over the default of true passed here.
    EXPECT_FALSE(InspectorSection("Light", "light", true).isExpanded());
    // The flag is stored as text under "inspector." followed by the section's id, not its title.
    EXPECT_EQ(QSettings().value("inspector.light").toString(), QStringLiteral("false"));
    EXPECT_FALSE(InspectorSection("Detail", "detail", false).isExpanded()); // untouched: the default
    EXPECT_TRUE(InspectorSection("Look", "look", true).isExpanded());

    struct Case {
        QVariant stored;
        bool defaultExpanded;
        bool shown;
    };
    // In the first four rows the default is the opposite of the stored flag, so the stored one
    // must be what is shown. The last four hold forms that are not recognised ("1", "yes", 0 and
    // the upper-case "TRUE"), and there the default decides.
    const Case cases[] = {
        {QVariant(true), false, true},    {QVariant(false), true, false},   {QVariant("true"), false, true},
        {QVariant("false"), true, false}, {QVariant("1"), false, false},    {QVariant("yes"), true, true},
        {QVariant(0), true, true},        {QVariant("TRUE"), false, false},
    };
    for (const Case& c : cases) {
        // The same key is overwritten for each case and a new section is built to read it.
        // Separate QSettings objects of one application see each other's changes at once, so no
        // sync is needed.
        QSettings().setValue("inspector.colour", c.stored);
        EXPECT_EQ(InspectorSection("Color", "colour", c.defaultExpanded).isExpanded(), c.shown)
            << c.stored.toString().toStdString();
    }
}

TEST_F(InspectorSectionTest, TheDotAndTheResetButton)
{
    // The section is never shown, so the checks read each widget's own hidden flag through
    // isHidden().
    InspectorSection section("Light", "light", true);
    QSignalSpy resets(&section, &InspectorSection::resetClicked);
    EXPECT_TRUE(section.editedMark()->isHidden());
    EXPECT_TRUE(section.resetButton()->isHidden());
    section.setEdited(true);
    EXPECT_FALSE(section.editedMark()->isHidden()); // the dot shows even without a reset
    EXPECT_EQ(section.editedMark()->accessibleName(), QStringLiteral("Edited"));
    // The button needs both flags, edited and resettable, while the dot depends on edited alone.
    EXPECT_TRUE(section.resetButton()->isHidden());
    section.setResettable(true);
    EXPECT_FALSE(section.resetButton()->isHidden());
    EXPECT_EQ(section.resetButton()->toolTip(), QStringLiteral("Reset Light"));
    section.resetButton()->click();
    EXPECT_EQ(resets.count(), 1);
    section.setEdited(false);
    // Clearing the edited flag is enough to hide the button, although the section is still
    // resettable.
    EXPECT_TRUE(section.resetButton()->isHidden());
}

TEST_F(InspectorSectionTest, ContentHidesAfterTheAnimation)
{
    InspectorSection section("Light", "light", true);
    auto* content = new QLabel("content");
    section.setContent(content);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_TRUE(content->isVisible());
    // Closing is animated: the content stays visible while it shrinks and is hidden at the end, so
    // a check straight after toggle() must still find it.
    section.toggle();
    EXPECT_TRUE(content->isVisible()); // still closing
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content->isVisible(); }, 1000));
    section.toggle();
    EXPECT_TRUE(content->isVisible());
    // When opening has finished, the height limit must be back at Qt's "no limit" value. A limit
    // left over from the animation would cut off content that grows later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return content->maximumHeight() == QWIDGETSIZE_MAX; }, 1000));
}

} // namespace
} // namespace kestrune::testing
