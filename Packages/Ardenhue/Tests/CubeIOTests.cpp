/*
 * Checks the reading and writing of .cube LUT text, from single lines up to whole files. Small
 * builders produce the texts, parse turns them into a CubeLUT or throws an LUTFileError, and write
 * turns a cube back into text that is compared line by line or parsed again. Two rules recur: red
 * varies fastest in the table, and a 3D table is taken from the last rows of the file. The file
 * tests work in a temporary folder of their own, and the locale test restores the process locale
 * it changes.
 */
#include "Ardenhue/CubeIO.hpp"
#include "Platform/Numbers.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ardenhue::CubeLUT;
using ardenhue::Float3;
using ardenhue::LUTFileError;
namespace CubeIO = ardenhue::CubeIO;

namespace {

// The error `parse(text)` throws; fails the test when it throws none.
LUTFileError parseError(const std::string& text)
{
    try {
        CubeIO::parse(std::string_view(text));
    } catch (const LUTFileError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for:\n" << text;
    return LUTFileError::unreadable();
}

// `count` data rows "r g b" where entry i holds (i, i, i) / count, so each row is recognisable.
std::string rows(std::size_t count, std::size_t offset = 0)
{
    std::string text;
    // A row takes 27 characters: three numbers of eight, two spaces and a line feed.
    text.reserve(count * 28);
    for (std::size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(i + offset) / static_cast<double>(count + offset);
        char row[64];
        const int n = std::snprintf(row, sizeof row, "%.6f %.6f %.6f\n", v, v, v);
        text.append(row, static_cast<std::size_t>(n));
    }
    return text;
}

// The text of a cube whose table is given by a function of the lattice indices.
std::string cubeText(int size, const std::function<Float3(int, int, int)>& entry, const std::string& header = {})
{
    std::ostringstream text;
    text << header << "LUT_3D_SIZE " << size << "\n";
    // Nine significant digits are enough to restore any float exactly, which lets the tests
    // compare parsed tables with EXPECT_EQ.
    text.precision(9);
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const Float3 e = entry(r, g, b);
                text << e.x << " " << e.y << " " << e.z << "\n";
            }
    return text.str();
}

// Splits at line feeds only, so a stray carriage return would stay visible in a line. Text after
// the last line feed is not returned but fails the check at the end, where start must have reached
// the size of the text.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, text.size()) << "text does not end in a line feed";
    return out;
}

// Owns a fresh folder for one test and deletes it with its contents on destruction, also when a
// failed assertion leaves the test early. The two random numbers in the name keep parallel runs
// apart.
class TempFolder {
public:
    TempFolder()
    {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("cubeio-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder()
    {
        // The error code overload keeps a file system error during clean-up from being thrown out
        // of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode stores the bytes as given, with no line end translation. An existing file is
// replaced, and the stream is flushed and closed on return.
void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace

TEST(CubeIOErrors, DescriptionsAreTheUserTexts)
{
    EXPECT_STREQ(LUTFileError::badValue(7).what(), "Line 7 has a value that is not a number.");
    EXPECT_STREQ(LUTFileError::wrongCount(35937, 35936).what(), "Expected 35937 table rows but found 35936.");
    EXPECT_STREQ(LUTFileError::unsupportedSize(257).what(), "A LUT size of 257 is not supported.");
    EXPECT_STREQ(LUTFileError::unreadable().what(), "The file could not be read as text.");
    EXPECT_STREQ(LUTFileError::noSize().what(), "The file has no LUT_3D_SIZE or LUT_1D_SIZE line.");
    EXPECT_STREQ(LUTFileError::notHald().what(),
                 "The image is not a Hald CLUT (its width and height must be a cube number such as 512 or 1728).");
    EXPECT_STREQ(LUTFileError::badDomain().what(), "The LUT\xE2\x80\x99s input range is empty or not a number.");
    // The key keeps its placeholders, and values() holds the numbers for them in the same order: 8
    // expected, then 2 found.
    EXPECT_EQ(LUTFileError::wrongCount(8, 2).descriptionKey(), "Expected %lld table rows but found %lld.");
    EXPECT_EQ(LUTFileError::wrongCount(8, 2).values(), (std::vector<std::int64_t>{8, 2}));

    // Equality covers both the kind of error and its numbers. The parse tests rely on this to
    // check line numbers and row counts as well as the kind.
    EXPECT_EQ(LUTFileError::badValue(3), LUTFileError::badValue(3));
    EXPECT_FALSE(LUTFileError::badValue(3) == LUTFileError::badValue(4));
    EXPECT_FALSE(LUTFileError::unreadable() == LUTFileError::noSize());
    EXPECT_FALSE(LUTFileError::wrongCount(8, 2) == LUTFileError::wrongCount(8, 3));
}

TEST(CubeIOParse, FailuresNameTheirCase)
{
    const std::string eightRows = rows(8);
    struct Case {
        const char* label;
        std::string text;
        LUTFileError expected;
    };
    const std::vector<Case> cases{
        {"title only", "TITLE \"Warm\"\n", LUTFileError::noSize()},
        {"one row short", "LUT_3D_SIZE 33\n" + rows(33 * 33 * 33 - 1), LUTFileError::wrongCount(35937, 35936)},
        {"size 257", "LUT_3D_SIZE 257\n" + eightRows, LUTFileError::unsupportedSize(257)},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n", LUTFileError::unsupportedSize(1)},
        {"size 0", "LUT_3D_SIZE 0\n" + eightRows, LUTFileError::noSize()},
        {"negative size", "LUT_3D_SIZE -2\n" + eightRows, LUTFileError::noSize()},
        {"1D size 65537", "LUT_1D_SIZE 65537\n" + eightRows, LUTFileError::unsupportedSize(65537)},
        {"1D size 1", "LUT_1D_SIZE 1\n0 0 0\n", LUTFileError::unsupportedSize(1)},
        {"1D too few rows", "LUT_1D_SIZE 16\n" + eightRows, LUTFileError::wrongCount(16, 8)},
        {"huge size", "LUT_3D_SIZE 99999999999\n", LUTFileError::unsupportedSize(99999999999)},
        {"size keyword alone", "TITLE \"x\"\n\nLUT_3D_SIZE\n" + eightRows, LUTFileError::badValue(3)},
        {"size not an integer", "# c\nLUT_3D_SIZE two\n" + eightRows, LUTFileError::badValue(2)},
        {"size with a point", "LUT_3D_SIZE 2.0\n" + eightRows, LUTFileError::badValue(1)},
        {"size with two signs", "LUT_3D_SIZE +-2\n" + eightRows, LUTFileError::badValue(1)},
        {"1D size with two signs", "LUT_1D_SIZE +-2\n" + eightRows, LUTFileError::badValue(1)},
        {"row of two values on line 7", "LUT_3D_SIZE 2\n" + rows(5) + "0.5 0.5\n" + rows(3), LUTFileError::badValue(7)},
        {"row with a word", "LUT_3D_SIZE 2\n0 0 zero\n", LUTFileError::badValue(2)},
        {"row with a comma", "LUT_3D_SIZE 2\n0,5 0 0\n", LUTFileError::badValue(2)},
        {"infinite value", "LUT_3D_SIZE 2\n1e39 0 0\n", LUTFileError::badValue(2)},
        {"domain of two values", "DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badValue(1)},
        {"domain with a word", "DOMAIN_MAX 1 x 1\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badValue(1)},
        {"input range of one value", "LUT_3D_INPUT_RANGE 0\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badValue(1)},
        {"input range with a word", "LUT_1D_INPUT_RANGE 0 top\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badValue(1)},
        {"empty domain", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1e-7\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badDomain()},
        {"reversed domain", "DOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\nLUT_3D_SIZE 2\n" + eightRows, LUTFileError::badDomain()},
        {"domain checked before sizes", "LUT_3D_INPUT_RANGE 1 1\n", LUTFileError::badDomain()},
        {"empty text", "", LUTFileError::noSize()},
    };
    for (const Case& c : cases) {
        const LUTFileError error = parseError(c.text);
        // The label identifies the failing case, as the loop gives each one the same source line.
        EXPECT_EQ(error, c.expected) << c.label << ": got " << error.what();
    }
}

TEST(CubeIOParse, ReadsTheTableRedFastest)
{
    // Each axis has its own step, so swapped axes would give other values. The steps are powers of
    // two, so the products are exact and can be compared without a tolerance.
    const std::string text = cubeText(3, [](int r, int g, int b) { return Float3(r * 0.5f, g * 0.25f, b * 0.125f); },
                                      "TITLE \"Ramp\"\n");
    const CubeLUT lut = CubeIO::parse(std::string_view(text));
    EXPECT_EQ(lut.title, "Ramp");
    ASSERT_EQ(lut.size(), 3);
    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < 3; ++g)
            for (int r = 0; r < 3; ++r)
                EXPECT_EQ(lut.at(r, g, b), Float3(r * 0.5f, g * 0.25f, b * 0.125f));
}

TEST(CubeIOParse, LenientLinesAndKeywords)
{
    // Four values on a row (the fourth ignored), a row starting with a letter (a keyword line
    // that is ignored), lower-case keywords, unknown keywords, tabs and trailing comments.
    const std::string text = "\n\n  # made by a grading tool\n"
                             "lut_3d_size\t2   # size\n"
                             "LUT_IN_VIDEO_RANGE\n"
                             "nan 0 0\n"
                             "0 0 0 0.9\n"
                             "1\t0\t0\n"
                             "0 1 0 # green\n"
                             "1 1 0\n"
                             "0 0 1\n"
                             "1 0 1\n"
                             "0 1 1\n"
                             "1 1 1   \n";
    const CubeLUT lut = CubeIO::parse(std::string_view(text));
    // The first character decides what a line is, so \"nan 0 0\" is skipped as a keyword line
    // rather than read as a row. The eight rows left are exactly the identity table.
    EXPECT_EQ(lut, CubeLUT::identity(2));
    // A size with its one optional sign.
    const std::string signed2 = "LUT_3D_SIZE +2\n" + text.substr(text.find("0 0 0 0.9"));
    EXPECT_EQ(CubeIO::parse(std::string_view(signed2)), CubeLUT::identity(2));
}

TEST(CubeIOParse, LinesStartingWithALetterOfAnyScriptAreKeywordLines)
{
    // Letters of many scripts and planes start keyword lines, which are ignored; other
    // characters start data rows, which then fail as bad values.
    const char* const letters[] = {
        "\u1200",     // Ethiopic
        "\u0985",     // Bengali
        "\uFF2C",     // fullwidth Latin L
        "\u0B85",     // Tamil
        "\u1820",     // Mongolian
        "\u13A0",     // Cherokee
        "\u0F40",     // Tibetan
        "\u1780",     // Khmer
        "\uA4D0",     // Lisu
        "\u02B0",     // modifier letter
        "\U00010400", // Deseret, beyond the basic plane
        "\U0001D400", // mathematical bold A
        "\U00020000", // a CJK ideograph of the second plane
    };
    for (const char* letter : letters) {
        SCOPED_TRACE(letter);
        // If the letter were not recognised, the line would be read as a data row and its first
        // word would fail as a number, so parse would throw instead of returning size 2.
        const std::string text = "LUT_3D_SIZE 2\n" + std::string(letter) + "_MAKER 1 2 3\n" + rows(8);
        EXPECT_EQ(CubeIO::parse(std::string_view(text)).size(), 2);
    }
    // A circled digit, a currency sign, a minus sign, a combining accent, a non-Latin digit and an
    // emoji: none of them is a letter, and none is accepted as part of a number.
    const char* const others[] = {"\u2460", "\u20AC", "\u2212", "\u0301", "\u0660", "\U0001F600"};
    for (const char* other : others) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parseError("LUT_3D_SIZE 2\n" + std::string(other) + "1 2 3\n" + rows(8)), LUTFileError::badValue(2));
    }
}

TEST(CubeIOParse, ValuesOutsideTheUnitRangeAreClamped)
{
    // This makes nine rows for a table of eight, so the out-of-range first row is dropped and the
    // last one lands at index 7. There 1e-50 is too small for a float and reads as 0 without an
    // error.
    const std::string text = "LUT_3D_SIZE 2\n-0.25 1.5 0.5\n" + rows(7, 1) + "1e-50 +0.5 .5\n";
    const CubeLUT lut = CubeIO::parse(std::string_view(text));
    EXPECT_EQ(lut.table()[7], Float3(0, 0.5f, 0.5f)) << "the last 8 rows form the table";
    // With exactly eight rows the first one stays in the table, which shows the clamping: -0.25
    // becomes 0 and 1.5 becomes 1.
    const std::string text2 = "LUT_3D_SIZE 2\n-0.25 1.5 0.5\n" + rows(7, 1);
    EXPECT_EQ(CubeIO::parse(std::string_view(text2)).table()[0], Float3(0, 1, 0.5f));
}

TEST(CubeIOParse, TheLastRowsFormTheTable)
{
    // A 1D shaper of 4 rows in front of a 2-point table.
    std::string text = "LUT_3D_SIZE 2\n0.9 0.9 0.9\n0.8 0.8 0.8\n0.7 0.7 0.7\n0.6 0.6 0.6\n";
    // The first 14 characters are the size line with its line feed. Cutting them off leaves only
    // the eight rows, to follow the four shaper rows.
    text += cubeText(2, [](int r, int g, int b) { return Float3(float(r), float(g), float(b)); }).substr(14);
    EXPECT_EQ(CubeIO::parse(std::string_view(text)), CubeLUT::identity(2));
    // Rows may come before the size line, and a later size line wins.
    const std::string late = rows(8) + "LUT_3D_SIZE 5\nLUT_3D_SIZE 2\n";
    // The last of the eight rows is 7/8 = 0.875. Had the size of 5 won, 125 rows would be needed
    // and parse would throw.
    EXPECT_EQ(CubeIO::parse(std::string_view(late)).table()[7], Float3(0.875f));
}

TEST(CubeIOParse, Domains)
{
    // Blue runs only to 0.5, so it cannot be mistaken for another channel. The quarters are exact
    // floats, so whole cubes can be compared for equality.
    const auto entry = [](int r, int g, int b) { return Float3(r / 4.0f, g / 4.0f, b / 4.0f * 0.5f); };
    const CubeLUT plain = CubeIO::parse(std::string_view(cubeText(5, entry)));
    // Written out as the unit cube, or as an input range of 0 to 1: no re-bake.
    EXPECT_EQ(CubeIO::parse(std::string_view(cubeText(5, entry, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"))), plain);
    EXPECT_EQ(CubeIO::parse(std::string_view(cubeText(5, entry, "LUT_3D_INPUT_RANGE 0.0 1.0\n"))), plain);
    // Only the first three values count; a later line replaces an earlier one.
    EXPECT_EQ(CubeIO::parse(std::string_view(cubeText(5, entry, "DOMAIN_MAX 3 3 3 9\nDOMAIN_MAX 1 1 1 x\n"))), plain);

    // A maximum of 2: the lattice colour c reads the file's table at c / 2.
    const CubeLUT wide = CubeIO::parse(std::string_view(cubeText(5, entry, "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n")));
    ASSERT_EQ(wide.size(), 5);
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r) {
                const Float3 c(r / 4.0f, g / 4.0f, b / 4.0f);
                EXPECT_EQ(wide.at(r, g, b), plain.sample(c / 2.0f)) << r << g << b;
            }
    // The brightest lattice colour, 1, reads the table at 1/2, where red holds 0.5.
    EXPECT_NEAR(wide.at(4, 4, 4).x, 0.5f, 1e-6f);

    // An offset domain per channel.
    const CubeLUT offset =
        CubeIO::parse(std::string_view(cubeText(5, entry, "DOMAIN_MIN -1 0 0\nDOMAIN_MAX 1 1 0.5\n")));
    // In red, lattice colour 0 lies halfway between -1 and 1, so it reads the table at 0.5.
    EXPECT_NEAR(offset.at(0, 0, 0).x, 0.5f, 1e-6f);
    // In blue, lattice colour 1 lies at 1 / 0.5 = 2, beyond the table. The lookup stops at the
    // last entry, which is 0.5.
    EXPECT_NEAR(offset.at(4, 0, 4).z, 0.5f, 1e-6f);
}

TEST(CubeIOParse, OneDimensionalFilesBecome33PointCubes)
{
    // Two rows describe a straight line, so the cube built from them must match the identity up to
    // rounding.
    const CubeLUT identity = CubeIO::parse(std::string_view("TITLE \"Curve\"\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n"));
    EXPECT_EQ(identity.title, "Curve");
    ASSERT_EQ(identity.size(), 33);
    const CubeLUT reference = CubeLUT::identity(33);
    for (std::size_t i = 0; i < identity.table().size(); ++i) {
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(identity.table()[i][k], reference.table()[i][k], 1e-6f) << i;
    }

    // Each channel follows its own column; the first `size` rows form the curve.
    const std::string text = "LUT_1D_SIZE 3\n0 1 0.5\n0.5 0.5 0.5\n1 0 0.5\n9 9 9\n";
    const CubeLUT curves = CubeIO::parse(std::string_view(text));
    // Index 8 of 0 to 32 is 8/32 = 0.25, halfway between the first two rows: red (0 + 0.5) / 2 =
    // 0.25 and green (1 + 0.5) / 2 = 0.75.
    const Float3 mid = curves.at(8, 8, 8); // lattice colour 0.25
    EXPECT_NEAR(mid.x, 0.25f, 1e-6f);
    EXPECT_NEAR(mid.y, 0.75f, 1e-6f);
    EXPECT_NEAR(mid.z, 0.5f, 1e-6f);

    // Both sizes: the 3D size decides.
    const std::string both = "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + rows(8);
    // A file read as a curve would give a 33-point cube, so size 2 proves that the 3D size was
    // used.
    EXPECT_EQ(CubeIO::parse(std::string_view(both)).size(), 2);
}

TEST(CubeIOParse, LineEndsAgree)
{
    const std::string lf = "TITLE \"T\"\n\nLUT_3D_SIZE 2\n" + rows(8);
    std::string cr = lf;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const CubeLUT expected = CubeIO::parse(std::string_view(lf));
    EXPECT_EQ(CubeIO::parse(std::string_view(cr)), expected);
    EXPECT_EQ(CubeIO::parse(std::string_view(crlf)), expected);

    // The same line numbers: a blank line, then the bad row on line 4.
    for (const char* end : {"\n", "\r", "\r\n"}) {
        const std::string bad = std::string("# x") + end + end + "LUT_3D_SIZE 2" + end + "0 0" + end;
        EXPECT_EQ(parseError(bad), LUTFileError::badValue(4)) << "line end " << int(end[0]) << int(end[1]);
    }
}

TEST(CubeIOParse, Titles)
{
    struct Case {
        const char* line;
        const char* title;
    };
    // Text in quotes keeps its runs of spaces, while unquoted words are joined by single spaces. A
    // quote with no partner stays in the title as an ordinary character.
    const std::vector<Case> cases{
        {"TITLE \"Warm  Look\"", "Warm  Look"},
        {"TITLE \"My \"Best\" Look\"", "My \"Best\" Look"},
        {"TITLE Plain   words here", "Plain words here"},
        {"TITLE", ""},
        {"TITLE \"lone", "\"lone"},
        {"title \"lower\"", "lower"},
        {"TITLE \"Look #1\"", "Look #1"}, // a number sign inside the quotes stays in the title
        {"TITLE \"Look #1\"  # a comment \"quoted\"", "Look #1"},
        {"TITLE \"Look\" # a comment \"quoted\"", "Look"},
        {"TITLE \"A \"#1\" B\"", "A "}, // ambiguous: read as the comment-free line says
        {"TITLE # \"commented\"", ""},
        {"TITLE \"open #1", "\"open"},
        {"TITLE Plain #1", "Plain"},
        {"TITLE\t\"tab\"", "tab"},
    };
    for (const Case& c : cases) {
        // The earlier title shows that the last TITLE line wins even when it is empty: a bare
        // TITLE must give an empty string, not \"first\".
        const std::string text = std::string("TITLE \"first\"\n") + c.line + "\nLUT_3D_SIZE 2\n" + rows(8);
        EXPECT_EQ(CubeIO::parse(std::string_view(text)).title, c.title) << c.line;
    }
}

TEST(CubeIOParse, Latin1AndByteOrderMark)
{
    // A lone E9 byte is not valid UTF-8, so the bytes are read as Latin-1 instead and the title
    // comes out as UTF-8, C3 A9.
    const std::string latin1 = "TITLE \"Caf\xE9\"\nLUT_3D_SIZE 2\n" + rows(8);
    const auto bytes = std::as_bytes(std::span(latin1.data(), latin1.size()));
    EXPECT_EQ(CubeIO::parse(bytes).title, "Caf\xC3\xA9");

    // The byte order mark must be dropped before the first line is read, or TITLE would not be
    // recognised as the keyword.
    const std::string utf8 = "\xEF\xBB\xBFTITLE \"Caf\xC3\xA9\"\nLUT_3D_SIZE 2\n" + rows(8);
    EXPECT_EQ(CubeIO::parse(std::as_bytes(std::span(utf8.data(), utf8.size()))).title, "Caf\xC3\xA9");

    // Unicode white space around a keyword is trimmed; a line starting with a non-ASCII letter
    // is an ignored keyword line, one starting with another sign a data row.
    EXPECT_EQ(CubeIO::parse(std::string_view("\xC2\xA0LUT_3D_SIZE 2\xE3\x80\x80\n\xC3\xA9t\xC3\xA9 1 2\n" + rows(8)))
                  .size(),
              2);
    // The literal is split because a hex escape takes as many hex digits as follow, so the 1 would
    // otherwise become part of it. The sign is the Unicode minus, which does not count as a
    // number's sign.
    EXPECT_EQ(parseError("LUT_3D_SIZE 2\n\xE2\x88\x92" "1 0 0\n"), LUTFileError::badValue(2));
}

TEST(CubeIOParse, ARealWorldFile)
{
    // What grading tools write: a header of comments and blank lines, a title with a number
    // sign, a 1D shaper in front, values slightly outside [0, 1], an even size, CR LF endings.
    std::string text = "\xEF\xBB\xBF# Created by a grading application\r\n#\r\n\r\nTITLE \"Film #2\"\r\n"
                       "LUT_1D_SIZE 4\r\nLUT_3D_SIZE 4\r\nLUT_1D_INPUT_RANGE 0.0 1.0\r\n\r\n";
    // These four shaper rows bring the total to 68, and the cube must use the last 64.
    for (int i = 0; i < 4; ++i)
        text += "0.1 0.2 0.3\r\n";
    for (int b = 0; b < 4; ++b)
        for (int g = 0; g < 4; ++g)
            for (int r = 0; r < 4; ++r) {
                char row[96];
                // Red is stretched to run from -0.01 to 1.01, so its two ends must clamp to
                // exactly 0 and 1. The exponent form also checks that scientific notation is read.
                std::snprintf(row, sizeof row, "%.10e %.10e %.10e\r\n", r / 3.0 * 1.02 - 0.01, g / 3.0, b / 3.0);
                text += row;
            }
    const CubeLUT lut = CubeIO::parse(std::as_bytes(std::span(text.data(), text.size())));
    EXPECT_EQ(lut.title, "Film #2");
    ASSERT_EQ(lut.size(), 4);
    EXPECT_EQ(lut.at(0, 0, 0).x, 0.0f);
    EXPECT_EQ(lut.at(3, 0, 0).x, 1.0f);
    EXPECT_NEAR(lut.at(1, 2, 3).y, 2 / 3.0f, 1e-6f);
}

TEST(CubeIOWrite, TwoPointCube)
{
    const std::string text = CubeIO::write(CubeLUT::identity(2, "Ident"));
    const auto out = lines(text);
    // Four header lines and 2 * 2 * 2 rows. The assertion stops the test before a shorter result
    // is indexed out of range.
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[0], "TITLE \"Ident\"");
    EXPECT_EQ(out[1], "LUT_3D_SIZE 2");
    EXPECT_EQ(out[2], "DOMAIN_MIN 0.0 0.0 0.0");
    EXPECT_EQ(out[3], "DOMAIN_MAX 1.0 1.0 1.0");
    EXPECT_EQ(out[4], "0.000000 0.000000 0.000000");
    EXPECT_EQ(out[5], "1.000000 0.000000 0.000000");
    EXPECT_EQ(out[6], "0.000000 1.000000 0.000000");
    EXPECT_EQ(out[11], "1.000000 1.000000 1.000000");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(lines(CubeIO::write(CubeLUT::identity(2)))[0], "TITLE \"\"");
}

TEST(CubeIOWrite, ValuesAreClampedAndFixed)
{
    std::vector<Float3> table(8, Float3(0.5f));
    // Negative zero must come out as 0.000000, without a minus sign.
    table[0] = Float3(1.2f, -0.1f, -0.0f);
    table[1] = Float3(0.0078125f, 0.9999999f, std::nanf(""));
    const auto out = lines(CubeIO::write(CubeLUT(2, "v", table)));
    EXPECT_EQ(out[4], "1.000000 0.000000 0.000000");
    EXPECT_EQ(out[5], "0.007812 1.000000 0.000000"); // round half to even on the exact value; NaN to 0
    EXPECT_EQ(out[6], "0.500000 0.500000 0.500000");
}

TEST(CubeIOWrite, ValuesMatchTheGeneralFixedFormatter)
{
    // Random values over every binade down to the smallest floats, and exact halves of the last
    // digit (k / 2^7 and friends), each written as "%.6f" of its exact value.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> binade(-149, 0);
    std::vector<Float3> table(9 * 9 * 9);
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Scaling by a random power of two spreads the values down to the smallest floats. Uniform
        // values alone would hardly ever be that small.
        const float a = std::ldexp(unit(random), binade(random));
        // An odd k / 128 has seven decimals ending in 5, so six decimals are an exact tie: 3/128 =
        // 0.0234375 becomes 0.023438, the even neighbour.
        const float b = static_cast<float>(i % 128) / 128.0f;
        table[i] = Float3(a, b, unit(random));
    }
    const auto out = lines(CubeIO::write(CubeLUT(9, "f", table)));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string expected = kestrune::numbers::formatFixed(table[i].x, 6) + " "
            + kestrune::numbers::formatFixed(table[i].y, 6) + " " + kestrune::numbers::formatFixed(table[i].z, 6);
        // Row i follows the four header lines, as no comment is written here.
        ASSERT_EQ(out[4 + i], expected) << i;
    }
}

TEST(CubeIOWrite, CommentsAndTitles)
{
    // The blank line in the comment is dropped rather than written as a bare number sign. Double
    // quotes in the title become single ones, since a double quote delimits the title.
    const auto out = lines(CubeIO::write(CubeLUT::identity(2, "My \"Best\" Look"), "Exported from Kestrune\n\nsecond"));
    EXPECT_EQ(out[0], "# Exported from Kestrune");
    EXPECT_EQ(out[1], "# second");
    EXPECT_EQ(out[2], "TITLE \"My 'Best' Look\"");
    // Two comment lines, four header lines and eight rows.
    EXPECT_EQ(out.size(), 14u);

    // A title or comment with line breaks stays on its lines, so the file reads back.
    const std::string text = CubeIO::write(CubeLUT::identity(2, "a\n0 0 0\rb"), "one\rtwo");
    const auto broken = lines(text);
    EXPECT_EQ(broken[0], "# one");
    EXPECT_EQ(broken[1], "# two");
    EXPECT_EQ(broken[2], "TITLE \"a 0 0 0 b\"");
    EXPECT_EQ(CubeIO::parse(std::string_view(text)), CubeLUT::identity(2, "a 0 0 0 b"));
}

TEST(CubeIOWrite, RoundTripsWithinTheWrittenPrecision)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Float3> table(17 * 17 * 17);
    for (Float3& e : table)
        e = Float3(unit(random), unit(random), unit(random));
    const CubeLUT lut(17, "Random", table);
    const CubeLUT back = CubeIO::parse(std::string_view(CubeIO::write(lut)));
    EXPECT_EQ(back.title, "Random");
    ASSERT_EQ(back.size(), 17);
    for (std::size_t i = 0; i < table.size(); ++i)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(back.table()[i][k], table[i][k], 5.1e-7f);
    // A title with a number sign comes back whole.
    EXPECT_EQ(CubeIO::parse(std::string_view(CubeIO::write(CubeLUT::identity(2, "Look #1")))).title, "Look #1");
    // Writing what was read gives the same text again.
    EXPECT_EQ(CubeIO::write(back), CubeIO::write(lut));
}

TEST(CubeIOWrite, NumbersIgnoreTheProcessLocale)
{
    // The name is copied because a later setlocale call may overwrite the string it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    char probe[16];
    // Proves that the locale really changes number output. With a decimal point here, the checks
    // below would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5") << "the locale should use a decimal comma";

    std::vector<Float3> table(8, Float3(0.25f));
    const std::string text = CubeIO::write(CubeLUT(2, "de", table));
    // Writing and reading both happen under the comma locale. A reader that followed it would stop
    // at the point in 2.5 and reject the line, which also shows that a domain may follow the rows.
    const CubeLUT back = CubeIO::parse(std::string_view(text + "DOMAIN_MAX 2.5 2.5 2.5\n"));
    // Restored before the results are checked, so later tests in this process do not inherit the
    // comma.
    std::setlocale(LC_ALL, before.c_str());

    EXPECT_EQ(lines(text)[4], "0.250000 0.250000 0.250000");
    // The table is constant, so the wider domain cannot change its values.
    EXPECT_NEAR(back.at(1, 1, 1).x, 0.25f, 1e-6f);
}

TEST(CubeIOFiles, ReadAndWrite)
{
    TempFolder folder;
    const fs::path warm = folder.path() / "Warm.cube";
    writeBytes(warm, "LUT_3D_SIZE 2\n" + rows(8));
    // With no TITLE line, the file name without its extension becomes the title. The next read
    // shows that a title in the file takes precedence.
    EXPECT_EQ(CubeIO::read(warm).title, "Warm");
    writeBytes(warm, "TITLE \"Inside\"\nLUT_3D_SIZE 2\n" + rows(8));
    EXPECT_EQ(CubeIO::read(warm).title, "Inside");

    // A file name that is not UTF-8 gives a title that is.
    const fs::path odd = folder.path() / "Caf\xE9.v2.cube";
    writeBytes(odd, "LUT_3D_SIZE 2\n" + rows(8));
    // Only the last extension is removed, so .v2 stays. The stray E9 byte becomes the replacement
    // character, EF BF BD in UTF-8.
    EXPECT_EQ(CubeIO::read(odd).title, "Caf\xEF\xBF\xBD.v2");

    const fs::path out = folder.path() / "Out.cube";
    const CubeLUT lut = CubeLUT::identity(3, "Out");
    CubeIO::write(lut, out, "Exported from Kestrune");
    std::ifstream in(out, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, CubeIO::write(lut, "Exported from Kestrune"));
    // The lattice values 0, 0.5 and 1 survive six decimals exactly, so the cube read back can be
    // compared for equality.
    EXPECT_EQ(CubeIO::read(out), lut);
    // Replacing leaves no temporary file behind.
    CubeIO::write(CubeLUT::identity(2, "Again"), out, std::nullopt);
    EXPECT_EQ(CubeIO::read(out).title, "Again");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path()))
        ++files;
    // Warm.cube, the file with the odd name and Out.cube. Rewriting a file must not add to the
    // count.
    EXPECT_EQ(files, 3u);
}

TEST(CubeIOFiles, FileSystemErrorsPassThrough)
{
    TempFolder folder;
    EXPECT_THROW(CubeIO::read(folder.path() / "missing.cube"), fs::filesystem_error);
    // A directory exists but is not a readable file, so it must fail like a missing one.
    EXPECT_THROW(CubeIO::read(folder.path()), fs::filesystem_error);
    // A named pipe with no writer is refused at once, never waited on.
    const fs::path fifo = folder.path() / "pipe.cube";
    // An assertion, because without the pipe the next check would pass merely for a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(CubeIO::read(fifo), fs::filesystem_error);
    // The parent folder does not exist, and write must report that rather than create it.
    EXPECT_THROW(CubeIO::write(CubeLUT::identity(2), folder.path() / "no" / "such.cube", std::nullopt), fs::filesystem_error);
}

TEST(CubeIOFiles, AFileLargerThanTheCapIsUnreadable)
{
    TempFolder folder;
    const fs::path big = folder.path() / "Big.cube";
    writeBytes(big, "LUT_3D_SIZE 2\n");
    // One byte over the limit is the smallest size that must be refused.
    fs::resize_file(big, CubeIO::maxFileBytes + 1); // sparse: no disk space, no memory
    // A plain EXPECT_THROW would check only the type. Catching the error lets the test also tell
    // unreadable from the other kinds.
    try {
        CubeIO::read(big);
        ADD_FAILURE() << "read a file above the cap";
    } catch (const LUTFileError& error) {
        EXPECT_EQ(error, LUTFileError::unreadable());
    }
}

TEST(CubeIOParse, LargeFilesKeepLineNumbersAndSettingsInOrder)
{
    // Large texts are parsed in parallel stretches of lines; the result must not show it.
    const std::size_t count = 33 * 33 * 33;
    std::string body = rows(count);
    // The early title and the size of 9 must lose to the trailer. A size of 9 would take only 729
    // rows, so merging the stretches out of file order would show in both title and size.
    const std::string header = "TITLE \"early\"\nLUT_3D_SIZE 9\n";
    const std::string trailer = "TITLE \"late\"\nLUT_3D_SIZE 33\n";
    for (const char* end : {"\n", "\r", "\r\n"}) {
        SCOPED_TRACE(int(end[0]) * 100 + int(end[1]));
        auto withEnds = [&](const std::string& lf) {
            std::string out;
            // CR LF adds one character per line, so twice the length is always enough.
            out.reserve(lf.size() * 2);
            for (const char c : lf) {
                if (c == '\n')
                    out.append(end);
                else
                    out.push_back(c);
            }
            return out;
        };
        const CubeLUT lut = CubeIO::parse(std::string_view(withEnds(header + body + trailer)));
        EXPECT_EQ(lut.title, "late");
        ASSERT_EQ(lut.size(), 33);
        // Checking the last entry and one from the middle would reveal stretches joined in the
        // wrong order or rows lost between them.
        EXPECT_NEAR(lut.table()[count - 1].x, static_cast<float>(count - 1) / count, 1e-6f);
        EXPECT_NEAR(lut.table()[12345].y, 12345.0f / count, 1e-6f);

        // A bad row deep inside, and another later: the first one is reported, by its number.
        std::string bad = header + body;
        // Steps back from two thirds of the text to the nearest line feed, so the bad row is
        // inserted between two whole rows.
        const std::size_t at = bad.size() * 2 / 3;
        const std::size_t lineStart = bad.rfind('\n', at) + 1;
        bad.insert(lineStart, "0.5 x 0.5\n");
        bad += "1 1\n";
        // The number is one more than the line feeds before the inserted row. It is counted before
        // the ends are converted and holds for all three kinds, since each line feed turns into
        // exactly one line end.
        const auto lineNumber = std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n') + 1;
        EXPECT_EQ(parseError(withEnds(bad)), LUTFileError::badValue(lineNumber));
    }
}
