// The crop bar on a real session: the aspect menu on a 3000 × 2000 photo and with nothing
// loaded, the straighten slider and its read-out in two locales, turning and flipping the draft,
// and how Reset, Done and Cancel leave crop mode, the recipe and the undo history.
#include "CropTestSupport.hpp"

#include "UI/Common/AdjustSlider.hpp"
#include "UI/Editor/CropBar.hpp"
#include "UI/Editor/CropTools.hpp"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace kestrune {
namespace {

// The tolerance is absolute, on crop values that are fractions of the picture. The checks do not
// stop the test, so one call can report several wrong sides.
void expectRect(const Rect& actual, const Rect& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.origin.x, expected.origin.x, tolerance);
    EXPECT_NEAR(actual.origin.y, expected.origin.y, tolerance);
    EXPECT_NEAR(actual.size.width, expected.size.width, tolerance);
    EXPECT_NEAR(actual.size.height, expected.size.height, tolerance);
}

// Chooses an entry of the bar's aspect menu by its text.
void choose(CropBar& bar, const QString& text)
{
    // Triggering the action takes the same path as a user's choice. The search ends at the first
    // match, and an unknown text records a failure without stopping the test.
    for (QAction* action : bar.aspectButton()->menu()->actions())
        if (action->text() == text) {
            action->trigger();
            return;
        }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

// Clicks a button of the bar by its text or accessible name.
void click(QWidget& bar, const QString& name)
{
    // Matching the accessible name as well finds buttons that show no text. The search covers
    // nested children and clicks only the first match, so names must be unique within the bar.
    for (QAbstractButton* button : bar.findChildren<QAbstractButton*>())
        if (button->text() == name || button->accessibleName() == name) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << name.toStdString();
}

class CropBarTests : public croptest::SessionFixture {};

TEST_F(CropBarTests, AspectMenuOnAFullFrame)
{
    EditSession& session = loaded(3000, 2000);
    // The expected fractions below hold only for a 3:2 frame, so a different size ends the test
    // here.
    ASSERT_EQ(session.straightenedSize(), (Size{3000, 2000}));
    session.beginCrop();
    CropBar bar(session);
    EXPECT_EQ(bar.aspectButton()->text(), "Freeform");
    const auto actions = bar.aspectButton()->menu()->actions();
    // Twelve presets, a separator and the swap entry make 14. The count is asserted because the
    // next lines index entries 12 and 13.
    ASSERT_EQ(actions.size(), 14);
    EXPECT_TRUE(actions[12]->isSeparator());
    EXPECT_EQ(actions[13]->text(), "Swap Orientation");
    for (const QAction* action : actions)
        EXPECT_TRUE(action->shortcut().isEmpty());

    choose(bar, "1:1");
    // A square in 3000 × 2000 keeps the full height and takes 2000 / 3000 = 2/3 of the width,
    // which leaves 1/6 on each side.
    expectRect(session.cropDraft().crop, Rect(1.0 / 6, 0, 2.0 / 3, 1));
    EXPECT_EQ(bar.aspectButton()->text(), "1:1");

    // Back to the full frame, because a preset refits the current crop and would otherwise start
    // from the square. At 16:9 the width stays and the height is 3000 / (16/9) = 1687.5, or
    // 0.84375 of 2000.
    session.setCropDraft(Geometry());
    choose(bar, "16:9");
    expectRect(session.cropDraft().crop, Rect(0, (1 - 0.84375) / 2, 1, 0.84375));
    choose(bar, "Swap Orientation");
    EXPECT_DOUBLE_EQ(*session.cropDraft().aspect, 0.5625);
    EXPECT_EQ(bar.aspectButton()->text(), "9:16");

    choose(bar, "5:7");
    choose(bar, "Swap Orientation");
    // Swapping 5:7 gives 7/5 = 1.4, which matches no preset ratio, so the button falls back to
    // "Original".
    EXPECT_NEAR(*session.cropDraft().aspect, 1.4, 1e-12);
    EXPECT_EQ(bar.aspectButton()->text(), "Original");

    const Rect kept = session.cropDraft().crop;
    choose(bar, "Freeform");
    EXPECT_EQ(session.cropDraft().crop, kept);
    EXPECT_FALSE(session.cropDraft().aspect);
    EXPECT_EQ(bar.aspectButton()->text(), "Freeform");
    // The spy is attached only now, so it counts just the writes made by the swap that follows.
    QSignalSpy writes(&session, &EditSession::cropDraftChanged);
    choose(bar, "Swap Orientation"); // no lock: nothing
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(session.cropDraft().crop, kept);
    // Everything above changed only the draft, so there is nothing to undo.
    EXPECT_EQ(session.undoStack().count(), 0);
}

TEST_F(CropBarTests, OriginalWithNothingLoadedLocksThreeByTwo)
{
    EditSession& session = unloaded();
    session.beginCrop();
    CropBar bar(session);
    choose(bar, "Original");
    // With no photo, the session's size has the shape 3 × 2, so the lock is 1.5. That equals the
    // 3:2 preset, and the label names the ratio instead of "Original".
    EXPECT_DOUBLE_EQ(*session.cropDraft().aspect, 1.5);
    EXPECT_EQ(bar.aspectLabel(), "3:2");
    EXPECT_EQ(bar.aspectButton()->text(), "3:2");
}

TEST_F(CropBarTests, StraightenSliderAndReadOut)
{
    EditSession& session = unloaded();
    session.beginCrop();
    // Holds the current default locale. The default is process-wide, so it is restored at the end
    // to keep later tests unaffected.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        CropBar bar(session);
        EXPECT_EQ(bar.straightenSlider()->accessibleName(), "Straighten");
        EXPECT_EQ(bar.straightenSlider()->width(), 160);
        EXPECT_EQ(bar.straightenSlider()->lower(), -45);
        EXPECT_EQ(bar.straightenSlider()->upper(), 45);
        EXPECT_EQ(bar.straightenReadout()->text(), QString::fromUtf8("0.0°"));
        Geometry tilted = session.cropDraft();
        tilted.straighten = -12.345;
        session.setCropDraft(tilted);
        // Only the text is rounded to one decimal; the slider keeps the full -12.345.
        EXPECT_EQ(bar.straightenReadout()->text(), QString::fromUtf8("-12.3°"));
        EXPECT_DOUBLE_EQ(bar.straightenSlider()->value(), -12.345);

        // A key step of the slider writes the draft at once.
        QTest::keyClick(bar.straightenSlider(), Qt::Key_Right);
        // One key step is 0.9, a hundredth of the 90 degrees between -45 and 45, and it starts
        // from the unrounded value.
        EXPECT_NEAR(session.cropDraft().straighten, -12.345 + 0.9, 1e-9);
        // A double-click on the read-out levels.
        QTest::mouseDClick(bar.straightenReadout(), Qt::LeftButton);
        EXPECT_EQ(session.cropDraft().straighten, 0);
        EXPECT_EQ(bar.straightenReadout()->text(), QString::fromUtf8("0.0°"));
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        // The draft is tilted before the bar exists, so the bar must read the current value when
        // it is built; in the block above the change reached a bar already showing.
        Geometry tilted = session.cropDraft();
        tilted.straighten = -12.345;
        session.setCropDraft(tilted);
        CropBar bar(session);
        EXPECT_EQ(bar.straightenReadout()->text(), QString::fromUtf8("-12,3°"));
    }
    QLocale::setDefault(previous);
    EXPECT_EQ(session.undoStack().count(), 0);
}

TEST_F(CropBarTests, FlipsAndTurnsOfTheDraft)
{
    EditSession& session = unloaded();
    Geometry start;
    start.crop = Rect(0.1, 0.2, 0.3, 0.4);
    start.straighten = 7.5;
    start.aspect = 1.25;
    session.setCropDraft(start);
    // Enters crop mode with the draft prepared above, whereas beginCrop would start from the
    // stored recipe.
    session.setIsCropping(true);
    CropBar bar(session);

    click(bar, "Flip Horizontal");
    EXPECT_TRUE(session.cropDraft().flipHorizontal);
    EXPECT_EQ(session.cropDraft().straighten, -7.5);
    // Mirroring moves the left edge to 1 - 0.1 - 0.3 = 0.6 and negates the angle; the vertical
    // position and the size stay.
    expectRect(session.cropDraft().crop, Rect(0.6, 0.2, 0.3, 0.4));
    click(bar, "Flip Horizontal");
    EXPECT_FALSE(session.cropDraft().flipHorizontal);
    EXPECT_FALSE(session.cropDraft().flipVertical);
    EXPECT_EQ(session.cropDraft().straighten, 7.5);
    expectRect(session.cropDraft().crop, start.crop);

    // Each turn swaps width and height, so the lock goes 1.25, 0.8, 1.25, 0.8, 1.25. After four
    // turns the count is back at 0 and the crop may differ only by rounding.
    double aspect = 1.25;
    for (int i = 0; i < 4; ++i) {
        click(bar, "Rotate Left");
        aspect = 1 / aspect;
        EXPECT_NEAR(*session.cropDraft().aspect, aspect, 1e-12);
    }
    const Geometry& turned = session.cropDraft();
    EXPECT_EQ(turned.quarterTurns, 0);
    expectRect(turned.crop, start.crop, 1e-12);
    EXPECT_EQ(turned.straighten, start.straighten);
    EXPECT_EQ(session.undoStack().count(), 0);
    EXPECT_EQ(session.recipe(), EditRecipe());
}

TEST_F(CropBarTests, ResetDoneAndCancel)
{
    EditRecipe stored;
    stored.geometry.crop = Rect(0.1, 0.1, 0.5, 0.5);
    stored.geometry.quarterTurns = 1;
    EditSession& session = unloaded(stored);
    // Read back from the session, so later comparisons are against what the session holds after
    // opening.
    const EditRecipe recipe = session.recipe();

    // Done without a change: crop mode ends, nothing recorded.
    session.beginCrop();
    {
        CropBar bar(session);
        click(bar, "Done");
    }
    EXPECT_FALSE(session.isCropping());
    EXPECT_EQ(session.undoStack().count(), 0);

    // Cancel after many changes: recipe and history untouched.
    session.beginCrop();
    {
        CropBar bar(session);
        // These steps change the lock, the turns, the flip and the angle, so Cancel has several
        // parts of the draft to discard.
        choose(bar, "4:5");
        click(bar, "Rotate Left");
        click(bar, "Flip Horizontal");
        QTest::keyClick(bar.straightenSlider(), Qt::Key_Left);
        click(bar, "Cancel");
    }
    EXPECT_FALSE(session.isCropping());
    EXPECT_EQ(session.recipe(), recipe);
    EXPECT_EQ(session.undoStack().count(), 0);

    // Reset returns the draft to the identity and stays in crop mode; Done records "Crop".
    session.beginCrop();
    {
        CropBar bar(session);
        click(bar, "Flip Horizontal");
        click(bar, "Reset");
        EXPECT_TRUE(session.isCropping());
        EXPECT_EQ(session.cropDraft(), Geometry());
        // Reset touches only the draft; the stored crop and quarter turn stay in the recipe until
        // Done.
        EXPECT_EQ(session.recipe(), recipe);
        EXPECT_TRUE(bar.doneButton()->isDefault());
        click(bar, "Done");
    }
    EXPECT_FALSE(session.isCropping());
    // A count of 1 also shows that the two earlier rounds recorded nothing. It is asserted because
    // text(0) needs an entry.
    ASSERT_EQ(session.undoStack().count(), 1);
    EXPECT_EQ(session.undoStack().text(0), "Crop");
    EXPECT_EQ(session.recipe().geometry, Geometry());
}

TEST_F(CropBarTests, BrokenStoredValuesAreMendedWhenCropModeStarts)
{
    EditRecipe stored;
    stored.geometry.crop = Rect(0.2, 0.2, 0, -0.5);
    stored.geometry.aspect = 0.0;
    EditSession& session = unloaded(stored);
    // The host is the bar's parent and deletes it, so the bar is not freed here.
    QWidget host;
    QWidget* bar = makeCropBar(session, &host);
    ASSERT_NE(bar, nullptr);
    session.beginCrop(); // the editor's key: the bar mends what crop mode started from
    // A width of 0 and a height of -0.5 leave no usable rectangle, so the whole frame takes its
    // place, and a ratio of 0 becomes no lock. The bar existed before crop mode began, so it has
    // to react to the change.
    EXPECT_EQ(session.cropDraft().crop, Rect(0, 0, 1, 1));
    EXPECT_FALSE(session.cropDraft().aspect);
    auto* cropBar = static_cast<CropBar*>(bar);
    EXPECT_EQ(cropBar->aspectLabel(), "Freeform");
    // Without a lock the swap does nothing, so 16:9 is fitted to the full frame and gives the same
    // 0.84375 height as on the 3000 × 2000 photo.
    choose(*cropBar, "Swap Orientation");
    choose(*cropBar, "16:9");
    expectRect(session.cropDraft().crop, Rect(0, (1 - 0.84375) / 2, 1, 0.84375));
    click(*cropBar, "Done");
    const Geometry& committed = session.recipe().geometry;
    EXPECT_TRUE(std::isfinite(committed.crop.size.width) && committed.crop.size.width > 0);
    EXPECT_DOUBLE_EQ(*committed.aspect, 16.0 / 9.0);
    EXPECT_EQ(session.undoStack().text(0), "Crop");
}

} // namespace
} // namespace kestrune
