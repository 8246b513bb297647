#include "Library/LivePhotoQuery.hpp"

#include <algorithm>
#include <unordered_set>

namespace kestrune {

namespace {

// Up to this many records are taken out of and put into the result one by one (a scan and a
// binary search each); more are handled in one pass over the result.
constexpr std::size_t fewRecords = 8;

} // namespace

LivePhotoQuery::LivePhotoQuery(CatalogContext* context, PhotoFetch request, QObject* parent, std::size_t firstRows)
    : QObject(parent), context_(context), request_(std::move(request)), reads_(request_.reads())
{
    if (context)
        connect(context, &CatalogContext::changed, this, &LivePhotoQuery::contextChanged);
    if (firstRows > 0 && !request_.limit && storeSortsExactly(request_.sort))
        fetchFirstRows(firstRows);
    else
        refresh();
}

bool LivePhotoQuery::storeSortsExactly(const std::vector<PhotoSortKey>& keys)
{
    // Text keys sort by the natural order on both sides (the store through its collation);
    // absent values come first on both. Reals are left out: memory may hold NaN, which the store
    // keeps as NULL. The identifier that breaks ties is stored in upper case and compares as its
    // bytes do.
    return std::all_of(keys.begin(), keys.end(), [](const PhotoSortKey& key) {
        const FieldKind kind = fieldKind(key.field);
        return kind == FieldKind::date || kind == FieldKind::integer || kind == FieldKind::boolean ||
               kind == FieldKind::text;
    });
}

void LivePhotoQuery::fetchFirstRows(std::size_t rows)
{
    if (!context_)
        return;
    seen_ = context_->changeCount();
    PhotoFetch first = request_;
    first.limit = rows;
    QList<Photo*> fresh;
    try {
        fresh = context_->fetch(first);
    } catch (const CatalogError& e) {
        current_ = false;
        setProblem(QString::fromStdString(e.what()));
        return;
    }
    current_ = true;
    // Fewer rows than asked for are the whole result.
    partial_ = static_cast<std::size_t>(fresh.size()) >= rows;
    setProblem(std::nullopt);
    publish(std::move(fresh));
}

void LivePhotoQuery::complete()
{
    if (partial_)
        refresh();
}

void LivePhotoQuery::setRequest(PhotoFetch request)
{
    request_ = std::move(request);
    reads_ = request_.reads();
    refresh();
}

void LivePhotoQuery::refresh()
{
    if (!context_)
        return;
    seen_ = context_->changeCount();
    // Still partial should the fetch fail in an unforeseen way.
    const bool wasPartial = partial_;
    QList<Photo*> fresh;
    try {
        fresh = context_->fetch(request_);
    } catch (const CatalogError& e) {
        // A catalog that cannot be read is an error the view shows, never an empty library;
        // the results of the last run stay, unless they were only the first rows.
        partial_ = false;
        current_ = false;
        setProblem(QString::fromStdString(e.what()));
        if (wasPartial && !publish({}))
            emit completed();
        return;
    }
    partial_ = false;
    current_ = true;
    setProblem(std::nullopt);
    if (!publish(std::move(fresh)) && wasPartial)
        emit completed();
}

void LivePhotoQuery::contextChanged()
{
    if (!context_)
        return;
    const std::uint64_t count = context_->changeCount();
    if (current_ && count == seen_)
        return; // run again while this change was being delivered: already up to date
    const auto& changes = context_->photoChanges();
    if (partial_) {
        // A change of nothing the query reads leaves the first rows as they are; the first rows
        // alone cannot place any other change: the whole result is read, with it.
        if (count == seen_ + 1 && !changes.everything && !readsAny(changes))
            seen_ = count;
        else
            refresh();
        return;
    }
    if (!current_ || count != seen_ + 1 || changes.everything) {
        refresh();
        return;
    }
    seen_ = count;
    bool applied = false;
    try {
        applied = applyChanges(changes);
    } catch (const CatalogError& e) {
        // Evaluating album membership may read links from the store.
        current_ = false;
        setProblem(QString::fromStdString(e.what()));
        return;
    }
    if (!applied)
        refresh();
}

bool LivePhotoQuery::readsAny(const CatalogContext::PhotoChanges& changes) const
{
    return std::any_of(changes.records.begin(), changes.records.end(), [&](const auto& record) {
        return record.second.insertedOrRemoved || record.second.fields.intersects(reads_);
    });
}

bool LivePhotoQuery::applyChanges(const CatalogContext::PhotoChanges& changes)
{
    std::vector<Photo*> touched;
    for (const auto& [photo, change] : changes.records)
        if (change.insertedOrRemoved || change.fields.intersects(reads_))
            touched.push_back(photo);
    if (touched.empty())
        return true;

    // The result without the touched records is still in order: nothing it reads changed.
    QList<Photo*> next = results_;
    if (touched.size() <= fewRecords) {
        for (Photo* photo : touched)
            if (const auto at = next.indexOf(photo); at >= 0)
                next.remove(at);
    } else {
        const std::unordered_set<Photo*> set(touched.begin(), touched.end());
        next.removeIf([&](Photo* photo) { return set.count(photo) != 0; });
    }

    const auto less = [&](const Photo* a, const Photo* b) {
        return comparePhotos(a->values(), b->values(), request_.sort) < 0;
    };
    const RecordObserver* keeper = context_.data();
    std::vector<Photo*> entering;
    for (Photo* photo : touched)
        if (photo->context() == keeper && !photo->isDeleted() && request_.predicate.matches(*photo))
            entering.push_back(photo);
    std::sort(entering.begin(), entering.end(), less);

    const auto limit = request_.limit;
    if (limit && static_cast<std::size_t>(results_.size()) >= *limit) {
        // A full bounded result stood for the first rows only: a record now sorting after the
        // last row that stays may have rows of the store before it that were never read.
        if (next.isEmpty())
            return false;
        const Photo* last = next.back();
        entering.erase(std::find_if(entering.begin(), entering.end(), [&](Photo* p) { return less(last, p); }),
                       entering.end());
    }

    if (entering.size() <= fewRecords) {
        for (Photo* photo : entering)
            next.insert(std::lower_bound(next.begin(), next.end(), photo, less), photo);
    } else {
        QList<Photo*> merged;
        merged.reserve(next.size() + static_cast<qsizetype>(entering.size()));
        std::merge(next.begin(), next.end(), entering.begin(), entering.end(), std::back_inserter(merged), less);
        next = std::move(merged);
    }

    if (limit) {
        if (static_cast<std::size_t>(next.size()) > *limit)
            next.resize(static_cast<qsizetype>(*limit));
        else if (static_cast<std::size_t>(next.size()) < *limit && static_cast<std::size_t>(results_.size()) >= *limit)
            return false; // rows left that only the store can replace
    }
    publish(std::move(next));
    return true;
}

bool LivePhotoQuery::publish(QList<Photo*> fresh)
{
    // Sizes first: Qt 6.4 compares two empty lists with memcmp on a null pointer when only one
    // of them was ever allocated.
    if (fresh.size() == results_.size() && (fresh.isEmpty() || fresh == results_))
        return false;
    results_ = std::move(fresh);
    emit resultsChanged();
    return true;
}

void LivePhotoQuery::setProblem(std::optional<QString> problem)
{
    if (problem_ == problem)
        return;
    problem_ = std::move(problem);
    emit problemChanged();
}

} // namespace kestrune
