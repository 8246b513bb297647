// Saves screenshots of the looks panel over a real catalog when KESTRUNE_SCREENSHOT_DIR names a
// folder (skipped otherwise): with a real photo selected (KESTRUNE_SCREENSHOT_PHOTO names its
// file), scrolled to the built-in looks, and with nothing selected, on the sample picture. Run it
// on a display server, e.g. `QT_QPA_PLATFORM=xcb DISPLAY=:89 LooksTests
// --gtest_filter='LooksPanelScreenshot*'`; KESTRUNE_SCREENSHOT_HOLD_MS keeps each state on screen.
#include "UI/Looks/LooksPanel.hpp"

#include "../Model/AppModelTestSupport.hpp"
#include "LooksTestSupport.hpp"

#include "UI/Looks/LookCell.hpp"
#include "UI/Looks/LookGridView.hpp"
#include "UI/Looks/LookThumbnailCache.hpp"

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace kestrune;
using namespace kestrune::testing;

class LooksPanelScreenshot : public ModelActionTest {};

TEST_F(LooksPanelScreenshot, OnAPhotoAndOnTheSample)
{
    const char* dir = std::getenv("KESTRUNE_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "KESTRUNE_SCREENSHOT_DIR is not set";
    const int hold =
        std::getenv("KESTRUNE_SCREENSHOT_HOLD_MS") ? std::atoi(std::getenv("KESTRUNE_SCREENSHOT_HOLD_MS")) : 0;
    std::error_code ignored;
    std::filesystem::remove(LibraryPaths::luts() / "index.json", ignored);
    AppModel& appModel = makeModel();
    appModel.setMainContext(context.get());
    // A favourite and a user look, so that every kind of group shows.
    appModel.looks().toggleFavorite(appModel.looks().assets().at(4));
    auto mine = appModel.looks().duplicate(appModel.looks().assets().at(9));
    ASSERT_TRUE(mine);
    appModel.looks().rename(*mine, "Evening Warmth With A Long Name");
    // And a favourite learned look matched to one photo.
    auto learned = appModel.looks().duplicate(appModel.looks().assets().at(14));
    ASSERT_TRUE(learned);
    std::vector<LookAsset> list = appModel.looks().assets();
    for (LookAsset& look : list)
        if (look.id == learned->id) {
            look.kind = LookAsset::Kind::learned;
            look.name = "Balanced";
            look.favorite = true;
            look.targetSpecific = true;
        }
    ASSERT_TRUE(appModel.looks().commit(list));

    Photo* photo = nullptr;
    if (const char* file = std::getenv("KESTRUNE_SCREENSHOT_PHOTO")) {
        std::filesystem::copy_file(file, folder() / "photo.jpg");
        photo = addPhoto("photo.jpg", false);
        EditRecipe recipe;
        recipe.lutHash = appModel.looks().assets().at(4).cubeHash;
        photo->setRecipe(recipe);
        context->save();
        appModel.show({photo->id()});
        appModel.setSelection({photo->id()});
    }

    QWidget window;
    window.setWindowTitle("Looks");
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new LooksPanel(appModel, context.get(), &window);
    layout->addWidget(page);
    window.resize(300, 860);
    window.show();

    auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            waitUntil([&] {
                int pending = 0;
                for (LookGridView* grid : page->grids())
                    pending += grid->gridModel().pendingCount();
                return LookThumbnailCache::shared().pending() == 0 && pending == 0;
            });
            window.repaint();
            QTest::qWait(50);
        }
    };
    auto save = [&](const char* name) {
        settle();
        QTest::qWait(hold);
        EXPECT_TRUE(window.grab().save(QString::fromUtf8(dir) + "/" + name));
    };
    if (photo) {
        ASSERT_TRUE(waitUntil([&] { return page->base().key.rfind("thumb-", 0) == 0; }));
        save("looks-photo.png");
        page->scrollArea()->verticalScrollBar()->setValue(page->scrollArea()->verticalScrollBar()->maximum() / 2);
        save("looks-photo-scrolled.png");
        page->scrollArea()->verticalScrollBar()->setValue(0);
        page->searchField()->setText("film");
        save("looks-photo-search.png");
        page->searchField()->clear();
        appModel.setSelection({});
    }
    ASSERT_TRUE(waitUntil([&] { return page->base().key == "sample"; }));
    save("looks-sample.png");
}
