// The colour character of a picture in three values: a tint per lightness zone, how far the
// picture's own measured cast is to be trusted over the style model's estimate, and a
// colourfulness factor; plus the lightness distribution of a typical photograph.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Learning/Features.hpp"

#include <array>
#include <vector>

namespace ardenhue {

struct Mood {
    std::vector<Float2> tints; ///< one OKLab (a, b) offset per zone of the features, in zone order
    float weight = 1;          ///< 0…1: how much the picture's own mood is trusted
    float saturation = 1;      ///< 0.576…1.22: colourfulness factor

    /// The nine lightness quantiles of a typical photograph, at the probabilities of
    /// `Features::lightness`.
    static constexpr std::array<float, 9> typical = {0.13f, 0.21f, 0.27f, 0.41f, 0.57f,
                                                     0.73f, 0.85f, 0.91f, 0.96f};

    Mood() = default;
    /// The mood of measured features; pure, never fails.
    explicit Mood(const Features& features);
};

} // namespace ardenhue
