#include "UI/Editor/CropTools.hpp"

namespace kestrune {

// Cropping works from the keys alone until the overlay and the bar are built.
QWidget* makeCropOverlay(EditSession&, CanvasController&, ImageCanvas&, QWidget*) { return nullptr; }
QWidget* makeCropBar(EditSession&, QWidget*) { return nullptr; }

} // namespace kestrune
