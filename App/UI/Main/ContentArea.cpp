/*
 * Keeps one page widget in step with the model's session and sidebar item, and shows the model's
 * sheet flags, edited look and alert as window-modal dialogs. State flows from the model: its
 * signals run update() or a present function, which compares what is showing with what the model
 * asks for and builds or closes only on a difference. Dismissal flows back through each dialog's
 * finished signal, which clears the model's field. A pointer to a dialog is emptied before the
 * code closes that dialog, so only a dismissal by the user reaches the model.
 */
#include "UI/Main/ContentArea.hpp"

#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/AppInfo.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Export/ExportSheet.hpp"
#include "UI/Inspector/InspectorView.hpp"
#include "UI/Library/PhotoGridContainer.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

ContentArea::ContentArea(AppModel& model, CatalogContext* context, QWidget* parent)
    : QWidget(parent), model_(model), context_(context)
{
    setObjectName(QStringLiteral("contentArea"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    page_.kind = Page::Kind::grid;
    page_.payload = QStringLiteral("\x01"); // differs from every real page: the first update builds
    // Runs before the connections below, so a page and its widget exist by the time the first
    // model signal arrives.
    update();
    connect(&model_, &AppModel::sessionChanged, this, &ContentArea::update);
    connect(&model_, &AppModel::sidebarChanged, this, &ContentArea::update);
    connect(&model_, &AppModel::showLearnSheetChanged, this, &ContentArea::presentLearnSheet);
    connect(&model_, &AppModel::editingLookChanged, this, &ContentArea::presentLookSheet);
    connect(&model_, &AppModel::showExportSheetChanged, this, &ContentArea::presentExportSheet);
    connect(&model_, &AppModel::alertChanged, this, &ContentArea::presentAlert);
}

ContentArea::~ContentArea()
{
    // Dialogs belong to the window; none outlives the area that answers for it.
    for (QDialog* dialog : {learnSheet_.data(), lookSheet_.data(), exportSheet_.data()})
        delete dialog;
    // These pointers are QPointers: a dialog that was already closed and deleted reads as null,
    // and deleting null does nothing.
    delete alertBox_.data();
}

void ContentArea::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (presented_)
        return;
    // What was raised before the window existed (a library folder that could not be made, say)
    // shows once the area is in its window.
    presented_ = true;
    presentLearnSheet();
    presentLookSheet();
    presentExportSheet();
    presentAlert();
}

ContentArea::Page ContentArea::choosePage(const AppModel& model)
{
    using Kind = SidebarItem::Kind;
    // An open session wins over the sidebar, so choosing another item leaves the editor up until
    // the session ends.
    if (model.session())
        return {Page::Kind::editor, {}};
    if (!model.sidebar())
        return {Page::Kind::grid, {}};
    const SidebarItem& item = *model.sidebar();
    switch (item.kind()) {
    case Kind::device:
        // No device centre yet: no device is connected, so every device item is a missing one.
        return {Page::Kind::deviceDisconnected, item.deviceID()};
    case Kind::folder: return {Page::Kind::folder, item.folderPath()};
    case Kind::photosLibrary: return {Page::Kind::photosLibrary, {}};
    case Kind::looks: return {Page::Kind::looks, {}};
    // The payload stays empty for library items and albums, so moving from one to another compares
    // equal in update() and keeps the grid widget.
    default: return {Page::Kind::grid, {}};
    }
}

void ContentArea::update()
{
    const Page next = choosePage(model_);
    // Editor pages carry no payload, so photo A and photo B give equal pages and only the session
    // tells them apart. pageSession_ is a QPointer: a destroyed session reads as null, and a new
    // one at the same address still counts as new.
    const bool newSession = next.kind == Page::Kind::editor && pageSession_ != model_.session();
    if (next == page_ && !newSession) {
        // The grid follows the item itself; its stand-in names the item it stands for.
        if (auto* grid = qobject_cast<EmptyStateView*>(pageWidget_); grid && next.kind == Page::Kind::grid)
            grid->setDescription(model_.sidebar() ? model_.sidebar()->title() : QString());
        return;
    }
    page_ = next;
    pageSession_ = next.kind == Page::Kind::editor ? model_.session() : nullptr;
    // The old page is only hidden here and deleted later, because this may run from a signal
    // raised inside it. pageWidget_ keeps pointing to it until buildPage() returns, which
    // buildEditor() needs to take over its filmstrip.
    if (pageWidget_) {
        layout_->removeWidget(pageWidget_);
        pageWidget_->hide();
        pageWidget_->deleteLater();
    }
    pageWidget_ = buildPage(next);
    layout_->addWidget(pageWidget_);
    pageWidget_->show();
    // Sent last, so a listener that asks for pageWidget() or toolbarAccessory() gets the new page.
    // An update that keeps the page does not send it.
    emit pageChanged();
}

QWidget* ContentArea::toolbarAccessory() const
{
    if (auto* grid = qobject_cast<PhotoGridContainer*>(pageWidget_))
        return grid->toolbarAccessory();
    return nullptr;
}

QWidget* ContentArea::buildPage(const Page& page)
{
    switch (page.kind) {
    // choosePage() gives the editor page only for an open session, so the pointer is not null
    // here. Calling this with an editor page and no session would dereference null.
    case Page::Kind::editor: return buildEditor(*model_.session());
    case Page::Kind::grid: return buildGrid();
    case Page::Kind::device: return buildDevice(page.payload);
    case Page::Kind::deviceDisconnected: return buildDeviceDisconnected();
    case Page::Kind::folder: return buildFolder(page.payload);
    case Page::Kind::photosLibrary: return buildPhotosLibrary();
    case Page::Kind::looks: return buildLooks();
    }
    return buildGrid();
}

// MARK: Pages

QWidget* ContentArea::buildEditor(EditSession& session)
{
    // Another photo of the same editor (the filmstrip, the arrows): the new page keeps the strip.
    auto* previous = qobject_cast<EditorView*>(pageWidget_);
    // The cast gives null when the last page was no editor or there was no page yet, and the new
    // editor then gets no strip. It has no parent at first; adding it to the layout in update()
    // gives it one.
    return new EditorView(model_, session, context_, nullptr, previous ? previous->takeFilmstrip() : nullptr);
}

QWidget* ContentArea::buildGrid()
{
    // Without a catalog an EmptyStateView stands in under the same object name. update()
    // recognises it by its type and renames it when the sidebar item changes, since the page
    // itself stays the same.
    if (context_) {
        auto* grid = new PhotoGridContainer(model_, *context_);
        grid->setObjectName(QStringLiteral("gridPage"));
        return grid;
    }
    auto* page = new EmptyStateView(tr("Photo Grid"), QStringLiteral("photo.on.rectangle"),
                                    model_.sidebar() ? model_.sidebar()->title() : QString());
    page->setObjectName(QStringLiteral("gridPage"));
    return page;
}

QWidget* ContentArea::buildDevice(const QString& deviceID)
{
    auto* page = new EmptyStateView(tr("Device"), QStringLiteral("camera"), deviceID);
    page->setObjectName(QStringLiteral("devicePage"));
    return page;
}

QWidget* ContentArea::buildDeviceDisconnected()
{
    auto* page = new EmptyStateView(tr("Device disconnected"), QStringLiteral("cable.connector.slash"));
    page->setObjectName(QStringLiteral("deviceDisconnectedPage"));
    return page;
}

QWidget* ContentArea::buildFolder(const QString& path)
{
    auto* page = new EmptyStateView(tr("Folder"), QStringLiteral("folder"), path);
    page->setObjectName(QStringLiteral("folderPage"));
    return page;
}

QWidget* ContentArea::buildPhotosLibrary()
{
    auto* page = new EmptyStateView(tr("Photos Library"), QStringLiteral("photo.stack"));
    page->setObjectName(QStringLiteral("photosLibraryPage"));
    return page;
}

QWidget* ContentArea::buildLooks()
{
    auto* page = new EmptyStateView(tr("Looks"), QStringLiteral("circle.lefthalf.filled.righthalf.striped.horizontal"));
    page->setObjectName(QStringLiteral("looksPage"));
    return page;
}

QWidget* ContentArea::buildInspector() { return new InspectorView(model_, context_); }

// MARK: Sheets

QDialog* ContentArea::placeholderSheet(const QString& name, const QString& detail)
{
    // The dialog belongs to the window and deletes itself on closing, so callers hold it only
    // through a QPointer. It comes back unopened, which lets the caller connect to finished first.
    auto* dialog = new QDialog(window());
    dialog->setWindowTitle(name);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new EmptyStateView(name, {}, detail));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The Close button has the reject role, so it ends in finished, the same signal the present
    // functions use to clear the model.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(480, 320);
    return dialog;
}

QDialog* ContentArea::buildLearnSheet()
{
    QDialog* sheet = placeholderSheet(tr("Learn a Look"), {});
    sheet->setObjectName(QStringLiteral("learnSheet"));
    return sheet;
}

QDialog* ContentArea::buildLookEditorSheet(const LookAsset& look)
{
    QDialog* sheet = placeholderSheet(tr("Look Editor"), QString::fromStdString(look.name));
    sheet->setObjectName(QStringLiteral("lookEditorSheet"));
    return sheet;
}

QDialog* ContentArea::buildExportSheet(const std::vector<Uuid>& photoIDs)
{
    return new ExportSheet(model_, context_, photoIDs, window());
}

void ContentArea::presentLearnSheet()
{
    if (!model_.showLearnSheet()) {
        if (QDialog* sheet = learnSheet_.data()) {
            // Emptied before close(), which emits finished: the handler below then finds another
            // pointer and leaves the model alone.
            learnSheet_ = nullptr;
            sheet->close();
        }
        return;
    }
    // One sheet at a time: a repeated signal while the flag is still set keeps the open one.
    if (learnSheet_)
        return;
    QDialog* sheet = buildLearnSheet();
    learnSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // True only when the user dismissed the sheet. The pointer is emptied before the model is
        // told, so a signal coming back into this function finds nothing left to close.
        if (learnSheet_ == sheet) {
            learnSheet_ = nullptr;
            model_.setShowLearnSheet(false);
        }
    });
    // Unlike exec(), open() returns at once; the result arrives through finished.
    sheet->open();
}

void ContentArea::presentLookSheet()
{
    const std::optional<LookAsset>& look = model_.editingLook();
    const QString id = look ? QString::fromStdString(look->id) : QString();
    // The look's id decides, not its content. With the sheet open for look "a", a signal for a
    // changed "a" keeps it, while a signal for "b" closes it and opens a new one.
    if (lookSheet_ && look && id == lookSheetID_)
        return;
    if (QDialog* old = lookSheet_.data()) {
        // Another look replaces the sheet; none closes it.
        lookSheet_ = nullptr;
        old->close();
    }
    if (!look)
        return;
    QDialog* sheet = buildLookEditorSheet(*look);
    lookSheet_ = sheet;
    lookSheetID_ = id;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (lookSheet_ == sheet) {
            lookSheet_ = nullptr;
            model_.setEditingLook(std::nullopt);
        }
    });
    sheet->open();
}

void ContentArea::presentExportSheet()
{
    if (!model_.showExportSheet()) {
        if (QDialog* sheet = exportSheet_.data()) {
            exportSheet_ = nullptr;
            sheet->close();
        }
        return;
    }
    if (exportSheet_)
        return;
    // The photo list is read once, when the sheet is built. A later change to the model's export
    // list does not reach an open sheet.
    QDialog* sheet = buildExportSheet(model_.exportIDs());
    exportSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (exportSheet_ == sheet) {
            exportSheet_ = nullptr;
            model_.setShowExportSheet(false);
        }
    });
    sheet->open();
}

void ContentArea::presentAlert()
{
    const std::optional<AppAlert>& alert = model_.alert();
    // The same alert signalled twice keeps its box; a new id replaces the box even if the text is
    // the same.
    if (alertBox_ && alert && alert->id == alertID_)
        return;
    if (QMessageBox* old = alertBox_.data()) {
        // Only the newest alert is seen: the one shown goes without clearing the model's.
        alertBox_ = nullptr;
        // Drops the finished connection made below, so closing the old box cannot clear the newer
        // alert.
        old->disconnect(this);
        old->close();
    }
    if (!alert)
        return;
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(AppInfo::displayName());
    box->setText(alert->title);
    box->setInformativeText(alert->message);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
    alertBox_ = box;
    alertID_ = alert->id;
    connect(box, &QMessageBox::finished, this, [this, box] {
        // Only the current box may clear the alert; by the time the model is told, alertBox_ is
        // empty and a returning signal finds no box to close.
        if (alertBox_ != box)
            return;
        alertBox_ = nullptr;
        model_.setAlert(std::nullopt);
    });
    box->open();
}

} // namespace kestrune
