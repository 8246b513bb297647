// The pages the inspector column hosts, each made by one function so that the column does not
// depend on how each page is built.
#pragma once

class QWidget;

namespace kestrune {

class AppModel;
class EditSession;

/// The Adjust page for an open photo.
QWidget* makeAdjustPanel(AppModel& model, EditSession& session, QWidget* parent);
/// Moves an Adjust page made by `makeAdjustPanel` to another open photo's session; false when
/// `page` is not one (the caller then makes a new page).
bool moveAdjustPanel(QWidget* page, EditSession& session);
/// The Info page: details of the selected photos or of the open one.
QWidget* makeInfoPanel(AppModel& model, QWidget* parent);
/// The Looks page: every look previewed on the current photo.
QWidget* makeLooksPanel(AppModel& model, QWidget* parent);
/// The inspector of the look chosen on the looks library page.
QWidget* makeLookInspector(AppModel& model, QWidget* parent);

} // namespace kestrune
