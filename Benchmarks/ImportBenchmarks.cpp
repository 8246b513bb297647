// Import engine: collecting candidates from a large folder tree, bringing files into the library
// against a plain kernel copy of the same files, and the byte comparison behind duplicates.
#include "BenchMain.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/Uuid.hpp"

#include <QCoreApplication>
#include <exiv2/exiv2.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

const fs::path& workFolder()
{
    static const fs::path folder = fs::temp_directory_path() / ("Kestrune Import Benchmarks " + Uuid::random().toString());
    return folder;
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// A real JPEG with a capture date, padded after its end to `size` bytes with noise that
/// differs by `seed`, so that no two files are duplicates.
std::string photoBytes(std::size_t size, unsigned seed)
{
    Bitmap8 picture(64, 48);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>(i * 13 + seed);
    ImageMetadata metadata;
    metadata.exif()["Exif.Photo.DateTimeOriginal"] = "2024:05:17 09:30:00";
    const auto jpeg = imagewriter::encode(picture, ImageFileType::jpeg, 0.9, &metadata);
    std::string bytes(jpeg.begin(), jpeg.end());
    std::mt19937_64 random(seed);
    bytes.reserve(size);
    while (bytes.size() + 8 <= size) {
        const std::uint64_t value = random();
        bytes.append(reinterpret_cast<const char*>(&value), 8);
    }
    bytes.resize(size, 'x');
    return bytes;
}

void clearLibrary()
{
    std::error_code ignored;
    fs::remove_all(LibraryPaths::originals(), ignored);
    fs::remove_all(LibraryPaths::importing(), ignored);
    LibraryPaths::ensure();
}

// ---- collect --------------------------------------------------------------------------------

void CollectTenThousandFiles(benchmark::State& state)
{
    const fs::path tree = workFolder() / "tree";
    if (!fs::exists(tree)) {
        // 100 folders of 100 files: 67 photos (RAW + JPEG pairs and single JPEGs), 33 others.
        for (int f = 0; f < 100; ++f) {
            const fs::path folder = tree / ("Folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < 100; ++i) {
                const std::string stem = "IMG_" + std::to_string(1000 + i / 2);
                std::string name;
                if (i < 34)
                    name = stem + (i % 2 ? ".JPG" : ".CR3");
                else if (i < 67)
                    name = "IMG_" + std::to_string(2000 + i) + ".jpg";
                else
                    name = "IMG_" + std::to_string(2000 + i) + (i % 3 ? ".xmp" : ".txt");
                std::ofstream(folder / name) << "x";
            }
        }
    }
    std::size_t candidates = 0;
    for (auto _ : state) {
        auto found = ImportCoordinator::collect({tree});
        candidates = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(CollectTenThousandFiles)->Unit(benchmark::kMillisecond);

// ---- bringIn against a plain copy ------------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// Times bringing `files` into the library and a plain std::filesystem::copy_file of the same
/// files into a folder beside it, file by file and alternating which goes first, so that a
/// change of load on the machine weighs on both alike; reports both throughputs.
void compareWithPlainCopy(benchmark::State& state, const std::vector<fs::path>& files, std::size_t bytesEach)
{
    const fs::path plain = LibraryPaths::root() / "Plain copies";
    double plainSeconds = 0, bringInSeconds = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearLibrary();
        std::error_code ignored;
        fs::remove_all(plain, ignored);
        fs::create_directories(plain);
        state.ResumeTiming();
        // The run works out the library's folders once, not for every file.
        const fs::path originals = LibraryPaths::originals();
        const LibraryIndex index;
        ImportJournal journal(Uuid::random());
        for (const fs::path& file : files) {
            auto copyPlain = [&] {
                const auto start = std::chrono::steady_clock::now();
                fs::copy_file(file, plain / file.filename());
                plainSeconds += secondsSince(start);
            };
            auto bringIn = [&] {
                const auto start = std::chrono::steady_clock::now();
                auto outcome = ImportCoordinator::bringIn({file, std::nullopt}, index, journal, originals);
                bringInSeconds += secondsSince(start);
                benchmark::DoNotOptimize(outcome);
            };
            if (round++ % 2) {
                copyPlain();
                bringIn();
            } else {
                bringIn();
                copyPlain();
            }
        }
    }
    const double perFile = static_cast<double>(round);
    const double bytes = static_cast<double>(bytesEach) * perFile;
    state.counters["plainMBps"] = bytes / plainSeconds / 1e6;
    state.counters["bringInMBps"] = bytes / bringInSeconds / 1e6;
    state.counters["ratio"] = plainSeconds / bringInSeconds;
    state.counters["plainMsPerFile"] = plainSeconds * 1e3 / perFile;
    state.counters["bringInMsPerFile"] = bringInSeconds * 1e3 / perFile;
    state.counters["extraMsPerFile"] = (bringInSeconds - plainSeconds) * 1e3 / perFile;
    clearLibrary();
}

void BringInTwentyFilesOf25MB(benchmark::State& state)
{
    constexpr std::size_t size = 25u << 20;
    std::vector<fs::path> files;
    for (unsigned i = 0; i < 20; ++i) {
        const fs::path file = workFolder() / "large" / ("IMG_" + std::to_string(3000 + i) + ".JPG");
        if (!fs::exists(file))
            writeBytes(file, photoBytes(size, i));
        files.push_back(file);
    }
    compareWithPlainCopy(state, files, size);
}
BENCHMARK(BringInTwentyFilesOf25MB)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BringInOneJPEGOf200KB(benchmark::State& state)
{
    constexpr std::size_t size = 200u << 10;
    std::vector<fs::path> files;
    for (unsigned i = 0; i < 20; ++i) {
        const fs::path file = workFolder() / "small" / ("IMG_" + std::to_string(4000 + i) + ".JPG");
        if (!fs::exists(file))
            writeBytes(file, photoBytes(size, 100 + i));
        files.push_back(file);
    }
    compareWithPlainCopy(state, files, size);
}
BENCHMARK(BringInOneJPEGOf200KB)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// ---- byte comparison ------------------------------------------------------------------------

void CompareTwoEqualFilesOf25MB(benchmark::State& state)
{
    constexpr std::size_t size = 25u << 20;
    const fs::path a = workFolder() / "compare/a.jpg", b = workFolder() / "compare/b.jpg";
    if (!fs::exists(a)) {
        const std::string bytes = photoBytes(size, 7);
        writeBytes(a, bytes);
        writeBytes(b, bytes);
    }
    bool equal = LibraryIndex::sameBytes(a, b); // into the page cache
    for (auto _ : state) {
        equal = LibraryIndex::sameBytes(a, b);
        benchmark::DoNotOptimize(equal);
    }
    if (!equal)
        state.SkipWithError("the files did not compare equal");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(CompareTwoEqualFilesOf25MB)->Unit(benchmark::kMillisecond);

} // namespace

// The library lives in the benchmarks' temporary library; the scratch tree goes with it.
[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
[[maybe_unused]] const bool cleanUp = kestrune::bench::onFinish([] {
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
});
