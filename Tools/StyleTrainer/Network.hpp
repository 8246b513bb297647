// Training of the style network (174 → 80 → 48 → 16, leaky rectifiers, linear output) with
// mini-batch Adam, on inputs already normalised and clamped exactly as the engine does.
#pragma once

#include "Ardenhue/Learning/StyleEstimate.hpp"
#include "Platform/ThreadPool.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace styletrainer {

using Weights = ardenhue::StyleEstimate::Weights;

struct Example {
    std::array<float, 174> input;  ///< normalised and clamped to ±3
    std::array<float, 16> target;
};

/// Random initial weights for layers 1 to 3 (means and scales untouched).
void initialise(Weights& weights, std::uint64_t seed);

/// The network's 16 outputs for a normalised input.
std::array<float, 16> forward(const Weights& weights, const std::array<float, 174>& input);

struct TrainingSettings {
    int epochs = 60;
    int batch = 128;
    float learningRate = 0.002f;
    float weightDecay = 1e-5f;
    std::uint64_t seed = 1;
};

/// Fits layers 1 to 3 to the examples, minimising Σ lossWeight_j · (out_j − target_j)².
void train(kestrune::ThreadPool& pool, Weights& weights, const std::vector<Example>& examples, const std::array<float, 16>& lossWeight,
           const TrainingSettings& settings, const std::vector<Example>* heldOut = nullptr);

/// Mean of Σ lossWeight_j · (out_j − target_j)² over the examples.
double loss(const Weights& weights, const std::vector<Example>& examples, const std::array<float, 16>& lossWeight);

} // namespace styletrainer
