// Count texts: "%lld" placeholders filled in order with plain decimal digits.
#include "AppModel/CountText.hpp"

#include <QLocale>
#include <gtest/gtest.h>

#include <limits>

using namespace kestrune;

// Each "%lld" takes the next count from left to right. A placeholder without a count stays as it
// is, a surplus count is ignored, and other patterns such as "%d" or "%1" are plain text.
TEST(CountTextTests, PlaceholdersTakeTheCountsInOrder)
{
    struct Case {
        const char* text;
        std::initializer_list<std::int64_t> counts;
        const char* expected;
    };
    const Case cases[] = {
        {"%lld could not be read. The rest are in your library.",
         {2},
         "2 could not be read. The rest are in your library."},
        {"%lld already in your library, %lld could not be read.",
         {4, 0},
         "4 already in your library, 0 could not be read."},
        {"%lld and %lld", {1}, "1 and %lld"},
        {"no placeholder", {7}, "no placeholder"},
        {"%lld%lld", {12345678, -3}, "12345678-3"},
        {"%d %ld %lld %1", {5}, "%d %ld 5 %1"},
        {"", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountText::fill(QString::fromUtf8(c.text), c.counts), QString::fromUtf8(c.expected)) << c.text;
    // The smallest value has no positive counterpart, so its digits cannot come from negating it
    // first.
    EXPECT_EQ(CountText::fill("%lld", {std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808");

    // Digits never follow the language's grouping.
    const QLocale before;
    // German would group the number as 1.234.567. The default locale belongs to the whole process,
    // so it is put back afterwards.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(CountText::translated("AppModel", "%lld photos", {1234567}), "1234567 photos");
    QLocale::setDefault(before);
}
