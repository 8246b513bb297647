#include "UI/Library/PhotoGridQuery.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/PhotoPredicate.hpp"
#include "Model/Photo.hpp"
#include "UI/Library/PhotoGridModel.hpp"

#include <QElapsedTimer>

#include <algorithm>
#include <unordered_set>

namespace kestrune {

namespace {

/// Above this many rows joining at the end, their search entries are made while idle.
constexpr std::size_t manyEntries = 4096;

} // namespace

PhotoGridQuery::PhotoGridQuery(AppModel& model, CatalogContext& context, const SidebarItem& item, PhotoSort sort,
                               const std::optional<Uuid>& lastBatch, QObject* parent, std::size_t firstRows)
    : QObject(parent), model_(model), context_(&context), item_(item), sort_(sort)
{
    // Connected before the live query: the folded texts are current when it tells its news.
    connect(&context, &CatalogContext::changed, this, &PhotoGridQuery::contextChanged);
    // A filter or a search looks through the whole result: then it is read at once.
    if (narrows(model.filter(), trimmedSearch(model.searchText())))
        firstRows = 0;
    query_ = std::make_unique<LivePhotoQuery>(&context, fetch(item, sort, lastBatch), nullptr, firstRows);
    connect(query_.get(), &LivePhotoQuery::resultsChanged, this, &PhotoGridQuery::resultsChanged);
    connect(query_.get(), &LivePhotoQuery::completed, this, &PhotoGridQuery::refresh);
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

bool PhotoGridQuery::isPartial() const { return query_->isPartial(); }

void PhotoGridQuery::complete() { query_->complete(); }

std::vector<Uuid> PhotoGridQuery::shownIDs() const
{
    const QList<Photo*>& list = shown();
    std::vector<Uuid> ids;
    ids.reserve(static_cast<std::size_t>(list.size()));
    for (const Photo* photo : list)
        ids.push_back(photo->id());
    return ids;
}

namespace {

/// The fields whose change gives a photo another folded search text.
PhotoFieldSet searchedFields()
{
    PhotoFieldSet fields;
    for (const PhotoField field :
         {PhotoField::fileName, PhotoField::cameraModel, PhotoField::cameraMake, PhotoField::lensModel})
        fields |= field;
    return fields;
}

/// The fields a search entry holds: the searched ones and those the filter reads.
PhotoFieldSet indexedFields()
{
    PhotoFieldSet fields = searchedFields();
    for (const PhotoField field : {PhotoField::rating, PhotoField::isRAW, PhotoField::recipeData})
        fields |= field;
    return fields;
}

} // namespace

void PhotoGridQuery::contextChanged()
{
    if (context_)
        applyChanges(context_->photoChanges());
}

void PhotoGridQuery::applyChanges(const CatalogContext::PhotoChanges& changes)
{
    if (changes.everything) {
        folded_.clear();
        index_.clear();
        indexed_ = false;
        stale_ = true;
        warmTimer_.start();
        return;
    }
    static const PhotoFieldSet searched = searchedFields();
    static const PhotoFieldSet indexed = indexedFields();
    std::vector<Photo*> touched;
    for (const auto& [photo, change] : changes.records) {
        stale_ = true;
        if (change.insertedOrRemoved || change.fields.intersects(searched))
            folded_.erase(photo);
        if (change.insertedOrRemoved || change.fields.intersects(indexed))
            touched.push_back(photo);
    }
    if (touched.empty())
        return;
    if (!indexed_) {
        // The entries made so far may hold old values: the idle work starts again (the folded
        // texts it keeps make that cheap).
        index_.clear();
        warmTimer_.start();
        return;
    }
    // The entries still follow the result the change was made on; the query then tells how
    // the result moves.
    const auto refreshEntry = [&](std::size_t at) { index_[at] = entryFor(*index_[at].photo); };
    constexpr std::size_t fewRecords = 8;
    if (touched.size() <= fewRecords) {
        for (Photo* photo : touched)
            for (std::size_t at = 0; at < index_.size(); ++at)
                if (index_[at].photo == photo) {
                    refreshEntry(at);
                    break;
                }
    } else {
        const std::unordered_set<Photo*> set(touched.begin(), touched.end());
        for (std::size_t at = 0; at < index_.size(); ++at)
            if (set.count(index_[at].photo))
                refreshEntry(at);
    }
}

void PhotoGridQuery::resultsChanged()
{
    const QList<Photo*>& next = results();
    if (!indexed_) {
        index_.clear();
        warmTimer_.start();
    } else {
        // The unchanged ends stay; the entries between them are made for the new photos.
        const std::size_t oldSize = index_.size();
        const auto newSize = static_cast<std::size_t>(next.size());
        std::size_t prefix = 0;
        while (prefix < oldSize && prefix < newSize && index_[prefix].photo == next[qsizetype(prefix)])
            ++prefix;
        std::size_t suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix &&
               index_[oldSize - 1 - suffix].photo == next[qsizetype(newSize - 1 - suffix)])
            ++suffix;
        if (suffix == 0 && newSize - prefix > manyEntries) {
            // Many rows joined at the end (a partial result read whole): the entries before them
            // stay, and theirs are made while idle, as for a new result.
            index_.resize(prefix);
            indexed_ = false;
            warmTimer_.start();
            refresh();
            return;
        }
        std::vector<SearchEntry> entering;
        entering.reserve(newSize - prefix - suffix);
        for (std::size_t at = prefix; at < newSize - suffix; ++at)
            entering.push_back(entryFor(*next[qsizetype(at)]));
        const auto first = index_.begin() + static_cast<std::ptrdiff_t>(prefix);
        index_.erase(first, index_.end() - static_cast<std::ptrdiff_t>(suffix));
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(prefix), std::make_move_iterator(entering.begin()),
                      std::make_move_iterator(entering.end()));
    }
    refresh();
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

PhotoGridQuery::SearchEntry PhotoGridQuery::entryFor(Photo& photo)
{
    return {&photo, folded(photo), photo.rating(), photo.isRAW(), photo.isEdited()};
}

bool PhotoGridQuery::passes(const SearchEntry& entry, const PhotoFilter& filter, const QString& foldedNeedle)
{
    if (entry.rating < filter.minRating)
        return false;
    if (filter.kind == PhotoFilter::Kind::raw && !entry.raw)
        return false;
    if (filter.kind == PhotoFilter::Kind::nonRaw && entry.raw)
        return false;
    if (filter.editedOnly && !entry.edited)
        return false;
    if (!foldedNeedle.isEmpty() && !entry.text.contains(foldedNeedle))
        return false;
    return true;
}

void PhotoGridQuery::warmUp()
{
    // Slices of about a millisecond, so that a key pressed meanwhile waits no longer than that.
    constexpr std::size_t checkEvery = 64;
    constexpr qint64 sliceNs = 1'000'000;
    QElapsedTimer clock;
    clock.start();
    const QList<Photo*>& list = results();
    const auto size = static_cast<std::size_t>(list.size());
    if (!indexed_) {
        if (index_.size() > size)
            index_.clear();
        while (index_.size() < size) {
            const std::size_t end = std::min(size, index_.size() + checkEvery);
            while (index_.size() < end)
                index_.push_back(entryFor(*list[qsizetype(index_.size())]));
            if (clock.nsecsElapsed() >= sliceNs)
                return;
        }
        indexed_ = true;
    }
    warmTimer_.stop();
}

bool PhotoGridQuery::completeIndex()
{
    const QList<Photo*>& list = results();
    if (indexed_ && index_.size() == static_cast<std::size_t>(list.size()))
        return false;
    if (indexed_ || index_.size() > static_cast<std::size_t>(list.size()))
        index_.clear(); // never expected: entries that lost step with the result are made again
    index_.reserve(static_cast<std::size_t>(list.size()));
    for (auto at = static_cast<qsizetype>(index_.size()); at < list.size(); ++at)
        index_.push_back(entryFor(*list[at]));
    indexed_ = true;
    warmTimer_.stop();
    return true;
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
    if (narrowed && query_->isPartial()) {
        // The filter and the search look through the whole result: reading it evaluates again.
        query_->complete();
        return;
    }
    if (!indexed_ && !warmTimer_.isActive())
        warmTimer_.start();
    if (!narrowed) {
        filtered_.clear();
        filteredAt_.clear();
        narrowed_ = false;
        stale_ = true;
        emit shownChanged();
        return;
    }
    // Changes not announced yet count already: the filter reads the values the photos hold now.
    if (context_) {
        const CatalogContext::PhotoChanges& pending = context_->pendingPhotoChanges();
        if (pending.everything || !pending.records.empty())
            applyChanges(pending);
    }
    // Entries made now give the previous `shown` no places in them.
    if (completeIndex())
        stale_ = true;
    const QString foldedNeedle = needle.isEmpty() ? QString() : textmatch::folded(needle);
    // Nothing changed but the search text, which now holds the previous one: every photo that
    // passes also passed before, so only the previous `shown` is looked through.
    const bool narrowing = narrowed_ && !stale_ && filter == evaluatedFilter_ &&
                           (evaluatedNeedle_.isEmpty() || foldedNeedle.contains(evaluatedNeedle_));
    if (narrowing && foldedNeedle == evaluatedNeedle_)
        return;
    std::vector<std::size_t> at;
    QList<Photo*> next;
    const auto consider = [&](std::size_t i) {
        if (passes(index_[i], filter, foldedNeedle)) {
            at.push_back(i);
            next.push_back(index_[i].photo);
        }
    };
    if (narrowing) {
        for (const std::size_t i : filteredAt_)
            consider(i);
    } else {
        for (std::size_t i = 0; i < index_.size(); ++i)
            consider(i);
    }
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
    filteredAt_ = std::move(at);
    narrowed_ = true;
    evaluatedFilter_ = filter;
    evaluatedNeedle_ = foldedNeedle;
    stale_ = false;
    if (!same)
        emit shownChanged();
}

} // namespace kestrune
