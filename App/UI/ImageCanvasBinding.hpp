// Connects an `ImageCanvas` to the observable object that renders its picture (the edit session):
// the canvas shows that object's last finished render and sends it the full-resolution request.
// Any QObject type with these members serves, so the canvas does not depend on the session:
//   std::shared_ptr<const Image> displayImage() (or a const reference to one),
//   Size displayFullSize(), std::int64_t renderGeneration(), void requestFullResolution(),
//   signals displayImageChanged(), displayFullSizeChanged(), renderGenerationChanged();
// and, when present, QImage displayBitmap() (the same picture in 8-bit sRGB, made in the
// background), QImage displayFittedBitmap() with void setFittedBitmapSize(QSize) (that bitmap
// scaled in the background to the size the canvas last fitted its picture to, which the canvas
// tells it) and bool displayIsProxy() (a reduced frame of a drag, which asks for nothing).
#pragma once

#include "UI/ImageCanvas.hpp"

#include <QObject>
#include <QPointer>

#include <concepts>
#include <memory>
#include <vector>

namespace kestrune {

template <class Source>
concept CanvasPictureSource = std::derived_from<Source, QObject> && requires(Source& s) {
    { s.displayImage() } -> std::convertible_to<std::shared_ptr<const Image>>;
    { s.displayFullSize() } -> std::convertible_to<Size>;
    { s.renderGeneration() } -> std::convertible_to<std::int64_t>;
    s.requestFullResolution();
    &Source::displayImageChanged;
    &Source::displayFullSizeChanged;
    &Source::renderGenerationChanged;
};

/// Shows `source`'s picture in `canvas` from now on and hands it the canvas's full-resolution
/// requests; `canvas` keeps its controller, insets, interactivity and picking. When the
/// source goes away the canvas shows the background alone. Returns the connections made (they
/// also end with either object).
template <CanvasPictureSource Source>
std::vector<QMetaObject::Connection> bindCanvas(ImageCanvas& canvas, Source& source)
{
    QPointer<Source> weak(&source);
    QPointer<ImageCanvas> view(&canvas);
    auto refresh = [weak, view] {
        if (!weak || !view)
            return;
        QImage prepared, fitted;
        if constexpr (requires { { weak->displayBitmap() } -> std::convertible_to<QImage>; })
            prepared = weak->displayBitmap();
        if constexpr (requires { { weak->displayFittedBitmap() } -> std::convertible_to<QImage>; })
            fitted = weak->displayFittedBitmap();
        view->setImage(weak->displayImage(), weak->renderGeneration(), prepared, fitted);
        view->setFullSize(weak->displayFullSize());
    };
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(QObject::connect(&source, &Source::displayImageChanged, &canvas, refresh));
    connections.push_back(QObject::connect(&source, &Source::displayFullSizeChanged, &canvas, refresh));
    connections.push_back(QObject::connect(&source, &Source::renderGenerationChanged, &canvas, refresh));
    connections.push_back(QObject::connect(&source, &QObject::destroyed, &canvas, [view] {
        if (!view)
            return;
        view->setImage(nullptr);
        view->setFullSize({});
    }));
    // Ends with the source: a canvas left behind asks nobody.
    connections.push_back(QObject::connect(&canvas, &ImageCanvas::fullResolutionNeeded, &source, [weak] {
        if (!weak)
            return;
        if constexpr (requires { { weak->displayIsProxy() } -> std::convertible_to<bool>; })
            if (weak->displayIsProxy())
                return;
        weak->requestFullResolution();
    }));
    if constexpr (requires(QSize size) { source.setFittedBitmapSize(size); }) {
        connections.push_back(QObject::connect(&canvas, &ImageCanvas::fittedSizeChanged, &source, [weak](QSize size) {
            if (weak)
                weak->setFittedBitmapSize(size);
        }));
        source.setFittedBitmapSize(canvas.fittedSize());
    }
    canvas.update(); // the next draw asks this source
    refresh();
    return connections;
}

} // namespace kestrune
