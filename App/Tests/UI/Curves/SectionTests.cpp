// The look, curves and colour highlight sections against an application model with a photo open
// in the editor: what they show for the recipe, and the steps their controls and resets record.
#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "LUT/LookStore.hpp"
#include "LUT/StockLookNames.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/Inspector/AdjustSections.hpp"
#include "UI/Inspector/ColorName.hpp"
#include "UI/Inspector/ColorWheel.hpp"
#include "UI/Inspector/CurveEditor.hpp"
#include "UI/Inspector/HighlightSection.hpp"
#include "UI/Inspector/LookSection.hpp"
#include "UI/Inspector/LookSwatch.hpp"
#include "UI/Inspector/SegmentedPicker.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUndoGroup>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// Each test gets its own catalog, model and undo group. Controls are built on the model's session
// and shown in the host window; tests then act on the controls or the session and compare the
// recipe, the widgets and the group's undo text.
class SectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibraryPaths::ensure();
        // Settings outlive a test, so values left under these keys are dropped before a section is
        // built.
        for (const char* key : {"inspector.highlight", "inspector.curves", "inspector.look"})
            QSettings().remove(key);
        static std::atomic<int> counter{0};
        // The process id keeps parallel test processes apart, and the counter separates the tests
        // within one process, so no two of them share a store file.
        name = "sections-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        context = CatalogContext::open(LibraryPaths::root() / (name + ".store"));
        model = std::make_unique<AppModel>();
        model->setUndoManager(&group);
        photo = context->insert(new Photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1,
                                          QDateTime::currentDateTimeUtc(), QString::fromStdString(name)));
        // The fixture writes no file at this path; the tests compare recipes and controls, not the
        // photo's pixels.
        photo->setRelativePath(QString::fromStdString(name + "/a.jpg"));
        context->save();
        model->openEditor(photo, context.get());
        session = model->session();
        // A fatal failure here makes the test framework skip the test body, so the tests can use
        // the session without checking it.
        ASSERT_TRUE(session);
    }

    void TearDown() override
    {
        // The order matters: the widgets go first because they were built on the model and the
        // session, then the model, and the context only after both.
        host.reset();
        model.reset();
        // This runs the event loop once more, so work still queued by the widgets or the model is
        // handled while the catalog is open.
        QTest::qWait(1);
        context.reset();
        // The store can leave write-ahead and shared-memory files beside it. Removing a file that
        // does not exist is not an error, so all three names can be tried.
        for (const char* suffix : {".store", ".store-wal", ".store-shm"})
            fs::remove(LibraryPaths::root() / (name + suffix));
    }

    // The search goes through all descendants of the host and gives null when the name or the type
    // does not match, so callers assert the result before using it. It needs a prior call of
    // show().
    template <typename T>
    T* find(const char* objectName) const
    {
        return host->findChild<T*>(objectName);
    }

    /// Shows a section's content in a window of its own.
    QWidget* show(QWidget* content)
    {
        // A second call destroys the previous window together with the content parented to it, so
        // pointers found in the old content must not be used afterwards.
        host = std::make_unique<QWidget>();
        content->setParent(host.get());
        host->resize(320, 500);
        content->resize(320, 500);
        // A child counts as visible only while its window is shown; without this the isVisible()
        // checks would fail for every control.
        host->show();
        return content;
    }

    std::string name;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    QUndoGroup group;
    Photo* photo = nullptr;
    // Borrowed from the model, and valid only until the model is reset in TearDown.
    EditSession* session = nullptr;
    std::unique_ptr<QWidget> host;
};

} // namespace

// MARK: Look

TEST_F(SectionTest, LookNames)
{
    LookStore& looks = model->looks();
    const LookAsset stock = looks.stock().at(2);
    EditRecipe r;
    EXPECT_EQ(currentLookName(looks, r), "None");

    // A built-in look by its display name, whatever the recipe recorded.
    r.lutHash = stock.cubeHash;
    r.lutAssetID = stock.id;
    r.lutName = "Recorded Name";
    EXPECT_EQ(currentLookName(looks, r), StockLookNames::name(stock.id, QString::fromStdString(stock.name)));

    // A user look by its library name while its cube is the recipe's; after a re-save under a new
    // hash the recipe's recorded name, else "Custom Look".
    LookAsset mine = stock;
    mine.id = "MINE-" + name; // the looks index outlives each test
    mine.name = "Library Name";
    mine.kind = LookAsset::Kind::custom;
    // commit() is given the whole list, so the current assets are read first and the new one is
    // appended to them.
    std::vector<LookAsset> list = looks.assets();
    list.push_back(mine);
    ASSERT_TRUE(looks.commit(list));
    // The user look was copied from the built-in one, so its cube hash still equals the recipe's
    // and the library name applies.
    r.lutAssetID = mine.id;
    EXPECT_EQ(currentLookName(looks, r), "Library Name");
    // The id still leads to the user look, but the hashes now differ, so the name recorded in the
    // recipe takes over.
    r.lutHash = std::string("0123456789abcdef0123");
    EXPECT_EQ(currentLookName(looks, r), "Recorded Name");
    r.lutName.reset();
    EXPECT_EQ(currentLookName(looks, r), "Custom Look");
    // With a hash but no asset id there is nothing to look up in the library, and the recorded
    // name is used directly.
    r.lutAssetID.reset();
    r.lutName = "Recorded Name";
    EXPECT_EQ(currentLookName(looks, r), "Recorded Name");
}

TEST_F(SectionTest, LookSectionFollowsTheRecipeAndItsResetKeepsTheStrength)
{
    show(makeLookSectionContent(*model, *session, nullptr));
    auto* nameLabel = find<QLabel>("lookName");
    auto* swatch = find<LookSwatch>("lookSwatch");
    auto* amount = find<AdjustSlider>("lookAmount");
    // All three are checked at once, since a missing control would otherwise crash the test at its
    // first use.
    ASSERT_TRUE(nameLabel && swatch && amount);
    EXPECT_EQ(nameLabel->text(), "None");
    EXPECT_FALSE(swatch->colors());
    EXPECT_FALSE(amount->isVisible());
    EXPECT_EQ(swatch->size(), QSize(54, 54));

    const LookAsset stock = model->looks().stock().front();
    model->applyLook(stock, *context);
    const QString stockName = StockLookNames::name(stock.id, QString::fromStdString(stock.name));
    EXPECT_EQ(nameLabel->text(), stockName);
    ASSERT_TRUE(swatch->colors());
    // A copy, so that it can be compared with the swatch's colours after the strength has changed.
    const auto colors = *swatch->colors();
    EXPECT_TRUE(amount->isVisible());
    EXPECT_EQ(amount->valueText(), "100%");

    // Amount 0 keeps the look; the swatch does not follow the strength.
    session->apply("Amount", [](EditRecipe& r) { r.lutIntensity = 0; });
    EXPECT_EQ(amount->valueText(), "0%");
    EXPECT_EQ(session->recipe().lutHash, stock.cubeHash);
    EXPECT_EQ(*swatch->colors(), colors);

    // The section's reset (the model's applyLook without a look) keeps the strength at 0, and
    // undo brings look, name and strength back.
    model->applyLook(std::nullopt, *context);
    EXPECT_EQ(group.undoText(), "Choose Look");
    EXPECT_FALSE(session->recipe().lutHash || session->recipe().lutAssetID || session->recipe().lutName);
    EXPECT_EQ(session->recipe().lutIntensity, 0);
    EXPECT_EQ(nameLabel->text(), "None");
    EXPECT_FALSE(amount->isVisible());
    EXPECT_FALSE(swatch->colors());
    // The strength was changed in an earlier step of its own. Undoing the reset therefore brings
    // the look back at 0%, not at the 100% it was first applied with.
    group.undo();
    EXPECT_EQ(nameLabel->text(), stockName);
    EXPECT_TRUE(amount->isVisible());
    EXPECT_EQ(amount->valueText(), "0%");
    EXPECT_EQ(session->recipe().lutAssetID, stock.id);

    // A rename in the library shows at once.
    LookAsset mine = stock;
    mine.id = "MINE-" + name; // the looks index outlives each test
    mine.name = "Before";
    mine.kind = LookAsset::Kind::custom;
    std::vector<LookAsset> list = model->looks().assets();
    list.push_back(mine);
    ASSERT_TRUE(model->looks().commit(list));
    model->applyLook(mine, *context);
    EXPECT_EQ(nameLabel->text(), "Before");
    // The test changes nothing in the recipe between the two checks, so the label has to follow
    // the looks library as well as the session.
    model->looks().rename(mine, "After");
    EXPECT_EQ(nameLabel->text(), "After");
}

TEST_F(SectionTest, BrowseAndLearnSetTheirStateOnlyWhenNotSetAlready)
{
    show(makeLookSectionContent(*model, *session, nullptr));
    // The spies are attached after the section is built, so they count only what the clicks cause.
    QSignalSpy tabs(model.get(), &AppModel::inspectorTabChanged);
    QSignalSpy sheets(model.get(), &AppModel::showLearnSheetChanged);
    find<QPushButton>("browseLooks")->click();
    EXPECT_EQ(model->inspectorTab(), InspectorTab::looks);
    EXPECT_EQ(tabs.count(), 1);
    find<QPushButton>("browseLooks")->click();
    EXPECT_EQ(tabs.count(), 1);
    find<QPushButton>("learnLook")->click();
    // The second click leaves the sheet requested instead of toggling it off, and sends no second
    // signal.
    find<QPushButton>("learnLook")->click();
    EXPECT_TRUE(model->showLearnSheet());
    EXPECT_EQ(sheets.count(), 1);
    // Opening the browser or the learn sheet is not an edit, so there is nothing to undo.
    EXPECT_EQ(session->undoStack().count(), 0);
}

// MARK: Curves

TEST_F(SectionTest, TheChannelPickerWritesThePanelsChannel)
{
    // The content takes this variable by reference, and a click in the picker writes the chosen
    // index into it.
    int channel = 0;
    show(makeCurvesSectionContent(*session, channel, nullptr));
    auto* picker = find<SegmentedPicker>("curveChannelPicker");
    auto* editor = find<CurveEditor>("curveEditor");
    ASSERT_TRUE(picker && editor);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(picker->button(0)->text(), "RGB");
    // Index 0 is the combined RGB curve, so index 2 is green, which the recipe check below
    // confirms.
    picker->button(2)->click();
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(editor->channel(), 2);
    // The editor is square and edits the chosen channel.
    EXPECT_EQ(editor->height(), editor->width());
    // A quarter across and halfway down is the curve point (0.25, 0.5). It lies about 0.56 from
    // (0, 0) and 0.90 from (1, 1), too far to grab either, so the press inserts a third point. The
    // square's own corner is added because it need not start at the editor's.
    const QPoint at =
        (editor->square().topLeft() + QPointF(editor->square().width() / 4, editor->square().height() / 2)).toPoint();
    QTest::mousePress(editor, Qt::LeftButton, {}, at);
    QTest::mouseRelease(editor, Qt::LeftButton, {}, at);
    EXPECT_EQ(session->recipe().curves.green.points.size(), 3u);
    EXPECT_TRUE(session->recipe().curves.master.isIdentity());
    EXPECT_EQ(group.undoText(), "Curves");

    // "Reset Curves" puts every channel back as one step.
    session->apply("Curves", [](EditRecipe& r) { r.curves.red.points = {{0, 0.2}, {1, 1}}; });
    session->reset(RecipeChanges::Section::curves);
    EXPECT_TRUE(session->recipe().curves.isIdentity());
    EXPECT_EQ(group.undoText(), "Reset Curves");
    // One undo restores both green and red, which shows that the reset was a single step across
    // the channels.
    group.undo();
    EXPECT_EQ(session->recipe().curves.green.points.size(), 3u);
    EXPECT_EQ(session->recipe().curves.red.points.size(), 2u);
    EXPECT_FALSE(session->recipe().curves.red.isIdentity());

    // A new panel's channel starts at RGB.
    int fresh = 0;
    QWidget* again = makeCurvesSectionContent(*session, fresh, host.get());
    // The search starts at the new content, because the host now holds two pickers and two editors
    // with the same object names.
    EXPECT_EQ(again->findChild<SegmentedPicker*>("curveChannelPicker")->currentIndex(), 0);
    EXPECT_EQ(again->findChild<CurveEditor*>("curveEditor")->channel(), 0);
}

// MARK: Colour highlight

namespace {

// Adds the highlight section to the open photo. The section is put into the host window, so the
// base TearDown destroys it before the model and the session it works on.
class HighlightTest : public SectionTest {
protected:
    void SetUp() override
    {
        SectionTest::SetUp();
        // show() returns the content as a plain widget; the cast gives null if it is not an
        // inspector section, which the assertion catches.
        section = qobject_cast<InspectorSection*>(show(makeHighlightSection(*model, *session, nullptr)));
        ASSERT_TRUE(section);
        controls = section->findChild<HighlightSection*>();
        ASSERT_TRUE(controls);
    }
    // Offsets are from the disc's centre in its own coordinates, with y growing downwards, so a
    // positive dy points to hue 0.25.
    QPoint onWheel(double dx, double dy) const
    {
        const QPointF c = controls->wheel()->disc()->centre();
        return QPointF(c.x() + dx, c.y() + dy).toPoint();
    }

    InspectorSection* section = nullptr;
    // A descendant of the section, found by type alone; it goes away together with the section.
    HighlightSection* controls = nullptr;
};

} // namespace

TEST_F(HighlightTest, WithoutAHighlightAndTheFirstWheelDrag)
{
    EXPECT_EQ(section->title(), "Color Highlight");
    EXPECT_EQ(section->id(), "highlight");
    EXPECT_TRUE(section->isExpanded());
    EXPECT_FALSE(section->isEdited());
    EXPECT_EQ(controls->colorName()->text(), "No color");
    EXPECT_FALSE(controls->amounts()->isVisible());
    EXPECT_FALSE(controls->wheel()->brightnessSlider()->isEnabled());
    EXPECT_EQ(controls->wheel()->size(), QSize(116, 122));

    ColorWheelDisc* disc = controls->wheel()->disc();
    const double r = disc->radius();
    // The press picks hue 0.25 and the move below goes on to 0.5. The undo stack is checked in
    // between because a drag must record nothing until it ends.
    QTest::mousePress(disc, Qt::LeftButton, {}, onWheel(0, r * 0.8));
    EXPECT_EQ(session->undoStack().count(), 0);
    QTest::mouseMove(disc, onWheel(-r * 0.7, 0));
    QTest::mouseRelease(disc, Qt::LeftButton, {}, onWheel(-r * 0.7, 0));
    ASSERT_TRUE(session->recipe().colorHighlight);
    const ardenhue::ColorHighlight h = *session->recipe().colorHighlight;
    // The first colour creates the highlight, and the drag sets only its colour: exact off, 40 and
    // 60 are the values a new highlight starts with.
    EXPECT_FALSE(h.exact);
    EXPECT_EQ(h.highlight, 40);
    EXPECT_EQ(h.dim, 60);
    const ColorWheel::HSV hsv(ColorWheel::Color{float(h.red), float(h.green), float(h.blue)});
    EXPECT_NEAR(hsv.h, 0.5, 0.01);
    // There was no colour to take a brightness from, so the drag starts at full brightness.
    EXPECT_NEAR(hsv.v, 1, 1e-6);
    EXPECT_EQ(session->undoStack().count(), 1);
    EXPECT_EQ(group.undoText(), "Color Highlight");

    EXPECT_TRUE(section->isEdited());
    EXPECT_TRUE(controls->amounts()->isVisible());
    EXPECT_TRUE(controls->wheel()->brightnessSlider()->isEnabled());
    EXPECT_EQ(controls->colorName()->text(), ColorName::of(*controls->wheel()->color()));
    EXPECT_EQ(controls->exactPicker()->currentIndex(), 0);
    EXPECT_EQ(controls->highlightSlider()->valueText(), "40");
    EXPECT_EQ(controls->dimSlider()->valueText(), "60");

    // A single undo goes from the released colour straight to no highlight, not to the colour of
    // the press.
    group.undo();
    EXPECT_FALSE(session->recipe().colorHighlight);
    EXPECT_FALSE(controls->amounts()->isVisible());
    EXPECT_FALSE(section->isEdited());
}

TEST_F(HighlightTest, WritesWithoutAHighlightChangeNothing)
{
    // All three writes need an existing highlight. Without one they must neither create it nor
    // leave an empty step, so the recipe still equals a new one.
    session->setHighlightExact(true);
    session->apply("Highlight", [](EditRecipe& r) { r.setHighlightAmount(10); });
    session->apply("Dim the Rest", [](EditRecipe& r) { r.setDimAmount(10); });
    EXPECT_EQ(session->recipe(), EditRecipe());
    EXPECT_EQ(session->undoStack().count(), 0);
}

TEST_F(HighlightTest, PickerSlidersStepsAndReset)
{
    session->highlight({0.2f, 0.5f, 0.9f});
    // The lambda dereferences the optional directly, so a highlight must have been set first. The
    // label cuts 40.7 down to 40, where rounding would give 41.
    session->apply("Color Highlight", [](EditRecipe& r) { r.colorHighlight->highlight = 40.7; });
    EXPECT_EQ(controls->highlightSlider()->valueText(), "40");

    controls->exactPicker()->button(1)->click();
    EXPECT_TRUE(session->recipe().colorHighlight->exact);
    EXPECT_EQ(group.undoText(), "Color Highlight");
    EXPECT_EQ(controls->exactPicker()->currentIndex(), 1);

    // Each arrow key on the focused wheel is one step; the saturation rises to 0.6.
    const int before = session->undoStack().count();
    session->apply("Color Highlight", [](EditRecipe& r) {
        // (0.5 - 0.35) / 0.5 = 0.3, which is below the 0.6 that a step raises the saturation to.
        r.colorHighlight->setRgb({0.5f, 0.4f, 0.35f}); // saturation 0.3
    });
    controls->wheel()->disc()->setFocus();
    QTest::keyClick(controls->wheel()->disc(), Qt::Key_Right);
    // The first press has already raised the saturation to 0.6; the second moves the hue on and
    // leaves it there.
    QTest::keyClick(controls->wheel()->disc(), Qt::Key_Right);
    EXPECT_EQ(session->undoStack().count(), before + 3);
    EXPECT_NEAR(ColorWheel::HSV(*controls->wheel()->color()).s, 0.6, 1e-5);

    // The reset removes a highlight even with both amounts at 0.
    session->apply("Color Highlight", [](EditRecipe& r) { r.colorHighlight->highlight = r.colorHighlight->dim = 0; });
    // The section must still count as edited here: what matters is that a highlight exists, not
    // how strong it is.
    ASSERT_TRUE(section->isEdited());
    ASSERT_TRUE(section->resetButton());
    section->resetButton()->click();
    EXPECT_FALSE(session->recipe().colorHighlight);
    EXPECT_EQ(group.undoText(), "Reset Color Highlight");
    EXPECT_FALSE(section->isEdited());
}

TEST_F(HighlightTest, PickingRendersWithoutTheHighlightAndRecordsNothing)
{
    session->highlight({0.9f, 0.2f, 0.1f});
    // Read after the highlight is set, so that only steps added by picking would change the count.
    const int steps = session->undoStack().count();
    PickFromPhotoButton* pick = controls->pickButton();
    EXPECT_EQ(pick->toolTip(), "Click a point in the photo to use its color");
    EXPECT_EQ(pick->accessibleName(), "Pick from Photo");
    pick->click();
    EXPECT_TRUE(session->isPickingColor());
    EXPECT_TRUE(pick->isChecked());
    // Only the recipe used for rendering drops the highlight. It is back after the second click
    // with no new step, so picking never removed it from the edit.
    EXPECT_FALSE(session->renderRecipe().colorHighlight);
    pick->click();
    EXPECT_FALSE(session->isPickingColor());
    EXPECT_TRUE(session->renderRecipe().colorHighlight);
    EXPECT_EQ(session->undoStack().count(), steps);

    // The label takes the first of its forms that fits.
    pick->resize(pick->formSize(Qt::ToolButtonTextBesideIcon));
    EXPECT_EQ(pick->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    pick->resize(pick->formSize(Qt::ToolButtonTextOnly));
    EXPECT_EQ(pick->toolButtonStyle(), Qt::ToolButtonTextOnly);
    pick->resize(pick->formSize(Qt::ToolButtonIconOnly));
    EXPECT_EQ(pick->toolButtonStyle(), Qt::ToolButtonIconOnly);
}
