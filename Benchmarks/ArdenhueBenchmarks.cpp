// Speed of the colour engine's hot paths: cube lookups (one core and a whole image across the
// pool), the prepared grade per colour, and baking a grade with every stage active. The
// "allocsPerItem" counts heap allocations per processed colour in one pass outside the timed
// loop (must stay 0).
#include "GradeWithEveryStage.hpp"
#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Grade.hpp"
#include "Platform/ThreadPool.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {
// Raised by every call of the replaced operator new, from whichever thread, so it is atomic.
std::atomic<long> allocations{0};
}

// Counting replacement of the global allocation functions (malloc-backed on both sides).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    // Relaxed order is enough for a plain count. The default array form of new forwards here and
    // is counted too; the forms for over-aligned types do not.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete have to release it
// with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace ardenhue;

namespace {

// A given seed yields the same colours in each run, so results can be compared. The range reaches
// slightly past 0 and 1 on both sides, so out-of-range inputs are part of the work.
std::vector<Float3> randomColours(std::size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.05f, 1.05f);
    std::vector<Float3> colours(count);
    for (Float3& c : colours)
        c = {value(rng), value(rng), value(rng)};
    return colours;
}

// The look mixes channels and is not linear, so the cube is far from an identity: (1, 0, 0)
// becomes (0.9, 0, 1).
CubeLUT lookCube(int size)
{
    return CubeLUT::bake(size, "Look", [](Float3 c) {
        return Float3{c.x * 0.9f + c.y * 0.1f, c.y * c.y, 1 - c.z * 0.8f};
    });
}

Grade everyStage() { return kestrune::testing::gradeWithEveryStage(); }

// 1,048,576 colours in each pass.
constexpr std::size_t lookupCount = 1 << 20;

// Heap allocations per item of one call of `pass` over `items` items.
template <class Pass>
double allocationsPerItem(std::size_t items, Pass pass)
{
    // The counter is global, so allocations by other threads during the pass are included. Even
    // one allocation shows up: over 4096 items it gives about 0.00024.
    const long before = allocations.load();
    pass();
    return static_cast<double>(allocations.load() - before) / static_cast<double>(items);
}

void BM_TetrahedralLookup(benchmark::State& state)
{
    const CubeLUT cube = lookCube(33);
    const auto colours = randomColours(lookupCount, 1);
    const auto pass = [&] {
        Float3 sum{};
        for (const Float3& c : colours)
            sum += cube.sample(c);
        // Without a use of the sum, the compiler could drop the whole loop.
        benchmark::DoNotOptimize(sum);
    };
    // Run once before timing starts, so reading the counter does not add to the measured time.
    state.counters["allocsPerItem"] = allocationsPerItem(lookupCount, pass);
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookupCount));
}
BENCHMARK(BM_TetrahedralLookup)->Unit(benchmark::kMillisecond);

void BM_TetrahedralLookupBuffer(benchmark::State& state)
{
    const CubeLUT cube = lookCube(33);
    const auto colours = randomColours(lookupCount, 2);
    // Allocated outside the pass, so the count shows only what the buffer form of sample()
    // allocates itself.
    std::vector<Float3> out(lookupCount);
    const auto pass = [&] {
        cube.sample(colours, out);
        // Exposing the pointer and then clobbering memory makes the compiler treat the written
        // colours as used.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    };
    state.counters["allocsPerItem"] = allocationsPerItem(lookupCount, pass);
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookupCount));
}
BENCHMARK(BM_TetrahedralLookupBuffer)->Unit(benchmark::kMillisecond);

// Uses the same cube and number of colours as BM_TetrahedralLookup, so the two interpolation
// methods can be compared directly.
void BM_TrilinearLookup(benchmark::State& state)
{
    const CubeLUT cube = lookCube(33);
    const auto colours = randomColours(lookupCount, 3);
    const auto pass = [&] {
        Float3 sum{};
        for (const Float3& c : colours)
            sum += cube.sampleTrilinear(c);
        benchmark::DoNotOptimize(sum);
    };
    state.counters["allocsPerItem"] = allocationsPerItem(lookupCount, pass);
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lookupCount));
}
BENCHMARK(BM_TrilinearLookup)->Unit(benchmark::kMillisecond);

// A 24-megapixel image through the cube, rows split across the shared pool.
void BM_TetrahedralLookupImageParallel(benchmark::State& state)
{
    const CubeLUT cube = lookCube(33);
    constexpr std::size_t width = 6000, height = 4000;
    // One random row is copied to all 4000, which is quicker than drawing 24 million colours.
    const auto row = randomColours(width, 4);
    std::vector<Float3> image(width * height);
    for (std::size_t y = 0; y < height; ++y)
        std::copy(row.begin(), row.end(), image.begin() + static_cast<std::ptrdiff_t>(y * width));
    for (auto _ : state) {
        kestrune::parallelForRanges(height, [&](std::size_t begin, std::size_t end) {
            // Converts a range of rows to a span of colours: rows 16 up to 32 start at colour
            // 96,000 and cover 96,000 colours. Each range writes only its own rows.
            const std::span<Float3> rows(image.data() + begin * width, (end - begin) * width);
            // Works in place, so from the second iteration on the input is the previous output.
            cube.sample(rows, rows);
        }, 16);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * width * height));
    state.counters["threads"] = kestrune::ThreadPool::shared().threadCount();
}
// Wall time is used because the pool's threads share the work, and the calling thread's CPU time
// would not show theirs.
BENCHMARK(BM_TetrahedralLookupImageParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreparedApplyEveryStage(benchmark::State& state)
{
    // Prepared once outside the loop, so only apply() is timed.
    const auto prepared = everyStage().prepared();
    const auto colours = randomColours(4096, 5);
    const auto pass = [&] {
        Float3 sum{};
        for (const Float3& c : colours)
            sum += prepared.apply(c, true);
        benchmark::DoNotOptimize(sum);
    };
    state.counters["allocsPerItem"] = allocationsPerItem(colours.size(), pass);
    for (auto _ : state)
        pass();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * colours.size()));
}
BENCHMARK(BM_PreparedApplyEveryStage)->Unit(benchmark::kMicrosecond);

void BM_GradeBakeEveryStage(benchmark::State& state)
{
    const Grade grade = everyStage();
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The cube is created and destroyed in each iteration, so the timing includes the cost of
        // its storage.
        CubeLUT cube = grade.bake(size, "Bake");
        benchmark::DoNotOptimize(cube.table().data());
    }
    // One item is one cube entry: 35,937 for size 33 and 274,625 for size 65. The cast comes first
    // so that the whole product is computed in 64 bits.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * size * size * size);
    state.counters["threads"] = kestrune::ThreadPool::shared().threadCount();
}
BENCHMARK(BM_GradeBakeEveryStage)->Arg(33)->Arg(65)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
