/*
 * Turns a track kind into colour stops and paints them as a horizontal gradient inside a capsule.
 * `paint` takes its colours from `stops` and its fade from `opacity`, and it works on a painter
 * the caller already has. The widget from `makeView` calls the same `paint` with its whole
 * rectangle, so both ways of drawing a track look the same.
 */
#include "UI/Common/SliderTracks.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kestrune::SliderTracks {

namespace {

class TrackView : public QWidget {
public:
    TrackView(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paint(painter, QRectF(rect()), kind_);
    }

private:
    Kind kind_;
};

} // namespace

std::vector<QColor> stops(Kind kind)
{
    switch (kind) {
    case Kind::temperature:
        return {QColor::fromRgbF(0.35f, 0.55f, 0.95f), QColor::fromRgbF(0.85f, 0.85f, 0.85f),
                QColor::fromRgbF(0.98f, 0.75f, 0.30f)};
    case Kind::tint:
        return {QColor::fromRgbF(0.35f, 0.80f, 0.40f), QColor::fromRgbF(0.85f, 0.85f, 0.85f),
                QColor::fromRgbF(0.85f, 0.35f, 0.85f)};
    case Kind::hue: {
        std::vector<QColor> colors;
        colors.reserve(13);
        // Thirteen stops sit 30 degrees apart: i = 3 gives hue 0.25. The last one goes back to hue
        // 0, so the track ends in the colour it started with.
        for (int i = 0; i <= 12; ++i)
            colors.push_back(QColor::fromHsvF(i == 12 ? 0.0f : float(i) / 12.0f, 0.75f, 0.9f));
        return colors;
    }
    }
    return {};
}

double opacity(Kind kind) { return kind == Kind::hue ? 0.75 : 0.55; }

void paint(QPainter& painter, const QRectF& rect, Kind kind)
{
    if (rect.isEmpty())
        return;
    const std::vector<QColor> colors = stops(kind);
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    // The stops are spread over 0 to 1: three colours land at 0, 0.5 and 1.
    const double last = double(colors.size() - 1);
    for (std::size_t i = 0; i < colors.size(); ++i)
        gradient.setColorAt(double(i) / last, colors[i]);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied with the painter's own opacity, so a caller that already fades its drawing fades
    // the track too.
    painter.setOpacity(painter.opacity() * opacity(kind));
    QPainterPath capsule;
    const double radius = rect.height() / 2;
    capsule.addRoundedRect(rect, radius, radius);
    painter.fillPath(capsule, gradient);
    painter.restore();
}

QWidget* makeView(Kind kind, QWidget* parent) { return new TrackView(kind, parent); }

} // namespace kestrune::SliderTracks
