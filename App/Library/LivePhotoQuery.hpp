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
    LivePhotoQuery(CatalogContext* context, PhotoFetch request, QObject* parent = nullptr);

    /// The photos of the last run that succeeded, in order.
    const QList<Photo*>& results() const { return results_; }
    /// Why the last run failed (the catalog could not be read), shown in place of the results;
    /// absent after a run that succeeded. A failed run keeps the previous results.
    const std::optional<QString>& problem() const { return problem_; }
    const PhotoFetch& request() const { return request_; }
    /// Replaces the fetch and runs it at once.
    void setRequest(PhotoFetch request);
    /// Runs the fetch now, whatever changed.
    void refresh();

signals:
    /// `results()` holds another list than before (emitted once per change of the context).
    void resultsChanged();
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

    void contextChanged();
    /// Applies the listed changes to the results in memory; false when only a fetch can tell.
    bool applyChanges(const CatalogContext::PhotoChanges& changes);
    void publish(QList<Photo*> fresh);
    void setProblem(std::optional<QString> problem);
};

} // namespace kestrune
