/*
 * Draws the sidebar tree and turns clicks, menu choices and drags on it into changes of the
 * application model and of the catalog's albums and photos. Selection runs both ways: a click goes
 * through chosen() to the model, and the model's signal comes back through showItem(), with
 * updating_ keeping the two from feeding each other. A drag is judged on each move and once more
 * at the drop, and the verdict kept in dropRow_ or dropPosition_ drives both the painted hint and
 * the action taken. Edits change the records first and save the context afterwards. Album pointers
 * that outlive a call are held in QPointer, because an album can go while a dialog or menu is
 * open.
 */
#include "UI/Main/SidebarView.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Album.hpp"
#include "Model/Photo.hpp"
#include "UI/Common/Symbols.hpp"
#include "UI/Main/SidebarModel.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

// Section headers are drawn entirely here and never reach the base class. A row with a badge is
// painted in layers: the full-width panel, then the base class's row narrowed to end before the
// badge, then the badge itself. Changing that order would let the panel or the row cover the
// count.
void SidebarBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.data(SidebarModel::SectionRole).toBool()) {
        painter->save();
        QFont font = option.font;
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 0.85);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(option.rect.adjusted(4, 0, -4, -2), Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
        painter->restore();
        return;
    }
    const int badge = index.data(SidebarModel::BadgeRole).toInt();
    QStyleOptionViewItem rowOption(option);
    QRect badgeRect;
    QString text;
    if (badge != 0) {
        text = QLocale().toString(badge);
        const QFontMetrics metrics(option.font);
        // The width is at least the font height plus 4, so a single digit still gets a rounded
        // shape instead of a sliver. With a font height of 16, a digit 8 wide gives max(20, 20) =
        // 20, and three digits 24 wide give max(36, 20) = 36.
        const int width = qMax(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
        badgeRect = QRect(option.rect.right() - width - 6, option.rect.center().y() - metrics.height() / 2 - 1, width,
                          metrics.height() + 2);
        // The base class elides the title to this narrower rectangle, so a long title stops 4
        // pixels before the badge instead of running under it.
        rowOption.rect.setRight(badgeRect.left() - 4);
    }
    if (badge != 0) {
        // The selection spans the whole row, the badge included.
        QStyleOptionViewItem panel(option);
        // The panel needs the index's own data, such as a background, which the option passed in
        // does not carry yet. The base paint fills its own copy later.
        initStyleOption(&panel, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
    }
    QStyledItemDelegate::paint(painter, rowOption, index);
    if (badge == 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    QColor fill = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Mid);
    fill.setAlphaF(selected ? 0.3 : 0.35);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(badgeRect, badgeRect.height() / 2.0, badgeRect.height() / 2.0);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(badgeRect, Qt::AlignCenter, text);
    painter->restore();
}

// Headers get at least the font height plus 14, and since their caption is painted at the bottom
// edge, the extra height becomes space above it. A font height of 16 gives a header of at least
// 30, while ordinary rows are at least 26.
QSize SidebarBadgeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(SidebarModel::SectionRole).toBool())
        size.setHeight(qMax(size.height(), option.fontMetrics.height() + 14));
    else
        size.setHeight(qMax(size.height(), 26));
    return size;
}

SidebarView::SidebarView(AppModel& model, CatalogContext* context, QWidget* parent)
    : QTreeView(parent), model_(model), context_(context), items_(new SidebarModel(model, context, this))
{
    setObjectName(QStringLiteral("sidebar"));
    // The model must be set before selectionModel() is used below, because setModel gives the view
    // a new selection model. It also connects the view's own reset handling first, so the reset
    // handler below runs on a view that has already dropped its old state.
    setModel(items_);
    setItemDelegate(new SidebarBadgeDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setIndentation(8);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Headers and rows differ in height, so the tree may not assume the height of the first row
    // for the others.
    setUniformRowHeights(false);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(18, 18));
    // Album rows are dragged to new places; photos from the grid are dropped on rows.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false); // the view paints its own hints
    // Qt reports a source object only for drags started in this same application; for drags from
    // elsewhere it is null.
    fromInside = [](const QDropEvent& event) { return event.source() != nullptr; };
    expandAll();
    // A reset loses the expansion, the selection and the index widgets, so all three are restored
    // here. Since items cannot be expanded by the user, a section left collapsed would stay out of
    // reach.
    connect(items_, &QAbstractItemModel::modelReset, this, [this] {
        expandAll();
        showItem();
        placeHeaderButtons();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::chosen);
    connect(&model_, &AppModel::sidebarChanged, this, &SidebarView::showItem);
    // Albums made elsewhere (File ▸ New Album) are handed over for renaming; only changes count.
    connect(&model_, &AppModel::renamingAlbumChanged, this, &SidebarView::renamingRequested);
    showItem();
    placeHeaderButtons();
}

void SidebarView::showItem()
{
    // Both branches below can emit selectionChanged, which calls chosen(). Without this flag a
    // highlight set from the model would be written back to it, and clearing the selection would
    // make chosen() call this method again.
    updating_ = true;
    const QModelIndex row = model_.sidebar() ? items_->indexOf(*model_.sidebar()) : QModelIndex();
    if (row.isValid())
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    else
        selectionModel()->clearSelection();
    updating_ = false;
}

// Reacts only to selection changes that showItem() did not cause. A row without an item, such as a
// section header, leaves the model's sidebar item as it was.
void SidebarView::chosen()
{
    if (updating_)
        return;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    if (rows.isEmpty()) {
        // Nothing selected by the user: keep the model's item highlighted.
        showItem();
        return;
    }
    if (const std::optional<SidebarItem> item = items_->item(rows.first()))
        model_.setSidebar(*item);
}

// Builds a fresh holder and button on every call; the view owns the holder once it is set as index
// widget. newAlbumButton_ is a QPointer, so it turns null when a reset deletes the old button and
// is then set to the new one.
void SidebarView::placeHeaderButtons()
{
    // The Albums header: its caption is painted by the delegate, the plus button stands at its
    // trailing end. A reset of the model removes index widgets, so it is placed again each time.
    const QModelIndex header = items_->sectionIndex(SidebarModel::albumsSection);
    if (!header.isValid())
        return;
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("albumsHeader"));
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->addStretch(1);
    auto* plus = new QToolButton;
    plus->setObjectName(QStringLiteral("newAlbumButton"));
    plus->setAutoRaise(true);
    plus->setIcon(Symbols::icon(QStringLiteral("plus")));
    plus->setIconSize(QSize(14, 14));
    plus->setToolTip(tr("New Album"));
    plus->setAccessibleName(tr("New Album"));
    connect(plus, &QToolButton::clicked, this, [this] {
        // An exception must not leave a slot and unwind through Qt's event handling, so it ends
        // here.
        try {
            newAlbum();
        } catch (...) {
        }
    });
    layout->addWidget(plus, 0, Qt::AlignBottom);
    setIndexWidget(header, holder);
    newAlbumButton_ = plus;
}

// MARK: The payload

std::unordered_set<Uuid> SidebarView::parsePayload(const QStringList& texts)
{
    std::unordered_set<Uuid> ids;
    for (const QString& text : texts)
        for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const std::optional<Uuid> id = Uuid::parse(piece.toStdString()))
                ids.insert(*id);
    return ids;
}

// Identifiers without a matching photo are simply absent from the result. A failed fetch gives an
// empty list, the same as finding nothing.
QList<Photo*> SidebarView::payloadPhotos(const std::unordered_set<Uuid>& ids)
{
    if (!context_ || ids.empty())
        return {};
    try {
        // One fetch without order; photos in Recently Deleted come too.
        PhotoFetch request;
        request.predicate = PhotoPredicate::idIn(std::vector<Uuid>(ids.begin(), ids.end()));
        return context_->fetch(request);
    } catch (...) {
        return {};
    }
}

// judge() accepts a hovering payload by this list, so it has to match the kinds that dropOn() can
// handle: a kind added here needs its own case there too.
bool SidebarView::takesPhotos(const SidebarItem& item)
{
    switch (item.kind()) {
    case SidebarItem::Kind::favorites:
    case SidebarItem::Kind::picks:
    case SidebarItem::Kind::rejected:
    case SidebarItem::Kind::trash:
    case SidebarItem::Kind::album: return true;
    default: return false;
    }
}

// Null stands for a row that is no album, a context that is gone and a lookup that failed alike;
// callers treat each as nothing to act on.
Album* SidebarView::albumOf(const SidebarItem& item) const
{
    if (item.kind() != SidebarItem::Kind::album || !context_)
        return nullptr;
    try {
        return context_->album(item.albumID());
    } catch (...) {
        return nullptr;
    }
}

// MARK: Drops of photos

bool SidebarView::dropOnSmartItem(const SidebarItem& item, const QStringList& payload)
{
    const std::unordered_set<Uuid> ids = parsePayload(payload);
    if (ids.empty() || !context_)
        return false;
    using Kind = SidebarItem::Kind;
    const Kind kind = item.kind();
    if (kind != Kind::favorites && kind != Kind::picks && kind != Kind::rejected && kind != Kind::trash)
        return false;
    for (Photo* photo : payloadPhotos(ids)) {
        switch (kind) {
        case Kind::favorites: photo->setIsFavorite(true); break; // a drop never takes one away
        // Picks and Rejected set the same flag to 1 and -1, so dropping a rejected photo on Picks
        // replaces the rejection.
        case Kind::picks: photo->setFlag(1); break;
        case Kind::rejected: photo->setFlag(-1); break;
        case Kind::trash:
            photo->setIsTrashed(true);
            photo->setTrashedDate(QDateTime::currentDateTimeUtc()); // a new date also when trashed already
            break;
        default: break;
        }
    }
    model_.save(*context_);
    return true;
}

bool SidebarView::dropOnAlbum(Album* album, const QStringList& payload)
{
    const std::unordered_set<Uuid> ids = parsePayload(payload);
    if (ids.empty() || !album || !context_)
        return false;
    std::unordered_set<Uuid> members;
    for (Photo* photo : album->photos())
        members.insert(photo->id());
    // The insert both tests and records membership. With A and B in the album and a payload of B
    // and C, only C is added.
    for (Photo* photo : payloadPhotos(ids))
        if (members.insert(photo->id()).second)
            album->addPhoto(photo);
    model_.save(*context_);
    return true;
}

bool SidebarView::dropOn(const SidebarItem& item, const QStringList& payload)
{
    if (item.kind() == SidebarItem::Kind::album) {
        Album* album = albumOf(item);
        return album && dropOnAlbum(album, payload);
    }
    return dropOnSmartItem(item, payload);
}

// MARK: Albums

void SidebarView::newAlbum()
{
    if (!context_)
        return;
    std::int64_t position = 0;
    try {
        // Albums are numbered from 0, so the current count is the place after the last one: with
        // three albums at 0, 1 and 2 the new one gets 3. If the list cannot be read, 0 is used and
        // the album is still made.
        position = context_->albums().size();
    } catch (...) {
        position = 0;
    }
    Album* album = context_->insert(new Album(tr("New Album"), position));
    // While a photo is open in the editor the album starts empty.
    if (!model_.editingID() && !model_.selection().empty())
        for (Photo* photo : model_.selectedPhotos(context_))
            album->addPhoto(photo);
    model_.save(*context_);
    model_.setSidebar(SidebarItem::album(album->id()));
    beginRename(album);
}

// The request is cleared after it is served, so asking for the same album again counts as a
// change. If the clearing itself signals, the null check ends that second call.
void SidebarView::renamingRequested()
{
    Album* album = model_.renamingAlbum();
    if (!album)
        return;
    beginRename(album);
    model_.setRenamingAlbum(nullptr);
}

// The dialog is opened without blocking, so this returns at once and the outcome arrives through
// the signals connected below. Null does nothing.
void SidebarView::beginRename(Album* album)
{
    if (!album)
        return;
    // Only the target and the text are exchanged; the album that was being renamed before keeps
    // its name.
    if (renameDialog_) {
        // One dialog at a time: a new request takes the open one over.
        renaming_ = album;
        renameField_->setText(album->name());
        renameField_->selectAll();
        return;
    }
    renaming_ = album;
    auto* dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("renameAlbumDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Rename Album"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr("Rename Album"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* field = new QLineEdit(album->name());
    field->setObjectName(QStringLiteral("name"));
    field->setPlaceholderText(tr("Name"));
    field->setAccessibleName(tr("Name"));
    field->setMinimumWidth(260);
    field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    layout->addWidget(buttons);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // An auto-default button can become the one that Return presses when it has focus; Cancel is
    // kept out of that.
    cancel->setAutoDefault(false);
    QPushButton* rename = buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
    rename->setObjectName(QStringLiteral("rename"));
    // Return in the field renames (the button is the dialog's default once it lives in it).
    rename->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this] {
        try {
            commitRename();
        } catch (...) {
        }
    });
    // Cancel, Escape or closing the dialog: nothing changes.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // commitRename() clears renameDialog_ before it closes the dialog, so this test fails
        // there. It holds only when the dialog ends by another way, and then the target is
        // dropped.
        if (renameDialog_ == dialog)
            renaming_ = nullptr;
    });
    renameDialog_ = dialog;
    renameField_ = field;
    dialog->open();
    field->setFocus();
}

Album* SidebarView::renaming() const { return renaming_.data(); }
QDialog* SidebarView::renameDialog() const { return renameDialog_.data(); }
QLineEdit* SidebarView::renameField() const { return renameField_.data(); }

QString SidebarView::trimBlanks(const QString& text)
{
    return textmatch::trimmedSpacesAndTabs(text);
}

// Reached from the dialog's accepted signal or by a direct call. Text and album are read into
// locals first, because closing the dialog below lets go of the members.
void SidebarView::commitRename()
{
    const QString name = renameField_ ? trimBlanks(renameField_->text()) : QString();
    Album* album = renaming_;
    renaming_ = nullptr;
    if (QDialog* dialog = renameDialog_.data()) {
        renameDialog_ = nullptr;
        // After the Rename button the dialog has already hidden itself; on a direct call it is
        // still open. Closing it with Rejected keeps accepted from being emitted, which would run
        // this method a second time.
        if (dialog->isVisible())
            dialog->done(QDialog::Rejected);
    }
    // The album is null here if it was deleted while the dialog was open. A name of only spaces
    // and tabs is empty after trimming and leaves the old one in place.
    if (!album || name.isEmpty() || !context_)
        return;
    album->setName(name);
    model_.save(*context_);
}

// The target is dropped before the dialog is rejected, so nothing is left to rename whatever the
// dialog signals.
void SidebarView::cancelRename()
{
    renaming_ = nullptr;
    if (QDialog* dialog = renameDialog_.data())
        dialog->reject();
}

// The sidebar and the rename dialog are moved off the album before it is removed, so neither still
// refers to it while the removal is signalled and saved.
void SidebarView::deleteAlbum(Album* album)
{
    if (!album || !context_)
        return;
    if (model_.sidebar() == SidebarItem::album(album->id()))
        model_.setSidebar(SidebarItem(SidebarItem::Kind::all));
    if (renaming_ == album)
        cancelRename();
    // Its photos stay in the library; they only leave the album.
    context_->remove(album);
    model_.save(*context_);
}

// Splits the albums into those moved and the rest, then puts the moved ones back as one block.
// With A, B, C, D, rows {0, 2} and destination 3, the rest is B, D, two moved rows lie above, so
// the block goes in at 3 - 2 = 1 and the order becomes B, A, C, D.
void SidebarView::moveAlbums(const std::vector<int>& rows, int destination)
{
    if (!context_)
        return;
    QList<Album*> albums;
    try {
        albums = context_->albums();
    } catch (...) {
        return;
    }
    const int count = int(albums.size());
    destination = std::clamp(destination, 0, count);
    std::vector<int> moving;
    // Rows out of range and repeats are dropped here, since the rows may come from drag data.
    // Sorting afterwards is what binary_search needs; the block keeps the albums' current order,
    // not the order of the request.
    for (const int row : rows)
        if (row >= 0 && row < count && std::find(moving.begin(), moving.end(), row) == moving.end())
            moving.push_back(row);
    std::sort(moving.begin(), moving.end());
    // The destination counts positions before the move: the moved rows above it shift it up.
    QList<Album*> taken;
    QList<Album*> rest;
    int above = 0;
    for (int row = 0; row < count; ++row) {
        if (std::binary_search(moving.begin(), moving.end(), row)) {
            taken << albums[row];
            if (row < destination)
                ++above;
        } else {
            rest << albums[row];
        }
    }
    const int at = destination - above;
    for (int i = 0; i < taken.size(); ++i)
        rest.insert(at + i, taken[i]);
    // Every album is renumbered, moved or not.
    for (int position = 0; position < rest.size(); ++position)
        rest[position]->setSortIndex(position);
    model_.save(*context_);
}

QMenu* SidebarView::albumMenu(Album* album, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("albumMenu"));
    // The menu stays open while the program runs on, so the album may be gone when an action is
    // chosen; the actions then do nothing.
    QPointer<Album> target(album);
    QAction* rename = menu->addAction(tr("Rename…"));
    rename->setObjectName(QStringLiteral("renameAlbum"));
    connect(rename, &QAction::triggered, this, [this, target] {
        if (target)
            beginRename(target);
    });
    QAction* remove = menu->addAction(tr("Delete Album"));
    remove->setObjectName(QStringLiteral("deleteAlbum"));
    connect(remove, &QAction::triggered, this, [this, target] {
        try {
            if (target)
                deleteAlbum(target);
        } catch (...) {
        }
    });
    return menu;
}

// Ignoring the event on other rows and on empty space lets the parent widget handle it.
void SidebarView::contextMenuEvent(QContextMenuEvent* event)
{
    const std::optional<SidebarItem> item = items_->item(indexAt(event->pos()));
    Album* album = item ? albumOf(*item) : nullptr;
    if (!album) {
        event->ignore();
        return;
    }
    QMenu* menu = albumMenu(album, this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// MARK: Dragging and dropping

void SidebarView::startDrag(Qt::DropActions)
{
    // Only album rows move, and only inside the sidebar.
    const QModelIndex index = currentIndex();
    // Expects rows of a section to carry the section's position plus one as internal id, so album
    // rows have 2 + 1 = 3. This has to stay in step with how the model makes its indexes.
    if (!index.isValid() || index.internalId() != quintptr(SidebarModel::albumsSection + 1))
        return;
    QMimeData* data = items_->mimeData({index});
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect rect = visualRect(index);
    // The pixmap is sized in device pixels to stay sharp: a row of 200 by 26 at ratio 2 needs 400
    // by 52.
    QPixmap picture(rect.size() * devicePixelRatioF());
    picture.setDevicePixelRatio(devicePixelRatioF());
    picture.fill(Qt::transparent);
    viewport()->render(&picture, QPoint(), QRegion(rect));
    drag->setPixmap(picture);
    // The pointer's offset within the row, so the picture stays under the pointer where the row
    // was grabbed.
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rect.topLeft());
    // Runs until the drag ends. The result is not used: the drop itself has already reordered the
    // albums, and no row is to be removed here as the base class would do after a move.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    clearDropHint();
}

// Fills the drop state as well as answering. Both members are reset first, and on true exactly one
// is set: dropPosition_ for album rows, dropRow_ for photos. Painting and dropEvent() rely on that
// to tell the two apart.
bool SidebarView::judge(const QDropEvent& event, QPoint point)
{
    dropRow_ = QPersistentModelIndex();
    dropPosition_ = -1;
    // Drags from other applications belong to the window's drop target.
    if (!fromInside || !fromInside(event))
        return false;
    const QMimeData* data = event.mimeData();
    const QModelIndex index = indexAt(point);
    if (data->hasFormat(QString::fromLatin1(SidebarModel::albumRowsFormat))) {
        // An album row being moved: a place between the album rows.
        const QModelIndex albums = items_->sectionIndex(SidebarModel::albumsSection);
        const int count = items_->rowCount(albums);
        if (index == albums) {
            dropPosition_ = 0;
            return true;
        }
        if (index.parent() == albums) {
            const QRect rect = visualRect(index);
            // The upper half of a row means before it and the lower half after it: over row 1 the
            // result is 1 or 2.
            dropPosition_ = index.row() + (point.y() >= rect.center().y() ? 1 : 0);
            return true;
        }
        // Below the last album, before the next section.
        if (count > 0) {
            const QRect last = visualRect(items_->index(count - 1, 0, albums));
            const QRect next = visualRect(items_->sectionIndex(SidebarModel::albumsSection + 1));
            if (point.y() >= last.bottom() && (!next.isValid() || point.y() < next.top())) {
                dropPosition_ = count;
                return true;
            }
        }
        return false;
    }
    if (!data->hasText())
        return false;
    const std::optional<SidebarItem> item = items_->item(index);
    // The payload is parsed already while hovering, so text without any valid identifier is
    // refused before the drop.
    if (!item || !takesPhotos(*item) || parsePayload({data->text()}).empty())
        return false;
    dropRow_ = index;
    return true;
}

void SidebarView::clearDropHint()
{
    // Without a hint showing there is nothing to repaint.
    if (!dropRow_.isValid() && dropPosition_ < 0)
        return;
    dropRow_ = QPersistentModelIndex();
    dropPosition_ = -1;
    viewport()->update();
}

void SidebarView::dragEnterEvent(QDragEnterEvent* event)
{
    // Enter is accepted for any drag from inside the application, so that moves over rows that
    // refuse it still come here; each move then says where it can land.
    if (!fromInside || !fromInside(*event)) {
        event->ignore();
        return;
    }
    const QMimeData* data = event->mimeData();
    if (!data->hasText() && !data->hasFormat(QString::fromLatin1(SidebarModel::albumRowsFormat))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void SidebarView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint point = event->position().toPoint();
    const bool outside = !fromInside || !fromInside(*event);
    if (judge(*event, point)) {
        const bool move = event->mimeData()->hasFormat(QString::fromLatin1(SidebarModel::albumRowsFormat));
        event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
        event->accept(visualRect(indexAt(point)));
    } else if (outside) {
        event->ignore();
    } else {
        // Refused here, perhaps accepted on the next row.
        event->ignore(QRect(point, QSize(1, 1)));
    }
    // judge() has changed the drop state whether it accepted or refused, so the old hint must go
    // and a new one may appear.
    viewport()->update();
}

void SidebarView::dragLeaveEvent(QDragLeaveEvent* event)
{
    clearDropHint();
    event->accept();
}

void SidebarView::dropEvent(QDropEvent* event)
{
    const QPoint point = event->position().toPoint();
    // Judged again at the drop point, because the drop state has to belong to this position and
    // not to the last move.
    if (!judge(*event, point)) {
        clearDropHint();
        event->ignore();
        return;
    }
    bool accepted = false;
    try {
        const QMimeData* data = event->mimeData();
        if (dropPosition_ >= 0) {
            std::vector<int> rows;
            // The data is a comma-separated list, so "0,2" gives rows 0 and 2. toInt() returns 0
            // for a piece that is no number, which passes the first test, so ok has to be checked
            // as well.
            for (const QByteArray& row : data->data(QString::fromLatin1(SidebarModel::albumRowsFormat)).split(','))
                if (bool ok = false; row.toInt(&ok) >= 0 && ok)
                    rows.push_back(row.toInt());
            if (!rows.empty()) {
                moveAlbums(rows, dropPosition_);
                accepted = true;
            }
        } else if (const std::optional<SidebarItem> item = items_->item(dropRow_)) {
            accepted = dropOn(*item, {data->text()});
        }
    } catch (...) {
        accepted = false;
    }
    clearDropHint();
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The base class paints first, so the hint lies over the rows.
void SidebarView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    if (!dropRow_.isValid() && dropPosition_ < 0)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    if (dropRow_.isValid()) {
        // The row under the pointer that takes the photos.
        const QRectF row = QRectF(visualRect(dropRow_)).adjusted(2.5, 1.5, -2.5, -1.5);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(row, 5, 5);
        return;
    }
    // The line where the moved album lands.
    const QModelIndex albums = items_->sectionIndex(SidebarModel::albumsSection);
    const int count = items_->rowCount(albums);
    int y = 0;
    if (count == 0 || dropPosition_ == 0)
        y = count == 0 ? visualRect(albums).bottom() : visualRect(items_->index(0, 0, albums)).top();
    else
        y = visualRect(items_->index(std::min(dropPosition_, count) - 1, 0, albums)).bottom();
    painter.setPen(QPen(accent, 2));
    painter.drawLine(QPointF(8, y + 0.5), QPointF(viewport()->width() - 8, y + 0.5));
    painter.setBrush(accent);
    painter.drawEllipse(QPointF(8, y + 0.5), 3, 3);
}

} // namespace kestrune
