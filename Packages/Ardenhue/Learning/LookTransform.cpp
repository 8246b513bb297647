/*
 * Applies a learned transform to one colour and gives the strengths for its kind. apply decodes
 * sRGB to OKLab, picks two neighbouring bands by lightness and blends them, either tinting a grey
 * mix or shifting the colour, with skin and strong colours held back. The tone curve then moves
 * the lightness, and encode fits the result into sRGB.
 */
#include "Ardenhue/Learning/LookTransform.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/ZonePosition.hpp"
#include "Ardenhue/Precondition.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {

// Smoothstep with its input clamped to 0…1: 0.5 gives 0.5, and NaN gives 0 because it fails t > 0.
float smooth(float t)
{
    const float c = t > 0 ? (t < 1 ? t : 1) : 0;
    return c * c * (3 - 2 * c);
}

// [0, 1], NaN to 0.
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

constexpr float skinHue = 0.8203047f; // 47°

// How much a colour looks like skin: five soft windows over lightness, chroma and hue.
float skinWeight(Float3 lab, float C)
{
    // Wrapped to the shorter way round: a hue of -170° differs from 47° by -217°, which becomes
    // 143°.
    float h = std::atan2(lab.z, lab.y) - skinHue;
    while (h > ColorMath::pi)
        h -= ColorMath::twoPi;
    while (h < -ColorMath::pi)
        h += ColorMath::twoPi;
    const float L = lab.x;
    // A product, so one window at 0 rules skin out. Lightness counts fully from 0.32 to 0.82,
    // chroma from 0.045 to 0.14, and hue within 0.15 radians.
    return smooth((L - 0.16f) / 0.16f) * (1 - smooth((L - 0.82f) / 0.12f)) * smooth((C - 0.015f) / 0.03f)
        * (1 - smooth((C - 0.14f) / 0.06f)) * (1 - smooth((std::fabs(h) - 0.15f) / 0.47f));
}

// The new OKLab colour as a clamped sRGB-encoded colour; chroma beyond what sRGB shows at its
// lightness and hue is compressed smoothly, with a knee that drops as the colour moves away from
// the input colour.
Float3 encode(Float3 lab, Float3 original)
{
    const Float3 delta = lab - original;
    const float distance = std::sqrt(delta.x * delta.x + delta.y * delta.y + delta.z * delta.z);
    // k falls from 1 to 0.85, reached at a distance of 0.03. If the colour still fits sRGB with
    // its chroma divided by k, it lies below the knee and needs no compression.
    const float k = 1 - std::min(5 * distance, 0.15f);
    const Float3 widened(lab.x, lab.y / k, lab.z / k);
    const Float3 trial = ColorMath::oklabToLinear(widened);
    const auto inside = [](float v) { return v >= -0.0001f && v <= 1.0001f; };
    if (!(inside(trial.x) && inside(trial.y) && inside(trial.z))) {
        const Float3 mapped = ColorMath::linearToOklab(ColorMath::gamutMapToSrgb(widened));
        const float cMax = std::sqrt(mapped.y * mapped.y + mapped.z * mapped.z);
        const float knee = k * cMax;
        const float C = std::sqrt(lab.y * lab.y + lab.z * lab.z);
        if (C > knee) {
            // Starts at the knee with slope 1 and approaches cMax without passing it: with k 0.85
            // and cMax 0.2 the knee is 0.17, and a chroma of 0.25 becomes about 0.198.
            const float compressed =
                knee + (cMax - knee) * (1 - std::exp(-(C - knee) / std::max(cMax - knee, 1e-8f)));
            const float scale = std::min(compressed / std::max(C, 1e-8f), 1.0f);
            lab.y *= scale;
            lab.z *= scale;
        }
    }
    const Float3 srgb = ColorMath::linearToSrgb(ColorMath::oklabToLinear(lab));
    return {clamp01(srgb.x), clamp01(srgb.y), clamp01(srgb.z)};
}

} // namespace

Float3 LookTransform::apply(Float3 rgb, float s) const
{
    if (bands.size() < 5)
        preconditionFailure("a learned transform needs five colour bands");
    const Float3 linear = ColorMath::srgbToLinear(rgb);
    const Float3 lab = ColorMath::linearToOklab(linear);
    const float L = lab.x;
    const Float2 ab(lab.y, lab.z);
    const ZonePosition zone = zonePosition(L);
    // Must be 0…3, because band k + 1 is read as well.
    const auto k = static_cast<std::size_t>(zone.index);
    const float t = smooth(zone.fraction);
    // 0 at black and white and 1 between lightness 0.11 and 0.91, so the two ends take no tint or
    // colour shift.
    const float w = smooth(L / 0.11f) * (1 - smooth((L - 0.91f) / 0.09f));

    float L0 = L;
    Float2 out;
    float toneStrength = s;
    if (mono) {
        Float3 mix(0.2126f, 0.7152f, 0.0722f);
        if (kind == LearnedLookKind::monochromeDramatic)
            mix = Float3(0.5f, 0.47f, 0.03f);
        else if (kind == LearnedLookKind::monochromePortrait)
            mix = Float3(0.36f, 0.57f, 0.07f);
        // Each mix sums to 1, so a grey keeps its lightness; the cube root turns linear light into
        // OKLab lightness.
        L0 = std::cbrt(dot(linear, mix));
        const Float2 tint = (1 - t) * bands[k].tint + t * bands[k + 1].tint;
        const Float2 base = keepColour ? 0.42f * ab : Float2();
        out = base + s * w * tint;
    } else {
        const float C = std::sqrt(ab.x * ab.x + ab.y * ab.y);
        const float skin = protect ? skinWeight(lab, C) : 0.0f;
        const Float2 p = palette.map(ab, C);
        const float fade = 1 / (1 + C * C / 0.0196f);
        const Float2 m = (1 - t) * bands[k].map(p, fade) + t * bands[k + 1].map(p, fade);
        Float2 d = m - ab;
        if (skin > 0) {
            // Skin keeps most of its hue and some of its chroma.
            const Float2 radial = ((ab.x * d.x + ab.y * d.y) / std::max(C * C, 1e-8f)) * ab;
            const Float2 tangential = d - radial;
            // At full skin weight 40% of the hue shift and 80% of the chroma change remain.
            d = d - skin * (0.6f * tangential + 0.2f * radial);
        }
        // Falls from 1 at chroma 0.12 to 0.44 at 0.24, and also limits the tone change through
        // toneStrength.
        const float g = 1 - 0.56f * smooth((C - 0.12f) / 0.12f);
        const float effective = s * g;
        out = ab + w * effective * d;
        toneStrength = effective;
    }

    const float Lp = L0 + (curve.apply(L0) - L0) * toneStrength;
    // An untinted grey skips encode, which keeps its three channels exactly equal.
    if (mono && out.x == 0 && out.y == 0) {
        const float v = clamp01(ColorMath::linearToSrgb(Lp * Lp * Lp));
        return {v, v, v};
    }
    return encode(Float3(Lp, out.x, out.y), lab);
}

// Strengths in falling order; the arrays are static, so the span stays valid after the return.
std::span<const float> LookTransform::strengthSchedule() const
{
    static constexpr float expressive[] = {1.0f, 0.82f, 0.71f, 0.5f, 0.25f};
    static constexpr float other[] = {1.0f, 0.5f, 0.25f};
    if (kind == LearnedLookKind::expressive)
        return expressive;
    return other;
}

} // namespace ardenhue
