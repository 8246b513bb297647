/*
 * Pins the strings that PhotoFormatting makes from photo values, without building a widget. Where
 * the output depends on the locale, the locale is an argument, so English and German results can
 * be checked side by side; locationText takes none, and its test varies the default locale to show
 * that the text stays the same. Missing or unusable values give no text, an empty text or a
 * shorter list. Two tests also switch the C locale of the process, since printf-style formatting
 * would follow it.
 */
#include "Model/Photo.hpp"
#include "UI/Library/PhotoFormatting.hpp"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kestrune {
namespace {

namespace pf = PhotoFormatting;

const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

std::string text(const std::optional<QString>& value) { return value ? value->toStdString() : "<none>"; }

/// The process locale as Qt leaves it for a German user: printf would write decimal commas.
class GermanProcessLocale {
public:
    GermanProcessLocale()
    {
        // With a null name setlocale only reports the current locale. The result is copied because
        // a later setlocale call may overwrite it.
        saved_ = std::setlocale(LC_ALL, nullptr);
        // setlocale returns null and changes nothing when the system does not have this locale;
        // active_ is then false.
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // The C locale belongs to the whole process, so it is put back at the end of the scope, also
    // after an early return.
    ~GermanProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// The make is dropped when the model already starts with the make's first word: NIKON CORPORATION
// and NIKON Z 6 give NIKON Z 6, while FUJIFILM and X-T4 are joined with a space. Two blank parts
// give no value.
TEST(InfoFormatting, CameraName)
{
    struct Case {
        std::optional<QString> make;
        std::optional<QString> model;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"NIKON CORPORATION", "NIKON Z 6", "NIKON Z 6"},
        {"FUJIFILM", "X-T4", "FUJIFILM X-T4"},
        {"Apple", std::nullopt, "Apple"},
        {"Apple", " \t", "Apple"},
        {std::nullopt, std::nullopt, std::nullopt},
        {" \t ", "", std::nullopt},
        {std::nullopt, "ILCE-7M3", "ILCE-7M3"},
        {"\tSONY  ", " ILCE-7M3\t", "SONY ILCE-7M3"},
        {"OLYMPUS IMAGING CORP.", "E-M5", "OLYMPUS IMAGING CORP. E-M5"},
        {"Canon", "canon powershot", "canon powershot"}, // the case does not matter
        {"Leica Camera AG", "LEICA Q2", "LEICA Q2"},
        {"Pentax\n", "K-1", "Pentax\n K-1"}, // only spaces and tabs are trimmed
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(pf::cameraName(c.make, c.model)), text(c.expected)) << text(c.make) << " / " << text(c.model);
}

// Chips come in a fixed order, ISO, focal length, aperture, time, and a value that cannot be shown
// leaves no gap.
TEST(InfoFormatting, ExposureChips)
{
    const auto time = [](double seconds) { return pf::exposureParts({}, {}, {}, seconds, english); };
    EXPECT_EQ(time(0.004), QStringList{"1/250 s"});
    EXPECT_EQ(time(0.3), QStringList{"1/3 s"});
    EXPECT_EQ(time(1), QStringList{"1.0 s"});
    EXPECT_EQ(time(2.5), QStringList{"2.5 s"});
    EXPECT_EQ(time(1.0 / 2.5), QStringList{"1/3 s"}); // the half rounds away from zero
    EXPECT_EQ(time(0), QStringList{});
    EXPECT_EQ(time(-0.01), QStringList{});
    EXPECT_EQ(time(1e-19), QStringList{}); // the reciprocal does not fit 64 bits
    // 1 / 1.2e-19 is about 8.33e18, just under the signed 64-bit limit of about 9.22e18. The
    // digits end in 2992 because doubles of this size are 1024 apart.
    EXPECT_EQ(time(1.2e-19), QStringList{"1/8333333333333332992 s"});
    EXPECT_EQ(time(std::numeric_limits<double>::denorm_min()), QStringList{});
    EXPECT_EQ(time(std::numeric_limits<double>::quiet_NaN()), QStringList{});
    EXPECT_EQ(time(std::numeric_limits<double>::infinity()), QStringList{});

    EXPECT_EQ(pf::exposureParts(100, 50.4, 2.8, std::nullopt, english), (QStringList{"ISO 100", "50 mm", "ƒ/2.8"}));
    EXPECT_EQ(pf::exposureParts(100, 50.4, 2.8, 0.004, german), (QStringList{"ISO 100", "50 mm", "ƒ/2,8", "1/250 s"}));
    EXPECT_EQ(pf::exposureParts(std::nullopt, std::nullopt, std::nullopt, 1.0, german), QStringList{"1,0 s"});
    EXPECT_EQ(pf::exposureParts({}, {}, {}, {}, english), QStringList{});
    EXPECT_EQ(pf::exposureParts({}, std::nan(""), std::numeric_limits<double>::infinity(), {}, english), QStringList{});

    // The focal length never follows the process locale.
    GermanProcessLocale locale;
    EXPECT_EQ(pf::exposureParts({}, 23.5, {}, {}, german), QStringList{"24 mm"});
    EXPECT_EQ(pf::exposureParts({}, 0.0, {}, {}, english), QStringList{"0 mm"});
}

// The text is the upper-case extension, then RAW if the first flag is set and + JPEG if the second
// is.
TEST(InfoFormatting, TypeText)
{
    EXPECT_EQ(pf::typeText("IMG_1.cr3", true, true), "CR3 RAW + JPEG");
    EXPECT_EQ(pf::typeText("IMG_1.cr3", true, false), "CR3 RAW");
    EXPECT_EQ(pf::typeText("photo.heic", false, false), "HEIC");
    EXPECT_EQ(pf::typeText("photo.Tar.jpeg", false, false), "JPEG");
    EXPECT_EQ(pf::typeText("photo", false, false), "");
    EXPECT_EQ(pf::typeText("photo.", false, false), "");
    EXPECT_EQ(pf::typeText(".hidden", false, false), "");
    EXPECT_EQ(pf::typeText("dir.d/photo", false, false), "");

    // The overload for a record takes both flags from it; a paired path stands for the second.
    Photo raw(Uuid::random(), "IMG_1.cr3", "com.canon.cr3-raw-image", true, 1, QDateTime::currentDateTimeUtc(), "f");
    raw.setPairedRelativePath(QString("2024/01-01/IMG_1.jpg"));
    EXPECT_EQ(pf::typeText(raw), "CR3 RAW + JPEG");
}

// Units step by 1000. KB has no decimals, MB at most one and the larger units at most two, with
// trailing zeros dropped: 2,345,678 gives 2.3 MB and 1,500,000,000 gives 1.5 GB.
TEST(InfoFormatting, ByteCounts)
{
    struct Case {
        std::int64_t bytes;
        const char* english;
        const char* german;
    };
    // The minimum of int64 is included because it has no positive counterpart in that type, so
    // plain negation would overflow.
    const Case cases[] = {
        {0, "Zero KB", "Zero KB"},
        {1, "1 byte", "1 byte"},
        {2, "2 bytes", "2 bytes"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1 KB", "1 KB"},
        {1499, "1 KB", "1 KB"},
        {1500, "2 KB", "2 KB"},
        {999'499, "999 KB", "999 KB"},
        {999'500, "1 MB", "1 MB"}, // rounds up into the next unit, never "1000 KB"
        {1'000'000, "1 MB", "1 MB"},
        {2'345'678, "2.3 MB", "2,3 MB"},
        {1'234'567'890, "1.23 GB", "1,23 GB"},
        {1'500'000'000, "1.5 GB", "1,5 GB"},
        {999'999'999'999, "1 TB", "1 TB"},
        {5'432'100'000'000, "5.43 TB", "5,43 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB", "9,22 EB"},
        {-2048, "-2 KB", "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB", "-9,22 EB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pf::byteCountText(c.bytes, english).toStdString(), c.english) << c.bytes;
        EXPECT_EQ(pf::byteCountText(c.bytes, german).toStdString(), c.german) << c.bytes;
    }
}

TEST(InfoFormatting, DimensionsMegapixelsAndLocation)
{
    EXPECT_EQ(pf::dimensionsText(6000, 4000), "6000 × 4000");
    EXPECT_EQ(pf::dimensionsText(12000, 10000), "12000 × 10000"); // no grouping
    EXPECT_EQ(pf::megapixelsText(6000, 4000, english), "24.0 MP");
    EXPECT_EQ(pf::megapixelsText(6000, 4000, german), "24,0 MP");
    EXPECT_EQ(pf::megapixelsText(4032, 3024, english), "12.2 MP");
    EXPECT_EQ(pf::megapixelsText(0, 0, english), "0.0 MP");

    GermanProcessLocale locale;
    for (const QLocale& l : {english, german}) {
        // A comma already separates the two coordinates, so the decimals keep their point under a
        // German default locale too. Five places are written, padded with zeros if needed.
        QLocale::setDefault(l);
        EXPECT_EQ(text(pf::locationText(48.8583701, 2.2944813)), "48.85837, 2.29448");
        EXPECT_EQ(text(pf::locationText(-33.8568, -151.2153)), "-33.85680, -151.21530");
    }
    // The default locale is global; without this the German one would outlast the test.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(text(pf::locationText(48.8583701, std::nullopt)), "<none>");
    EXPECT_EQ(text(pf::locationText(std::nullopt, 2.29)), "<none>");
    EXPECT_EQ(text(pf::locationText(std::nan(""), 2.29)), "<none>");
    EXPECT_EQ(text(pf::locationText(1.0, std::numeric_limits<double>::infinity())), "<none>");
}

TEST(InfoFormatting, DatesFollowTheLocale)
{
    // Midday local time, so that no time zone moves the day.
    const QDateTime first(QDate(2025, 3, 4), QTime(12, 5));
    const QDateTime last(QDate(2025, 3, 9), QTime(13, 0));

    // Only the start and the time are compared; the wording around the time is left open.
    const QString full = pf::fullDateText(first, english);
    EXPECT_TRUE(full.startsWith("Tuesday, March 4, 2025")) << full.toStdString();
    EXPECT_TRUE(full.contains("12:05")) << full.toStdString();
    const QString fullGerman = pf::fullDateText(first, german);
    EXPECT_TRUE(fullGerman.startsWith("Dienstag, 4. März 2025")) << fullGerman.toStdString();
    EXPECT_TRUE(fullGerman.contains("12:05")) << fullGerman.toStdString();

    const QString medium = pf::mediumDateText(first, english);
    EXPECT_TRUE(medium.startsWith("Mar 4, 2025")) << medium.toStdString();
    EXPECT_TRUE(medium.contains("12:05")) << medium.toStdString();
    EXPECT_TRUE(pf::mediumDateText(first, german).startsWith("04.03.2025"));

    EXPECT_EQ(pf::dateRangeText(first, first, english), "Mar 4, 2025");
    EXPECT_EQ(pf::dateRangeText(first, first.addSecs(3600), english), "Mar 4, 2025"); // same day
    const QString range = pf::dateRangeText(first, last, english);
    EXPECT_TRUE(range.startsWith("Mar 4")) << range.toStdString();
    EXPECT_TRUE(range.endsWith("9, 2025")) << range.toStdString();
    const QString rangeGerman = pf::dateRangeText(first, last, german);
    EXPECT_TRUE(rangeGerman.startsWith("4.")) << rangeGerman.toStdString();
    EXPECT_TRUE(rangeGerman.endsWith("9. März 2025")) << rangeGerman.toStdString();

    EXPECT_EQ(pf::fullDateText(QDateTime(), english), "");
    // An invalid first date empties the whole range, even with a valid end.
    EXPECT_EQ(pf::dateRangeText(QDateTime(), last, english), "");
}

} // namespace
} // namespace kestrune
