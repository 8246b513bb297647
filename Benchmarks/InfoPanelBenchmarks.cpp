// The Info page's figures in a library of 100,000 photos whose records the grid has loaded: from
// the selection change to the painted page for a Select All (count, total size, capture span
// and the shared rating editor) and for one photo (another photo on the page, and the page
// built from the placeholder), and the model's ordering of a Select All alone.
#include "BenchCatalog.hpp"
#include "AppModel/AppModel.hpp"
#include "Library/CatalogContext.hpp"
#include "Library/LibraryPaths.hpp"
#include "UI/Library/InfoPanel.hpp"

#include "BenchMain.hpp"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace fs = std::filesystem;
using namespace kestrune;

[[maybe_unused]] const bool app = bench::useApplication(bench::Application::widgets);

namespace {

constexpr int libraryPhotos = 100'000;

using bench::at;

Photo* makePhoto(int n, std::mt19937& random)
{
    Photo* p = bench::libraryPhoto(n, random);
    if (n % 7 == 0)
        p->setCaptureDate(std::nullopt);
    p->setExposureTime(1.0 / 250);
    p->setFNumber(2.8);
    p->setFocalLength(50);
    p->setLatitude(48.8583701);
    p->setLongitude(2.2944813);
    p->setFlag(std::int64_t(random() % 3) - 1);
    return p;
}

/// The library, its records loaded in the grid's order, the model showing them and the page
/// on screen (offscreen), made once.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<CatalogContext> context;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<InfoPanel> panel;
    std::vector<Uuid> ids;

    Library()
    {
        LibraryPaths::ensure();
        context = CatalogContext::open(fs::path(folder.path().toStdString()) / "Catalog.store");
        std::mt19937 random(7);
        for (int n = 0; n < libraryPhotos; ++n)
            context->insert(makePhoto(n, random));
        context->save();
        PhotoFetch all;
        all.sort = {{PhotoField::importDate, false}};
        for (const Photo* photo : context->fetch(all))
            ids.push_back(photo->id());
        model = std::make_unique<AppModel>();
        model->show(ids);
        panel = std::make_unique<InfoPanel>(*model, context.get());
        panel->resize(300, 820);
        panel->show();
        QApplication::processEvents();
    }
};

std::unique_ptr<Library>& holder()
{
    static std::unique_ptr<Library> value;
    return value;
}

Library& library()
{
    if (!holder())
        holder() = std::make_unique<Library>();
    return *holder();
}

// The widgets go before the application object does.
[[maybe_unused]] const bool finish = bench::onFinish([] { holder().reset(); });

/// The selection changes, the page follows on the next turn of the loop and is painted.
void selectAndPaint(benchmark::State& state, Library& lib, const AppModel::PhotoIDs& selection,
                    InfoPanel::Page expected)
{
    lib.model->setSelection(selection);
    QApplication::processEvents();
    if (lib.panel->page() != expected) {
        state.SkipWithError("the page did not follow the selection");
        return;
    }
    const QPixmap painted = lib.panel->grab();
    benchmark::DoNotOptimize(painted.cacheKey());
}

void InfoPanelSelectAll(benchmark::State& state)
{
    Library& lib = library();
    const AppModel::PhotoIDs all(lib.ids.begin(), lib.ids.end());
    for (auto _ : state) {
        state.PauseTiming();
        lib.model->setSelection({});
        QApplication::processEvents();
        state.ResumeTiming();
        selectAndPaint(state, lib, all, InfoPanel::Page::summary);
    }
}
BENCHMARK(InfoPanelSelectAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same without the model's copy of the 100,000 identifiers: from the change signal on.
void InfoPanelSelectAllAfterAssignment(benchmark::State& state)
{
    Library& lib = library();
    const AppModel::PhotoIDs all(lib.ids.begin(), lib.ids.end());
    for (auto _ : state) {
        state.PauseTiming();
        lib.model->setSelection({});
        QApplication::processEvents();
        lib.model->setSelection(all);
        state.ResumeTiming();
        QApplication::processEvents();
        if (lib.panel->page() != InfoPanel::Page::summary) {
            state.SkipWithError("the page did not follow the selection");
            break;
        }
        const QPixmap painted = lib.panel->grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
}
BENCHMARK(InfoPanelSelectAllAfterAssignment)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void InfoPanelOnePhoto(benchmark::State& state)
{
    Library& lib = library();
    std::size_t next = 0;
    for (auto _ : state) {
        // Another photo each time: every value of the page is read and laid out anew.
        const Uuid id = lib.ids[(next++ * 7919) % lib.ids.size()];
        selectAndPaint(state, lib, {id}, InfoPanel::Page::photo);
    }
}
BENCHMARK(InfoPanelOnePhoto)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void InfoPanelOnePhotoFromNone(benchmark::State& state)
{
    Library& lib = library();
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.model->setSelection({});
        QApplication::processEvents();
        state.ResumeTiming();
        // From the placeholder: the page of one photo is built.
        const Uuid id = lib.ids[(next++ * 7919) % lib.ids.size()];
        selectAndPaint(state, lib, {id}, InfoPanel::Page::photo);
    }
}
BENCHMARK(InfoPanelOnePhotoFromNone)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void SelectedPhotosOfSelectAll(benchmark::State& state)
{
    Library& lib = library();
    lib.model->setSelection(AppModel::PhotoIDs(lib.ids.begin(), lib.ids.end()));
    for (auto _ : state) {
        const QList<Photo*> photos = lib.model->selectedPhotos(lib.context.get());
        benchmark::DoNotOptimize(photos.size());
    }
    lib.model->setSelection({});
    QApplication::processEvents();
}
BENCHMARK(SelectedPhotosOfSelectAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
