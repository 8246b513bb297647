// The one application state object: navigation (sidebar item, selection and its anchor, the photo
// open in the editor, the grid's visible order), browsing options, panel and sheet flags, the
// open edit session, the one pending alert and the adjustment clipboard, and the long-lived
// services of the run (canvas controller, import coordinator, looks store). Main thread only; it never knows its
// views. Every field has a change signal that fires only on a real change, except `session`,
// `receiving` and `alert`, which notify on every assignment.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUndoGroup>

#include "AppModel/OpenPanels.hpp"
#include "AppModel/PhotoIDSet.hpp"
#include "Imaging/CanvasController.hpp"
#include "Imaging/RecipeChanges.hpp"
#include "Imaging/ThumbnailService.hpp"
#include "LUT/LookAsset.hpp"
#include "LUT/LookStore.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/ImportSummary.hpp"
#include "Model/AppAlert.hpp"
#include "Model/EditRecipe.hpp"
#include "Model/InspectorTab.hpp"
#include "Model/PhotoFilter.hpp"
#include "Model/PhotoSort.hpp"
#include "Model/SidebarItem.hpp"
#include "Platform/Uuid.hpp"

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrune {

class Album;
class CatalogContext;
class EditSession;
class Photo;

class AppModel : public QObject {
    Q_OBJECT

public:
    /// Implicitly shared: a selection is handed over and kept without a copy.
    using PhotoIDs = PhotoIDSet;

    /// Files being received before an import: how many arrived of how many.
    struct Receiving {
        int done = 0;
        int total = 0;
        friend bool operator==(const Receiving&, const Receiving&) = default;
    };

    /// The default tile size of the grid, in points.
    static constexpr double defaultThumbnailSize = 190;
    /// How long stale thumbnail notes gather before they are handed to the thumbnail service.
    static constexpr int staleDelayMs = 1000;

    /// Creates the services, makes sure the library folders exist (an alert when they cannot be
    /// made), gives the looks store its error handler, loads the looks and registers the store as
    /// the one edits make their look cubes permanent through.
    explicit AppModel(QObject* parent = nullptr);
    ~AppModel() override;

    // MARK: Navigation

    const std::optional<SidebarItem>& sidebar() const { return sidebar_; }
    void setSidebar(const std::optional<SidebarItem>& value);
    const PhotoIDs& selection() const { return selection_; }
    void setSelection(const PhotoIDs& value);
    const PhotoIDs& looksTargets() const { return looksTargets_; }
    void setLooksTargets(const PhotoIDs& value);
    const std::optional<Uuid>& anchorID() const { return anchorID_; }
    void setAnchorID(const std::optional<Uuid>& value);
    /// The photo open in the editor; set and cleared together with `session`.
    const std::optional<Uuid>& editingID() const { return editingID_; }
    /// The open edit session, owned by the model; none while browsing.
    EditSession* session() const;
    /// The photos the grid shows, in its order; written only by `show`.
    const std::vector<Uuid>& visibleIDs() const { return visibleIDs_; }

    // MARK: Browsing options

    /// Read from the setting "thumbnailSize" at start (190 unless it holds a number); every
    /// assignment writes the setting.
    double thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(double value);
    /// Read from the setting "sort" at start (`newest` unless it holds a raw value); every
    /// assignment writes the setting.
    PhotoSort sort() const { return sort_; }
    void setSort(PhotoSort value);
    const PhotoFilter& filter() const { return filter_; }
    void setFilter(const PhotoFilter& value);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& value);

    // MARK: Panels and sheets

    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool value);
    InspectorTab inspectorTab() const { return inspectorTab_; }
    void setInspectorTab(InspectorTab value);
    bool showFilmstrip() const { return showFilmstrip_; }
    void setShowFilmstrip(bool value);
    bool showLearnSheet() const { return showLearnSheet_; }
    void setShowLearnSheet(bool value);
    bool showExportSheet() const { return showExportSheet_; }
    void setShowExportSheet(bool value);
    const std::vector<Uuid>& exportIDs() const { return exportIDs_; }
    void setExportIDs(const std::vector<Uuid>& value);
    const std::optional<LookAsset>& editingLook() const { return editingLook_; }
    void setEditingLook(const std::optional<LookAsset>& value);
    const std::optional<QString>& selectedLookID() const { return selectedLookID_; }
    void setSelectedLookID(const std::optional<QString>& value);
    /// Notifies on every assignment.
    const std::optional<Receiving>& receiving() const { return receiving_; }
    void setReceiving(const std::optional<Receiving>& value);
    /// An album waiting to be renamed (held weakly: a deleted album reads as none).
    Album* renamingAlbum() const;
    void setRenamingAlbum(Album* value);

    // MARK: Alert, clipboard, thumbnails

    /// The one pending alert; notifies on every assignment.
    const std::optional<AppAlert>& alert() const { return alert_; }
    void setAlert(const std::optional<AppAlert>& value);
    /// A fresh alert with these texts, replacing the pending one.
    void raiseAlert(const QString& title, const QString& message);
    const std::optional<EditRecipe>& copiedRecipe() const { return copiedRecipe_; }
    void setCopiedRecipe(const std::optional<EditRecipe>& value);
    /// Raised on every saved change of a photo; thumbnail requests are keyed on it.
    std::int64_t thumbnailEpoch() const { return thumbnailEpoch_; }
    void setThumbnailEpoch(std::int64_t value);

    // MARK: Window hand-over (not observed)

    /// The window's undo group, held weakly; passed on to the open session at every assignment.
    QUndoGroup* undoManager() const { return undoManager_; }
    void setUndoManager(QUndoGroup* group);
    /// The main window's catalog context, held weakly; the commands fall back to it.
    CatalogContext* mainContext() const;
    void setMainContext(CatalogContext* context);

    // MARK: Services

    CanvasController& canvas() { return canvas_; }
    ImportCoordinator& importer() { return importer_; }
    LookStore& looks() { return looks_; }

    /// The batch of the last import that added photos: the import coordinator's of this run,
    /// else the setting "lastImportBatch" read as a UUID text; none when neither has one.
    std::optional<Uuid> lastImportBatch() const;

    // MARK: Saving and the editor

    /// Saves the context; on failure raises "The library could not be saved" and returns false
    /// (the changes stay in the context).
    bool save(CatalogContext& context);
    /// Opens a photo in a new edit session, after finishing the open one; nothing when that
    /// photo is open already, when the open session cannot be saved (its alert is pending) or
    /// when the photo has no file location ("Can’t open this photo").
    void openEditor(Photo* photo, CatalogContext* context);
    /// Closes the editor when its session saved; otherwise it stays on its photo.
    void closeEditor();
    /// A photo's change was saved: its other thumbnails go stale and the epoch rises.
    void photoChanged(Photo* photo);
    /// Steps through the grid's order: in the editor by opening the photo `delta` away, else by
    /// selecting it. Past either end it stays on the end.
    void step(int delta, CatalogContext* context);

    // MARK: Lookup and selection

    /// The photo with that identifier, or none (also when the query fails).
    Photo* fetch(const Uuid& id, CatalogContext* context) const;
    /// The grid's new order; outside the editor the selection and anchor keep only what it shows.
    void show(const std::vector<Uuid>& ids);
    /// The photos an action works on: the open photo alone while editing, else the selection,
    /// in the grid's order.
    QList<Photo*> selectedPhotos(CatalogContext* context) const;

    // MARK: Library actions (AppModelLibraryActions.cpp)

    /// Every photo acted on gets the rating (0 to 5, written as given); then the context is saved.
    void setRating(int rating, CatalogContext& context);
    /// Every photo acted on gets the flag (1 pick, −1 reject, 0 none); then the context is saved.
    void setFlag(int flag, CatalogContext& context);
    /// Makes every photo acted on a favourite, unless all already are: then none; saves.
    void toggleFavorite(CatalogContext& context);
    /// Moves the photos acted on to Recently Deleted, after finishing an open editor (nothing
    /// happens when its edit cannot be saved); empties the selection; saves.
    void moveToTrash(CatalogContext& context);
    /// Takes the photos acted on out of Recently Deleted; empties the selection; saves.
    void restore(CatalogContext& context);
    /// Deletes the given photos for good: their originals and twins go to the Trash unless a
    /// photo that stays still names them. A photo whose file cannot be moved (or whose stored
    /// path leaves Originals) stays with its files; a failed save puts every file and record back.
    void deletePermanently(const QList<Photo*>& photos, CatalogContext& context);
    /// Adds a copy of each photo acted on (same files, albums, rating and edit; a fingerprint of
    /// its own); selects the copies while browsing; saves.
    void duplicate(CatalogContext& context);

    // MARK: Recipe actions (AppModelRecipeActions.cpp)

    /// The clipboard takes the open session's recipe, else the first acted-on photo's (none
    /// without one).
    void copyAdjustments(CatalogContext& context);
    /// The clipboard's recipe with each target's own geometry: one undo step in the editor, else
    /// written into each photo acted on and saved. Nothing with an empty clipboard.
    void pasteAdjustments(CatalogContext& context);
    /// The default recipe, geometry included: one undo step in the editor, else written into
    /// each photo acted on and saved.
    void revertToOriginal(CatalogContext& context);
    /// Quarter turns (negative turns left): in the editor the crop draft while cropping, else one
    /// undo step; otherwise each photo acted on, saved.
    void rotate(int quarters, CatalogContext& context);
    /// Suggests seven sliders for the open photo from its picture under the default recipe,
    /// worked out in the background; applied as one undo step only while the same session is
    /// open and its recipe has not changed meanwhile. Returns at once.
    void autoEnhance();
    /// The photos a look chosen on the looks pages applies to: the photos acted on, or, with no
    /// session, no selection and some looks targets, those targets not in Recently Deleted.
    QList<Photo*> lookTargets(CatalogContext& context) const;
    /// True while a session is open or the selection or the looks targets are not empty.
    bool hasLookTargets() const;
    /// Chooses a look (none removes it) for the open photo as one undo step, else for each look
    /// target, saved. The look's cube is made permanent first; when that fails the looks store
    /// reports it and nothing changes.
    void applyLook(const std::optional<LookAsset>& look, CatalogContext& context);

    // MARK: Imports (AppModelImporting.cpp)

    /// How long after switching the sidebar a single opened photo opens in the editor.
    static constexpr int openDelayMs = 50;

    /// The panels the window installs (held weakly); without them the panel actions do nothing.
    void setOpenPanels(OpenPanels* panels);
    OpenPanels* openPanels() const;
    /// The photo panel; what is chosen is imported into the album the window shows when the
    /// panel closes.
    void choosePhotos(CatalogContext& context);
    /// The look-file panel; what is chosen is imported as looks.
    void chooseLUTs();
    /// The album the sidebar shows, or none.
    Album* currentAlbum(CatalogContext& context) const;
    /// Starts an import of files and folders and returns at once. When it ends: folders that
    /// received dropped files are removed (`temporary`, only after the catalog was saved); with
    /// `open`, a photo the run found is shown in Last Import (All Photos for one already in the
    /// library) and opens in the editor 50 ms later; otherwise the sidebar goes to Last Import
    /// when photos were added into no album, and the outcome is reported. `notReceived` files
    /// the caller could not obtain count as failed.
    void importFiles(std::vector<std::filesystem::path> urls, CatalogContext& context, Album* album = nullptr,
                     bool temporary = false, int notReceived = 0, bool open = false);
    /// Starts importing look files and returns at once; failures are listed in one alert, and
    /// the looks library is shown when something was added while no editor is open.
    void importLooks(std::vector<std::filesystem::path> urls);
    /// At most one alert describing an import's outcome (none when all went well).
    void report(const ImportSummary& summary, int notReceived, int chosen);

signals:
    void sidebarChanged();
    void selectionChanged();
    void looksTargetsChanged();
    void anchorIDChanged();
    void editingIDChanged();
    void sessionChanged();
    void visibleIDsChanged();
    void thumbnailSizeChanged();
    void sortChanged();
    void filterChanged();
    void searchTextChanged();
    void showInspectorChanged();
    void inspectorTabChanged();
    void showFilmstripChanged();
    void showLearnSheetChanged();
    void showExportSheetChanged();
    void exportIDsChanged();
    void editingLookChanged();
    void selectedLookIDChanged();
    void receivingChanged();
    void renamingAlbumChanged();
    void alertChanged();
    void copiedRecipeChanged();
    void thumbnailEpochChanged();
    void lastImportBatchChanged();

private:
    // The editor (AppModelEditor.cpp).
    bool finishSession();
    void reportEdit(const std::exception_ptr& error);
    void setEditingID(const std::optional<Uuid>& value);
    /// Takes ownership; a replaced session leaves the undo group at once and is deleted later.
    void setSession(EditSession* value);
    /// Everything the model hears from a session goes through this one place.
    void wireSession(EditSession& session, Photo* photo);
    void thumbnailsStale(const Uuid& id, std::optional<std::int64_t> keep);
    void removeStaleThumbnails();

    // The recipe actions (AppModelRecipeActions.cpp).
    /// Each photo's recipe changed and stored, the photo reported changed; then one save.
    void writeRecipes(const QList<Photo*>& photos, CatalogContext& context, const RecipeChanges::Change& change);
    QCoro::Task<> enhance(QPointer<EditSession> session);
    /// The suggestion started for `current` still applies: the same session is open and its
    /// recipe has not changed.
    bool stillEnhancing(const QPointer<EditSession>& session, const EditRecipe& current) const;

    // The imports (AppModelImporting.cpp).
    struct ImportRequest {
        std::vector<std::filesystem::path> urls;
        QPointer<CatalogContext> context;
        QPointer<Album> album;
        bool hadAlbum = false;
        bool temporary = false;
        int notReceived = 0;
        bool open = false;
    };
    void present(const OpenPanels::Request& request, OpenPanels::Chosen chosen);
    QCoro::Task<> runImport(ImportRequest request);
    void removeReceivingFolders(const ImportRequest& request, const ImportSummary& summary);
    Photo* photoToOpen(const ImportRequest& request, const ImportSummary& summary) const;
    QCoro::Task<> runLookImport(std::vector<std::filesystem::path> urls);
    void looksImported(const LookStore::ImportResult& result);

    std::optional<SidebarItem> sidebar_ = SidebarItem(SidebarItem::Kind::all);
    PhotoIDs selection_;
    PhotoIDs looksTargets_;
    std::optional<Uuid> anchorID_;
    std::optional<Uuid> editingID_;
    QPointer<EditSession> session_;
    std::vector<Uuid> visibleIDs_;
    double thumbnailSize_ = defaultThumbnailSize;
    PhotoSort sort_ = PhotoSort::newest;
    PhotoFilter filter_;
    QString searchText_;
    bool showInspector_ = true;
    InspectorTab inspectorTab_ = InspectorTab::adjust;
    bool showFilmstrip_ = true;
    bool showLearnSheet_ = false;
    bool showExportSheet_ = false;
    std::vector<Uuid> exportIDs_;
    std::optional<LookAsset> editingLook_;
    std::optional<QString> selectedLookID_;
    std::optional<Receiving> receiving_;
    QPointer<Album> renamingAlbum_;
    std::optional<AppAlert> alert_;
    std::optional<EditRecipe> copiedRecipe_;
    std::int64_t thumbnailEpoch_ = 0;
    QPointer<QUndoGroup> undoManager_;
    QPointer<CatalogContext> mainContext_;
    QPointer<OpenPanels> openPanels_;
    StaleVersions staleThumbnails_;
    /// The pending removal of stale thumbnails: running while notes gather.
    QTimer staleTask_;
    // The services, made in this order; the browsed-folder store goes before the canvas, the
    // import coordinator and the device centre between the canvas and the looks store.
    CanvasController canvas_;
    ImportCoordinator importer_;
    LookStore looks_;
};

} // namespace kestrune
