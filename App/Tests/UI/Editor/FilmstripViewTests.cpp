#include "EditorTestSupport.hpp"

#include "Imaging/ThumbnailService.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Editor/FilmstripView.hpp"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <condition_variable>
#include <map>
#include <mutex>

namespace kestrune::testing {
namespace {

/// Thumbnails made by the test: a solid colour per edit version (red for 0, blue for 1, ...),
/// counted per photo; versions listed in `held` wait until released.
struct FakeThumbnails {
    FakeThumbnails()
    {
        ThumbnailService::Options options;
        options.maxConcurrent = 4;
        options.folder = [path = folder.path().toStdString()] { return std::filesystem::path(path); };
        options.make = [this](const PhotoRef& ref) -> ThumbnailImage {
            std::unique_lock lock(mutex);
            ++made[ref.id];
            changed.wait(lock, [&] { return !held.count(ref.editVersion); });
            static const std::uint8_t colours[][3] = {{220, 30, 30}, {30, 30, 220}, {30, 200, 30}};
            const auto* c = colours[std::min<std::int64_t>(ref.editVersion, 2)];
            auto bitmap = std::make_shared<Bitmap8>(64, 48);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    std::uint8_t* p = bitmap->pixel(x, y);
                    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
                }
            return bitmap;
        };
        service = std::make_unique<ThumbnailService>(options);
    }
    ~FakeThumbnails()
    {
        // Work still running uses this object: it ends before the object does.
        release();
        (void)QTest::qWaitFor([&] { return service->counts().inFlight == 0; }, 5000);
    }

    void hold(std::int64_t version)
    {
        std::lock_guard lock(mutex);
        held.insert(version);
    }
    void release(std::optional<std::int64_t> version = std::nullopt)
    {
        {
            std::lock_guard lock(mutex);
            if (version)
                held.erase(*version);
            else
                held.clear();
        }
        changed.notify_all();
    }
    int count(const Uuid& id)
    {
        std::lock_guard lock(mutex);
        return made[id];
    }

    QTemporaryDir folder;
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::int64_t> held;
    std::map<Uuid, int> made;
    std::unique_ptr<ThumbnailService> service;
};

class FilmstripViewTests : public EditorFixture {
protected:
    void TearDown() override
    {
        strip.reset();
        thumbnails.release();
        EditorFixture::TearDown();
    }

    FilmstripView& makeStrip(int width = 400)
    {
        strip = std::make_unique<FilmstripView>(*model, context.get(), nullptr, thumbnails.service.get());
        strip->resize(width, EditorView::filmstripHeight);
        strip->show();
        QTest::qWait(1);
        return *strip;
    }

    /// The cell's middle in the strip's own coordinates.
    QPoint cellCentre(int row) const
    {
        return strip->viewport()->mapTo(strip.get(), strip->visualRect(strip->model()->index(row, 0)).center());
    }

    /// The colour in the middle of a cell as drawn now.
    QColor drawn(int row)
    {
        const QImage shot = strip->grab().toImage();
        return shot.pixelColor(cellCentre(row));
    }

    int middleOffset(int row) const { return cellCentre(row).x() - strip->width() / 2; }

    FakeThumbnails thumbnails;
    std::unique_ptr<FilmstripView> strip;
};

TEST_F(FilmstripViewTests, TheModelFollowsTheListAndTheOpenPhoto)
{
    const std::vector<Photo*> photos = addShownPhotos(3);
    FilmstripModel rows(*model, context.get());
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.data(rows.index(1), FilmstripModel::idRole).toString(),
              QString::fromStdString(photos[1]->id().toString()));
    EXPECT_EQ(rows.data(rows.index(1), Qt::AccessibleTextRole).toString(), "b.jpg");
    model->openEditor(photos[2], context.get());
    EXPECT_TRUE(rows.data(rows.index(2), FilmstripModel::currentRole).toBool());
    EXPECT_FALSE(rows.data(rows.index(0), FilmstripModel::currentRole).toBool());
    model->show({photos[2]->id(), photos[0]->id()});
    EXPECT_EQ(rows.rowCount(), 2);
    EXPECT_EQ(rows.row(photos[0]->id()), 1);
    EXPECT_TRUE(rows.data(rows.index(0), FilmstripModel::currentRole).toBool());
    model->show({});
    EXPECT_EQ(rows.rowCount(), 0);
}

TEST_F(FilmstripViewTests, CellsAre70PointsApartBy4InsideThePadding)
{
    addShownPhotos(3);
    makeStrip();
    const QRect first(strip->viewport()->mapTo(strip.get(), strip->visualRect(strip->model()->index(0, 0)).topLeft()),
                      QSize(FilmstripView::cellSide, FilmstripView::cellSide));
    EXPECT_EQ(first.topLeft(), QPoint(FilmstripView::paddingX, FilmstripView::paddingY));
    EXPECT_EQ(strip->visualRect(strip->model()->index(0, 0)).size(), QSize(70, 70));
    EXPECT_EQ(cellCentre(1).x() - cellCentre(0).x(), 74);
    EXPECT_EQ(first.bottom() + 1 + FilmstripView::paddingY, EditorView::filmstripHeight);
}

TEST_F(FilmstripViewTests, AnEmptyListKeepsTheStripAndItsHeight)
{
    Photo* photo = addPhoto("a.jpg");
    model->openEditor(photo, context.get());
    EditorView editor(*model, *model->session(), context.get());
    editor.resize(800, 500);
    editor.show();
    QTest::qWait(1);
    ASSERT_TRUE(editor.filmstrip());
    EXPECT_EQ(editor.filmstrip()->model()->rowCount(), 0);
    EXPECT_EQ(editor.filmstrip()->height(), EditorView::filmstripHeight);
    EXPECT_TRUE(editor.filmstrip()->isVisible());
}

TEST_F(FilmstripViewTests, TheOpenPhotoIsCentredAtOnceThenAnimatedWhenItChanges)
{
    const std::vector<Photo*> photos = addShownPhotos(20);
    model->openEditor(photos[10], context.get());
    makeStrip();
    QTest::qWait(5);
    EXPECT_FALSE(strip->isScrolling());
    EXPECT_LE(std::abs(middleOffset(10)), 1);
    EXPECT_TRUE(strip->model()->index(10, 0).data(FilmstripModel::currentRole).toBool());
    EXPECT_EQ(strip->selectionModel()->selectedIndexes(), QModelIndexList{strip->model()->index(10, 0)});

    // Every value the strip passes through on its way, with the time it came.
    std::vector<std::pair<qint64, int>> seen;
    QElapsedTimer clock;
    const auto watching = QObject::connect(strip->horizontalScrollBar(), &QScrollBar::valueChanged,
                                           [&](int value) { seen.emplace_back(clock.elapsed(), value); });
    const int before = strip->horizontalScrollBar()->value();
    clock.start();
    model->openEditor(photos[12], context.get());
    EXPECT_TRUE(strip->isScrolling());
    EXPECT_EQ(strip->horizontalScrollBar()->value(), before); // no jump
    const int target = strip->scrollTarget();
    EXPECT_EQ(target - before, 2 * 74);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->isScrolling(); }, 2000));
    QObject::disconnect(watching);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().second, target);
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].second, seen[i - 1].second);
    // A step that came well within the animation's time lies on the way, not at its end (a machine
    // that let no step come meanwhile shows only the end).
    if (seen.front().first < FilmstripView::scrollDurationMs / 2) {
        EXPECT_GT(seen.front().second, before);
        EXPECT_LT(seen.front().second, target);
    }
    EXPECT_LE(std::abs(middleOffset(12)), 1);

    // A mouse wheel's vertical turn scrolls the strip sideways.
    const int resting = strip->horizontalScrollBar()->value();
    QWheelEvent wheel(QPointF(100, 40), strip->mapToGlobal(QPointF(100, 40)), {}, QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(strip->viewport(), &wheel);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), resting + 74);
    strip->horizontalScrollBar()->setValue(resting);

    // Closing the editor scrolls nothing.
    const int kept = strip->horizontalScrollBar()->value();
    model->closeEditor();
    EXPECT_FALSE(strip->isScrolling());
    EXPECT_EQ(strip->horizontalScrollBar()->value(), kept);
}

TEST_F(FilmstripViewTests, AStripMadeAsThePhotoChangesStartsOnTheOldOneAndAnimates)
{
    // The content area builds a new page for each session, while the model still names the
    // photo left: the new strip starts there and glides to the new one.
    const std::vector<Photo*> photos = addShownPhotos(20);
    model->openEditor(photos[5], context.get());
    strip = std::make_unique<FilmstripView>(*model, context.get(), nullptr, thumbnails.service.get());
    strip->resize(400, EditorView::filmstripHeight);
    strip->show();
    model->openEditor(photos[6], context.get());
    QTest::qWait(1);
    EXPECT_TRUE(strip->isScrolling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !strip->isScrolling(); }, 1000));
    EXPECT_LE(std::abs(middleOffset(6)), 1);
}

TEST_F(FilmstripViewTests, MovingTheMarkRepaintsTheTwoCellsOnly)
{
    // Three cells in a wide strip: nothing to scroll, so only the mark's move paints.
    const std::vector<Photo*> photos = addShownPhotos(3);
    model->openEditor(photos[0], context.get());
    makeStrip(600);
    // Every picture in first, so that no arriving thumbnail paints a cell meanwhile.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return drawn(0).red() > 150 && drawn(1).red() > 150 && drawn(2).red() > 150; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails.service->counts().inFlight == 0; }, 3000));
    QTest::qWait(5);
    struct Painted : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } painted;
    strip->viewport()->installEventFilter(&painted);
    // Quiet first: a late thumbnail result on a loaded machine paints its cell.
    for (int quiet = 0; quiet < 100; ++quiet) {
        painted.region = {};
        QTest::qWait(30);
        if (painted.region.isEmpty())
            break;
    }
    ASSERT_TRUE(painted.region.isEmpty());
    const auto cell = [&](int row) { return strip->visualRect(strip->model()->index(row, 0)); };
    const QRect first = cell(0);

    model->openEditor(photos[1], context.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.region.isEmpty(); }, 1000));
    QTest::qWait(5);
    EXPECT_FALSE(strip->isScrolling());
    EXPECT_EQ(cell(0), first); // laid out as before
    EXPECT_TRUE(painted.region.contains(cell(0)));
    EXPECT_TRUE(painted.region.contains(cell(1)));
    EXPECT_FALSE(painted.region.intersects(cell(2)));
    EXPECT_TRUE(strip->model()->index(1, 0).data(FilmstripModel::currentRole).toBool());
    EXPECT_EQ(strip->selectionModel()->selectedIndexes(), QModelIndexList{strip->model()->index(1, 0)});
    strip->viewport()->removeEventFilter(&painted);
}

TEST_F(FilmstripViewTests, AnOpenPhotoTheListLacksIsNotMarkedAndScrollsNothing)
{
    const std::vector<Photo*> photos = addShownPhotos(20);
    Photo* other = addPhoto("other.jpg");
    model->openEditor(other, context.get());
    makeStrip();
    QTest::qWait(5);
    EXPECT_EQ(strip->horizontalScrollBar()->value(), 0);
    for (int row = 0; row < 20; ++row)
        EXPECT_FALSE(strip->model()->index(row, 0).data(FilmstripModel::currentRole).toBool());
    EXPECT_TRUE(strip->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(FilmstripViewTests, ClicksOpenAnotherPhotoAndNothingForTheOpenOrAVanishedOne)
{
    std::vector<Photo*> photos = addShownPhotos(3);
    const Uuid gone = Uuid::random();
    model->show({photos[0]->id(), photos[1]->id(), gone});
    model->openEditor(photos[0], context.get());
    makeStrip();
    QPointer<EditSession> first = model->session();

    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(strip->model()->index(0, 0)).center());
    EXPECT_EQ(model->session(), first.data());

    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(strip->model()->index(2, 0)).center());
    EXPECT_EQ(model->session(), first.data());
    EXPECT_EQ(strip->model()->index(2, 0).data(Qt::AccessibleTextRole).toString(), QString());

    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->visualRect(strip->model()->index(1, 0)).center());
    EXPECT_EQ(model->editingID(), photos[1]->id());
    EXPECT_NE(model->session(), first.data());
}

TEST_F(FilmstripViewTests, AnEpochRiseRefreshesOnlyTheEditedPhotosCell)
{
    const std::vector<Photo*> photos = addShownPhotos(3);
    makeStrip();
    strip->grab();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return drawn(0).red() > 150 && drawn(1).red() > 150 && drawn(2).red() > 150; }, 3000));
    const std::int64_t requests = strip->requestCount();

    // A saved edit: a new edit version, then the epoch rises.
    EditRecipe edited;
    edited.exposure = 1;
    photos[1]->setRecipe(edited);
    context->save();
    model->setThumbnailEpoch(model->thumbnailEpoch() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn(1).blue() > 150; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails.service->counts().inFlight == 0; }, 3000));
    // Only the edited photo's thumbnail is made again; the others come from the memory cache
    // (how often the cells ask depends on how often a loaded machine lets them repaint).
    EXPECT_GE(strip->requestCount(), requests + 1);
    EXPECT_EQ(thumbnails.count(photos[0]->id()), 1);
    EXPECT_EQ(thumbnails.count(photos[1]->id()), 2);
    EXPECT_GT(drawn(0).red(), 150);
    EXPECT_GT(drawn(2).red(), 150);
}

TEST_F(FilmstripViewTests, AResultForAKeyTheCellNoLongerHasIsDropped)
{
    const std::vector<Photo*> photos = addShownPhotos(1);
    thumbnails.hold(0);
    makeStrip();
    strip->grab(); // asks for version 0, which waits
    QTest::qWait(20);

    EditRecipe edited;
    edited.exposure = 1;
    photos[0]->setRecipe(edited);
    context->save();
    model->setThumbnailEpoch(model->thumbnailEpoch() + 1);
    strip->grab(); // asks for version 1, which comes at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn(0).blue() > 150; }, 3000));

    // The old request finishes last: its red picture never covers the blue one.
    thumbnails.release(0);
    QTest::qWait(200);
    EXPECT_GT(drawn(0).blue(), 150);
    EXPECT_LT(drawn(0).red(), 100);
}

} // namespace
} // namespace kestrune::testing
