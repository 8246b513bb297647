// Automatic enhancement: values for seven sliders of an edit recipe (exposure, contrast,
// highlights, shadows, whites, blacks, vibrance) from the photo's own tonal statistics, measured
// on a copy of at most 256 pixels on its long edge in 8-bit sRGB.
#pragma once

#include "Model/EditRecipe.hpp"
#include "Platform/Image.hpp"

#include <optional>

namespace kestrune::AutoEnhance {

/// Tonal statistics of a picture: OKLab lightness quantiles, the interquartile spread, mean
/// OKLab chroma and the share of clipped pixels.
struct Stats {
    float q01 = 0;             ///< lightness at the 1 % quantile
    float q10 = 0;             ///< at 10 %
    float q50 = 0;             ///< the median
    float q90 = 0;             ///< at 90 %
    float q99 = 0;             ///< at 99 %
    float spread = 0;          ///< lightness at 75 % minus lightness at 25 %
    float meanChroma = 0;      ///< mean √(a² + b²) over all pixels
    float clippedFraction = 0; ///< share of pixels with red, green or blue ≥ 254 of 255
};

/// The statistics of `image` (linear working space), measured on a copy reduced to at most 256
/// pixels on its long edge and rendered as 8-bit sRGB. Nothing for an empty or degenerate extent.
std::optional<Stats> stats(const Image& image);

/// `current` with the seven sliders suggested for `image`; `current` unchanged when no statistics
/// can be measured. The RAW flag is accepted and not used.
EditRecipe suggest(const Image& image, bool isRAW, const EditRecipe& current);

/// The rules alone: `current` with the seven sliders suggested for `stats`.
EditRecipe suggest(const Stats& stats, const EditRecipe& current);

} // namespace kestrune::AutoEnhance
