// The grid view: its layout arithmetic, the click rules, the keys (with ShortcutOverride giving
// the same answer as the press), moving, the drag payload, the permanent-delete confirmation,
// the cell's badges and the selection following the filter.
#include "GridTestSupport.hpp"

#include "UI/Common/KeyGate.hpp"
#include "UI/Library/PhotoCell.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"
#include "UI/Library/PhotoGridView.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace kestrune::testing {
namespace {

using Kind = SidebarItem::Kind;

// A service whose thumbnails are made in memory at once.
ThumbnailService::Options quickThumbnails()
{
    ThumbnailService::Options options;
    options.maxConcurrent = 2;
    options.folder = [] { return LibraryPaths::thumbnails(); };
    options.make = [](const PhotoRef&) {
        auto bitmap = std::make_shared<Bitmap8>(64, 48);
        std::fill(bitmap->pixels.begin(), bitmap->pixels.end(), std::uint8_t{200});
        return ThumbnailImage(bitmap);
    };
    return options;
}

class GridViewTest : public GridTest {
protected:
    void TearDown() override
    {
        keys::resetCapsLockReader();
        view.reset();
        query.reset();
        GridTest::TearDown();
    }

    // A grid of `count` photos named p00, p01, … (p00 newest) for the item, shown at 1000 × 700.
    void makeGrid(int count, SidebarItem item = Kind::all)
    {
        for (int i = 0; i < count; ++i) {
            Photo* photo = addPhoto(QString("p%1.jpg").arg(i, 2, 10, QChar('0')), 100 - i, 0, false);
            photo->setIsTrashed(item.kind() == Kind::trash);
            photos.push_back(photo);
        }
        context->save();
        query = std::make_unique<PhotoGridQuery>(*model, *context, item, PhotoSort::newest, std::nullopt);
        view = std::make_unique<PhotoGridView>(*model, *context, *query, service);
        view->resize(1000, 700);
        view->show();
        QApplication::processEvents();
    }

    // The answers to the ShortcutOverride and the press of one key.
    std::pair<bool, bool> press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {},
                                bool autoRepeat = false)
    {
        QKeyEvent shortcut(QEvent::ShortcutOverride, key, modifiers, 0, 0, 0, text, autoRepeat);
        shortcut.ignore();
        QCoreApplication::sendEvent(view.get(), &shortcut);
        QKeyEvent down(QEvent::KeyPress, key, modifiers, 0, 0, 0, text, autoRepeat);
        down.ignore();
        QCoreApplication::sendEvent(view.get(), &down);
        return {shortcut.isAccepted(), down.isAccepted()};
    }

    AppModel::PhotoIDs ids(std::initializer_list<int> rows) const
    {
        AppModel::PhotoIDs out;
        for (int row : rows)
            out.insert(photos[static_cast<std::size_t>(row)]->id());
        return out;
    }
    Uuid id(int row) const { return photos[static_cast<std::size_t>(row)]->id(); }

    ThumbnailService service{quickThumbnails()};
    std::vector<Photo*> photos;
    std::unique_ptr<PhotoGridQuery> query;
    std::unique_ptr<PhotoGridView> view;
};

TEST(GridLayout, ColumnsAndTileSizeFillTheWidthAndBadSizesCountAs190)
{
    struct Case {
        double width;
        double size;
        int columns;
        double tile;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {1000, 190, 5, (1000 - 24 - 24) / 5.0},
        {1000, 100, 9, (1000 - 24 - 48) / 9.0},
        {100, 190, 1, 76}, // narrower than one tile: one column, the tile shrinks to the width
        {20, 190, 1, 1},   // narrower than the padding: the tile is still 1 point
        {1000, nan, 5, (1000 - 24 - 24) / 5.0},
        {1000, -3, 5, (1000 - 24 - 24) / 5.0},
        {1000, 0, 5, (1000 - 24 - 24) / 5.0},
        {1000, inf, 5, (1000 - 24 - 24) / 5.0},
    };
    for (const Case& c : cases) {
        const int columns = PhotoGridView::columnCount(c.width, c.size);
        EXPECT_EQ(columns, c.columns) << c.width << " " << c.size;
        EXPECT_DOUBLE_EQ(PhotoGridView::tileSide(c.width, columns), c.tile) << c.width << " " << c.size;
    }
}

TEST_F(GridViewTest, TheViewWrapsAsManyTilesARowAsTheColumnCountSays)
{
    makeGrid(23);
    const int columns = view->columns();
    const int width = view->gridWidth();
    EXPECT_EQ(columns, PhotoGridView::columnCount(width, 190));
    ASSERT_GT(columns, 1);
    const auto rectOf = [&](int row) { return view->visualRect(view->gridModel().index(row)); };
    EXPECT_EQ(rectOf(0).top(), rectOf(columns - 1).top());
    EXPECT_GT(rectOf(columns).top(), rectOf(0).top());
    EXPECT_EQ(rectOf(columns).left(), rectOf(0).left());
    EXPECT_NEAR(view->tileSize(), PhotoGridView::tileSide(width, columns), 1e-9);

    // A smaller tile size reflows without touching the query.
    model->setThumbnailSize(90);
    QApplication::processEvents();
    EXPECT_EQ(view->columns(), PhotoGridView::columnCount(width, 90));
}

TEST_F(GridViewTest, ClickRulesTestCtrlBeforeShiftAndShiftNeedsAShownAnchor)
{
    makeGrid(8);
    view->click(*photos[2], Qt::NoModifier);
    EXPECT_EQ(model->selection(), ids({2}));
    EXPECT_EQ(model->anchorID(), id(2));

    view->click(*photos[5], Qt::ShiftModifier); // the run between, the anchor stays
    EXPECT_EQ(model->selection(), ids({2, 3, 4, 5}));
    EXPECT_EQ(model->anchorID(), id(2));

    view->click(*photos[3], Qt::ControlModifier | Qt::ShiftModifier); // Ctrl wins: toggles
    EXPECT_EQ(model->selection(), ids({2, 4, 5}));
    EXPECT_EQ(model->anchorID(), id(3));

    view->click(*photos[7], Qt::ControlModifier);
    EXPECT_EQ(model->selection(), ids({2, 4, 5, 7}));

    // Ctrl on the only selected photo empties the selection and still moves the anchor.
    view->click(*photos[1], Qt::NoModifier);
    view->click(*photos[1], Qt::ControlModifier);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->anchorID(), id(1));

    // Shift with an anchor that is no longer shown acts as a plain click.
    model->setAnchorID(Uuid::random());
    view->click(*photos[6], Qt::ShiftModifier);
    EXPECT_EQ(model->selection(), ids({6}));
    EXPECT_EQ(model->anchorID(), id(6));
}

TEST_F(GridViewTest, TheMouseSelectsThroughTheClickRulesAndEmptySpaceDeselects)
{
    makeGrid(3);
    const QRect first = view->visualRect(view->gridModel().index(0));
    const QRect third = view->visualRect(view->gridModel().index(2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    EXPECT_EQ(model->selection(), ids({0}));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, third.center());
    EXPECT_EQ(model->selection(), ids({0, 1, 2}));
    EXPECT_EQ(model->anchorID(), id(0));
    // Below the last row: nothing selected, the anchor stays.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(10, view->viewport()->height() - 5));
    EXPECT_TRUE(model->selection().empty());
    EXPECT_EQ(model->anchorID(), id(0));

    // A secondary click asks for the photo's context menu.
    Photo* asked = nullptr;
    QObject::connect(view.get(), &PhotoGridView::contextMenuRequested, [&](Photo* photo, QPoint) { asked = photo; });
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, third.center());
    EXPECT_EQ(asked, photos[2]);
}

TEST_F(GridViewTest, SingleKeysActOnlyThroughTheGateAndTheShortcutOverrideAgreesWithThePress)
{
    makeGrid(4);
    model->setSelection(ids({1}));
    model->setAnchorID(id(1));
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool handled;
        std::int64_t rating; // the selected photo's rating after the press
        std::int64_t flag;
    };
    const std::vector<Case> cases = {
        {"3", Qt::Key_3, Qt::NoModifier, "3", true, 3, 0},
        {"keypad 5", Qt::Key_5, Qt::KeypadModifier, "5", true, 5, 0},
        {"group switch 2", Qt::Key_2, Qt::GroupSwitchModifier, "2", true, 2, 0},
        {"6", Qt::Key_6, Qt::NoModifier, "6", false, 2, 0},
        {"9", Qt::Key_9, Qt::NoModifier, "9", false, 2, 0},
        {"Ctrl+4", Qt::Key_4, Qt::ControlModifier, "4", false, 2, 0},
        {"Alt+4", Qt::Key_4, Qt::AltModifier, "4", false, 2, 0},
        {"Shift+P", Qt::Key_P, Qt::ShiftModifier, "P", true, 2, 1},
        {"Ctrl+P", Qt::Key_P, Qt::ControlModifier, "\x10", false, 2, 1},
        {"x", Qt::Key_X, Qt::NoModifier, "x", true, 2, -1},
        {"u", Qt::Key_U, Qt::NoModifier, "u", true, 2, 0},
        {"0", Qt::Key_0, Qt::NoModifier, "0", true, 0, 0},
        {"q", Qt::Key_Q, Qt::NoModifier, "q", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [shortcut, pressed] = press(c.key, c.modifiers, c.text);
        EXPECT_EQ(shortcut, c.handled) << c.name;
        EXPECT_EQ(pressed, c.handled) << c.name;
        EXPECT_EQ(photos[1]->rating(), c.rating) << c.name;
        EXPECT_EQ(photos[1]->flag(), c.flag) << c.name;
    }

    // "f" and "." toggle the favourite.
    EXPECT_EQ(press(Qt::Key_F, Qt::NoModifier, "f"), std::make_pair(true, true));
    EXPECT_TRUE(photos[1]->isFavorite());
    EXPECT_EQ(press(Qt::Key_Period, Qt::NoModifier, "."), std::make_pair(true, true));
    EXPECT_FALSE(photos[1]->isFavorite());

    // Automatic repeats are ignored.
    EXPECT_EQ(press(Qt::Key_4, Qt::NoModifier, "4", true), std::make_pair(false, false));
    EXPECT_EQ(photos[1]->rating(), 0);

    // With Caps Lock on the digits and letters do nothing, but the arrows still move.
    keys::capsLockReader() = [](const QKeyEvent&) { return true; };
    EXPECT_EQ(press(Qt::Key_4, Qt::NoModifier, "4"), std::make_pair(false, false));
    EXPECT_EQ(press(Qt::Key_P, Qt::NoModifier, "p"), std::make_pair(false, false));
    EXPECT_EQ(photos[1]->rating(), 0);
    EXPECT_EQ(photos[1]->flag(), 0);
    EXPECT_EQ(press(Qt::Key_Right), std::make_pair(true, true));
    EXPECT_EQ(model->anchorID(), id(2));
}

TEST_F(GridViewTest, DeleteIsIgnoredWithNothingSelectedTrashesElsewhereAndAsksInRecentlyDeleted)
{
    makeGrid(3);
    EXPECT_EQ(press(Qt::Key_Delete), std::make_pair(false, false));
    EXPECT_EQ(press(Qt::Key_Backspace), std::make_pair(false, false));
    model->setSelection(ids({0}));
    EXPECT_EQ(press(Qt::Key_Delete), std::make_pair(true, true));
    EXPECT_TRUE(photos[0]->isTrashed());
    EXPECT_TRUE(model->selection().empty());

    // In Recently Deleted the same key asks before deleting for good.
    view.reset();
    query = std::make_unique<PhotoGridQuery>(*model, *context, Kind::trash, PhotoSort::newest, std::nullopt);
    view = std::make_unique<PhotoGridView>(*model, *context, *query, service);
    view->show();
    model->setSelection(ids({0}));
    EXPECT_EQ(press(Qt::Key_Backspace), std::make_pair(true, true));
    ASSERT_NE(view->confirmation(), nullptr);
    EXPECT_EQ(view->deleting(), std::vector<Uuid>{id(0)});
    EXPECT_EQ(view->confirmation()->text(), "Delete 1 photos permanently?");
    EXPECT_TRUE(photos[0]->isTrashed());
    // Cancel: nothing deleted, nothing waits.
    view->confirmation()->button(QMessageBox::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(view->confirmation(), nullptr);
    EXPECT_TRUE(view->deleting().empty());
    EXPECT_NE(context->photo(id(0)), nullptr);
}

// Scrolled down step by step, the grid keeps the pictures of the tiles on screen and of about
// half a screen above them; tiles further up let theirs go.
TEST_F(GridViewTest, ScrollingKeepsPicturesOfTheScreenAndHalfAScreenAbove)
{
    makeGrid(300);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2000);
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (int value = 0; value <= 1600; value += 40) {
        bar->setValue(value);
        QApplication::processEvents();
        view->viewport()->render(&frame);
    }
    const auto [first, last] = view->visibleRows();
    const int screen = last - first + 1;
    const int columns = view->columns();
    ASSERT_GT(first, screen);
    const auto kept = static_cast<int>(view->thumbnails().entryCount());
    EXPECT_GE(kept, screen + screen / 2 - columns);
    EXPECT_LE(kept, screen + screen / 2 + columns);
}

TEST_F(GridViewTest, ArrowsMoveTheAnchorStopAtTheEndsAndShiftAddsOnlyTheTarget)
{
    makeGrid(11);
    const int columns = view->columns();
    ASSERT_GE(columns, 3);
    ASSERT_LT(columns, 11);

    struct Start {
        int key;
        int expected;
    };
    // With no anchor: right, left and up select the first photo, down the end of the first row.
    for (const Start& s :
         {Start{Qt::Key_Right, 0}, Start{Qt::Key_Left, 0}, Start{Qt::Key_Up, 0}, Start{Qt::Key_Down, columns - 1}}) {
        model->setAnchorID(std::nullopt);
        model->setSelection({});
        EXPECT_EQ(press(s.key), std::make_pair(true, true));
        EXPECT_EQ(model->anchorID(), id(s.expected)) << s.key;
        EXPECT_EQ(model->selection(), ids({s.expected}));
    }
    model->setAnchorID(id(0));
    press(Qt::Key_Left);
    EXPECT_EQ(model->anchorID(), id(0));
    model->setAnchorID(id(10));
    press(Qt::Key_Right);
    EXPECT_EQ(model->anchorID(), id(10));
    model->setAnchorID(id(9 - columns + 1)); // a row above the last: down lands on the last photo
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(model->anchorID(), id(10));

    model->setSelection(ids({3}));
    model->setAnchorID(id(3));
    press(Qt::Key_Right, Qt::ShiftModifier);
    press(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(model->selection(), ids({3, 4, 4 + columns}));
    EXPECT_EQ(model->anchorID(), id(4 + columns));

    // Select All takes every shown photo; the anchor stays.
    view->selectAll();
    EXPECT_EQ(model->selection().size(), 11u);
    EXPECT_EQ(model->anchorID(), id(4 + columns));
}

TEST_F(GridViewTest, ReturnWithoutAnchorOrSelectionIsHandledAndOpensNothing)
{
    makeGrid(2);
    EXPECT_EQ(press(Qt::Key_Return), std::make_pair(true, true));
    EXPECT_EQ(press(Qt::Key_Space, Qt::NoModifier, " "), std::make_pair(true, true));
    EXPECT_EQ(press(Qt::Key_E, Qt::ShiftModifier, "E"), std::make_pair(true, true));
    EXPECT_FALSE(model->editingID().has_value());
    EXPECT_FALSE(model->alert().has_value());
    // With a selection but no anchor the selected photo is the one opened (it has no file
    // location here, so the model says it cannot open it).
    photos[1]->setRelativePath(std::nullopt);
    model->setSelection(ids({1}));
    EXPECT_EQ(press(Qt::Key_Return), std::make_pair(true, true));
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, "Can’t open this photo");
}

TEST_F(GridViewTest, ADragCarriesTheSelectionOnlyWhenTheDraggedPhotoIsInIt)
{
    makeGrid(5);
    model->setSelection(ids({0, 1, 2}));
    const QString alone = view->dragPayload(*photos[4]);
    EXPECT_EQ(alone.toStdString(), id(4).toString());
    EXPECT_EQ(alone.size(), 36);
    EXPECT_EQ(alone, alone.toUpper());

    const QStringList pieces = view->dragPayload(*photos[1]).split(',');
    std::set<std::string> carried;
    for (const QString& piece : pieces) {
        EXPECT_EQ(piece, piece.trimmed().toUpper());
        carried.insert(piece.toStdString());
    }
    EXPECT_EQ(carried, (std::set<std::string>{id(0).toString(), id(1).toString(), id(2).toString()}));

    // The drag picture is the 90-point tile.
    const QPixmap picture = view->dragPicture(*photos[1]);
    EXPECT_EQ(picture.deviceIndependentSize().toSize(), QSize(90, 90));
}

TEST_F(GridViewTest, HiddenSelectedPhotosLeaveTheSelectionAndTheAnchorStaysWhileShown)
{
    makeGrid(4);
    photos[0]->setRating(4);
    photos[1]->setRating(1);
    context->save();
    model->setSelection(ids({0, 1}));
    model->setAnchorID(id(0));
    PhotoFilter filter;
    filter.minRating = 3;
    model->setFilter(filter);
    EXPECT_EQ(model->selection(), ids({0}));
    EXPECT_EQ(model->anchorID(), id(0));
    filter.minRating = 5;
    model->setFilter(filter);
    EXPECT_TRUE(model->selection().empty());
    EXPECT_FALSE(model->anchorID().has_value());
    EXPECT_TRUE(model->visibleIDs().empty());
}

TEST(GridCell, BadgesFollowFlagRatingRawAndEdits)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Photo photo(Uuid::random(), "a.cr3", "raw", false, 1, now, "fp");
    EXPECT_TRUE(PhotoCell::badges(photo).isEmpty());
    photo.setRating(5);
    EXPECT_EQ(PhotoCell::badges(photo), QStringList{QString(5, QChar(0x2605))});
    photo.setRating(0);
    photo.setIsRAW(true);
    EXPECT_EQ(PhotoCell::badges(photo), QStringList{"RAW"});
    photo.setPairedRelativePath(QString("x/a.heic"));
    EXPECT_EQ(PhotoCell::badges(photo), QStringList{"RAW+JPEG"});
    photo.setIsRAW(false);
    photo.setFlag(1);
    photo.setRecipeData(QByteArray("{}"));
    photo.setIsFavorite(true);
    EXPECT_EQ(PhotoCell::badges(photo), (QStringList{"flag", "edited"}));
}

// The tile as painted: a rejected photo at 0.45 opacity, ring included; a selected one ringed.
TEST(GridCell, ARejectedTileIsDimmedWithItsRing)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Photo photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, now, "fp");
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    palette.setColor(QPalette::WindowText, Qt::black);
    const auto ringPixel = [&](bool rejected) {
        photo.setFlag(rejected ? -1 : 0);
        QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        PhotoCell::paintTile(painter, QRectF(0, 0, 100, 100), photo, true, QImage(), 0, palette);
        painter.end();
        return canvas.pixelColor(50, 1);
    };
    const QColor plain = ringPixel(false);
    const QColor dimmed = ringPixel(true);
    EXPECT_LT(plain.red(), 40);
    EXPECT_GT(plain.blue(), 200);
    EXPECT_NEAR(dimmed.red(), 255 * 0.55 + plain.red() * 0.45, 12);
}

// Tiles whose parts are drawn once and copied show what drawing every part anew for each tile
// shows, for each look of the badge row, selected, rejected and favourite, with an opaque, a
// translucent or no picture, at a fractional offset and at pixel ratios 1 and 2.
TEST(GridCell, TilesCopiedFromPartsDrawnOnceMatchTilesDrawnAnew)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(10, 90, 250));
    palette.setColor(QPalette::WindowText, Qt::black);
    struct Look {
        int flag;
        int rating;
        bool raw;
        bool paired;
        bool edited;
        bool favorite;
        bool selected;
    };
    const Look looks[] = {
        {0, 0, false, false, false, false, false},
        {1, 3, true, false, true, true, false},
        {-1, 5, true, true, false, true, true},
        {0, 1, false, false, true, false, true},
    };
    const auto paint = [&](const Photo& photo, bool selected, const QImage& picture, qreal ratio, QPointF at,
                           bool once) {
        PhotoCell::setPartsDrawnOnce(once);
        QImage canvas(QSize(120, 120) * ratio, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(QColor(200, 210, 220));
        QPainter painter(&canvas);
        PhotoCell::paintTile(painter, QRectF(at, QSizeF(100.6, 100.6)), photo, selected, picture, 0, palette);
        painter.end();
        PhotoCell::setPartsDrawnOnce(true);
        return canvas;
    };
    for (const qreal ratio : {1.0, 2.0}) {
        const QSize box = PhotoCell::pictureBox(100.6, ratio);
        QImage opaque(box.width(), box.height() * 2 / 3, QImage::Format_RGB32);
        for (int y = 0; y < opaque.height(); ++y)
            for (int x = 0; x < opaque.width(); ++x)
                opaque.setPixel(x, y, qRgb(x * 2 % 256, y * 3 % 256, 90));
        QImage translucent = opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        translucent.fill(QColor(0, 120, 0, 100));
        for (const QImage& picture : {opaque, translucent, QImage()})
            for (const Look& look : looks)
                for (const QPointF at : {QPointF(5, 6), QPointF(5.37, 6.81)}) {
                    Photo photo(Uuid::random(), "a.cr3", "raw", look.raw, 1, now, "fp");
                    photo.setFlag(look.flag);
                    photo.setRating(look.rating);
                    if (look.paired)
                        photo.setPairedRelativePath(QString("x/a.heic"));
                    if (look.edited)
                        photo.setRecipeData(QByteArray("{}"));
                    photo.setIsFavorite(look.favorite);
                    const QImage copied = paint(photo, look.selected, picture, ratio, at, true);
                    const QImage drawn = paint(photo, look.selected, picture, ratio, at, false);
                    int worst = 0;
                    for (int y = 0; y < drawn.height(); ++y)
                        for (int x = 0; x < drawn.width(); ++x) {
                            const QRgb a = copied.pixel(x, y);
                            const QRgb b = drawn.pixel(x, y);
                            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                    std::abs(qBlue(a) - qBlue(b))});
                            worst = std::max(worst, d);
                        }
                    // Blending a part into its picture first and then onto the tile rounds once
                    // more than blending it onto the tile directly (and a premultiplied faint
                    // halo keeps few levels of its colour).
                    EXPECT_LE(worst, 4) << "ratio " << ratio << " flag " << look.flag << " rating " << look.rating
                                        << " at " << at.x() << " picture " << picture.format();
                }
    }
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// Collects the regions the viewport is asked to paint.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget* target) { target->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A rating, a click and Select All paint again the tiles whose look changed, not the whole grid;
// a catalog change that is not listed record by record (a rollback) paints everything.
TEST_F(GridViewTest, ChangesPaintOnlyTheTilesTheyChange)
{
    makeGrid(30);
    // Every thumbnail in, so that no spinner turns meanwhile.
    for (int i = 0; i < 400 && (service.counts().inFlight > 0 || view->thumbnails().waitingCount() > 0); ++i)
        QTest::qWait(5);
    QTest::qWait(150);
    PaintRegions regions(view->viewport());
    const auto tile = [&](int row) { return view->visualRect(view->gridModel().index(row)); };
    const auto paintedAfter = [&](const auto& change) {
        regions.painted = QRegion();
        change();
        QTest::qWait(5);
        return regions.painted;
    };

    const QRegion rated = paintedAfter([&] {
        view->gridModel().photoAt(4)->setRating(3);
        context->save();
    });
    EXPECT_TRUE(rated.contains(tile(4)));
    EXPECT_FALSE(rated.intersects(tile(3)));
    EXPECT_FALSE(rated.intersects(tile(9)));

    view->click(*view->gridModel().photoAt(2), Qt::NoModifier);
    QApplication::processEvents();
    const QRegion clicked = paintedAfter([&] { view->click(*view->gridModel().photoAt(7), Qt::NoModifier); });
    EXPECT_TRUE(clicked.contains(tile(2))); // left the selection
    EXPECT_TRUE(clicked.contains(tile(7))); // joined it
    EXPECT_FALSE(clicked.intersects(tile(4)));

    const QRegion all = paintedAfter([&] { view->selectAll(); });
    const auto [first, last] = view->visibleRows();
    for (int row = first; row <= last; ++row)
        EXPECT_EQ(all.intersects(tile(row)), row != 7) << row; // 7 was selected already

    const QRegion rolledBack = paintedAfter([&] {
        view->gridModel().photoAt(5)->setRating(2);
        context->rollback();
    });
    EXPECT_TRUE(rolledBack.contains(view->viewport()->rect()));
}

// The viewport fills its background only around the tiles that cover theirs: rendered over a
// picture full of magenta, scrolled to a fractional row, no magenta is left, and the frame
// matches the frame whose tiles are drawn anew onto a full fill, at pixel ratios 1 and 2 in both
// pixel formats a backing store has; tiles without picture, selected and rejected included.
TEST_F(GridViewTest, TheViewportFillsAroundTheTilesAndShowsTheSameFrame)
{
    makeGrid(40);
    for (int i = 0; i < 400 && (service.counts().inFlight > 0 || view->thumbnails().waitingCount() > 0); ++i)
        QTest::qWait(5);
    view->gridModel().photoAt(7)->setFlag(-1);
    view->gridModel().photoAt(8)->setRating(4);
    model->setSelection({view->gridModel().photoAt(8)->id(), view->gridModel().photoAt(13)->id()});
    view->verticalScrollBar()->setValue(57);
    QApplication::processEvents();
    const QColor magenta(255, 0, 255);
    const auto frame = [&](QImage::Format format, qreal ratio, bool once) {
        PhotoCell::setPartsDrawnOnce(once);
        QImage image(view->viewport()->size() * ratio, format);
        image.setDevicePixelRatio(ratio);
        image.fill(magenta);
        view->viewport()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        PhotoCell::setPartsDrawnOnce(true);
        return image;
    };
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
        for (const qreal ratio : {1.0, 2.0}) {
            QImage probe(QSize(4, 4), format);
            QPainter painter(&probe);
            painter.scale(ratio, ratio);
            ASSERT_TRUE(PhotoCell::paintsWholeTile(painter, view->tileSize(), Qt::white));
            painter.end();
            const QImage shown = frame(format, ratio, true);
            const QImage anew = frame(format, ratio, false);
            int magentaLeft = 0;
            int worst = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const QRgb a = shown.pixel(x, y);
                    const QRgb b = anew.pixel(x, y);
                    magentaLeft += int(a == magenta.rgb());
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            EXPECT_EQ(magentaLeft, 0) << "format " << format << " ratio " << ratio;
            // Parts drawn once round once more than parts drawn in place.
            EXPECT_LE(worst, 4) << "format " << format << " ratio " << ratio;
        }
}

} // namespace
} // namespace kestrune::testing

namespace kestrune::testing {
namespace {

// The order the model is shown follows the rows through random moves, removals, additions and
// searches (only the identifiers between the unchanged ends are read again).
TEST_F(GridViewTest, TheShownOrderFollowsTheRowsThroughRandomChanges)
{
    makeGrid(30);
    std::mt19937 random(11);
    const QDateTime base(QDate(2024, 1, 1), QTime(12, 0), QTimeZone::utc());
    for (int turn = 0; turn < 150 && !photos.empty(); ++turn) {
        Photo* photo = photos[random() % photos.size()];
        switch (random() % 5) {
        case 0: photo->setSortDate(base.addDays(static_cast<int>(random() % 200))); break;
        case 1: photo->setIsTrashed(!photo->isTrashed()); break;
        case 2:
            photos.push_back(addPhoto(QString("n%1.jpg").arg(turn), static_cast<int>(random() % 200), 0, false));
            break;
        case 3: model->setSearchText(random() % 2 ? QString("p%1").arg(random() % 4) : QString()); break;
        default:
            context->remove(photo);
            photos.erase(std::find(photos.begin(), photos.end(), photo));
            break;
        }
        if (random() % 2)
            context->save();
        QTest::qWait(2);
        std::vector<Uuid> rows;
        for (const Photo* shown : view->gridModel().photos())
            rows.push_back(shown->id());
        ASSERT_EQ(model->visibleIDs(), rows) << "turn " << turn;
    }
}

} // namespace
} // namespace kestrune::testing
