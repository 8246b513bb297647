/*
 * Keeps the canvas state behind setters that store a value before emitting its signal, so that
 * slots connected directly read the new state. The zoom actions go through these setters and take
 * their limits from the class constants, while the setters themselves store what they are given
 * without clamping.
 */
#include "Imaging/CanvasController.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

CanvasController::CanvasController(QObject* parent) : QObject(parent) {}

void CanvasController::setZoom(double value)
{
    if (value == zoom_)
        return;
    zoom_ = value;
    emit zoomChanged();
}

void CanvasController::setCenter(const Point& value)
{
    if (value == center_)
        return;
    center_ = value;
    emit centerChanged();
}

void CanvasController::setActualScale(double value)
{
    if (value == actualScale_)
        return;
    // The text is compared before and after because many scales share one: going from 0.331 to
    // 0.334 changes the scale but leaves "33%".
    const QString before = percentText();
    actualScale_ = value;
    emit actualScaleChanged();
    if (percentText() != before)
        emit percentTextChanged();
}

void CanvasController::setImageRect(const Rect& value)
{
    if (value.origin == imageRect_.origin && value.size == imageRect_.size)
        return;
    imageRect_ = value;
    emit imageRectChanged();
}

void CanvasController::setFitScale(double value)
{
    if (value == fitScale_)
        return;
    fitScale_ = value;
    emit fitScaleChanged();
}

void CanvasController::fit()
{
    setZoom(1);
    setCenter({0.5, 0.5});
}

void CanvasController::zoomIn()
{
    setZoom(std::min(maximumZoom, zoom_ * zoomStep));
}

void CanvasController::zoomOut()
{
    setZoom(std::max(minimumZoom, zoom_ / zoomStep));
    // The exact comparison is sound because `std::max` returns the limit itself: 1.2 / 1.5 = 0.8
    // becomes exactly 1.
    if (zoom_ == 1)
        setCenter({0.5, 0.5});
}

void CanvasController::actualSize()
{
    // Written as a negation so that NaN is turned away along with zero and negative values, which
    // keeps the division below defined.
    if (!(fitScale_ > 0))
        return;
    // A fit scale of 0.25 gives zoom 4; a small picture fitted at 2 would give 0.5 and stays at 1.
    setZoom(std::max(1.0, 1.0 / fitScale_));
}

QString CanvasController::percentText() const
{
    if (!(actualScale_ > 0))
        return {};
    // std::round rounds halves away from zero.
    return QString::number(static_cast<long long>(std::round(actualScale_ * 100))) + QStringLiteral("%");
}

} // namespace kestrune
