// High-quality downscaling for decoded pictures (thumbnails and reduced decodes): a separable
// Lanczos-3 filter widened by the reduction factor, over premultiplied linear RGBA floats. The
// streaming form takes source rows as a decoder produces them and keeps only the horizontally
// reduced rows, so a large picture never needs a whole full-size float buffer.
#pragma once

#include "Platform/Image.hpp"

#include <vector>

namespace kestrune::imagescale {

/// Filter taps for reducing `source` samples to `target` (target ≤ source).
struct Kernel {
    int taps = 0;
    std::vector<int> first;      // first source sample of each output sample
    std::vector<float> weights;  // taps weights per output sample, normalised to sum 1
};
Kernel makeKernel(int source, int target);

class Downscaler {
public:
    Downscaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);
    /// Source row `y` (top first), `sourceWidth` RGBA floats. Different rows may be given from
    /// different threads at once.
    void setRow(int y, const float* rgba);
    /// The reduced picture; alpha is clamped to [0, 1]. Call once, after every row was given.
    Image finish();

private:
    int sw_, sh_, tw_, th_;
    Kernel horizontal_, vertical_;
    std::vector<float> rows_; // tw_ × sh_ RGBA
};

/// `source` reduced to `width` × `height` (each no larger than the source's).
Image downscale(const Image& source, int width, int height);

/// The target size for fitting a `width` × `height` picture into `maxPixel` on its long edge
/// (never enlarged): the long edge becomes maxPixel, the short edge is rounded, at least 1.
void fitSize(int width, int height, int maxPixel, int& outWidth, int& outHeight);

/// `source` turned upright for an EXIF orientation 1–8 (other values: unchanged copy).
Image oriented(const Image& source, int orientation);

} // namespace kestrune::imagescale
