// Live queries over 100,000 photos: the first fetch, a full run again (what every change cost
// before changes were applied in memory), and bringing a query up to date after one change: a
// rating the library order does not read, a rating that moves a row of a rating-sorted and
// filtered query, one inserted photo and one deleted photo. Each figure is the change plus the
// turn of the event loop that delivers it.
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

QDateTime at(std::int64_t seconds) { return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::UTC); }

Photo* makePhoto(int n, std::mt19937& random)
{
    const QString name = QString("IMG_%1.JPG").arg(n, 5, 10, QChar('0'));
    auto* p = new Photo(Uuid::random(), name, "public.jpeg", false, 4'000'000 + n, at(1'700'000'000 + n),
                        QString("%1-%2").arg(4'000'000 + n).arg(random(), 24, 16, QChar('0')));
    p->setRelativePath(QString("2024/05-17/") + name);
    p->setPixelWidth(6000);
    p->setPixelHeight(4000);
    p->setCaptureDate(at(1'600'000'000 + std::int64_t(random() % 50'000'000)));
    p->setSortDate(*p->captureDate());
    p->setCameraMake(QString("Canon"));
    p->setCameraModel(QString("EOS R5"));
    p->setLensModel(QString("RF 24-70mm F2.8 L IS USM"));
    p->setIso(100 + std::int64_t(random() % 3200));
    p->setRating(std::int64_t(random() % 6));
    p->setIsTrashed(random() % 10 == 0);
    return p;
}

const fs::path& libraryFile()
{
    static QTemporaryDir folder;
    static const fs::path file = [] {
        const fs::path path = fs::path(folder.path().toStdString()) / "Catalog.store";
        auto context = CatalogContext::open(path);
        std::mt19937 random(7);
        for (int n = 0; n < libraryPhotos; ++n) {
            context->insert(makePhoto(n, random));
            if (n % 5000 == 4999)
                context->save();
        }
        context->save();
        return path;
    }();
    return file;
}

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
