/*
 * Builds the crop overlay and the crop bar behind plain `QWidget` pointers, so callers need
 * neither class; both get the given parent.
 */
#include "UI/Editor/CropTools.hpp"

#include "UI/Editor/CropBar.hpp"
#include "UI/Editor/CropOverlay.hpp"

namespace kestrune {

QWidget* makeCropOverlay(EditSession& session, CanvasController& canvas, ImageCanvas& view, QWidget* parent)
{
    return new CropOverlay(session, canvas, view, parent);
}

QWidget* makeCropBar(EditSession& session, QWidget* parent) { return new CropBar(session, parent); }

} // namespace kestrune
