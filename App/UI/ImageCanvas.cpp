/*
 * Paints a picture in screen pixels and turns pointer input into zoom and pan, with the controller
 * as the meeting point. Setters and controller signals store copies and request a repaint;
 * `paintEvent` then computes a `Layout` from those copies, takes the cached 8-bit picture from
 * `screenPicture`, draws it and queues `publish`. That hands the measured scales, picture
 * rectangle and clamped centre back to the controller. Input handlers use that published rectangle
 * to map positions and write a new zoom or centre to the controller, whose signals lead to the
 * next repaint.
 */
#include "UI/ImageCanvas.hpp"

#include "Platform/ThreadPool.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QSettings>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune {

namespace {

constexpr double fullResolutionThreshold = 1.05;
// Scale changes up to this size are not published: after 0.5000 a measured 0.5004 is held back,
// while 0.5006 is sent.
constexpr double publishThreshold = 0.0005;
// Up to this zoom the picture is drawn from a copy scaled once to its exact size; above it, it is
// sampled from the screen picture while painting. Double click uses the same limit to choose
// between fitting and enlarging.
constexpr double smoothZoomLimit = 1.01;
// In screen pixels. Keeps the fitted scale positive when the insets are larger than the view: a
// width of 100 with 176 of padding would give -76, so 10 is used instead.
constexpr double minimumFitSide = 10;
constexpr char neutralBackgroundKey[] = "editor.neutralBackground";

double clamp01(double value)
{
    return std::min(std::max(value, 0.0), 1.0);
}

/// Rows of premultiplied linear pixels → premultiplied 8-bit BGRA (QImage's ARGB32 premultiplied
/// in memory on little-endian machines), encoded for `space`.
void convertRow(const float* in, unsigned char* out, int width, ColorSpace space)
{
    linearToOutput8(in, out, static_cast<std::size_t>(width), space);
    for (int x = 0; x < width; ++x, out += 4) {
        std::swap(out[0], out[2]);
        // Alpha is applied after encoding, since the stored bytes are encoded values times alpha.
        // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255 would
        // change nothing, so opaque pixels skip the work.
        const unsigned a = out[3];
        if (a != 255)
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<unsigned char>((out[c] * a + 127) / 255);
    }
}

// Converts the rows in parallel. Each row goes to its own scan line, and the new bitmap has no
// other copy yet, so `scanLine` has nothing to detach. Returns a null image when the bitmap cannot
// be allocated, which `paintEvent` checks for.
QImage screenPictureOf(const Image& image, ColorSpace space)
{
    QImage picture(image.width(), image.height(), QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the screen picture is written as B, G, R, A bytes");
    parallelForRanges(
        static_cast<std::size_t>(image.height()),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row)
                convertRow(image.row(static_cast<int>(row)), picture.scanLine(static_cast<int>(row)), image.width(), space);
        },
        16);
    return picture;
}

/// An sRGB colour as it is encoded in `space`.
QColor inSpace(const QColor& color, ColorSpace space)
{
    if (space != ColorSpace::displayP3)
        return color;
    // The matrix holds only for linear light, so the colour is decoded first and encoded again
    // afterwards. Display P3 uses the same transfer curve as sRGB, so one pair of functions serves
    // both.
    const float linear[3] = {colorspace::decodeSRGB(static_cast<float>(color.redF())),
                             colorspace::decodeSRGB(static_cast<float>(color.greenF())),
                             colorspace::decodeSRGB(static_cast<float>(color.blueF()))};
    const Matrix3& m = colorspace::srgbToDisplayP3();
    float encoded[3];
    for (int i = 0; i < 3; ++i)
        encoded[i] = colorspace::encodeSRGB(m[3 * i] * linear[0] + m[3 * i + 1] * linear[1] + m[3 * i + 2] * linear[2]);
    return QColor::fromRgbF(encoded[0], encoded[1], encoded[2]);
}

} // namespace

// MARK: - Geometry

std::optional<ImageCanvas::Layout> ImageCanvas::layout(double W, double H, double b, const IntRect& extent,
                                                       const Size& fullSize, double zoom, const Point& center,
                                                       double insets)
{
    const double ew = extent.width;
    const double eh = extent.height;
    if (!(ew > 0) || !std::isfinite(ew) || !(eh > 0))
        return std::nullopt;
    Layout l;
    // Insets are in points on both sides, hence the factor 2 and the backing scale: 44 points at 2
    // pixels per point take 176 pixels. A 2000 × 1000 picture in a 1000 × 800 view then fits at
    // min(824 / 2000, 624 / 1000) = 0.412.
    const double pad = insets * b * 2;
    l.fit = std::min(std::max(minimumFitSide, W - pad) / ew, std::max(minimumFitSide, H - pad) / eh);
    l.scale = zoom * l.fit;
    const double iw = ew * l.scale;
    const double ih = eh * l.scale;
    l.drawnSize = {iw, ih};

    // On an axis where the picture fits, the requested centre is ignored and the picture is
    // centred.
    double cx = 0.5;
    if (iw > W) {
        // Half a view, as a fraction of the picture, is the closest the centre may come to an edge
        // without showing background. A picture 3296 pixels wide in a view of 1000 gives 500 /
        // 3296 = 0.152, so the centre stays within 0.152 to 0.848.
        const double n = std::min(0.5, (W / 2) / iw);
        cx = std::min(std::max(center.x, n), 1 - n);
    }
    double cy = 0.5;
    if (ih > H) {
        const double n = std::min(0.5, (H / 2) / ih);
        cy = std::min(std::max(center.y, n), 1 - n);
    }
    l.center = {cx, cy};
    // The centre counts from the top but the origin is the bottom-left corner with y up, so the
    // vertical part uses 1 - cy. `imageRect` below flips it back to a top-left origin and divides
    // by `b` to get points.
    l.origin = {W / 2 - iw * cx, H / 2 - ih * (1 - cy)};

    const double f = std::max(fullSize.width, fullSize.height);
    if (f > 0) {
        // Compares the drawn long edge with that of the original, so the value does not depend on
        // how far the shown preview was reduced: 3296 pixels drawn for a 6000 pixel original give
        // 0.549.
        l.actualScale = std::max(iw, ih) / f;
        l.fitScale = std::max(ew, eh) * l.fit / f;
    } else {
        l.actualScale = 0;
        l.fitScale = 1;
    }
    l.imageRect = Rect(l.origin.x / b, (H - l.origin.y - ih) / b, iw / b, ih / b);
    l.needsFullResolution = l.scale > fullResolutionThreshold;
    return l;
}

QColor ImageCanvas::backgroundColor(int setting, const QPalette& palette)
{
    static const QColor dark = QColor::fromRgbF(0.115f, 0.115f, 0.12f);
    static const QColor light = QColor::fromRgbF(0.905f, 0.905f, 0.91f);
    if (setting == 1)
        return dark;
    if (setting != 0)
        return light;
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? dark : light;
}

int ImageCanvas::neutralBackgroundSetting()
{
    bool ok = false;
    const int value = QSettings().value(neutralBackgroundKey, 0).toInt(&ok);
    return ok ? value : 0;
}

ColorSpace ImageCanvas::screenColorSpace(const QScreen*)
{
    // Qt 6 reports no colour space for a screen, and X11 and most Wayland compositors show
    // sRGB; a wide-gamut screen would be told to the canvas through `setOutputColorSpace`.
    return ColorSpace::sRGB;
}

// MARK: - The view

ImageCanvas::ImageCanvas(CanvasController* controller, QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    // Qt does not clear the widget before a paint with this attribute, so `paintEvent` must cover
    // every pixel itself, with either the picture or the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive only while a button is held, which is all that panning needs.
    setMouseTracking(false);
    outputSpace_ = screenColorSpace(screen());
    setController(controller);
}

ImageCanvas::~ImageCanvas() = default;

// Connections to the former controller are dropped first, so it can no longer move this canvas.
// With a null controller the last copied zoom and centre stay in use.
void ImageCanvas::setController(CanvasController* controller)
{
    if (controller_ == controller)
        return;
    disconnect(zoomConnection_);
    disconnect(centerConnection_);
    controller_ = controller;
    if (controller) {
        zoomConnection_ = connect(controller, &CanvasController::zoomChanged, this, &ImageCanvas::copyControllerState);
        centerConnection_ = connect(controller, &CanvasController::centerChanged, this, &ImageCanvas::copyControllerState);
    }
    copyControllerState();
}

void ImageCanvas::copyControllerState()
{
    // A draw reads only these copies, never the controller.
    if (controller_) {
        zoom_ = controller_->zoom();
        centerPoint_ = controller_->center();
    }
    update();
}

void ImageCanvas::setImage(std::shared_ptr<const Image> image, std::int64_t generation, const QImage& prepared,
                           const QImage& fitted)
{
    // The same picture and generation cause no repaint. Late bitmaps are taken only while this
    // picture has not been converted yet; after that the cached screen picture is already in use
    // and they are ignored.
    if (image == image_ && generation == generation_) {
        // The background bitmaps may follow their picture in a later notification.
        if (image_ && prepared_.isNull() && !prepared.isNull() && pictureSource_ != image_)
            prepared_ = prepared;
        if (image_ && fitted_.isNull() && !fitted.isNull() && pictureSource_ != image_)
            fitted_ = fitted;
        return;
    }
    image_ = std::move(image);
    generation_ = generation;
    // Bitmaps belong to one picture, so they are replaced together with it, even by null ones.
    // Keeping an old one could draw the former picture, as `screenPicture` compares only sizes.
    prepared_ = image_ ? prepared : QImage();
    fitted_ = image_ ? fitted : QImage();
    update();
}

void ImageCanvas::setFullSize(const Size& size)
{
    if (size == fullSize_)
        return;
    fullSize_ = size;
    update();
}

void ImageCanvas::setInsets(double insets)
{
    if (insets == insets_)
        return;
    insets_ = insets;
    update();
}

void ImageCanvas::setInteractive(bool interactive)
{
    if (interactive == interactive_)
        return;
    interactive_ = interactive;
    // Ends a drag in progress, so it does not resume from its old start point when interaction is
    // switched on again.
    if (!interactive)
        dragStart_.reset();
    update();
}

void ImageCanvas::setPicking(bool picking)
{
    if (picking_ == picking)
        return;
    picking_ = picking;
    updatePickCursor();
}

void ImageCanvas::setOutputColorSpace(ColorSpace space)
{
    if (space == outputSpace_)
        return;
    // `screenPicture` keeps the space its picture was made for, so the requested repaint converts
    // the picture again.
    outputSpace_ = space;
    update();
}

void ImageCanvas::updatePickCursor()
{
    if (picking_)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

// MARK: - Drawing

const QImage& ImageCanvas::screenPicture()
{
    // The cache holds for one picture object, generation and colour space. `pictureSource_` shares
    // ownership, so a new picture can never have the address of the cached one. Needs a non-null
    // `image_`; `paintEvent` calls this only after a layout was found. A failed conversion is
    // cached as a null picture.
    if (pictureSource_ != image_ || pictureGeneration_ != generation_ || pictureSpace_ != outputSpace_) {
        pictureSource_ = image_;
        pictureGeneration_ = generation_;
        pictureSpace_ = outputSpace_;
        // The scaled copy came from the former picture. `paintEvent` checks only its size, so it
        // must be cleared here or the old picture would still be drawn.
        fittedPicture_ = QImage();
        ++pictureConversions_;
        // The prepared bitmap is encoded for sRGB, so it is of no use for another space. `RGB32`
        // is kept as it is because it has no alpha channel, which lets `paintEvent` skip filling
        // the background behind the picture.
        if (outputSpace_ == ColorSpace::sRGB && !prepared_.isNull() && prepared_.width() == image_->width() &&
            prepared_.height() == image_->height())
            // A bitmap already in the screen's format is drawn as it is.
            picture_ = prepared_.format() == QImage::Format_RGB32 ? prepared_
                                                                  : prepared_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        else
            picture_ = screenPictureOf(*image_, outputSpace_);
    }
    return picture_;
}

void ImageCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const double b = devicePixelRatioF() > 0 ? devicePixelRatioF() : 2.0;
    // Whole screen pixels: 333 points at 1.5 pixels per point are 499.5, taken as 500.
    const double W = std::round(width() * b);
    const double H = std::round(height() * b);
    // The setting is read at each draw, so a changed value shows at the next repaint.
    const QColor background = inSpace(backgroundColor(neutralBackgroundSetting(), palette()), outputSpace_);

    const auto l = image_ ? layout(W, H, b, image_->extent(), fullSize_, zoom_, centerPoint_, insets_) : std::nullopt;
    const QImage* picture = l ? &screenPicture() : nullptr;
    QSize drawnFitted; // the size the picture is scaled to when fitted or smaller
    // Two cases meet here. Without a layout there is nothing to measure and the draw ends. With a
    // layout but a failed conversion, only the background is drawn, yet the geometry is still
    // published below.
    if (!picture || picture->isNull()) {
        painter.fillRect(rect(), background);
        if (!l) {
            noteFittedSize({});
            return;
        }
    } else {
        // The picture's rectangle in screen pixels, y down.
        const QRectF target(l->origin.x, H - l->origin.y - l->drawnSize.height, l->drawnSize.width, l->drawnSize.height);
        painter.save();
        painter.scale(1 / b, 1 / b); // paint in screen pixels
        // An opaque picture hides the background: only the rest of the view is filled.
        const auto fillAround = [&](const QImage& drawn, const QRect& covered) {
            if (drawn.hasAlphaChannel()) {
                painter.fillRect(QRectF(0, 0, W, H), background);
                return;
            }
            // Painting only the rest avoids drawing the covered pixels twice.
            for (const QRect& part : QRegion(0, 0, static_cast<int>(W), static_cast<int>(H)).subtracted(covered))
                painter.fillRect(part, background);
        };
        if (zoom_ <= smoothZoomLimit) {
            // Shrinking: filter once per picture and size, then place the result pixel for pixel.
            const QSize size(std::max(1, static_cast<int>(std::lround(target.width()))),
                             std::max(1, static_cast<int>(std::lround(target.height()))));
            if (fittedPicture_.size() != size) {
                // A bitmap scaled in the background to this very size is drawn as it is.
                const bool useFitted = fitted_.size() == size && outputSpace_ == ColorSpace::sRGB &&
                                       (fitted_.format() == QImage::Format_RGB32 ||
                                        fitted_.format() == QImage::Format_ARGB32_Premultiplied);
                // The cheapest source comes first. Assigning a `QImage` shares its pixels, so the
                // first two cases copy nothing; only the last one filters.
                if (picture->size() == size)
                    fittedPicture_ = *picture;
                else if (useFitted)
                    fittedPicture_ = fitted_;
                else
                    fittedPicture_ = picture->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            }
            drawnFitted = size;
            // Rounded to a whole pixel, so the scaled copy is placed without being sampled again,
            // which would blur it.
            const QPoint at(static_cast<int>(std::round(target.x())), static_cast<int>(std::round(target.y())));
            fillAround(fittedPicture_, QRect(at, size));
            painter.drawImage(at, fittedPicture_);
        } else {
            // Enlarged: sample only the part of the picture that lies in the view. Its edges may
            // blend with the background, so only whole pixels inside them count as covered.
            const QRectF visible = target.intersected(QRectF(0, 0, W, H));
            // This `QRect` constructor includes its second corner, hence the -1. A visible range
            // from 10.3 to 99.6 becomes 11 to 98, leaving the partly covered pixels 10 and 99 to
            // be filled with background before the picture is drawn over them.
            const QRect inside(QPoint(static_cast<int>(std::ceil(visible.left())), static_cast<int>(std::ceil(visible.top()))),
                               QPoint(static_cast<int>(std::floor(visible.right())) - 1,
                                      static_cast<int>(std::floor(visible.bottom())) - 1));
            fillAround(*picture, visible.isEmpty() ? QRect() : inside);
            if (!visible.isEmpty()) {
                // Picture pixels per screen pixel, used to carry the visible rectangle back into
                // the picture.
                const double sx = picture->width() / target.width();
                const double sy = picture->height() / target.height();
                const QRectF source((visible.x() - target.x()) * sx, (visible.y() - target.y()) * sy,
                                    visible.width() * sx, visible.height() * sy);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
                painter.drawImage(visible, *picture, source);
            }
        }
        painter.restore();
    }

    noteFittedSize(drawnFitted);
    // Measured values reach the controller on a later turn of the event loop, never during the
    // draw itself.
    const Layout measured = *l;
    // The layout is captured by value because `l` is gone when the call runs. With `this` as
    // context, Qt drops the call if the canvas is destroyed first.
    QMetaObject::invokeMethod(this, [this, measured] { publish(measured); }, Qt::QueuedConnection);
    if (measured.needsFullResolution)
        QMetaObject::invokeMethod(this, &ImageCanvas::fullResolutionNeeded, Qt::QueuedConnection);
}

void ImageCanvas::noteFittedSize(QSize size)
{
    if (size == fittedSize_)
        return;
    // The getter sees the new size at once, the signal follows later. It reads the member when it
    // is emitted, so after two quick changes both signals carry the newest size.
    fittedSize_ = size;
    QMetaObject::invokeMethod(
        this, [this] { emit fittedSizeChanged(fittedSize_); }, Qt::QueuedConnection);
}

void ImageCanvas::publish(const Layout& l)
{
    // Read again here because the controller may have been replaced or deleted since the draw
    // queued this call.
    CanvasController* c = controller_;
    if (!c)
        return;
    if (std::abs(l.actualScale - c->actualScale()) > publishThreshold)
        c->setActualScale(l.actualScale);
    if (std::abs(l.fitScale - c->fitScale()) > publishThreshold)
        c->setFitScale(l.fitScale);
    // Not held back by a threshold, since the input handlers divide by this rectangle and need the
    // one last drawn.
    c->setImageRect(l.imageRect);
    // The clamped centre becomes the controller's, so the next pan starts from what is seen.
    if (!(l.center == c->center()) && zoom_ > 1)
        c->setCenter(l.center);
}

// MARK: - Input

std::optional<Point> ImageCanvas::clampedPhotoPoint(const QPointF& p) const
{
    if (!controller_)
        return std::nullopt;
    const Rect& r = controller_->imageRect();
    if (!(r.size.width > 0) || !(r.size.height > 0))
        return std::nullopt;
    // A position beside the picture gives the nearest edge: with the picture at x 50 and 400 wide,
    // x 30 gives -0.05 and becomes 0, while x 250 gives 0.5.
    return Point{clamp01((p.x() - r.origin.x) / r.size.width), clamp01((p.y() - r.origin.y) / r.size.height)};
}

std::optional<Point> ImageCanvas::photoPoint(const QPointF& p) const
{
    if (!controller_)
        return std::nullopt;
    const Rect& r = controller_->imageRect();
    if (!(r.size.width > 0) || !(r.size.height > 0))
        return std::nullopt;
    const double u = (p.x() - r.origin.x) / r.size.width;
    const double v = (p.y() - r.origin.y) / r.size.height;
    // The edges themselves count as on the picture.
    if (u < 0 || u > 1 || v < 0 || v > 1)
        return std::nullopt;
    return Point{u, v};
}

// The caller must have checked that there is a controller. The step is relative: 0.1 at zoom 2
// gives 2.2, before the limits apply.
void ImageCanvas::magnify(double magnification)
{
    CanvasController* c = controller_;
    const double zoom = std::clamp(c->zoom() * (1 + magnification), CanvasController::minimumZoom,
                                   CanvasController::maximumZoom);
    c->setZoom(zoom);
    // `publish` leaves the controller's centre alone at zoom 1, so an old pan position is cleared
    // here; otherwise the next zoom would start from it.
    if (zoom == 1)
        c->setCenter({0.5, 0.5});
}

bool ImageCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture && interactive_ && controller_) {
            magnify(gesture->value());
            event->accept();
            return true;
        }
    }
    // The new screen may have another pixel ratio even when its colour space is the same, so a
    // repaint is requested in both cases. The event still goes on to `QWidget`.
    if (event->type() == QEvent::ScreenChangeInternal) {
        setOutputColorSpace(screenColorSpace(screen()));
        update();
    }
    return QWidget::event(event);
}

void ImageCanvas::wheelEvent(QWheelEvent* event)
{
    CanvasController* c = controller_;
    if (!interactive_ || !c) {
        // Lets a parent widget handle the wheel instead.
        event->ignore();
        return;
    }
    const bool precise = !event->pixelDelta().isNull();
    const bool zoomModifier = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    // Precise deltas are in points, wheel deltas in steps (120 eighths of a degree each).
    const QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    // A stepped wheel zooms with or without a modifier; precise scrolling zooms only with one and
    // pans otherwise.
    if (zoomModifier || !precise) {
        // Some platforms turn an Alt wheel into a horizontal one.
        const double dy = (delta.y() == 0 && (event->modifiers() & Qt::AltModifier)) ? delta.x() : delta.y();
        // One wheel step and 10 precise points both change the zoom by a tenth. A large backward
        // delta can make the factor negative, such as -150 points giving -0.5; the clamp then
        // yields the minimum zoom.
        const double k = precise ? 0.01 : 0.1;
        c->setZoom(std::clamp(c->zoom() * (1 + dy * k), CanvasController::minimumZoom, CanvasController::maximumZoom));
    } else if (c->zoom() > 1 && c->imageRect().size.width > 0) {
        const Rect& r = c->imageRect();
        // The centre moves against the scroll, so the picture follows it: 40 points over a picture
        // 800 points wide move the centre from 0.5 to 0.45.
        c->setCenter({clamp01(c->center().x - delta.x() / r.size.width),
                      clamp01(c->center().y - delta.y() / r.size.height)});
    }
    event->accept();
}

void ImageCanvas::mousePressEvent(QMouseEvent* event)
{
    CanvasController* c = controller_;
    // Only the primary button picks, pans and zooms; other buttons take the normal handling.
    if (!interactive_ || !c || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (picking_) {
        if (const auto point = photoPoint(event->position()))
            emit picked(*point);
        // Returns before a drag start is stored, so moving the mouse while picking does not pan.
        return;
    }
    // The start position and centre are kept for the whole drag, so each move is computed from the
    // total distance and rounding does not add up.
    dragStart_ = DragStart{event->globalPosition(), c->center()};
}

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    CanvasController* c = controller_;
    if (!interactive_ || !c || event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    // Qt delivers the second of two quick clicks as a double click in place of a press, so it must
    // pick here too or it would be lost.
    if (picking_) {
        if (const auto point = photoPoint(event->position()))
            emit picked(*point);
        return;
    }
    if (c->zoom() > smoothZoomLimit) {
        c->fit();
    } else if (const auto point = clampedPhotoPoint(event->position())) {
        // The centre is set before the zoom, so the clicked spot is already the controller's
        // centre when the scale changes. A click beside the picture uses its nearest edge.
        c->setCenter(*point);
        c->actualSize();
    }
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event)
{
    CanvasController* c = controller_;
    if (!interactive_ || !c) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (!(c->zoom() > 1) || !dragStart_ || !(c->imageRect().size.width > 0))
        return;
    const Rect& r = c->imageRect();
    // Dragging 80 points to the right over a picture 800 points wide moves the centre from 0.5 to
    // 0.4, so the picture stays under the pointer until the centre reaches a limit.
    const QPointF d = event->globalPosition() - dragStart_->location;
    // Both the view and the centre measure y downwards here.
    c->setCenter({clamp01(dragStart_->center.x - d.x() / r.size.width),
                  clamp01(dragStart_->center.y - d.y() / r.size.height)});
    // Set only once a pan really happens, so a plain click keeps its cursor.
    setCursor(Qt::ClosedHandCursor);
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Done even when the canvas is not interactive, so no drag or closed hand is left behind;
        // the cursor returns to the crosshair while picking, else to the default.
        dragStart_.reset();
        updatePickCursor();
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace kestrune
