/*
 * Fills the menu bar and keeps its actions by name in actions_, through which refresh later finds
 * them. A triggered action calls the model, calls a method here, emits a signal for others to act
 * on, or goes through run, which looks up the catalog context at that moment. Enabled states and
 * changing titles are not stored but worked out by refresh from the model, after model signals,
 * after a new window context and just before a top menu opens. The sidebar title is the exception
 * and is set through setSidebarShown.
 */
#include "UI/Main/AppCommands.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUndoGroup>

namespace kestrune {

AppCommands::AppCommands(AppModel& model, QMenuBar* menuBar, QUndoGroup* undoGroup, QObject* parent)
    : QObject(parent), model_(model)
{
    // Builds one shortcut from Ctrl, optional further modifiers and a key: ctrl(Qt::Key_I,
    // Qt::ShiftModifier) is Ctrl+Shift+I. On macOS Qt maps the control modifier to the Command
    // key.
    const auto ctrl = [](int key, Qt::KeyboardModifiers extra = {}) {
        return QKeySequence(QKeyCombination(Qt::ControlModifier | extra, Qt::Key(key)));
    };

    file_ = menuBar->addMenu(tr("&File"));
    file_->setObjectName(QStringLiteral("fileMenu"));
    connect(add(file_, "newAlbum", tr("New Album"), {ctrl(Qt::Key_N)}), &QAction::triggered, this,
            &AppCommands::newAlbum);
    file_->addSeparator();
    connect(add(file_, "importPhotos", tr("Import Photos…"), {ctrl(Qt::Key_I, Qt::ShiftModifier)}), &QAction::triggered,
            this, [this] { run(Command::importPhotos); });
    connect(add(file_, "importFromPhotos", tr("Import from Photos Library…")), &QAction::triggered, this,
            [this] { model_.setSidebar(SidebarItem(SidebarItem::Kind::photosLibrary)); });
    connect(add(file_, "importLUTs", tr("Import LUTs…")), &QAction::triggered, this,
            [this] { run(Command::importLUTs); });
    file_->addSeparator();
    connect(add(file_, "export", tr("Export…"), {ctrl(Qt::Key_E, Qt::ShiftModifier)}), &QAction::triggered, this,
            &AppCommands::exportPhotos);
    file_->addSeparator();
    QAction* settings = add(file_, "settings", tr("Settings…"), {ctrl(Qt::Key_Comma)});
    // On macOS Qt moves an action with this role to the application menu; elsewhere it stays here
    // under File.
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &AppCommands::settingsRequested);
    // Quit is added by the application, which owns quitting.

    edit_ = menuBar->addMenu(tr("&Edit"));
    edit_->setObjectName(QStringLiteral("editMenu"));
    // Without an undo group there are no Undo and Redo entries, and action("undo") returns null.
    // With one, the group itself keeps their text and enabled state in line with its active stack,
    // so refresh leaves them alone.
    if (undoGroup) {
        QAction* undo = undoGroup->createUndoAction(this, tr("Undo"));
        undo->setObjectName(QStringLiteral("undo"));
        undo->setShortcut(ctrl(Qt::Key_Z));
        QAction* redo = undoGroup->createRedoAction(this, tr("Redo"));
        redo->setObjectName(QStringLiteral("redo"));
        redo->setShortcuts({ctrl(Qt::Key_Z, Qt::ShiftModifier), ctrl(Qt::Key_Y)});
        edit_->addAction(undo);
        edit_->addAction(redo);
        // These two are made by the group and not by add, so they are entered by hand to be found
        // by name like the others.
        actions_["undo"] = undo;
        actions_["redo"] = redo;
    }
    edit_->addSeparator();
    connect(add(edit_, "copyAdjustments", tr("Copy Adjustments"), {ctrl(Qt::Key_C, Qt::ShiftModifier)}),
            &QAction::triggered, this, [this] { run(Command::copyAdjustments); });
    connect(add(edit_, "pasteAdjustments", tr("Paste Adjustments"), {ctrl(Qt::Key_V, Qt::ShiftModifier)}),
            &QAction::triggered, this, [this] { run(Command::pasteAdjustments); });
    edit_->addSeparator();
    connect(add(edit_, "selectAll", tr("Select All"), {QKeySequence(QKeySequence::SelectAll)}), &QAction::triggered,
            this, &AppCommands::selectAll);

    image_ = menuBar->addMenu(tr("&Image"));
    image_->setObjectName(QStringLiteral("imageMenu"));
    // Key_Return is the main key and Key_Enter the one on the keypad; both are listed so either
    // works.
    connect(add(image_, "edit", tr("Edit"), {ctrl(Qt::Key_Return), ctrl(Qt::Key_Enter)}), &QAction::triggered, this,
            &AppCommands::editOrBack);
    image_->addSeparator();
    connect(add(image_, "learn", tr("Learn a Look from a Photo…"), {ctrl(Qt::Key_L)}), &QAction::triggered, this,
            [this] { model_.setShowLearnSheet(true); });
    connect(add(image_, "autoEnhance", tr("Auto Enhance"), {ctrl(Qt::Key_E)}), &QAction::triggered, this,
            [this] { run(Command::autoEnhance); });
    connect(add(image_, "revert", tr("Revert to Original")), &QAction::triggered, this,
            [this] { run(Command::revert); });
    image_->addSeparator();
    connect(add(image_, "rotateRight", tr("Rotate Right"), {ctrl(Qt::Key_R)}), &QAction::triggered, this,
            [this] { run(Command::rotateRight); });
    connect(add(image_, "rotateLeft", tr("Rotate Left"), {ctrl(Qt::Key_R, Qt::AltModifier)}), &QAction::triggered, this,
            [this] { run(Command::rotateLeft); });
    image_->addSeparator();
    connect(add(image_, "duplicate", tr("Duplicate"), {ctrl(Qt::Key_D)}), &QAction::triggered, this,
            [this] { run(Command::duplicate); });
    connect(add(image_, "favorite", tr("Favorite")), &QAction::triggered, this, [this] { run(Command::favorite); });
    rating_ = image_->addMenu(tr("Rating"));
    rating_->setObjectName(QStringLiteral("ratingMenu"));
    connect(add(rating_, "rating0", tr("No Rating")), &QAction::triggered, this, [this] { run(Command::rating, 0); });
    // For stars = 3 this makes the action "rating3", titled with three star characters, which runs
    // the rating command with 3. The lambda copies stars, as the loop variable is gone when it
    // runs.
    for (int stars = 1; stars <= 5; ++stars)
        connect(add(rating_, QStringLiteral("rating%1").arg(stars), QString(stars, QChar(0x2605))), &QAction::triggered,
                this, [this, stars] { run(Command::rating, stars); });
    flag_ = image_->addMenu(tr("Flag"));
    flag_->setObjectName(QStringLiteral("flagMenu"));
    // The flag travels as one signed value: 1 for pick, -1 for reject, 0 for none.
    connect(add(flag_, "pick", tr("Pick")), &QAction::triggered, this, [this] { run(Command::flag, 1); });
    connect(add(flag_, "reject", tr("Reject")), &QAction::triggered, this, [this] { run(Command::flag, -1); });
    connect(add(flag_, "unflag", tr("Unflag")), &QAction::triggered, this, [this] { run(Command::flag, 0); });
    image_->addSeparator();
    connect(add(image_, "moveToTrash", tr("Move to Recently Deleted"), {ctrl(Qt::Key_Backspace), ctrl(Qt::Key_Delete)}),
            &QAction::triggered, this, [this] { run(Command::moveToTrash); });

    view_ = menuBar->addMenu(tr("&View"));
    view_->setObjectName(QStringLiteral("viewMenu"));
    // Plus shares its key with Equal on many keyboards, so the second shortcut spares the user the
    // Shift key.
    connect(add(view_, "zoomIn", tr("Zoom In"), {ctrl(Qt::Key_Plus), ctrl(Qt::Key_Equal)}), &QAction::triggered, this,
            [this] { model_.canvas().zoomIn(); });
    connect(add(view_, "zoomOut", tr("Zoom Out"), {ctrl(Qt::Key_Minus)}), &QAction::triggered, this,
            [this] { model_.canvas().zoomOut(); });
    connect(add(view_, "zoomToFit", tr("Zoom to Fit"), {ctrl(Qt::Key_0)}), &QAction::triggered, this,
            [this] { model_.canvas().fit(); });
    connect(add(view_, "actualSize", tr("Actual Size"), {ctrl(Qt::Key_1)}), &QAction::triggered, this,
            [this] { model_.canvas().actualSize(); });
    view_->addSeparator();
    // The "Hide" titles here and on the filmstrip entry are only starting values; the refresh at
    // the end of the constructor sets them from the model.
    connect(add(view_, "inspector", tr("Hide Inspector"), {ctrl(Qt::Key_I, Qt::AltModifier)}), &QAction::triggered,
            this, [this] { model_.setShowInspector(!model_.showInspector()); });
    connect(add(view_, "filmstrip", tr("Hide Filmstrip")), &QAction::triggered, this,
            [this] { model_.setShowFilmstrip(!model_.showFilmstrip()); });
    view_->addSeparator();
    // The numbers passed to showTab are positions in InspectorTabs::all and have to follow its
    // order.
    connect(add(view_, "tabAdjust", tr("Adjust"), {ctrl(Qt::Key_1, Qt::AltModifier)}), &QAction::triggered, this,
            [this] { showTab(0); });
    connect(add(view_, "tabLooks", tr("Looks"), {ctrl(Qt::Key_2, Qt::AltModifier)}), &QAction::triggered, this,
            [this] { showTab(1); });
    connect(add(view_, "tabInfo", tr("Info"), {ctrl(Qt::Key_3, Qt::AltModifier)}), &QAction::triggered, this,
            [this] { showTab(2); });
    view_->addSeparator();
    // Only asks for the toggle. Whoever shows or hides the sidebar reports the result through
    // setSidebarShown.
    connect(add(view_, "sidebar", tr("Hide Sidebar"), {ctrl(Qt::Key_S, Qt::AltModifier)}), &QAction::triggered, this,
            &AppCommands::sidebarToggleRequested);

    // All signals in the braces need the same signature, because the list holds a single pointer
    // type; one with other parameters needs its own connect.
    for (auto signal : {&AppModel::sessionChanged, &AppModel::editingIDChanged, &AppModel::selectionChanged,
                        &AppModel::copiedRecipeChanged, &AppModel::sidebarChanged, &AppModel::showInspectorChanged,
                        &AppModel::showFilmstripChanged})
        connect(&model_, signal, this, &AppCommands::refresh);
    // The command context is not observed: a menu about to open checks it again.
    for (QMenu* menu : {file_, edit_, image_, view_})
        connect(menu, &QMenu::aboutToShow, this, &AppCommands::refresh);
    // Has to stay last: refresh looks the actions up by name and uses them, and also uses the
    // rating and flag menus.
    refresh();
}

// The action belongs to this object; the menu only shows it. The name must be unique, because a
// second action under the same name would take over the entry in actions_ and refresh would no
// longer reach the first.
QAction* AppCommands::add(QMenu* menu, const QString& name, const QString& title, const QList<QKeySequence>& keys)
{
    auto* action = new QAction(title, this);
    action->setObjectName(name);
    action->setShortcuts(keys);
    // The window's shortcuts reach the actions while any of its widgets has the focus.
    action->setShortcutContext(Qt::WindowShortcut);
    menu->addAction(action);
    actions_[name] = action;
    return action;
}

QAction* AppCommands::action(const QString& name) const
{
    const auto found = actions_.find(name);
    return found == actions_.end() ? nullptr : found->second;
}

void AppCommands::setWindowContext(CatalogContext* context)
{
    windowContext_ = context;
    // Which commands are possible depends on having a context, so they are worked out again at
    // once.
    refresh();
}

CatalogContext* AppCommands::commandContext() const
{
    // With no window context the model's main one serves. That may be null as well, so each caller
    // checks the result before using it.
    return windowContext_ ? windowContext_.data() : model_.mainContext();
}

// An open photo counts as much as a selection, so the photo commands stay enabled in the editor
// even when nothing is selected.
bool AppCommands::hasPhotos() const { return model_.editingID() || !model_.selection().empty(); }

void AppCommands::setSidebarShown(bool shown)
{
    sidebarShown_ = shown;
    // The one changing title that refresh does not set, as this class is told the sidebar's state
    // instead of reading it from the model.
    action("sidebar")->setText(shown ? tr("Hide Sidebar") : tr("Show Sidebar"));
}

void AppCommands::selectAll()
{
    // A text field with the focus selects its text (it takes Ctrl+A itself; this is the menu);
    // otherwise the grid's photos, in the library.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        line->selectAll();
        return;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focus)) {
        text->selectAll();
        return;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->selectAll();
        return;
    }
    // While a session is open the grid's selection is left as it is.
    if (model_.session())
        return;
    const std::vector<Uuid>& shown = model_.visibleIDs();
    // Replaces the selection instead of adding to it: a selected photo that is not among the
    // visible ones ends up unselected.
    model_.setSelection(AppModel::PhotoIDs(shown.begin(), shown.end()));
}

// Works from three facts: a context exists, there are photos to act on (which includes the first),
// and an editor session is open. With one photo selected in the library, rotating and duplicating
// are on while zooming and Auto Enhance are off. A disabled action also ignores its shortcut, so
// this governs the keyboard as well as the menus.
void AppCommands::refresh()
{
    const bool context = commandContext() != nullptr;
    const bool photos = context && hasPhotos();
    const bool editor = model_.session() != nullptr;
    const auto enable = [this](const char* name, bool on) { action(QString::fromLatin1(name))->setEnabled(on); };

    enable("newAlbum", context);
    enable("export", photos);
    enable("copyAdjustments", photos);
    // Pasting needs a recipe copied earlier, besides photos to put it on.
    enable("pasteAdjustments", photos && model_.copiedRecipe().has_value());

    action("edit")->setText(editor ? tr("Back to Library") : tr("Edit"));
    enable("edit", photos);
    enable("autoEnhance", editor);
    enable("revert", photos);
    enable("rotateRight", photos);
    enable("rotateLeft", photos);
    enable("duplicate", photos);
    enable("favorite", photos);
    // Rating and Flag are switched as whole submenus. Their entries have no shortcuts, so
    // disabling the menu is enough to keep them out of reach.
    rating_->setEnabled((photos));
    flag_->setEnabled((photos));
    // The sidebar may have no item, so that is tested before its kind is read; no item counts as
    // not being in the trash.
    const bool inTrash = model_.sidebar() && model_.sidebar()->kind() == SidebarItem::Kind::trash;
    enable("moveToTrash", photos && !inTrash);

    for (const char* name : {"zoomIn", "zoomOut", "zoomToFit", "actualSize", "filmstrip"})
        enable(name, editor);
    action("inspector")->setText(model_.showInspector() ? tr("Hide Inspector") : tr("Show Inspector"));
    action("filmstrip")->setText(model_.showFilmstrip() ? tr("Hide Filmstrip") : tr("Show Filmstrip"));
}

void AppCommands::newAlbum()
{
    CatalogContext* context = commandContext();
    if (!context)
        return;
    std::int64_t position = 0;
    try {
        // The count serves as the next position: with three albums the new one gets 3. If the
        // albums cannot be read, it gets 0 and is still created.
        position = context->albums().size();
    } catch (...) {
        position = 0;
    }
    Album* album = context->insert(new Album(tr("New Album"), position));
    // In the library the selected photos go straight into the new album; while a photo is being
    // edited the album starts empty.
    if (!model_.editingID())
        for (Photo* photo : model_.selectedPhotos(context))
            album->addPhoto(photo);
    model_.save(*context);
    model_.setSidebar(SidebarItem::album(album->id()));
    model_.setRenamingAlbum(album);
}

void AppCommands::exportPhotos() { exportSelection(model_, commandContext()); }

// Works only on its arguments, so it can serve a model and context other than those of these
// menus; a null context does nothing.
void AppCommands::exportSelection(AppModel& model, CatalogContext* context)
{
    if (!context)
        return;
    std::vector<Uuid> ids;
    for (Photo* photo : model.selectedPhotos(context))
        ids.push_back(photo->id());
    // Set even when empty, which clears the ids of an earlier export. The sheet is asked for only
    // afterwards, and only when there is something to export.
    model.setExportIDs(ids);
    if (!ids.empty())
        model.setShowExportSheet(true);
}

void AppCommands::editOrBack()
{
    // Closing is checked first and needs no context, so it works even when none is available.
    // Otherwise the first selected photo opens; with three selected, the other two play no part.
    if (model_.editingID()) {
        model_.closeEditor();
        return;
    }
    CatalogContext* context = commandContext();
    if (!context)
        return;
    const QList<Photo*> photos = model_.selectedPhotos(context);
    if (!photos.isEmpty())
        model_.openEditor(photos.first(), context);
}

void AppCommands::showTab(int tab)
{
    // Choosing a tab also brings back a hidden inspector, since the change would otherwise not be
    // seen. The number must be a valid index into InspectorTabs::all; the menu passes 0 to 2.
    model_.setShowInspector(true);
    model_.setInspectorTab(InspectorTabs::all[std::size_t(tab)]);
}

// MARK: The model's library, recipe and import actions

void AppCommands::run(Command command, int value)
{
    // Looked up again as the command runs; the few that need none run without one.
    if (command == Command::importLUTs) {
        model_.chooseLUTs();
        return;
    }
    if (command == Command::autoEnhance) {
        model_.autoEnhance();
        return;
    }
    CatalogContext* context = commandContext();
    if (!context)
        return;
    // Only rating and flag use value. Both rotate commands share one model call and differ in the
    // sign: 1 turns right, -1 left.
    switch (command) {
    case Command::importPhotos: model_.choosePhotos(*context); break;
    case Command::copyAdjustments: model_.copyAdjustments(*context); break;
    case Command::pasteAdjustments: model_.pasteAdjustments(*context); break;
    case Command::revert: model_.revertToOriginal(*context); break;
    case Command::rotateRight: model_.rotate(1, *context); break;
    case Command::rotateLeft: model_.rotate(-1, *context); break;
    case Command::duplicate: model_.duplicate(*context); break;
    case Command::favorite: model_.toggleFavorite(*context); break;
    case Command::rating: model_.setRating(value, *context); break;
    case Command::flag: model_.setFlag(value, *context); break;
    case Command::moveToTrash: model_.moveToTrash(*context); break;
    // Both have returned above and are listed only so the switch can do without a default; a
    // compiler that checks enum switches can then point out a new command that has no case.
    case Command::importLUTs:
    case Command::autoEnhance: break;
    }
}

} // namespace kestrune
