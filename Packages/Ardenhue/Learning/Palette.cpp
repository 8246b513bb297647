/*
 * Learns a rotation and a chroma gain for twelve hue sectors, then applies them to single colours.
 * The constructor finds the dominant hues, rates how far each sector's statistics can be relied
 * on, derives raw pairs according to the look kind and smooths them around the circle. Features
 * without sectors leave the palette empty, and map then accepts near-greys only.
 */
#include "Ardenhue/Learning/Palette.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Precondition.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {

constexpr float sectorAngle = 0.5235987f; // 30° in radians

float smooth(float t)
{
    const float c = std::clamp(t, 0.0f, 1.0f);
    return c * c * (3 - 2 * c);
}

float wrap(float angle)
{
    while (angle > ColorMath::pi)
        angle -= ColorMath::twoPi;
    while (angle < -ColorMath::pi)
        angle += ColorMath::twoPi;
    return angle;
}

// Mean of a sector total over its weight (64-bit), as a 32-bit float.
float perWeight(double total, double weight) { return static_cast<float>(total / std::max(weight, 1e-9)); }

} // namespace

Palette::Palette(const Features& F, LearnedLookKind kind, float cp)
{
    const std::size_t count = F.sectors.size();
    if (count == 0)
        return;
    if (count != 12)
        preconditionFailure("a palette needs twelve hue sectors");

    // Peaks of the hue distribution, in sector order; at most the first four count.
    double total = 0;
    for (const Sector& sector : F.sectors)
        total += sector.weight;
    std::vector<int> peaks;
    for (int k = 0; k < 12; ++k) {
        const double w = F.sectors[static_cast<std::size_t>(k)].weight;
        const double before = F.sectors[static_cast<std::size_t>((k + 11) % 12)].weight;
        const double after = F.sectors[static_cast<std::size_t>((k + 1) % 12)].weight;
        // The strict test on one side makes a run of equal weights count once, at its last sector.
        // With a total of zero no sector qualifies.
        if (w > 0.08 * total && w >= before && w > after && peaks.size() < 4)
            peaks.push_back(k);
    }

    std::vector<float> reliability(12);
    for (std::size_t k = 0; k < 12; ++k) {
        const Sector& s = F.sectors[k];
        // Needs eight tiles and weight 150 for full value, and an equal share from even and odd
        // tiles. Four tiles with weight 90, 45 of it even, give 0.5; with all 90 even the result
        // is 0.
        const double rel = std::min(static_cast<double>(s.tiles.size()) * 0.125, s.weight / 150)
            * (1 - std::fabs(2 * s.even / std::max(s.weight, 1e-9) - 1));
        reliability[k] = std::clamp(static_cast<float>(rel), 0.0f, 1.0f);
    }

    std::vector<Float2> pairs(12);
    for (int k = 0; k < 12; ++k) {
        const Sector& s = F.sectors[static_cast<std::size_t>(k)];
        const float r = reliability[static_cast<std::size_t>(k)] * cp;
        // A mean chroma of 0.093 gives a gain of 0.06 at r = 1. An empty sector has r = 0, so its
        // clamped -0.15 has no effect.
        const float g = r * std::clamp((perWeight(s.sum, s.weight) - 0.073f) * 3, -0.15f, 0.15f);
        const float theta = perWeight(s.offsets, s.weight) * sectorAngle * 0.33f * r;
        if (kind == LearnedLookKind::palette) {
            // Attraction toward the strong hues.
            float p = 0;
            for (const int j : peaks) {
                const Sector& peak = F.sectors[static_cast<std::size_t>(j)];
                // Signed angle from the centre of sector k to the peak's mean hue. Wrapping picks
                // the short way: j = 11, k = 0 with no offset is 330°, which becomes -30°.
                const float delta =
                    wrap((perWeight(peak.offsets, peak.weight) + static_cast<float>(j - k)) * sectorAngle);
                // The pull grows up to about 0.71 rad and fades beyond, so distant peaks hardly
                // matter. It depends on the peak's reliability, not on that of sector k or on cp.
                p += std::exp(-(delta * delta)) * delta * reliability[static_cast<std::size_t>(j)];
            }
            p = std::clamp(0.46f * p, -0.19f, 0.19f);
            pairs[static_cast<std::size_t>(k)] = Float2(theta + p, 1.55f * g);
        } else if (kind == LearnedLookKind::tone) {
            // Zero pairs stay zero through the smoothing, so map leaves colours unchanged.
            pairs[static_cast<std::size_t>(k)] = Float2();
        } else {
            pairs[static_cast<std::size_t>(k)] = Float2(theta, g);
        }
    }

    // Smoothing around the circle.
    sectors.resize(12);
    // Reads the raw pairs and writes elsewhere, so no sector sees an already smoothed neighbour.
    for (std::size_t k = 0; k < 12; ++k)
        sectors[k] = (2 * pairs[k] + pairs[(k + 11) % 12] + pairs[(k + 1) % 12]) * 0.25f;
}

Float2 Palette::map(Float2 p, float chroma) const
{
    // Hue is unstable near grey. The blend weight w below starts at 0 at this same chroma, so
    // there is no step at the threshold.
    if (chroma <= 0.008f)
        return p;
    if (sectors.size() < 12)
        preconditionFailure("a palette needs twelve entries");
    // Converts radians to sector units (6 / π). Adding 12 keeps x positive, so the integer cast
    // rounds down: a hue of -30° gives 11, between entries 11 and 0.
    const float x = std::atan2(p.y, p.x) * 1.9098594f + 12;
    if (!std::isfinite(x))
        preconditionFailure("a palette needs a finite hue");
    const int i = static_cast<int>(x);
    const auto i0 = static_cast<std::size_t>(i % 12);
    const auto i1 = static_cast<std::size_t>((i + 1) % 12);
    const float f = x - static_cast<float>(i);
    const float w = smooth((chroma - 0.008f) / 0.042f);
    const float angle = ((1 - f) * sectors[i0].x + f * sectors[i1].x) * w;
    const float scale = 1 + w * ((1 - f) * sectors[i0].y + f * sectors[i1].y);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return scale * Float2(p.x * c - p.y * s, p.x * s + p.y * c);
}

} // namespace ardenhue
