/*
 * Runs the learning pipeline from pictures to finished looks. learn checks the options, measures
 * the reference and the optional target, and hands the features to synthesize, which derives the
 * candidate transforms and one shared confidence, then bakes each candidate into its own slot. The
 * bakes share a stop source and a record of the first failure, so one failing bake asks the others
 * to stop. Only when all have succeeded are the slots moved into the result in candidate order.
 */
#include "Ardenhue/Learning/LookLearner.hpp"

#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/CubeDescription.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Ardenhue/Learning/StyleEstimate.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

namespace ardenhue {

namespace {

bool contains(const std::vector<LearningWarning>& warnings, LearningWarning warning)
{
    return std::find(warnings.begin(), warnings.end(), warning) != warnings.end();
}

} // namespace

// weights() is called only for its effect: a model that cannot be decoded fails here, not in the
// middle of a run.
LookLearner::LookLearner() : prior(PhotoPrior::fixed())
{
    StyleEstimate::weights(); // throws the stored decoding failure
}

LearningResult LookLearner::learn(const AnalysisImage& reference, const AnalysisImage* target,
                                  const LearningOptions& options, std::stop_token stop,
                                  LearningExecution execution) const
{
    checkCancellation(stop);
    // synthesize does not repeat this check, so a direct caller has to keep the options in range.
    if (options.cubeSize < 17 || options.cubeSize > 65 || options.sampleBudget < 16
        || options.sampleBudget > 1048576)
        throw LearningFailure(LearningError::invalidOptions);
    const Features referenceFeatures = Features::extract(reference, options.sampleBudget, stop);
    std::optional<Features> targetFeatures;
    if (target) {
        checkCancellation(stop);
        targetFeatures = Features::extract(*target, options.sampleBudget, stop);
    }
    return synthesize(referenceFeatures, targetFeatures ? &*targetFeatures : nullptr, options, stop, execution);
}

LearningResult LookLearner::synthesize(const Features& reference, const Features* target,
                                       const LearningOptions& options, std::stop_token stop,
                                       LearningExecution execution) const
{
    checkCancellation(stop);
    const std::vector<LookTransform> candidates = transforms(reference, target, options);
    // Needs at least one candidate; the first one's mono flag stands for the whole run.
    const LookConfidence shared = confidence(reference, candidates.front().mono);
    std::vector<LearningWarning> runWarnings;
    if (shared.overall < 0.46f)
        runWarnings.push_back(LearningWarning::lowConfidence);
    runWarnings.insert(runWarnings.end(), reference.warnings.begin(), reference.warnings.end());

    // The bakes stop when the caller cancels or when one of them fails; the first failure is
    // what the run reports.
    std::stop_source group;
    // Runs at once if stop was already requested. Declared after group, so it is unregistered
    // before group is destroyed.
    const std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::mutex failureMutex;
    std::exception_ptr failure;
    std::vector<std::optional<LearnedLook>> looks(candidates.size());
    const int cubeSize = options.cubeSize;

    // Lets no exception escape. Each index writes only its own slot, so the slots need no lock and
    // keep candidate order in parallel runs. It captures locals by reference, so parallelFor must
    // not return before all its tasks have ended.
    const auto bakeOne = [&](std::size_t index) {
        try {
            const LookTransform& transform = candidates[index];
            auto [cube, strength] = transform.bake(cubeSize, group.get_token(), execution);
            // keepColour retains part of the input's chroma, so such a look is not described as
            // monochrome.
            const bool monochrome = transform.mono && strength > 0 && !transform.keepColour;
            std::vector<LookDescriptor> descriptors = describe(cube, monochrome);
            std::vector<LearningWarning> warnings;
            if (strength < 1)
                warnings.push_back(LearningWarning::reducedStrength);
            warnings.insert(warnings.end(), runWarnings.begin(), runWarnings.end());
            looks[index].emplace(LearnedLook{transform.kind, std::move(cube), shared, std::move(descriptors),
                                             std::move(warnings), learnerVersion,
                                             transform.kind == LearnedLookKind::match});
        } catch (...) {
            {
                const std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
            // Set after the failure is recorded, so errors that this stop causes in other bakes
            // come too late to replace it.
            group.request_stop();
        }
    };
    if (execution == LearningExecution::parallel)
        kestrune::parallelFor(candidates.size(), bakeOne);
    else
        for (std::size_t i = 0; i < candidates.size(); ++i)
            bakeOne(i);
    if (failure)
        std::rethrow_exception(failure);
    checkCancellation(stop);

    LearningResult result;
    result.looks.reserve(looks.size());
    bool reduced = false;
    // Every slot is filled here, since a bake that did not reach emplace has recorded a failure
    // and the run has thrown.
    for (auto& look : looks) {
        reduced = reduced || contains(look->warnings, LearningWarning::reducedStrength);
        result.looks.push_back(std::move(*look));
    }
    // Added once for the run however many looks were reduced, and placed first as in the looks'
    // own lists.
    if (reduced)
        result.warnings.push_back(LearningWarning::reducedStrength);
    result.warnings.insert(result.warnings.end(), runWarnings.begin(), runWarnings.end());
    result.analysis = reference.summary;
    return result;
}

} // namespace ardenhue
