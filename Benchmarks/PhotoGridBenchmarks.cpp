// The library grid with 100,000 photos in a 1600 × 1000 grid of 190-point tiles, thumbnails
// made as 640 × 427 pictures in memory by the service's `make`: every frame of a scroll from top
// to bottom in 40-pixel steps (on screens of device pixel ratio 1 and 2; median and slowest 5 %
// as counters), the first frame of a page made on a freshly opened catalog, Select All to the
// repainted grid, a rating key and trashing one photo to the repainted grid (the catalog save and
// the live query's run included), one typed search letter, and the peak resident memory of the
// scroll against the service's byte cap.
#include "BenchCatalog.hpp"
#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "UI/Library/PhotoGridContainer.hpp"
#include "UI/Library/PhotoGridModel.hpp"
#include "UI/Library/PhotoGridQuery.hpp"
#include "UI/Library/PhotoGridThumbnails.hpp"
#include "UI/Library/PhotoGridView.hpp"

#include "BenchMain.hpp"
#include "BenchMemory.hpp"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

constexpr int libraryPhotos = 100'000;
constexpr int gridWidth = 1600;
constexpr int gridHeight = 1000;
constexpr int scrollStep = 40;

using bench::at;

Photo* makePhoto(int n, std::mt19937& random)
{
    Photo* p = bench::libraryPhoto(n, random);
    p->setCameraModel(n % 2 ? QString("EOS R5") : QString("EOS R6"));
    p->setFlag(n % 17 == 0 ? 1 : 0);
    p->setIsRAW(n % 3 == 0);
    return p;
}

const fs::path& libraryFile() { return bench::catalogFile(libraryPhotos, 11, makePhoto); }

// A 640 × 427 thumbnail with a gradient of its own per photo.
ThumbnailImage generated(const PhotoRef& ref)
{
    auto bitmap = std::make_shared<Bitmap8>(640, 427);
    const auto seed = static_cast<std::uint8_t>(std::hash<std::string>()(ref.key()));
    for (int y = 0; y < bitmap->height; ++y) {
        std::uint8_t* p = bitmap->pixel(0, y);
        for (int x = 0; x < bitmap->width; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(x * 255 / 640);
            p[1] = static_cast<std::uint8_t>(y * 255 / 427);
            p[2] = seed;
            p[3] = 255;
        }
    }
    return ThumbnailImage(bitmap);
}

ThumbnailService::Options generatedThumbnails()
{
    ThumbnailService::Options options;
    options.make = generated;
    return options;
}

// The grid page of All Photos on its own catalog context and thumbnail service.
struct Page {
    std::unique_ptr<CatalogContext> context = CatalogContext::open(libraryFile());
    std::unique_ptr<ThumbnailService> service = std::make_unique<ThumbnailService>(generatedThumbnails());
    std::unique_ptr<AppModel> model = std::make_unique<AppModel>();
    std::unique_ptr<PhotoGridContainer> container;

    /// On `screen` when given, else on the primary screen.
    explicit Page(QScreen* screen = nullptr)
    {
        model->setThumbnailSize(190);
        container = std::make_unique<PhotoGridContainer>(*model, *context, *service);
        if (screen) {
            container->setScreen(screen);
            container->move(screen->geometry().topLeft());
        }
        container->resize(gridWidth, gridHeight);
        container->show();
        QApplication::processEvents();
    }
    ~Page()
    {
        container.reset();
        model.reset();
        QApplication::processEvents();
    }
    PhotoGridView& grid() const { return *container->grid(); }
};

// One frame: the grid's viewport painted into an image at the device pixel ratio.
void paintFrame(PhotoGridView& grid, QImage& frame)
{
    QWidget* viewport = grid.viewport();
    viewport->render(&frame, QPoint(), QRegion(viewport->rect()), QWidget::RenderFlags());
}

QImage frameImage(const PhotoGridView& grid, qreal ratio)
{
    const QSize size = grid.viewport()->size() * ratio;
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(ratio);
    return frame;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * double(values.size() - 1));
    return values[index];
}

// The screen whose device pixel ratio is `ratio` (the benchmark's screens below), if any.
QScreen* screenOfRatio(qreal ratio)
{
    for (QScreen* screen : QGuiApplication::screens())
        if (qFuzzyCompare(screen->devicePixelRatio(), ratio))
            return screen;
    return nullptr;
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += int(event->type() == QEvent::Paint);
        return false;
    }
};

// Scrolls the whole grid from top to bottom in 40-pixel steps, each step one frame of the real
// view on a screen of the device pixel ratio asked for: the scroll, the events that arrived
// meanwhile (thumbnails, timers), and one paint of the whole viewport at the window's own ratio,
// timed to its end. A real scroll paints only the newly exposed strip; the whole viewport each
// frame is the conservative form. The viewport's updates are held while the scroll and the events
// run, so what they mark is painted by that one paint and never twice.
void ScrollTopToBottom(benchmark::State& state)
{
    const qreal ratio = qreal(state.range(0));
    QScreen* screen = screenOfRatio(ratio);
    if (!screen) {
        state.SkipWithError("no screen of this device pixel ratio (QT_QPA_PLATFORM set from outside?)");
        return;
    }
    Page page(screen);
    PhotoGridView& grid = page.grid();
    QWidget* viewport = grid.viewport();
    if (!qFuzzyCompare(viewport->devicePixelRatioF(), ratio)) {
        state.SkipWithError("the grid's viewport is not at the device pixel ratio asked for");
        return;
    }
    const PaintCounter counter(*viewport);
    // The window's backing store holds device pixels of that ratio (a screen that only reports a
    // ratio would leave it at one pixel a point, and the tiles would paint at ratio 1).
    viewport->repaint();
    if (const QPaintDevice* store = viewport->window()->backingStore()->paintDevice();
        !store || store->width() != qRound(viewport->window()->width() * ratio)) {
        state.SkipWithError("the window's backing store is not at the device pixel ratio asked for");
        return;
    }
    std::vector<double> frames;
    long long peakKB = 0;
    long long baseKB = 0;
    int paints = 0;
    for (auto _ : state) {
        QScrollBar* bar = grid.verticalScrollBar();
        bar->setValue(0);
        QApplication::processEvents();
        viewport->repaint();
        baseKB = bench::residentKB("VmRSS");
        bench::resetPeak();
        frames.clear();
        const int paintsBefore = counter.paints;
        QElapsedTimer clock;
        // KESTRUNE_GRID_SCROLL_FRAMES limits the frames (the whole scroll is about 60,000).
        const int limit = qEnvironmentVariableIsSet("KESTRUNE_GRID_SCROLL_FRAMES")
                              ? qEnvironmentVariableIntValue("KESTRUNE_GRID_SCROLL_FRAMES")
                              : std::numeric_limits<int>::max();
        for (int value = 0; value <= bar->maximum() && int(frames.size()) < limit; value += scrollStep) {
            clock.start();
            viewport->setUpdatesEnabled(false);
            bar->setValue(value);
            QApplication::processEvents();
            viewport->setUpdatesEnabled(true);
            viewport->repaint();
            frames.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        paints = counter.paints - paintsBefore;
        peakKB = bench::residentKB("VmHWM");
    }
    if (paints != int(frames.size()))
        state.SkipWithError("the viewport was not painted exactly once a frame");
    state.counters["frames"] = double(frames.size());
    state.counters["paints"] = double(paints);
    state.counters["median_ms"] = percentile(frames, 0.5);
    state.counters["slowest5pct_ms"] = percentile(frames, 0.95);
    state.counters["max_ms"] = percentile(frames, 1.0);
    state.counters["peak_rss_MB"] = double(peakKB) / 1024;
    state.counters["peak_over_start_MB"] = double(peakKB - baseKB) / 1024;
    state.counters["cache_cap_MB"] = double(ThumbnailService::defaultMemoryByteLimit()) / (1 << 20);
    state.counters["tiles_kept"] = double(grid.thumbnails().entryCount());
}
BENCHMARK(ScrollTopToBottom)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// From creating the page on a freshly opened catalog (its first fetch included) to its first
// painted frame with the first screen of tiles (their thumbnails requested, spinners where none
// has arrived), on to the whole result read (`whole_result_ms`: the page may show the first rows
// before reading them all) and to the frame where every visible tile shows its picture. Opening
// the catalog (its page check included) and making the application model come before, as in the
// application; `with_open_ms` counts them too.
void FirstFrame(benchmark::State& state)
{
    libraryFile();
    double pictures = 0;
    double whole = 0;
    double withOpen = 0;
    qsizetype firstRows = 0;
    for (auto _ : state) {
        QElapsedTimer opening;
        opening.start();
        auto context = CatalogContext::open(libraryFile());
        ThumbnailService service(generatedThumbnails());
        AppModel model;
        const double openMs = double(opening.nsecsElapsed()) / 1e6;
        QElapsedTimer clock;
        clock.start();
        PhotoGridContainer container(model, *context, service);
        container.resize(gridWidth, gridHeight);
        container.show();
        QApplication::processEvents();
        QImage frame = frameImage(*container.grid(), 1);
        paintFrame(*container.grid(), frame);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        withOpen += openMs + double(clock.nsecsElapsed()) / 1e6;
        firstRows = container.grid()->gridModel().rowCount();
        const auto [first, last] = container.grid()->visibleRows();
        QElapsedTimer wait;
        wait.start();
        while (container.query()->isPartial() && wait.elapsed() < 10'000)
            QApplication::processEvents();
        whole += double(clock.nsecsElapsed()) / 1e6;
        while (wait.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (service.counts().inFlight == 0 && container.grid()->thumbnails().waitingCount() == 0)
                break;
        }
        paintFrame(*container.grid(), frame);
        pictures = double(clock.nsecsElapsed()) / 1e6;
        state.counters["visible_tiles"] = double(last - first + 1);
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["all_pictures_ms"] = pictures;
    state.counters["whole_result_ms"] = whole / double(state.iterations());
    state.counters["first_frame_rows"] = double(firstRows);
    state.counters["with_open_ms"] = withOpen / double(state.iterations());
}
BENCHMARK(FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Select All, then the repainted grid.
void SelectAll(benchmark::State& state)
{
    Page page;
    QImage frame = frameImage(page.grid(), 1);
    // The page's idle work (the folded search texts) is done before the measured turns.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 2000)
        QApplication::processEvents();
    for (auto _ : state) {
        page.grid().selectAll();
        QApplication::processEvents();
        paintFrame(page.grid(), frame);
        state.PauseTiming();
        page.model->setSelection({});
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(SelectAll)->Unit(benchmark::kMillisecond)->Iterations(10);

void sendKey(QWidget* target, int key, const QString& text)
{
    QKeyEvent shortcut(QEvent::ShortcutOverride, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &shortcut);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
}

// A rating key on one selected photo, to the repainted tile: the catalog save, the live query's
// run that the save starts and the paint.
void RatingKey(benchmark::State& state)
{
    Page page;
    PhotoGridView& grid = page.grid();
    QImage frame = frameImage(grid, 1);
    // The page's idle work (the folded search texts) is done before the measured turns.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 2000)
        QApplication::processEvents();
    Photo* photo = grid.gridModel().photoAt(3);
    page.model->setSelection({photo->id()});
    page.model->setAnchorID(photo->id());
    int rating = 0;
    for (auto _ : state) {
        rating = rating == 4 ? 3 : 4;
        sendKey(&grid, Qt::Key_0 + rating, QString::number(rating));
        QApplication::processEvents();
        paintFrame(grid, frame);
    }
    state.counters["rating"] = double(photo->rating());
}
BENCHMARK(RatingKey)->Unit(benchmark::kMillisecond)->Iterations(20);

// Trashing one selected photo with the Delete key, to the repainted grid.
void TrashOne(benchmark::State& state)
{
    Page page;
    PhotoGridView& grid = page.grid();
    QImage frame = frameImage(grid, 1);
    // The page's idle work (the folded search texts) is done before the measured turns.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 2000)
        QApplication::processEvents();
    for (auto _ : state) {
        Photo* photo = grid.gridModel().photoAt(0);
        page.model->setSelection({photo->id()});
        sendKey(&grid, Qt::Key_Delete, {});
        QApplication::processEvents();
        paintFrame(grid, frame);
    }
    state.counters["shown"] = double(grid.gridModel().rowCount());
}
BENCHMARK(TrashOne)->Unit(benchmark::kMillisecond)->Iterations(10);

// One letter typed into the search field (the query's result filtered again), to the repainted
// grid. Arg 0: the field's text alternates between unrelated searches, so every letter changes the
// result and each is a full pass; arg 1: letters typed one after another ("i", "im", … "img_0001"),
// each narrowing the one before, the text cleared outside the timing when the word is done.
void TypedSearchLetter(benchmark::State& state)
{
    Page page;
    PhotoGridView& grid = page.grid();
    QImage frame = frameImage(grid, 1);
    // The page's idle work (the folded search texts) is done before the measured turns.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 2000)
        QApplication::processEvents();
    const bool typing = state.range(0) == 1;
    const QStringList texts = {"r5", "r6", "img_0", "img_01", "canon eos r5"};
    const QString word = QStringLiteral("img_0001");
    int n = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        if (!typing) {
            page.container->searchField()->setText(texts[n++ % texts.size()]);
        } else {
            if (n == word.size()) {
                state.PauseTiming();
                page.container->searchField()->clear();
                QApplication::processEvents();
                paintFrame(grid, frame);
                n = 0;
                state.ResumeTiming();
            }
            page.container->searchField()->setText(word.left(++n));
        }
        QApplication::processEvents();
        paintFrame(grid, frame);
        shown = grid.gridModel().rowCount();
    }
    state.counters["shown_last"] = double(shown);
}
BENCHMARK(TypedSearchLetter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// Two offscreen screens side by side, 2560 × 1600 points each: the first (the primary, where
// every other benchmark's window opens) at device pixel ratio 1, the second at 2, so the scroll
// at ratio 2 runs on a window of that ratio. The ratio comes from Qt's per-screen scale factor,
// as on a high-density X11 screen: the offscreen screen's own "dpr" only reports a ratio, while
// its backing store stays at one pixel a point.
[[maybe_unused]] const bool screens = kestrune::bench::onStart([](int, char**) -> std::optional<int> {
    if (std::getenv("QT_QPA_PLATFORM"))
        return std::nullopt;
    static const std::string config = (fs::temp_directory_path() / "kestrune-grid-bench-screens.json").string();
    std::ofstream(config) << R"({"screens": [
        {"name": "ratio1", "x": 0, "y": 0, "width": 2560, "height": 1600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "ratio2", "x": 2560, "y": 0, "width": 5120, "height": 3200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    qputenv("QT_SCREEN_SCALE_FACTORS", "ratio1=1;ratio2=2");
    return std::nullopt;
});

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::widgets);

