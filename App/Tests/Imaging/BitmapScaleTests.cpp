#include "Imaging/BitmapScale.hpp"

#include <QColor>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using kestrune::scaledBitmap;

namespace {

// The largest difference of any channel between two bitmaps of one size and format.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < 4 * a.width(); ++i)
            largest = std::max(largest, std::abs(int(p[i]) - int(q[i])));
    }
    return largest;
}

} // namespace

// Enlarging blends bilinearly: a flat bitmap stays flat to the byte, a gentle gradient follows
// Qt's smooth scaling within a level, and the edges repeat rather than fade.
TEST(BitmapScale, EnlargingBlendsTheNeighboursAndRepeatsTheEdges)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage flat(640, 427, format);
        flat.fill(QColor(200, 40, 90, 255));
        const QImage big = scaledBitmap(flat, QSize(749, 500));
        ASSERT_EQ(big.size(), QSize(749, 500));
        EXPECT_EQ(big.format(), format);
        EXPECT_EQ(largestDifference(big, flat.scaled(749, 500)), 0);

        QImage ramp(640, 427, format);
        for (int y = 0; y < ramp.height(); ++y)
            for (int x = 0; x < ramp.width(); ++x)
                ramp.setPixel(x, y, qRgba(x * 255 / 639, y * 255 / 426, 128, 255));
        const QImage smooth = ramp.scaled(749, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LE(largestDifference(scaledBitmap(ramp, QSize(749, 500)), smooth), 1);
        EXPECT_EQ(QColor(scaledBitmap(ramp, QSize(1280, 854)).pixel(1279, 853)), QColor(255, 255, 128));
    }
}

// Shrinking is Qt's smooth scaling as it stands; another format is converted first, and nothing
// scales to or from an empty size.
TEST(BitmapScale, ShrinkingOtherFormatsAndEmptySizes)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x + y) % 256));
    EXPECT_EQ(scaledBitmap(picture, QSize(150, 100)),
              picture.scaled(150, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    EXPECT_EQ(scaledBitmap(picture.convertToFormat(QImage::Format_ARGB32), QSize(450, 300)).format(),
              QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(scaledBitmap(picture, QSize()).isNull());
    EXPECT_TRUE(scaledBitmap(QImage(), QSize(10, 10)).isNull());
}
