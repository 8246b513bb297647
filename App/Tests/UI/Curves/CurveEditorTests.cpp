// The curve editor: the grab, insert, bound and removal rules as plain functions, then the widget
// driven with the pointer against a real edit session and its undo steps.
#include "CurvesTestSupport.hpp"

#include "UI/Inspector/CurveEditor.hpp"

#include <QTest>

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using Points = std::vector<Point>;

const Points identity{{0, 0}, {1, 1}};

} // namespace

// MARK: The rules

TEST(CurveRules, GrabBelowTheDistanceInsertsAtIt)
{
    // Strictly below 0.06 grabs; exactly 0.06 (0.5 + 0.06 is exact enough in binary) inserts.
    const Points p{{0, 0}, {0.5, 0.5}, {1, 1}};
    auto g = CurveEditor::grabOrInsert(p, {0.5, 0.5 + 0.0599});
    EXPECT_EQ(g.index, 1u);
    EXPECT_FALSE(g.inserted);
    g = CurveEditor::grabOrInsert(p, {0.5 + 0.036, 0.5 + 0.048}); // 3-4-5 triangle: distance 0.06
    ASSERT_TRUE(g.inserted);
    EXPECT_EQ(g.inserted->size(), 4u);
    EXPECT_EQ(g.index, 2u);
    EXPECT_EQ((*g.inserted)[2], (Point{0.536, 0.548}));

    // A tie goes to the first point in list order.
    const Points twins{{0.5, 0.46875}, {0.5, 0.53125}};
    g = CurveEditor::grabOrInsert(twins, {0.5, 0.5});
    EXPECT_EQ(g.index, 0u);
    EXPECT_FALSE(g.inserted);

    // A new point of the same x as existing ones goes after them; outside the square it is kept
    // as pressed (not clamped).
    g = CurveEditor::grabOrInsert({{0.3, 0.0}, {0.3, 1.0}}, {0.3, 0.5});
    ASSERT_TRUE(g.inserted);
    EXPECT_EQ(g.index, 2u);
    g = CurveEditor::grabOrInsert(identity, {-0.2, 0.5});
    EXPECT_EQ(g.index, 0u);
    EXPECT_EQ((*g.inserted)[0], (Point{-0.2, 0.5}));

    // An empty list always inserts.
    g = CurveEditor::grabOrInsert({}, {0.5, 0.5});
    EXPECT_EQ(g.index, 0u);
    EXPECT_EQ(*g.inserted, (Points{{0.5, 0.5}}));
}

TEST(CurveRules, NeighbourBoundsStopShortAndTheUpperBoundWins)
{
    const Points p{{0.1, 0}, {0.5, 0.5}, {0.9, 1}};
    EXPECT_EQ(CurveEditor::neighbourBounds(p, 0), (std::pair<double, double>{0, 0.5 - 0.01}));
    EXPECT_EQ(CurveEditor::neighbourBounds(p, 1), (std::pair<double, double>{0.1 + 0.01, 0.9 - 0.01}));
    EXPECT_EQ(CurveEditor::neighbourBounds(p, 2), (std::pair<double, double>{0.5 + 0.01, 1}));

    struct Case {
        Point to;
        Point expected;
    } cases[] = {
        {{0.95, 0.7}, {0.9 - 0.01, 0.7}}, // stops 0.01 short of the right neighbour
        {{0.0, 0.7}, {0.1 + 0.01, 0.7}},  // and of the left one
        {{0.4, 1.6}, {0.4, 1}},           // y clamped to the square
        {{0.4, -3}, {0.4, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CurveEditor::moved(p, 1, c.to)->at(1), c.expected) << c.to.x << ", " << c.to.y;

    // The end points move freely in x within their bounds.
    EXPECT_EQ(CurveEditor::moved(p, 0, {-1, 0.3})->at(0), (Point{0, 0.3}));
    EXPECT_EQ(CurveEditor::moved(p, 2, {0.2, 0.3})->at(2), (Point{0.51, 0.3}));
    EXPECT_EQ(CurveEditor::moved(p, 2, {2, 0.3})->at(2), (Point{1, 0.3}));

    // Neighbours closer than 0.02: the upper bound wins.
    const Points tight{{0.5, 0}, {0.505, 0.5}, {0.51, 1}};
    EXPECT_EQ(CurveEditor::moved(tight, 1, {0.9, 0.5})->at(1).x, 0.51 - 0.01);
    EXPECT_EQ(CurveEditor::moved(tight, 1, {0.0, 0.5})->at(1).x, 0.51 - 0.01);

    EXPECT_FALSE(CurveEditor::moved(p, 3, {0.5, 0.5}));
}

TEST(CurveRules, OnlyInnerPointsDroppedMoreThan20PointsOutsideAreRemoved)
{
    const Points p{{0, 0}, {0.5, 0.5}, {1, 1}};
    const Rect bounds(0, 0, 200, 200);
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(p, 1, {100, 220}, bounds));
    EXPECT_EQ(*RecipeChanges::withoutDroppedPoint(p, 1, {100, 221}, bounds), identity);
    EXPECT_TRUE(RecipeChanges::withoutDroppedPoint(p, 1, {-21, 100}, bounds));
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(p, 0, {100, 500}, bounds));
    EXPECT_FALSE(RecipeChanges::withoutDroppedPoint(p, 2, {100, 500}, bounds));
}

TEST(CurveRules, ChannelsAndTheirColours)
{
    const QPalette palette;
    EXPECT_EQ(CurveEditor::curveChannel(0), RecipeChanges::CurveChannel::master);
    EXPECT_EQ(CurveEditor::curveChannel(3), RecipeChanges::CurveChannel::blue);
    EXPECT_EQ(CurveEditor::curveChannel(7), RecipeChanges::CurveChannel::master);
    EXPECT_EQ(CurveEditor::channelColor(7, palette), CurveEditor::channelColor(0, palette));
    EXPECT_EQ(CurveEditor::channelColor(0, palette), palette.color(QPalette::WindowText));
    EXPECT_NE(CurveEditor::channelColor(1, palette), CurveEditor::channelColor(2, palette));
}

// MARK: The widget

namespace {

class CurveEditorTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        editor = std::make_unique<CurveEditor>(*session);
        editor->resize(212, 212); // a square of 200 at (6, 6)
        editor->show();
    }
    void TearDown() override
    {
        editor.reset();
        SessionTest::TearDown();
    }

    const Points& master() const { return session->recipe().curves.master.points; }

    // Pointer positions in the square's coordinates.
    static QPoint inWidget(QPoint at) { return at + QPoint(6, 6); }
    void press(QPoint at) { QTest::mousePress(editor.get(), Qt::LeftButton, {}, inWidget(at)); }
    void move(QPoint at) { QTest::mouseMove(editor.get(), inWidget(at)); }
    void release(QPoint at) { QTest::mouseRelease(editor.get(), Qt::LeftButton, {}, inWidget(at)); }
    QColor pixel(const QImage& image, int x, int y) const { return image.pixelColor(inWidget({x, y})); }

    std::unique_ptr<CurveEditor> editor;
};

} // namespace

TEST_F(CurveEditorTest, APressFarFromEveryPointInsertsAndDragsItAsOneStep)
{
    EXPECT_EQ(editor->heightForWidth(300), 300);
    press({50, 100}); // curve point (0.25, 0.5)
    EXPECT_EQ(master(), (Points{{0, 0}, {0.25, 0.5}, {1, 1}}));
    EXPECT_EQ(editor->dragging(), 1u);
    EXPECT_EQ(session->undoStack().count(), 0); // nothing recorded while dragging
    move({60, 40});
    EXPECT_EQ(master(), (Points{{0, 0}, {0.3, 0.8}, {1, 1}}));
    release({60, 40});
    EXPECT_EQ(editor->dragging(), std::nullopt);
    EXPECT_EQ(session->undoStack().count(), 1);
    EXPECT_EQ(group.undoText(), "Curves");
    EXPECT_TRUE(session->isSavePending());
    group.undo();
    EXPECT_EQ(master(), identity);
}

TEST_F(CurveEditorTest, AnInnerPointReleased21PointsBelowIsDeletedAt20ItStays)
{
    EditRecipe r;
    r.curves.red.points = {{0, 0}, {0.25, 0.5}, {1, 1}};
    start(r);
    editor->setChannel(1);
    press({50, 100});
    EXPECT_EQ(editor->dragging(), 1u);
    move({50, 220});
    release({50, 220});
    EXPECT_EQ(session->recipe().curves.red.points, (Points{{0, 0}, {0.25, 0}, {1, 1}}));
    EXPECT_EQ(session->recipe().curves.master.points, identity);

    press({50, 200});
    move({50, 221});
    release({50, 221});
    EXPECT_EQ(session->recipe().curves.red.points, identity);
    // The deletion and the move before it are one step.
    EXPECT_EQ(session->undoStack().count(), 2);
    group.undo();
    EXPECT_EQ(session->recipe().curves.red.points, (Points{{0, 0}, {0.25, 0}, {1, 1}}));

    // End points are never deleted: they stay clamped at the edge.
    editor->setChannel(0);
    press({200, 0});
    move({320, -80});
    release({320, -80});
    EXPECT_EQ(master(), identity);
    press({0, 200});
    move({30, 300});
    release({30, 300});
    EXPECT_EQ(master(), (Points{{0.15, 0}, {1, 1}}));
}

TEST_F(CurveEditorTest, APressThatMovesNothingRecordsNoStepButSaves)
{
    EditRecipe r;
    r.curves.master.points = {{0, 0}, {0.25, 0.5}, {1, 1}};
    start(r);
    press({50, 100});
    release({50, 100});
    EXPECT_EQ(master(), r.curves.master.points);
    EXPECT_EQ(session->undoStack().count(), 0);
    EXPECT_TRUE(session->isSavePending());
}

TEST_F(CurveEditorTest, FewerThanTwoPointsDrawTheDiagonalAndAnEmptyListTakesEveryPress)
{
    EditRecipe r;
    r.curves.master.points = {};
    start(r);
    const QImage empty = editor->grab().toImage();
    start(EditRecipe());
    const QImage diagonal = editor->grab().toImage();
    // Both curves run on the diagonal (off the grid lines at 50, 100 and 150); only the
    // identity has its two end points drawn.
    EXPECT_EQ(pixel(empty, 60, 140), pixel(diagonal, 60, 140));
    EXPECT_NE(pixel(empty, 60, 140), pixel(empty, 60, 120));
    EXPECT_NE(pixel(empty, 2, 197), pixel(diagonal, 2, 197));
    EXPECT_NE(pixel(empty, -3, 203), pixel(diagonal, -3, 203)); // drawn whole beyond the edge

    start(r);
    press({100, 100});
    release({100, 100});
    EXPECT_EQ(master(), (Points{{0.5, 0.5}}));
    press({104, 100}); // within 0.06 of the only point: grabbed
    release({104, 100});
    EXPECT_EQ(master(), (Points{{0.52, 0.5}}));
    EXPECT_EQ(group.undoText(), "Curves");
}

TEST_F(CurveEditorTest, TheFirstPointDraggedRightFlattensTheCurveBeforeIt)
{
    press({0, 200});
    move({80, 60}); // to (0.4, 0.7)
    release({80, 60});
    EXPECT_EQ(master(), (Points{{0.4, 0.7}, {1, 1}}));
    const QImage image = editor->grab().toImage();
    // Left of the first point the curve runs at its output level: y = 60 from x = 0 on.
    for (int x : {3, 20, 40, 60})
        EXPECT_NE(pixel(image, x, 60), pixel(image, x, 75)) << x;
    EXPECT_EQ(pixel(image, 20, 75), pixel(image, 20, 90));
}

TEST_F(CurveEditorTest, HidingTheEditorMidDragEndsTheDrag)
{
    press({50, 100});
    move({60, 40});
    editor->hide();
    EXPECT_EQ(editor->dragging(), std::nullopt);
    EXPECT_EQ(group.undoText(), "Curves");
    EXPECT_EQ(master(), (Points{{0, 0}, {0.3, 0.8}, {1, 1}}));
    editor->show();
    press({100, 100});
    release({100, 100});
    EXPECT_EQ(master().size(), 4u);
}
