// The root of the main window: the fixed toolbar, a splitter with the sidebar, the content area
// and the inspector column, the window title and subtitle, and the overlays (the import progress
// bar and the drop highlight), all transparent to the mouse but for the bar's Stop button. When
// it comes on screen it wires the window to the rest of the program: the open-files handler and
// the save-edits hook in the router, the catalog context and the undo group in the model, and the
// recovery of an import a previous run left unfinished. It routes opened and dropped files into
// the look and photo imports and reacts to a change of the sidebar item.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "AppModel/AppModel.hpp"
#include "UI/App/OpenRouter.hpp"
#include <filesystem>
#include <optional>
#include <vector>
#endif

class QSplitter;
class QUndoGroup;

namespace kestrune {

class Album;
class CatalogContext;
class ContentArea;
class DropCatcher;
class ImportProgressBar;
class MainToolbar;
class SidebarView;

/// The rounded frame drawn inside the window while a drag it accepts is over it; never takes
/// the mouse.
class DropHighlight : public QWidget {
    Q_OBJECT
public:
    static constexpr int inset = 6;
    static constexpr double radius = 10;
    static constexpr double lineWidth = 3;
    explicit DropHighlight(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class MainView : public QWidget {
    Q_OBJECT

public:
    using Files = OpenRouter::Files;

    /// How opened or dropped files are imported.
    struct Routing {
        /// Files imported as looks (".cube" in any letter case), in order.
        Files looks;
        /// Everything else, imported as photos, in order.
        Files photos;
        /// Whether the photo import runs at all (a drop that only lost promised items still
        /// runs one, so its report can say so).
        bool importPhotos = false;
        /// Open the one photo in the editor afterwards.
        bool open = false;
    };

    static constexpr int sidebarMinimum = 190;
    static constexpr int sidebarStart = 224;
    static constexpr int sidebarMaximum = 320;
    static constexpr int inspectorMinimum = 290;
    static constexpr int inspectorStart = 330;
    static constexpr int inspectorMaximum = 420;

    /// `context`: the window's catalog context; `undoGroup`: the window's undo group, handed to
    /// the model when the view appears; `router`: where the handlers are installed.
    MainView(AppModel& model, CatalogContext* context, QUndoGroup* undoGroup, OpenRouter& router,
             QWidget* parent = nullptr);
    ~MainView() override;

    /// The window title: the open photo's file name, the application's name without an item, an
    /// album's name (the generic title when it is gone), a device's name, else the item's title.
    static QString title(const AppModel& model, CatalogContext* context);
    /// "n of m" while editing a photo the grid shows, empty on device, folder, Photos-library and
    /// looks pages, else the photo count or the selection count.
    static QString subtitle(const AppModel& model);
    /// What a window title bar shows: "Title — Subtitle", or the title alone.
    static QString windowTitle(const QString& title, const QString& subtitle);

    /// Files opened from outside.
    static Routing routeOpened(const Files& files);
    /// Files dropped on the window: `notReceived` promised items did not arrive.
    static Routing routeDropped(const Files& files, int notReceived);

    /// The save-edits hook: saves the open edit, then the context when it has changes. True when
    /// nothing is left unsaved; true at once when the model is gone.
    static bool saveEdits(AppModel* model, CatalogContext* context);

    /// The open-files handler.
    void openFiles(const Files& files);
    /// The drop handler: the shown album is taken first, at the moment of the drop.
    void dropFiles(const Files& files, bool promised, int notReceived);
    /// The reception handler: promised files arriving (none when the last has arrived).
    void receive(const std::optional<AppModel::Receiving>& progress);
    /// Shows or hides the drop highlight (the window-wide drop target drives it).
    void setDropTargeted(bool targeted);
    bool dropTargeted() const { return dropTargeted_; }

    bool sidebarShown() const;
    void setSidebarShown(bool shown);
    void toggleSidebar() { setSidebarShown(!sidebarShown()); }

    /// How often the appear steps ran.
    int appearances() const { return appearances_; }

    QSplitter* splitter() const { return splitter_; }
    SidebarView* sidebar() const { return sidebar_; }
    ContentArea* content() const { return content_; }
    QWidget* inspector() const { return inspector_; }
    MainToolbar* toolbar() const { return toolbar_; }
    ImportProgressBar* progressBar() const { return progressBar_; }
    DropHighlight* dropHighlight() const { return highlight_; }
    DropCatcher* dropCatcher() const { return dropCatcher_; }

signals:
    void sidebarShownChanged(bool shown);
    /// Opened or dropped files were handed to the imports: how, into which album (none for
    /// opened files), from temporary folders or not, with how many promised items lost.
    void filesRouted(const kestrune::MainView::Routing& routing, kestrune::Album* album, bool temporary,
                     int notReceived);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void appear();
    void sidebarItemChanged();
    void updateTitle();
    void showInspector();
    void splitterMoved();
    void placeOverlays();
    // The model's import actions, and the recovery pass started at appearance.
    void startImports(const Routing& routing, Album* album, bool temporary, int notReceived);
    void startRecovery();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    QPointer<QUndoGroup> undoGroup_;
    OpenRouter& router_;
    MainToolbar* toolbar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    ContentArea* content_ = nullptr;
    QWidget* inspector_ = nullptr;
    ImportProgressBar* progressBar_ = nullptr;
    DropHighlight* highlight_ = nullptr;
    DropCatcher* dropCatcher_ = nullptr;
    bool dropTargeted_ = false;
    int appearances_ = 0;
    int inspectorWidth_ = inspectorStart;
    int sidebarWidth_ = sidebarStart;
};

} // namespace kestrune
