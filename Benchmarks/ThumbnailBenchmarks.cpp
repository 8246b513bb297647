// Thumbnail benchmarks: making a 640-pixel thumbnail file from a 12 MP JPEG (unedited and edited
// with a look, a crop and tone settings) and from a 24 MP RAW file, serving one from memory and
// from its disk file, and 100 photos through the service's slots. Run the single-photo cases
// under `taskset -c <cpu>` to measure them on one core.
#include "Imaging/ThumbnailService.hpp"

#include "Ardenhue/StockLooks.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"

#include "../App/Tests/Imaging/RawTestDNG.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

struct BenchFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("kestrune-thumbnail-bench-" + std::to_string(::getpid()));
    BenchFolder()
    {
        std::filesystem::create_directories(path / "Thumbnails");
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
} scratch;

std::filesystem::path thumbnails()
{
    return scratch.path / "Thumbnails";
}

// A photo-like 8-bit picture: gradients, a soft pattern and pixel noise (so the JPEG carries as
// much detail as a real shot's, which is what decoding time depends on).
Bitmap8 photoLike(int width, int height, std::uint32_t seed, int noiseAmplitude = 16)
{
    Bitmap8 bitmap = Bitmap8::uninitialized(width, height);
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = bitmap.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>((state >> 24) % static_cast<std::uint32_t>(2 * noiseAmplitude + 1)) - noiseAmplitude;
            const double wave = 0.5 + 0.5 * std::sin((x * 0.013) + (y * 0.021) + seed);
            p[0] = static_cast<std::uint8_t>(std::clamp(int(40 + 160.0 * x / width + noise), 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(int(30 + 150.0 * y / height + 40 * wave + noise), 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(int(60 + 120 * wave + noise), 0, 255));
            p[3] = 255;
        }
    }
    return bitmap;
}

std::filesystem::path jpeg12MP(int index = 0)
{
    static std::vector<std::filesystem::path> paths;
    while (static_cast<int>(paths.size()) <= index) {
        const int i = static_cast<int>(paths.size());
        const auto p = scratch.path / ("12mp-" + std::to_string(i) + ".jpg");
        imagewriter::write(p, photoLike(4000, 3000, static_cast<std::uint32_t>(i)), ImageFileType::jpeg, 0.9);
        paths.push_back(p);
    }
    return paths[static_cast<std::size_t>(index)];
}

std::filesystem::path raw24MP()
{
    static const std::filesystem::path path = [] {
        const auto p = scratch.path / "24mp.dng";
        rawtest::DngPlan plan;
        plan.width = 6000;
        plan.height = 4000;
        plan.colorMatrix = rawtest::srgbCameraMatrix();
        plan.whiteLevel = 16383;
        plan.scene = [](int x, int y) {
            const double t = 0.5 + 0.4 * std::sin((x + 2 * y) * 0.01);
            return std::array<double, 3>{0.2 * t + 0.05, 0.35 * t + 0.05, 0.25 * t + 0.05};
        };
        rawtest::writeDng(p, plan);
        return p;
    }();
    return path;
}

PhotoRef reference(const std::filesystem::path& url, bool isRAW = false)
{
    PhotoRef ref;
    ref.id = Uuid::random();
    ref.url = url;
    ref.isRAW = isRAW;
    ref.editVersion = 1;
    return ref;
}

// A built-in look registered with the baker, as the looks store does at start.
const std::string& lookHash()
{
    static const std::string hash = [] {
        const std::string h = "0123456789abcdef0123";
        LookBaker::shared().insertCube(h, ardenhue::StockLooks::all().front().bake(33));
        return h;
    }();
    return hash;
}

// The edit of the edited cases: a look at 80 %, a crop with a slight straighten, and tone.
EditRecipe editedRecipe()
{
    EditRecipe r;
    r.lutHash = lookHash();
    r.lutIntensity = 80;
    r.geometry.crop = Rect(0.1, 0.1, 0.8, 0.8);
    r.geometry.straighten = 2;
    r.exposure = 0.3;
    r.contrast = 20;
    r.highlights = -20;
    r.shadows = 15;
    r.saturation = 10;
    return r;
}

void removeFile(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// An unedited 12 MP JPEG to its thumbnail file (no file yet): decode, scale, encode, write.
void BM_UneditedJpeg12MPToFile(benchmark::State& state)
{
    const PhotoRef ref = reference(jpeg12MP());
    const auto file = thumbnails() / (ref.key() + ".jpg");
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
    state.counters["original_MB"] = static_cast<double>(std::filesystem::file_size(ref.url)) / 1e6;
}
BENCHMARK(BM_UneditedJpeg12MPToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The decode alone: the image reader's oriented thumbnail of a 12 MP JPEG whose pixel noise is
// ±argument levels (16: the fixture of the other cases, a grainy shot; 4: a clean one). The
// entropy-coded size, which the decoder reads whole at any scale, follows the noise.
void BM_FastThumbnailJpeg12MP(benchmark::State& state)
{
    const int noise = static_cast<int>(state.range(0));
    const auto url = scratch.path / ("12mp-noise-" + std::to_string(noise) + ".jpg");
    if (!std::filesystem::exists(url))
        imagewriter::write(url, photoLike(4000, 3000, 99, noise), ImageFileType::jpeg, 0.9);
    for (auto _ : state) {
        ThumbnailImage image = ThumbnailService::fastThumbnail(url, ThumbnailService::maxPixel);
        benchmark::DoNotOptimize(image.get());
    }
    state.counters["original_MB"] = static_cast<double>(std::filesystem::file_size(url)) / 1e6;
}
BENCHMARK(BM_FastThumbnailJpeg12MP)->Arg(16)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An edited 12 MP JPEG to its thumbnail file, each time with a recipe the look baker has not
// seen (so the 33-point cube is baked as for a photo met for the first time).
void BM_EditedJpeg12MPToFile(benchmark::State& state)
{
    PhotoRef ref = reference(jpeg12MP());
    EditRecipe recipe = editedRecipe();
    const auto file = thumbnails() / (ref.key() + ".jpg");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        recipe.contrast = 20 + 0.001 * ++i;
        ref.recipe = recipe;
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_EditedJpeg12MPToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same with the cube already prepared (a recipe whose cube inputs did not change).
void BM_EditedJpeg12MPToFileCubeCached(benchmark::State& state)
{
    PhotoRef ref = reference(jpeg12MP());
    ref.recipe = editedRecipe();
    LookBaker::shared().prepared(*ref.recipe, false, ThumbnailService::cubeSize);
    const auto file = thumbnails() / (ref.key() + ".jpg");
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_EditedJpeg12MPToFileCubeCached)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An unedited 24 MP RAW file to its thumbnail file.
void BM_UneditedRaw24MPToFile(benchmark::State& state)
{
    const PhotoRef ref = reference(raw24MP(), true);
    const auto file = thumbnails() / (ref.key() + ".jpg");
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_UneditedRaw24MPToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An edited 24 MP RAW file (decoder white balance and exposure, then the render order).
void BM_EditedRaw24MPToFile(benchmark::State& state)
{
    PhotoRef ref = reference(raw24MP(), true);
    ref.recipe = editedRecipe();
    const auto file = thumbnails() / (ref.key() + ".jpg");
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_EditedRaw24MPToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A thumbnail read back from its file (the disk cache).
void BM_DiskCacheHit(benchmark::State& state)
{
    const PhotoRef ref = reference(jpeg12MP());
    ThumbnailService::make(ref, thumbnails());
    for (auto _ : state) {
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}
BENCHMARK(BM_DiskCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

ThumbnailService::Options serviceOptions()
{
    ThumbnailService::Options o;
    o.folder = [] { return thumbnails(); };
    return o;
}

// A request that the memory cache answers, through the future the callers await.
void BM_MemoryCacheHit(benchmark::State& state)
{
    ThumbnailService service(serviceOptions());
    const PhotoRef ref = reference(jpeg12MP());
    service.thumbnail(ref).waitForFinished();
    for (auto _ : state) {
        QFuture<ThumbnailImage> future = service.thumbnail(ref);
        benchmark::DoNotOptimize(future.result().get());
    }
}
BENCHMARK(BM_MemoryCacheHit)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// 100 unedited 12 MP photos (8 distinct files) through a fresh service with its default slots:
// the wall time of the whole batch; "photos_per_second" is the throughput.
void BM_HundredPhotosThroughTheService(benchmark::State& state)
{
    for (int i = 0; i < 8; ++i)
        jpeg12MP(i);
    const auto folder = scratch.path / "Batch";
    double seconds = 0;
    unsigned slotCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        ThumbnailService::Options o;
        o.folder = [folder] { return folder; };
        ThumbnailService service(o);
        slotCount = service.maxConcurrent();
        std::vector<PhotoRef> refs;
        for (int i = 0; i < 100; ++i)
            refs.push_back(reference(jpeg12MP(i % 8)));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        std::vector<QFuture<ThumbnailImage>> futures;
        for (const auto& ref : refs)
            futures.push_back(service.thumbnail(ref));
        for (auto& f : futures)
            f.waitForFinished();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["slots"] = slotCount;
    state.counters["photos_per_second"] = 100.0 * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(BM_HundredPhotosThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
