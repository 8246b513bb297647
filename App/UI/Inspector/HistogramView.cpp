/*
 * Paints one histogram as filled red, green and blue shapes under a luminance outline, with a dot
 * for each kind of clipping. `setHistogram` keeps the value and schedules a repaint; `paintEvent`
 * then has `paintLayer` draw into an image at the screen's pixel density and copies that image
 * onto the widget. Without a histogram only the faint rounded background is drawn.
 */
#include "UI/Inspector/HistogramView.hpp"

#include "UI/Common/TextStyles.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace kestrune {

namespace {

// The comparison with this fraction is strict, so a clipped share of 0.02 shows a dot and one
// below 0.01 does not.
constexpr float clipThreshold = 0.01f;

// The closed shape of one histogram: from the bottom left through each bin's height (a bin of 1
// reaches 4 points below the top) to the bottom right.
QPainterPath shape(const std::array<float, Histogram::binCount>& bins, double w, double h)
{
    QPainterPath path(QPointF(0, h));
    // Dividing by 255 puts bin 0 on the left edge and bin 255 on the right. At h = 92, a bin of
    // 0.5 gives y = 92 - 0.5 * 88 = 48.
    for (int i = 0; i < Histogram::binCount; ++i)
        path.lineTo(double(i) / 255.0 * w, h - double(bins[std::size_t(i)]) * (h - 4));
    path.lineTo(w, h);
    path.closeSubpath();
    return path;
}

} // namespace

HistogramView::HistogramView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QCoreApplication::translate("AdjustPanel", "Histogram"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void HistogramView::setHistogram(const std::optional<Histogram>& histogram)
{
    if (histogram_ == histogram)
        return;
    histogram_ = histogram;
    update();
}

bool HistogramView::showsShadowClip() const { return histogram_ && histogram_->clippedShadows > clipThreshold; }

bool HistogramView::showsHighlightClip() const { return histogram_ && histogram_->clippedHighlights > clipThreshold; }

void HistogramView::paintEvent(QPaintEvent*)
{
    // The histogram is drawn in a transparent layer of its own, so that the channels add up
    // among themselves (towards white where they overlap) and not with what lies behind.
    const qreal ratio = devicePixelRatioF();
    // A widget of 260 x 92 at ratio 1.5 gets an image of 390 x 138 pixels. An empty widget gives a
    // null image, which cannot be painted on.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return;
    // With the ratio set, `paintLayer` can work in the widget's own coordinates.
    layer.setDevicePixelRatio(ratio);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended into it.
    layer.fill(Qt::transparent);
    paintLayer(layer);
    QPainter(this).drawImage(QPointF(0, 0), layer);
}

void HistogramView::paintLayer(QImage& layer) const
{
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();

    QColor faint = labelColor(LabelColor::primary, palette());
    faint.setAlphaF(0.05f);
    QPainterPath background;
    background.addRoundedRect(QRectF(0, 0, w, h), 6, 6);
    painter.fillPath(background, faint);
    if (!histogram_)
        return;

    // Plus sums the channels and caps them at full. Where all three fills overlap, red adds up to
    // 0.55 * (0.9 + 0.25 + 0.3), about 0.80, and green and blue to about 0.83: a light grey.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    const auto fill = [&](const std::array<float, Histogram::binCount>& bins, float r, float g, float b) {
        QColor colour = QColor::fromRgbF(r, g, b);
        colour.setAlphaF(0.55f);
        painter.fillPath(shape(bins, w, h), colour);
    };
    fill(histogram_->red, 0.9f, 0.25f, 0.25f);
    fill(histogram_->green, 0.25f, 0.8f, 0.3f);
    fill(histogram_->blue, 0.3f, 0.45f, 0.95f);

    // Back to normal blending, so that the outline and the dots cover the fills instead of
    // brightening them.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor outline = labelColor(LabelColor::primary, palette());
    outline.setAlphaF(0.45f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape(histogram_->luma, w, h));

    painter.setPen(Qt::NoPen);
    if (showsShadowClip()) {
        painter.setBrush(QColor(0, 122, 255));
        painter.drawEllipse(QRectF(5, 5, 6, 6));
    }
    if (showsHighlightClip()) {
        painter.setBrush(QColor(255, 59, 48));
        painter.drawEllipse(QRectF(w - 11, 5, 6, 6));
    }
}

} // namespace kestrune
