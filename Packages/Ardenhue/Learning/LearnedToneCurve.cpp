#include "Ardenhue/Learning/LearnedToneCurve.hpp"

#include "Ardenhue/Precondition.hpp"

#include <algorithm>

namespace ardenhue {

LearnedToneCurve LearnedToneCurve::identity()
{
    return {std::vector<float>(knots.begin(), knots.end()), std::vector<float>(knots.size(), 1.0f)};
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
