// The left column of the main window: a tree of sections over `SidebarModel`, each row with its
// symbol, title and count badge. Choosing a row sets the model's sidebar item; a change of the
// item from elsewhere moves the highlighted row, and no item highlights none. Besides navigation
// it edits albums (the Albums header's plus button, Rename… with its dialog, Delete Album,
// reordering by dragging album rows) and takes photos dragged from the application's own grid:
// dropped on Favorites, Picks, Rejected or Recently Deleted they are marked, dropped on an album
// they join it. Drags from other applications are left to the window's drop target. Every change
// is made on the records of the window's catalog context and then saved through the model.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

// moc reads only the class declarations; the standard headers are beyond its parser.
#ifndef Q_MOC_RUN
#include "Model/SidebarItem.hpp"
#include "Platform/Uuid.hpp"
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>
#endif

class QDialog;
class QDropEvent;
class QLineEdit;
class QMenu;

namespace kestrune {

class Album;
class AppModel;
class CatalogContext;
class Photo;
class SidebarModel;

/// Paints section headers as small bold captions and a rounded count at the end of a row whose
/// badge is not 0.
class SidebarBadgeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class SidebarView : public QTreeView {
    Q_OBJECT

public:
    SidebarView(AppModel& model, CatalogContext* context, QWidget* parent = nullptr);

    SidebarModel& sidebarModel() const { return *items_; }

    /// The photo drag payload read: every text split at ",", empty pieces dropped, each piece
    /// parsed strictly as a UUID (either case; a piece with a blank is no UUID), repeats once.
    static std::unordered_set<Uuid> parsePayload(const QStringList& texts);
    /// True for the rows that take dropped photos: Favorites, Picks, Rejected, Recently Deleted
    /// and albums.
    static bool takesPhotos(const SidebarItem& item);
    /// Spaces and tabs removed at both ends; line breaks stay.
    static QString trimBlanks(const QString& text);

    /// A drop on a Library row: marks every photo of the payload as the row says and saves.
    /// False, changing nothing, without a valid identifier or on a row that takes no photos.
    bool dropOnSmartItem(const SidebarItem& item, const QStringList& payload);
    /// A drop on an album: the payload's photos not yet in it are appended; saves. False without
    /// a valid identifier.
    bool dropOnAlbum(Album* album, const QStringList& payload);
    /// The drop on a row, whichever kind it is.
    bool dropOn(const SidebarItem& item, const QStringList& payload);

    /// The Albums header's plus button: a new album (with the selection unless a photo is open),
    /// shown, and its rename dialog opened.
    void newAlbum();
    /// Opens the rename dialog on an album with its name in the field.
    void beginRename(Album* album);
    /// The dialog's "Rename": the trimmed name, when not empty, becomes the album's; the dialog
    /// closes in every case.
    void commitRename();
    /// Closes the rename dialog without a change.
    void cancelRename();
    /// Deletes an album without asking; All Photos is shown when it was.
    void deleteAlbum(Album* album);
    /// Moves the albums at `rows` (positions in the current order) to `destination`, a position
    /// in the order before the move; every album is renumbered 0…n−1.
    void moveAlbums(const std::vector<int>& rows, int destination);

    /// The album whose rename dialog is open, if any.
    Album* renaming() const;
    /// The rename dialog while it is open.
    QDialog* renameDialog() const;
    QLineEdit* renameField() const;
    /// The context menu of an album row (made anew each time; the caller owns it).
    QMenu* albumMenu(Album* album, QWidget* parent = nullptr);
    /// The plus button in the Albums header.
    QWidget* newAlbumButton() const { return newAlbumButton_.data(); }

    /// Whether a drag started inside this application; its source by default. Tests replace it,
    /// since no real drag can run without a window system.
    std::function<bool(const QDropEvent&)> fromInside;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showItem();
    void chosen();
    void placeHeaderButtons();
    void renamingRequested();
    /// What a drag over `point` would do: the row it lands on, or for an album row being moved
    /// the insertion position among the albums. False when it is refused there.
    bool judge(const QDropEvent& event, QPoint point);
    QList<Photo*> payloadPhotos(const std::unordered_set<Uuid>& ids);
    Album* albumOf(const SidebarItem& item) const;
    void clearDropHint();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    SidebarModel* items_;
    bool updating_ = false;
    QPointer<QWidget> newAlbumButton_;
    // The rename dialog.
    QPointer<Album> renaming_;
    QPointer<QDialog> renameDialog_;
    QPointer<QLineEdit> renameField_;
    // The drag in progress over the list.
    QPersistentModelIndex dropRow_;
    int dropPosition_ = -1;
};

} // namespace kestrune
