/*
 * Fills a look's context menu and runs the dialogs behind its rename and delete items. Those two
 * keep a copy of the look in a member, open a dialog without blocking, and act when its finished
 * signal arrives; the handler then clears the copy whatever the answer. Both dialogs delete
 * themselves on closing, so they are held by guarded pointers that turn null by themselves.
 */
#include "UI/Looks/LookActions.hpp"

#include "AppModel/AppModel.hpp"
#include "UI/Looks/ExportCube.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

LookActions::LookActions(AppModel& model, QWidget* host) : QObject(host), model_(model), host_(host) {}

LookActions::~LookActions()
{
    // A dialog that has already gone leaves a null pointer here, which delete accepts.
    delete renameDialog_.data();
    delete deleteBox_.data();
}

void LookActions::fill(QMenu& menu, const LookAsset& look)
{
    const bool builtIn = look.kind == LookAsset::Kind::stock;
    // The menu may outlive the model or this object; the guarded pointers turn a late choice into
    // nothing.
    QPointer<AppModel> model(&model_);
    QPointer<LookActions> self(this);
    // Each action holds its own copy of the look, so it acts on the state the menu was filled
    // with, even if the caller's object is gone.
    menu.addAction(look.favorite ? tr("Remove from Favorites") : tr("Add to Favorites"), this, [model, look] {
        if (model)
            model->looks().toggleFavorite(look);
    });
    menu.addAction(tr("Edit Look…"), this, [model, look] {
        if (model)
            model->setEditingLook(look);
    });
    menu.addAction(tr("Duplicate"), this, [model, look] {
        if (model)
            model->looks().duplicate(look);
    });
    if (!builtIn)
        menu.addAction(tr("Rename…"), this, [self, look] {
            if (self)
                self->beginRename(look);
        });
    // With the default panel this blocks until the save dialog closes, unlike rename and delete,
    // which return once their dialog is open.
    menu.addAction(tr("Export as .cube…"), this, [self, model, look] {
        if (self && model)
            exportCube(look, model->looks(), self->host_);
    });
    if (!builtIn) {
        menu.addSeparator();
        QAction* remove = menu.addAction(tr("Delete…"), this, [self, look] {
            if (self)
                self->beginDelete(look);
        });
        // Marked destructive: the item's text and the style's hint say so.
        remove->setProperty("destructive", true);
        remove->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    }
}

void LookActions::beginRename(const LookAsset& look)
{
    // An earlier rename dialog goes first, before the look and text it shared with this object are
    // overwritten.
    delete renameDialog_.data();
    newName_ = QString::fromStdString(look.name);
    renaming_ = look;

    auto* dialog = new QDialog(host_);
    dialog->setWindowTitle(tr("Rename Look"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Rename Look"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* form = new QFormLayout();
    auto* field = new QLineEdit(newName_, dialog);
    field->selectAll();
    form->addRow(tr("Name"), field);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* rename = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    rename->setDefault(true);
    layout->addWidget(buttons);
    // Connected after the field got its text, so newName_ has to be set beforehand; accepting
    // without typing passes the stored name.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { newName_ = text; });
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QPointer<AppModel> model(&model_);
    connect(dialog, &QDialog::finished, this, [this, model](int result) {
        if (result == QDialog::Accepted && renaming_ && model)
            model->looks().rename(*renaming_, newName_);
        renaming_.reset();
    });
    renameDialog_ = dialog;
    renameField_ = field;
    dialog->open();
}

void LookActions::beginDelete(const LookAsset& look)
{
    delete deleteBox_.data();
    deleting_ = look;
    auto* box = new QMessageBox(host_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Delete this look?"));
    box->setText(tr("Delete this look?"));
    box->setInformativeText(tr("Photos already using it keep their look."));
    QPushButton* remove = box->addButton(tr("Delete Look"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    QPointer<AppModel> model(&model_);
    // The signal arrives for Cancel, Escape and the delete button alike, and the result number of
    // a custom button is not a standard code, so the clicked button is compared instead.
    connect(box, &QMessageBox::finished, this, [this, model, box, remove](int) {
        if (box->clickedButton() == remove && deleting_ && model)
            model->looks().remove(*deleting_);
        deleting_.reset();
    });
    deleteBox_ = box;
    box->open();
}

} // namespace kestrune
