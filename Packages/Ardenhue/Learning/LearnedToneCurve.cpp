#include "Ardenhue/Learning/LearnedToneCurve.hpp"

#include "Ardenhue/Precondition.hpp"

#include <algorithm>

namespace ardenhue {

LearnedToneCurve LearnedToneCurve::identity()
{
    return {std::vector<float>(knots.begin(), knots.end()), std::vector<float>(knots.size(), 1.0f)};
}

LearnedToneCurve LearnedToneCurve::throughKnots(std::vector<float> y)
{
    if (y.size() != knots.size())
        preconditionFailure("a learned tone curve needs eight values");
    std::array<float, 7> secant{};
    for (std::size_t i = 0; i + 1 < knots.size(); ++i)
        secant[i] = (y[i + 1] - y[i]) / (knots[i + 1] - knots[i]);
    std::vector<float> tangent(knots.size());
    tangent.front() = secant.front();
    for (std::size_t i = 1; i + 1 < knots.size(); ++i) {
        // Harmonic mean; two secants that sum to 0 (flat, or equal and opposite) give 0, never
        // a division by zero.
        const float total = secant[i - 1] + secant[i];
        tangent[i] = total == 0 ? 0.0f : 2 * secant[i - 1] * secant[i] / total;
    }
    tangent.back() = secant.back();
    return {std::move(y), std::move(tangent)};
}

float LearnedToneCurve::apply(float x) const
{
    if (y.size() < 8 || tangent.size() < 8)
        preconditionFailure("a learned tone curve needs eight values");
    // A lightness exactly on a knot belongs to the segment below it.
    std::size_t i = 6;
    for (std::size_t k = 1; k < 7; ++k)
        if (x <= knots[k]) {
            i = k - 1;
            break;
        }
    const float h = knots[i + 1] - knots[i];
    const float u = std::clamp((x - knots[i]) / h, 0.0f, 1.0f);
    // The segment's ends exactly (the blend below may round at u = 1).
    if (u <= 0)
        return y[i];
    if (u >= 1)
        return y[i + 1];
    return y[i] + (y[i + 1] - y[i]) * (u * u * (3 - 2 * u))
        + h * u * (1 - u) * ((1 - u) * tangent[i] - u * tangent[i + 1]);
}

} // namespace ardenhue
