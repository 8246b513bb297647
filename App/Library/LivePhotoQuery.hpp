// A live query of photo records: the result of one fetch, run again whenever the catalog
// context reports a change, with a signal only when the result really differs. Views (the
// grid, sidebar counts, the device and folder pages) hold one each.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "Library/CatalogContext.hpp"
#include <optional>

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
    /// Runs the fetch now (also done on every change of the context).
    void refresh();

signals:
    void resultsChanged();
    void problemChanged();

private:
    QPointer<CatalogContext> context_;
    PhotoFetch request_;
    QList<Photo*> results_;
    std::optional<QString> problem_;

    void setProblem(std::optional<QString> problem);
};

} // namespace kestrune
