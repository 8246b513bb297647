// The photo panel as the model shows it: a real file dialog whose confirmed choice of a folder and
// two files reaches the import in the order chosen.
#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "UI/OpenPanels/FileDialogPanels.hpp"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
namespace fs = std::filesystem;

// Drives the real dialog by its child widgets, while the import's collecting step is replaced by
// one that records the locations it is given.
TEST(OpenPanelsImport, AFolderAndTwoFilesReachTheImportInTheOrderChosen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root(folder.path().toStdString());
    fs::create_directory(root / "Folder");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // dialog lists the folder. One byte will do, as the replaced step never reads it.
    std::ofstream(root / "a.jpg") << "x";
    std::ofstream(root / "b.jpg") << "x";

    LibraryPaths::ensure();
    // The process ID keeps test processes that run side by side from sharing a store.
    const fs::path store = LibraryPaths::root() / ("panels-" + std::to_string(::getpid()) + ".store");
    {
        // The inner block closes the catalog before its files are removed at the end.
        std::unique_ptr<CatalogContext> context = CatalogContext::open(store);
        QWidget window;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        FileDialogPanels panels(&window);
        AppModel model;
        model.setOpenPanels(&panels);
        std::vector<fs::path> received;
        ImportCoordinator::Steps steps;
        // Returning no candidates leads to the "No Photos Found" alert checked below.
        steps.collect = [&received](const std::vector<fs::path>& locations) {
            received = locations; // read once the run has ended, on the main thread
            return std::vector<ImportCandidate>{};
        };
        steps.bringIn = [](const ImportCandidate& candidate, const LibraryIndex& library, ImportJournal& journal,
                           const fs::path& originals) {
            return ImportCoordinator::bringIn(candidate, library, journal, originals);
        };
        model.importer().setSteps(std::move(steps));
        // Has to exist before the import starts, or it would miss the first change.
        QSignalSpy runs(&model.importer(), &ImportCoordinator::isImportingChanged);

        model.choosePhotos(*context);
        ASSERT_EQ(panels.openDialogs().size(), 1);
        QFileDialog* dialog = panels.openDialogs().front();
        EXPECT_EQ(dialog->parentWidget(), &window);
        dialog->setDirectory(QString::fromStdString(root.string()));
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        // Quoted names select several entries at once. With b before a, an alphabetical order
        // would fail the comparison.
        edit->setText("\"Folder\" \"b.jpg\" \"a.jpg\"");
        dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open)->click();

        // Two changes mean a start and an end. Asking just for "not importing" could succeed
        // before the run had begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return runs.count() >= 2 && !model.importer().isImporting(); }, 10000));
        EXPECT_EQ(received, (std::vector<fs::path>{root / "Folder", root / "b.jpg", root / "a.jpg"}));
        // Nothing was found in what was chosen.
        ASSERT_TRUE(model.alert());
        EXPECT_EQ(model.alert()->title, "No Photos Found");
    }
    // SQLite may leave these side files next to a store; removing one that does not exist is no
    // error.
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(store.string() + suffix);
}
