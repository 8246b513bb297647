// "Export as .cube…": a look of the looks library, built-in looks included, saved as a .cube
// file for other software. The destination comes from an application-modal save dialog; the
// looks store writes the file atomically, and its failures go to the store's error handler.
#pragma once

#include "LUT/LookAsset.hpp"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace kestrune {

class LookStore;

namespace cubeexport {

/// Asks for the destination, suggesting a file name; none when cancelled.
using SavePanel = std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& suggestedName)>;

/// The panel `exportCube` asks; tests replace it. The default is a QFileDialog save dialog
/// filtering "*.cube" with the default suffix "cube".
SavePanel& panel();

/// The display name + ".cube", with "/" replaced by "-" so that the name never names a folder.
QString suggestedName(const LookAsset& look);

} // namespace cubeexport

/// Asks for a destination and writes the look's cube there; nothing when cancelled. A missing
/// cube or a write failure goes to `looks.onError` when one is set.
void exportCube(const LookAsset& look, LookStore& looks, QWidget* parent = nullptr);

} // namespace kestrune
