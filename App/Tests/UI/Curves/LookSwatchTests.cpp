// The look swatch: the cube's colours at the five sample colours as a corner-to-corner gradient,
// the faint fill without a readable cube, and a new lookup when the looks library changes.
#include "LUT/LookStore.hpp"
#include "Library/LibraryPaths.hpp"
#include "UI/Inspector/LookSwatch.hpp"

#include <QLinearGradient>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrune;

TEST(LookSwatch, GradientThroughTheCubeAtTheSampleColours)
{
    LibraryPaths::ensure();
    std::filesystem::create_directories(LibraryPaths::luts() / "Cubes");
    LookStore store;
    // A cube that swaps red and blue, held in memory under its hash.
    const auto cube =
        ardenhue::CubeLUT::bake(5, "swap", [](ardenhue::Float3 c) { return ardenhue::Float3(c.z, c.y, c.x); });
    const std::string hash = store.write(cube);

    LookSwatch swatch(store);
    swatch.resize(54, 54);
    EXPECT_FALSE(swatch.colors());
    const QBrush faint = swatch.fill(QRectF(0, 0, 54, 54));
    EXPECT_EQ(faint.style(), Qt::SolidPattern);
    EXPECT_NEAR(faint.color().alphaF(), 0.06, 0.005);

    swatch.setHash(hash);
    ASSERT_TRUE(swatch.colors());
    const QBrush brush = swatch.fill(QRectF(0, 0, 54, 54));
    ASSERT_EQ(brush.style(), Qt::LinearGradientPattern);
    const auto* gradient = static_cast<const QLinearGradient*>(brush.gradient());
    EXPECT_EQ(gradient->start(), QPointF(0, 0));
    EXPECT_EQ(gradient->finalStop(), QPointF(54, 54));
    const QGradientStops stops = gradient->stops();
    ASSERT_EQ(stops.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(stops[i].first, i / 4.0);
        const ardenhue::Float3 s = LookSwatch::sampleColors()[static_cast<std::size_t>(i)];
        EXPECT_NEAR(stops[i].second.redF(), s.z, 0.002) << i;
        EXPECT_NEAR(stops[i].second.blueF(), s.x, 0.002) << i;
        EXPECT_EQ(stops[i].second.alphaF(), 1);
    }

    // A hash without a cube (in memory or on disk) shows the faint fill.
    swatch.setHash(std::string("00000000000000000000"));
    EXPECT_FALSE(swatch.colors());
    swatch.setHash(std::nullopt);
    EXPECT_FALSE(swatch.colors());
    EXPECT_EQ(swatch.fill(QRectF(0, 0, 54, 54)).style(), Qt::SolidPattern);
}
