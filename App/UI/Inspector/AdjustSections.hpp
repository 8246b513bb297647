// The contents of the adjust panel's sections that are built on their own: the look, the curves,
// the colour highlight section and the crop section. The panel owns the headers of the look,
// curves and crop sections (title, edited test, reset) and puts these contents under them; the
// colour highlight section comes whole, header included. Each follows the session its link
// holds, so that the panel keeps them when the editor moves to another photo; the forms taking
// a session bind to that one session for the content's life.
#pragma once

class QWidget;

namespace kestrune {

class AppModel;
class EditSession;
class SessionLink;

QWidget* makeLookSectionContent(AppModel& model, SessionLink& link, QWidget* parent);
QWidget* makeLookSectionContent(AppModel& model, EditSession& session, QWidget* parent);
/// `curveChannel` is the panel's channel choice (0 = RGB, 1–3 = red, green, blue); it lives as
/// long as the panel and starts at 0 with each new panel and each session the link moves to.
QWidget* makeCurvesSectionContent(SessionLink& link, int& curveChannel, QWidget* parent);
QWidget* makeCurvesSectionContent(EditSession& session, int& curveChannel, QWidget* parent);
QWidget* makeHighlightSection(AppModel& model, SessionLink& link, QWidget* parent);
QWidget* makeHighlightSection(AppModel& model, EditSession& session, QWidget* parent);
QWidget* makeCropSectionContent(AppModel& model, SessionLink& link, QWidget* parent);

} // namespace kestrune
