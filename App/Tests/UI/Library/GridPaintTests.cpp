// What keeps scrolling the grid cheap without changing a pixel: the tile's plate drawn once onto
// the view's background and copied opaque, and the scroll bar painted again only when a value
// change changes what it shows.
#include "Model/Photo.hpp"
#include "UI/Library/PhotoCell.hpp"
#include "UI/Library/PhotoGridView.hpp"

#include <QApplication>
#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

namespace kestrune::testing {
namespace {

// A tile painted onto a canvas filled with `background`, told of that background or not.
QImage tileOnto(QImage::Format format, const QColor& background, bool told, const Photo& photo, bool selected,
                const QImage& picture, qreal ratio, QPointF at)
{
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(10, 90, 250));
    palette.setColor(QPalette::WindowText, Qt::black);
    QImage canvas(QSize(120, 120) * ratio, format);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(background);
    QPainter painter(&canvas);
    PhotoCell::paintTile(painter, QRectF(at, QSizeF(100.6, 100.6)), photo, selected, picture, 0, palette,
                         told ? background : QColor());
    painter.end();
    return canvas;
}

// Plates drawn onto the background once and copied opaque show exactly the pixels of plates
// blended onto the canvas: for light, mid and dark backgrounds one after another (the parts drawn
// before for another background are not reused), both pixel formats a window's backing store
// has and one it is never blended into, opaque, translucent and missing pictures, dimmed and
// selected tiles, whole and fractional offsets, ratios 1 and 2.
TEST(GridPaint, PlatesCopiedOntoTheBackgroundMatchPlatesBlendedOntoIt)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Look {
        int flag;
        int rating;
        bool favorite;
        bool selected;
    };
    const Look looks[] = {{0, 0, false, false}, {1, 3, true, false}, {-1, 5, true, true}};
    const QColor backgrounds[] = {QColor(255, 255, 255), QColor(200, 210, 220), QColor(30, 31, 34)};
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888};
    int compared = 0;
    for (const qreal ratio : {1.0, 2.0}) {
        const QSize box = PhotoCell::pictureBox(100.6, ratio);
        QImage landscape(box.width(), box.height() * 2 / 3, QImage::Format_RGB32);
        for (int y = 0; y < landscape.height(); ++y)
            for (int x = 0; x < landscape.width(); ++x)
                landscape.setPixel(x, y, qRgb(x * 2 % 256, y * 3 % 256, 90));
        QImage translucent = landscape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        translucent.fill(QColor(0, 120, 0, 100));
        for (const QColor& background : backgrounds)
            for (const QImage::Format format : formats)
                for (const QImage& picture : {landscape, translucent, QImage()})
                    for (const Look& look : looks)
                        for (const QPointF at : {QPointF(5, 6), QPointF(5.37, 6.81)}) {
                            Photo photo(Uuid::random(), "a.jpg", "public.jpeg", false, 1, now, "fp");
                            photo.setFlag(look.flag);
                            photo.setRating(look.rating);
                            photo.setIsFavorite(look.favorite);
                            const QImage copied =
                                tileOnto(format, background, true, photo, look.selected, picture, ratio, at);
                            const QImage blended =
                                tileOnto(format, background, false, photo, look.selected, picture, ratio, at);
                            ASSERT_EQ(copied, blended)
                                << "ratio " << ratio << " background " << qPrintable(background.name()) << " format "
                                << format << " flag " << look.flag << " at " << at.x() << " picture "
                                << picture.format();
                            ++compared;
                        }
    }
    EXPECT_EQ(compared, 2 * 3 * 3 * 3 * 3 * 2);
}

// Counts the paint events a widget gets.
class Paints : public QObject {
public:
    explicit Paints(QWidget& widget) { widget.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += int(event->type() == QEvent::Paint);
        return false;
    }
};

// A long range in a short bar: most single steps leave the slider on the same pixels, and those
// steps paint nothing. Every step that moves the slider, or reaches or leaves an end, paints; and
// the bar as it shows after skipped steps is the bar drawn anew at the new value.
TEST(GridPaint, TheScrollBarPaintsOnlyWhenAValueChangeChangesItsLook)
{
    PhotoGridView::ScrollBar bar(Qt::Vertical);
    bar.setRange(0, 200'000);
    bar.setPageStep(700);
    bar.resize(16, 400);
    bar.show();
    QApplication::processEvents();
    QApplication::processEvents();
    const Paints paints(bar);

    std::vector<int> values;
    for (int value = 40; value <= 3000; value += 40)
        values.push_back(value);
    for (int value = 200'000 - 3000; value <= 200'000; value += 40)
        values.push_back(value);
    values.push_back(200'000);
    values.push_back(200'000 - 1);
    values.push_back(1);
    values.push_back(0);

    PhotoGridView::ScrollBar::Look before = bar.look();
    QImage shown = bar.grab().toImage();
    int skipped = 0;
    int painted = 0;
    for (const int value : values) {
        const int paintsBefore = paints.count;
        bar.setValue(value);
        QApplication::processEvents();
        const PhotoGridView::ScrollBar::Look now = bar.look();
        const bool repainted = paints.count > paintsBefore;
        EXPECT_EQ(repainted, now != before) << "value " << value;
        const QImage fresh = bar.grab().toImage();
        if (repainted) {
            ++painted;
            shown = fresh;
        } else {
            ++skipped;
            EXPECT_EQ(fresh, shown) << "value " << value;
        }
        before = now;
    }
    EXPECT_GT(skipped, 100);
    EXPECT_GT(painted, 4);

    // Changes other than the value still paint.
    int paintsBefore = paints.count;
    bar.setRange(0, 100'000);
    QApplication::processEvents();
    EXPECT_GT(paints.count, paintsBefore);
    paintsBefore = paints.count;
    bar.setEnabled(false);
    QApplication::processEvents();
    EXPECT_GT(paints.count, paintsBefore);
}

} // namespace
} // namespace kestrune::testing
