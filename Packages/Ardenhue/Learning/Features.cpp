/*
 * Reduces a picture's weighted samples to the statistics that describe its look. A first pass
 * collects plain histograms, tile moments and the mean colour per lightness bin. The second needs
 * those to weight tiles by detail and to measure colour deviation, and it fills the sectors, the
 * zones and a preliminary neutral. The third re-averages the neutrals with outliers held back. The
 * monochrome decision and the quality score follow, and both must be known before the style model
 * runs.
 */
#include "Ardenhue/Learning/Features.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Ardenhue/Learning/ZonePosition.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {

constexpr double tiny = 1e-12;

// 513 bins over 0…1; quantiles walk the bins once.
struct Histogram {
    std::array<double, 513> bins{};
    double total = 0;

    void add(double v, double w)
    {
        // Zero, negative and NaN values land in bin 0 and values above 1 in bin 512, so the index
        // stays in range. Chroma is stored times 3 and deviation times 6 to use more of the bins,
        // and readers divide the quantile by the same factor.
        const std::size_t bin = !(v > 0) ? 0 : static_cast<std::size_t>(std::round(std::min(v, 1.0) * 512.0));
        bins[bin] += w;
        total += w;
    }

    double quantile(double q) const
    {
        // Returns the first bin at which the running weight reaches q of the total. An empty
        // histogram has target 0 and returns 0; the 1.0 after the loop covers rounding that leaves
        // a small remainder.
        double target = q * total;
        for (std::size_t k = 0; k < bins.size(); ++k) {
            target -= bins[k];
            if (target <= 0)
                return static_cast<double>(k) / 512.0;
        }
        return 1.0;
    }
};

struct Moments {
    double sumX = 0, sumY = 0;
    double xx = 0, xy = 0, yy = 0;
    double weight = 0;
    // Sum of squared weights; weight² / squared is the effective number of samples, which finish
    // uses to judge how much evidence there is.
    double squared = 0;

    void add(double x, double y, double w)
    {
        sumX += w * x;
        sumY += w * y;
        xx += w * x * x;
        xy += w * x * y;
        yy += w * y * y;
        weight += w;
        squared += w * w;
    }
    // The floor on the weight makes the means and variances of an empty set 0 instead of NaN.
    double meanX() const { return sumX / std::max(weight, tiny); }
    double meanY() const { return sumY / std::max(weight, tiny); }
    double varX() const { return xx / std::max(weight, tiny) - meanX() * meanX(); }
    double varY() const { return yy / std::max(weight, tiny) - meanY() * meanY(); }
    double cov() const { return xy / std::max(weight, tiny) - meanX() * meanY(); }
};

struct ZoneAccumulator {
    Moments colour;
    Moments neutral;
    Histogram chroma;
    std::array<double, 144> tiles{};
    std::array<Moments, 8> groups;

    Zone finish(double total) const
    {
        Zone zone;
        zone.mean = Float2(static_cast<float>(colour.meanX()), static_cast<float>(colour.meanY()));
        zone.covariance = Float3(static_cast<float>(colour.varX()), static_cast<float>(colour.cov()),
                                 static_cast<float>(colour.varY()));
        // Support is full once the zone holds 8% of the picture's weight.
        zone.support = static_cast<float>(std::clamp(colour.weight / std::max(0.08 * total, 1.0), 0.0, 1.0));
        const double nx = neutral.meanX();
        const double ny = neutral.meanY();
        zone.neutral = Float2(static_cast<float>(nx), static_cast<float>(ny));
        const double sigma = std::sqrt(std::max(neutral.varX() + neutral.varY(), 0.0));
        const double wn = neutral.weight;
        double between = 0;
        for (const Moments& group : groups) {
            const double dx = group.meanX() - nx;
            const double dy = group.meanY() - ny;
            // Groups hold separate sets of tiles, so this measures whether different places agree
            // on the cast. An empty group has weight 0 and adds nothing.
            between += group.weight * (dx * dx + dy * dy);
        }
        const double spreadRatio = std::sqrt(between / std::max(wn, tiny)) / 0.016;
        // Disagreement of 0.016 between groups halves the reliability, and 0.032 cuts it to a
        // fifth.
        const double spreadFactor = 1.0 / (1.0 + spreadRatio * spreadRatio);
        double tileSquares = 0;
        for (double t : tiles)
            tileSquares += t * t;
        // Asks for an effective 100 samples and 6 tiles. Neutral weight split equally over 3 tiles
        // gives 3 / 6 = 0.5 however many samples it has. With no neutral weight this is 0, and so
        // is the reliability.
        const double countFactor = std::min(
            1.0, std::min(wn * wn / std::max(neutral.squared, tiny) / 100.0, wn * wn / std::max(tileSquares, tiny) / 6.0));
        const double massFactor = std::min(1.0, wn / std::max(0.024 * total, 1.0));
        // Scatter up to 0.032 costs nothing; 0.064 halves the factor. The test on sigma avoids a
        // division by zero.
        const double noiseFactor = sigma >= 0.001 ? std::min(1.0, 0.032 / sigma) : 1.0;
        zone.reliability = static_cast<float>(noiseFactor * spreadFactor * countFactor * massFactor);
        zone.chroma = static_cast<float>(chroma.quantile(0.75) / 3.0);
        return zone;
    }
};

} // namespace

Features Features::extract(const AnalysisImage& image, int budget, std::stop_token stop)
{
    return extract(image, budget, stop, nullptr);
}

Features Features::extract(const AnalysisImage& image, int budget, std::stop_token stop,
                           const StyleEstimate::Weights* styleWeights)
{
    const AnalysisImage::Sampling sampling = image.sample(budget, stop);
    const std::vector<Sample>& samples = sampling.samples;

    // Pass 1: plain statistics.
    Histogram plainL, plainC;
    std::array<Moments, 144> tileMoments;
    std::array<Moments, 32> lightnessBins;
    double W = 0;
    double clippedWeight = 0;
    for (const Sample& s : samples) {
        const double L = s.lab.x;
        const double C = s.chroma;
        const double w = s.weight;
        plainL.add(L, w);
        plainC.add(3.0 * C, w);
        tileMoments[static_cast<std::size_t>(s.tile)].add(L, C, w);
        // Multiplying by 31.999 rather than 32 keeps L = 1 in the last bin, 31.
        const int bin = static_cast<int>(std::floor(std::min(std::max(L, 0.0), 1.0) * 31.999));
        lightnessBins[static_cast<std::size_t>(bin)].add(s.lab.y, s.lab.z, w);
        W += w;
        if (s.clipped)
            clippedWeight += w;
    }

    // Tile scale: tiles with more lightness detail count more.
    std::array<double, 144> factor{};
    std::array<double, 144> scale{};
    double S = 0;
    double V = 0;
    for (std::size_t t = 0; t < 144; ++t) {
        const Moments& m = tileMoments[t];
        const double meanL = m.sumX / std::max(m.weight, tiny);
        const double variance = std::max(m.xx / std::max(m.weight, tiny) - meanL * meanL, 0.0);
        // Ranges from 0.22 for a flat tile to 1.22 once the standard deviation of L reaches 0.075.
        factor[t] = 0.22 + std::min(std::sqrt(variance) / 0.075, 1.0);
        S += m.weight * factor[t];
        V += m.weight * variance;
    }
    for (std::size_t t = 0; t < 144; ++t)
        scale[t] = 0.4 + 0.6 * factor[t] * W / S;

    // Pass 2: balanced statistics, hue sectors and zones.
    Histogram balancedL, balancedC, deviation;
    std::vector<Sector> sectors(12);
    std::array<ZoneAccumulator, 5> zones;
    std::array<Moments, 5> preliminary;
    std::vector<double> neutralWeight(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i % 4096 == 0)
            checkCancellation(stop);
        const Sample& s = samples[i];
        const double L = s.lab.x;
        const double a = s.lab.y;
        const double b = s.lab.z;
        const double C = s.chroma;
        const double w = s.weight;
        const double wb = w * scale[static_cast<std::size_t>(s.tile)];
        balancedL.add(L, wb);
        balancedC.add(3.0 * C, wb);
        const int bin = static_cast<int>(std::floor(std::min(std::max(L, 0.0), 1.0) * 31.999));
        const Moments& binMoments = lightnessBins[static_cast<std::size_t>(bin)];
        const double da = a - binMoments.meanX(), db = b - binMoments.meanY();
        // Distance from the mean colour at the same lightness. It stays small for a toned
        // monochrome picture, where colour depends on lightness alone.
        deviation.add(6.0 * std::sqrt(da * da + db * db), w);
        if (C > 0.025) {
            const double h = std::atan2(b, a) * 12.0 / static_cast<double>(ColorMath::twoPi);
            const double P = std::round(h);
            // h runs from -6 to 6, so 12 is added before the remainder: h = -0.8 rounds to -1 and
            // gives sector 11 with an offset of 0.2. Both -6 and 6 map to sector 6.
            const int sector = (static_cast<int>(P) + 12) % 12;
            Sector& target = sectors[static_cast<std::size_t>(sector)];
            target.weight += wb;
            target.sum += std::min(C, 0.16) * wb;
            target.offsets += (h - P) * wb;
            target.tiles.insert(s.tile);
            // Adding s.tile / 12 flips the parity after each run of 12 tiles, which selects a
            // checkerboard instead of stripes.
            if ((s.tile + s.tile / 12) % 2 == 0)
                target.even += wb;
        }
        const ZonePosition zone = zonePosition(s.lab.x);
        const double f = zone.fraction;
        // Pulls chroma above 0.145 back to that radius with its hue kept, so a few vivid samples
        // do not dominate the zone's mean and covariance.
        const double cap = C < 1e-6 ? 1.0 : std::min(0.145 / C, 1.0);
        // Clipped, very dark and very light samples say nothing about the cast. For the rest the
        // weight falls smoothly with chroma, from 1 for grey to about 0.37 at 0.056.
        const double n = (L > 0.08 && L < 0.98 && !s.clipped) ? std::exp(-(C / 0.056) * (C / 0.056)) : 0.0;
        neutralWeight[i] = n;
        for (int k = 0; k < 2; ++k) {
            const int z = zone.index + k;
            const double share = k == 0 ? 1.0 - f : f;
            // A sample is shared between two neighbouring zones; a share that would fall past the
            // fifth zone is dropped.
            if (z >= 5)
                continue;
            ZoneAccumulator& acc = zones[static_cast<std::size_t>(z)];
            acc.colour.add(a * cap, b * cap, share * wb);
            acc.chroma.add(3.0 * C, share * wb);
            preliminary[static_cast<std::size_t>(z)].add(a, b, share * wb * n);
        }
    }

    // Pass 3: robust neutral with a Huber-style weight.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i % 4096 == 0)
            checkCancellation(stop);
        const Sample& s = samples[i];
        const double r = s.weight * scale[static_cast<std::size_t>(s.tile)] * neutralWeight[i];
        if (r <= 1e-7)
            continue;
        // Neighbouring tile numbers differ by 5 modulo 8, so each group is spread over the picture
        // rather than being one region.
        const int g = (5 * s.tile + s.tile / 12) % 8;
        const ZonePosition zone = zonePosition(s.lab.x);
        const double f = zone.fraction;
        const double a = s.lab.y;
        const double b = s.lab.z;
        for (int k = 0; k < 2; ++k) {
            const int z = zone.index + k;
            const double share = k == 0 ? 1.0 - f : f;
            if (z >= 5)
                continue;
            const Moments& p = preliminary[static_cast<std::size_t>(z)];
            const double dx = a - p.meanX(), dy = b - p.meanY();
            const double d = std::sqrt(dx * dx + dy * dy);
            // Full weight within 0.023 of the preliminary neutral, then falling with distance: at
            // 0.046 a sample counts half. This needs the finished preliminary means, hence a
            // separate loop.
            const double R = d >= 1e-8 ? share * r * std::min(1.0, 0.023 / d) : share * r;
            ZoneAccumulator& acc = zones[static_cast<std::size_t>(z)];
            acc.neutral.add(a, b, R);
            acc.tiles[static_cast<std::size_t>(s.tile)] += R;
            acc.groups[static_cast<std::size_t>(g)].add(a, b, R);
        }
    }

    V /= W;

    Features features;
    features.lightness.reserve(9);
    for (double q : lightnessProbabilities)
        features.lightness.push_back(static_cast<float>(balancedL.quantile(q)));
    // The spread between the 5% and 95% quantiles, which ignores extremes.
    const float range = features.lightness[7] - features.lightness[1];

    double sumW = 0;
    double sumW2 = 0;
    for (const Sector& sector : sectors) {
        sumW += sector.weight;
        sumW2 += sector.weight * sector.weight;
    }
    // The squared sum over the sum of squares: two equally heavy sectors give 2, one gives 1. The
    // floor on the divisor lets the value drop toward 0 when there is hardly any coloured weight.
    features.diversity = static_cast<float>(sumW * sumW / std::max(sumW2, 1.0));

    const float medC = static_cast<float>(plainC.quantile(0.5) / 3.0);
    const float p95C = static_cast<float>(plainC.quantile(0.95) / 3.0);
    const float dev95 = static_cast<float>(deviation.quantile(0.95) / 6.0);

    bool isMonochrome;
    const bool nearNeutral = medC < 0.006f && p95C < 0.018f;
    if (nearNeutral) {
        isMonochrome = dev95 < 0.012f;
    } else {
        int occupied = 0;
        for (const Moments& m : lightnessBins)
            if (m.weight > 0.003 * W)
                ++occupied;
        // A toned picture has visible chroma, so the limit on deviation is tighter. The wide
        // lightness range and at least 9 occupied bins are required because a flat coloured
        // surface would deviate just as little.
        isMonochrome = dev95 < 0.006f && p95C < 0.085f && range > 0.27f && occupied >= 9 && W >= 256;
    }
    features.uncertainMono = isMonochrome && (dev95 > 0.004f || p95C > 0.06f);

    features.texture = std::clamp(static_cast<float>(std::sqrt(V)) / std::max(range, 0.1f), 0.0f, 1.0f);

    const double q1 = std::clamp(W / 1600.0, 0.0, 1.0);
    const double q2 = std::clamp(1.0 - 0.75 * clippedWeight / W, 0.0, 1.0);
    // Compares tile-balanced and plain quantiles; a gap of 0.1 in total lowers this to 0.75. The
    // chroma gap is taken on the tripled scale, so it weighs more than its real size.
    const double q3 = std::clamp(1.0 - 2.5 * (std::fabs(balancedL.quantile(0.5) - plainL.quantile(0.5))
                                              + std::fabs(balancedC.quantile(0.75) - plainC.quantile(0.75))),
                                 0.35, 1.0);
    const double q4 = std::clamp(static_cast<double>(range) / 0.32, 0.12, 1.0);
    // The factors multiply, so one poor property lowers the whole score, and a picture weighing
    // less than 1600 is marked down in proportion.
    features.quality = static_cast<float>(q1 * q2 * q3 * q4);

    if (sampling.border)
        features.warnings.push_back(LearningWarning::borderDetected);
    if (std::min(image.width(), image.height()) < 64
        || static_cast<long long>(image.width()) * image.height() < 16384)
        features.warnings.push_back(LearningWarning::tinyImage);
    if (isMonochrome) {
        features.warnings.push_back(LearningWarning::monochromeReference);
    } else {
        if (features.diversity < 2.5f || sumW < 0.1 * W)
            features.warnings.push_back(LearningWarning::narrowPalette);
        if (features.lightness[0] > 0.24f && features.lightness[8] < 0.86f && range >= 0.16f && range <= 0.42f
            && p95C < 0.075f)
            features.warnings.push_back(LearningWarning::possibleLogFootage);
    }

    features.summary = ReferenceSummary{static_cast<int>(samples.size()), static_cast<float>(plainL.quantile(0.5)),
                                        medC, isMonochrome};

    checkCancellation(stop);

    if (!isMonochrome && samples.size() >= StyleEstimate::minimumSamples) {
        // Declared outside the try block because styleSamples may point to it until predict has
        // returned.
        std::vector<Sample> resampled;
        const std::vector<Sample>* styleSamples = &samples;
        if (samples.size() > 12288) {
            try {
                resampled = image.sample(12288, stop).samples;
            } catch (const LearningFailure& failure) {
                // A smaller draw that finds too few pixels does not fail the extraction: predict
                // then receives an empty list. Other failures, as well as exceptions of other
                // types, pass on to the caller.
                if (failure.error() != LearningError::insufficientPixels)
                    throw;
                resampled.clear();
            }
            styleSamples = &resampled;
        }
        features.style = styleWeights ? StyleEstimate::predict(*styleSamples, features.quality, *styleWeights)
                                      : StyleEstimate::predict(*styleSamples, features.quality);
    }

    features.chroma = static_cast<float>(balancedC.quantile(0.75) / 3.0);
    features.zones.reserve(5);
    for (const ZoneAccumulator& zone : zones)
        features.zones.push_back(zone.finish(W));
    // The sums over the sectors were taken above, so the vector can be given away here.
    features.sectors = std::move(sectors);
    // The order matters, since ColourBand::fit reads entries 2 and 3 as the chroma tails.
    features.tails = {static_cast<float>(balancedL.quantile(0.001)), static_cast<float>(balancedL.quantile(0.999)),
                      static_cast<float>(balancedC.quantile(0.95) / 3.0), static_cast<float>(balancedC.quantile(0.99) / 3.0)};
    features.structure.reserve(144);
    for (const Moments& m : tileMoments)
        features.structure.push_back(static_cast<float>(m.sumX / std::max(m.weight, tiny)));
    return features;
}

} // namespace ardenhue
