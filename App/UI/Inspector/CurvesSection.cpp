#include "UI/Inspector/AdjustSections.hpp"

#include <QWidget>

namespace kestrune {

// An empty section body until this section's controls are built.
QWidget* makeCurvesSectionContent(EditSession&, int&, QWidget* parent) { return new QWidget(parent); }

} // namespace kestrune
