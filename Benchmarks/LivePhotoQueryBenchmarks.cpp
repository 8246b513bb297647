// Live queries over 100,000 photos: the first fetch, a full run again (what every change cost
// before changes were applied in memory), and bringing a query up to date after one change: a
// rating the library order does not read, a rating that moves a row of a rating-sorted and
// filtered query, one inserted photo and one deleted photo. Each figure is the change plus the
// turn of the event loop that delivers it.
#include "BenchCatalog.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LivePhotoQuery.hpp"

#include "BenchMain.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

constexpr int libraryPhotos = 100'000;

using bench::at;

Photo* makePhoto(int n, std::mt19937& random)
{
    Photo* p = bench::libraryPhoto(n, random);
    p->setIsTrashed(random() % 10 == 0);
    return p;
}

const fs::path& libraryFile() { return bench::catalogFile(libraryPhotos, 7, makePhoto); }

PhotoFetch libraryOrder()
{
    PhotoFetch f;
    f.predicate = PhotoPredicate::equal(PhotoField::isTrashed, false);
    f.sort = {{PhotoField::sortDate, false}};
    return f;
}

PhotoFetch ratedOrder()
{
    PhotoFetch f;
    f.predicate = PhotoPredicate::equal(PhotoField::isTrashed, false) &&
                  PhotoPredicate::compare(PhotoField::rating, PhotoPredicate::Op::greaterOrEqual, std::int64_t(2));
    f.sort = {{PhotoField::rating, false}, {PhotoField::sortDate, false}};
    return f;
}

void turn() { QCoreApplication::processEvents(); }

void FirstFetch(benchmark::State& state)
{
    const auto& file = libraryFile();
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = CatalogContext::open(file);
        state.ResumeTiming();
        LivePhotoQuery query(context.get(), libraryOrder());
        rows = std::size_t(query.results().size());
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(FirstFetch)->Unit(benchmark::kMillisecond)->Iterations(5);

void FullRunAgain(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    LivePhotoQuery query(context.get(), libraryOrder());
    for (auto _ : state)
        query.refresh();
}
BENCHMARK(FullRunAgain)->Unit(benchmark::kMillisecond)->Iterations(10);

// The library order reads neither the rating nor anything else a rating change touches.
void RatingNotRead(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    LivePhotoQuery query(context.get(), libraryOrder());
    const QList<Photo*> rows = query.results();
    std::size_t n = 0;
    for (auto _ : state) {
        Photo* p = rows[qsizetype((n++ * 7919) % 200)];
        p->setRating((p->rating() + 1) % 6);
        turn();
    }
    state.counters["rows"] = double(query.results().size());
}
BENCHMARK(RatingNotRead)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Ratings 2 to 5 cycle, so that each change moves its row to another rating's band.
void RatingMovesARow(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    LivePhotoQuery query(context.get(), ratedOrder());
    const QList<Photo*> rows = query.results();
    std::size_t n = 0;
    std::size_t signalled = 0;
    QObject::connect(&query, &LivePhotoQuery::resultsChanged, [&] { ++signalled; });
    for (auto _ : state) {
        Photo* p = rows[qsizetype((n++ * 7919) % std::size_t(rows.size()))];
        p->setRating(2 + (p->rating() - 1) % 4);
        turn();
    }
    state.counters["rows"] = double(query.results().size());
    state.counters["moved"] = double(signalled) / double(state.iterations());
}
BENCHMARK(RatingMovesARow)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void InsertOne(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    LivePhotoQuery query(context.get(), libraryOrder());
    std::mt19937 random(11);
    int n = libraryPhotos;
    for (auto _ : state) {
        state.PauseTiming();
        Photo* p = makePhoto(n++, random);
        p->setIsTrashed(false);
        state.ResumeTiming();
        context->insert(p);
        turn();
    }
    state.counters["rows"] = double(query.results().size());
}
BENCHMARK(InsertOne)->Unit(benchmark::kMicrosecond)->Iterations(200);

void DeleteOne(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    LivePhotoQuery query(context.get(), libraryOrder());
    const QList<Photo*> rows = query.results();
    std::size_t n = 0;
    for (auto _ : state) {
        context->remove(rows[qsizetype((n++ * 7919) % std::size_t(rows.size()))]);
        turn();
    }
    state.counters["rows"] = double(query.results().size());
}
BENCHMARK(DeleteOne)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
