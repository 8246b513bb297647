/*
 * Shows a look as a gradient of five sample colours passed through its cube. `setHash` and the
 * library's change signal both lead to `refresh`, which reads the cube, stores the resulting
 * colours and schedules a repaint. `paintEvent` uses only the stored colours, so painting never
 * reads a cube.
 */
#include "UI/Inspector/LookSwatch.hpp"

#include "LUT/LookStore.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace kestrune {

const std::array<ardenhue::Float3, 5>& LookSwatch::sampleColors()
{
    static const std::array<ardenhue::Float3, 5> colors = {
        ardenhue::Float3(0.85f, 0.55f, 0.40f), ardenhue::Float3(0.35f, 0.55f, 0.75f),
        ardenhue::Float3(0.45f, 0.60f, 0.35f), ardenhue::Float3(0.50f, 0.50f, 0.50f),
        ardenhue::Float3(0.15f, 0.15f, 0.15f)};
    return colors;
}

std::array<QColor, 5> LookSwatch::swatchColors(const ardenhue::CubeLUT& cube)
{
    std::array<QColor, 5> result;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const ardenhue::Float3 c = cube.sampleTrilinear(sampleColors()[i]);
        // A cube can return values outside 0 to 1; 1.2 becomes 1 and -0.1 becomes 0.
        result[i] =
            QColor::fromRgbF(std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f));
    }
    return result;
}

LookSwatch::LookSwatch(LookStore& looks, QWidget* parent) : QWidget(parent), looks_(looks)
{
    connect(&looks_, &LookStore::assetsChanged, this, &LookSwatch::refresh);
}

void LookSwatch::setHash(const std::optional<std::string>& hash)
{
    // An unchanged hash is skipped only if its colours are there, so a cube that could not be read
    // gets another try.
    if (hash == hash_ && colors_)
        return;
    hash_ = hash;
    refresh();
}

void LookSwatch::refresh()
{
    // Starts empty, so that a missing hash or cube clears the previous look's colours.
    std::optional<std::array<QColor, 5>> next;
    if (hash_)
        if (const std::optional<ardenhue::CubeLUT> cube = looks_.cube(*hash_))
            next = swatchColors(*cube);
    colors_ = next;
    update();
}

QBrush LookSwatch::fill(const QRectF& rect) const
{
    if (!colors_) {
        QColor faint = labelColor(LabelColor::primary, palette());
        faint.setAlphaF(0.06f);
        return faint;
    }
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QLinearGradient gradient(rtl ? rect.topRight() : rect.topLeft(), rtl ? rect.bottomLeft() : rect.bottomRight());
    // Five colours give stops at 0, 0.25, 0.5, 0.75 and 1.
    for (std::size_t i = 0; i < colors_->size(); ++i)
        gradient.setColorAt(double(i) / double(colors_->size() - 1), (*colors_)[i]);
    return gradient;
}

void LookSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill(r));
    painter.drawRoundedRect(r, 6, 6);
    QColor border = labelColor(LabelColor::primary, palette());
    border.setAlphaF(0.12f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(border, 1));
    // The pen is centred on its path, so the half-point inset keeps the whole 1-point line inside
    // the tile, and the radius shrinks by the same half point to follow the fill's corner.
    painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

} // namespace kestrune
