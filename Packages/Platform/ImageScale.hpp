// High-quality downscaling for decoded pictures (thumbnails and reduced decodes): a separable
// Lanczos-3 filter widened by the reduction factor, over premultiplied linear RGBA floats. The
// streaming form takes source rows as a decoder produces them and keeps only the horizontally
// reduced rows, so a large picture never needs a whole full-size float buffer. The filters take
// 256-bit AVX loops where `cpu::useAvx()` allows (the same values to the bit as their SSE2 loops).
#pragma once

#include "Platform/Image.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace kestrune::imagescale {

/// Filter taps for reducing `source` samples to `target` (target ≤ source).
struct Kernel {
    int taps = 0;
    std::vector<int> first;      // first source sample of each output sample
    std::vector<float> weights;  // taps weights per output sample, normalised to sum 1
    // The weights laid out for the filter loops: output samples in pairs, and for each pair and tap
    // the first one's weight four times (one per RGBA channel), then the second one's.
    std::vector<float> spread;
};
Kernel makeKernel(int source, int target);
/// `makeKernel(source, target)`, kept for reuse: pictures of one camera share their sizes.
std::shared_ptr<const Kernel> cachedKernel(int source, int target);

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
    std::shared_ptr<const Kernel> horizontal_, vertical_;
    std::unique_ptr<float[]> rows_; // tw_ × sh_ RGBA, uninitialised until given
};

/// The same filter for source rows that arrive in order, top first (as a decoder produces them).
/// Each target row is made as soon as its source rows are in, from a ring of horizontally reduced
/// rows, so only about `taps + band` reduced rows are held and the result is handed on row by row.
/// The result equals `Downscaler`'s to the bit.
class OrderedDownscaler {
public:
    /// Target row `row` (top first), `targetWidth` RGBA floats with alpha clamped to [0, 1]. May be
    /// called from several threads at once, for different rows.
    using Output = std::function<void(int row, const float* rgba)>;

    /// `band`: the most source rows given between two calls of `flush`.
    OrderedDownscaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int band);
    int band() const { return band_; }
    /// Source row `y`, `sourceWidth` RGBA floats; `y` lies in [rowsFlushed, rowsFlushed + band).
    /// Different rows may be given from different threads at once.
    void setRow(int y, const float* rgba);
    /// Source rows `y` and `y + 1` at once (a little faster than one by one).
    void setRows(int y, const float* first, const float* second);
    /// Every source row above `rowsGiven` was given: makes each target row that needs no later
    /// source row and passes it to `output`, in order (in parallel when there are many).
    void flush(int rowsGiven, const Output& output);
    /// True once every target row was made.
    bool isComplete() const { return nextTarget_ >= th_; }

private:
    int sw_, sh_, tw_, th_, band_, capacity_;
    int flushed_ = 0;
    int nextTarget_ = 0;
    std::shared_ptr<const Kernel> horizontal_, vertical_;
    std::unique_ptr<float[]> ring_; // capacity_ reduced rows; source row y in slot y % capacity_
};

/// `source` reduced to `width` × `height` (each no larger than the source's).
Image downscale(const Image& source, int width, int height);

/// The target size for fitting a `width` × `height` picture into `maxPixel` on its long edge
/// (never enlarged): the long edge becomes maxPixel, the short edge is rounded, at least 1.
void fitSize(int width, int height, int maxPixel, int& outWidth, int& outHeight);

/// `source` turned upright for an EXIF orientation 1–8 (other values: unchanged copy).
Image oriented(const Image& source, int orientation);

} // namespace kestrune::imagescale
