// The tone curve of a learned look: output OKLab lightness and slope at eight fixed knots, joined
// by cubic Hermite segments.
#pragma once

#include <array>
#include <vector>

namespace ardenhue {

struct LearnedToneCurve {
    std::vector<float> y;       ///< output lightness at each knot
    std::vector<float> tangent; ///< slope dy/dx at each knot

    static constexpr std::array<float, 8> knots = {0.0f, 0.08f, 0.2f, 0.4f, 0.6f, 0.8f, 0.94f, 1.0f};

    /// The curve through the knots themselves (slope 1 everywhere).
    static LearnedToneCurve identity();
    /// The curve through eight values at the knots, with slopes from the secants: the first and
    /// last secant at the ends, their harmonic mean inside (0 where two secants sum to 0).
    static LearnedToneCurve throughKnots(std::vector<float> y);

    /// The curve at lightness x; below 0 gives y[0], above 1 gives y[7]. A curve with fewer
    /// than eight values stops the program.
    float apply(float x) const;

    friend bool operator==(const LearnedToneCurve&, const LearnedToneCurve&) = default;
};

} // namespace ardenhue
