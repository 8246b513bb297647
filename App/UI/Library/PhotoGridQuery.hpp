// Which photos the library grid shows and in which order: a live catalog query built from the
// sidebar item and the sort (evaluated by the store), narrowed in memory by the browsing filter
// and the search text (keeping the query's order) into `shown`. No widgets.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "Library/CatalogContext.hpp"
#include "Library/LivePhotoQuery.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/PhotoFilter.hpp"
#include "Model/PhotoSort.hpp"
#include "Model/SidebarItem.hpp"
#include "Platform/Uuid.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestrune {

class AppModel;
class CatalogContext;
class Photo;

class PhotoGridQuery : public QObject {
    Q_OBJECT

public:
    /// The live query of the item in the sort's order; the filter and search come from `model`.
    /// With `firstRows`, and neither filter nor search set, the query may first read only that
    /// many rows (`isPartial`), for a first screen shown before the whole result is read.
    PhotoGridQuery(AppModel& model, CatalogContext& context, const SidebarItem& item, PhotoSort sort,
                   const std::optional<Uuid>& lastBatch, QObject* parent = nullptr, std::size_t firstRows = 0);
    ~PhotoGridQuery() override;

    /// The store's condition for a sidebar item: not in Recently Deleted (Recently Deleted: only
    /// trashed photos) and the item's own test. Last Import without a batch asks for a fresh
    /// identifier that no photo carries.
    static PhotoPredicate predicate(const SidebarItem& item, const std::optional<Uuid>& lastBatch);
    /// The sort keys of an order, first key first (the identifier breaks remaining ties).
    static std::vector<PhotoSortKey> sortKeys(PhotoSort sort);
    static PhotoFetch fetch(const SidebarItem& item, PhotoSort sort, const std::optional<Uuid>& lastBatch);

    /// The search text without leading and trailing Unicode space separators and tabs; line
    /// breaks stay.
    static QString trimmedSearch(const QString& text);
    /// The text a search looks in: file name, camera model, camera make and lens model (absent
    /// ones empty), joined by one space.
    static QString searchText(const Photo& photo);
    /// Whether a filter or search narrows `shown`: a minimum rating, a kind, edited only or a
    /// search text that is not blank.
    static bool narrows(const PhotoFilter& filter, const QString& trimmedSearch);

    const SidebarItem& item() const { return item_; }
    PhotoSort sort() const { return sort_; }
    /// The query's result, before filter and search, in sort order.
    const QList<Photo*>& results() const;
    /// Why the catalog could not be read, when it could not.
    const std::optional<QString>& problem() const;
    /// The photos the grid shows: the query's result itself with no filter and no search, else
    /// the photos of the result that pass both, in its order.
    const QList<Photo*>& shown() const { return narrowed_ ? filtered_ : results(); }
    /// The identifiers of `shown`, in order.
    std::vector<Uuid> shownIDs() const;

    /// True while the result holds only its first rows (`shown` is then the result itself): what
    /// acts on the whole of `shown` calls `complete()` first.
    bool isPartial() const;
    /// Reads the whole result now when only its first rows are held; `shownChanged` follows.
    void complete();

    /// Evaluates `shown` again now (also done on every change of the query, the catalog, the
    /// filter and the search text).
    void refresh();

signals:
    /// `shown` may differ (emitted after every evaluation that changed it, and when a partial
    /// result became whole).
    void shownChanged();
    void problemChanged();

private:
    /// What the filter and the search look at of one photo of the result, kept in the result's
    /// order in one array, so that a pass reads no photo record and no hash node.
    struct SearchEntry {
        Photo* photo = nullptr;
        QString text;
        std::int64_t rating = 0;
        bool raw = false;
        bool edited = false;
    };

    const QString& folded(Photo& photo);
    SearchEntry entryFor(Photo& photo);
    static bool passes(const SearchEntry& entry, const PhotoFilter& filter, const QString& foldedNeedle);
    void warmUp();
    /// Drops the folded texts of the photos whose searched fields changed and brings their
    /// entries up to date, before any query hears of the change.
    void contextChanged();
    void applyChanges(const CatalogContext::PhotoChanges& changes);
    /// Follows a new result: the entries between the unchanged ends are replaced.
    void resultsChanged();
    /// Makes the entries for the whole result now if the idle work has not finished them; true
    /// when it made any.
    bool completeIndex();
    /// Evaluates `shown` again, through the previous `shown` alone when only a longer search
    /// text asks.
    void evaluate();

    AppModel& model_;
    QPointer<CatalogContext> context_;
    SidebarItem item_;
    PhotoSort sort_;
    std::unique_ptr<LivePhotoQuery> query_;
    bool narrowed_ = false;
    QList<Photo*> filtered_;
    /// Each photo's folded search text, kept until the context reports a change of one of the
    /// four fields it is made from.
    std::unordered_map<const Photo*, QString> folded_;
    /// One entry per photo of `results()`, in order, while `indexed_`; else the first entries,
    /// made while the application is idle.
    std::vector<SearchEntry> index_;
    bool indexed_ = false;
    /// The entries of `filtered_`: their places in `index_`.
    std::vector<std::size_t> filteredAt_;
    /// What `filtered_` was last evaluated with, and whether the records or the query's result
    /// changed since: a search that only grows the previous text (same filter, nothing changed)
    /// looks through the previous `shown` alone.
    PhotoFilter evaluatedFilter_;
    QString evaluatedNeedle_;
    bool stale_ = true;
    QTimer warmTimer_;
};

} // namespace kestrune
