// Catalog figures with 100,000 photos: opening (and, alone, the check of every page that opening
// runs), opening and fetching the library sorted by date, one grid page, saving one changed
// rating, inserting an import batch of 50, and the memory the loaded records take.
#include "BenchCatalog.hpp"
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

// The digit separators give 100,000; this is also the first number InsertBatchOf50 gives its new
// photos.
constexpr int libraryPhotos = 100'000;

using bench::at;

// The trash draw comes from the same generator passed to `libraryPhoto`, so adding, dropping or
// moving a draw changes every later photo of a seeded run. About one photo in ten is trashed.
Photo* makePhoto(int n, std::mt19937& random)
{
    Photo* p = bench::libraryPhoto(n, random);
    p->setExposureTime(1.0 / 250);
    p->setFNumber(2.8);
    p->setFocalLength(50);
    p->setIsTrashed(random() % 10 == 0);
    return p;
}

const fs::path& libraryFile() { return bench::catalogFile(libraryPhotos, 7, makePhoto); }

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
        // Closing is untimed, and it ends this context before the next pass opens the file again.
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
    // Trashed photos are filtered out, so expect roughly 90,000 here rather than 100,000.
    state.counters["photos"] = double(fetched);
}
BENCHMARK(OpenAndFetchLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

// Opens exactly as OpenAndFetchLibrary does but fetches nothing, so the difference between the two
// is the cost of the fetch.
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
        // The argument 1 makes SQLite stop at the first problem it finds; the result row can be
        // read only after `step`.
        auto st = context->store().prepare("PRAGMA quick_check(1)");
        st.step();
        benchmark::DoNotOptimize(st.utf8(0));
    }
    // Millions of bytes, unlike the 1024 × 1024 units of MemoryOfLoadedRecords.
    state.counters["MB"] = double(fs::file_size(libraryFile())) / 1e6;
}
BENCHMARK(PageCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

void GridPage(benchmark::State& state)
{
    const auto& file = libraryFile();
    std::unique_ptr<CatalogContext> context;
    for (auto _ : state) {
        state.PauseTiming();
        // A new context for each pass keeps records loaded by the previous fetch from shortening
        // this one; the old one closes before the file is reopened.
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
        // Steps through 0 to 5 and wraps, so 5 becomes 0; the value always differs from the old
        // one, which leaves `save` a real change to write.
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
    // Runs on across iterations: 20 batches of 50 take 100,000 to 100,999, with no number used
    // twice.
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

// glibc counts blocks it maps separately in `hblkhd`, outside `uordblks`, so large allocations
// would be missed without the sum.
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
        // Read while the context is still open but after the temporary fetch result is gone, so
        // the difference covers what the context keeps.
        const std::size_t after = heapInUse();
        megabytes = double(after - before) / (1024.0 * 1024.0);
    }
    state.counters["records"] = double(count);
    state.counters["MB"] = megabytes;
}
BENCHMARK(MemoryOfLoadedRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
