// Red, green, blue and luminance histograms of a preview, counted from a small 8-bit sRGB
// rendering of it, with the fractions of clipped shadows and highlights. A plain value.
#pragma once

#include "Platform/Image.hpp"

#include <array>
#include <optional>

namespace kestrune {

struct Histogram {
    static constexpr int binCount = 256;
    /// The long edge, in pixels, of the rendering that is counted (never enlarged).
    static constexpr double countedLongEdge = 360;

    /// Bin i holds the pixels whose 8-bit code is i, divided by the shared peak of bins 2...253
    /// of all four lists and capped at 1.
    std::array<float, binCount> red{};
    std::array<float, binCount> green{};
    std::array<float, binCount> blue{};
    std::array<float, binCount> luma{};
    /// The fraction of pixels whose red, green and blue codes are all below 2.
    float clippedShadows = 0;
    /// The fraction of pixels with at least one of red, green and blue at 254 or above.
    float clippedHighlights = 0;

    friend bool operator==(const Histogram&, const Histogram&) = default;

    /// Counts `image` (linear extended-range sRGB) scaled to at most 360 pixels on its long edge
    /// and converted to 8-bit sRGB over black. Nothing for an empty image. Safe on any thread.
    static std::optional<Histogram> compute(const Image& image);
    /// The picture `compute` counts: `image` shrunk to at most 360 pixels on its long edge, its
    /// extent grown outwards to whole pixels (720 × 360 → 360 × 180; 100 × 50 stays).
    static Image countedImage(const Image& image);
    /// Counts 8-bit pixels as they stand: `rgbx` holds `width` × `height` pixels of four bytes,
    /// red, green, blue and one ignored byte, rows `bytesPerRow` apart. Nothing when empty.
    static std::optional<Histogram> count(const unsigned char* rgbx, int width, int height, long bytesPerRow);
};

} // namespace kestrune
