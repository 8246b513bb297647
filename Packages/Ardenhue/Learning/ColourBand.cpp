/*
 * Builds and applies one colour change per lightness zone of a reference picture. Figures for the
 * whole picture come first in fit: relative colourfulness, a shared neutral cast and the mood.
 * Each zone then gets a tint and a saturation, which are reshaped for the requested kind and
 * finally leaned toward the mood. With a target, match blends those two values with a local map
 * between the zones' colours, so it has to run after they are set. The result is applied to single
 * colours by map.
 */
#include "Ardenhue/Learning/ColourBand.hpp"

#include "Ardenhue/Learning/Mood.hpp"
#include "Ardenhue/Precondition.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ardenhue {

namespace {

float length(Float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// v shortened to at most `limit`; lengths below 1e-9 are left alone (never divided by).
Float2 limited(Float2 v, float limit)
{
    const float l = length(v);
    if (l < 1e-9f)
        return v;
    return v * std::min(limit / l, 1.0f);
}

// Symmetric 2 × 2 matrix (xx, xy, yy).
struct Sym {
    float xx, xy, yy;
    float det() const { return xx * yy - xy * xy; }
};

// Tint limits by zone index.
float tintLimit(std::size_t zone)
{
    if (zone <= 1)
        return 0.022f;
    if (zone == 2)
        return 0.012f;
    return 0.018f;
}

struct MoodConstants {
    float g, lambda;
};

// Kinds without constants skip the mood step in fit, which is how a tone look keeps its zero tint
// and unit saturation.
std::optional<MoodConstants> moodConstants(LearnedLookKind kind)
{
    switch (kind) {
    case LearnedLookKind::balanced: return MoodConstants{0.34f, 0.032f};
    case LearnedLookKind::colour: return MoodConstants{0.85f, 0.06f};
    case LearnedLookKind::expressive: return MoodConstants{0.92f, 0.066f};
    case LearnedLookKind::match: return MoodConstants{0.85f, 0.058f};
    case LearnedLookKind::palette: return MoodConstants{0.75f, 0.056f};
    default: return std::nullopt;
    }
}

} // namespace

Float2 ColourBand::map(Float2 p, float fade) const
{
    const Float2 u = p - origin;
    // The cap covers matrix and displacement together, so a colour far from origin moves by at
    // most 0.04. This part is not scaled by fade.
    const Float2 v = limited(Float2(matrix.x * u.x + matrix.y * u.y, matrix.y * u.x + matrix.z * u.y) + displacement,
                             0.04f);
    // A boost fades but a cut applies in full: at fade 0.5, saturation 1.4 gives a gain of 1.2
    // while 0.7 stays 0.7.
    const float gain = saturation > 1 ? 1 + fade * (saturation - 1) : saturation;
    return gain * p + fade * tint + v;
}

void ColourBand::match(const Zone& target, const Zone& reference, float affinity)
{
    const float share = std::min(reference.support, target.support);
    const float B = affinity * share * 0.86f;
    const float D = std::min(reference.reliability, target.reliability) * share * 0.46f * (1 - B);
    origin = target.mean;
    displacement = B * limited(reference.mean - target.mean, 0.065f);
    // o is the cast difference left over once the existing tint is applied, so this reads tint
    // before the next line overwrites it. As B grows, displacement takes over the shift and the
    // tint shrinks.
    const Float2 o = limited((reference.neutral - target.neutral) - tint, 0.021f);
    tint = (1 - B) * (tint + D * o);
    saturation = saturation + B * (1 - saturation);
    // The negated test also returns for NaN. The matrix then keeps its earlier value, while
    // displacement, tint and saturation are already blended.
    if (!(share > 0.1f))
        return;

    // The symmetric map between the two zones' regularised colour Gaussians.
    const float rho = (1 - share) * 0.5f + 0.06f;
    const float eta = 1 - rho;
    const auto regularised = [&](const Float3& c) {
        // Shrinks the covariance toward a round one: half the trace, weighted by rho, goes on each
        // diagonal entry. The extra 0.0001 keeps the determinant of a single-colour zone above
        // zero.
        const float epsilon = std::max(c.x + c.z, 0.0f) * rho * 0.5f + 0.0001f;
        return Sym{eta * c.x + epsilon, eta * c.y, eta * c.z + epsilon};
    };
    const Sym Tt = regularised(target.covariance);
    const Sym Tr = regularised(reference.covariance);
    const float detT = Tt.det();
    const float detR = Tr.det();
    if (!(detT > 0) || !(detR > 0))
        return;
    const float s2 = std::sqrt(detT * detR);
    const float q = std::max(Tt.xx * Tr.xx + 2 * Tt.xy * Tr.xy + Tt.yy * Tr.yy + 2 * s2, 1e-12f);
    const float scale = s2 / detT;
    const float root = std::sqrt(q);
    // Closed form of the optimal transport matrix, for which A · Tt · A = Tr; the swapped entries
    // of Tt over detT are its inverse. For round covariances of variance t and 4t, s2 is 4t²,
    // scale 4 and root 4t, so both diagonal entries become 2.
    const Sym A{(Tr.xx + scale * Tt.yy) / root, (Tr.xy + scale * -Tt.xy) / root, (Tr.yy + scale * Tt.xx) / root};

    // Same axes, stretch clamped to [0.39, 1.55].
    const float mA = (A.xx + A.yy) / 2;
    const float r = std::hypot((A.xx - A.yy) / 2, A.xy);
    const float e1 = std::clamp(mA - r, 0.39f, 1.55f);
    const float e2 = std::clamp(mA + r, 0.39f, 1.55f);
    // Rescales the distance between the eigenvalues without turning the axes. Eigenvalues 0.2 and
    // 1.0 have r = 0.4 and clamp to 0.39 and 1.0, giving k = 0.61 / 0.8 = 0.7625 around mPrime =
    // 0.695. If r is 0, the numerator is 0 as well and Ap is a plain scaling.
    const float k = (e2 - e1) / std::max(2 * r, 1e-8f);
    const float mPrime = (e1 + e2) / 2;
    const Sym Ap{mPrime + k * (A.xx - mA), k * A.xy, mPrime + k * (A.yy - mA)};
    matrix = Float3(B * (Ap.xx - 1), B * Ap.xy, B * (Ap.yy - 1));
}

std::vector<ColourBand> ColourBand::fit(const Features& F, float e, LearnedLookKind kind, const Features* T,
                                        float cs, float alpha, bool mono)
{
    std::vector<ColourBand> bands;
    if (F.zones.empty())
        return bands;
    if (T && T->zones.size() < F.zones.size())
        preconditionFailure("a target needs as many zones as the reference");
    if (F.style && F.style->shifts.size() < F.zones.size())
        preconditionFailure("a style estimate needs a shift per zone");

    // How colourful the reference is compared with a typical photo.
    const float hc = std::log((F.chroma + 0.01f) / (e + 0.01f));
    const float ht = std::log((F.tails[2] + 0.01f) / (1.55f * e + 0.01f));
    const float h = 0.55f * hc + 0.45f * ht;
    // Both conditions must hold: the first factor is full once h reaches -0.68, the second once
    // the 99th percentile of chroma is down to 0.064.
    const float muted = std::clamp(2 * (-0.18f - h), 0.0f, 1.0f) * std::clamp((0.134f - F.tails[3]) / 0.07f, 0.0f, 1.0f);
    const float sigma0 = std::clamp(0.55f * h, -0.25f, 0.16f);

    Float2 neutralSum;
    float reliabilitySum = 0;
    for (const Zone& zone : F.zones) {
        neutralSum = neutralSum + zone.neutral * zone.reliability;
        reliabilitySum += zone.reliability;
    }
    // The floor of 1 shrinks the shared cast when the zones' reliabilities add up to less than
    // one, and avoids dividing by zero.
    const float nd = std::max(reliabilitySum, 1.0f);
    const Float2 n = limited(Float2(neutralSum.x / nd, neutralSum.y / nd), 0.012f);

    const Mood R(F);
    const bool matched = kind == LearnedLookKind::match && T != nullptr;
    std::optional<Mood> Q; // the target's mood; only the matched candidate reads it
    if (matched)
        Q.emplace(*T);
    if (R.tints.size() < F.zones.size() || (matched && Q->tints.size() < F.zones.size()))
        preconditionFailure("a mood needs a tint per zone");
    const float gamma = matched ? std::clamp(R.saturation / std::sqrt(std::max(Q->saturation, 0.5f)), 0.72f, 1.25f)
                                : R.saturation;
    const float beta = 1 - 0.35f * muted;
    const float mu = 0.105f * muted;
    const float tau = 1 - 0.8f * muted;
    const float d = std::clamp(0.21f * F.diversity + 0.25f, 0.0f, 1.0f);
    const float kappa = kind == LearnedLookKind::colour ? 0.5f : 0.15f;
    const std::optional<MoodConstants> moodStep = moodConstants(kind);

    bands.reserve(F.zones.size());
    for (std::size_t i = 0; i < F.zones.size(); ++i) {
        const Zone& Z = F.zones[i];
        ColourBand b;
        if (mono) {
            // Monochrome bands keep saturation 1, and kinds outside this list keep no tint at all.
            // The loop then continues, so match and the mood step do not run.
            if (kind == LearnedLookKind::match || kind == LearnedLookKind::palette
                || kind == LearnedLookKind::monochromeToned) {
                b.tint = limited(Z.mean, 0.06f) * Z.support;
                // The factor runs 1, 0.5, 0, -0.5, -1 over five zones, so the darkest and lightest
                // zones get opposite offsets.
                if (kind == LearnedLookKind::palette)
                    b.tint = b.tint + (1 - 0.5f * static_cast<float>(i)) * Float2(-0.007f, -0.014f);
                if (kind == LearnedLookKind::monochromeToned && F.summary.medianChroma < 0.004f)
                    b.tint = b.tint + Float2(0.003f, 0.009f);
            }
            bands.push_back(b);
            continue;
        }

        const float z =
            std::clamp(0.21f * std::log((Z.chroma + 0.01f) / (F.chroma + 0.01f)), -0.13f, 0.13f) * Z.support * 0.5f
            + sigma0;
        // Unreliable zones fall back on the shared cast n. A zone whose neutral equals n ends up
        // at 1.15 · 0.38 n + 0.279 n, about 0.716 n, before the limit.
        Float2 t = 1.15f * ((1 - Z.reliability) * n + Z.reliability * Z.neutral - 0.62f * n) + 0.45f * 0.62f * n;
        t = limited(t, tintLimit(i));
        b.tint = t * d * F.quality * beta;
        const float x = std::exp(0.66f * cs * z - mu * F.quality);
        b.saturation = std::clamp(x, 0.7f, 1.35f);
        if (F.style) {
            const StyleEstimate& style = *F.style;
            const Float3& shift = style.shifts[i];
            // With a style estimate the measured tint is a minor correction: half of it counts for
            // the colour kind, 0.15 for the others.
            b.tint = limited(style.evidence * Float2(shift.y, shift.z) + kappa * b.tint, 0.065f);
            b.saturation =
                std::clamp(1 + style.evidence * style.saturation + 0.1f * (b.saturation - 1), 0.22f, 1.52f);
        }

        const float s = b.saturation;
        switch (kind) {
        case LearnedLookKind::colour:
            b.tint = b.tint * 1.08f;
            b.saturation = std::clamp(1 + 1.1f * (s - 1), 0.16f, 1.65f);
            break;
        case LearnedLookKind::tone:
            b.tint = Float2();
            b.saturation = 1;
            break;
        case LearnedLookKind::expressive:
            b.tint = limited(b.tint * 1.48f, 0.084f);
            b.saturation = std::clamp(1 + 1.46f * (s - 1), 0.08f, 1.75f);
            break;
        case LearnedLookKind::match:
            if (T)
                b.match(T->zones[i], Z, alpha);
            break;
        case LearnedLookKind::palette:
            b.tint = limited(b.tint + 0.36f * Z.support * Z.mean * tau, 0.058f);
            // x is applied a second time here, and without the earlier 0.7 to 1.35 clamp, so
            // palette looks exaggerate the zone's measured chroma difference.
            b.saturation = std::clamp(s * x, 0.15f, 1.65f);
            break;
        default:
            break;
        }

        const float omega = F.quality * R.weight;
        if (moodStep && omega > 0) {
            Float2 v = R.tints[i];
            if (matched)
                v = v - 0.5f * Q->tints[i];
            v = limited(moodStep->g * v, moodStep->lambda);
            const Float2 w = b.tint + omega * v;
            // The mood may turn the tint but not make it longer than the larger of λ and its
            // previous length.
            b.tint = w * std::min(std::max(moodStep->lambda, length(b.tint)) / std::max(length(w), 1e-9f), 1.0f);
            // The share of gamma that takes effect depends on g: 1.6 · 0.34 = 0.544 for balanced,
            // while the other kinds with constants reach the cap of 1.
            b.saturation = b.saturation * (1 + omega * (gamma - 1) * std::min(1.6f * moodStep->g, 1.0f));
        }
        bands.push_back(b);
    }
    return bands;
}

} // namespace ardenhue
