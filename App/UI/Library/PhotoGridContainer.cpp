/*
 * Shows either the photo grid or a message page in one stacked layout, and supplies the search
 * field and Delete All button as a separate toolbar widget. A change of sidebar item or sort
 * replaces the query and the grid together; a change of filter or search text only re-evaluates
 * which page is on top. A new query may hold just the first rows, so that the first frame comes
 * quickly. The rest is read after the first paint, when a timer runs out, or at the first user
 * input, whichever comes first. An application-wide event filter watches for these moments and is
 * installed just while the result is partial. The grid refers to the query, so the grid is always
 * destroyed before it.
 */
#include "UI/Library/PhotoGridContainer.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Common/EmptyStateView.hpp"
#include "UI/Library/PhotoContextMenu.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridView.hpp"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>

namespace kestrune {

PhotoGridContainer::PhotoGridContainer(AppModel& model, CatalogContext& context, ThumbnailService& service,
                                       QWidget* parent)
    : QWidget(parent), model_(model), context_(&context), service_(service)
{
    setObjectName(QStringLiteral("photoGridContainer"));
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    // Made without a parent so that it can be placed elsewhere; the destructor therefore deletes
    // it explicitly.
    accessory_ = new QWidget;
    accessory_->setObjectName(QStringLiteral("gridToolbarAccessory"));
    auto* row = new QHBoxLayout(accessory_);
    row->setContentsMargins(0, 0, 0, 0);
    deleteAll_ = new QPushButton(tr("Delete All"));
    deleteAll_->setObjectName(QStringLiteral("deleteAll"));
    row->addWidget(deleteAll_);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(tr("Search"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(180);
    // The text is set before the signal is connected, so the starting value is not written back to
    // the model.
    search_->setText(model_.searchText());
    row->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_.setSearchText(text); });
    connect(&model_, &AppModel::searchTextChanged, this, [this] {
        // The comparison ends the round trip between field and model, and it keeps setText from
        // moving the cursor while the user types.
        if (search_->text() != model_.searchText())
            search_->setText(model_.searchText());
    });
    connect(deleteAll_, &QPushButton::clicked, this, [this] {
        // The photos shown: under a filter or a search only those.
        if (grid_ && query_)
            grid_->confirmDeletePermanently(query_->shownIDs());
    });

    connect(&model_, &AppModel::sidebarChanged, this, &PhotoGridContainer::rebuildIfNeeded);
    connect(&model_, &AppModel::sortChanged, this, &PhotoGridContainer::rebuildIfNeeded);
    connect(&model_, &AppModel::filterChanged, this, &PhotoGridContainer::updateEmptyState);
    connect(&model_, &AppModel::searchTextChanged, this, &PhotoGridContainer::updateEmptyState);
    // The timer is the fallback for a visible grid whose paint event does not arrive: the whole
    // result is then read after this interval at the latest.
    wholeResultTimer_.setSingleShot(true);
    wholeResultTimer_.setInterval(wholeResultLatestMs);
    connect(&wholeResultTimer_, &QTimer::timeout, this, &PhotoGridContainer::completeResult);
    rebuild();
}

PhotoGridContainer::~PhotoGridContainer()
{
    if (watching_)
        QCoreApplication::instance()->removeEventFilter(this);
    // The grid reads the query; it goes first. The accessory may sit in the toolbar.
    delete grid_;
    grid_ = nullptr;
    query_.reset();
    delete accessory_.data();
}

// No choice in the sidebar counts as the item for all photos.
SidebarItem PhotoGridContainer::item() const { return model_.sidebar().value_or(SidebarItem(SidebarItem::Kind::all)); }

QWidget* PhotoGridContainer::current() const { return stack_->currentWidget(); }

void PhotoGridContainer::rebuildIfNeeded()
{
    // A signal that leaves item and sort as they were must not cost the user the grid's scroll
    // position and focus.
    if (grid_ && item() == builtItem_ && model_.sort() == builtSort_)
        return;
    rebuild();
}

void PhotoGridContainer::rebuild()
{
    if (!context_)
        return;
    // A new item or sort is a new grid: a fresh query, and the grid's own state (focus, column
    // count, a pending delete) back at its start.
    if (grid_) {
        stack_->removeWidget(grid_);
        delete grid_;
        grid_ = nullptr;
    }
    query_.reset();
    // Item and sort are remembered as built, so that rebuildIfNeeded can compare them and the
    // empty state describes this grid, not a later choice in the model.
    builtItem_ = item();
    builtSort_ = model_.sort();
    // The last argument limits the first read to about a screen of rows; watchPartialResult below
    // arranges for the remainder.
    query_ = std::make_unique<PhotoGridQuery>(model_, *context_, builtItem_, builtSort_, model_.lastImportBatch(),
                                              nullptr, firstScreenRows);
    grid_ = new PhotoGridView(model_, *context_, *query_, service_);
    stack_->addWidget(grid_);
    // A secondary click opens the photo's menu over the clicked photo and the selection.
    connect(grid_, &PhotoGridView::contextMenuRequested, this, [this](Photo* photo, QPoint globalPos) {
        if (!photo || !context_ || !grid_)
            return;
        // The menu is a child of the container and can outlive this grid when a rebuild happens
        // while it is open, so its callback holds a guarded pointer.
        QPointer<PhotoGridView> grid(grid_);
        auto* menu = new PhotoContextMenu(
            model_, *context_, *photo,
            [grid](std::vector<Uuid> ids) {
                if (grid)
                    grid->confirmDeletePermanently(std::move(ids));
            },
            this);
        // popup returns at once, so no code here can delete the menu afterwards; it frees itself
        // on closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
    });
    // These connections end with the query, so a rebuild has nothing to disconnect.
    connect(query_.get(), &PhotoGridQuery::shownChanged, this, &PhotoGridContainer::updateEmptyState);
    connect(query_.get(), &PhotoGridQuery::problemChanged, this, &PhotoGridContainer::updateEmptyState);
    // The empty state names the item: a new grid gets a new one.
    if (emptyView_) {
        stack_->removeWidget(emptyView_);
        // Deletion is deferred because the page's own import button can lead here: its click
        // changes the sidebar item, which rebuilds the grid while the button is still handling the
        // click.
        emptyView_->deleteLater();
        emptyView_ = nullptr;
    }
    // Back to none, so that updateEmptyState sees a difference and builds the page for the new
    // item.
    empty_ = Empty::none;
    updateEmptyState();
    connect(query_.get(), &PhotoGridQuery::shownChanged, this, &PhotoGridContainer::partialResultMayHaveEnded);
    watchPartialResult();
}

// Starts the wait for the whole result of a new query. It needs query_ and grid_ to be set, so
// rebuild calls it last.
void PhotoGridContainer::watchPartialResult()
{
    // The flag belongs to the previous query; left set, it would keep the first paint of the new
    // grid from queuing the read.
    completionQueued_ = false;
    if (!query_->isPartial()) {
        partialResultMayHaveEnded();
        return;
    }
    if (!watching_)
        QCoreApplication::instance()->installEventFilter(this);
    watching_ = true;
    // A grid not shown yet (the window at start) starts waiting for its paint when it is shown.
    if (grid_->isVisible())
        wholeResultTimer_.start();
    else
        wholeResultTimer_.stop();
}

// Runs on each change of the shown rows and does nothing while the result is still partial. Once
// it is whole, the filter is removed, since it sees every event of the application.
void PhotoGridContainer::partialResultMayHaveEnded()
{
    if (query_ && query_->isPartial())
        return;
    if (watching_)
        QCoreApplication::instance()->removeEventFilter(this);
    watching_ = false;
    wholeResultTimer_.stop();
}

// Reads the remaining rows at once and returns false if that threw. With no query there is nothing
// to wait for, which counts as success.
bool PhotoGridContainer::completeResult()
{
    // A catalog that cannot be read is told by the query (the problem, no rows); anything else
    // leaves the result partial, and the caller acts on nothing.
    try {
        if (query_)
            query_->complete();
        return true;
    } catch (...) {
        return false;
    }
}

bool PhotoGridContainer::eventFilter(QObject* watched, QEvent* event)
{
    if (!watching_ || !query_ || !query_->isPartial())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // An active timer is left running, so showing the grid again does not push the deadline
        // back.
        if (grid_ && watched == grid_ && !wholeResultTimer_.isActive())
            wholeResultTimer_.start();
        break;
    case QEvent::Paint:
        // The first screen is being painted: the whole result is read on the next turn, after
        // the frame is out.
        if (grid_ && watched == grid_->viewport() && !completionQueued_) {
            completionQueued_ = true;
            // The query is the context object of the queued call, so the call is dropped if a
            // rebuild deletes the query first.
            QMetaObject::invokeMethod(
                query_.get(), [this] { completeResult(); }, Qt::QueuedConnection);
        }
        break;
    // Input to any widget counts, not just to the grid, because toolbar buttons and shortcuts act
    // on the result too. The filter runs before the target sees the event, so the read is finished
    // by then.
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
    case QEvent::InputMethod:
        // Whatever the input does (Select All, an arrow past the last row, a drag, Delete All)
        // sees the whole result; without it the input is dropped.
        if (!completeResult())
            return true;
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// Picks the page from its arguments alone. With a minimum rating of 3, an item that holds photos
// gives noResults. If the item is empty, the trash gives recentlyDeleted and the all-photos item
// noPhotosYet, while other items give noResults.
PhotoGridContainer::Empty PhotoGridContainer::emptyStateFor(const SidebarItem& item, const PhotoFilter& filter,
                                                            const QString& searchText, bool itemHasPhotos)
{
    using Kind = SidebarItem::Kind;
    // The untrimmed text: blanks alone count as a search here.
    const bool narrowing =
        filter.minRating > 0 || filter.kind != PhotoFilter::Kind::all || filter.editedOnly || !searchText.isEmpty();
    // A search that finds nothing among photos that are there is no empty library or trash.
    if (narrowing && itemHasPhotos)
        return Empty::noResults;
    if (item.kind() == Kind::trash)
        return Empty::recentlyDeleted;
    if (item.kind() == Kind::all)
        return Empty::noPhotosYet;
    return narrowing ? Empty::noResults : Empty::noPhotos;
}

// Returns a new page without a parent, or null for none; adding it to the stack gives it its
// owner.
QWidget* PhotoGridContainer::buildEmptyState(Empty kind)
{
    EmptyStateView* view = nullptr;
    switch (kind) {
    case Empty::recentlyDeleted:
        view = new EmptyStateView(tr("Recently Deleted is empty"), QStringLiteral("trash"));
        break;
    case Empty::noPhotosYet: {
        view = new EmptyStateView(tr("No Photos Yet"), QStringLiteral("photo.on.rectangle.angled"),
                                  tr("Import JPEG, HEIC and RAW photos from folders, memory cards, cameras or your "
                                     "Photos library. You can also drag files here."));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* importPhotos = new QPushButton(tr("Import Photos…"));
        importPhotos->setObjectName(QStringLiteral("importPhotos"));
        importPhotos->setDefault(true);
        auto* importFromPhotos = new QPushButton(tr("Import from Photos…"));
        importFromPhotos->setObjectName(QStringLiteral("importFromPhotos"));
        buttons->addWidget(importPhotos);
        buttons->addWidget(importFromPhotos);
        buttons->addStretch(1);
        connect(importPhotos, &QPushButton::clicked, this, [this] {
            if (context_)
                model_.choosePhotos(*context_);
        });
        connect(importFromPhotos, &QPushButton::clicked, this,
                [this] { model_.setSidebar(SidebarItem(SidebarItem::Kind::photosLibrary)); });
        // The buttons sit below the description, above the view's lower stretch.
        if (auto* column = qobject_cast<QVBoxLayout*>(view->layout()))
            column->insertLayout(column->count() - 1, buttons);
        break;
    }
    case Empty::noResults:
        view = new EmptyStateView(tr("No Results"), QStringLiteral("magnifyingglass"),
                                  tr("Check the spelling or try a new search."));
        break;
    case Empty::noPhotos: view = new EmptyStateView(tr("No Photos"), item().symbol()); break;
    case Empty::problem:
        view = new EmptyStateView(tr("The library could not be read"), QStringLiteral("xmark.square"),
                                  query_ && query_->problem() ? *query_->problem() : QString());
        break;
    case Empty::none: return nullptr;
    }
    view->setObjectName(QStringLiteral("gridEmptyState"));
    return view;
}

void PhotoGridContainer::updateEmptyState()
{
    if (!query_ || !grid_)
        return;
    Empty next = Empty::none;
    // Shown rows are those left after filter and search, results those of the item itself. None
    // shown with some results means that the narrowing hides them. A read problem takes precedence
    // over the other pages.
    if (query_->shown().isEmpty())
        next = query_->problem() ? Empty::problem
                                 : emptyStateFor(builtItem_, model_.filter(), model_.searchText(),
                                                 !query_->results().isEmpty());
    // A problem page is rebuilt even when the kind stays the same, because its text may have
    // changed.
    if (next != empty_ || (next == Empty::problem && emptyView_)) {
        if (emptyView_) {
            stack_->removeWidget(emptyView_);
            emptyView_->deleteLater();
            emptyView_ = nullptr;
        }
        empty_ = next;
        if (next != Empty::none) {
            emptyView_ = buildEmptyState(next);
            stack_->addWidget(emptyView_);
        }
    }
    // Read before the switch, because changing the current page can move the focus away from the
    // grid.
    const bool gridFocused = grid_->hasFocus();
    stack_->setCurrentWidget(emptyView_ ? emptyView_ : static_cast<QWidget*>(grid_));
    if (!emptyView_ && gridFocused)
        grid_->setFocus();
    updateDeleteAll();
}

void PhotoGridContainer::updateDeleteAll()
{
    // Tests the shown rows, the same set the button passes on for deletion, so it is hidden when a
    // filter leaves nothing to delete.
    const bool show = builtItem_.kind() == SidebarItem::Kind::trash && query_ && !query_->shown().isEmpty();
    deleteAll_->setVisible(show);
}

} // namespace kestrune
