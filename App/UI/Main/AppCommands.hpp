// The menu bar of the main window: File (albums, imports, export, Settings, Quit), Edit (Undo and
// Redo of the window's undo group, copying and pasting adjustments), Image (the editor and the
// actions on photos) and View (zoom, inspector, filmstrip, inspector tabs, sidebar). Titles and
// enabled states follow the model's signals. Commands act on the command context: the main
// window's catalog context, else the one the main view handed to the model.
#pragma once

#include <QObject>
#include <QPointer>

#include <map>

class QAction;
class QMenu;
class QMenuBar;
class QUndoGroup;

namespace kestrune {

class AppModel;
class CatalogContext;

class AppCommands : public QObject {
    Q_OBJECT

public:
    /// The commands whose work the model's library, recipe and import actions do.
    enum class Command {
        importPhotos,
        importLUTs,
        copyAdjustments,
        pasteAdjustments,
        autoEnhance,
        revert,
        rotateRight,
        rotateLeft,
        duplicate,
        favorite,
        rating,
        flag,
        moveToTrash,
    };

    /// Builds the four menus into `menuBar`; Undo and Redo act on `undoGroup`.
    AppCommands(AppModel& model, QMenuBar* menuBar, QUndoGroup* undoGroup, QObject* parent = nullptr);

    /// The main window's catalog context (none while the window shows no library).
    void setWindowContext(CatalogContext* context);
    /// The window's context, else the model's main context; none when both are absent.
    CatalogContext* commandContext() const;

    /// "Export…": the photos acted on become the export list, and the sheet opens when there
    /// are any. The menu command and the toolbar's Export button both run this.
    static void exportSelection(AppModel& model, CatalogContext* context);

    /// Every action by its object name ("newAlbum", "importPhotos", "edit", "zoomIn", ...).
    QAction* action(const QString& name) const;
    QMenu* fileMenu() const { return file_; }
    QMenu* editMenu() const { return edit_; }
    QMenu* imageMenu() const { return image_; }
    QMenu* viewMenu() const { return view_; }

public slots:
    /// Retitles "Hide Sidebar" / "Show Sidebar".
    void setSidebarShown(bool shown);
    /// Edit ▸ Select All: the focused text field's text, else every photo the grid shows (not
    /// while a photo is open in the editor); the anchor stays.
    void selectAll();
    /// Recomputes every title and enabled state.
    void refresh();

signals:
    void settingsRequested();
    void sidebarToggleRequested();

private:
    QAction* add(QMenu* menu, const QString& name, const QString& title, const QList<QKeySequence>& keys = {});
    void newAlbum();
    void exportPhotos();
    void editOrBack();
    void showTab(int tab);
    bool hasPhotos() const;
    /// The model's library, recipe and import actions, by command; `value` is the rating or flag.
    void run(Command command, int value = 0);

    AppModel& model_;
    QPointer<CatalogContext> windowContext_;
    QMenu* file_ = nullptr;
    QMenu* edit_ = nullptr;
    QMenu* image_ = nullptr;
    QMenu* view_ = nullptr;
    QMenu* rating_ = nullptr;
    QMenu* flag_ = nullptr;
    std::map<QString, QAction*> actions_;
    bool sidebarShown_ = true;
};

} // namespace kestrune
