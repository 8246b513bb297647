// The zoom and pan state of the editor's image canvas, kept for the whole run: the zoom relative to
// the fitted picture, the picture point at the middle of the view, and what the canvas measured at
// its last draw (scales and the picture's rectangle). Main thread only; every change signal is
// emitted only when the value really changes.
#pragma once

#include <QObject>
#include <QString>

#include "Platform/Geometry.hpp"

namespace kestrune {

class CanvasController : public QObject {
    Q_OBJECT

public:
    static constexpr double minimumZoom = 1;
    static constexpr double maximumZoom = 40;
    static constexpr double zoomStep = 1.5;

    explicit CanvasController(QObject* parent = nullptr);

    /// Magnification relative to the fitted picture (1: the whole picture fits).
    double zoom() const { return zoom_; }
    /// The picture point at the middle of the view, 0...1 from the picture's top left.
    const Point& center() const { return center_; }
    /// Screen pixels per original pixel along the long edge at the last draw; 0 before it.
    double actualScale() const { return actualScale_; }
    /// Where the picture was last drawn, in view points from the view's top left.
    const Rect& imageRect() const { return imageRect_; }
    /// The `actualScale` the picture has at zoom 1.
    double fitScale() const { return fitScale_; }

    void setZoom(double value);
    void setCenter(const Point& value);
    void setActualScale(double value);
    void setImageRect(const Rect& value);
    void setFitScale(double value);

    /// Zoom 1, centred.
    void fit();
    /// Zoom × 1.5, at most 40.
    void zoomIn();
    /// Zoom / 1.5, at least 1; centred again when that reaches 1.
    void zoomOut();
    /// One original pixel per screen pixel (zoom 1 / `fitScale`, not limited to 40), or the fitted
    /// picture when that is larger already. Nothing before the first draw set `fitScale`.
    void actualSize();
    /// `actualScale` as a whole per cent ("33%"); empty before the first draw.
    QString percentText() const;

signals:
    void zoomChanged();
    void centerChanged();
    void actualScaleChanged();
    void imageRectChanged();
    void fitScaleChanged();
    void percentTextChanged();

private:
    double zoom_ = 1;
    Point center_{0.5, 0.5};
    double actualScale_ = 0;
    Rect imageRect_{0, 0, 0, 0};
    double fitScale_ = 1;
};

} // namespace kestrune
