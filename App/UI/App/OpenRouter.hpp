// The hand-off point for opened files and the save-edits hook between the application, which
// exists before any window, and the main view, which installs the closures that do the work.
// Files opened before a handler exists wait in `pending`. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace kestrune {

class OpenRouter {
public:
    using Files = std::vector<std::filesystem::path>;
    using Handler = std::function<void(const Files&)>;
    using SaveEdits = std::function<bool()>;

    /// The one router of the run, made on first use.
    static OpenRouter& shared();

    /// Files opened while no handler was installed, in arrival order.
    Files pending;
    /// Saves the open edit and the catalog; true when nothing is left unsaved. Never asks the
    /// user anything itself.
    SaveEdits saveEdits;
    /// Receives opened files; returns at once (the imports run as tasks).
    Handler handler;

    /// Files opened from outside (command line, another launch): to the handler, else queued.
    void open(const Files& files);
    /// Installs the handler (replacing an earlier one) and hands it everything pending, in one
    /// call, in order; `pending` is empty afterwards.
    void installHandler(Handler value);
};

} // namespace kestrune
