// The crop tools the editor lays over its canvas while cropping: the overlay with the frame and
// its handles, and the floating bar with the aspect presets and straightening. The editor owns
// their placement: the overlay covers the canvas's geometry, the bar sits at its size hint,
// centred, 10 points above the canvas's bottom edge. Either may be null when the tool is absent.
#pragma once

class QWidget;

namespace kestrune {

class CanvasController;
class EditSession;
class ImageCanvas;

QWidget* makeCropOverlay(EditSession& session, CanvasController& canvas, ImageCanvas& view, QWidget* parent);
QWidget* makeCropBar(EditSession& session, QWidget* parent);

} // namespace kestrune
