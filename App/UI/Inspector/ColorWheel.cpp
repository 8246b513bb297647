/*
 * Lets the user pick a colour on a hue and saturation disc with a brightness slider below it.
 * Gestures on either part compute a new colour from the current one and emit it through change,
 * and done marks the end of an edit. The wheel does not store what it emits: the colour it shows
 * is replaced in setColor(), so the receiver has to pass the new value back for the marker and
 * slider to follow. HSV is derived afresh from the stored RGB each time, for painting as well as
 * for input.
 */
#include "UI/Inspector/ColorWheel.hpp"

#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/TextStyles.hpp"
#include "UI/Inspector/ColorName.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QConicalGradient>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {

namespace {

constexpr double twoPi = 2 * std::numbers::pi;
constexpr double markerDiameter = 14;

QColor opaque(const ColorWheel::Color& c)
{
    return QColor::fromRgbF(std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f));
}

// The disc as one adjustable accessibility element: its name, its colour as the value, and the
// increase and decrease actions stepping the hue.
class DiscAccessible : public QAccessibleWidget {
public:
    explicit DiscAccessible(ColorWheelDisc* disc) : QAccessibleWidget(disc, QAccessible::Dial) {}

    QString text(QAccessible::Text t) const override
    {
        // The cast holds because discAccessible() creates this interface for ColorWheelDisc
        // objects only.
        auto* disc = static_cast<ColorWheelDisc*>(widget());
        switch (t) {
        case QAccessible::Name: return ColorWheel::tr("Color wheel");
        case QAccessible::Value: return disc->valueText();
        default: return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override
    {
        // The steps belong to the wheel, which is the disc's parent. They go through the same
        // step() as the arrow keys, so each action is a finished edit.
        auto* wheel = qobject_cast<ColorWheel*>(widget()->parentWidget());
        if (wheel && name == increaseAction())
            wheel->step(1);
        else if (wheel && name == decreaseAction())
            wheel->step(-1);
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* discAccessible(const QString&, QObject* object)
{
    // Qt offers the factory objects of other classes too; null leaves those to the other
    // factories.
    if (auto* disc = qobject_cast<ColorWheelDisc*>(object))
        return new DiscAccessible(disc);
    return nullptr;
}

} // namespace

// MARK: HSV

ColorWheel::HSV::HSV(const Color& c)
{
    // For (0.2, 0.4, 0.8) the largest channel is blue and the spread 0.6, so the sextant position
    // is -0.2 / 0.6 + 4 = 3.67. That gives hue 0.61, saturation 0.75 and value 0.8.
    const double r = c[0], g = c[1], b = c[2];
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double d = mx - mn;
    // Without a spread between the channels there is no hue, and dividing by it would fail, so
    // greys get hue 0.
    if (d <= 0.000001) {
        h = 0;
    } else {
        double hp;
        if (mx == r)
            hp = (g - b) / d;
        else if (mx == g)
            hp = (b - r) / d + 2;
        else
            hp = (r - g) / d + 4;
        // Reds that lean to blue come out negative; adding a turn and dropping the whole part
        // brings them into range. For (1, 0, 0.5) the position -0.5 becomes hue 0.917.
        const double turned = hp / 6 + 1;
        h = turned - std::floor(turned);
    }
    s = mx > 0 ? d / mx : 0;
    v = mx;
}

ColorWheel::Color ColorWheel::HSV::rgb() const
{
    // Computes a channel from its offset on the six-part hue circle, without branching by sextant.
    // For hue 0 at full saturation and value, offsets 5, 3 and 1 give 1, 0 and 0, which is red.
    const auto channel = [this](double n) {
        const double k = std::fmod(n + 6 * h, 6.0);
        return static_cast<float>(v - v * s * std::clamp(std::min(k, 4 - k), 0.0, 1.0));
    };
    return {channel(5), channel(3), channel(1)};
}

// No colour is treated as white, so the first drag or step starts at full brightness.
ColorWheel::HSV ColorWheel::state(const std::optional<Color>& color) { return color ? HSV(*color) : HSV(0, 0, 1); }

ColorWheel::HSV ColorWheel::dragged(const HSV& current, double dx, double dy, double r)
{
    // The vertical distance grows downwards, so hues run clockwise as they are painted. With a
    // radius of 100, a point 50 straight below the centre gives hue 0.25 and saturation 0.5.
    double hue = std::atan2(dy, dx) / twoPi;
    if (hue < 0)
        hue += 1;
    const double saturation = r > 0 ? std::min(1.0, std::hypot(dx, dy) / r) : 1.0;
    // Value is raised to at least 0.2. At 0 every hue would turn into the same black, and a drag
    // from black would show nothing.
    return {hue, saturation, std::max(0.2, current.v)};
}

ColorWheel::HSV ColorWheel::stepped(const HSV& current, int direction)
{
    // A step is a 24th of a turn, or 15 degrees, and wraps at both ends: one step back from 0
    // gives 23/24.
    double hue = current.h + (direction >= 0 ? 1.0 : -1.0) / 24;
    hue -= std::floor(hue);
    // Subtracting the floor of a tiny negative number can round up to exactly 1, which is the same
    // hue as 0.
    if (hue >= 1)
        hue = 0;
    // Saturation is raised to at least 0.6, since on white or grey a change of hue alone would not
    // be visible.
    return {hue, std::max(0.6, current.s), current.v};
}

// MARK: The wheel

ColorWheel::ColorWheel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    disc_ = new ColorWheelDisc(*this);
    layout->addWidget(disc_, 1);
    brightness_ = new FloatSlider(0, 1, this);
    brightness_->setToolTip(tr("Brightness"));
    brightness_->setAccessibleName(tr("Brightness"));
    layout->addWidget(brightness_);
    connect(brightness_, &FloatSlider::dragged, this, &ColorWheel::brightnessMoved);
    connect(brightness_, &FloatSlider::dragEnded, this, [this] { emit done(); });
    // A key step is a whole edit of its own.
    connect(brightness_, &FloatSlider::stepped, this, [this](double value) {
        brightnessMoved(value);
        emit done();
    });
    setColor(std::nullopt);
}

void ColorWheel::setColor(const std::optional<Color>& color)
{
    color_ = color;
    brightness_->setEnabled(color.has_value());
    brightness_->setValue(state(color).v);
    disc_->update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(disc_, disc_->valueText());
        QAccessible::updateAccessibility(&event);
    }
}

void ColorWheel::brightnessMoved(double value)
{
    if (!color_)
        return;
    const HSV now = state(color_);
    emit change(HSV(now.h, now.s, value).rgb());
}

void ColorWheel::step(int direction)
{
    // Works without a colour too: a step forward from none gives hue 1/24, saturation 0.6 and full
    // value.
    emit change(stepped(state(color_), direction).rgb());
    emit done();
}

void ColorWheel::endDrag()
{
    disc_->endDrag();
    brightness_->endDrag();
}

// MARK: The disc

ColorWheelDisc::ColorWheelDisc(ColorWheel& wheel) : QWidget(&wheel), wheel_(wheel)
{
    // The static initialiser runs once, when the first disc is made, so further wheels do not
    // install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(discAccessible);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(ColorWheel::tr("Color wheel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QPointF ColorWheelDisc::centre() const { return {width() / 2.0, height() / 2.0}; }

double ColorWheelDisc::radius() const { return std::min(width(), height()) / 2.0; }

QString ColorWheelDisc::valueText() const
{
    return wheel_.color() ? ColorName::of(*wheel_.color()) : ColorWheel::tr("No color");
}

const QImage& ColorWheelDisc::hueDisc(int diameter, double ratio)
{
    const int pixels = std::max(1, static_cast<int>(std::ceil(diameter * ratio)));
    // One rendering is kept and reused until the pixel size or the ratio changes. The returned
    // reference shows the new image after such a call, so it should not be kept across calls.
    if (disc_.width() == pixels && disc_.devicePixelRatio() == ratio)
        return disc_;
    disc_ = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    disc_.fill(Qt::transparent);
    QPainter painter(&disc_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(pixels / 2.0, pixels / 2.0);
    const double r = pixels / 2.0;
    // Qt's conical gradient turns counter-clockwise on screen; placing hue i/24 at 1 − i/24 runs
    // the hues clockwise, red at three o'clock and hue 0.25 below the centre.
    QConicalGradient hues(c, 0);
    // The 25th stop repeats hue 0, which closes the circle without a seam at three o'clock.
    for (int i = 0; i <= 24; ++i)
        hues.setColorAt(1 - i / 24.0, QColor::fromHsvF(static_cast<float>(i % 24) / 24, 1, 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(hues);
    painter.drawEllipse(c, r, r);
    // White fades from opaque at the centre to clear at the rim, so saturation grows with the
    // distance, as dragged() computes it.
    QRadialGradient white(c, r);
    white.setColorAt(0, QColor(255, 255, 255, 255));
    white.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(white);
    painter.drawEllipse(c, r, r);
    painter.end();
    // Set after painting, since the code above works in raw pixels; from here on the image
    // measures itself in logical units.
    disc_.setDevicePixelRatio(ratio);
    return disc_;
}

void ColorWheelDisc::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = centre();
    const double r = radius();
    if (r <= 0)
        return;
    const ColorWheel::HSV hsv = ColorWheel::state(wheel_.color());
    const QImage& image = hueDisc(static_cast<int>(std::floor(2 * r)), devicePixelRatioF());
    const double side = image.width() / image.devicePixelRatio();
    painter.drawImage(QPointF(c.x() - side / 2, c.y() - side / 2), image);

    painter.setPen(Qt::NoPen);
    // Darkens the disc as brightness falls, but by no more than 0.75, so the hues can still be
    // told apart at value 0. At 0.2 the black has an opacity of 0.6.
    painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>((1 - hsv.v) * 0.75)));
    painter.drawEllipse(c, r, r);

    QColor rim = hasFocus() ? palette().color(QPalette::Highlight) : labelColor(LabelColor::primary, palette());
    if (!hasFocus())
        rim.setAlphaF(0.12f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(rim, hasFocus() ? 2 : 1));
    // Half the pen's width, which keeps the rim's outer edge on the circle.
    const double inset = hasFocus() ? 1 : 0.5;
    painter.drawEllipse(c, r - inset, r - inset);

    if (!wheel_.color())
        return;
    // The inverse of dragged(): hue 0.25 and saturation 0.5 land half a radius below the centre,
    // where the pointer would have picked them.
    const QPointF at(c.x() + r * hsv.s * std::cos(twoPi * hsv.h), c.y() + r * hsv.s * std::sin(twoPi * hsv.h));
    // The shadow: black at 0.45 fading out over 1.5 points, half a point down.
    const double m = markerDiameter / 2;
    QRadialGradient shadow(at + QPointF(0, 0.5), m + 1.5);
    shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.45f));
    shadow.setColorAt(m / (m + 1.5), QColor::fromRgbF(0, 0, 0, 0.45f));
    shadow.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(at + QPointF(0, 0.5), m + 1.5, m + 1.5);
    painter.setBrush(opaque(hsv.rgb()));
    painter.setPen(QPen(Qt::white, 2));
    // The two-point outline reaches one point beyond this radius, which brings the marker to its
    // full diameter.
    painter.drawEllipse(at, m - 1, m - 1);
}

void ColorWheelDisc::mousePressEvent(QMouseEvent* event)
{
    const QPointF d = event->position() - centre();
    // Presses in the widget's corners, outside the circle, are ignored and passed on to the
    // parent. Once a drag has begun the pointer may leave the circle, and saturation then stays at
    // 1.
    if (event->button() != Qt::LeftButton || pressed_ || std::hypot(d.x(), d.y()) > radius()) {
        event->ignore();
        return;
    }
    pressed_ = true;
    dragTo(event->position());
    event->accept();
}

void ColorWheelDisc::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_) {
        event->ignore();
        return;
    }
    dragTo(event->position());
    event->accept();
}

void ColorWheelDisc::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Cleared before the signal, so that a receiver which hides the disc does not cause a second
    // done through endDrag().
    pressed_ = false;
    emit wheel_.done();
    event->accept();
}

void ColorWheelDisc::hideEvent(QHideEvent* event)
{
    // A drag whose release will not arrive still ends.
    endDrag();
    QWidget::hideEvent(event);
}

void ColorWheelDisc::endDrag()
{
    // Without a drag this does nothing, so hiding the disc and ending the drag from the wheel may
    // both happen without done being sent twice.
    if (!pressed_)
        return;
    pressed_ = false;
    emit wheel_.done();
}

void ColorWheelDisc::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: wheel_.step(1); break;
    case Qt::Key_Down:
    case Qt::Key_Left: wheel_.step(-1); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void ColorWheelDisc::dragTo(const QPointF& location)
{
    const QPointF d = location - centre();
    // Hue and saturation come from the pointer alone; the current colour contributes just its
    // brightness.
    emit wheel_.change(ColorWheel::dragged(ColorWheel::state(wheel_.color()), d.x(), d.y(), radius()).rgb());
}

} // namespace kestrune
