// Everything the learner measures of one picture from its samples: tonal distribution, colour
// cast per lightness zone, hue sectors, reliability, monochrome decision, quality, texture, the
// style model's estimate and warnings.
#pragma once

#include "Ardenhue/Learning/AnalysisImage.hpp"
#include "Ardenhue/Learning/LearningWarning.hpp"
#include "Ardenhue/Learning/ReferenceSummary.hpp"
#include "Ardenhue/Learning/Sector.hpp"
#include "Ardenhue/Learning/StyleEstimate.hpp"
#include "Ardenhue/Learning/Zone.hpp"

#include <array>
#include <optional>
#include <stop_token>
#include <vector>

namespace ardenhue {

struct Features {
    ReferenceSummary summary;
    std::optional<StyleEstimate> style; ///< absent for monochrome pictures and below 1024 samples
    std::vector<float> lightness;       ///< 9 tile-balanced L quantiles at 0.01 … 0.99
    float chroma = 0;                   ///< tile-balanced 75th percentile of C
    std::vector<Zone> zones;            ///< five, centred at L = 0.1 … 0.9
    std::vector<Sector> sectors;        ///< twelve 30° hue sectors
    float diversity = 0;                ///< effective number of hue sectors in use
    std::array<float, 4> tails{};       ///< L at 0.001 and 0.999, C at 0.95 and 0.99
    std::vector<float> structure;       ///< mean L of each of the 144 tiles
    float texture = 0;
    float quality = 0;
    bool uncertainMono = false;
    std::vector<LearningWarning> warnings;

    /// The probabilities of `lightness`.
    static constexpr std::array<double, 9> lightnessProbabilities = {0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99};
    static constexpr int defaultBudget = 49152;

    /// Measures a picture from `image.sample(budget)`. Throws `LearningFailure(insufficientPixels)`,
    /// `CancellationError` (checked every 4096 samples) or an error of the style model.
    static Features extract(const AnalysisImage& image, int budget = defaultBudget, std::stop_token stop = {});
    /// The same with the given style-model weights (for the trainer and tests).
    static Features extract(const AnalysisImage& image, int budget, std::stop_token stop,
                            const StyleEstimate::Weights* weights);
};

} // namespace ardenhue
