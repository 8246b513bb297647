// A live query of photo records: the result of one fetch, run again whenever the catalog
// context reports a change, with a signal only when the result really differs. Views (the
// grid, sidebar counts, the device and folder pages) hold one each.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "Library/CatalogContext.hpp"

namespace kestrune {

class LivePhotoQuery : public QObject {
    Q_OBJECT

public:
    LivePhotoQuery(CatalogContext* context, PhotoFetch request, QObject* parent = nullptr);

    /// The photos of the last run, in order.
    const QList<Photo*>& results() const { return results_; }
    const PhotoFetch& request() const { return request_; }
    /// Replaces the fetch and runs it at once.
    void setRequest(PhotoFetch request);
    /// Runs the fetch now (also done on every change of the context).
    void refresh();

signals:
    void resultsChanged();

private:
    QPointer<CatalogContext> context_;
    PhotoFetch request_;
    QList<Photo*> results_;
};

} // namespace kestrune
