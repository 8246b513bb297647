/*
 * Draws a slider bar and wraps it in a labelled row that can edit one value of a session's recipe.
 * FloatSlider turns the pointer and keys into raw values, reported as a drag or as single steps.
 * AdjustSlider snaps each value, shows it on the bar and in the text, and emits it again. In a
 * linked row bind() passes those signals to the link's current session, and refresh() brings
 * recipe changes back. Setting a value from code emits no edit signal, which keeps that circle
 * from feeding itself.
 */
#include "UI/Common/AdjustSlider.hpp"

#include "Imaging/EditSession.hpp"
#include "UI/Common/SessionLink.hpp"
#include "UI/Common/TextStyles.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace SliderText {

// Writes 12 as +12 and -7 as -7. Zero is handled first, because the + flag would give it a sign;
// negative zero compares equal and takes the same way.
QString signedWhole(double value)
{
    if (value == 0)
        return QStringLiteral("0");
    // asprintf ignores Qt's locale but follows the C library's, which Qt sets from the user's
    // environment; a whole number has no decimal separator, so the text is the same everywhere.
    return QString::asprintf("%+.0f", value);
}

// Cuts towards zero instead of rounding: 5.9 gives 5 and -5.9 gives -5. Infinities and NaN become
// 0 up front, since converting them to an integer is undefined.
QString whole(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    const double truncated = std::trunc(value);
    return QString::number(static_cast<long long>(truncated == 0 ? 0 : truncated));
}

QString degrees(double value) { return whole(value) + QChar(0x00B0); }

// Rounds, unlike degrees(): 49.6 reads 50% here but 49° there.
QString percent(double value) { return QString::asprintf("%.0f%%", value); }

} // namespace SliderText

// MARK: FloatSlider

namespace {

constexpr double knobDiameter = 14;
constexpr double grooveHeight = 4;
constexpr int barHeight = 18;

} // namespace

// An upper bound below the lower one is raised to it, because std::clamp requires ordered bounds.
// The value starts at the lower end until the owner sets one.
FloatSlider::FloatSlider(double lower, double upper, QWidget* parent)
    : QWidget(parent), lower_(lower), upper_(std::max(lower, upper)), value_(lower)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// A value outside the new range is pulled in without a signal: 80 becomes 50 when the range
// shrinks to 0 to 50.
void FloatSlider::setRange(double lower, double upper)
{
    lower_ = lower;
    upper_ = std::max(lower, upper);
    value_ = std::clamp(value_, lower_, upper_);
    update();
}

void FloatSlider::setValue(double value)
{
    // NaN is tested apart because std::clamp would let it through, and it would then never compare
    // equal to value_.
    const double v = std::isnan(value) ? lower_ : std::clamp(value, lower_, upper_);
    if (v == value_)
        return;
    value_ = v;
    update();
}

void FloatSlider::setTrack(std::optional<SliderTracks::Kind> track)
{
    track_ = track;
    update();
}

// The knob's centre travels between half a knob from either edge, so the knob is never cut off. At
// width 114 with a range of -100 to 100, value 0 is fraction 0.5 of 100 usable pixels, so x is 7 +
// 50 = 57. An empty range puts the knob at the left instead of dividing by zero.
QPointF FloatSlider::knobCenter(double value) const
{
    const double span = upper_ - lower_;
    const double fraction = span > 0 ? (std::clamp(value, lower_, upper_) - lower_) / span : 0;
    const double left = knobDiameter / 2;
    const double usable = std::max(0.0, width() - knobDiameter);
    return {left + fraction * usable, height() / 2.0};
}

// The inverse of knobCenter(): at width 114 and -100 to 100, x = 57 gives (57 - 7) / 100 = 0.5,
// hence 0. Positions beyond the ends clamp to the bounds, and a widget no wider than the knob
// yields the lower bound.
double FloatSlider::valueAt(double x) const
{
    const double usable = width() - knobDiameter;
    if (usable <= 0)
        return lower_;
    const double fraction = std::clamp((x - knobDiameter / 2) / usable, 0.0, 1.0);
    return lower_ + fraction * (upper_ - lower_);
}

QSize FloatSlider::sizeHint() const { return {160, barHeight}; }

QSize FloatSlider::minimumSizeHint() const { return {int(knobDiameter) * 3, barHeight}; }

void FloatSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(0.45);

    const double midY = height() / 2.0;
    const QRectF groove(2, midY - grooveHeight / 2, std::max(0.0, width() - 4.0), grooveHeight);
    const QPointF knob = knobCenter(value_);
    // A coloured track is drawn whole; only the plain groove gets a highlighted part, which runs
    // from the left end to the knob's centre.
    if (track_) {
        SliderTracks::paint(painter, groove, *track_);
    } else {
        QPainterPath path;
        path.addRoundedRect(groove, grooveHeight / 2, grooveHeight / 2);
        QColor base = pal.color(QPalette::WindowText);
        base.setAlphaF(0.15f);
        painter.fillPath(path, base);
        QRectF filled = groove;
        filled.setRight(knob.x());
        QPainterPath fill;
        fill.addRoundedRect(filled, grooveHeight / 2, grooveHeight / 2);
        painter.fillPath(fill, pal.color(QPalette::Highlight));
    }

    const QRectF knobRect(knob.x() - knobDiameter / 2, knob.y() - knobDiameter / 2, knobDiameter, knobDiameter);
    QColor shadow(0, 0, 0, 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shadow);
    painter.drawEllipse(knobRect.translated(0, 0.75));
    QColor border = pal.color(QPalette::WindowText);
    border.setAlphaF(hasFocus() ? 0.55f : 0.25f);
    painter.setPen(QPen(hasFocus() ? pal.color(QPalette::Highlight) : border, hasFocus() ? 1.5 : 0.75));
    painter.setBrush(QColor(252, 252, 252));
    // The inset of half a pixel keeps most of the outline inside the knob's own circle.
    painter.drawEllipse(knobRect.adjusted(0.5, 0.5, -0.5, -0.5));
}

void FloatSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        event->ignore();
        return;
    }
    event->accept();
    const double x = event->position().x();
    const QPointF knob = knobCenter(value_);
    // A press on the knob grabs it where it was hit; elsewhere the knob jumps under the pointer.
    const bool onKnob = std::abs(x - knob.x()) <= knobDiameter / 2;
    // Keeps the knob from jumping when grabbed off centre. With the knob at 57 and a press at 60
    // the offset is 3, so a move to 70 is read as position 67.
    grabOffset_ = onKnob ? x - knob.x() : 0;
    dragging_ = true;
    emit dragStarted();
    if (!onKnob)
        dragTo(x);
    // Back at the press position the value is the one it had then, exactly: a press and release
    // in place, or a drag back to where it began, changes nothing.
    anchorX_ = x;
    // Read after the press has been handled: an owner answering dragged with setValue() may have
    // adjusted value_, and that adjusted value is the one to return to.
    anchorValue_ = value_;
}

void FloatSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    dragTo(event->position().x());
}

void FloatSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging_) {
        event->ignore();
        return;
    }
    event->accept();
    // The release position is applied while the drag is still open, so a last change is reported
    // before dragEnded.
    dragTo(event->position().x());
    dragging_ = false;
    emit dragEnded();
}

// Emits only when the value differs from the one shown. value_ is stored before the signal, so an
// owner that calls setValue() in reply, as AdjustSlider does when snapping, has the last word.
void FloatSlider::dragTo(double x)
{
    const double v = x == anchorX_ ? anchorValue_ : valueAt(x - grabOffset_);
    if (v == value_)
        return;
    value_ = v;
    update();
    emit dragged(v);
}

// Arrows move by a hundredth of the range and the page keys by a tenth: 2 and 20 on a range of
// -100 to 100. Each press that changes the value is reported as stepped, an edit complete in
// itself with no drag around it. During a drag keys go to the base class, so the two kinds of edit
// do not mix.
void FloatSlider::keyPressEvent(QKeyEvent* event)
{
    const double span = upper_ - lower_;
    std::optional<double> next;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: next = value_ - span * 0.01; break;
    case Qt::Key_Right:
    case Qt::Key_Up: next = value_ + span * 0.01; break;
    case Qt::Key_PageDown: next = value_ - span * 0.1; break;
    case Qt::Key_PageUp: next = value_ + span * 0.1; break;
    case Qt::Key_Home: next = lower_; break;
    case Qt::Key_End: next = upper_; break;
    default: break;
    }
    if (!next || dragging_ || !isEnabled()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when the value is already at its end, so a held arrow key does not pass on to
    // the parent there.
    event->accept();
    const double v = std::clamp(*next, lower_, upper_);
    if (v == value_)
        return;
    value_ = v;
    update();
    emit stepped(v);
}

void FloatSlider::wheelEvent(QWheelEvent* event)
{
    // The wheel scrolls the view that holds the slider; it never edits a value.
    event->ignore();
}

// Ends a drag without a release and does nothing when none is open. Clearing dragging_ first means
// a nested call emits no second dragEnded, and later moves of a button still held are ignored.
void FloatSlider::endDrag()
{
    if (!dragging_)
        return;
    dragging_ = false;
    emit dragEnded();
}

void FloatSlider::hideEvent(QHideEvent* event)
{
    // A drag whose release never comes (the slider hidden under the pointer, say) ends here, so
    // the owner's drag does not stay open.
    endDrag();
    QWidget::hideEvent(event);
}

// MARK: AdjustSlider

AdjustSlider::AdjustSlider(const QString& title, double lower, double upper, double defaultValue, SliderFormat format,
                           std::optional<SliderTracks::Kind> track, QWidget* parent)
    : QWidget(parent), title_(title), lower_(lower), upper_(upper), defaultValue_(defaultValue),
      format_(std::move(format))
{
    build(track);
    display(defaultValue_);
}

AdjustSlider::AdjustSlider(EditSession& session, RecipeChanges::Slider slider, SliderFormat format,
                           std::optional<SliderTracks::Kind> track, QWidget* parent)
    : AdjustSlider(*new SessionLink(session), std::move(slider), std::move(format), track, parent)
{
    // The row's own link, bound to this one session for the row's life.
    link_->setParent(this);
}

// The link is not owned here. build() must come first, since bind() connects the bar and refresh()
// writes to the labels it creates.
AdjustSlider::AdjustSlider(SessionLink& link, RecipeChanges::Slider slider, SliderFormat format,
                           std::optional<SliderTracks::Kind> track, QWidget* parent)
    : QWidget(parent), title_(slider.title), lower_(slider.lower), upper_(slider.upper),
      defaultValue_(slider.defaultValue), format_(std::move(format)), link_(&link), slider_(std::move(slider))
{
    build(track);
    bind();
    refresh();
}

EditSession* AdjustSlider::session() const { return link_ ? link_->session() : nullptr; }

void AdjustSlider::build(std::optional<SliderTracks::Kind> track)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    titleLabel_ = new QLabel(title_, this);
    valueLabel_ = new QLabel(this);
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QFont callout = textFont(TextStyle::callout, font());
    titleLabel_->setFont(callout);
    valueLabel_->setFont(callout);
    // Labels do not act on double clicks themselves; the filter routes them to eventFilter(),
    // which resets the value.
    titleLabel_->installEventFilter(this);
    valueLabel_->installEventFilter(this);
    header->addWidget(titleLabel_);
    header->addStretch(1);
    header->addWidget(valueLabel_);
    column->addLayout(header);

    bar_ = new FloatSlider(lower_, upper_, this);
    bar_->setTrack(track);
    bar_->setAccessibleName(title_);
    column->addWidget(bar_);

    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(bar_, &FloatSlider::dragged, this, [this](double v) {
        const double snappedValue = RecipeChanges::snapped(v, defaultValue_, lower_, upper_);
        // Moves the knob from the raw to the snapped value before anyone is told, so listeners
        // that read value() find the same number they receive.
        display(snappedValue);
        emit dragged(snappedValue);
    });
    connect(bar_, &FloatSlider::dragEnded, this, &AdjustSlider::dragEnded);
    connect(bar_, &FloatSlider::stepped, this, [this](double v) {
        const double snappedValue = RecipeChanges::snapped(v, defaultValue_, lower_, upper_);
        display(snappedValue);
        emit stepped(snappedValue);
    });
}

// Listens to the row's own signals and not the bar's, so the session receives snapped values. The
// session is looked up at each signal because the link can change it; with none, the edit is
// dropped.
void AdjustSlider::bind()
{
    SessionLink* link = link_.data();
    connect(link, &SessionLink::recipeChanged, this, &AdjustSlider::refresh);
    // A drag under way when the link moves ends on the session it began on, as when the row is
    // hidden; the next press starts on the new session.
    connect(link, &SessionLink::sessionAboutToChange, bar_, &FloatSlider::endDrag);
    connect(this, &AdjustSlider::dragged, this, [this](double v) {
        if (EditSession* s = session())
            s->slide(slider_, v);
    });
    connect(this, &AdjustSlider::dragEnded, this, [this] {
        if (EditSession* s = session())
            s->endSlide(slider_);
    });
    connect(this, &AdjustSlider::stepped, this, [this](double v) {
        // A step is applied as one edit under the slider's title, whereas a drag is a run of
        // slide() calls closed by endSlide().
        if (EditSession* s = session())
            s->apply(slider_.title, [this, v](EditRecipe& r) { RecipeChanges::setValue(slider_, r, v); });
    });
}

double AdjustSlider::value() const { return bar_->value(); }

void AdjustSlider::setValue(double value) { display(value); }

// The bar goes first because the text is made from its value, which is already clamped to the
// range.
void AdjustSlider::display(double value)
{
    bar_->setValue(value);
    updateTexts();
}

QString AdjustSlider::format(double value) const { return format_ ? format_(value) : SliderText::signedWhole(value); }

QString AdjustSlider::valueText() const { return valueLabel_->text(); }

void AdjustSlider::updateTexts()
{
    const double v = bar_->value();
    const QString text = format(v);
    if (valueLabel_->text() != text)
        valueLabel_->setText(text);
    setAccessibleDescription(text);
    const bool atDefault = v == defaultValue_;
    // shownAtDefault_ is empty until the colours are first set, and an empty optional equals
    // neither true nor false, so the first call always colours the labels. Later calls skip the
    // palette work unless the value arrives at or leaves the default.
    if (shownAtDefault_ == atDefault)
        return;
    shownAtDefault_ = atDefault;
    const auto colour = [this](QLabel* label, LabelColor level) {
        QPalette pal = label->palette();
        // Derived from the row's palette, not the label's, which already carries the colour set
        // last time.
        pal.setColor(QPalette::WindowText, labelColor(level, palette()));
        label->setPalette(pal);
    };
    colour(titleLabel_, atDefault ? LabelColor::secondary : LabelColor::primary);
    colour(valueLabel_, atDefault ? LabelColor::tertiary : LabelColor::secondary);
}

// Only slider_ is replaced. The title label, the bar's range and defaultValue_ stay as built, so
// the new slider has to share them.
void AdjustSlider::setSlider(RecipeChanges::Slider slider)
{
    slider_ = std::move(slider);
    refresh();
}

// Reads the recipe and emits no edit signal, so it can answer recipeChanged without causing
// another edit. Without a session the last value stays on show.
void AdjustSlider::refresh()
{
    if (EditSession* s = session())
        display(RecipeChanges::value(slider_, s->recipe()));
    else
        updateTexts();
}

// Does nothing at the default. The bar is not moved here: a linked row is redrawn through
// recipeChanged, and an unlinked one relies on its owner answering resetRequested with setValue().
void AdjustSlider::reset()
{
    if (bar_->value() == defaultValue_)
        return;
    emit resetRequested();
    if (EditSession* s = session())
        s->resetSlider(slider_);
}

bool AdjustSlider::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == titleLabel_ || watched == valueLabel_) && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && isEnabled()) {
            reset();
            // Returning true stops the double click here; other events go on to the label as
            // usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AdjustSlider::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The label colours derive from the row's palette; a theme change derives them again.
    if (event->type() == QEvent::PaletteChange && titleLabel_) {
        // Emptying the record gets updateTexts() past its early return although the value has not
        // changed. The label check above covers a palette change that comes before build() has
        // run.
        shownAtDefault_.reset();
        updateTexts();
    }
}

} // namespace kestrune
