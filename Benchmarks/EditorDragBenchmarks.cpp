// Editor drag figures: a real image canvas bound to the edit session beside the adjust panel, in
// one offscreen window, on a 3840 × 2560 JPEG (a 2560-pixel preview). A drag presses on a control
// and then moves every 8 ms; each move is timed from its tick to the end of the canvas paint that
// first shows it (or a later value), and the main thread's own time for handling it is kept.
// With every effect on, the frames follow at render pace and the settled frame after the release
// is timed against one full render. Building the panel for a new session is timed too.
//
// Other controls add their drags through `runDrag`: give it what the press, the i-th move and the
// release do (usually posting mouse events to a widget of `EditorBench::window`), and it returns
// the figures that `report` writes as counters.
#include "AppModel/AppModel.hpp"
#include "Imaging/CanvasController.hpp"
#include "Imaging/EditSession.hpp"
#include "Imaging/RecipeChanges.hpp"
#include "LUT/LookBaker.hpp"
#include "LUT/LookStore.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/Common/AdjustSlider.hpp"
#include "UI/Common/InspectorSection.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/ImageCanvasBinding.hpp"
#include "UI/Inspector/AdjustPanel.hpp"
#include "UI/Inspector/ColorWheel.hpp"
#include "UI/Inspector/CurveEditor.hpp"

#include "BenchLibrary.hpp"
#include "BenchMain.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::catalog;
using bench::writeJPEG;
using bench::photoFor;
using bench::typicalRecipe;
using bench::threadMs;

// MARK: Fixture

// Every stage of the render at work.
EditRecipe allEffectsRecipe()
{
    EditRecipe r = typicalRecipe();
    r.saturation = 10;
    r.vibrance = 15;
    r.fade = 10;
    r.hsl[0].hue = 10;
    r.hsl[5].saturation = -20;
    r.shadowTintAmount = 20;
    r.highlightTintAmount = 15;
    r.curves.master.points = {{0, 0}, {0.3, 0.25}, {0.7, 0.78}, {1, 1}};
    r.dehaze = 30;
    r.noiseReduction = 40;
    r.colorHighlight = ardenhue::ColorHighlight(0.8, 0.25, 0.2, false, 60, 40);
    r.vignette = 30;
    r.grain = 30;
    return r;
}

// Waits in the event loop, handling events as they come without spinning (a spinning main thread
// would take a processor from the renders), for `ms` or until `done` holds.
void idle(double ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, static_cast<int>(std::ceil(ms))), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void waitUntil(const QElapsedTimer& clock, double atMs)
{
    for (double now = clock.nsecsElapsed() / 1e6; now < atMs; now = clock.nsecsElapsed() / 1e6)
        idle(atMs - now);
}

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        idle(1);
}

// A canvas that notes, at the end of each paint, the time and the session request it showed.
class TimedCanvas : public ImageCanvas {
public:
    TimedCanvas(CanvasController* controller, EditSession& session) : ImageCanvas(controller), session_(session) {}

    struct Paint {
        double ms;
        std::uint64_t request;
    };
    std::vector<Paint> paints;
    const QElapsedTimer* clock = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ImageCanvas::paintEvent(event);
        if (clock)
            paints.push_back({clock->nsecsElapsed() / 1e6, session_.shownRequest()});
    }

private:
    EditSession& session_;
};

/// The editor's two halves in one window: the canvas bound to the session and the adjust panel.
struct EditorBench {
    std::unique_ptr<AppModel> model;
    std::unique_ptr<EditSession> session;
    CanvasController controller;
    std::unique_ptr<QWidget> window;
    TimedCanvas* canvas = nullptr;
    AdjustPanel* panel = nullptr;

    explicit EditorBench(const EditRecipe& recipe)
    {
        writeJPEG("editor-drag.jpg", 3840, 2560);
        model = std::make_unique<AppModel>();
        session = EditSession::make(photoFor("editor-drag.jpg"), &catalog());
        session->load();
        settle();
        session->replace(recipe, "Paste Adjustments");
        settle();

        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        canvas = new TimedCanvas(&controller, *session);
        bindCanvas(*canvas, *session);
        panel = new AdjustPanel(*model, *session);
        panel->setFixedWidth(330);
        row->addWidget(canvas, 1);
        row->addWidget(panel);
        window->resize(1600 + 330, 1000);
        window->show();
        settle();
    }

    ~EditorBench()
    {
        window.reset();
        session.reset();
        QCoreApplication::processEvents();
    }

    /// Runs the event loop until every queued render is published and painted.
    void settle() const
    {
        waitFor([this] { return !session->isLoading() && !session->isRendering(); });
        idle(20); // the paints that follow
    }

    long previewLongEdge() const
    {
        const auto& image = session->source()->image;
        return std::max(image->width(), image->height());
    }
};

// MARK: Drags

/// What a drag does: the press, the i-th move (0, 1, …) and the release. Each returns at once.
struct Drag {
    std::function<void()> press;
    std::function<void(int move)> move;
    std::function<void()> release;
};

struct DragFigures {
    /// Tick of each move to the end of the first canvas paint showing it, ms.
    std::vector<double> latencies;
    /// The longest main-thread time for handling one move, ms, and how many took over 8 ms.
    double longestMoveMs = 0;
    int movesOver8ms = 0;
    /// Frames painted while moving, and over how long.
    int frames = 0;
    double dragSeconds = 0;
    /// From the release to the paint of the settled frame, ms.
    double releaseToSettledMs = 0;
    /// Moves that no paint showed (should be none).
    int unseen = 0;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(fraction * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

/// Presses, makes `moves` moves one every 8 ms, releases and waits for the settled frame.
DragFigures runDrag(EditorBench& bench, const Drag& drag, int moves)
{
    DragFigures figures;
    EditSession& session = *bench.session;
    QElapsedTimer clock;
    clock.start();
    bench.canvas->paints.clear();
    bench.canvas->clock = &clock;

    drag.press();
    idle(0);
    std::vector<std::pair<double, std::uint64_t>> ticks; // tick time, request it made
    const double start = clock.nsecsElapsed() / 1e6;
    for (int i = 0; i < moves; ++i) {
        const double tick = start + 8.0 * i;
        waitUntil(clock, tick);
        const double before = threadMs();
        drag.move(i);
        const double spent = threadMs() - before;
        figures.longestMoveMs = std::max(figures.longestMoveMs, spent);
        figures.movesOver8ms += spent > 8;
        ticks.emplace_back(tick, session.renderRequestCount());
    }
    // The release comes at the next tick.
    const double released = start + 8.0 * moves;
    waitUntil(clock, released);
    const double dragEnd = clock.nsecsElapsed() / 1e6;
    const std::size_t paintsWhileMoving = bench.canvas->paints.size();
    drag.release();
    const std::uint64_t settledRequest = session.renderRequestCount();
    waitFor([&] {
        return !session.isRendering() && !bench.canvas->paints.empty() &&
               bench.canvas->paints.back().request >= settledRequest;
    });
    for (std::size_t p = paintsWhileMoving; p < bench.canvas->paints.size(); ++p)
        if (bench.canvas->paints[p].request >= settledRequest) {
            figures.releaseToSettledMs = bench.canvas->paints[p].ms - released;
            break;
        }

    const auto& paints = bench.canvas->paints;
    for (const auto& [tick, request] : ticks) {
        const auto shown = std::find_if(paints.begin(), paints.end(), [&](const TimedCanvas::Paint& p) {
            return p.ms >= tick && p.request >= request;
        });
        if (shown == paints.end())
            ++figures.unseen;
        else
            figures.latencies.push_back(shown->ms - tick);
    }
    std::uint64_t lastShown = 0;
    for (std::size_t p = 0; p < paintsWhileMoving; ++p)
        if (paints[p].request != lastShown) {
            lastShown = paints[p].request;
            ++figures.frames;
        }
    figures.dragSeconds = (dragEnd - start) / 1e3;
    bench.canvas->clock = nullptr;
    return figures;
}

void report(benchmark::State& state, const std::vector<DragFigures>& runs)
{
    std::vector<double> latencies, firstQuarter, lastQuarter;
    double longestMove = 0, settled = 0, seconds = 0;
    int frames = 0, over8 = 0, unseen = 0;
    for (const DragFigures& f : runs) {
        latencies.insert(latencies.end(), f.latencies.begin(), f.latencies.end());
        const auto quarter = static_cast<std::ptrdiff_t>(f.latencies.size() / 4);
        firstQuarter.insert(firstQuarter.end(), f.latencies.begin(), f.latencies.begin() + quarter);
        lastQuarter.insert(lastQuarter.end(), f.latencies.end() - quarter, f.latencies.end());
        longestMove = std::max(longestMove, f.longestMoveMs);
        settled = std::max(settled, f.releaseToSettledMs);
        seconds += f.dragSeconds;
        frames += f.frames;
        over8 += f.movesOver8ms;
        unseen += f.unseen;
    }
    state.counters["move_to_paint_median_ms"] = percentile(latencies, 0.5);
    state.counters["move_to_paint_p95_ms"] = percentile(latencies, 0.95);
    state.counters["move_to_paint_max_ms"] = percentile(latencies, 1.0);
    // Frames that queued would make the late moves wait longer than the early ones.
    state.counters["first_quarter_median_ms"] = percentile(firstQuarter, 0.5);
    state.counters["last_quarter_median_ms"] = percentile(lastQuarter, 0.5);
    state.counters["main_move_longest_ms"] = longestMove;
    state.counters["main_moves_over_8ms"] = over8;
    state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
    state.counters["release_to_settled_ms"] = settled;
    state.counters["unseen_moves"] = unseen;
}

/// A mouse drag over a widget: the press at `from`, move i at `at(i)`, the release at the last.
Drag mouseDrag(QWidget* target, QPoint from, std::function<QPoint(int)> at)
{
    auto last = std::make_shared<QPoint>(from);
    const auto send = [target](QEvent::Type type, QPoint position, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(position), target->mapToGlobal(QPointF(position)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    return {
        [=] { send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton); },
        [=](int i) {
            *last = at(i);
            send(QEvent::MouseMove, *last, Qt::NoButton, Qt::LeftButton);
        },
        [=] { send(QEvent::MouseButtonRelease, *last, Qt::LeftButton, Qt::NoButton); },
    };
}

/// The Exposure knob dragged 2 points a move: 60 points right, 120 left and back to the start
/// every 120 moves.
Drag exposureDrag(EditorBench& bench)
{
    FloatSlider* bar = bench.panel->slider(AdjustTable::SectionID::base, QStringLiteral("Exposure"))->bar();
    const QPoint knob = bar->knobCenter(bar->value()).toPoint();
    return mouseDrag(bar, knob, [knob](int i) {
        const int phase = i % 120;
        const int step = phase < 30 ? phase + 1 : phase < 90 ? 59 - phase : phase - 119;
        return knob + QPoint(2 * step, 0);
    });
}

/// A point of the master curve dragged 2 points a move: pressed at the middle of the editor's
/// square (inserting a point there the first time), 60 points up, 120 down and back every 120
/// moves. The curves section is expanded first (its flag stored in the test library's settings).
Drag curveDrag(EditorBench& bench)
{
    InspectorSection* section = bench.panel->section(AdjustTable::SectionID::curves);
    if (section && !section->isExpanded()) {
        section->setExpanded(true);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 400) // the section's opening animation
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        bench.settle();
    }
    auto* editor = bench.panel->findChild<CurveEditor*>(QStringLiteral("curveEditor"));
    const QPoint middle = editor->square().center().toPoint();
    return mouseDrag(editor, middle, [middle](int i) {
        const int phase = i % 120;
        const int step = phase < 30 ? phase + 1 : phase < 90 ? 59 - phase : phase - 119;
        return middle + QPoint(0, -2 * step);
    });
}

/// The colour wheel dragged round its centre at 0.6 of its radius, 3 degrees a move (the first
/// drag creating the highlight).
Drag wheelDrag(EditorBench& bench)
{
    auto* disc = bench.panel->findChild<ColorWheelDisc*>();
    const QPointF c = disc->centre();
    const double r = 0.6 * disc->radius();
    const auto at = [c, r](int i) {
        const double a = i * 3.0 * M_PI / 180;
        return QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)).toPoint();
    };
    return mouseDrag(disc, at(0), [at](int i) { return at(i + 1); });
}

// MARK: Benchmarks

void exposureDragBenchmark(benchmark::State& state, const EditRecipe& recipe, int moves)
{
    EditorBench bench(recipe);
    std::vector<DragFigures> runs;
    for (auto _ : state)
        runs.push_back(runDrag(bench, exposureDrag(bench), moves));
    report(state, runs);
    // One settled render at full preview size for scale: a discrete change to its paint.
    QElapsedTimer clock;
    clock.start();
    bench.canvas->paints.clear();
    bench.canvas->clock = &clock;
    bench.session->apply("Contrast", [](EditRecipe& r) { r.contrast += 1; });
    const std::uint64_t request = bench.session->renderRequestCount();
    waitFor([&] { return !bench.canvas->paints.empty() && bench.canvas->paints.back().request >= request; });
    state.counters["settled_render_ms"] = bench.canvas->paints.back().ms;
    bench.canvas->clock = nullptr;
    state.counters["preview_long_edge"] = static_cast<double>(bench.previewLongEdge());
}

void BM_ExposureDragTypical(benchmark::State& state) { exposureDragBenchmark(state, typicalRecipe(), 120); }
BENCHMARK(BM_ExposureDragTypical)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_ExposureDragAllEffects(benchmark::State& state) { exposureDragBenchmark(state, allEffectsRecipe(), 120); }
BENCHMARK(BM_ExposureDragAllEffects)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void controlDragBenchmark(benchmark::State& state, Drag (*drag)(EditorBench&))
{
    // Expanding a section stores its flag: in the test library, never the user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((LibraryPaths::root() / "Settings").string()));
    EditorBench bench(typicalRecipe());
    std::vector<DragFigures> runs;
    for (auto _ : state)
        runs.push_back(runDrag(bench, drag(bench), 120));
    report(state, runs);
}

void BM_CurvePointDragTypical(benchmark::State& state) { controlDragBenchmark(state, curveDrag); }
BENCHMARK(BM_CurvePointDragTypical)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_ColorWheelDragTypical(benchmark::State& state) { controlDragBenchmark(state, wheelDrag); }
BENCHMARK(BM_ColorWheelDragTypical)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// The panel for a new session: built, laid out and painted once in the window's width.
void BM_BuildAdjustPanel(benchmark::State& state)
{
    EditorBench bench(typicalRecipe());
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto panel = std::make_unique<AdjustPanel>(*bench.model, *bench.session);
        panel->resize(330, 1000);
        panel->show();
        panel->repaint();
        QCoreApplication::sendPostedEvents();
        const double ms = clock.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        state.SetIterationTime(ms / 1e3);
        panel.reset();
        QCoreApplication::processEvents();
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_BuildAdjustPanel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Offscreen, the largest screen decides the preview size: a 2560 × 1600 screen as on the
// machines these figures are quoted for.
[[maybe_unused]] const bool screen = kestrune::bench::onStart([](int, char**) -> std::optional<int> {
    if (std::getenv("QT_QPA_PLATFORM"))
        return std::nullopt;
    static const std::string config = (fs::temp_directory_path() / "kestrune-editor-bench-screen.json").string();
    std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 2560, "height": 1600,
        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config));
    return std::nullopt;
});

} // namespace

[[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::widgets);
