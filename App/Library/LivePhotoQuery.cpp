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
    } catch (const CatalogError&) {
        // A catalog that cannot be read keeps showing what it showed last.
        return;
    }
    if (fresh == results_)
        return;
    results_ = std::move(fresh);
    emit resultsChanged();
}

} // namespace kestrune
