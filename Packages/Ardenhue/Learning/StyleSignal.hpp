// The style model's input: a fixed vector of 174 numbers measured from a picture's OKLab samples
// (quantiles of four distributions, then one global and five per-zone band accumulators).
#pragma once

#include "Ardenhue/Learning/AnalysisImage.hpp"

#include <optional>
#include <stop_token>
#include <vector>

namespace ardenhue::StyleSignal {

constexpr std::size_t length = 174;

/// The 174 values for the colours in their order (δ terms use each colour's predecessor); no
/// weights means weight 1 for every colour.
std::vector<float> measure(const std::vector<Float3>& colours,
                           const std::optional<std::vector<float>>& weights = std::nullopt);

/// The OKLab colours of `image.sample(12288)` in sample order, for preparing model inputs.
std::vector<Float3> trainingSamples(const AnalysisImage& image, std::stop_token stop = {});

} // namespace ardenhue::StyleSignal
