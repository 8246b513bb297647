// The colour highlight section's controls: the colour wheel with its brightness slider, the
// target colour's swatch and name, "Pick from Photo", and while a highlight exists the matching
// picker and the "Highlight" and "Dim the Rest" sliders. `makeHighlightSection` puts them in
// their collapsible section.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>

class QLabel;

namespace kestrune {

class AdjustSlider;
class ColorWheel;
class EditSession;
class SegmentedPicker;
class SessionLink;

/// "Pick from Photo": shows the first of its three forms that fits its width (the eyedropper
/// with the text, the text alone, the eyedropper alone).
class PickFromPhotoButton : public QToolButton {
    Q_OBJECT

public:
    explicit PickFromPhotoButton(QWidget* parent = nullptr);

    /// The size of each form.
    QSize formSize(Qt::ToolButtonStyle form) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class HighlightSection : public QWidget {
    Q_OBJECT

public:
    explicit HighlightSection(EditSession& session, QWidget* parent = nullptr);
    /// The controls of whichever session `link` holds; a wheel drag under way when the link
    /// moves ends on the session it began on.
    explicit HighlightSection(SessionLink& link, QWidget* parent = nullptr);

    ColorWheel* wheel() const { return wheel_; }
    QWidget* swatch() const { return swatch_; }
    QLabel* colorName() const { return name_; }
    PickFromPhotoButton* pickButton() const { return pick_; }
    /// The picker and the sliders: shown only while a highlight exists.
    QWidget* amounts() const { return amounts_; }
    SegmentedPicker* exactPicker() const { return exact_; }
    AdjustSlider* highlightSlider() const { return highlight_; }
    AdjustSlider* dimSlider() const { return dim_; }

private:
    void update();
    EditSession* session() const;

    QPointer<SessionLink> link_;
    ColorWheel* wheel_ = nullptr;
    QWidget* swatch_ = nullptr;
    QLabel* name_ = nullptr;
    PickFromPhotoButton* pick_ = nullptr;
    QWidget* amounts_ = nullptr;
    SegmentedPicker* exact_ = nullptr;
    AdjustSlider* highlight_ = nullptr;
    AdjustSlider* dim_ = nullptr;
};

} // namespace kestrune
