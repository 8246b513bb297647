/*
 * Reduces a picture's measured features to zone tints, a weight and a saturation factor in one
 * constructor pass. The size of the style model's shifts gives sigma, and the zones give the tints
 * and their mean coherence kappa. Both meet in the last lines, where a large sigma lowers the
 * weight and a strong, coherent cast puts a floor under it. Without a style and zones, sigma and
 * kappa stay 0, so the weight is 1 and the tints are empty.
 */
#include "Ardenhue/Learning/Mood.hpp"

#include "Ardenhue/ColorMath.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {
float length(Float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
} // namespace

Mood::Mood(const Features& features)
{
    using ColorMath::smoothstep;

    // How strongly the style model says the picture was graded.
    float sigma = 0;
    if (features.style && !features.style->shifts.empty()) {
        const StyleEstimate& style = *features.style;
        float meanL = 0;
        float meanAB = 0;
        for (const Float3& shift : style.shifts) {
            meanL += std::fabs(shift.x);
            meanAB += std::sqrt(shift.y * shift.y + shift.z * shift.z);
        }
        const auto count = static_cast<float>(style.shifts.size());
        meanL /= count;
        meanAB /= count;
        sigma = style.evidence
            * std::sqrt(meanL * meanL + meanAB * meanAB + 0.0025f * style.saturation * style.saturation);
    }

    // The picture's own cast, per zone and as a whole, and how coherent it is.
    float kappa = 0;
    Float2 cast;
    if (!features.zones.empty()) {
        float supportSum = 0;
        Float2 weighted;
        for (const Zone& zone : features.zones) {
            supportSum += zone.support;
            weighted = weighted + zone.mean * zone.support;
        }
        const float ws = std::max(supportSum, 1e-6f);
        cast = Float2(weighted.x / ws, weighted.y / ws);
        tints.reserve(features.zones.size());
        for (const Zone& zone : features.zones) {
            const float s = zone.support;
            // Full support uses the zone's own mean; zero support falls back to 0.8 of the whole
            // picture's cast.
            Float2 v = s * zone.mean + (1 - s) * 0.8f * cast;
            if (v.x < 0)
                v.x *= 0.5f; // greenish casts enter at half strength
            const float m = length(zone.mean);
            const float spread = std::max(zone.covariance.x + zone.covariance.z, 0.0f);
            // Close to 1 when the spread is small beside the mean: m = 0.03 with spread 0.0016
            // gives 0.03 / 0.05 = 0.6, and the tint is then scaled by 0.78.
            const float coherence = m / std::max(std::sqrt(m * m + spread), 1e-4f);
            tints.push_back(v * (0.45f + 0.55f * coherence));
            kappa += coherence * s;
        }
        kappa /= ws;
    }

    const float p = smoothstep(0.55f, 0.95f, kappa) * smoothstep(0.02f, 0.07f, length(cast));
    // The second term keeps up to 0.8 of the weight for a strong, coherent cast, even when sigma
    // is large.
    weight = std::max(1 - smoothstep(0.004f, 0.012f, sigma), 0.8f * smoothstep(0.55f, 0.95f, p));
    saturation = (1 - 0.2f * p) * std::clamp(std::pow((features.chroma + 0.025f) / 0.085f, 0.4f), 0.72f, 1.22f);
}

} // namespace ardenhue
