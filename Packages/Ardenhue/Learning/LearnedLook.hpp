// One candidate look of a learning run: its kind, its baked cube, the run's shared confidence,
// the words that describe it and its warnings.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Learning/LearnedLookKind.hpp"
#include "Ardenhue/Learning/LearningWarning.hpp"
#include "Ardenhue/Learning/LookConfidence.hpp"
#include "Ardenhue/Learning/LookDescriptor.hpp"

#include <vector>

namespace ardenhue {

struct LearnedLook {
    LearnedLookKind kind;
    CubeLUT cube;
    LookConfidence confidence;
    std::vector<LookDescriptor> descriptors;
    std::vector<LearningWarning> warnings;
    int learnerVersion = 3;
    bool targetSpecific = false; ///< true exactly when `kind` is `match`
};

} // namespace ardenhue
