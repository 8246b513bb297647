// The editor's image canvas: draws the edit session's preview fitted to the view, zoomed up to 40
// times and panned over a neutral grey, publishes what it drew to the `CanvasController`, asks for
// full resolution when the picture is shown enlarged, and turns wheel, pinch, drag and clicks into
// zoom, pan and colour picks. Main thread only; it never takes keyboard focus.
//
// The preview (linear extended-range sRGB) is converted to 8-bit for the screen once per picture
// and only scaled while painting; `ImageCanvasBinding.hpp` connects a canvas to an edit session.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "Imaging/CanvasController.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"

#include <cstdint>
#include <memory>
#include <optional>

class QScreen;

namespace kestrune {

class ImageCanvas : public QWidget {
    Q_OBJECT

public:
    /// Where and how large a picture is drawn, all in screen pixels with y up unless noted.
    struct Layout {
        double fit = 0;         ///< scale of the fitted picture (zoom 1)
        double scale = 0;       ///< S: screen pixels per pixel of the shown picture
        Size drawnSize;         ///< (I_w, I_h)
        Point center;           ///< the clamped centre (cx, cy), 0...1 from the top left
        Point origin;           ///< (o_x, o_y), the picture's bottom-left corner
        double actualScale = 0; ///< screen pixels per full-resolution pixel, long edge; 0 without a full size
        double fitScale = 1;    ///< the same at zoom 1
        Rect imageRect;         ///< in view points, origin at the view's top left
        bool needsFullResolution = false; ///< S > 1.05
    };

    /// The geometry of one draw into a view of `viewWidth` × `viewHeight` screen pixels at
    /// `backingScale` screen pixels per point, for a picture of `extent` that shows `fullSize`
    /// original pixels; `insets` in points on every side. Nothing for an extent without a
    /// positive, finite size.
    static std::optional<Layout> layout(double viewWidth, double viewHeight, double backingScale, const IntRect& extent,
                                        const Size& fullSize, double zoom, const Point& center, double insets);

    /// The neutral grey for the setting "editor.neutralBackground": 1 dark, any other non-zero
    /// value light, 0 the palette's lightness (a dark window gives the dark grey). sRGB.
    static QColor backgroundColor(int setting, const QPalette& palette);
    /// The setting "editor.neutralBackground" (0 when absent or unreadable).
    static int neutralBackgroundSetting();

    /// The colour space pictures are converted to for `screen`: Display P3 only where the
    /// platform reports a wide-gamut screen, which Qt does not on Linux, so sRGB there.
    static ColorSpace screenColorSpace(const QScreen* screen);

    explicit ImageCanvas(CanvasController* controller = nullptr, QWidget* parent = nullptr);
    ~ImageCanvas() override;

    CanvasController* controller() const { return controller_; }
    void setController(CanvasController* controller);

    /// The picture to show (none: only the background) and its render generation. `prepared`
    /// may hold the same picture already converted to 8-bit sRGB (made in the background); it
    /// is used when the canvas draws in sRGB and its size matches. The screen picture is made
    /// again only when the picture object or the generation changes.
    /// `fitted` may hold that bitmap already scaled, also made in the background: it is drawn
    /// as it stands when the picture is fitted at exactly its size (see `fittedSize`).
    void setImage(std::shared_ptr<const Image> image, std::int64_t generation = 0, const QImage& prepared = {},
                  const QImage& fitted = {});
    const std::shared_ptr<const Image>& image() const { return image_; }
    /// The size of the edited picture at full resolution, in original pixels.
    void setFullSize(const Size& size);
    const Size& fullSize() const { return fullSize_; }
    /// Points kept free on every side of the fitted picture (44 while cropping).
    void setInsets(double insets);
    double insets() const { return insets_; }
    /// Gestures and clicks work only while true.
    void setInteractive(bool interactive);
    bool isInteractive() const { return interactive_; }
    /// On only while the user picks a colour: a click on the picture then emits `picked` instead
    /// of panning or zooming, and the cursor is a crosshair.
    void setPicking(bool picking);
    bool isPicking() const { return picking_; }
    /// The colour space drawn in; set from the screen at construction and on screen changes.
    void setOutputColorSpace(ColorSpace space);
    ColorSpace outputColorSpace() const { return outputSpace_; }

    /// How many times a screen picture was made from a preview (once per picture and colour
    /// space, however often it is painted).
    std::int64_t pictureConversions() const { return pictureConversions_; }
    /// The size in screen pixels the last draw scaled its picture to (fitted or smaller), or an
    /// empty size when it drew the picture enlarged or drew none.
    QSize fittedSize() const { return fittedSize_; }

    QSize sizeHint() const override { return {640, 480}; }

signals:
    /// Emitted on a later turn of the event loop after every draw at more than 1.05 screen
    /// pixels per decoded pixel; the receiver decides whether a full decode is still needed.
    void fullResolutionNeeded();
    /// A click on the picture while picking, at `point`, 0...1 from the picture's top left.
    void picked(kestrune::Point point);
    /// `fittedSize` changed; emitted on a later turn of the event loop after the draw.
    void fittedSizeChanged(QSize size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct DragStart {
        QPointF location; // global, y down
        Point center;
    };

    void copyControllerState();
    void magnify(double magnification);
    /// The picture point under `position` (view points) in 0...1, or none off the picture.
    std::optional<Point> photoPoint(const QPointF& position) const;
    /// The same with each coordinate clamped to 0...1; none without a drawn picture.
    std::optional<Point> clampedPhotoPoint(const QPointF& position) const;
    const QImage& screenPicture();
    void publish(const Layout& layout);
    void noteFittedSize(QSize size);
    void updatePickCursor();

    QPointer<CanvasController> controller_;
    QMetaObject::Connection zoomConnection_;
    QMetaObject::Connection centerConnection_;
    std::shared_ptr<const Image> image_;
    std::int64_t generation_ = 0;
    QImage prepared_;
    QImage fitted_;
    QSize fittedSize_;
    Size fullSize_;
    double zoom_ = 1;
    Point centerPoint_{0.5, 0.5};
    double insets_ = 0;
    bool interactive_ = true;
    bool picking_ = false;
    ColorSpace outputSpace_ = ColorSpace::sRGB;
    std::optional<DragStart> dragStart_;

    // The screen picture of `pictureSource_` at `pictureGeneration_`, and its copy scaled to the
    // fitted size (made once per picture and size; shrinking filters instead of sampling).
    std::shared_ptr<const Image> pictureSource_;
    std::int64_t pictureGeneration_ = -1;
    ColorSpace pictureSpace_ = ColorSpace::sRGB;
    QImage picture_;
    QImage fittedPicture_;
    std::int64_t pictureConversions_ = 0;
};

} // namespace kestrune
