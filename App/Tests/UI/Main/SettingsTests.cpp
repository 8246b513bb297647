// The Settings window: folder sizes on a fixture tree with links (never followed), a missing
// folder, clearing the cache (an empty folder is left, a linked folder's files stay), the stored
// editing preferences with their defaults and INI texts, measuring each time the General tab is
// shown, and the window filled only while a catalog is open.
#include "Library/LibraryPaths.hpp"
#include "UI/Common/Reveal.hpp"
#include "UI/Settings/SettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, std::size_t bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
}

class SettingsTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        root = fs::path(folder.path().toStdString());
        QSettings().remove(EditingSettings::lensCorrectionKey);
        QSettings().remove(EditingSettings::backgroundKey);
    }
    void TearDown() override
    {
        QSettings().remove(EditingSettings::lensCorrectionKey);
        QSettings().remove(EditingSettings::backgroundKey);
    }
    QTemporaryDir folder;
    fs::path root;
};

TEST_F(SettingsTests, SizesCountRegularFilesAndNeverFollowLinks)
{
    const fs::path tree = root / "tree";
    write(tree / "a.jpg", 10);
    write(tree / "sub" / "b.jpg", 20);
    write(tree / "sub" / "deeper" / ".hidden", 5);
    fs::create_directories(tree / "empty");
    // Elsewhere: a large folder and file that links inside the tree point to.
    write(root / "elsewhere" / "big.bin", 100000);
    fs::create_directory_symlink(root / "elsewhere", tree / "linked folder");
    fs::create_symlink(root / "elsewhere" / "big.bin", tree / "linked file");
    fs::create_symlink(root / "nowhere", tree / "dangling");
    EXPECT_EQ(GeneralSettings::size(tree), 35);
    EXPECT_EQ(GeneralSettings::size(tree / "sub"), 25);
    EXPECT_EQ(GeneralSettings::size(root / "missing"), 0);
    EXPECT_EQ(GeneralSettings::size(tree / "a.jpg"), 0); // a file is no folder
    // The folder asked for is walked even when reached through a link (a library kept on
    // another disk); only the links inside it are not followed.
    EXPECT_EQ(GeneralSettings::size(tree / "linked folder"), 100000);
    EXPECT_EQ(GeneralSettings::formatted(0), QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
    EXPECT_EQ(GeneralSettings::formatted(1500000), QLocale().formattedDataSize(1500000, 1, QLocale::DataSizeSIFormat));
    EXPECT_TRUE(GeneralSettings::formatted(1500000).contains("MB")); // decimal units
}

TEST_F(SettingsTests, ClearingLeavesAnEmptyFolderAndALinkedFoldersFilesUntouched)
{
    const fs::path cache = root / "Thumbnails";
    write(cache / "A-1.jpg", 10);
    write(cache / ".hidden.jpg", 10);
    write(cache / "old" / "B-2.jpg", 10);
    write(root / "precious" / "photo.jpg", 50);
    write(root / "precious.jpg", 50);
    fs::create_directory_symlink(root / "precious", cache / "link to folder");
    fs::create_symlink(root / "precious.jpg", cache / "link to file");
    GeneralSettings::clear(cache);
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(fs::file_size(root / "precious" / "photo.jpg"), 50u);
    EXPECT_EQ(fs::file_size(root / "precious.jpg"), 50u);
    // A missing or empty folder: nothing happens.
    GeneralSettings::clear(root / "missing");
    EXPECT_FALSE(fs::exists(root / "missing"));
    GeneralSettings::clear(cache);
    EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(SettingsTests, EditingDefaultsStoredTextsAndWritingAtOnce)
{
    {
        EditingSettings page;
        EXPECT_TRUE(page.lensCorrectionToggle()->isChecked());
        EXPECT_EQ(page.backgroundPicker()->currentText(), "Match Appearance");
        QStringList choices;
        for (int i = 0; i < page.backgroundPicker()->count(); ++i)
            choices << page.backgroundPicker()->itemText(i);
        EXPECT_EQ(choices, (QStringList{"Match Appearance", "Dark Gray", "Light Gray"}));
        EXPECT_FALSE(QSettings().contains(EditingSettings::lensCorrectionKey)); // nothing written yet
        page.lensCorrectionToggle()->click();
        EXPECT_EQ(QSettings().value(EditingSettings::lensCorrectionKey), QVariant(false));
        EXPECT_FALSE(EditingSettings::lensCorrection());
        page.backgroundPicker()->setCurrentIndex(2);
        EXPECT_EQ(QSettings().value(EditingSettings::backgroundKey).toInt(), 2);
    }
    // As read back: the page shows what is stored.
    {
        EditingSettings page;
        EXPECT_FALSE(page.lensCorrectionToggle()->isChecked());
        EXPECT_EQ(page.backgroundPicker()->currentText(), "Light Gray");
    }
    // From an INI file only "true" and "false" count; anything else is the default.
    const struct {
        QVariant stored;
        bool lens;
    } lens[] = {{"false", false}, {"true", true}, {"no", true}, {"0", true}, {false, false}, {true, true}};
    for (const auto& row : lens) {
        QSettings().setValue(EditingSettings::lensCorrectionKey, row.stored);
        EXPECT_EQ(EditingSettings::lensCorrection(), row.lens) << row.stored.toString().toStdString();
    }
    const struct {
        QVariant stored;
        int background;
    } backgrounds[] = {{1, 1}, {"2", 2}, {7, 0}, {-1, 0}, {"dark", 0}};
    for (const auto& row : backgrounds) {
        QSettings().setValue(EditingSettings::backgroundKey, row.stored);
        EXPECT_EQ(EditingSettings::background(), row.background) << row.stored.toString().toStdString();
    }
}

TEST_F(SettingsTests, TheGeneralTabMeasuresEachTimeItIsShownAndShowsTheLibrary)
{
    LibraryPaths::ensure();
    const fs::path mine = LibraryPaths::thumbnails() / ("settings-" + std::to_string(::getpid()));
    const fs::path originals = LibraryPaths::originals() / ("settings-" + std::to_string(::getpid()));
    write(mine / "x.jpg", 4000);
    write(originals / "y.jpg", 6000);
    const std::int64_t cacheBefore = GeneralSettings::size(LibraryPaths::thumbnails());
    const std::int64_t libraryBefore = GeneralSettings::size(LibraryPaths::root());
    ASSERT_GE(cacheBefore, 4000);

    SettingsView view;
    EXPECT_EQ(view.width(), 520);
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.tabText(0), "General");
    EXPECT_EQ(view.tabText(1), "Editing");
    GeneralSettings* general = view.general();
    // 0 until the first measurement ends.
    EXPECT_EQ(general->cacheSizeLabel()->text(), GeneralSettings::formatted(0));
    EXPECT_EQ(general->librarySizeLabel()->text(), GeneralSettings::formatted(0));
    EXPECT_EQ(general->pathLabel()->toolTip(), QString::fromStdString(LibraryPaths::root().string()));
    EXPECT_EQ(general->showButton()->text(), "Show Library in File Manager");
    QSignalSpy measured(general, &GeneralSettings::measured);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() >= 1; }, 5000));
    EXPECT_EQ(measured.count(), general->measurementsEnded());
    EXPECT_EQ(general->cacheSize(), cacheBefore);
    EXPECT_EQ(general->librarySize(), libraryBefore); // the cache counts in the library
    EXPECT_GE(general->librarySize(), general->cacheSize() + 6000);
    EXPECT_EQ(general->cacheSizeLabel()->text(), GeneralSettings::formatted(cacheBefore));
    // Away to Editing and back: measured again.
    const int started = general->measurementsStarted();
    view.setCurrentIndex(1);
    view.setCurrentIndex(0);
    EXPECT_EQ(general->measurementsStarted(), started + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() == general->measurementsStarted(); }));

    // Clearing the cache: the folder stays, empty; the row shows the new size once measured.
    const int ended = general->measurementsEnded();
    general->clearButton()->click();
    EXPECT_TRUE(fs::is_directory(LibraryPaths::thumbnails()));
    EXPECT_TRUE(fs::is_empty(LibraryPaths::thumbnails()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return general->measurementsEnded() > ended; }));
    EXPECT_EQ(general->cacheSize(), 0);
    EXPECT_EQ(general->cacheSizeLabel()->text(), GeneralSettings::formatted(0));

    // Show Library reveals the library folder itself.
    QList<QUrl> shown;
    reveal::strategy().showItems = [&](const QList<QUrl>& items, std::function<void()>) { shown = items; };
    general->showButton()->click();
    reveal::resetStrategy();
    EXPECT_EQ(shown, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(LibraryPaths::root().string()))});
    fs::remove_all(originals);
}

TEST_F(SettingsTests, TheWindowHoldsTheViewOnlyWhileACatalogIsOpen)
{
    QWidget window;
    SettingsView::fill(&window, false);
    EXPECT_FALSE(SettingsView::of(&window));
    SettingsView::fill(&window, true);
    ASSERT_TRUE(SettingsView::of(&window));
    SettingsView* first = SettingsView::of(&window);
    SettingsView::fill(&window, true);
    EXPECT_EQ(SettingsView::of(&window), first); // one view, kept
    SettingsView::fill(&window, false);
    EXPECT_FALSE(SettingsView::of(&window));
}

} // namespace
