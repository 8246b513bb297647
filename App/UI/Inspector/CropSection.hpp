// The body of the adjust panel's "Crop & Rotate" section: "Crop…" (or "Done Cropping" while
// cropping), then "Rotate Left", "Rotate Right" and "Flip Horizontal". Outside crop mode the turns
// and the flip are one named undo step each on the recipe; while cropping they change the crop
// draft alone, like the crop bar. The panel owns the header, its edited mark and "Reset Crop".
#pragma once

#include <QPointer>
#include <QWidget>

class QPushButton;
class QToolButton;

namespace kestrune {

class EditSession;
class SessionLink;

class CropSection : public QWidget {
    Q_OBJECT

public:
    explicit CropSection(EditSession& session, QWidget* parent = nullptr);
    /// The section of whichever session `link` holds.
    explicit CropSection(SessionLink& link, QWidget* parent = nullptr);

    /// Starts crop mode on the recipe's geometry, a broken stored crop or aspect mended (the full
    /// frame, no lock); commits the draft as "Crop" while cropping.
    void toggleCropping();

    QPushButton* cropButton() const { return crop_; }

private:
    void refresh();

    QPointer<SessionLink> link_;
    QPushButton* crop_ = nullptr;
};

} // namespace kestrune
