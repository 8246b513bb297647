// The colour wheel of the colour highlight section: a hue and saturation disc (hue around the
// centre, clockwise from red at three o'clock; saturation outwards) with a brightness slider
// below. It shows a colour and reports the user's changes; the owner writes them and sets the
// colour it then holds.
#pragma once

#include <QImage>
#include <QWidget>

#include <array>
#include <optional>

namespace kestrune {

class ColorWheelDisc;
class FloatSlider;

class ColorWheel : public QWidget {
    Q_OBJECT

public:
    /// Red, green and blue, sRGB-encoded, 0...1.
    using Color = std::array<float, 3>;

    /// Hue (0 up to 1 for a full turn), saturation and brightness (0...1).
    struct HSV {
        double h = 0;
        double s = 0;
        double v = 0;

        HSV() = default;
        HSV(double h_, double s_, double v_) : h(h_), s(s_), v(v_) {}
        /// From an sRGB triple (arithmetic in double precision).
        explicit HSV(const Color& rgb);
        /// The sRGB triple back, in single precision.
        Color rgb() const;
    };

    /// The state the wheel works from: HSV(color), else hue 0, saturation 0, brightness 1.
    static HSV state(const std::optional<Color>& color);
    /// The colour a drag at offset `d` from the centre of a disc of radius `r` sets: the angle's
    /// hue, saturation |d| / r capped at 1, brightness raised to at least 0.2.
    static HSV dragged(const HSV& current, double dx, double dy, double r);
    /// One accessibility step (+1 or −1): the hue moved by 1/24 and wrapped into [0, 1), the
    /// saturation raised to at least 0.6, the brightness kept.
    static HSV stepped(const HSV& current, int direction);

    explicit ColorWheel(QWidget* parent = nullptr);

    const std::optional<Color>& color() const { return color_; }
    /// The colour shown, or none (no marker, full brightness, the slider disabled).
    void setColor(const std::optional<Color>& color);

    /// The disc: focusable, one accessibility element named "Color wheel".
    ColorWheelDisc* disc() const { return disc_; }
    FloatSlider* brightnessSlider() const { return brightness_; }

    /// The accessibility adjustment: a change with the stepped colour, then done.
    void step(int direction);
    /// Ends a drag of the disc or of the brightness slider under way, as a release would.
    void endDrag();

signals:
    /// The user changed the colour.
    void change(const ColorWheel::Color& color);
    /// An interaction (a drag, a slider edit, a step) ended.
    void done();

private:
    friend class ColorWheelDisc;
    void brightnessMoved(double value);

    std::optional<Color> color_;
    ColorWheelDisc* disc_ = nullptr;
    FloatSlider* brightness_ = nullptr;
};

/// The wheel's disc: paints the wheel and takes drags and the arrow keys.
class ColorWheelDisc : public QWidget {
    Q_OBJECT

public:
    explicit ColorWheelDisc(ColorWheel& wheel);

    /// The centre and radius of the disc in the widget.
    QPointF centre() const;
    double radius() const;
    /// The accessibility value: the colour's name, or "No color".
    QString valueText() const;
    /// Ends a drag under way: `done`.
    void endDrag();

    QSize sizeHint() const override { return {116, 92}; }
    QSize minimumSizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void dragTo(const QPointF& location);
    // The hue disc with its white centre, painted once per size.
    const QImage& hueDisc(int diameter, double ratio);

    ColorWheel& wheel_;
    bool pressed_ = false;
    QImage disc_;
};

} // namespace kestrune
