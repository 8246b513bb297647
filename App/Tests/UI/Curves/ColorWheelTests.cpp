// The colour wheel: its HSV conversions and colour names as plain functions, then the widget's
// drags, brightness slider and accessibility steps as the signals it sends.
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Inspector/ColorName.hpp"
#include "UI/Inspector/ColorWheel.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace kestrune;
using Color = ColorWheel::Color;
using HSV = ColorWheel::HSV;

namespace {

// The hue is compared as a plain number, so 0 and 0.999 count as far apart although they are
// neighbours on the circle. A test near the wrap has to expect the wrapped value.
void expectHSV(const HSV& hsv, double h, double s, double v, double tolerance = 1e-6)
{
    EXPECT_NEAR(hsv.h, h, tolerance);
    EXPECT_NEAR(hsv.s, s, tolerance);
    EXPECT_NEAR(hsv.v, v, tolerance);
}

} // namespace

TEST(ColorWheelRules, HSVBothWays)
{
    expectHSV(HSV(Color{1, 0, 0}), 0, 1, 1);
    expectHSV(HSV(Color{0, 0, 1}), 2.0 / 3, 1, 1);
    expectHSV(HSV(Color{0, 0, 0}), 0, 0, 0);
    // Equal components leave no hue to derive, so the test expects 0 for it, as for black above.
    expectHSV(HSV(Color{0.5f, 0.5f, 0.5f}), 0, 0, 0.5);
    // Red is the largest component, so the hue is (0 - 0.5) / 1 = -0.5 sixths of a turn, or -1/12;
    // adding a whole turn gives 11/12.
    expectHSV(HSV(Color{1, 0, 0.5f}), 1 - 1.0 / 12, 1, 1); // magenta-red side wraps below 1
    EXPECT_EQ(HSV(0.5, 1, 1).rgb(), (Color{0, 1, 1}));
    EXPECT_EQ(HSV(0, 0, 1).rgb(), (Color{1, 1, 1}));
    // 0.25 * 6 = 1.5 lies halfway through the second sixth: green is largest at 0.8, blue smallest
    // at 0.8 * (1 - 0.5) = 0.4, and red halfway between them at 0.6.
    EXPECT_EQ(HSV(0.25, 0.5, 0.8).rgb(), (Color{0.6f, 0.8f, 0.4f}));
    // Round trip for a handful of colours.
    for (const Color c : {Color{0.2f, 0.4f, 0.6f}, Color{0.9f, 0.1f, 0.3f}, Color{0.3f, 0.7f, 0.2f}}) {
        const Color back = HSV(c).rgb();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], c[i], 1e-6);
    }
}

TEST(ColorWheelRules, ColorNames)
{
    // The White, Gray and Black rows have no hue, so only their brightness of 0.95, 0.5 and 0.1
    // tells them apart.
    struct Case {
        Color rgb;
        const char* name;
    } cases[] = {
        {{1, 0, 0}, "Red"},
        {{0, 1, 0}, "Green"},
        {{0, 0, 1}, "Blue"},
        {{1, 1, 0}, "Yellow"},
        {{0, 1, 1}, "Aqua"},
        {{1, 0, 1}, "Magenta"},
        {{1, 0.5f, 0}, "Orange"},
        {{0.95f, 0.95f, 0.95f}, "White"},
        {{0.5f, 0.5f, 0.5f}, "Gray"},
        {{0.1f, 0.1f, 0.1f}, "Black"},
        {{0.5f, 0.2f, 0.9f}, "Purple"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorName::of(c.rgb), c.name) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
}

TEST(ColorWheelRules, DragsAndSteps)
{
    // Hue from the angle (y downwards: below the centre is 0.25), saturation capped at 1,
    // brightness raised to 0.2.
    expectHSV(ColorWheel::dragged(HSV(0, 0, 1), 50, 0, 50), 0, 1, 1);
    // An offset of 25 in a radius of 50 gives saturation 0.5, and the brightness of 0.1 is lifted
    // to the floor.
    expectHSV(ColorWheel::dragged(HSV(0, 0, 0.1), 0, 25, 50), 0.25, 0.5, 0.2);
    expectHSV(ColorWheel::dragged(HSV(0, 0, 0.2), -300, 0, 50), 0.5, 1, 0.2);
    // Straight up is minus a quarter turn, wrapped to 0.75. A brightness of 0.7 is above the floor
    // and stays.
    expectHSV(ColorWheel::dragged(HSV(0, 0, 0.7), 0, -10, 50), 0.75, 0.2, 0.7);

    // A step is 1/24 of a turn: 0.98 + 0.0417 passes 1 and wraps to 0.0217. The saturation of 0.3
    // is raised to 0.6, while the 0.8 of the next case is kept.
    expectHSV(ColorWheel::stepped(HSV(0.98, 0.3, 0.5), 1), 0.98 + 1.0 / 24 - 1, 0.6, 0.5);
    expectHSV(ColorWheel::stepped(HSV(0.01, 0.8, 0.5), -1), 0.01 - 1.0 / 24 + 1, 0.8, 0.5);
    EXPECT_NEAR(ColorWheel::stepped(HSV(0.98, 0.3, 0.5), 1).h, 0.022, 0.001);
    EXPECT_NEAR(ColorWheel::stepped(HSV(0.01, 0.3, 0.5), -1).h, 0.968, 0.001);
}

namespace {

class ColorWheelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wheel.resize(116, 122);
        wheel.show();
        // The owner's part: every change becomes the colour shown.
        QObject::connect(&wheel, &ColorWheel::change, &wheel, [this](const Color& c) { wheel.setColor(c); });
    }
    // The offset is rounded to whole pixels, which is why colours reached by pointer are compared
    // with a wide tolerance.
    QPoint at(double dx, double dy) const
    {
        const QPointF c = wheel.disc()->centre();
        return QPointF(c.x() + dx, c.y() + dy).toPoint();
    }

    // The spies take the wheel's address when they are constructed, so the wheel must stay
    // declared before them.
    ColorWheel wheel;
    QSignalSpy changes{&wheel, &ColorWheel::change};
    QSignalSpy dones{&wheel, &ColorWheel::done};
};

} // namespace

TEST_F(ColorWheelTest, AFirstDragWithoutAColourIsAtFullBrightnessAndEndsOnce)
{
    EXPECT_FALSE(wheel.brightnessSlider()->isEnabled());
    const double r = wheel.disc()->radius();
    // The press alone already sends a change; done waits for the release.
    QTest::mousePress(wheel.disc(), Qt::LeftButton, {}, at(r / 2, 0));
    ASSERT_EQ(changes.count(), 1);
    expectHSV(HSV(changes.last().at(0).value<Color>()), 0, 0.5, 1, 0.02);
    EXPECT_TRUE(wheel.brightnessSlider()->isEnabled());
    // Beyond the rim the saturation stays 1 and the hue follows the angle.
    QTest::mouseMove(wheel.disc(), at(-3 * r, 0));
    expectHSV(HSV(*wheel.color()), 0.5, 1, 1, 0.01);
    EXPECT_EQ(dones.count(), 0);
    QTest::mouseRelease(wheel.disc(), Qt::LeftButton, {}, at(-3 * r, 0));
    EXPECT_EQ(dones.count(), 1);

    // A press outside the circle is not the wheel's.
    QTest::mouseClick(wheel.disc(), Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(dones.count(), 1);
}

TEST_F(ColorWheelTest, BrightnessSliderAndTheFloorOfADrag)
{
    wheel.setColor(HSV(0.25, 1, 0.1).rgb());
    // The click is a whole drag: it lifts the brightness from 0.1 to 0.2 and sets the saturation
    // to 10 pixels over the radius.
    QTest::mouseClick(wheel.disc(), Qt::LeftButton, {}, at(0, 10));
    expectHSV(HSV(*wheel.color()), 0.25, 10 / wheel.disc()->radius(), 0.2, 0.02);

    changes.clear();
    dones.clear();
    wheel.brightnessSlider()->setFocus();
    QTest::keyClick(wheel.brightnessSlider(), Qt::Key_End);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(dones.count(), 1);
    expectHSV(HSV(*wheel.color()), 0.25, 10 / wheel.disc()->radius(), 1, 0.02);

    // Setting a colour from outside moves the slider without reporting a change.
    changes.clear();
    // If setColor sent change, the fixture's handler would call setColor again from within it.
    wheel.setColor(HSV(0.5, 0.5, 0.4).rgb());
    EXPECT_NEAR(wheel.brightnessSlider()->value(), 0.4, 1e-6);
    wheel.setColor(std::nullopt);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(wheel.brightnessSlider()->isEnabled());
}

TEST_F(ColorWheelTest, ArrowKeysAndAccessibilityStepTheHue)
{
    wheel.setColor(HSV(0.98, 0.3, 0.5).rgb());
    QTest::keyClick(wheel.disc(), Qt::Key_Up);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(dones.count(), 1);
    expectHSV(HSV(*wheel.color()), 0.98 + 1.0 / 24 - 1, 0.6, 0.5, 1e-5);
    // Two steps back from 0.0217 cross the wrap again and end at 0.9383, one step below the
    // starting 0.98.
    QTest::keyClick(wheel.disc(), Qt::Key_Left);
    QTest::keyClick(wheel.disc(), Qt::Key_Down);
    EXPECT_EQ(dones.count(), 3);
    EXPECT_NEAR(HSV(*wheel.color()).h, 0.98 - 1.0 / 24, 1e-5);

    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(wheel.disc());
    ASSERT_TRUE(access);
    EXPECT_EQ(access->text(QAccessible::Name), "Color wheel");
    EXPECT_EQ(access->text(QAccessible::Value), ColorName::of(*wheel.color()));
    EXPECT_EQ(access->childCount(), 0);
    ASSERT_TRUE(access->actionInterface());
    // The increase action takes the same step as the Up key, from 0.9383 back to 0.98, and ends
    // with its own done.
    access->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(dones.count(), 4);
    EXPECT_NEAR(HSV(*wheel.color()).h, 0.98, 1e-5);
    wheel.setColor(std::nullopt);
    EXPECT_EQ(access->text(QAccessible::Value), "No color");
}
