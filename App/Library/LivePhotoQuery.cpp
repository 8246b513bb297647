#include "Library/LivePhotoQuery.hpp"

namespace kestrune {

LivePhotoQuery::LivePhotoQuery(CatalogContext* context, PhotoFetch request, QObject* parent)
    : QObject(parent), context_(context), request_(std::move(request))
{
    if (context)
        connect(context, &CatalogContext::changed, this, &LivePhotoQuery::refresh);
    refresh();
}

void LivePhotoQuery::setRequest(PhotoFetch request)
{
    request_ = std::move(request);
    refresh();
}

void LivePhotoQuery::refresh()
{
    if (!context_)
        return;
    QList<Photo*> fresh;
    try {
        fresh = context_->fetch(request_);
    } catch (const CatalogError& e) {
        // A catalog that cannot be read is an error the view shows, never an empty library;
        // the results of the last run stay.
        setProblem(QString::fromStdString(e.what()));
        return;
    }
    setProblem(std::nullopt);
    if (fresh == results_)
        return;
    results_ = std::move(fresh);
    emit resultsChanged();
}

void LivePhotoQuery::setProblem(std::optional<QString> problem)
{
    if (problem_ == problem)
        return;
    problem_ = std::move(problem);
    emit problemChanged();
}

} // namespace kestrune
