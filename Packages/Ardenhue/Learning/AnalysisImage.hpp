// The learner's picture: a small array of linear-light extended-range sRGB colours with optional
// coverage weights, validated on construction and independent of any image library.
#pragma once

#include "Ardenhue/Float3.hpp"
#include "Ardenhue/Learning/Sample.hpp"

#include <optional>
#include <stop_token>
#include <vector>

namespace kestrune {
class Image;
}

namespace ardenhue {

class AnalysisImage {
public:
    /// Validates and stores the arrays: width, height ≥ 1; exactly width × height pixels (row by
    /// row from the top) and, when given, as many weights in 0…1; every pixel of weight above 0
    /// finite with |channel| ≤ 65536. Throws `LearningFailure(invalidImage)` or
    /// `CancellationError` (checked every 16384 pixels).
    AnalysisImage(int width, int height, std::vector<Float3> pixels,
                  std::optional<std::vector<float>> weights = std::nullopt, std::stop_token stop = {});

    /// Reduces a decoded picture (premultiplied RGBA in linear extended-range sRGB, already
    /// converted from its embedded colour space by the image reader) to at most `maxDimension`
    /// pixels on its long edge, never enlarging, by area averaging, then un-premultiplies: the
    /// alpha becomes the weight (weights are absent when every alpha is exactly 1). Throws
    /// `invalidImage` (empty picture, maxDimension < 1), `colourConversionFailed` (too large) or
    /// `CancellationError`.
    static AnalysisImage fromImage(const kestrune::Image& image, int maxDimension, std::stop_token stop = {});

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<Float3>& pixels() const { return pixels_; }
    const std::optional<std::vector<float>>& weights() const { return weights_; }

    struct Sampling {
        std::vector<Sample> samples; ///< in row-major cell order
        bool border = false;         ///< a uniform border was found and trimmed
    };
    /// One deterministic sample per cell of a grid of at most `budget` cells over the picture
    /// trimmed of a uniform border. Throws `LearningFailure(insufficientPixels)` below 16 samples
    /// or a total weight below 8, and `CancellationError` (checked every 2048 cells).
    Sampling sample(int budget, std::stop_token stop = {}) const;

    /// Lines to trim at each of two opposite edges: columns at the left and right when
    /// `vertical` is false, rows at the top and bottom when true.
    int margin(bool vertical, const std::stop_token& stop) const;

private:
    int width_;
    int height_;
    std::vector<Float3> pixels_;
    std::optional<std::vector<float>> weights_;
};

} // namespace ardenhue
