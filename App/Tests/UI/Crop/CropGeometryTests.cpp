// The crop tools' geometry steps without widgets: the presets and their refit, swapping, the
// aspect menu's title, the read-out, the drag of every handle with and without a lock, and the
// mending of broken stored crops and aspects in each step.
#include "UI/Editor/CropGeometry.hpp"

#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

using namespace cropgeometry;

const Size photo{3000, 2000};
const Rect full(0, 0, 1, 1);
// The image rectangle the drags measure against: 300 × 200 points, so 3 points are 0.01 across
// and 2 points 0.01 down.
const Rect img(50, 40, 300, 200);
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

bool finite(const Rect& r)
{
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

const CropAspect& preset(const QString& id)
{
    for (const CropAspect& p : CropAspect::presets())
        if (p.id() == id)
            return p;
    ADD_FAILURE() << "no preset " << id.toStdString();
    return CropAspect::presets().front();
}

TEST(CropAspect, PresetsInMenuOrderWithTheirValues)
{
    const auto& list = CropAspect::presets();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0], CropAspect::free());
    EXPECT_EQ(list[1], CropAspect::original());
    const char* labels[] = {"1:1", "4:5", "5:7", "3:4", "2:3", "9:16", "5:4", "4:3", "3:2", "16:9"};
    const double values[] = {1.0, 0.8, 5.0 / 7.0, 0.75, 2.0 / 3.0, 0.5625, 1.25, 4.0 / 3.0, 1.5, 16.0 / 9.0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(list[i + 2].kind, CropAspect::Kind::ratio);
        EXPECT_EQ(list[i + 2].id(), QLatin1String(labels[i]));
        EXPECT_DOUBLE_EQ(list[i + 2].value, values[i]);
    }
    EXPECT_EQ(list[0].id(), "Freeform");
    EXPECT_EQ(list[1].id(), "Original");
    // Equality takes the label too.
    EXPECT_FALSE(CropAspect::ratio(1.5, "3:2") == CropAspect::ratio(1.5, "Three by two"));
}

TEST(CropGeometry, PresetsRefitAboutTheCentre)
{
    struct Case {
        const char* id;
        Rect expected;
        std::optional<double> aspect;
        const char* label;
    };
    const Case cases[] = {
        {"1:1", Rect(1.0 / 6, 0, 2.0 / 3, 1), 1.0, "1:1"},                  // the height stays
        {"16:9", Rect(0, (1 - 0.84375) / 2, 1, 0.84375), 16.0 / 9, "16:9"}, // the width stays
        {"Original", full, 1.5, "3:2"},
        {"Freeform", full, std::nullopt, "Freeform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Geometry g = withAspect(Geometry(), preset(c.id), photo);
        expectRect(g.crop, c.expected);
        EXPECT_EQ(g.aspect.has_value(), c.aspect.has_value());
        if (c.aspect) {
            EXPECT_DOUBLE_EQ(*g.aspect, *c.aspect);
        }
        EXPECT_EQ(aspectLabel(g), c.label);
    }
    // Freeform keeps any rectangle exactly; a 4000 × 3000 photo's own ratio reads "4:3".
    Geometry cropped;
    cropped.crop = Rect(0.1, 0.2, 0.3, 0.4);
    cropped.aspect = 1.0;
    const Geometry freed = withAspect(cropped, CropAspect::free(), photo);
    EXPECT_EQ(freed.crop, cropped.crop);
    EXPECT_FALSE(freed.aspect);
    EXPECT_EQ(aspectLabel(withAspect(Geometry(), CropAspect::original(), {4000, 3000})), "4:3");
    // Nothing loaded: the session's 3 × 2 stand-in locks 1.5.
    EXPECT_DOUBLE_EQ(*withAspect(Geometry(), CropAspect::original(), {3, 2}).aspect, 1.5);
}

TEST(CropGeometry, SwapOrientationInvertsTheLockAndRefits)
{
    const Geometry wide = withAspect(Geometry(), preset("16:9"), photo);
    const Geometry tall = swappedOrientation(wide, photo);
    EXPECT_DOUBLE_EQ(*tall.aspect, 0.5625);
    EXPECT_EQ(aspectLabel(tall), "9:16");
    // t = 0.5625 × 2/3 = 0.375 of the wide rectangle's height, centred on it.
    expectRect(tall.crop, Rect(0.5 - 0.375 * 0.84375 / 2, (1 - 0.84375) / 2, 0.375 * 0.84375, 0.84375));

    const Geometry swapped57 = swappedOrientation(withAspect(Geometry(), preset("5:7"), photo), photo);
    EXPECT_NEAR(*swapped57.aspect, 1.4, 1e-12);
    EXPECT_EQ(aspectLabel(swapped57), "Original");

    Geometry unlocked;
    unlocked.crop = Rect(0.1, 0.1, 0.5, 0.5);
    EXPECT_EQ(swappedOrientation(unlocked, photo), unlocked);
}

TEST(CropGeometry, StraightenReadOutFollowsTheLocale)
{
    EXPECT_EQ(straightenText(-12.345, QLocale(QLocale::English, QLocale::UnitedStates)), QString::fromUtf8("-12.3°"));
    EXPECT_EQ(straightenText(-12.345, QLocale(QLocale::German, QLocale::Germany)), QString::fromUtf8("-12,3°"));
    EXPECT_EQ(straightenText(5, QLocale(QLocale::English, QLocale::UnitedStates)), QString::fromUtf8("5.0°"));
}

TEST(CropGeometry, EditedMarkIgnoresALockedAspectAlone)
{
    Geometry g;
    g.aspect = 1.5;
    EXPECT_FALSE(isEdited(g));
    EXPECT_FALSE(isEdited(Geometry()));
    Geometry turned;
    turned.quarterTurns = 4;
    EXPECT_FALSE(isEdited(turned));
    turned.quarterTurns = 1;
    EXPECT_TRUE(isEdited(turned));
    Geometry tilted;
    tilted.straighten = nan;
    EXPECT_TRUE(isEdited(tilted));
    Geometry flipped;
    flipped.flipVertical = true;
    EXPECT_TRUE(isEdited(flipped));
    Geometry cropped;
    cropped.crop = Rect(0, 0, 1, 0.9);
    EXPECT_TRUE(isEdited(cropped));
}

// MARK: Handles

TEST(CropGeometry, HandlePointsAndSelection)
{
    const Rect s = selectionRect(Rect(0.1, 0.5, 0.5, 0.25), img);
    expectRect(s, Rect(80, 140, 150, 50));
    const Point p = handlePoint(Handle::br, s);
    EXPECT_DOUBLE_EQ(p.x, 230);
    EXPECT_DOUBLE_EQ(p.y, 190);
    EXPECT_DOUBLE_EQ(handlePoint(Handle::l, s).y, 165);
    EXPECT_DOUBLE_EQ(handlePoint(Handle::t, s).x, 155);
    EXPECT_DOUBLE_EQ(handlePoint(Handle::move, s).x, 155);
}

TEST(CropGeometry, HandleDragsWithoutALock)
{
    const Rect start(0.2, 0.2, 0.5, 0.5);
    struct Case {
        const char* name;
        Handle handle;
        Point translation; // points
        std::optional<Rect> expected;
    };
    const Case cases[] = {
        {"move far left stops at 0", Handle::move, {-3000, 0}, Rect(0, 0.2, 0.5, 0.5)},
        {"move far right stops at 1 - width", Handle::move, {3000, 0}, Rect(0.5, 0.2, 0.5, 0.5)},
        {"move far down stops at 1 - height", Handle::move, {0, 3000}, Rect(0.2, 0.5, 0.5, 0.5)},
        {"br grows", Handle::br, {30, 20}, Rect(0.2, 0.2, 0.6, 0.6)},
        {"br near the minimum", Handle::br, {-132, -88}, Rect(0.2, 0.2, 0.06, 0.06)},
        {"br below the minimum is ignored", Handle::br, {-138, -90}, std::nullopt},
        {"tl past br mirrors and clips", Handle::tl, {240, 180}, Rect(0.7, 0.7, 0.3, 0.3)},
        {"r beyond the border clips at 1", Handle::r, {600, 0}, Rect(0.2, 0.2, 0.8, 0.5)},
        {"l past the left border clips at 0", Handle::l, {-300, 0}, Rect(0, 0.2, 0.7, 0.5)},
        {"t moves the top", Handle::t, {0, 20}, Rect(0.2, 0.3, 0.5, 0.4)},
        {"bl", Handle::bl, {30, 20}, Rect(0.3, 0.2, 0.4, 0.6)},
        {"tr", Handle::tr, {30, 20}, Rect(0.2, 0.3, 0.6, 0.4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = dragged(c.handle, start, c.translation, img, std::nullopt, photo);
        ASSERT_EQ(result.has_value(), c.expected.has_value());
        if (c.expected) {
            expectRect(*result, *c.expected);
        }
    }
    // A start wholly off the picture intersects to nothing.
    EXPECT_FALSE(dragged(Handle::br, Rect(1.2, 0.2, 0.3, 0.3), {3, 2}, img, std::nullopt, photo));
    // Nothing drawn yet: no change at all.
    EXPECT_FALSE(dragged(Handle::br, start, {30, 20}, Rect(0, 0, 0, 0), std::nullopt, photo));
    EXPECT_FALSE(dragged(Handle::move, start, {30, 20}, Rect(0, 0, -5, 10), std::nullopt, photo));
}

TEST(CropGeometry, HandleDragsWithALock)
{
    // Locked 1.0 on 3000 × 2000: t = 2/3.
    const Rect nearLeft(0.1, 0.3, 0.2, 0.3);
    // b down by 0.1: height 0.4, width 0.4 × 2/3, centred on the start's centre.
    auto grown = dragged(Handle::b, nearLeft, {0, 20}, img, 1.0, photo);
    ASSERT_TRUE(grown);
    expectRect(*grown, Rect(0.2 - 0.4 / 3, 0.3, 0.8 / 3, 0.4));
    // Far enough that the growing width passes the left border: the start shape again, and back
    // within it the drag resumes.
    auto past = dragged(Handle::b, nearLeft, {0, 80}, img, 1.0, photo);
    ASSERT_TRUE(past);
    expectRect(*past, nearLeft);
    auto back = dragged(Handle::b, nearLeft, {0, 40}, img, 1.0, photo);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->size.height, 0.5, 1e-12);
    const Rect start(0.4, 0.3, 0.2, 0.3);
    // br keeps the start's top-left corner.
    auto corner = dragged(Handle::br, start, {60, 10}, img, 1.0, photo);
    ASSERT_TRUE(corner);
    EXPECT_DOUBLE_EQ(corner->origin.x, 0.4);
    EXPECT_DOUBLE_EQ(corner->origin.y, 0.3);
    EXPECT_NEAR(corner->size.width / corner->size.height, 2.0 / 3.0, 1e-12);
    // tl anchors the bottom-right corner.
    auto tl = dragged(Handle::tl, start, {-15, -20}, img, 1.0, photo);
    ASSERT_TRUE(tl);
    EXPECT_NEAR(tl->maxX(), 0.6, 1e-12);
    EXPECT_NEAR(tl->maxY(), 0.6, 1e-12);
    // A lock whose size falls below the minimum is ignored like any other.
    EXPECT_FALSE(dragged(Handle::r, start, {-50, 0}, img, 1.0, photo));
}

// MARK: Broken stored values

TEST(CropGeometry, BrokenStoredCropsAndAspectsCountAsFullFrameAndNoLock)
{
    const Rect badCrops[] = {Rect(0, 0, 0, 0), Rect(0.2, 0.2, -0.5, 0.5), Rect(0, 0, nan, 1), Rect(0, 0, 1, inf),
                             Rect(nan, 0, 0.5, 0.5)};
    const double badAspects[] = {0, -1.5, nan, inf, -inf};
    for (const Rect& crop : badCrops)
        for (const double aspect : badAspects) {
            Geometry g;
            g.crop = crop;
            g.aspect = aspect;
            g.straighten = 3;
            ASSERT_TRUE(needsMending(g));
            const Geometry m = mended(g);
            EXPECT_EQ(m.crop, full);
            EXPECT_FALSE(m.aspect);
            EXPECT_EQ(m.straighten, 3);
            EXPECT_FALSE(needsMending(m));

            EXPECT_EQ(aspectLabel(g), "Freeform");
            // Swapping a broken lock does nothing; refitting a broken crop starts from the frame.
            EXPECT_EQ(swappedOrientation(g, photo).crop, full);
            const Geometry square = withAspect(g, preset("1:1"), photo);
            expectRect(square.crop, Rect(1.0 / 6, 0, 2.0 / 3, 1));
            const auto moved = dragged(Handle::br, g.crop, {-30, -20}, img, g.aspect, photo);
            ASSERT_TRUE(moved);
            EXPECT_TRUE(finite(*moved));
            expectRect(*moved, Rect(0, 0, 0.9, 0.9));
        }
    // A usable geometry needs nothing.
    Geometry fine;
    fine.crop = Rect(0.1, 0.1, 0.2, 0.2);
    fine.aspect = 1.25;
    EXPECT_FALSE(needsMending(fine));
    EXPECT_EQ(mended(fine), fine);
    // A straightened size that gives no ratio locks nothing and keeps the rectangle.
    const Geometry none = withAspect(fine, CropAspect::original(), {nan, 2000});
    EXPECT_FALSE(none.aspect);
    EXPECT_EQ(none.crop, fine.crop);
    expectRect(refit(fine.crop, 1.0, {nan, nan}), fine.crop);
    expectRect(lockAspect(Rect(0.1, 0.1, 0.3, 0.3), 1.0, Handle::br, fine.crop, {nan, nan}), fine.crop);
}

} // namespace
} // namespace kestrune
