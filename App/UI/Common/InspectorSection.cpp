/*
 * Builds a header row over one content widget and keeps the content's visibility, the chevron and
 * the stored setting in step with a single expanded flag. A header click goes through toggle to
 * setExpanded, which stores the flag and then either jumps to the end state or runs an animation.
 * Each animation value reaches applyProgress, which turns the chevron and limits the content's
 * height; finishAnimation then lifts the limit and settles visibility. The chevron's angle doubles
 * as the record of how far the animation has come.
 */
#include "UI/Common/InspectorSection.hpp"

#include "UI/Common/Symbols.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kestrune {

namespace {

constexpr int animationMilliseconds = 180;

// The chevron: a small right-pointing angle, turned a quarter clockwise while expanded.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(12, 12);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setAngle(double degrees)
    {
        if (angle_ == degrees)
            return;
        angle_ = degrees;
        update();
    }
    double angle() const { return angle_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves the origin to the centre so that the angle turns in place; at 90 degrees the tip
        // at (2.2, 0) lands at (0, 2.2), pointing down.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        QPen pen(labelColor(LabelColor::secondary, palette()), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath path;
        path.moveTo(-1.8, -3.8);
        path.lineTo(2.2, 0);
        path.lineTo(-1.8, 3.8);
        painter.drawPath(path);
    }

private:
    double angle_ = 0;
};

// The accent dot of an edited section.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(6, 6);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QCoreApplication::translate("InspectorSection", "Edited"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawEllipse(QRectF(rect()));
    }
};

// The header: a flat button whose whole rectangle takes the click; chevron, title and dot sit
// in it and let the pointer through.
class HeaderButton : public QAbstractButton {
public:
    explicit HeaderButton(QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The child widgets draw themselves; the button adds only a focus ring, which a click does
        // not bring up since the focus policy is Tab alone.
        if (!hasFocus())
            return;
        QPainter painter(this);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 1));
        // The half-pixel inset centres the one-pixel line on whole pixels and keeps it inside the
        // widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
};

} // namespace

QString InspectorSection::settingsKey(const QString& id) { return QStringLiteral("inspector.") + id; }

bool InspectorSection::storedExpanded(const QString& id, bool defaultExpanded)
{
    const QVariant stored = QSettings().value(settingsKey(id));
    if (!stored.isValid())
        return defaultExpanded;
    // The flag can come back as a Boolean or, from a text settings file, as a string. The match is
    // exact, so "True" or "1" falls through to the default.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    const QString text = stored.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return defaultExpanded;
}

InspectorSection::InspectorSection(const QString& title, const QString& id, bool defaultExpanded, QWidget* parent)
    : QWidget(parent), title_(title), id_(id), expanded_(storedExpanded(id, defaultExpanded))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(14, 10, 14, 10);
    layout_->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    header_ = new HeaderButton(this);
    header_->setAccessibleName(title_);
    auto* label = new QHBoxLayout(header_);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(6);
    auto* chevron = new Chevron(header_);
    chevron_ = chevron;
    auto* titleLabel = new QLabel(title_, header_);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel->setFont(textFont(TextStyle::headline, font()));
    dot_ = new Dot(header_);
    label->addWidget(chevron_);
    label->addWidget(titleLabel);
    label->addWidget(dot_);
    label->addStretch(1);
    row->addWidget(header_, 1);

    // The reset button sits beside the header, not inside it, so pressing it does not also toggle
    // the section.
    resetButton_ = new QToolButton(this);
    resetButton_->setAutoRaise(true);
    resetButton_->setIcon(Symbols::icon(QStringLiteral("arrow.uturn.backward")));
    resetButton_->setIconSize(QSize(14, 14));
    const QString help = QCoreApplication::translate("InspectorSection", "Reset %1").arg(title_);
    resetButton_->setToolTip(help);
    resetButton_->setAccessibleName(help);
    row->addWidget(resetButton_);
    layout_->addLayout(row);

    connect(header_, &QAbstractButton::clicked, this, &InspectorSection::toggle);
    connect(resetButton_, &QToolButton::clicked, this, &InspectorSection::resetClicked);

    animation_ = new QVariantAnimation(this);
    animation_->setDuration(animationMilliseconds);
    // Ease in and out: the cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve easing(QEasingCurve::BezierSpline);
    easing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation_->setEasingCurve(easing);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyProgress(value.toDouble()); });
    connect(animation_, &QVariantAnimation::finished, this, &InspectorSection::finishAnimation);

    static_cast<Chevron*>(chevron_)->setAngle(expanded_ ? 90 : 0);
    // The size hint is the upper limit, so a collapsed section leaves spare height to its
    // surroundings.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    updateHeader();
}

void InspectorSection::setContent(QWidget* content)
{
    if (content_ == content)
        return;
    // Deletion is deferred to the event loop, so content can be replaced from within one of its
    // own signal handlers.
    if (content_)
        content_->deleteLater();
    content_ = content;
    if (!content)
        return;
    content->setParent(this);
    layout_->addWidget(content);
    content->setVisible(expanded_);
}

void InspectorSection::setEdited(bool edited)
{
    if (edited_ == edited)
        return;
    edited_ = edited;
    updateHeader();
}

void InspectorSection::setResettable(bool resettable)
{
    if (resettable_ == resettable)
        return;
    resettable_ = resettable;
    updateHeader();
}

void InspectorSection::updateHeader()
{
    dot_->setVisible(edited_);
    resetButton_->setVisible(edited_ && resettable_);
}

void InspectorSection::toggle() { setExpanded(!expanded_); }

void InspectorSection::setExpanded(bool expanded)
{
    if (expanded_ == expanded)
        return;
    // Set before the animation starts because finishAnimation takes the end state from this flag.
    expanded_ = expanded;
    QSettings().setValue(settingsKey(id_), expanded);

    animation_->stop();
    // Off screen there is nothing to animate: with the animation stopped, applyProgress only sets
    // the chevron, and finishAnimation shows or hides the content at once.
    if (!isVisible()) {
        applyProgress(expanded ? 1 : 0);
        finishAnimation();
    } else {
        const double from = static_cast<Chevron*>(chevron_)->angle() / 90.0;
        // Content about to expand becomes visible at height zero, so it does not flash at full
        // size first. When collapsing, it stays visible until finishAnimation hides it.
        if (content_ && expanded) {
            content_->setMaximumHeight(0);
            content_->setVisible(true);
        }
        animation_->setStartValue(from);
        animation_->setEndValue(expanded ? 1.0 : 0.0);
        // The time shrinks with the distance left: collapsing with the chevron at 45 degrees gives
        // a start of 0.5 and a run of 90 ms instead of 180.
        animation_->setDuration(int(animationMilliseconds * std::abs((expanded ? 1.0 : 0.0) - from)));
        animation_->start();
    }
    // Sent as soon as the flag has changed, so an animation may still be running when listeners
    // hear of it.
    emit expandedChanged(expanded);
}

void InspectorSection::applyProgress(double progress)
{
    static_cast<Chevron*>(chevron_)->setAngle(90 * progress);
    if (content_ && animation_->state() == QAbstractAnimation::Running) {
        // The full height is read again at each step, so content that changes size midway is
        // followed. A hint of 200 at progress 0.25 gives a limit of 50.
        const int full = content_->sizeHint().height();
        content_->setMaximumHeight(int(std::lround(full * progress)));
    }
}

void InspectorSection::finishAnimation()
{
    static_cast<Chevron*>(chevron_)->setAngle(expanded_ ? 90 : 0);
    if (!content_)
        return;
    // Without lifting the limit, the content would stay capped at the last animated height and
    // could not grow later.
    content_->setMaximumHeight(QWIDGETSIZE_MAX);
    content_->setVisible(expanded_);
}

} // namespace kestrune
