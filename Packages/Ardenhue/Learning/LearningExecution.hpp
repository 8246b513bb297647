// How a learning run spreads its candidate bakes: over the shared thread pool, or one after
// another on the calling thread. Both give byte-identical cubes.
#pragma once

namespace ardenhue {

enum class LearningExecution {
    parallel, ///< candidates as parallel tasks on the shared pool, each cube's blue slices in parallel too
    serial,   ///< everything on the calling thread, in order
};

} // namespace ardenhue
