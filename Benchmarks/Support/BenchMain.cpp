/*
 * Runs a benchmark program from choices its other source files register before `main` begins. The
 * three registration functions store into one shared record, which `main` then reads in order:
 * start step, application object, benchmarks, finish step, library removal. A registration made
 * after `main` has passed its stage has no effect.
 */
#include "BenchMain.hpp"

#include "Library/LibraryPaths.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace kestrune::bench {

namespace {

struct Setup {
    Application application = Application::none;
    std::function<std::optional<int>(int argc, char** argv)> start;
    std::function<void()> finish;
};

Setup& setup()
{
    // Built on first use, because namespace-scope initializers in other files may call in before
    // this file's own globals exist.
    static Setup value;
    return value;
}

} // namespace

bool useApplication(Application application)
{
    setup().application = application;
    return true;
}

bool onStart(std::function<std::optional<int>(int argc, char** argv)> step)
{
    // One slot, not a list: a second call replaces the first step.
    setup().start = std::move(step);
    return true;
}

bool onFinish(std::function<void()> step)
{
    setup().finish = std::move(step);
    return true;
}

} // namespace kestrune::bench

int main(int argc, char** argv)
{
    using kestrune::bench::Application;
    const auto& setup = kestrune::bench::setup();
    // Benchmarks use a fresh temporary library, never the user's.
    ::setenv("XCTestConfigurationFilePath", "kestrune-benchmarks", 1);
    if (setup.start)
        if (const auto code = setup.start(argc, argv))
            return *code;

    std::unique_ptr<QCoreApplication> app;
    if (setup.application == Application::widgets) {
        // Must be set before QApplication is constructed, which picks its platform plugin then.
        if (!std::getenv("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else if (setup.application == Application::core) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The application object is still alive here; it is destroyed when `main` returns.
    if (setup.finish)
        setup.finish();
    if (const auto& library = kestrune::LibraryPaths::testRoot()) {
        std::error_code ignored;
        std::filesystem::remove_all(*library, ignored);
    }
    return 0;
}
