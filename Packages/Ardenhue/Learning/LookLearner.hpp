// Turns a reference picture, and optionally a target photo, into five candidate looks: each a
// baked cube with its kind, the run's confidence, descriptive words and warnings.
#pragma once

#include "Ardenhue/Learning/AnalysisImage.hpp"
#include "Ardenhue/Learning/Features.hpp"
#include "Ardenhue/Learning/LearningExecution.hpp"
#include "Ardenhue/Learning/LearningOptions.hpp"
#include "Ardenhue/Learning/LearningResult.hpp"
#include "Ardenhue/Learning/LookConfidence.hpp"
#include "Ardenhue/Learning/LookTransform.hpp"
#include "Ardenhue/Learning/PhotoPrior.hpp"

#include <stop_token>
#include <vector>

namespace ardenhue {

class LookLearner {
public:
    /// Makes the style model's weights available (decoded once per process); throws
    /// `StyleEstimate::ModelFailure` every time when they cannot be decoded. Holds the fixed prior.
    LookLearner();

    PhotoPrior prior;

    /// One learning run. `target` is optional (null for none). Throws `LearningFailure`
    /// (`invalidOptions` before any picture is read, `insufficientPixels`), `CancellationError`
    /// when `stop` is requested, or an error of the style model. Holds no state: one learner may
    /// run any number of runs at once.
    LearningResult learn(const AnalysisImage& reference, const AnalysisImage* target = nullptr,
                         const LearningOptions& options = {}, std::stop_token stop = {},
                         LearningExecution execution = LearningExecution::parallel) const;

    /// The run from measured features: the five transforms, the confidence, the candidate bakes
    /// (parallel tasks on the shared pool unless `execution` is serial) and the warnings.
    LearningResult synthesize(const Features& reference, const Features* target, const LearningOptions& options,
                              std::stop_token stop = {},
                              LearningExecution execution = LearningExecution::parallel) const;

    /// The five candidate transforms in candidate order; pure.
    std::vector<LookTransform> transforms(const Features& reference, const Features* target,
                                          const LearningOptions& options) const;

    /// How far the run can be trusted, from the reference's features.
    static LookConfidence confidence(const Features& reference, bool mono);

    /// The candidate kinds in order: four colour or monochrome kinds, then `match` with a target
    /// or `palette` without.
    static std::vector<LearnedLookKind> kinds(bool mono, bool hasTarget);

    static constexpr int learnerVersion = 3;
};

} // namespace ardenhue
