/*
 * Checks how the library folder is chosen and built, how a photo's path below Originals is
 * derived, which file names count as photos, and which name the application shows. Rules that
 * depend on settings are called with the values passed in, so they need no real configuration.
 * Rules about folders and links run on real files in temporary folders.
 */
#include "Library/AppInfo.hpp"
#include "Library/LibraryPaths.hpp"
#include "Library/PhotoTypes.hpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace kestrune;

TEST(LibraryPaths, RootRules)
{
    const fs::path home = "/home/someone";
    const fs::path fallback = home / "Pictures" / "Kestrune Library";
    // The fields stand in order of precedence: a test folder wins over the setting, and the
    // setting over the fallback below the home folder.
    struct Case {
        std::optional<fs::path> test;
        QVariant setting;
        fs::path expected;
    };
    // The first row gives both a test folder and a setting, and the test folder wins. In the last
    // row Qt could convert the one-element list to the string "/srv/photos", so the setting must
    // be checked for being a string, not merely for being convertible.
    const Case cases[] = {
        {fs::path("/tmp/Test Library X"), QVariant(QString("/srv/photos")), "/tmp/Test Library X"},
        {std::nullopt, QVariant(), fallback},
        {std::nullopt, QVariant(QString("")), fallback},
        {std::nullopt, QVariant(QString("/srv/photos")), "/srv/photos"},
        // A relative path would depend on the working folder: ignored.
        {std::nullopt, QVariant(QString("photos/library")), fallback},
        {std::nullopt, QVariant(QStringList{"/srv/photos"}), fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryPaths::resolveRoot(c.test, c.setting, home), c.expected) << c.expected;
}

TEST(LibraryPaths, TestRootUnderTheTemporaryFolder)
{
    // The test folder depends on the environment of the run, so a missing variable stops the test
    // here with a clear cause.
    ASSERT_TRUE(std::getenv("XCTestConfigurationFilePath"));
    const auto& test = LibraryPaths::testRoot();
    ASSERT_TRUE(test);
    EXPECT_EQ(test->filename().string().rfind("Test Library ", 0), 0u);
    EXPECT_EQ(LibraryPaths::root(), *test);
    // Repeated calls must agree, or parts of one process would work in different libraries.
    EXPECT_EQ(LibraryPaths::root(), LibraryPaths::root());
    EXPECT_FALSE(LibraryPaths::realHome().empty());
}

TEST(LibraryPaths, EnsureCreatesEveryFolderAndStopsAtTheFirstFailure)
{
    QTemporaryDir temp;
    const fs::path root = fs::path(temp.path().toStdString()) / "My Library";
    LibraryPaths::ensure(root);
    for (const char* sub : {"Originals", "Importing", "Thumbnails", "LUTs", "LUTs/References"})
        EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
    // A second call on a complete library must accept the existing folders, as at any later start.
    EXPECT_NO_THROW(LibraryPaths::ensure(root));

    const fs::path blocked = fs::path(temp.path().toStdString()) / "Blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "Importing") << "a file where a folder belongs";
    // The file blocks the second folder, so Originals exists already and Thumbnails is never
    // reached; the two checks below pin that order.
    EXPECT_THROW(LibraryPaths::ensure(blocked), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(blocked / "Originals"));
    EXPECT_FALSE(fs::exists(blocked / "Thumbnails"));
}

TEST(LibraryPaths, RelativeBelowOriginals)
{
    QTemporaryDir temp;
    const fs::path root = fs::path(temp.path().toStdString()) / "Lib";
    LibraryPaths::ensure(root);
    fs::create_directories(root / "Originals" / "Trip");
    std::ofstream(root / "Originals" / "Trip" / "IMG_1.JPG") << "x";
    // This name begins with the same characters as Originals, so a comparison of plain text would
    // wrongly take its files as lying inside.
    fs::create_directories(root / "Originals-old");
    std::ofstream(root / "Originals-old" / "a.jpg") << "x";
    const fs::path link = fs::path(temp.path().toStdString()) / "link";
    fs::create_directory_symlink(root / "Originals" / "Trip", link);

    EXPECT_EQ(LibraryPaths::relative(root / "Originals" / "Trip" / "IMG_1.JPG", root), "Trip/IMG_1.JPG");
    EXPECT_EQ(LibraryPaths::relative(root / "Originals", root), std::nullopt);
    // The link lies outside the library, so the match works only if links are resolved before the
    // paths are compared.
    EXPECT_EQ(LibraryPaths::relative(link / "IMG_1.JPG", root), "Trip/IMG_1.JPG");
    EXPECT_EQ(LibraryPaths::relative(root / "Originals-old" / "a.jpg", root), std::nullopt);
    EXPECT_EQ(LibraryPaths::relative("/elsewhere/a.jpg", root), std::nullopt);
}

TEST(PhotoTypes, ExtensionSetsAndSupport)
{
    // Exact sizes make an extension dropped or added by accident show up.
    EXPECT_EQ(PhotoTypes::rawExtensions().size(), 40u);
    EXPECT_EQ(PhotoTypes::imageExtensions().size(), 14u);
    for (const char* name : {"IMG.NEF", "img.Nef", "img.nef"}) {
        EXPECT_TRUE(PhotoTypes::isSupported(name)) << name;
        EXPECT_TRUE(PhotoTypes::isRAW(name)) << name;
    }
    EXPECT_TRUE(PhotoTypes::isSupported("photo.JPEG"));
    EXPECT_FALSE(PhotoTypes::isRAW("photo.JPEG"));
    EXPECT_FALSE(PhotoTypes::isSupported("notes.txt"));
    EXPECT_FALSE(PhotoTypes::isSupported("README"));
    EXPECT_FALSE(PhotoTypes::isSupported("archive.zip"));
    // Other image types come from the shared MIME database.
    EXPECT_TRUE(PhotoTypes::isSupported("picture.tga") || PhotoTypes::isSupported("picture.xpm"));
}

TEST(AppInfo, DisplayName)
{
    EXPECT_EQ(AppInfo::displayName(QVariant()), "Kestrune");
    // Qt can turn the number into "42", so falling back to the default shows that the value has to
    // be a string already.
    EXPECT_EQ(AppInfo::displayName(QVariant(42)), "Kestrune");
    EXPECT_EQ(AppInfo::displayName(QVariant(QString("Kestrune Beta"))), "Kestrune Beta");
    EXPECT_EQ(AppInfo::displayName(), "Kestrune");
}
