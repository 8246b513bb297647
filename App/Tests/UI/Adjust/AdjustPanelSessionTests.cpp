// The adjust panel moved to another session (the editor stepping to the next photo): every
// control shows the new session, edits reach only the new session and its undo stack, a drag
// under way ends on the session it began on, and the panel's own choices start again.
#include "UI/Inspector/AdjustPanel.hpp"

#include "AdjustTestSupport.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Inspector/ColorWheel.hpp"
#include "UI/Inspector/CurveEditor.hpp"
#include "UI/Inspector/HistogramView.hpp"
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace kestrune::testing {
namespace {

using AdjustTable::SectionID;

class AdjustPanelSessionTest : public AdjustTest {
protected:
    void TearDown() override
    {
        panel.reset();
        kept.reset();
        AdjustTest::TearDown();
    }

    /// A session held beside the fixture's own, so that two are open at once.
    EditSession& openKept(bool load = false, bool isRAW = false)
    {
        EditSession& made = open(load, 48, 32, isRAW);
        kept = std::move(session);
        return made;
    }

    /// The panel on `s`, on screen with every section expanded.
    AdjustPanel& makePanel(EditSession& s)
    {
        panel = std::make_unique<AdjustPanel>(*model, s);
        for (const AdjustTable::SectionRow& row : AdjustTable::sections())
            if (InspectorSection* section = panel->section(row.id))
                section->setExpanded(true);
        panel->resize(330, 900);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        return *panel;
    }

    template <typename T>
    T* find(const char* name) const
    {
        return panel->findChild<T*>(QLatin1String(name));
    }

    /// A drag of a slider's knob by `dx`, pressed and moved but not released.
    static QPoint startDrag(AdjustSlider& row, int dx)
    {
        FloatSlider* bar = row.bar();
        const QPoint at = bar->knobCenter(bar->value()).toPoint();
        QTest::mousePress(bar, Qt::LeftButton, {}, at);
        QTest::mouseMove(bar, at + QPoint(dx / 2, 0));
        QTest::mouseMove(bar, at + QPoint(dx, 0));
        return at + QPoint(dx, 0);
    }

    /// A point of the curve editor's square, in curve units.
    static QPoint curvePoint(const CurveEditor& editor, double x, double y)
    {
        const QRectF sq = editor.square();
        return (sq.topLeft() + QPointF(x * sq.width(), (1 - y) * sq.height())).toPoint();
    }

    std::unique_ptr<EditSession> kept;
    std::unique_ptr<AdjustPanel> panel;
};

TEST_F(AdjustPanelSessionTest, TheMovedPanelShowsTheNewSession)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EditSession& a = openKept(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.histogram().has_value(); }, 5000));
    a.apply("Edit", [](EditRecipe& r) {
        r.contrast = 30;
        r.lutHash = "0123abcd";
        r.lutName = "Warm Film";
        r.curves.master.points = {{0, 0}, {0.5, 0.6}, {1, 1}};
        r.hsl[2].saturation = 25;
    });
    EditSession& b = open();
    b.apply("Tint", [](EditRecipe& r) { r.tint = -20; });

    AdjustPanel& p = makePanel(a);
    auto* lookName = find<QLabel>("lookName");
    auto* lookAmount = find<AdjustSlider>("lookAmount");
    auto* editor = find<CurveEditor>("curveEditor");
    auto* channels = find<SegmentedPicker>("curveChannelPicker");
    ASSERT_TRUE(lookName && lookAmount && editor && channels);
    AdjustSlider* contrast = p.slider(SectionID::light, "Contrast");
    AdjustSlider* tint = p.slider(SectionID::base, "Tint");
    ASSERT_TRUE(contrast && tint);
    EXPECT_EQ(contrast->valueText(), "+30");
    EXPECT_EQ(lookName->text(), "Warm Film");
    EXPECT_EQ(editor->points().size(), 3u);
    EXPECT_TRUE(p.histogramView()->histogram().has_value());
    EXPECT_EQ(p.bandButton(2)->accessibleDescription(), "Edited");
    // The panel's own choices and a collapsed section.
    p.setHslBand(4);
    channels->button(2)->click();
    EXPECT_EQ(p.curveChannel(), 2);
    p.section(SectionID::detail)->setExpanded(false);

    p.setSession(b);
    EXPECT_EQ(p.session(), &b);
    EXPECT_EQ(contrast->value(), 0);
    EXPECT_EQ(contrast->valueText(), "0");
    EXPECT_EQ(tint->value(), -20);
    EXPECT_EQ(tint->valueText(), "-20");
    EXPECT_FALSE(p.section(SectionID::light)->isEdited());
    EXPECT_TRUE(p.section(SectionID::base)->isEdited());
    EXPECT_FALSE(p.section(SectionID::look)->isEdited());
    EXPECT_FALSE(p.section(SectionID::curves)->isEdited());
    EXPECT_EQ(lookName->text(), "None");
    EXPECT_FALSE(lookAmount->isVisible());
    EXPECT_EQ(editor->points(), b.recipe().curves.master.points);
    EXPECT_TRUE(p.bandButton(2)->accessibleDescription().isEmpty());
    EXPECT_TRUE(p.revertButton()->isEnabled()); // the tint
    // No histogram until the new photo has one, then the new photo's.
    EXPECT_FALSE(p.histogramView()->histogram().has_value());
    b.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.histogram().has_value(); }, 5000));
    EXPECT_EQ(p.histogramView()->histogram(), b.histogram());
    // The band and the channel start again; the stored expanded flags stay.
    EXPECT_EQ(p.hslBand(), 0);
    EXPECT_TRUE(p.bandButton(0)->isChecked());
    EXPECT_FALSE(p.bandButton(4)->isChecked());
    EXPECT_EQ(p.curveChannel(), 0);
    EXPECT_EQ(channels->currentIndex(), 0);
    EXPECT_EQ(editor->channel(), 0);
    EXPECT_FALSE(p.section(SectionID::detail)->isExpanded());
    EXPECT_TRUE(p.section(SectionID::light)->isExpanded());
    settle();
}

TEST_F(AdjustPanelSessionTest, EditsAfterTheMoveReachOnlyTheNewSession)
{
    EditSession& a = openKept();
    EditSession& b = open();
    AdjustPanel& p = makePanel(a);
    p.setSession(b);

    // A key step, a drag, a point of the curve and a section reset: each one step on the new
    // session's stack; the old session stays as it was.
    AdjustSlider* exposure = p.slider(SectionID::base, "Exposure");
    exposure->bar()->setFocus();
    QTest::keyClick(exposure->bar(), Qt::Key_Right);
    EXPECT_DOUBLE_EQ(b.recipe().exposure, 0.08);
    const QPoint end = startDrag(*p.slider(SectionID::light, "Contrast"), 40);
    QTest::mouseRelease(p.slider(SectionID::light, "Contrast")->bar(), Qt::LeftButton, {}, end);
    EXPECT_GT(b.recipe().contrast, 5);
    auto* editor = find<CurveEditor>("curveEditor");
    const QPoint at = curvePoint(*editor, 0.25, 0.5);
    QTest::mousePress(editor, Qt::LeftButton, {}, at);
    QTest::mouseRelease(editor, Qt::LeftButton, {}, at);
    EXPECT_EQ(b.recipe().curves.master.points.size(), 3u);
    p.section(SectionID::light)->resetButton()->click();
    EXPECT_EQ(b.recipe().contrast, 0);

    ASSERT_EQ(b.undoStack().count(), 4);
    EXPECT_EQ(b.undoStack().text(0), "Exposure");
    EXPECT_EQ(b.undoStack().text(1), "Contrast");
    EXPECT_EQ(b.undoStack().text(2), "Curves");
    EXPECT_EQ(b.undoStack().text(3), "Reset Light");
    EXPECT_EQ(a.undoStack().count(), 0);
    EXPECT_EQ(a.recipe(), EditRecipe());
    EXPECT_FALSE(a.isSavePending());
}

TEST_F(AdjustPanelSessionTest, ADragUnderWayEndsOnTheSessionItBeganOn)
{
    EditSession& a = openKept();
    EditSession& b = open();
    AdjustPanel& p = makePanel(a);

    // A slider: its step lands on the old session; the rest of the gesture changes nothing.
    AdjustSlider* exposure = p.slider(SectionID::base, "Exposure");
    const QPoint end = startDrag(*exposure, 30);
    const double dragged = a.recipe().exposure;
    EXPECT_GT(dragged, 0.3);
    EXPECT_EQ(a.undoStack().count(), 0);
    p.setSession(b);
    ASSERT_EQ(a.undoStack().count(), 1);
    EXPECT_EQ(a.undoStack().undoText(), "Exposure");
    EXPECT_EQ(a.recipe().exposure, dragged);
    EXPECT_FALSE(exposure->bar()->isDragging());
    EXPECT_EQ(exposure->value(), 0);
    QTest::mouseMove(exposure->bar(), end + QPoint(30, 0));
    QTest::mouseRelease(exposure->bar(), Qt::LeftButton, {}, end + QPoint(30, 0));
    EXPECT_EQ(b.recipe(), EditRecipe());
    EXPECT_EQ(b.undoStack().count(), 0);
    EXPECT_EQ(a.undoStack().count(), 1);

    // A curve point, dragged on the second session while the panel goes back to the first.
    auto* editor = find<CurveEditor>("curveEditor");
    const QPoint from = curvePoint(*editor, 0.25, 0.5);
    QTest::mousePress(editor, Qt::LeftButton, {}, from);
    QTest::mouseMove(editor, curvePoint(*editor, 0.3, 0.7));
    p.setSession(a);
    ASSERT_EQ(b.undoStack().count(), 1);
    EXPECT_EQ(b.undoStack().undoText(), "Curves");
    EXPECT_EQ(editor->dragging(), std::nullopt);
    QTest::mouseRelease(editor, Qt::LeftButton, {}, curvePoint(*editor, 0.6, 0.2));
    EXPECT_TRUE(a.recipe().curves.isIdentity());
    EXPECT_EQ(a.undoStack().count(), 1);

    // The colour wheel: a drag on the first session, the panel moved to the second.
    ColorWheelDisc* disc = p.findChild<ColorWheel*>()->disc();
    const QPoint centre = disc->centre().toPoint();
    QTest::mousePress(disc, Qt::LeftButton, {}, centre + QPoint(10, 0));
    QTest::mouseMove(disc, centre + QPoint(20, 5));
    ASSERT_TRUE(a.recipe().colorHighlight.has_value());
    p.setSession(b);
    ASSERT_EQ(a.undoStack().count(), 2);
    EXPECT_EQ(a.undoStack().undoText(), "Color Highlight");
    QTest::mouseMove(disc, centre + QPoint(-20, 5));
    QTest::mouseRelease(disc, Qt::LeftButton, {}, centre + QPoint(-20, 5));
    EXPECT_FALSE(b.recipe().colorHighlight.has_value());
    EXPECT_EQ(b.undoStack().count(), 1);
}

TEST_F(AdjustPanelSessionTest, RawItemsFollowTheSession)
{
    EditSession& raw = openKept(false, true);
    EditSession& jpeg = open();
    AdjustPanel& p = makePanel(jpeg);
    EXPECT_EQ(p.lensCorrectionToggle(), nullptr);
    EXPECT_EQ(p.slider(SectionID::base, "RAW Boost"), nullptr);
    p.setSession(raw);
    ASSERT_NE(p.lensCorrectionToggle(), nullptr);
    EXPECT_TRUE(p.lensCorrectionToggle()->isVisible());
    ASSERT_NE(p.slider(SectionID::base, "RAW Boost"), nullptr);
    p.lensCorrectionToggle()->click();
    EXPECT_FALSE(raw.recipe().rawLensCorrection);
    EXPECT_TRUE(jpeg.recipe().rawLensCorrection);
    QCheckBox* toggle = p.lensCorrectionToggle();
    p.setSession(jpeg);
    EXPECT_EQ(p.lensCorrectionToggle(), nullptr);
    EXPECT_FALSE(toggle->isVisible());
    EXPECT_TRUE(toggle->isChecked()); // the JPEG's recipe
}

} // namespace
} // namespace kestrune::testing
