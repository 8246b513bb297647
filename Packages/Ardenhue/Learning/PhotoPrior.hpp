// What a typical photo looks like — where its blacks and whites sit, its tonal range and its
// colourfulness — as four numbers, optionally interpolated from cells trained on many pictures.
#pragma once

#include "Ardenhue/Learning/Features.hpp"

#include <array>
#include <vector>

namespace ardenhue {

class PhotoPrior {
public:
    /// (black, white, range, chroma).
    using Cell = std::array<float, 4>;

    /// The prior without cells; it always answers with the base values.
    static const PhotoPrior& fixed();

    /// A prior trained from pictures' features: four cells at (diversity 1.5 or 5.5) × (texture
    /// 0.1 or 0.25), or one equal to `fixed` with fewer than 12 usable pictures.
    explicit PhotoPrior(const std::vector<Features>& training);
    /// A prior with the given cells (zero or four).
    explicit PhotoPrior(std::vector<Cell> cells = {}) : cells_(std::move(cells)) {}

    /// The expected (black, white, range, chroma) of a picture like `features`.
    Cell expected(const Features& features) const;
    /// The cells as lists of (black, white, range, chroma).
    std::vector<std::vector<float>> prototypes() const;
    const std::vector<Cell>& cells() const { return cells_; }

    static constexpr Cell base = {0.175f, 0.93f, 0.61f, 0.06f};
    static constexpr Cell largestDeviation = {0.05f, 0.045f, 0.1f, 0.022f};

    friend bool operator==(const PhotoPrior&, const PhotoPrior&) = default;

private:
    std::vector<Cell> cells_;
};

} // namespace ardenhue
