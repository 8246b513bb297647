// Import engine: collecting candidates from a large folder tree, bringing files into the library
// against a plain kernel copy of the same files, the byte comparison behind duplicates, whole
// import runs against `cp -r` plus `sync`, a run of 10,000 photos in one folder (time per photo,
// memory, the longest stretch the main thread was busy) and the index of a large catalog.
#include "BenchMain.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/ImportCoordinator.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "Platform/Uuid.hpp"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <exiv2/exiv2.hpp>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The path is built once per process, on the first call, and holds a random UUID, so two runs at
// the same time never share a tree. The sources made below it stay for later calls of the same
// benchmark and go only in `cleanUp`. The name contains spaces, which is why `copyWithCp` quotes
// its paths.
const fs::path& workFolder()
{
    static const fs::path folder = fs::temp_directory_path() / ("Kestrune Import Benchmarks " + Uuid::random().toString());
    return folder;
}

// Creates the missing parent folders and replaces an existing file. The stream is a temporary, so
// it is flushed and closed at the end of its statement and the file can be read as soon as this
// returns.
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
    // Each value wraps at 256, so seeds 256 apart (20000 and 20256, say) give the same picture.
    // The noise appended below is what keeps such files different, because its generator takes the
    // whole seed.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>(i * 13 + seed);
    ImageMetadata metadata;
    metadata.exif()["Exif.Photo.DateTimeOriginal"] = "2024:05:17 09:30:00";
    const auto jpeg = imagewriter::encode(picture, ImageFileType::jpeg, 0.9, &metadata);
    std::string bytes(jpeg.begin(), jpeg.end());
    std::mt19937_64 random(seed);
    bytes.reserve(size);
    // Noise goes in as whole 8-byte words and the last 0 to 7 bytes are filled with 'x'. With a
    // JPEG of 1003 bytes and a `size` of 8192, 7189 bytes are left: 898 words and five 'x'. `size`
    // has to be larger than the encoded JPEG, or the final resize would cut into the picture; the
    // smallest size used here is 8 KiB.
    while (bytes.size() + 8 <= size) {
        const std::uint64_t value = random();
        bytes.append(reinterpret_cast<const char*>(&value), 8);
    }
    bytes.resize(size, 'x');
    return bytes;
}

// Empties the library's file folders and has them set up again. The catalog is not touched:
// `RunLibrary` deletes that itself before it calls this.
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
    // Google Benchmark may call this function several times while it settles the number of
    // iterations, so the tree is built on the first call only and reused after that.
    const fs::path tree = workFolder() / "tree";
    if (!fs::exists(tree)) {
        // 100 folders of 100 files: 67 photos (RAW + JPEG pairs and single JPEGs), 33 others.
        for (int f = 0; f < 100; ++f) {
            const fs::path folder = tree / ("Folder " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < 100; ++i) {
                // Halving `i` gives two neighbours the same stem: 0 and 1 become IMG_1000.CR3 and
                // IMG_1000.JPG. The first 34 files are therefore 17 pairs, the next 33 are JPEGs
                // with a stem of their own, and of the last 33 eleven are .txt and 22 are .xmp.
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
    // The steady clock does not follow changes of the system time, so the difference stays a true
    // duration even if the wall clock is set during a run.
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
        // The plain copies must go before each iteration: `copy_file` without an overwrite option
        // throws when the target already exists, and the same file names come round again.
        fs::remove_all(plain, ignored);
        fs::create_directories(plain);
        state.ResumeTiming();
        // The run works out the library's folders once, not for every file.
        const fs::path originals = LibraryPaths::originals();
        // The index is empty and const, so files brought in earlier in the iteration are not added
        // to it. The journal is new for each iteration and shared by its files.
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
            // Whichever goes second finds the source already read by the first, so the order has
            // to alternate. `round` counts files and runs on across iterations; even numbers bring
            // in first. With 20 files an iteration each order is used ten times.
            if (round++ % 2) {
                copyPlain();
                bringIn();
            } else {
                bringIn();
                copyPlain();
            }
        }
    }
    // `round` has become the number of files handled: 6 iterations of 20 files make 120. The sums
    // hold only the two copying steps, while the time Google Benchmark reports for the iteration
    // contains both of them together, so the counters are the figures to compare.
    const double perFile = static_cast<double>(round);
    const double bytes = static_cast<double>(bytesEach) * perFile;
    // Megabytes here are decimal: a file of `25u << 20` bytes counts as 26.2 MB.
    state.counters["plainMBps"] = bytes / plainSeconds / 1e6;
    state.counters["bringInMBps"] = bytes / bringInSeconds / 1e6;
    // Above 1 means bringing in was faster than the plain copy. With 2.0 s plain and 2.5 s
    // bringing in over 120 files the ratio is 0.8 and `extraMsPerFile` is 500 / 120, about 4.2 ms.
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
        // The files are written once and reused. Their seeds, 0 to 19, stay apart from the 100 to
        // 119 of the small files.
        const fs::path file = workFolder() / "large" / ("IMG_" + std::to_string(3000 + i) + ".JPG");
        if (!fs::exists(file))
            writeBytes(file, photoBytes(size, i));
        files.push_back(file);
    }
    compareWithPlainCopy(state, files, size);
}
BENCHMARK(BringInTwentyFilesOf25MB)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// One iteration brings in twenty files, not one, so the time of an iteration covers twenty files
// and their plain copies. The cost of a single JPEG is in the per-file counters, averaged over 50
// × 20 = 1000 files.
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
        // Both files get the same bytes, so the comparison cannot stop early at a difference; this
        // is its longest case for the size.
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
    // Counts the size of one file per comparison although there are two, so the rate is that of
    // comparing, not of reading both files.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(CompareTwoEqualFilesOf25MB)->Unit(benchmark::kMillisecond);

// ---- whole runs -------------------------------------------------------------------------------

/// A fresh library with an open catalog for one run.
struct RunLibrary {
    RunLibrary()
    {
        std::error_code ignored;
        fs::remove(LibraryPaths::root() / "Catalog.store", ignored);
        fs::remove(LibraryPaths::root() / "Catalog.store-wal", ignored);
        // The -wal and -shm files are SQLite's companions of the store. They have to go along with
        // it, before the catalog is opened, so that the new store does not meet the log of an old
        // one.
        fs::remove(LibraryPaths::root() / "Catalog.store-shm", ignored);
        clearLibrary();
        context = CatalogContext::open(LibraryPaths::root() / "Catalog.store");
        // The lambda keeps `this`, so a `RunLibrary` must stay where it was built; both users hold
        // it as a local. The connection ends with the context.
        QObject::connect(context.get(), &CatalogContext::saved, context.get(), [this] { ++saves; });
    }
    ImportSummary import(const std::vector<fs::path>& locations)
    {
        ImportCoordinator coordinator;
        coordinator.forgoRecovery();
        // `waitFor` runs an event loop until the task has finished, so the coordinator and the
        // context outlive the run although both are only held locally.
        return QCoro::waitFor(coordinator.importURLs(locations, *context));
    }
    std::unique_ptr<CatalogContext> context;
    int saves = 0;
};

/// `cp -r <folder> <into>` and `sync`, timed.
double copyWithCp(const fs::path& folder, const fs::path& into)
{
    std::error_code ignored;
    // The target has to be gone first: `cp -r` into an existing folder would put the copy inside
    // it instead of creating it. This happens before the clock starts.
    fs::remove_all(into, ignored);
    const auto start = std::chrono::steady_clock::now();
    // The single quotes hold paths with spaces together. `sync` is part of the timed command, so
    // the figure includes writing the data out and not just filling the page cache.
    const std::string command = "cp -r '" + folder.string() + "' '" + into.string() + "' && sync";
    if (std::system(command.c_str()) != 0)
        return 0;
    return secondsSince(start);
}

// Writes `count` files on the first call and afterwards only returns the folder, as the
// one-element list that `importURLs` takes. File `i` uses `seed + i`, so the callers' seeds must
// lie further apart than their counts: 500 to 519, 1000 to 1999 and 20000 to 29999 do not overlap.
std::vector<fs::path> sourceFolder(const std::string& name, int count, std::size_t size, unsigned seed)
{
    const fs::path folder = workFolder() / name;
    if (!fs::exists(folder))
        for (int i = 0; i < count; ++i)
            writeBytes(folder / ("IMG_" + std::to_string(10000 + i) + ".JPG"),
                       photoBytes(size, seed + static_cast<unsigned>(i)));
    return {folder};
}

/// Times whole import runs of `folder` and `cp -r` + `sync` of it, alternating which goes first.
void compareRunWithCp(benchmark::State& state, const fs::path& folder, int files, std::size_t bytesEach)
{
    double cpSeconds = 0, runSeconds = 0;
    int saves = 0, imported = 0;
    std::int64_t round = 0;
    const fs::path copies = workFolder() / "cp copies";
    for (auto _ : state) {
        auto importRun = [&] {
            state.PauseTiming();
            // The library is opened and earlier writes are flushed while the timer is paused, so
            // neither weighs on the run. It is a local of the lambda, so `saves` and `imported`
            // have to be read out before it ends; the counters show the last run's values.
            RunLibrary library;
            ::sync();
            state.ResumeTiming();
            const auto start = std::chrono::steady_clock::now();
            const ImportSummary summary = library.import({folder});
            runSeconds += secondsSince(start);
            saves = library.saves;
            imported = summary.imported;
        };
        auto copy = [&] {
            ::sync();
            cpSeconds += copyWithCp(folder, copies);
        };
        // The order alternates per iteration here, starting with the import. The iteration counts
        // in use, 4 and 2, are even, so each side goes first equally often.
        if (round++ % 2) {
            copy();
            importRun();
        } else {
            importRun();
            copy();
        }
    }
    const double rounds = static_cast<double>(round);
    const double bytes = static_cast<double>(bytesEach) * files * rounds;
    state.counters["cpMBps"] = bytes / cpSeconds / 1e6;
    state.counters["importMBps"] = bytes / runSeconds / 1e6;
    state.counters["ratio"] = cpSeconds / runSeconds;
    // Spreads the difference over all photos of all rounds. With 1000 files, 2 rounds, 30 s of
    // importing and 26 s of `cp`, that is 4000 / 2000 = 2 ms a photo; a negative value means the
    // import was faster.
    state.counters["extraMsPerPhoto"] = (runSeconds - cpSeconds) * 1e3 / (files * rounds);
    state.counters["savesPerRun"] = saves;
    state.counters["imported"] = imported;
    std::error_code ignored;
    fs::remove_all(copies, ignored);
    clearLibrary();
}

void ImportRunTwentyFilesOf25MBAgainstCp(benchmark::State& state)
{
    const auto folder = sourceFolder("run large", 20, 25u << 20, 500);
    compareRunWithCp(state, folder.front(), 20, 25u << 20);
}
BENCHMARK(ImportRunTwentyFilesOf25MBAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void ImportRunThousandJPEGsOf200KBAgainstCp(benchmark::State& state)
{
    const auto folder = sourceFolder("run small", 1000, 200u << 10, 1000);
    compareRunWithCp(state, folder.front(), 1000, 200u << 10);
}
BENCHMARK(ImportRunThousandJPEGsOf200KBAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void ImportRunTenThousandSmallJPEGsInOneFolder(benchmark::State& state)
{
    constexpr int count = 10'000;
    const auto folder = sourceFolder("run ten thousand", count, 8u << 10, 20000);
    std::vector<double> bookedAt;
    double longestBusyMs = 0;
    int saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RunLibrary library;
        bookedAt.clear();
        state.ResumeTiming();
        // The coordinator is created here rather than through `RunLibrary::import`, because its
        // signal has to be connected before the run starts.
        ImportCoordinator coordinator;
        coordinator.forgoRecovery();
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&coordinator, &ImportCoordinator::doneChanged, &coordinator,
                         [&] { bookedAt.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6); });
        // The heartbeat: a timer every 5 ms; a longer gap between two beats is time the main
        // thread was busy.
        QTimer heartbeat;
        double lastBeat = 0;
        QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            // The timer's own interval is taken off: beats at 100 ms and 130 ms give 25 ms of busy
            // time. The beats arrive only because `waitFor` runs the event loop on this thread.
            longestBusyMs = std::max(longestBusyMs, now - lastBeat - 5.0);
            lastBeat = now;
        });
        heartbeat.start(5);
        const ImportSummary summary = QCoro::waitFor(coordinator.importURLs(folder, *library.context));
        heartbeat.stop();
        saves = library.saves;
        if (summary.imported != count)
            state.SkipWithError("not every photo was imported");
    }
    // The guard keeps the indexes below in range when fewer bookings were signalled; the three
    // counters are then left out.
    if (bookedAt.size() >= static_cast<std::size_t>(count)) {
        // bookedAt[i] is the moment the (i + 1)th candidate was booked.
        const double first = bookedAt[1000] - bookedAt[0];
        // Both differences span exactly 1000 photos: entries 0 to 1000 and entries 8999 to 9999. A
        // `lastOverFirst` near 1 means the time per photo does not grow with the length of the
        // run.
        const double last = bookedAt[count - 1] - bookedAt[count - 1001];
        state.counters["firstThousandMsPerPhoto"] = first / 1000;
        state.counters["lastThousandMsPerPhoto"] = last / 1000;
        state.counters["lastOverFirst"] = last / first;
    }
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives `ru_maxrss` in KiB. It is the peak of the whole process so far, so benchmarks
    // that ran earlier in the same process count too; run this one alone for its own figure.
    state.counters["peakMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["longestBusyMs"] = longestBusyMs;
    state.counters["saves"] = saves;
    clearLibrary();
}
BENCHMARK(ImportRunTenThousandSmallJPEGsInOneFolder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- the index of a large catalog --------------------------------------------------------------

void IndexOfAHundredThousandPhotoCatalog(benchmark::State& state)
{
    const fs::path store = workFolder() / "index" / "Catalog.store";
    if (!fs::exists(store)) {
        fs::create_directories(store.parent_path());
        auto context = CatalogContext::open(store);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 100'000; ++i) {
            // The fingerprint contains `i` and so is different for every photo. The product stays
            // within an int: 99,999 × 7919 is about 792 million.
            auto* photo = context->insert(new Photo(Uuid::random(), QString("IMG_%1.CR3").arg(i),
                                                    "com.canon.cr3-raw-image", true, 25'000'000, now,
                                                    QString("fp-%1-%2").arg(i).arg(i * 7919)));
            // Photo 13 gets 2024/02-14/IMG_13.CR3. Month and day repeat, but the number in the
            // file name keeps every path distinct.
            photo->setRelativePath(QString("2024/%1-%2/IMG_%3.CR3")
                                       .arg(1 + i % 12, 2, 10, QChar('0'))
                                       .arg(1 + i % 28, 2, 10, QChar('0'))
                                       .arg(i));
            // Every third photo, 33,334 in all, also gets a paired path.
            if (i % 3 == 0)
                photo->setPairedRelativePath(QString("2024/%1/IMG_%2.JPG").arg(1 + i % 12).arg(i));
        }
        // A single save writes all the photos. The context that built them ends with this block,
        // so the measurement opens the store with a new one.
        context->save();
    }
    auto context = CatalogContext::open(store); // no records loaded
    std::size_t paths = 0;
    double mainThreadSeconds = 0;
    double buildSeconds = 0;
    for (auto _ : state) {
        // The rows are read on the main thread; the sets are built in the background.
        const auto start = std::chrono::steady_clock::now();
        const auto rows = LibraryIndex::rows(*context);
        mainThreadSeconds += secondsSince(start);
        const auto built = std::chrono::steady_clock::now();
        // The index is on the heap so that it can be dropped by `reset` while the timer is paused.
        // Its path count has to be read before that.
        auto index = std::make_unique<LibraryIndex>(rows);
        buildSeconds += secondsSince(built);
        paths = index->paths.size();
        benchmark::DoNotOptimize(index);
        // Building is what a run waits for; dropping the index is not timed.
        state.PauseTiming();
        index.reset();
        state.ResumeTiming();
    }
    state.counters["paths"] = static_cast<double>(paths);
    // Both counters are averages per iteration; together they make up nearly all of the reported
    // time.
    state.counters["mainThreadMs"] = mainThreadSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["buildMs"] = buildSeconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(IndexOfAHundredThousandPhotoCatalog)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The library lives in the benchmarks' temporary library; the runs remember their batches in the
// settings, which are kept in the scratch tree, never in the user's; the tree goes at the end.
[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
[[maybe_unused]] const bool setUp = kestrune::bench::onStart([](int, char**) -> std::optional<int> {
    // `setPath` affects only QSettings objects created afterwards, so it has to run before the
    // first benchmark starts. Both formats are redirected, so it does not matter which one a
    // QSettings object uses.
    const QString settings = QString::fromStdString((workFolder() / "settings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
    LibraryPaths::ensure();
    return std::nullopt;
});
// Removes everything the benchmarks kept for reuse, the generated photos, the index catalog and
// the settings, in one go. An error is ignored, as nothing after this depends on the tree.
[[maybe_unused]] const bool cleanUp = kestrune::bench::onFinish([] {
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
});
