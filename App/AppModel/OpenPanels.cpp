/*
 * Anchors the abstract panel class, whose dialogs come from subclasses.
 */
#include "AppModel/OpenPanels.hpp"

namespace kestrune {

OpenPanels::OpenPanels(QObject* parent) : QObject(parent) {}

OpenPanels::~OpenPanels() = default;

} // namespace kestrune
