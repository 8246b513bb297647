// The holder of the looks store through which saving an edit makes its look cube permanent. The
// application model sets it once the looks store has loaded and never clears it; the edit session
// reads it when it saves. Both happen on the main thread. It carries no logic.
#pragma once

namespace kestrune {

class LookStore;

struct LookBakerPersist {
    /// The looks store, not owned; null until the application model sets it.
    static inline LookStore* store = nullptr;
};

} // namespace kestrune
