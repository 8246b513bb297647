// A live query of photo records: the result of one fetch, kept up to date as the catalog context
// reports changes, with a signal only when the result really differs. Views (the grid, sidebar
// counts, the device and folder pages) hold one each.
//
// The fetch runs when the query is made, on `setRequest` and on `refresh`. A change of the
// context is applied in memory: when the predicate and the sort order read none of the changed
// fields the result stays as it is; otherwise only the changed, inserted and deleted records are
// evaluated again (`PhotoPredicate::matches`) and placed by `comparePhotos`. A rollback, a change
// of more than `CatalogContext::largeChange` records, a bounded result that loses rows it cannot
// refill, and any change after a failed run run the fetch again.
//
// A query made with `firstRows` may first read only the first rows of its result, so that a view
// can show its first screen before the whole library is read: the result is then partial until
// `complete()`, a change of the request or a change of the context reads the whole result, whose
// beginning is the partial one.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "Library/CatalogContext.hpp"
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrune {

class LivePhotoQuery : public QObject {
    Q_OBJECT

public:
    /// With `firstRows` above 0, an unbounded request in an order the store sorts exactly
    /// (`storeSortsExactly`) first reads only that many rows; otherwise the whole result is read.
    LivePhotoQuery(CatalogContext* context, PhotoFetch request, QObject* parent = nullptr, std::size_t firstRows = 0);

    /// Whether the store's ORDER BY of these keys is exactly the order of `comparePhotos`, so that
    /// its first rows are the first rows of the whole result: keys of dates, integers, flags and
    /// texts (in the natural order).
    static bool storeSortsExactly(const std::vector<PhotoSortKey>& keys);

    /// The photos of the last run that succeeded, in order.
    const QList<Photo*>& results() const { return results_; }
    /// Why the last run failed (the catalog could not be read), shown in place of the results;
    /// absent after a run that succeeded. A failed run keeps the previous results.
    const std::optional<QString>& problem() const { return problem_; }
    const PhotoFetch& request() const { return request_; }
    /// Replaces the fetch and runs it at once (whole).
    void setRequest(PhotoFetch request);
    /// Runs the fetch now, whatever changed (whole).
    void refresh();
    /// True while `results()` holds only the first rows of the result, in order: nothing may take
    /// them for the whole result (a count, a selection of all, the last row).
    bool isPartial() const { return partial_; }
    /// Reads the whole result now when only its first rows are held; nothing otherwise. A failed
    /// read leaves no rows and the problem: the first rows alone would pass for the library.
    void complete();

signals:
    /// `results()` holds another list than before (emitted once per change of the context). When
    /// a partial result grows into the whole one, `isPartial()` is already false.
    void resultsChanged();
    /// A partial result turned out to be the whole one: the list stays as it was. (Every end of
    /// the partial state is told by exactly one of `resultsChanged` and `completed`.)
    void completed();
    void problemChanged();

private:
    QPointer<CatalogContext> context_;
    PhotoFetch request_;
    PhotoFieldSet reads_;
    QList<Photo*> results_;
    std::optional<QString> problem_;
    /// The context's change count when the results were last brought up to date.
    std::uint64_t seen_ = 0;
    /// The results say what the context held at `seen_` (false after a failed run).
    bool current_ = false;
    /// The results are the first rows only.
    bool partial_ = false;

    /// Reads the first `rows` rows of the result, and marks the result partial when there may be
    /// more.
    void fetchFirstRows(std::size_t rows);

    void contextChanged();
    /// Whether a listed change inserted, removed or changed what the query reads of any record.
    bool readsAny(const CatalogContext::PhotoChanges& changes) const;
    /// Applies the listed changes to the results in memory; false when only a fetch can tell.
    bool applyChanges(const CatalogContext::PhotoChanges& changes);
    /// Takes the new list; false when it is the one held already (no signal).
    bool publish(QList<Photo*> fresh);
    void setProblem(std::optional<QString> problem);
};

} // namespace kestrune
