/*
 * Predicts black, white, range and chroma for a picture from four trained cells, or from fixed
 * base values when there are none. Training takes weighted medians around four points of diversity
 * and texture; expected interpolates between these cells and limits how far the answer may leave
 * the base. Both sides depend on the same cell order.
 */
#include "Ardenhue/Learning/PhotoPrior.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace ardenhue {

namespace {

// Walks the values in ascending order until half the total weight is used up: values 3, 1, 2 with
// equal weights give 2. The lists must be equally long and not empty.
float weightedMedian(const std::vector<float>& values, const std::vector<float>& weights)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t p, std::size_t q) { return values[p] < values[q]; });
    float half = 0;
    for (float w : weights)
        half += w;
    half *= 0.5f;
    for (std::size_t index : order) {
        half -= weights[index];
        if (half <= 0)
            return values[index];
    }
    return values[order.back()];
}

float roundedToThousandths(float v) { return std::round(v * 1000.0f) / 1000.0f; }

} // namespace

const PhotoPrior& PhotoPrior::fixed()
{
    static const PhotoPrior prior;
    return prior;
}

PhotoPrior::PhotoPrior(const std::vector<Features>& training)
{
    // Returning early leaves the cells empty, which makes expected answer with the base.
    if (training.size() < 12)
        return;
    std::vector<const Features*> usable;
    for (const Features& f : training)
        if (!f.summary.isMonochrome && f.quality > 0.25f)
            usable.push_back(&f);
    if (usable.size() < 12)
        return;
    for (const Features* f : usable)
        if (f->lightness.size() < 9)
            std::abort();
    // The low bit of c selects texture and the high bit diversity; expected indexes the cells in
    // this order.
    for (int c = 0; c < 4; ++c) {
        const float D = c < 2 ? 1.5f : 5.5f;
        const float X = c % 2 == 0 ? 0.1f : 0.25f;
        std::vector<float> weights;
        std::array<std::vector<float>, 4> values;
        for (const Features* f : usable) {
            const float dd = (f->diversity - D) / 2.5f;
            const float dx = (f->texture - X) / 0.09f;
            // Each usable picture counts in every cell, with less weight the farther it lies from
            // the centre: 1 at the centre, 0.5 at 2.5 diversity units away.
            weights.push_back(1.0f / (1.0f + dd * dd + dx * dx));
            values[0].push_back(f->lightness[0]);
            values[1].push_back(f->lightness[8]);
            values[2].push_back(f->lightness[7] - f->lightness[1]);
            values[3].push_back(f->chroma);
        }
        Cell cell;
        for (std::size_t k = 0; k < 4; ++k)
            cell[k] = roundedToThousandths(weightedMedian(values[k], weights));
        cells_.push_back(cell);
    }
}

PhotoPrior::Cell PhotoPrior::expected(const Features& features) const
{
    if (cells_.empty())
        return base;
    if (cells_.size() < 4)
        std::abort();
    const float h = std::clamp((features.texture - 0.1f) / 0.15f, 0.0f, 1.0f);
    const float d = std::clamp((features.diversity - 1.5f) * 0.25f, 0.0f, 1.0f);
    Cell result;
    for (std::size_t k = 0; k < 4; ++k) {
        // Bilinear: first along texture within each diversity pair, then along diversity.
        const float low = cells_[0][k] + (cells_[1][k] - cells_[0][k]) * h;
        const float high = cells_[2][k] + (cells_[3][k] - cells_[2][k]) * h;
        const float v = low + (high - low) * d;
        // Just 55 % of the limited deviation is applied. For black, v = 0.205 gives 0.175 + 0.55 ×
        // 0.03 = 0.1915, and the result stays within 0.1475…0.2025.
        result[k] = base[k] + 0.55f * std::clamp(v - base[k], -largestDeviation[k], largestDeviation[k]);
    }
    return result;
}

std::vector<std::vector<float>> PhotoPrior::prototypes() const
{
    std::vector<std::vector<float>> result;
    for (const Cell& cell : cells_)
        result.emplace_back(cell.begin(), cell.end());
    return result;
}

} // namespace ardenhue
