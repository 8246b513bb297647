// The one `main` of every benchmark program (BenchMain.cpp): it points the library at a fresh
// temporary folder, never the user's, creates the Qt application object the program asks for,
// runs the benchmarks named on the command line and removes the temporary library again.
#pragma once

#include <functional>
#include <optional>

namespace kestrune::bench {

/// The Qt application object a benchmark program runs under.
enum class Application { none, core, widgets };

// A benchmark file that needs more than running its benchmarks without an application object
// says so at namespace scope, e.g.
//   [[maybe_unused]] const bool app = kestrune::bench::useApplication(kestrune::bench::Application::core);
// Each returns true.

/// `widgets` draws offscreen unless QT_QPA_PLATFORM names a platform.
bool useApplication(Application application);
/// Runs first, before the application object: a code returned ends the program with it at once
/// (a child process the benchmark started, say).
bool onStart(std::function<std::optional<int>(int argc, char** argv)> step);
/// Runs after the benchmarks (removing scratch files, say).
bool onFinish(std::function<void()> step);

} // namespace kestrune::bench
