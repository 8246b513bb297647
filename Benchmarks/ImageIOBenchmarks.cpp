// Image I/O speed and memory: properties and metadata without decoding, fingerprints, 640-pixel
// thumbnails of a 12 MP JPEG, whole 24 MP decodes to linear floats and the output conversions.
// Run under `taskset -c 0` for the one-core figures. The libjpeg counters give the library's own
// share of the same file, decoded the same way into a reused buffer with nothing of ours around
// it: `entropyMs` is the entropy decoding alone (jpeg_read_coefficients), `libjpegMs` the pixels.
#include "BenchMemory.hpp"
#include "Library/MetadataReader.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageMetadata.hpp"
#include "Platform/ImageWriter.hpp"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::resetPeak;

struct Fixtures {
    fs::path dir;
    fs::path jpeg12;
    fs::path jpeg24;
    fs::path jpeg24Turned;
    Fixtures()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrune-imageio-bench-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        ImageMetadata m;
        m.exif()["Exif.Image.Make"] = "Maker";
        m.exif()["Exif.Image.Model"] = "Model";
        m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
        m.exif()["Exif.Photo.DateTimeOriginal"] = "2024:06:01 12:00:00";
        m.exif()["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(200);
        m.exif()["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        m.exif()["Exif.GPSInfo.GPSLatitude"] = "48/1 12/1 0/1";
        m.exif()["Exif.GPSInfo.GPSLongitude"] = "16/1 22/1 0/1";
        jpeg12 = dir / "12mp.jpg";
        jpeg24 = dir / "24mp.jpg";
        imagewriter::write(jpeg12, picture(4000, 3000), ImageFileType::jpeg, 0.9, &m);
        jpeg24Turned = dir / "24mp-6.jpg";
        const Bitmap8 big = picture(6000, 4000);
        imagewriter::write(jpeg24Turned, big, ImageFileType::jpeg, 0.9, &m);
        m.exif()["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
        imagewriter::write(jpeg24, big, ImageFileType::jpeg, 0.9, &m);
    }
    ~Fixtures()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Photo-like content: smooth gradients with fine texture, so the entropy decoder has work.
    static Bitmap8 picture(int w, int h)
    {
        Bitmap8 b(w, h);
        unsigned seed = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = static_cast<int>((seed >> 24) & 15) - 8;
                auto* p = b.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(128 + static_cast<int>(60 * std::sin(x * 0.01 + y * 0.013)) + noise, 0, 255));
                p[3] = 255;
            }
        return b;
    }
};

Fixtures& fixtures()
{
    static Fixtures f;
    return f;
}

long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

long currentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The best of a few plain libjpeg decodes of `path` in milliseconds: to RGBA at `scaleNum`/8
// (ISLOW; plain chroma upsampling when scaled, as the thumbnail path asks), or only the entropy
// decoding when `coefficientsOnly`.
double libjpegMs(const fs::path& path, unsigned scaleNum, bool coefficientsOnly)
{
    std::vector<JSAMPLE> rows;
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file)
            return 0;
        const auto start = std::chrono::steady_clock::now();
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        if (coefficientsOnly) {
            benchmark::DoNotOptimize(jpeg_read_coefficients(&cinfo));
        } else {
            cinfo.out_color_space = JCS_EXT_RGBA;
            cinfo.scale_num = scaleNum;
            cinfo.scale_denom = 8;
            cinfo.dct_method = JDCT_ISLOW;
            if (scaleNum < 8)
                cinfo.do_fancy_upsampling = FALSE;
            jpeg_start_decompress(&cinfo);
            const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 4;
            rows.resize(stride * 16);
            JSAMPROW pointers[16];
            for (int i = 0; i < 16; ++i)
                pointers[i] = rows.data() + stride * static_cast<std::size_t>(i);
            while (cinfo.output_scanline < cinfo.output_height)
                jpeg_read_scanlines(&cinfo, pointers, 16);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace

static void BM_Properties12MP(benchmark::State& state)
{
    const auto& path = fixtures().jpeg12;
    for (auto _ : state)
        benchmark::DoNotOptimize(imagefile::readProperties(path));
}
BENCHMARK(BM_Properties12MP)->Unit(benchmark::kMillisecond);

static void BM_MetadataRead12MP(benchmark::State& state)
{
    const auto& path = fixtures().jpeg12;
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataReader::read(path));
}
BENCHMARK(BM_MetadataRead12MP)->Unit(benchmark::kMillisecond);

static void BM_Fingerprint12MP(benchmark::State& state)
{
    const auto& path = fixtures().jpeg12;
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    for (auto _ : state)
        benchmark::DoNotOptimize(MetadataReader::fingerprint(path, size));
}
BENCHMARK(BM_Fingerprint12MP)->Unit(benchmark::kMillisecond);

// The fixture is stored turned (EXIF orientation 6): the thumbnail comes out 480 × 640.
static void BM_Thumbnail640Of12MP(benchmark::State& state)
{
    const auto& path = fixtures().jpeg12;
    for (auto _ : state)
        benchmark::DoNotOptimize(imagefile::thumbnail(path, 640));
    state.counters["fileMiB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    state.counters["entropyMs"] = libjpegMs(path, 8, true);
    state.counters["libjpegMs"] = libjpegMs(path, 2, false); // 2/8: 1000 × 750, as the thumbnail asks
}
static void BM_DecodeSRGB8Of24MP(benchmark::State& state)
{
    const auto& path = fixtures().jpeg24;
    for (auto _ : state)
        benchmark::DoNotOptimize(imagefile::decodeSRGB8(path));
    state.counters["fileMiB"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_DecodeSRGB8Of24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_Thumbnail640Of12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// A freed full-size buffer is kept for the next image of its size (see Image.cpp), so after the
// first iteration a decode writes into pages already mapped. `peakMiB` is the peak above the
// resident size without that kept buffer, so it still counts the whole output; `keptMiB` is
// what stays resident (reclaimable) after the decode. The Cold variant frees the kept buffer
// before every decode (untimed): each decode then faults in a fresh output buffer (huge pages
// where the kernel has them; the very first full-size decode of a process can pay more, while the
// kernel compacts memory for them).
static void decodeLinear24(benchmark::State& state, bool cold)
{
    const auto& path = state.range(0) ? fixtures().jpeg24Turned : fixtures().jpeg24;
    // The steady state starts from a kept buffer: one decode first, untimed.
    if (!cold)
        benchmark::DoNotOptimize(imagefile::decodeLinear(path).data());
    long peakAbove = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            Image::releaseCachedBuffers();
            state.ResumeTiming();
        }
        const long before = currentKiB() - static_cast<long>(Image::cachedBufferBytes() / 1024);
        resetPeak();
        {
            Image image = imagefile::decodeLinear(path);
            benchmark::DoNotOptimize(image.data());
        }
        peakAbove = std::max(peakAbove, peakKiB() - before);
    }
    state.counters["peakMiB"] = static_cast<double>(peakAbove) / 1024.0;
    state.counters["keptMiB"] = static_cast<double>(Image::cachedBufferBytes()) / (1024.0 * 1024.0);
    state.counters["outputMiB"] = 6000.0 * 4000.0 * 16.0 / (1024.0 * 1024.0);
    state.counters["libjpegMs"] = libjpegMs(path, 8, false);
}
static void BM_DecodeLinear24MP(benchmark::State& state) { decodeLinear24(state, false); }
static void BM_DecodeLinear24MPCold(benchmark::State& state) { decodeLinear24(state, true); }
// Argument: 0 upright, 1 stored turned (EXIF orientation 6).
BENCHMARK(BM_DecodeLinear24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_DecodeLinear24MPCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

static void BM_OutputSRGB8Of24MP(benchmark::State& state)
{
    const Image image = imagefile::decodeLinear(fixtures().jpeg24);
    for (auto _ : state)
        benchmark::DoNotOptimize(imagefile::bitmap8(image, ColorSpace::sRGB));
}
BENCHMARK(BM_OutputSRGB8Of24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_OutputP3_16Of24MP(benchmark::State& state)
{
    const Image image = imagefile::decodeLinear(fixtures().jpeg24);
    for (auto _ : state)
        benchmark::DoNotOptimize(imagefile::bitmap16(image, ColorSpace::displayP3));
}
BENCHMARK(BM_OutputP3_16Of24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
