#include "UI/Library/PhotoGridQuery.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridModel.hpp"

#include <algorithm>

namespace kestrune {

PhotoGridQuery::PhotoGridQuery(AppModel& model, CatalogContext& context, const SidebarItem& item, PhotoSort sort,
                               const std::optional<Uuid>& lastBatch, QObject* parent)
    : QObject(parent), model_(model), context_(&context), item_(item), sort_(sort)
{
    query_ = std::make_unique<LivePhotoQuery>(&context, fetch(item, sort, lastBatch));
    connect(query_.get(), &LivePhotoQuery::resultsChanged, this, &PhotoGridQuery::refresh);
    connect(query_.get(), &LivePhotoQuery::problemChanged, this, &PhotoGridQuery::problemChanged);
    // A change that moves nothing in the query (a rating, say) can still move a photo across the
    // filter or the search.
    connect(&context, &CatalogContext::changed, this, [this] {
        if (narrowed_)
            refresh();
    });
    connect(&model_, &AppModel::filterChanged, this, &PhotoGridQuery::refresh);
    // The folded texts are made in small slices while the application is idle, so that the
    // first letter typed into the search field does not fold the whole library at once.
    warmTimer_.setInterval(0);
    connect(&warmTimer_, &QTimer::timeout, this, &PhotoGridQuery::warmUp);
    connect(&model_, &AppModel::searchTextChanged, this, &PhotoGridQuery::refresh);
    refresh();
}

PhotoGridQuery::~PhotoGridQuery() = default;

PhotoPredicate PhotoGridQuery::predicate(const SidebarItem& item, const std::optional<Uuid>& lastBatch)
{
    using Kind = SidebarItem::Kind;
    if (item.kind() == Kind::trash)
        return PhotoPredicate::equal(PhotoField::isTrashed, true);
    const PhotoPredicate kept = PhotoPredicate::equal(PhotoField::isTrashed, false);
    switch (item.kind()) {
    case Kind::favorites: return kept && PhotoPredicate::equal(PhotoField::isFavorite, true);
    case Kind::lastImport:
        return kept && PhotoPredicate::equal(PhotoField::importBatch, lastBatch.value_or(Uuid::random()));
    case Kind::picks: return kept && PhotoPredicate::equal(PhotoField::flag, std::int64_t{1});
    case Kind::raw: return kept && PhotoPredicate::equal(PhotoField::isRAW, true);
    case Kind::edited: return kept && PhotoPredicate::isPresent(PhotoField::recipeData);
    case Kind::rejected: return kept && PhotoPredicate::equal(PhotoField::flag, std::int64_t{-1});
    case Kind::album: return kept && PhotoPredicate::inAlbum(item.albumID());
    default: return kept;
    }
}

std::vector<PhotoSortKey> PhotoGridQuery::sortKeys(PhotoSort sort)
{
    switch (sort) {
    case PhotoSort::newest: return {{PhotoField::sortDate, false}};
    case PhotoSort::oldest: return {{PhotoField::sortDate, true}};
    case PhotoSort::imported: return {{PhotoField::importDate, false}, {PhotoField::sortDate, true}};
    case PhotoSort::name: return {{PhotoField::fileName, true}};
    case PhotoSort::rating: return {{PhotoField::rating, false}, {PhotoField::sortDate, false}};
    }
    return {{PhotoField::sortDate, false}};
}

PhotoFetch PhotoGridQuery::fetch(const SidebarItem& item, PhotoSort sort, const std::optional<Uuid>& lastBatch)
{
    PhotoFetch request;
    request.predicate = predicate(item, lastBatch);
    request.sort = sortKeys(sort);
    return request;
}

QString PhotoGridQuery::trimmedSearch(const QString& text)
{
    return textmatch::trimmedSpaceSeparators(text);
}

QString PhotoGridQuery::searchText(const Photo& photo)
{
    const QChar space(QLatin1Char(' '));
    return photo.fileName() + space + photo.cameraModel().value_or(QString()) + space +
           photo.cameraMake().value_or(QString()) + space + photo.lensModel().value_or(QString());
}

bool PhotoGridQuery::narrows(const PhotoFilter& filter, const QString& trimmedSearch)
{
    return filter.minRating != 0 || filter.kind != PhotoFilter::Kind::all || filter.editedOnly ||
           !trimmedSearch.isEmpty();
}

const QList<Photo*>& PhotoGridQuery::results() const { return query_->results(); }

const std::optional<QString>& PhotoGridQuery::problem() const { return query_->problem(); }

std::vector<Uuid> PhotoGridQuery::shownIDs() const
{
    const QList<Photo*>& list = shown();
    std::vector<Uuid> ids;
    ids.reserve(static_cast<std::size_t>(list.size()));
    for (const Photo* photo : list)
        ids.push_back(photo->id());
    return ids;
}

const QString& PhotoGridQuery::folded(Photo& photo)
{
    // Folding (decomposition, marks dropped, case folding) costs far more than comparing the four
    // values it came from, so it is redone only when one of them changed.
    Folded& entry = folded_[&photo];
    if (entry.text.isNull() || entry.fileName != photo.fileName() || entry.cameraModel != photo.cameraModel() ||
        entry.cameraMake != photo.cameraMake() || entry.lensModel != photo.lensModel()) {
        entry.fileName = photo.fileName();
        entry.cameraModel = photo.cameraModel();
        entry.cameraMake = photo.cameraMake();
        entry.lensModel = photo.lensModel();
        entry.text = textmatch::folded(searchText(photo));
        if (entry.text.isNull())
            entry.text = QString(QLatin1String(""));
    }
    return entry.text;
}

bool PhotoGridQuery::passes(Photo& photo, const PhotoFilter& filter, const QString& foldedNeedle)
{
    if (photo.rating() < filter.minRating)
        return false;
    if (filter.kind == PhotoFilter::Kind::raw && !photo.isRAW())
        return false;
    if (filter.kind == PhotoFilter::Kind::nonRaw && photo.isRAW())
        return false;
    if (filter.editedOnly && !photo.isEdited())
        return false;
    if (!foldedNeedle.isEmpty() && !folded(photo).contains(foldedNeedle))
        return false;
    return true;
}

void PhotoGridQuery::warmUp()
{
    constexpr qsizetype slice = 2000;
    const QList<Photo*>& list = results();
    const qsizetype end = std::min(list.size(), warmUp_ + slice);
    for (; warmUp_ < end; ++warmUp_)
        folded(*list[warmUp_]);
    if (warmUp_ >= list.size())
        warmTimer_.stop();
}

void PhotoGridQuery::refresh()
{
    const PhotoFilter& filter = model_.filter();
    const QString needle = trimmedSearch(model_.searchText());
    const bool narrowed = narrows(filter, needle);
    warmUp_ = 0;
    warmTimer_.start();
    if (!narrowed) {
        filtered_.clear();
        narrowed_ = false;
        emit shownChanged();
        return;
    }
    const QString foldedNeedle = needle.isEmpty() ? QString() : textmatch::folded(needle);
    QList<Photo*> next;
    for (Photo* photo : results())
        if (passes(*photo, filter, foldedNeedle))
            next.push_back(photo);
    // Photos that left the result take their folded text with them.
    if (folded_.size() > static_cast<std::size_t>(results().size()) * 2 + 64) {
        std::unordered_map<const Photo*, Folded> kept;
        for (const Photo* photo : results())
            if (auto found = folded_.find(photo); found != folded_.end())
                kept.emplace(photo, std::move(found->second));
        folded_.swap(kept);
    }
    const bool same = narrowed_ && samePhotos(next, filtered_);
    filtered_ = std::move(next);
    narrowed_ = true;
    if (!same)
        emit shownChanged();
}

} // namespace kestrune
