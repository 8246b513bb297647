// The actions on one look that every look grid offers: its context menu (favourite, edit,
// duplicate, rename, export, delete), the "Rename Look" dialog and the "Delete this look?"
// confirmation. Looks change only through the looks store and the application model, on the
// main thread; the store's own error handler reports what fails.
#pragma once

#include "LUT/LookAsset.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>

class QMenu;
class QWidget;

namespace kestrune {

class AppModel;

class LookActions : public QObject {
    Q_OBJECT

public:
    /// The dialogs open over `host`.
    LookActions(AppModel& model, QWidget* host);
    ~LookActions() override;

    /// Adds the look's items to the menu: the favourites item, "Edit Look…", "Duplicate",
    /// "Rename…" (not for built-in looks), "Export as .cube…", and after a separator a
    /// destructive "Delete…" (not for built-in looks).
    void fill(QMenu& menu, const LookAsset& look);

    /// "Rename…": the look's stored name in the field, and the "Rename Look" dialog open.
    void beginRename(const LookAsset& look);
    /// "Delete…": the "Delete this look?" confirmation open; nothing is deleted yet.
    void beginDelete(const LookAsset& look);

    /// The look whose rename dialog is open, and the dialog's text.
    const std::optional<LookAsset>& renaming() const { return renaming_; }
    const QString& newName() const { return newName_; }
    /// The look the delete confirmation asks about.
    const std::optional<LookAsset>& deleting() const { return deleting_; }
    /// The open dialogs, or null.
    QDialog* renameDialog() const { return renameDialog_; }
    QLineEdit* renameField() const { return renameField_; }
    QMessageBox* deleteBox() const { return deleteBox_; }

private:
    AppModel& model_;
    QPointer<QWidget> host_;
    std::optional<LookAsset> renaming_;
    QString newName_;
    std::optional<LookAsset> deleting_;
    QPointer<QDialog> renameDialog_;
    QPointer<QLineEdit> renameField_;
    QPointer<QMessageBox> deleteBox_;
};

} // namespace kestrune
