// The bar that floats over the bottom of the canvas while cropping: the aspect menu (twelve
// presets and "Swap Orientation"), the straighten slider with its read-out, "Rotate Left",
// "Flip Horizontal", "Reset", "Cancel" and "Done". Every change is written into the session's
// crop draft at once (which re-renders the preview) and none is an undo step; "Done" commits the
// draft as one step "Crop", "Cancel" drops it. The bar keeps no state of its own and carries no
// shortcuts (the editor maps Return and Escape); its controls take focus only from the keyboard's
// Tab, so a click leaves the editor's keys where they were.
#pragma once

#include "UI/Editor/CropAspect.hpp"

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace kestrune {

class EditSession;
class FloatSlider;

class CropBar : public QWidget {
    Q_OBJECT

public:
    static constexpr double straightenLimit = 45;

    explicit CropBar(EditSession& session, QWidget* parent = nullptr);

    /// Locks the draft to a preset and refits its rectangle ("Freeform" only unlocks).
    void setAspect(const CropAspect& aspect);
    /// Inverts a locked ratio and refits; nothing without a lock.
    void swapOrientation();
    /// The aspect menu's title for the current draft.
    QString aspectLabel() const;

    QToolButton* aspectButton() const { return aspectButton_; }
    FloatSlider* straightenSlider() const { return slider_; }
    QLabel* straightenReadout() const { return readout_; }
    QPushButton* doneButton() const { return done_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setStraighten(double degrees);

    EditSession& session_;
    QToolButton* aspectButton_ = nullptr;
    FloatSlider* slider_ = nullptr;
    QLabel* readout_ = nullptr;
    QPushButton* done_ = nullptr;
};

} // namespace kestrune
