// Export figures through Exporter::exportJob: a 24 MP JPEG with a look, tone, clarity and
// sharpening exported at full size as JPEG, 16-bit TIFF, PNG and HEIC; the same at a 2048-pixel
// long edge (decoded reduced); a 24 MP RAW to JPEG. Each reports its peak resident memory and
// the CPU time of the whole process per export (against the wall time it shows how parallel the
// export runs). The HEIC encode of a 24 MP bitmap alone shows what the encoder takes of it.
#include "BenchMemory.hpp"
#include "BenchPictures.hpp"
#include "Export/Exporter.hpp"
#include "LUT/LookBaker.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"

#include "RawTestDNG.hpp"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::residentKB;
using bench::resetPeak;

/// User and system CPU seconds of all threads of the process so far.
double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("kestrune-export-bench-" + std::to_string(::getpid()));
    BenchFolder() { fs::create_directories(path / "out"); }
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
} scratch;

const fs::path& jpeg24MP()
{
    static const fs::path path = [] {
        const auto p = scratch.path / "24mp.jpg";
        imagewriter::write(p, imagefile::bitmap8(bench::gradientPicture(6000, 4000), ColorSpace::sRGB), ImageFileType::jpeg, 0.9);
        return p;
    }();
    return path;
}

const fs::path& raw24MP()
{
    static const fs::path path = [] {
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

// A look (registered with the baker), tone, clarity and sharpening.
EditRecipe editedRecipe()
{
    static const std::string hash = [] {
        const std::string h = "00112233445566778899";
        LookBaker::shared().insertCube(h, ardenhue::CubeLUT::identity(33));
        return h;
    }();
    EditRecipe r;
    r.lutHash = hash;
    r.lutIntensity = 80;
    r.contrast = 15;
    r.highlights = -20;
    r.shadows = 25;
    r.clarity = 30;
    r.sharpen = 40;
    return r;
}

void runExport(benchmark::State& state, const fs::path& original, bool isRAW, ExportFormat format,
               std::optional<int> longEdge)
{
    if (format == ExportFormat::heic && !heif_have_encoder_for_format(heif_compression_HEVC)) {
        state.SkipWithError("no HEVC encoder");
        return;
    }
    ExportJob job;
    job.url = original;
    job.isRAW = isRAW;
    job.recipe = editedRecipe();
    job.fileName = QString::fromStdString(original.filename().string());
    ExportOptions options;
    options.format = format;
    options.longEdge = longEdge;
    long long peak = 0;
    std::uintmax_t bytes = 0;
    double cpu = 0;
    for (auto _ : state) {
        resetPeak();
        const double cpuBefore = processCpuSeconds();
        const fs::path written = Exporter::exportJob(job, options, scratch.path / "out");
        cpu += processCpuSeconds() - cpuBefore;
        peak = std::max(peak, residentKB("VmHWM"));
        state.PauseTiming();
        bytes = fs::file_size(written);
        fs::remove(written);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024;
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Export24MPJpeg(benchmark::State& state)
{
    runExport(state, jpeg24MP(), false, ExportFormat::jpeg, std::nullopt);
}
void BM_Export24MPTiff16(benchmark::State& state)
{
    runExport(state, jpeg24MP(), false, ExportFormat::tiff, std::nullopt);
}
void BM_Export24MPPng(benchmark::State& state) { runExport(state, jpeg24MP(), false, ExportFormat::png, std::nullopt); }
void BM_Export24MPHeic(benchmark::State& state)
{
    runExport(state, jpeg24MP(), false, ExportFormat::heic, std::nullopt);
}
void BM_Export24MPRawToJpeg(benchmark::State& state)
{
    runExport(state, raw24MP(), true, ExportFormat::jpeg, std::nullopt);
}
void BM_Export24MPJpegLongEdge2048(benchmark::State& state)
{
    runExport(state, jpeg24MP(), false, ExportFormat::jpeg, 2048);
}

// The encoder alone: the 24 MP picture as an opaque 8-bit bitmap to HEIC at the sheet's default
// quality.
void BM_HeicEncode24MP(benchmark::State& state)
{
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) {
        state.SkipWithError("no HEVC encoder");
        return;
    }
    const Bitmap8 bitmap = imagefile::bitmap8(bench::gradientPicture(6000, 4000), ColorSpace::sRGB);
    double cpu = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        bytes = imagewriter::encode(bitmap, ImageFileType::heic, 0.9).size();
        cpu += processCpuSeconds() - cpuBefore;
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Export24MPJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPTiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPHeic)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPRawToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Export24MPJpegLongEdge2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HeicEncode24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

