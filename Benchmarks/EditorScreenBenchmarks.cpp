// Editor screen figures, in the main window (sidebar, content area, inspector column, and the
// menus' commands following the model) shown as a 1400 × 880 window: opening a photo from the
// library until the editor is on screen with its spinner (main-thread time), opening a 2560-pixel
// JPEG until its first preview frame is on the canvas (wall time), and stepping with → through a
// filmstrip over 100,000 listed photos while the strip re-centres with its animation (the longest
// main-thread turn of each step and of its animation frames; each new page adopts the strip and
// the adjust panel stays, so a step lays nothing out anew). Run it under a screen of at least 2560 pixels (Xvfb) for the
// preview to decode at 2560; offscreen decodes at the 2048-pixel floor.
#include "AppModel/AppModel.hpp"
#include "Imaging/EditSession.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "Model/Photo.hpp"
#include "Platform/ImageWriter.hpp"
#include "UI/App/OpenRouter.hpp"
#include "UI/Editor/EditorView.hpp"
#include "UI/Editor/FilmstripView.hpp"
#include "UI/ImageCanvas.hpp"
#include "UI/Main/AppCommands.hpp"
#include "UI/Main/ContentArea.hpp"
#include "UI/Main/MainView.hpp"

#include "BenchLibrary.hpp"
#include "BenchMain.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QUndoGroup>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

using namespace kestrune;
namespace fs = std::filesystem;

[[maybe_unused]] const bool app = bench::useApplication(bench::Application::widgets);

namespace {

using bench::catalog;

Photo* addPhoto(const std::string& name, int width, int height)
{
    catalog(); // the library's folders
    const fs::path path = LibraryPaths::originals() / name;
    Bitmap8 bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bitmap.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(20 + 200 * x / width);
            p[1] = static_cast<std::uint8_t>(20 + 200 * y / height);
            p[2] = static_cast<std::uint8_t>(120 + 60 * std::sin((x + y) * 0.05));
            p[3] = 255;
        }
    imagewriter::write(path, bitmap, ImageFileType::jpeg, 0.9);
    auto* photo = new Photo(Uuid::random(), QString::fromStdString(name), "public.jpeg", false,
                            static_cast<std::int64_t>(fs::file_size(path)), QDateTime::currentDateTimeUtc(),
                            QString::fromStdString("fp-" + name));
    photo->setRelativePath(QString::fromStdString(name));
    photo->setPixelWidth(width);
    photo->setPixelHeight(height);
    return catalog().insert(photo);
}

/// The main window's view over the benchmark catalog, shown at the default window size.
struct Window {
    Window()
    {
        model.setUndoManager(&group);
        view = std::make_unique<MainView>(model, &catalog(), &group, router);
        // The menus follow the model as in the window.
        commands = std::make_unique<AppCommands>(model, &menuBar, &group);
        commands->setWindowContext(&catalog());
        view->resize(1400, 880);
        view->show();
        settle();
    }
    ~Window()
    {
        if (model.session())
            model.closeEditor();
        view.reset();
        commands.reset();
        settle();
    }

    static void settle(int ms = 20)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    EditorView* editor() const { return qobject_cast<EditorView*>(view->content()->pageWidget()); }

    /// Lets the open session finish loading, so that no decode of one iteration runs into the next.
    void finishLoading()
    {
        QElapsedTimer timer;
        timer.start();
        while (model.session() && (model.session()->isLoading() || model.session()->isRendering()) &&
               timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    QUndoGroup group;
    AppModel model;
    OpenRouter router;
    QMenuBar menuBar;
    std::unique_ptr<AppCommands> commands;
    std::unique_ptr<MainView> view;
};

constexpr int listed = 100000;
constexpr int first = 50000;
constexpr int recorded = 48;

/// 100,000 listed photos: records with small originals for the ones stepped through and their
/// neighbours, the rest without records (their cells keep the placeholder).
const std::vector<Uuid>& listedIDs()
{
    static std::vector<Uuid> ids = [] {
        std::vector<Uuid> made(listed);
        for (int i = 0; i < listed; ++i)
            made[std::size_t(i)] = Uuid::random();
        for (int i = first - 12; i < first + recorded; ++i) {
            Photo* photo = addPhoto("strip-" + std::to_string(i) + ".jpg", 600, 400);
            made[std::size_t(i)] = photo->id();
        }
        catalog().save();
        return made;
    }();
    return ids;
}

/// Return on a grid photo: from the open call until the window has been laid out and painted with
/// the editor, its spinner and a filmstrip over 100,000 photos (the thumbnails come from memory
/// after the first round). Main-thread time only; the decode runs in the background.
void BM_ReturnToEditorWithSpinner(benchmark::State& state)
{
    static Photo* photo = [] {
        Photo* made = addPhoto("return.jpg", 2560, 1707);
        catalog().save();
        return made;
    }();
    // The photo among the 100,000 listed, so that the strip comes up full.
    std::vector<Uuid> ids = listedIDs();
    ids[first] = photo->id();
    Window window;
    window.model.show(ids);
    bool spinner = true;
    for (auto _ : state) {
        window.model.setSelection({photo->id()});
        QElapsedTimer timer;
        timer.start();
        window.model.openEditor(photo, &catalog());
        QCoreApplication::sendPostedEvents(); // the layout requests of the new page
        window.view->repaint();
        const double elapsed = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(elapsed);
        EditorView* editor = window.editor();
        spinner = spinner && editor && editor->spinner()->isVisible();
        window.finishLoading();
        window.model.closeEditor();
        Window::settle(5);
    }
    state.counters["spinner_shown"] = spinner ? 1 : 0;
}
BENCHMARK(BM_ReturnToEditorWithSpinner)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

/// A 2560-pixel JPEG: from the open call until its first preview frame has been painted on the
/// canvas of the window.
void BM_FirstPreviewFrameJPEG2560(benchmark::State& state)
{
    static Photo* photo = [] {
        Photo* made = addPhoto("first.jpg", 2560, 1707);
        catalog().save();
        return made;
    }();
    Window window;
    window.model.show({photo->id()});
    double longEdge = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        window.model.openEditor(photo, &catalog());
        EditSession* session = window.model.session();
        while (!session->displayImage() && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        window.editor()->canvas()->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (session->source())
            longEdge = std::max(session->source()->image->width(), session->source()->image->height());
        window.finishLoading();
        window.model.closeEditor();
        Window::settle(5);
    }
    state.counters["preview_long_edge"] = longEdge;
}
BENCHMARK(BM_FirstPreviewFrameJPEG2560)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

/// → in the editor with 100,000 photos listed: the press (the model opens the next photo, the
/// content area builds its page around the strip it hands over, the inspector's adjust panel moves
/// to the new session, the strip moves its mark) and then every turn of the event loop until the
/// strip's 0.2-second scroll has ended. The iteration's time is the longest turn;
/// the counters give the longest press turn and the longest animation turn of all steps.
void BM_FilmstripStep100k(benchmark::State& state)
{
    const std::vector<Uuid>& ids = listedIDs();
    Window window;
    window.model.show(ids);
    const auto open = [&](int index) {
        window.model.openEditor(window.model.fetch(ids[std::size_t(index)], &catalog()), &catalog());
        Window::settle(300);
        window.finishLoading();
    };
    int at = first;
    open(at);
    double longestPress = 0, longestFrame = 0, pressTotal = 0;
    int presses = 0, pressesOver16 = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        if (at >= first + recorded - 14) {
            state.PauseTiming();
            at = first;
            open(at);
            state.ResumeTiming();
        }
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(window.editor(), &press);
        ++at;
        QCoreApplication::sendPostedEvents();
        window.view->repaint();
        const double pressTurn = timer.nsecsElapsed() / 1e6;
        double longest = pressTurn;
        // Every turn of the loop while the strip scrolls to the new photo.
        FilmstripView* strip = window.editor() ? window.editor()->filmstrip() : nullptr;
        QElapsedTimer animation;
        animation.start();
        do {
            QElapsedTimer turn;
            turn.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = turn.nsecsElapsed() / 1e6;
            longest = std::max(longest, ms);
            longestFrame = std::max(longestFrame, ms);
            ++frames;
            strip = window.editor() ? window.editor()->filmstrip() : nullptr;
        } while (animation.elapsed() < 260 || (strip && strip->isScrolling() && animation.elapsed() < 2000));
        longestPress = std::max(longestPress, pressTurn);
        pressTotal += pressTurn;
        presses += 1;
        pressesOver16 += pressTurn > 16 ? 1 : 0;
        state.SetIterationTime(longest / 1e3);
        state.PauseTiming();
        window.finishLoading();
        state.ResumeTiming();
    }
    state.counters["press_turn_max_ms"] = longestPress;
    state.counters["press_turn_mean_ms"] = presses ? pressTotal / presses : 0;
    state.counters["press_turns_over_16ms"] = pressesOver16;
    state.counters["animation_turn_max_ms"] = longestFrame;
    state.counters["turns"] = static_cast<double>(frames);
}
BENCHMARK(BM_FilmstripStep100k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

} // namespace
