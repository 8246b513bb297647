// LUT files: reading and writing a 65-point .cube file, reading a 512 × 512 Hald PNG, and baking
// the 20 built-in looks at 33 points.
#include "Ardenhue/CubeIO.hpp"
#include "Ardenhue/StockLooks.hpp"
#include "Platform/ImageWriter.hpp"

#include "BenchMain.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using ardenhue::CubeLUT;
using ardenhue::Float3;
namespace CubeIO = ardenhue::CubeIO;

namespace {

// The folder is made on the first call and the same path is returned afterwards. The process id in
// its name keeps two runs at the same time from overwriting or deleting each other's files.
fs::path scratchFolder()
{
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("lutfile-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// The generator has a fixed seed, so each run measures the same 65 × 65 × 65 = 274,625 entries.
// Random values leave no smooth or repeated stretches in the table. It is built on the first call
// and then shared by reference.
const CubeLUT& randomCube65()
{
    static const CubeLUT lut = [] {
        std::mt19937 random(65);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Float3> table(65 * 65 * 65);
        for (Float3& e : table)
            e = Float3(unit(random), unit(random), unit(random));
        return CubeLUT(65, "Bench", std::move(table));
    }();
    return lut;
}

void ReadCube65(benchmark::State& state)
{
    const fs::path path = scratchFolder() / "Read65.cube";
    // The file is written before the loop, so only the reading is timed; its size is reported as a
    // counter beside the time.
    CubeIO::write(randomCube65(), path, std::nullopt);
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    for (auto _ : state) {
        CubeLUT lut = CubeIO::read(path);
        benchmark::DoNotOptimize(lut);
    }
}
BENCHMARK(ReadCube65)->Unit(benchmark::kMillisecond);

void ParseCube65(benchmark::State& state)
{
    // The text is made in memory once, so this is the parser without the file access that
    // ReadCube65 includes.
    const std::string text = CubeIO::write(randomCube65());
    for (auto _ : state) {
        CubeLUT lut = CubeIO::parse(std::string_view(text));
        benchmark::DoNotOptimize(lut);
    }
}
BENCHMARK(ParseCube65)->Unit(benchmark::kMillisecond);

void WriteCube65Text(benchmark::State& state)
{
    for (auto _ : state) {
        std::string text = CubeIO::write(randomCube65());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(WriteCube65Text)->Unit(benchmark::kMillisecond);

// Text, atomic replace and the flush to disk.
void WriteCube65File(benchmark::State& state)
{
    // Each iteration writes to the same path, so from the second one on an existing file is
    // replaced.
    const fs::path path = scratchFolder() / "Write65.cube";
    for (auto _ : state)
        CubeIO::write(randomCube65(), path, "Exported from Kestrune");
}
BENCHMARK(WriteCube65File)->Unit(benchmark::kMillisecond);

void ReadHald512PNG(benchmark::State& state)
{
    const fs::path path = scratchFolder() / "Hald512.png";
    // Level 8 gives an image of 8 × 8 × 8 = 512 pixels a side, and its 262,144 pixels hold a cube
    // of 64 points per axis.
    const auto image = CubeIO::haldImage(randomCube65(), 8);
    kestrune::imagewriter::write(path, *image, kestrune::ImageFileType::png);
    for (auto _ : state) {
        CubeLUT lut = CubeIO::readHald(path);
        benchmark::DoNotOptimize(lut);
    }
}
BENCHMARK(ReadHald512PNG)->Unit(benchmark::kMillisecond);

void ReadHald512PNG16(benchmark::State& state)
{
    const fs::path path = scratchFolder() / "Hald512-16.png";
    const auto image = CubeIO::haldImage(randomCube65(), 8);
    kestrune::Bitmap16 wide(image->width, image->height);
    // Multiplying by 257 spreads 8-bit values over the full 16-bit range: 0 stays 0, 128 becomes
    // 32,896 and 255 becomes 65,535. One index serves both buffers, so they must have the same
    // channel layout.
    for (std::size_t i = 0; i < image->pixels.size(); ++i)
        wide.pixels[i] = static_cast<std::uint16_t>(image->pixels[i] * 257);
    kestrune::imagewriter::write(path, wide, kestrune::ImageFileType::png);
    for (auto _ : state) {
        CubeLUT lut = CubeIO::readHald(path);
        benchmark::DoNotOptimize(lut);
    }
}
BENCHMARK(ReadHald512PNG16)->Unit(benchmark::kMillisecond);

void BakeAllStockLooks33(benchmark::State& state)
{
    for (auto _ : state) {
        // One iteration bakes the whole set in sequence, so the figure is for all the looks
        // together, not for one.
        for (const ardenhue::StockLook& look : ardenhue::StockLooks::all()) {
            CubeLUT lut = look.bake(33);
            benchmark::DoNotOptimize(lut);
        }
    }
}
BENCHMARK(BakeAllStockLooks33)->Unit(benchmark::kMillisecond);

// The same, the looks baked side by side.
void BakeAllStockLooks33Together(benchmark::State& state)
{
    for (auto _ : state) {
        auto cubes = ardenhue::StockLooks::bakeAll(33);
        benchmark::DoNotOptimize(cubes);
    }
}
BENCHMARK(BakeAllStockLooks33Together)->Unit(benchmark::kMillisecond);

} // namespace

// The folder goes once the benchmarks are done. If none of them asked for it, this call creates it
// just before removing it. The error code overload reports a failed removal without throwing, and
// the result is ignored.
[[maybe_unused]] const bool finish = kestrune::bench::onFinish([] {
    std::error_code ignored;
    fs::remove_all(scratchFolder(), ignored);
});
