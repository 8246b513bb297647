// The library page of All Photos, the smart lists and the albums: one photo grid for the model's
// sidebar item and sort, replaced when either changes, with the empty state in its place while
// nothing is shown. Its toolbar accessory holds the search field, bound both ways to the
// model's search text, and "Delete All" in Recently Deleted.
//
// A new grid first shows the first rows of its result (a few screens), read in the store's order,
// and reads the whole result right after its first paint. Until then any input to the
// application (a key, a click, a wheel turn, a drop), a filter, a search or a change the query
// reads first reads the whole result, so that nothing acts on the first rows as if they were all.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "Imaging/ThumbnailService.hpp"
#include "Model/PhotoFilter.hpp"
#include "Model/PhotoSort.hpp"
#include "Model/SidebarItem.hpp"

#include <memory>

class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace kestrune {

class AppModel;
class CatalogContext;
class PhotoGridQuery;
class PhotoGridView;

class PhotoGridContainer : public QWidget {
    Q_OBJECT

public:
    PhotoGridContainer(AppModel& model, CatalogContext& context, ThumbnailService& service = ThumbnailService::shared(),
                       QWidget* parent = nullptr);
    ~PhotoGridContainer() override;

    /// The widget for the toolbar's library set: the search field and, in Recently Deleted
    /// while photos are shown, "Delete All". Owned by the container.
    QWidget* toolbarAccessory() const { return accessory_; }
    QLineEdit* searchField() const { return search_; }
    QPushButton* deleteAllButton() const { return deleteAll_; }

    PhotoGridView* grid() const { return grid_; }
    PhotoGridQuery* query() const { return query_.get(); }
    /// The page in front: the grid, or the empty state's widget.
    QWidget* current() const;

    /// What the page shows while nothing is shown.
    enum class Empty { none, recentlyDeleted, noPhotosYet, noResults, noPhotos, problem };
    Empty emptyState() const { return empty_; }
    /// The empty state for an item with nothing shown (the filter and search text untrimmed).
    /// `itemHasPhotos`: the item holds photos before the filter and the search, which then left
    /// none, so even All Photos and Recently Deleted tell of no results rather than of no photos.
    static Empty emptyStateFor(const SidebarItem& item, const PhotoFilter& filter, const QString& searchText,
                               bool itemHasPhotos = false);

    /// How many rows a new grid reads before its first paint: several screens of small tiles.
    static constexpr std::size_t firstScreenRows = 512;
    /// A grid shown but not painted (its window minimized, say) reads its whole result this long
    /// after it was shown. A grid never shown reads it when something uses it.
    static constexpr int wholeResultLatestMs = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildIfNeeded();
    void rebuild();
    void updateEmptyState();
    QWidget* buildEmptyState(Empty kind);
    void updateDeleteAll();
    SidebarItem item() const;
    /// Reads the whole result once the grid has painted its first rows, or at the first input.
    void watchPartialResult();
    void partialResultMayHaveEnded();
    /// Reads the whole result now; false when it could not be read for an unforeseen reason.
    bool completeResult();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    ThumbnailService& service_;
    QStackedLayout* stack_ = nullptr;
    std::unique_ptr<PhotoGridQuery> query_;
    PhotoGridView* grid_ = nullptr;
    QWidget* emptyView_ = nullptr;
    Empty empty_ = Empty::none;
    SidebarItem builtItem_;
    PhotoSort builtSort_ = PhotoSort::newest;
    QPointer<QWidget> accessory_;
    QLineEdit* search_ = nullptr;
    QPushButton* deleteAll_ = nullptr;
    /// The application's events are watched while the grid's result is partial.
    bool watching_ = false;
    bool completionQueued_ = false;
    QTimer wholeResultTimer_;
};

} // namespace kestrune
