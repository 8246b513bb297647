// The outcome of one learning run: five candidate looks in candidate order, the summary of the
// reference picture and the warnings of the whole run.
#pragma once

#include "Ardenhue/Learning/LearnedLook.hpp"
#include "Ardenhue/Learning/ReferenceSummary.hpp"

#include <vector>

namespace ardenhue {

struct LearningResult {
    std::vector<LearnedLook> looks;
    ReferenceSummary analysis;
    std::vector<LearningWarning> warnings;
};

} // namespace ardenhue
