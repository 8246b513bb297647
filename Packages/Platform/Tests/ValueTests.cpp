/*
 * Pins down the value types of the platform layer: identifiers, number text, geometry, JSON
 * encoding and image buffers. Comparisons are exact where text or stored values must survive
 * unchanged, and allow 1e-12 where rotation or inversion rounds. The C locale and the cache of
 * image buffers are process-wide, so the tests that depend on them put them into a known state or
 * restore them.
 */
#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"
#include "Platform/Json.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/Uuid.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>

using namespace kestrune;

TEST(Uuid, RoundTripAndCase)
{
    const Uuid id = Uuid::random();
    const std::string text = id.toString();
    ASSERT_EQ(text.size(), 36u);
    for (char c : text)
        EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << text;
    // Index 14 is the first digit of the third group, which holds the version.
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(Uuid::parse(text), id);

    std::string lower = text;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Uuid::parse(lower), id);

    // The last two have the right length of 36, so they get past a size check and must fail on the
    // digit G and on the underscore at index 23.
    for (const char* bad : {"", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", "E621E1F8C36C495A93FC0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    EXPECT_NE(Uuid::random(), Uuid::random());
}

TEST(Numbers, CLocaleWhateverTheProcessLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so the skip has no locale to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE"))
        GTEST_SKIP() << "no German locale installed";
    // German uses a decimal comma, so a conversion that followed the locale would print 0,500000
    // here and stop at the point when parsing.
    EXPECT_EQ(numbers::formatFixed(0.5, 6), "0.500000");
    EXPECT_EQ(numbers::formatFixed(-1.25, 2), "-1.25");
    EXPECT_EQ(numbers::parseDouble("0.5"), 0.5);
    EXPECT_FALSE(numbers::parseDouble("0,5"));
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.6f", 0.5);
    EXPECT_STREQ(printed, "0,500000"); // the locale really is German
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Numbers, ParsingIsWholeAndFinite)
{
    EXPECT_EQ(numbers::parseDouble("+1e-3"), 1e-3);
    EXPECT_EQ(numbers::parseFloat("-0.25"), -0.25f);
    EXPECT_EQ(numbers::parseInt("33"), 33);
    // 1e999 is well formed but exceeds the largest double, about 1.8e308, so it is refused instead
    // of becoming infinity.
    for (const char* bad : {"", "1.5x", " 1", "inf", "nan", "1e999"})
        EXPECT_FALSE(numbers::parseDouble(bad)) << bad;
    EXPECT_FALSE(numbers::parseInt("3.0"));
    EXPECT_EQ(numbers::formatShortest(0.1), "0.1");
}

TEST(Geometry, CodedFormsRoundTrip)
{
    const Rect rect(0.1, 0.2, 0.5, 0.25);
    const nlohmann::json encoded = rect;
    // The origin comes first, then the size.
    EXPECT_EQ(encoded.dump(), "[[0.1,0.2],[0.5,0.25]]");
    EXPECT_EQ(encoded.get<Rect>(), rect);
    EXPECT_EQ(nlohmann::json(Point{1, 2}).dump(), "[1.0,2.0]");
    EXPECT_THROW(nlohmann::json::parse("[[0.1,0.2],[0.5]]").get<Rect>(), std::invalid_argument);
    EXPECT_THROW(nlohmann::json::parse("[\"a\", 1]").get<Point>(), std::invalid_argument);
}

TEST(Geometry, RectsAndTransforms)
{
    EXPECT_TRUE(Rect(0, 0, 1, 1).intersection(Rect(2, 2, 1, 1)).isNull());
    // The overlap runs from x 2 to 4 and y 1 to 4, hence size 2 by 3.
    EXPECT_EQ(Rect(0, 0, 4, 4).intersection(Rect(2, 1, 4, 4)), Rect(2, 1, 2, 3));
    // A negative size reaches back from the origin: 2 to 1 on each axis becomes origin 1, size 1.
    EXPECT_EQ(Rect(2, 2, -1, -1).standardized(), Rect(1, 1, 1, 1));

    const auto quarter = AffineTransform::rotation(M_PI / 2);
    const Point p = quarter.apply(Point{1, 0});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    const auto t = AffineTransform::translation(5, -3).scaledBy(2, 3);
    // The scale acts before the translation: (1 * 2 + 5, 1 * 3 - 3) = (7, 0). The other order
    // would give (12, -6).
    EXPECT_EQ(t.apply(Point{1, 1}), (Point{7, 0}));
    const auto back = t.inverted();
    ASSERT_TRUE(back);
    const Point q = back->apply(t.apply(Point{0.3, -7}));
    EXPECT_NEAR(q.x, 0.3, 1e-12);
    EXPECT_NEAR(q.y, -7, 1e-12);
    // A zero scale flattens the plane onto a line, so there is no inverse.
    EXPECT_FALSE(AffineTransform::scale(0, 1).inverted());
    // The result is the box around the turned corners: x 0 to 2 and y 0 to 1 become y 0 to 2 and x
    // -1 to 0.
    const Rect box = quarter.apply(Rect(0, 0, 2, 1));
    EXPECT_NEAR(box.minX(), -1, 1e-12);
    EXPECT_NEAR(box.maxY(), 2, 1e-12);
}

TEST(Json, NonFiniteNumbersFailToEncode)
{
    nlohmann::json value = {{"a", 1.5}, {"b", {1.0, std::numeric_limits<double>::quiet_NaN()}}};
    // The library's own dump writes NaN as null by default, which would lose the value silently.
    EXPECT_THROW(json::encode(value), json::EncodingError);
    value["b"] = {1.0, 2.0};
    EXPECT_EQ(json::encode(value), R"({"a":1.5,"b":[1.0,2.0]})");
    nlohmann::ordered_json ordered;
    ordered["z"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(json::encode(ordered), json::EncodingError);
}

TEST(Image, ExtentRowsAndCopies)
{
    Image image = Image::filled(3, 2, 0.25f, 0.5f, 1.5f);
    image.setOrigin(10, 20);
    EXPECT_EQ(image.extent(), (IntRect{10, 20, 3, 2}));
    // y grows upwards while rows count downwards: the extent covers y 20 and 21, so 21 is row 0.
    EXPECT_EQ(image.rowForY(21), 0); // top row first
    EXPECT_EQ(image.rowForY(20), 1);
    image.pixel(2, 1)[0] = -0.5f;
    Image copy = image;
    // Written after the copy was taken, so the copy must still hold -0.5.
    image.pixel(2, 1)[0] = 9;
    EXPECT_EQ(copy.pixel(2, 1)[0], -0.5f);
    EXPECT_EQ(copy.pixel(0, 0)[2], 1.5f);
    EXPECT_TRUE(Image().isEmpty());
    EXPECT_TRUE(Image(0, 5).isEmpty());
}

TEST(Image, BuffersOfTheSameSizeAreReused)
{
    // Empties the cache first, so that no buffer kept by an earlier test can be handed out here.
    Image::releaseCachedBuffers();
    [[maybe_unused]] const float* first = nullptr;
    {
        Image image(512, 512);
        // Kept only to compare addresses; it is not read through after the image is gone.
        first = image.data();
    }
    Image again(512, 512);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(again.data(), first);
#endif
    Image other(256, 256);
    EXPECT_NE(other.data(), again.data());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other.data()) % 64, 0u);
    Image::releaseCachedBuffers();
}

TEST(Image, AFullSizeBufferReleasesTheKeptOnes)
{
    Image::releaseCachedBuffers();
    { Image preview(1024, 1024); } // 16 MiB: kept for the next image of its size
#if !defined(__SANITIZE_ADDRESS__)
    // 1024 * 1024 pixels of four 4-byte floats are 16 MiB.
    EXPECT_EQ(Image::cachedBufferBytes(), std::size_t(16) << 20);
#endif
    Image fullSize(4000, 2500); // 160 MiB: full-size work drops what is kept
    EXPECT_EQ(Image::cachedBufferBytes(), 0u);
}
