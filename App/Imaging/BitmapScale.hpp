// Scaling an 8-bit bitmap (RGB32 or premultiplied ARGB32) to the size a canvas draws it at, on the
// render's worker: enlarging bilinearly over the pool's threads, shrinking with Qt's smooth
// (area-averaging) scaling.
#pragma once

#include <QImage>
#include <QSize>

namespace kestrune {

/// `bitmap` scaled to `size` in its own format: larger on both axes, each output pixel is the
/// bilinear blend (in 1/128 steps, rounded) of the four source pixels around its centre, the edges
/// repeated; otherwise `QImage::scaled` with smooth transformation. An empty size or bitmap gives
/// an empty image, and a bitmap in another format is converted to premultiplied ARGB32 first.
QImage scaledBitmap(const QImage& bitmap, QSize size);

} // namespace kestrune
