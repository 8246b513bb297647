#include "UI/Library/PhotoGridQuery.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridModel.hpp"

#include <QElapsedTimer>

#include <algorithm>

namespace kestrune {

PhotoGridQuery::PhotoGridQuery(AppModel& model, CatalogContext& context, const SidebarItem& item, PhotoSort sort,
                               const std::optional<Uuid>& lastBatch, QObject* parent)
    : QObject(parent), model_(model), context_(&context), item_(item), sort_(sort)
{
    // Connected before the live query: the folded texts are current when it tells its news.
    connect(&context, &CatalogContext::changed, this, &PhotoGridQuery::contextChanged);
    query_ = std::make_unique<LivePhotoQuery>(&context, fetch(item, sort, lastBatch));
    connect(query_.get(), &LivePhotoQuery::resultsChanged, this, &PhotoGridQuery::refresh);
    connect(query_.get(), &LivePhotoQuery::problemChanged, this, &PhotoGridQuery::problemChanged);
    // A change that moves nothing in the query (a rating, say) can still move a photo across the
    // filter or the search.
    connect(&context, &CatalogContext::changed, this, [this] {
        if (narrowed_ && stale_)
            evaluate();
    });
    connect(&model_, &AppModel::filterChanged, this, &PhotoGridQuery::evaluate);
    // The folded texts are made in small slices while the application is idle, so that the
    // first letter typed into the search field does not fold the whole library at once.
    warmTimer_.setInterval(0);
    connect(&warmTimer_, &QTimer::timeout, this, &PhotoGridQuery::warmUp);
    connect(&model_, &AppModel::searchTextChanged, this, &PhotoGridQuery::evaluate);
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

void PhotoGridQuery::contextChanged()
{
    if (!context_)
        return;
    const CatalogContext::PhotoChanges& changes = context_->photoChanges();
    if (changes.everything) {
        folded_.clear();
        stale_ = true;
        warmUp_ = 0;
        warmTimer_.start();
        return;
    }
    PhotoFieldSet searched;
    for (const PhotoField field :
         {PhotoField::fileName, PhotoField::cameraModel, PhotoField::cameraMake, PhotoField::lensModel})
        searched |= field;
    for (const auto& [photo, change] : changes.records) {
        stale_ = true;
        if (change.insertedOrRemoved || change.fields.intersects(searched))
            folded_.erase(photo);
    }
}

const QString& PhotoGridQuery::folded(Photo& photo)
{
    // Folding (decomposition, marks dropped, case folding) is done once per photo and again only
    // after one of its four fields changed.
    auto [entry, fresh] = folded_.try_emplace(&photo);
    if (fresh) {
        entry->second = textmatch::folded(searchText(photo));
        if (entry->second.isNull())
            entry->second = QString(QLatin1String(""));
    }
    return entry->second;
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
    // Slices of about a millisecond, so that a key pressed meanwhile waits no longer than that.
    constexpr qsizetype checkEvery = 64;
    constexpr qint64 sliceNs = 1'000'000;
    QElapsedTimer clock;
    clock.start();
    const QList<Photo*>& list = results();
    while (warmUp_ < list.size()) {
        const qsizetype end = std::min(list.size(), warmUp_ + checkEvery);
        for (; warmUp_ < end; ++warmUp_)
            folded(*list[warmUp_]);
        if (clock.nsecsElapsed() >= sliceNs)
            break;
    }
    if (warmUp_ >= list.size())
        warmTimer_.stop();
}

void PhotoGridQuery::refresh()
{
    stale_ = true;
    evaluate();
}

void PhotoGridQuery::evaluate()
{
    const PhotoFilter& filter = model_.filter();
    const QString needle = trimmedSearch(model_.searchText());
    const bool narrowed = narrows(filter, needle);
    // Photos that joined the result without a folded text are folded while idle; a pass that
    // has finished is not started again for a result whose photos all have theirs.
    if (warmUp_ >= results().size() && folded_.size() < static_cast<std::size_t>(results().size()))
        warmUp_ = 0;
    if (warmUp_ < results().size() && !warmTimer_.isActive())
        warmTimer_.start();
    if (!narrowed) {
        filtered_.clear();
        narrowed_ = false;
        stale_ = true;
        emit shownChanged();
        return;
    }
    const QString foldedNeedle = needle.isEmpty() ? QString() : textmatch::folded(needle);
    // Nothing changed but the search text, which now holds the previous one: every photo that
    // passes also passed before, so only the previous `shown` is looked through.
    const bool narrowing = narrowed_ && !stale_ && filter == evaluatedFilter_ &&
                           (evaluatedNeedle_.isEmpty() || foldedNeedle.contains(evaluatedNeedle_));
    if (narrowing && foldedNeedle == evaluatedNeedle_)
        return;
    const QList<Photo*>& candidates = narrowing ? filtered_ : results();
    QList<Photo*> next;
    for (Photo* photo : candidates)
        if (passes(*photo, filter, foldedNeedle))
            next.push_back(photo);
    // Photos that left the result take their folded text with them.
    if (folded_.size() > static_cast<std::size_t>(results().size()) * 2 + 64) {
        std::unordered_map<const Photo*, QString> kept;
        for (const Photo* photo : results())
            if (auto found = folded_.find(photo); found != folded_.end())
                kept.emplace(photo, std::move(found->second));
        folded_.swap(kept);
    }
    const bool same = narrowed_ && samePhotos(next, filtered_);
    filtered_ = std::move(next);
    narrowed_ = true;
    evaluatedFilter_ = filter;
    evaluatedNeedle_ = foldedNeedle;
    stale_ = false;
    if (!same)
        emit shownChanged();
}

} // namespace kestrune
