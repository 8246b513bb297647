// Thumbnail benchmarks: making a 640-pixel thumbnail file from a 12 MP JPEG (unedited and edited
// with a look, a crop and tone settings) and from a 24 MP RAW file, serving one from memory and
// from its disk file, and 100 photos through the service's slots. Run the single-photo cases
// under `taskset -c <cpu>` to measure them on one core.
//
// The JPEG cases take the fixture's pixel noise as their argument: ±16 levels is a dense, grainy
// shot (4.2 MB, 2.8 bits a pixel), ±8 a typical phone camera's 12 MP file (about 3 MB, 2 bits a
// pixel). Decoding time follows the entropy-coded size, which libjpeg reads whole at any scale, so
// each case also reports "libjpeg_floor_ms": libjpeg's entropy decoding of the same file alone,
// on the benchmark's thread, the least any decode of it can cost.
#include "Imaging/ThumbnailService.hpp"

#include "Ardenhue/StockLooks.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/ThreadPool.hpp"

#include "RawTestDNG.hpp"

#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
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

constexpr int denseNoise = 16;
constexpr int typicalNoise = 8;

// The 12 MP JPEG number `index` (quality 0.9) with pixel noise of ±`noise` levels.
std::filesystem::path jpeg12MP(int index = 0, int noise = denseNoise)
{
    static std::map<int, std::vector<std::filesystem::path>> byNoise;
    std::vector<std::filesystem::path>& paths = byNoise[noise];
    while (static_cast<int>(paths.size()) <= index) {
        const int i = static_cast<int>(paths.size());
        const auto p = scratch.path / ("12mp-" + std::to_string(noise) + "-" + std::to_string(i) + ".jpg");
        imagewriter::write(p, photoLike(4000, 3000, static_cast<std::uint32_t>(i), noise), ImageFileType::jpeg, 0.9);
        paths.push_back(p);
    }
    return paths[static_cast<std::size_t>(index)];
}

// libjpeg reading the file's entropy-coded data into coefficients and nothing else, in
// milliseconds (the best of five runs).
double libjpegFloorMilliseconds(const std::filesystem::path& url)
{
    std::FILE* file = std::fopen(url.c_str(), "rb");
    if (!file)
        return 0;
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&info, TRUE);
        benchmark::DoNotOptimize(jpeg_read_coefficients(&info));
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// The size and floor counters of a 12 MP JPEG fixture.
void describeJpeg(benchmark::State& state, const std::filesystem::path& url)
{
    const double bytes = static_cast<double>(std::filesystem::file_size(url));
    state.counters["original_MB"] = bytes / 1e6;
    state.counters["bits_per_pixel"] = 8 * bytes / (4000.0 * 3000.0);
    state.counters["libjpeg_floor_ms"] = libjpegFloorMilliseconds(url);
}

std::filesystem::path raw24MP()
{
    static const std::filesystem::path path = [] {
        const auto p = scratch.path / "24mp.dng";
        rawtest::write24MP(p);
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

// Times making `ref`'s thumbnail file from its original, each iteration with no file yet (the
// previous one is removed outside the timing).
void timeMakingFile(benchmark::State& state, const PhotoRef& ref)
{
    const auto file = thumbnails() / (ref.key() + ".jpg");
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
}

// An unedited 12 MP JPEG to its thumbnail file (no file yet): decode, scale, encode, write.
void BM_UneditedJpeg12MPToFile(benchmark::State& state)
{
    const PhotoRef ref = reference(jpeg12MP(0, static_cast<int>(state.range(0))));
    timeMakingFile(state, ref);
    describeJpeg(state, ref.url);
}
BENCHMARK(BM_UneditedJpeg12MPToFile)->ArgName("noise")->Arg(denseNoise)->Arg(typicalNoise)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
    describeJpeg(state, url);
}
BENCHMARK(BM_FastThumbnailJpeg12MP)->Arg(16)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The share of the unedited case after the decode: a 640 × 480 thumbnail encoded at quality
// 0.82 and written over its file.
void BM_SaveThumbnail(benchmark::State& state)
{
    const ThumbnailImage image = ThumbnailService::fastThumbnail(jpeg12MP(0, typicalNoise), ThumbnailService::maxPixel);
    const auto file = thumbnails() / "save.jpg";
    for (auto _ : state)
        ThumbnailService::save(*image, file);
    state.counters["file_kB"] = static_cast<double>(std::filesystem::file_size(file)) / 1e3;
}
BENCHMARK(BM_SaveThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An edited 12 MP JPEG to its thumbnail file, each time with a recipe the look baker has not
// seen (so the 33-point cube is baked as for a photo met for the first time).
void BM_EditedJpeg12MPToFile(benchmark::State& state)
{
    PhotoRef ref = reference(jpeg12MP(0, static_cast<int>(state.range(0))));
    EditRecipe recipe = editedRecipe();
    const auto file = thumbnails() / (ref.key() + ".jpg");
    // Counted over every run of the case (the library runs it more than once: a trial run, then
    // repetitions), so that no recipe ever comes back to the baker's cache.
    static int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        removeFile(file);
        recipe.contrast = 20 + 0.001 * ++i;
        ref.recipe = recipe;
        state.ResumeTiming();
        ThumbnailImage image = ThumbnailService::make(ref, thumbnails());
        benchmark::DoNotOptimize(image.get());
    }
    describeJpeg(state, ref.url);
}
BENCHMARK(BM_EditedJpeg12MPToFile)->ArgName("noise")->Arg(denseNoise)->Arg(typicalNoise)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same with the cube already prepared (a recipe whose cube inputs did not change).
void BM_EditedJpeg12MPToFileCubeCached(benchmark::State& state)
{
    PhotoRef ref = reference(jpeg12MP(0, static_cast<int>(state.range(0))));
    ref.recipe = editedRecipe();
    LookBaker::shared().prepared(*ref.recipe, false, ThumbnailService::cubeSize);
    timeMakingFile(state, ref);
    describeJpeg(state, ref.url);
}
BENCHMARK(BM_EditedJpeg12MPToFileCubeCached)->ArgName("noise")->Arg(denseNoise)->Arg(typicalNoise)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An unedited 24 MP RAW file to its thumbnail file.
void BM_UneditedRaw24MPToFile(benchmark::State& state)
{
    const PhotoRef ref = reference(raw24MP(), true);
    timeMakingFile(state, ref);
}
BENCHMARK(BM_UneditedRaw24MPToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// An edited 24 MP RAW file (decoder white balance and exposure, then the render order).
void BM_EditedRaw24MPToFile(benchmark::State& state)
{
    PhotoRef ref = reference(raw24MP(), true);
    ref.recipe = editedRecipe();
    timeMakingFile(state, ref);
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

// Every thread of the process (the pool's workers too) limited to `cpus`.
void pinProcess(const cpu_set_t& cpus)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent* entry = ::readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid > 0)
            ::sched_setaffinity(tid, sizeof cpus, &cpus);
    }
    ::closedir(tasks);
}

// The first `count` processors of `allowed`.
cpu_set_t firstProcessors(const cpu_set_t& allowed, unsigned count)
{
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &some);
            --count;
        }
    return some;
}

// The wall time of 100 unedited 12 MP photos (8 distinct files) through a fresh service with
// `slotTotal` slots, in seconds.
double hundredPhotos(unsigned slotTotal, int noise)
{
    const auto folder = scratch.path / "Batch";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ThumbnailService::Options o;
    o.folder = [folder] { return folder; };
    o.maxConcurrent = slotTotal;
    ThumbnailService service(o);
    std::vector<PhotoRef> refs;
    for (int i = 0; i < 100; ++i)
        refs.push_back(reference(jpeg12MP(i % 8, noise)));
    const auto start = std::chrono::steady_clock::now();
    std::vector<QFuture<ThumbnailImage>> futures;
    for (const auto& ref : refs)
        futures.push_back(service.thumbnail(ref));
    for (auto& f : futures)
        f.waitForFinished();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 100 unedited 12 MP photos through the service, twice: with the whole process on one core and
// one slot ("single_core_photos_per_second"), then with the service's default slot count for the
// processors the benchmark may use, the process on as many cores as there are slots
// ("photos_per_second"). "scaling" is the slot rate over slots × the single-core rate. The
// timing is that of the slot batches.
void BM_HundredPhotosThroughTheService(benchmark::State& state)
{
    const int noise = static_cast<int>(state.range(0));
    for (int i = 0; i < 8; ++i)
        jpeg12MP(i, noise);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    const unsigned slotTotal = ThumbnailService::slotCount(ThumbnailService::activeProcessorCount(), ThreadPool::shared().threadCount());
    double singleSeconds = 0, slotSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        pinProcess(firstProcessors(allowed, 1));
        singleSeconds += hundredPhotos(1, noise);
        pinProcess(firstProcessors(allowed, slotTotal));
        state.ResumeTiming();
        slotSeconds += hundredPhotos(slotTotal, noise);
    }
    pinProcess(allowed);
    const double iterations = static_cast<double>(state.iterations());
    const double single = 100.0 * iterations / singleSeconds;
    const double rate = 100.0 * iterations / slotSeconds;
    state.counters["slots"] = slotTotal;
    state.counters["single_core_photos_per_second"] = single;
    state.counters["photos_per_second"] = rate;
    state.counters["scaling"] = rate / (slotTotal * single);
}
BENCHMARK(BM_HundredPhotosThroughTheService)->ArgName("noise")->Arg(denseNoise)->Arg(typicalNoise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
