// An export run through the sheet, as the user starts it: 50 12-MP JPEGs with an ordinary edit
// (tone, clarity, sharpening) at a 2048-pixel long edge into JPEG, through ExportSheet::start,
// shown offscreen. Reports the time per photo, the cores in use (process CPU time over wall
// time), the peak resident memory after the first and after the last photo, and how many
// photos were followed by a painted progress bar. The main thread's CPU time is the benchmark's
// CPU column.
#include "BenchMain.hpp"
#include "BenchMemory.hpp"
#include "BenchPictures.hpp"

#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Export/ExportSheet.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

/// Runs the event loop until `done` holds or `ms` pass.
template <typename F>
bool waitFor(F done, int ms)
{
    // The loop sleeps between events (a timer wakes it), so the main thread's CPU time is the
    // sheet's own.
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(10);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

[[maybe_unused]] const bool app = bench::useApplication(bench::Application::widgets);

constexpr int photoCount = 50;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void BM_ExportSheetRun50Photos12MP(benchmark::State& state)
{
    const fs::path scratch = fs::temp_directory_path() / ("kestrune-sheet-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "out");
    LibraryPaths::ensure();
    auto context = CatalogContext::open(scratch / "Catalog.store");
    AppModel model;

    // One 12-MP original written once, copied under 50 names.
    const fs::path originals = LibraryPaths::root() / "Originals" / "bench";
    fs::create_directories(originals);
    imagewriter::write(originals / "IMG_0000.jpg",
                       imagefile::bitmap8(bench::gradientPicture(4240, 2832), ColorSpace::sRGB), ImageFileType::jpeg,
                       0.9);
    std::vector<Uuid> ids;
    EditRecipe recipe;
    recipe.contrast = 15;
    recipe.shadows = 25;
    recipe.clarity = 30;
    recipe.sharpen = 40;
    for (int i = 0; i < photoCount; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
        fs::copy_file(originals / "IMG_0000.jpg", originals / name, fs::copy_options::overwrite_existing);
        auto* photo = context->insert(new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false, 1,
                                                QDateTime::currentDateTimeUtc(), QString::fromStdString(name)));
        photo->setRelativePath(QString::fromStdString("bench/" + name));
        photo->setRecipe(recipe);
        ids.push_back(photo->id());
    }
    context->save();
    QSettings().setValue("export.format", "jpeg");
    QSettings().setValue("export.size", 2048);

    double perPhoto = 0, cores = 0, firstPeakMB = 0, lastPeakMB = 0, painted = 0;
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(scratch / "out"))
            fs::remove(entry.path());
        ExportSheet sheet(model, context.get(), ids);
        sheet.show();
        waitFor([] { return false; }, 20);
        PaintCounter counter;
        auto* bar = sheet.findChild<QProgressBar*>();
        bar->installEventFilter(&counter);
        std::vector<int> paintsAtProgress;
        QObject::connect(&sheet, &ExportSheet::progressed, [&](int done) {
            paintsAtProgress.push_back(counter.paints);
            if (done == 1)
                firstPeakMB = double(bench::residentKB("VmHWM")) / 1024;
        });
        bench::resetPeak();
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        sheet.start(scratch / "out");
        waitFor([&] { return sheet.finished(); }, 600000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        lastPeakMB = double(bench::residentKB("VmHWM")) / 1024;
        perPhoto = seconds / photoCount;
        cores = (cpuSeconds() - cpuStart) / seconds;
        // A photo counts as painted when the bar drew between its progress and the next one.
        int count = 0;
        for (std::size_t i = 1; i < paintsAtProgress.size(); ++i)
            count += paintsAtProgress[i] > paintsAtProgress[i - 1] ? 1 : 0;
        painted = count + 1; // the last photo's progress gives way to the result page
        if (sheet.failures().size() != 0 || sheet.exported().size() != std::size_t(photoCount))
            state.SkipWithError("the run did not export every photo");
    }
    state.counters["s_per_photo"] = perPhoto;
    state.counters["cpu_over_wall"] = cores;
    state.counters["peak_first_MB"] = firstPeakMB;
    state.counters["peak_last_MB"] = lastPeakMB;
    state.counters["painted_photos"] = painted;
    QSettings().remove("export.size");
    QSettings().remove("export.format");
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

BENCHMARK(BM_ExportSheetRun50Photos12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
