// The open panels as real non-native file dialogs under the offscreen platform: where they open,
// what they offer, and what a confirmed choice hands over.
#include "UI/OpenPanels/FileDialogPanels.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder with one subfolder, two pictures, a text file and two cube
// files whose extensions differ in case. The folder is deleted with the fixture.
struct PanelsTest : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        root = fs::path(folder.path().toStdString());
        fs::create_directory(root / "Folder");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before a dialog lists them.
        for (const char* name : {"a.jpg", "b.jpg", "notes.txt", "A.CUBE", "b.cube"})
            std::ofstream(root / name) << "x";
    }

    // Chooses the quoted names in the panel's name field and presses its accept button.
    static void choose(QFileDialog& dialog, const QString& names)
    {
        // These object names belong to the widgets inside Qt's own dialog; a native one would have
        // none to find. A failed ASSERT leaves only this helper, and the calling test goes on.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        edit->setText(names);
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(buttons);
        QPushButton* accept = buttons->button(QDialogButtonBox::Open);
        ASSERT_TRUE(accept);
        // A click on a disabled button does nothing, so without this check a refused choice would
        // look like a callback that never came.
        ASSERT_TRUE(accept->isEnabled());
        accept->click();
    }

    QTemporaryDir folder;
    fs::path root;
};

} // namespace

TEST_F(PanelsTest, APhotoPanelTakesAFolderAndFilesInTheOrderChosen)
{
    QWidget window;
    window.show();
    // The window has to be showing for the panel to attach to it; the next test covers the hidden
    // case.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FileDialogPanels panels(&window);
    // One entry per callback, each with its paths, so a second call would show up as well as a
    // wrong list.
    std::vector<std::vector<fs::path>> calls;
    panels.present({OpenPanels::Kind::photos, "Import", "Choose photos or folders."},
                   [&](std::vector<fs::path> chosen) { calls.push_back(std::move(chosen)); });
    ASSERT_EQ(panels.openDialogs().size(), 1);
    QFileDialog* dialog = panels.openDialogs().front();
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Import");
    auto* message = dialog->findChild<QLabel*>(QStringLiteral("panelMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "Choose photos or folders.");
    const QStringList filters = dialog->nameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_TRUE(filters[0].contains("*.jpg") && filters[0].contains("*.dng")) << filters[0].toStdString();
    EXPECT_EQ(filters[1], "All Files (*)");

    dialog->setDirectory(QString::fromStdString(root.string()));
    // The bare names resolve against the directory set just before. "b.jpg" comes ahead of "a.jpg"
    // so that a sorted result would fail the comparison below.
    choose(*dialog, "\"Folder\" \"b.jpg\" \"a.jpg\"");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<fs::path>{root / "Folder", root / "b.jpg", root / "a.jpg"}));
    EXPECT_TRUE(panels.openDialogs().isEmpty());
}

TEST_F(PanelsTest, CancellingCallsNothingAndABusyWindowGetsAPanelOfItsOwn)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FileDialogPanels panels(&window);
    // Shared by the handlers of all panels here, so zero after both rejections clears the two at
    // once.
    int calls = 0;
    panels.present({OpenPanels::Kind::looks, "Import", "Choose .cube files or Hald pictures."},
                   [&](std::vector<fs::path>) { ++calls; });
    QFileDialog* first = panels.openDialogs().front();
    const QStringList filters = first->nameFilters();
    EXPECT_EQ(filters, (QStringList{"LUT Files (*.cube *.png *.tif *.tiff)", "All Files (*)"}));

    // The window shows a panel already: the next opens on its own.
    panels.present({OpenPanels::Kind::photos, "Import", ""}, [&](std::vector<fs::path>) { ++calls; });
    ASSERT_EQ(panels.openDialogs().size(), 2);
    EXPECT_EQ(panels.openDialogs()[1]->parentWidget(), nullptr);
    // An empty message adds no label at all, rather than a blank one.
    EXPECT_FALSE(panels.openDialogs()[1]->findChild<QLabel*>(QStringLiteral("panelMessage")));
    // The second goes first: a closed panel leaves the list, so index 1 would no longer exist
    // after rejecting the other.
    panels.openDialogs()[1]->reject();
    first->reject();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(panels.openDialogs().isEmpty());

    // A hidden window, or none at all, gets a panel of its own too.
    window.hide();
    panels.present({OpenPanels::Kind::photos, "Import", ""}, [&](std::vector<fs::path>) { ++calls; });
    EXPECT_EQ(panels.openDialogs().front()->parentWidget(), nullptr);
    // Destroyed before `panels`, and `panels` before `window`, as locals go in reverse order; the
    // window thus outlives both owners.
    FileDialogPanels orphan(nullptr);
    orphan.present({OpenPanels::Kind::photos, "Import", ""}, [&](std::vector<fs::path>) { ++calls; });
    EXPECT_EQ(orphan.openDialogs().size(), 1);
    // Panels still open go with their owner, unanswered.
}

TEST_F(PanelsTest, TheLookPanelFindsCubeFilesInAnyLetterCase)
{
    FileDialogPanels panels(nullptr);
    std::vector<fs::path> chosen;
    panels.present({OpenPanels::Kind::looks, "Import", ""}, [&](std::vector<fs::path> c) { chosen = std::move(c); });
    QFileDialog* dialog = panels.openDialogs().front();
    dialog->setDirectory(QString::fromStdString(root.string()));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_TRUE(list);
    // The listing fills in the background; files the filter rejects are hidden or disabled.
    const auto enabledNames = [&] {
        QStringList names;
        const QAbstractItemModel* model = list->model();
        for (int r = 0; r < model->rowCount(list->rootIndex()); ++r) {
            const QModelIndex index = model->index(r, 0, list->rootIndex());
            if (model->flags(index) & Qt::ItemIsEnabled)
                names << index.data().toString();
        }
        names.sort();
        return names;
    };
    // Waits for the lower-case file, which shows that the listing has arrived; only then does the
    // absence of "notes.txt" below mean anything.
    EXPECT_TRUE(QTest::qWaitFor([&] { return enabledNames().contains("b.cube"); }, 5000));
    const QStringList names = enabledNames();
    EXPECT_TRUE(names.contains("A.CUBE")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("notes.txt")) << names.join(", ").toStdString();
    choose(*dialog, "\"A.CUBE\"");
    // No wait is needed: the callback has run by the time the click returns. The path keeps the
    // file's own upper-case spelling.
    EXPECT_EQ(chosen, std::vector<fs::path>{root / "A.CUBE"});
}
