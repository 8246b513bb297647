/*
 * Turns an ordered list of OKLab colours into the number vector that the network reads. One pass
 * in `measure` feeds four weighted histograms and, through a `Step` computed once per colour, the
 * global band and one or two neighbouring zone bands. Only after that pass do the histograms and
 * bands append their results to one shared vector: 11 + 8 + 7 + 4 quantiles, then 6 × 24 band
 * values, 174 in all. The order of the appends is the layout of the input, so moving, adding or
 * dropping one shifts what the trained weights are multiplied with.
 */
#include "Ardenhue/Learning/StyleSignal.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/ColorMathOklab.hpp"
#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Learning/ZonePosition.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ardenhue::StyleSignal {

namespace {

Float2& operator+=(Float2& p, Float2 q)
{
    p = p + q;
    return p;
}
[[gnu::always_inline]] inline float dot(Float2 p, Float2 q) { return p.x * q.x + p.y * q.y; }
[[gnu::always_inline]] inline float length2(Float2 p) { return dot(p, p); }

[[gnu::always_inline]] inline Float2 limited(Float2 v, float limit)
{
    const float length = std::sqrt(length2(v));
    if (length >= 1e-9f)
        return std::min(limit / length, 1.0f) * v;
    return v;
}

// A weighted histogram over 0…1. A value goes to its nearest bin, so 0.5 lands in bin 256, and
// values above 1 share bin 511 with 1 itself.
struct Distribution {
    std::array<float, 512> bins{};
    float total = 0;

    void add(float v, float w)
    {
        // Not-a-number counts as 0 (a value of a validated picture never is one).
        const std::size_t bin = !(v > 0) ? 0 : static_cast<std::size_t>(std::min(v, 1.0f) * 511.0f + 0.5f);
        bins[bin] += w;
        total += w;
    }

    // The shares in qs must ascend, because the bin i and the weight c below it carry over from
    // one quantile to the next. The walk ends at bin 511 even if rounding leaves the target
    // unreached. Without any weight the targets are 0 and the results are 0.
    void quantiles(const float* qs, std::size_t count, std::vector<float>& out) const
    {
        std::size_t i = 0;
        float c = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const float target = qs[k] * total;
            while (i <= 510 && target > c + bins[i]) {
                c += bins[i];
                i += 1;
            }
            out.push_back(static_cast<float>(i) / 511.0f);
        }
    }
};

constexpr float lightnessQuantiles[] = {0.001f, 0.01f, 0.05f, 0.15f, 0.32f, 0.5f, 0.68f, 0.85f, 0.95f, 0.99f, 0.999f};
constexpr float chromaQuantiles[] = {0.01f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.97f, 0.995f};
constexpr float darkQuantiles[] = {0.001f, 0.01f, 0.05f, 0.25f, 0.9f, 0.99f, 0.999f};
constexpr float brightQuantiles[] = {0.5f, 0.9f, 0.99f, 0.999f};

// The parts of one band step that do not depend on the weight, computed once per colour for
// its two zone bands and the global band.
struct Step {
    Float2 p, clip, pc, s3, s2, flux;
    float neutralDenominator, g, gradientRamp, gradientDenominator, pcSquared, energyRamp, energyDenominator;
    float pcDotS2, s2Length, cw, rel, mutedRamp, cappedChroma, relativeDenominator;

    Step(Float2 p_, float C, const Float3& delta, Float2 clip_, float rel_) : p(p_), clip(clip_), rel(rel_)
    {
        const float dL = delta[0];
        // Discounts colourful samples in the neutral mean: at C = 0.1 the divisor is already 5.8.
        neutralDenominator = 1.0f + 480.0f * (C * C);
        g = std::sqrt(delta[1] * delta[1] + delta[2] * delta[2]);
        // The added term is 0.005², which keeps the slope of (a, b) over lightness finite: a step
        // with dL = 0 gives slope 0, and one with dL = 0.005 gives half the plain ratio.
        const float slopeDenominator = dL * dL + 0.000025f;
        const Float2 s{delta[1] * dL / slopeDenominator, delta[2] * dL / slopeDenominator};
        pc = limited(p, 0.16f);
        gradientRamp = std::min(std::fabs(dL) / 0.025f, 1.0f);
        gradientDenominator = 1.0f + 60.0f * g;
        s3 = limited(s, 0.3f);
        s2 = limited(s, 0.22f);
        pcSquared = length2(pc);
        energyRamp = std::min(70.0f * std::fabs(dL), 1.0f);
        energyDenominator = 1.0f + 48.0f * g;
        pcDotS2 = dot(pc, s2);
        s2Length = std::sqrt(length2(s2));
        cw = std::clamp(C / 0.08f, 0.0f, 1.0f);
        mutedRamp = std::max(0.0f, 1.0f - C / 0.018f);
        flux = Float2{std::min(std::fabs(dL), 0.12f), std::min(g, 0.05f)};
        cappedChroma = std::min(C, 0.2f);
        relativeDenominator = std::fabs(dL) + 0.01f + g;
    }
};

struct Band {
    Float2 sum, neutral, slope;
    float support = 0, neutralMass = 0, gradientMass = 0, square = 0, colour = 0, relative = 0;
    Float2 flux, clipped, slopeSum, chromaSum;
    float power = 0, covariance = 0, energy = 0, aligned = 0, surface = 0, boundaryMass = 0, muted = 0;
    Float2 rgbSlope, near;

    // Uses three weights: w itself, nw for near-neutral colours, and gw or ew for steps with a
    // lightness change. A step with dL = 0 has both ramps at 0 and so leaves the slope sums alone.
    [[gnu::always_inline]] void add(const Step& t, float w)
    {
        const float nw = w / t.neutralDenominator;
        neutral += nw * t.p;
        clipped += w * t.clip;
        sum += w * t.pc;
        const float gw = nw * t.gradientRamp / t.gradientDenominator;
        slope += gw * t.s3;
        support += w;
        neutralMass += nw;
        gradientMass += gw;
        square += w * t.pcSquared;
        const float ew = w * t.energyRamp / t.energyDenominator;
        slopeSum += ew * t.s2;
        chromaSum += ew * t.pc;
        power += ew * t.pcSquared;
        covariance += ew * t.pcDotS2;
        energy += ew;
        aligned += ew * t.s2Length;
        surface += t.cw * w * t.rel;
        boundaryMass += t.cw * w;
        muted += t.mutedRamp * w;
        rgbSlope += w * t.s2;
        near += (w * t.clip.x) * t.pc;
        flux += w * t.flux;
        colour += w * t.cappedChroma;
        relative += w * t.g / t.relativeDenominator;
    }

    void vector(float T, std::vector<float>& out) const
    {
        // The floors let an empty band be divided: its sums are 0 and so are its outputs, apart
        // from the first, which becomes sqrt(0.001 / T).
        const float S = std::max(support, 0.001f);
        const float N = std::max(neutralMass, 0.001f);
        // These additions grow with the picture's total weight, so a band with few usable steps
        // has its slopes pulled towards 0 instead of reporting noise.
        const float G = gradientMass + 0.001f * T;
        const float E = energy + 0.0003f * T;
        const Float2 mc{chromaSum.x / E, chromaSum.y / E};
        const Float2 ms{slopeSum.x / E, slopeSum.y / E};
        // Least-squares slope of the lightness slope s2 against the capped colour pc. The constant
        // 0.00015 damps it when the colours hardly vary; ms − beta × mc below is the matching
        // intercept.
        const float beta = (covariance / E - dot(ms, mc)) / (power / E - length2(mc) + 0.00015f);
        const Float2 meanSum{sum.x / S, sum.y / S};
        out.push_back(std::sqrt(S / T));
        out.push_back(sum.x / S);
        out.push_back(sum.y / S);
        out.push_back(neutral.x / N);
        out.push_back(neutral.y / N);
        out.push_back(colour / S);
        // Rounding can take a variance near 0 slightly below it, which would make the square root
        // not a number.
        out.push_back(std::sqrt(std::max(square / S - length2(meanSum), 0.0f)));
        out.push_back(slope.x / G);
        out.push_back(slope.y / G);
        out.push_back(flux.x / S);
        out.push_back(flux.y / S);
        out.push_back(relative / S);
        out.push_back(std::sqrt(clipped.x / S));
        out.push_back(std::sqrt(clipped.y / S));
        out.push_back(ms.x - beta * mc.x);
        out.push_back(ms.y - beta * mc.y);
        out.push_back(beta);
        out.push_back(aligned / E);
        out.push_back(surface / (boundaryMass + 0.001f));
        out.push_back(std::sqrt(muted / S));
        out.push_back(rgbSlope.x / S);
        out.push_back(rgbSlope.y / S);
        out.push_back(near.x / S);
        out.push_back(near.y / S);
    }
};

} // namespace

// Given weights are read by the colours' own index, so there must be at least one per colour.
std::vector<float> measure(const std::vector<Float3>& colours, const std::optional<std::vector<float>>& weights)
{
    Distribution lightness, chroma, dark, bright;
    std::array<Band, 5> zones;
    Band global;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const Float3& lab = colours[i];
        const float w = weights ? (*weights)[i] : 1.0f;
        const Float3 rgb = ColorMath::detail::oklabToLinear(lab);
        const float mn = std::min({rgb[0], rgb[1], rgb[2]});
        const float mx = std::max({rgb[0], rgb[1], rgb[2]});
        const float a = lab[1];
        const float b = lab[2];
        const float C = std::sqrt(a * a + b * b);
        lightness.add(lab[0], w);
        chroma.add(3.0f * C, w);
        // The root spreads dark values over more bins: 0.0001 becomes 0.01 and lands in bin 5
        // instead of bin 0.
        dark.add(std::sqrt(std::max(mn, 0.0f)), w);
        bright.add(mx, w);
        const float rel = (mx - mn) / std::max(mx, 0.001f);
        // Reaches 1 at a darkest channel of 0 and fades out at 0.005; the high counterpart fades
        // in from about 0.958 to 1.
        const float clipLow = std::clamp(1.0f - 200.0f * mn, 0.0f, 1.0f);
        const float clipHigh = std::clamp(1.0f - 24.0f * (1.0f - mx), 0.0f, 1.0f);
        // The first colour has no predecessor, so its zero delta adds nothing to the slopes.
        Float3 delta{0.0f, 0.0f, 0.0f};
        if (i > 0) {
            const Float3& previous = colours[i - 1];
            delta = Float3{lab[0] - previous[0], lab[1] - previous[1], lab[2] - previous[2]};
        }
        const ZonePosition zone = zonePosition(lab[0]);
        const Float2 p{a, b};
        const Float2 clip{clipLow, clipHigh};
        const Step step(p, C, delta, clip, rel);
        // A share of exactly 0 would add nothing; it is skipped.
        if (zone.fraction != 1.0f)
            zones[zone.index].add(step, (1.0f - zone.fraction) * w);
        // L = 0.6 gives index 2 and fraction 0.5, so zones 2 and 3 share it equally. The index
        // ends at 3, which keeps index + 1 inside the five zones.
        if (zone.fraction != 0.0f)
            zones[zone.index + 1].add(step, zone.fraction * w);
        global.add(step, w);
    }
    // The total weight, held at 1 or more so that an empty list still divides.
    const float T = std::max(lightness.total, 1.0f);
    std::vector<float> out;
    out.reserve(length);
    lightness.quantiles(lightnessQuantiles, std::size(lightnessQuantiles), out);
    chroma.quantiles(chromaQuantiles, std::size(chromaQuantiles), out);
    dark.quantiles(darkQuantiles, std::size(darkQuantiles), out);
    bright.quantiles(brightQuantiles, std::size(brightQuantiles), out);
    global.vector(T, out);
    for (const Band& band : zones)
        band.vector(T, out);
    return out;
}

std::vector<Float3> trainingSamples(const AnalysisImage& image, std::stop_token stop)
{
    const auto sampled = image.sample(12288, stop);
    std::vector<Float3> colours;
    colours.reserve(sampled.samples.size());
    // Keeps the order of the samples, since `measure` takes differences between neighbours.
    for (const Sample& s : sampled.samples)
        colours.push_back(s.lab);
    return colours;
}

} // namespace ardenhue::StyleSignal
