// Catalog figures with 100,000 photos: opening (and, alone, the check of every page that opening
// runs), opening and fetching the library sorted by date, one grid page, saving one changed
// rating, inserting an import batch of 50, and the memory the loaded records take.
#include "Library/CatalogContext.hpp"

#include "BenchMain.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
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
    p->setExposureTime(1.0 / 250);
    p->setFNumber(2.8);
    p->setFocalLength(50);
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

PhotoFetch libraryOrder(std::optional<std::size_t> limit = {})
{
    PhotoFetch f;
    f.predicate = PhotoPredicate::equal(PhotoField::isTrashed, false);
    f.sort = {{PhotoField::sortDate, false}};
    f.limit = limit;
    return f;
}

void OpenAndFetchLibrary(benchmark::State& state)
{
    const auto& file = libraryFile();
    std::size_t fetched = 0;
    for (auto _ : state) {
        auto context = CatalogContext::open(file);
        fetched = std::size_t(context->fetch(libraryOrder()).size());
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["photos"] = double(fetched);
}
BENCHMARK(OpenAndFetchLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

void OpenLibrary(benchmark::State& state)
{
    const auto& file = libraryFile();
    for (auto _ : state) {
        auto context = CatalogContext::open(file);
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(OpenLibrary)->Unit(benchmark::kMillisecond)->Iterations(10);

// The structural check of every page alone, as opening runs it.
void PageCheck(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    for (auto _ : state) {
        auto st = context->store().prepare("PRAGMA quick_check(1)");
        st.step();
        benchmark::DoNotOptimize(st.utf8(0));
    }
    state.counters["MB"] = double(fs::file_size(libraryFile())) / 1e6;
}
BENCHMARK(PageCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

void GridPage(benchmark::State& state)
{
    const auto& file = libraryFile();
    std::unique_ptr<CatalogContext> context;
    for (auto _ : state) {
        state.PauseTiming();
        context.reset();
        context = CatalogContext::open(file);
        state.ResumeTiming();
        benchmark::DoNotOptimize(context->fetch(libraryOrder(200)).size());
    }
}
BENCHMARK(GridPage)->Unit(benchmark::kMillisecond)->Iterations(20);

void SaveOneRating(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    const auto page = context->fetch(libraryOrder(200));
    std::int64_t n = 0;
    for (auto _ : state) {
        Photo* p = page[int(n % page.size())];
        p->setRating((p->rating() + 1) % 6);
        context->save();
        ++n;
    }
}
BENCHMARK(SaveOneRating)->Unit(benchmark::kMillisecond)->Iterations(200);

void InsertBatchOf50(benchmark::State& state)
{
    auto context = CatalogContext::open(libraryFile());
    std::mt19937 random(11);
    int n = libraryPhotos;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Photo*> batch;
        for (int i = 0; i < 50; ++i)
            batch.push_back(makePhoto(n++, random));
        state.ResumeTiming();
        for (Photo* p : batch)
            context->insert(p);
        context->save();
    }
}
BENCHMARK(InsertBatchOf50)->Unit(benchmark::kMillisecond)->Iterations(20);

std::size_t heapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void MemoryOfLoadedRecords(benchmark::State& state)
{
    const auto& file = libraryFile();
    double megabytes = 0;
    std::size_t count = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto context = CatalogContext::open(file);
        PhotoFetch all;
        count = std::size_t(context->fetch(all).size());
        const std::size_t after = heapInUse();
        megabytes = double(after - before) / (1024.0 * 1024.0);
    }
    state.counters["records"] = double(count);
    state.counters["MB"] = megabytes;
}
BENCHMARK(MemoryOfLoadedRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
