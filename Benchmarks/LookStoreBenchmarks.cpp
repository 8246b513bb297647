// The looks library: loading a library of 500 user looks with their cube files (the first load
// of a run bakes the 20 built-in cubes too), the built-in bakes alone, reading the user cube
// files, hashing a cube and committing the index.
#include "Ardenhue/CubeIO.hpp"
#include "Library/LibraryPaths.hpp"
#include "LUT/LookStore.hpp"
#include "Platform/Files.hpp"
#include "Platform/Uuid.hpp"

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrune;
using ardenhue::CubeLUT;
using ardenhue::Float3;
namespace CubeIO = ardenhue::CubeIO;

namespace {

constexpr int userLooks = 500;

// A 33-point cube of its own for each look: a random colour matrix.
CubeLUT userCube(int index)
{
    std::mt19937 random(static_cast<unsigned>(index) + 1);
    std::uniform_real_distribution<float> weight(-0.2f, 1.2f);
    float m[9];
    for (float& w : m)
        w = weight(random);
    return CubeLUT::bake(33, "User " + std::to_string(index), [m](Float3 c) {
        return Float3{m[0] * c.x + m[1] * c.y + m[2] * c.z, m[3] * c.x + m[4] * c.y + m[5] * c.z,
                      m[6] * c.x + m[7] * c.y + m[8] * c.z};
    });
}

// The test library with 500 imported looks, their cube files and the index; made once.
const std::vector<std::string>& library()
{
    static const std::vector<std::string> hashes = [] {
        LibraryPaths::ensure();
        fs::create_directories(LibraryPaths::luts() / "Cubes");
        std::vector<std::string> made;
        LookStore::SavedIndex index;
        for (int i = 0; i < userLooks; ++i) {
            const CubeLUT cube = userCube(i);
            const std::string hash = LookStore::hash(cube);
            CubeIO::write(cube, LibraryPaths::luts() / "Cubes" / (hash + ".cube"), std::nullopt);
            LookAsset look;
            look.id = Uuid::random().toString();
            look.name = cube.title;
            look.kind = i % 3 == 0 ? LookAsset::Kind::custom : LookAsset::Kind::imported;
            look.cubeHash = hash;
            look.createdAt = 700000000.0 + i;
            if (look.kind == LookAsset::Kind::custom) {
                look.parentHash = hash;
                look.tweaks = ardenhue::Grade();
                look.amount = 1.0f;
            }
            index.user.push_back(look);
            made.push_back(hash);
        }
        index.stockFavorites = {"stock.coastal", "stock.matte"};
        files::writeAtomically(LibraryPaths::luts() / "index.json", index.encode());
        return made;
    }();
    return hashes;
}

// The first load of the run: the built-in cubes are baked and hashed, then the index is read.
// Runs once; registered first so that nothing has baked the built-in cubes before it.
void LoadFirstOfRun(benchmark::State& state)
{
    library();
    for (auto _ : state) {
        LookStore store;
        store.load();
        benchmark::DoNotOptimize(store.assets().data());
        if (store.assets().size() != 20 + userLooks)
            state.SkipWithError("the library did not load");
    }
}
BENCHMARK(LoadFirstOfRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A later load: the built-in cubes are already baked.
void Load500(benchmark::State& state)
{
    library();
    for (auto _ : state) {
        LookStore store;
        store.load();
        benchmark::DoNotOptimize(store.assets().data());
    }
}
BENCHMARK(Load500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and decoding the index of 500 looks alone (what a load does besides the built-in cubes).
void DecodeIndex500(benchmark::State& state)
{
    library();
    for (auto _ : state) {
        const std::string bytes = files::readFile(LibraryPaths::luts() / "index.json", LookStore::maxIndexBytes);
        auto index = LookStore::SavedIndex::decode(bytes);
        benchmark::DoNotOptimize(index.user.data());
    }
}
BENCHMARK(DecodeIndex500)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baking and hashing the 20 built-in cubes at 33 points (what the first load adds).
void StockCubes(benchmark::State& state)
{
    for (auto _ : state) {
        auto cubes = LookStore::makeStockCubes();
        benchmark::DoNotOptimize(cubes.data());
    }
}
BENCHMARK(StockCubes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading all 500 user cube files once, as the looks views' first pass over the library does
// through `cube(hash:)` (each file then stays in memory for the run).
void ReadUserCubeFiles(benchmark::State& state)
{
    const auto& hashes = library();
    for (auto _ : state) {
        for (const std::string& hash : hashes) {
            CubeLUT cube = CubeIO::read(LibraryPaths::luts() / "Cubes" / (hash + ".cube"));
            benchmark::DoNotOptimize(cube);
        }
    }
}
BENCHMARK(ReadUserCubeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void Hash33(benchmark::State& state)
{
    const CubeLUT cube = userCube(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(LookStore::hash(cube));
}
BENCHMARK(Hash33)->Unit(benchmark::kMicrosecond);

// Saving the index of 520 looks.
void Commit500(benchmark::State& state)
{
    library();
    LookStore store;
    store.load();
    const std::vector<LookAsset> list = store.assets();
    for (auto _ : state) {
        if (!store.commit(list))
            state.SkipWithError("commit failed");
    }
}
BENCHMARK(Commit500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
