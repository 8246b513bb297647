// Candidate synthesis: the confidence of a run and the five candidate transforms, with tone
// curves shaped from the reference's tonal measurements, the photo prior, the style estimate
// and the mood, the match candidate fitted to the target.
#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/ColourBand.hpp"
#include "Ardenhue/Learning/LookLearner.hpp"
#include "Ardenhue/Learning/Mood.hpp"
#include "Ardenhue/Learning/Palette.hpp"
#include "Ardenhue/Precondition.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {

// How strongly each kind pulls the photo's lightness distribution toward the reference's.
float pullFactor(LearnedLookKind kind)
{
    switch (kind) {
    case LearnedLookKind::balanced: return 0.2f;
    case LearnedLookKind::colour: return 0;
    case LearnedLookKind::tone: return 0.48f;
    case LearnedLookKind::expressive: return 0.55f;
    case LearnedLookKind::match: return 0.48f;
    case LearnedLookKind::palette: return 0.15f;
    default: return 0; // the monochrome kinds
    }
}

bool contains(const std::vector<LearningWarning>& warnings, LearningWarning warning)
{
    return std::find(warnings.begin(), warnings.end(), warning) != warnings.end();
}

float sum(const std::vector<float>& values)
{
    float total = 0;
    for (const float v : values)
        total += v;
    return total;
}

} // namespace

std::vector<LearnedLookKind> LookLearner::kinds(bool mono, bool hasTarget)
{
    std::vector<LearnedLookKind> list;
    if (mono)
        list = {LearnedLookKind::monochromeClassic, LearnedLookKind::monochromePortrait,
                LearnedLookKind::monochromeDramatic, LearnedLookKind::monochromeToned};
    else
        list = {LearnedLookKind::balanced, LearnedLookKind::colour, LearnedLookKind::tone,
                LearnedLookKind::expressive};
    list.push_back(hasTarget ? LearnedLookKind::match : LearnedLookKind::palette);
    return list;
}

LookConfidence LookLearner::confidence(const Features& F, bool mono)
{
    const float base = (contains(F.warnings, LearningWarning::possibleLogFootage) ? 0.6f : 1.0f) * F.quality;
    const float f = std::clamp((F.diversity - 1) / 3, 0.0f, 1.0f);
    LookConfidence c;
    c.tone = mono ? 0.94f * base : (0.65f + 0.23f * f) * base;
    float reliability = 0;
    for (const Zone& zone : F.zones)
        reliability += zone.reliability;
    c.tint = 0.2f * reliability * base;
    if (mono) {
        c.saturation = 0;
        c.palette = 0;
        c.overall = c.tone * (F.uncertainMono ? 0.46f : 1.0f);
    } else {
        c.saturation = (0.32f + 0.58f * f) * base;
        c.palette = 0.75f * f * base;
        c.overall = 0.35f * c.tone + 0.3f * c.tint + 0.2f * c.saturation + 0.15f * c.palette;
    }
    return c;
}

std::vector<LookTransform> LookLearner::transforms(const Features& F, const Features* T,
                                                   const LearningOptions& options) const
{
    using ColorMath::smoothstep;
    constexpr auto& knots = LearnedToneCurve::knots;

    const bool mono = options.allowMonochrome && F.summary.isMonochrome;
    const LookConfidence conf = confidence(F, mono);
    const std::vector<float>& q = F.lightness;
    if (q.size() < 9)
        preconditionFailure("features hold nine lightness quantiles");
    const float Tx = F.tails[0];
    const float Ty = F.tails[1];
    const float Q = F.quality;
    const float range = q[7] - q[1];
    const float c = std::clamp((range - 0.32f) / 0.23f, 0.0f, 1.0f);
    const float Br = std::clamp((q[4] - 0.54f) * 0.032f, -0.008f, 0.008f);
    const float styleFactor = F.style ? 0.6f : 0.12f;
    const Mood mood(F);

    std::vector<LookTransform> result;
    for (const LearnedLookKind kind : kinds(mono, T != nullptr)) {
        const bool matched = kind == LearnedLookKind::match && T != nullptr;
        const PhotoPrior::Cell e = prior.expected(F);
        const float ex = e[0], ey = e[1], ez = e[2], ew = e[3];

        // How alike the reference and the target are, for the match candidate.
        float A = 0;
        if (matched) {
            const std::size_t nq = std::min(q.size(), T->lightness.size());
            float lightDiff = 0;
            for (std::size_t i = 0; i < nq; ++i)
                lightDiff += std::fabs(q[i] - T->lightness[i]);
            lightDiff /= 9;
            const float off = (sum(F.structure) - sum(T->structure)) / 144;
            const std::size_t ns = std::min(F.structure.size(), T->structure.size());
            float structDiff = 0;
            for (std::size_t i = 0; i < ns; ++i)
                structDiff += std::fabs(F.structure[i] - T->structure[i] - off);
            structDiff /= 144;
            const float G = 0.4f * lightDiff + structDiff;
            A = std::sqrt(T->quality * Q) * std::exp(-95 * (G * G));
        }

        // Black lift, white drop, fade and contrast of the reference against the prior.
        const float Dx = 0.35f * (q[0] - ex) + 0.65f * (Tx - 0.15f);
        const float Dy = 0.25f * (ey - q[8]) + 0.75f * (0.96f - Ty);
        const float narrow = std::clamp((ez - range) / 0.14f, 0.0f, 1.0f);
        const float k = smoothstep(-0.01f, 0.055f, std::min(Dx, Dy)) * (0.68f + 0.32f * narrow)
            * (0.34f + 0.66f * (c * c * (3 - 2 * c)));
        const float B = std::clamp(0.13f * Dx + 0.085f * k, 0.0f, 0.065f);
        const float Wd = std::clamp(0.09f * Dy + 0.052f * k, 0.0f, 0.045f);
        const float Hx = (-0.01f - Dx) / 0.055f;
        const float Hy = (range - ez - 0.055f) / 0.14f;
        const float C = 0.26f * std::clamp(Hy, 0.0f, 1.0f) * (0.37f + 0.63f * std::clamp(Hx, 0.0f, 1.0f)) - 0.095f * k;

        const float m = mood.weight * pullFactor(kind) * Q;
        const float* P = matched ? T->lightness.data() : Mood::typical.data();
        const std::size_t pCount = std::min<std::size_t>(matched ? T->lightness.size() : Mood::typical.size(), 9);
        const float gain = 0.64f * A + 0.32f;
        const float limit = 0.105f * A + 0.018f;

        std::vector<float> y(knots.size());
        for (std::size_t knot = 0; knot < knots.size(); ++knot) {
            const float L = knots[knot];
            const float N = 4 * L * (1 - L);
            const float dh = conf.tone * (B * ((1 - L) * (1 - L)) - Wd * (L * L) + N * (C * (L - 0.5f) + Br));
            const float d = F.style ? 0.08f * dh + F.style->evidence * F.style->light(L) : dh;
            float shift = d;
            switch (kind) {
            case LearnedLookKind::colour: shift = 0; break;
            case LearnedLookKind::tone: shift = 1.12f * d + styleFactor * dh; break;
            case LearnedLookKind::expressive: shift = 1.52f * d; break;
            case LearnedLookKind::palette: shift = 0.28f * d; break;
            case LearnedLookKind::monochromePortrait: shift = 0.72f * d + (0.034f - 0.04f * L) * N; break;
            case LearnedLookKind::monochromeDramatic: shift = d + 0.23f * (L - 0.5f) * N; break;
            case LearnedLookKind::match:
                if (matched) {
                    // Fit toward the target: move its quantiles near L onto the reference's.
                    const float ah =
                        T->style ? 0.25f * T->style->evidence * T->style->light(L) : 0.0f;
                    const float dd = d - ah;
                    float Sw = 0;
                    float g = 0;
                    for (std::size_t i = 0; i < 9 && i < T->lightness.size() && i < q.size(); ++i) {
                        const float z = (T->lightness[i] - L) / 0.105f;
                        const float w = std::exp(-0.5f * (z * z));
                        Sw += w;
                        g += w * std::clamp(q[i] - T->lightness[i], -0.16f, 0.16f);
                    }
                    g /= std::max(Sw, 1e-6f);
                    shift = dd + std::clamp(g - dd, -limit, limit) * gain * Sw / (Sw + 0.18f);
                }
                break;
            default: break; // balanced, classic, toned: d
            }

            // Pull of the distribution toward the reference's quantiles near L.
            float o = 0;
            if (m > 0) {
                float Sw = 0;
                float g = 0;
                for (std::size_t i = 0; i < pCount && i < q.size(); ++i) {
                    const float z = (P[i] - L) / 0.13f;
                    const float w = std::exp(-0.5f * (z * z));
                    Sw += w;
                    g += w * std::clamp(q[i] - P[i], -0.16f, 0.16f);
                }
                g /= std::max(Sw, 1e-6f);
                o = m * g * Sw / (Sw + 0.15f) * std::min(1.0f, 4.5f * L * (1 - L));
            }
            y[knot] = std::clamp(L + shift + o, 0.0f, 1.0f);
        }

        // Monotone and usable: every segment rises with a slope between 0.28 and 1.85 and
        // leaves room for slope 0.28 up to 1.
        for (std::size_t i = 1; i < knots.size(); ++i) {
            const float gap = knots[i] - knots[i - 1];
            y[i] = std::min(std::min(y[i - 1] + 1.85f * gap, 1 - 0.28f * (1 - knots[i])),
                            std::max(y[i], y[i - 1] + 0.28f * gap));
        }
        LookTransform transform;
        transform.kind = kind;
        transform.curve = LearnedToneCurve::throughKnots(std::move(y));
        transform.bands = ColourBand::fit(F, ew, kind, T, conf.saturation, A, mono);
        transform.palette = Palette(F, kind, conf.palette);
        transform.protect = options.protectSkinTones;
        transform.mono = mono;
        transform.keepColour = mono && F.uncertainMono
            && (kind == LearnedLookKind::match || kind == LearnedLookKind::palette);
        result.push_back(std::move(transform));
    }
    return result;
}

} // namespace ardenhue
