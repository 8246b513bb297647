// The slider row of the inspector: a title, the value as text and a painted slider over a
// floating-point range. `FloatSlider` is the bare slider (track and knob), which other views use
// on their own; `AdjustSlider` is the labelled row, either plain (the owner takes its signals) or
// bound to one field of an open edit session's recipe, which it then reads and changes itself.
#pragma once

#include "Imaging/RecipeChanges.hpp"
#include "UI/Common/SliderTracks.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace kestrune {

class EditSession;
class SessionLink;

/// The text of a slider value.
using SliderFormat = std::function<QString(double)>;

namespace SliderText {

/// "0" for exactly 0, else the value with its sign and no decimals ("%+.0f" in the C locale):
/// 12.4 reads "+12", −3.6 "-4", 0.3 "+0", −0.3 "-0".
QString signedWhole(double value);
/// The value truncated toward zero, without a sign when positive: 37.8 reads "37", −0.4 "0".
QString whole(double value);
/// The whole number and a degree sign: 360 reads "360°".
QString degrees(double value);
/// The value rounded to a whole number and a percent sign: 100 reads "100%".
QString percent(double value);

} // namespace SliderText

/// A horizontal slider over a closed floating-point range, continuous, painted as a thin groove
/// (or a coloured track) with a round knob. A press on the groove moves the knob there and starts
/// a drag; a press on the knob grabs it where it was hit. Arrow keys step 1 % of the range, Page
/// Up and Page Down 10 %, Home and End go to the bounds. It never takes wheel events, so a wheel
/// over it scrolls whatever holds it. Showing a value (`setValue`) emits nothing.
class FloatSlider : public QWidget {
    Q_OBJECT

public:
    explicit FloatSlider(double lower = 0, double upper = 1, QWidget* parent = nullptr);

    double lower() const { return lower_; }
    double upper() const { return upper_; }
    void setRange(double lower, double upper);
    double value() const { return value_; }
    /// Shows `value` (clamped to the range); emits nothing.
    void setValue(double value);
    /// The coloured background painted in place of the groove, or none.
    void setTrack(std::optional<SliderTracks::Kind> track);
    std::optional<SliderTracks::Kind> track() const { return track_; }
    bool isDragging() const { return dragging_; }
    /// Ends a drag under way where the knob is, as a release would: `dragEnded`. Hiding the
    /// slider does the same.
    void endDrag();

    /// The knob's centre for a value, in widget coordinates.
    QPointF knobCenter(double value) const;
    /// The value under a horizontal position.
    double valueAt(double x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    /// A press started a drag.
    void dragStarted();
    /// The value a drag moved to (already shown); emitted only when it changed.
    void dragged(double value);
    /// The press of a drag was released.
    void dragEnded();
    /// A key press changed the value to `value` (already shown): one discrete change.
    void stepped(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void dragTo(double x);

    double lower_;
    double upper_;
    double value_;
    std::optional<SliderTracks::Kind> track_;
    bool dragging_ = false;
    double grabOffset_ = 0;
    double anchorX_ = 0;
    double anchorValue_ = 0;
};

/// The labelled slider row: the title and the value text above the slider. The title reads in
/// the primary colour and the value in the secondary one while the value differs from the
/// default (exactly); at the default both are dimmed a level. Dragged values snap to the default
/// when closer than 0.6 % of the range. A double-click on the title or the value text resets.
///
/// Plain, the row only shows what the owner sets with `setValue` and reports through its
/// signals. Bound to a session, it shows the slider's recipe field, following `recipeChanged`,
/// and changes it: drags through `EditSession::slide` and `endSlide` (one undo step named after
/// the title), key steps through `EditSession::apply` (one step each), the reset through
/// `EditSession::resetSlider`. Bound through a `SessionLink`, it follows whichever session the
/// link holds; a drag under way when the link moves ends on the session it began on.
class AdjustSlider : public QWidget {
    Q_OBJECT

public:
    /// A plain row.
    AdjustSlider(const QString& title, double lower, double upper, double defaultValue, SliderFormat format = {},
                 std::optional<SliderTracks::Kind> track = std::nullopt, QWidget* parent = nullptr);
    /// A row bound to `slider`'s field of the session's recipe; its title, range and default are
    /// the slider's.
    AdjustSlider(EditSession& session, RecipeChanges::Slider slider, SliderFormat format = {},
                 std::optional<SliderTracks::Kind> track = std::nullopt, QWidget* parent = nullptr);
    /// A row bound to `slider`'s field of the recipe of the session `link` holds.
    AdjustSlider(SessionLink& link, RecipeChanges::Slider slider, SliderFormat format = {},
                 std::optional<SliderTracks::Kind> track = std::nullopt, QWidget* parent = nullptr);

    QString title() const { return title_; }
    double defaultValue() const { return defaultValue_; }
    double value() const;
    /// Shows a value (plain rows; a bound row shows its field); emits nothing.
    void setValue(double value);
    /// The value text as shown.
    QString valueText() const;
    /// The text of a value under this row's format.
    QString format(double value) const;

    /// A bound row's slider; replacing it (another band's field, say) shows the new field.
    const RecipeChanges::Slider& slider() const { return slider_; }
    void setSlider(RecipeChanges::Slider slider);
    /// Reads the bound field again, for a format or getter that depends on other state.
    void refresh();

    /// Back to the default: nothing at the default; else `resetRequested` and, bound, one undo
    /// step "Reset " and the title.
    void reset();

    FloatSlider* bar() const { return bar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* valueLabel() const { return valueLabel_; }

signals:
    /// A drag moved to `value`, snapped.
    void dragged(double value);
    /// A drag ended.
    void dragEnded();
    /// A key press changed the value to `value`, snapped.
    void stepped(double value);
    /// A double-click asked for the default.
    void resetRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build(std::optional<SliderTracks::Kind> track);
    void bind();
    void display(double value);
    void updateTexts();
    EditSession* session() const;

    QString title_;
    double lower_;
    double upper_;
    double defaultValue_;
    SliderFormat format_;
    /// A bound row's link (its own for a row bound to one session); none for a plain row.
    QPointer<SessionLink> link_;
    RecipeChanges::Slider slider_;
    FloatSlider* bar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    std::optional<bool> shownAtDefault_;
};

} // namespace kestrune
