// The contents of the adjust panel's sections that are built on their own: the look, the curves,
// the colour highlight section and the crop section. The panel owns the headers of the look,
// curves and crop sections (title, edited test, reset) and puts these contents under them; the
// colour highlight section comes whole, header included.
#pragma once

class QWidget;

namespace kestrune {

class AppModel;
class EditSession;

QWidget* makeLookSectionContent(AppModel& model, EditSession& session, QWidget* parent);
/// `curveChannel` is the panel's channel choice (0 = RGB, 1–3 = red, green, blue); it lives as
/// long as the panel and starts at 0 with each new panel.
QWidget* makeCurvesSectionContent(EditSession& session, int& curveChannel, QWidget* parent);
QWidget* makeHighlightSection(AppModel& model, EditSession& session, QWidget* parent);
QWidget* makeCropSectionContent(AppModel& model, EditSession& session, QWidget* parent);

} // namespace kestrune
