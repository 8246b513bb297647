// The Rec. 709 luminance of every pixel of a picture, handed from a filter that makes the picture
// to the next one that reads it, so that the picture need not be read a second time for it.
#pragma once

#include "Platform/Image.hpp"

#include <cstddef>

namespace kestrune {

/// One float a pixel, rows top first: 0.2126 R + 0.7152 G + 0.0722 B of the picture's values, each
/// worked out as `luminanceRow` does (the order of the luminance filters, so to the bit the same).
/// Its storage is an image buffer, recycled like the pictures'.
class LuminancePlane {
public:
    /// Room for a picture of `pixels` pixels (the storage is kept when it already has that room).
    /// Holds nothing afterwards.
    void prepare(std::size_t pixels);
    float* data() { return storage_.data(); }
    const float* data() const { return storage_.data(); }
    /// Whether it holds the luminance of the picture it was last filled for, of `pixels` pixels.
    bool holdsFor(std::size_t pixels) const { return holds_ && pixels_ == pixels; }
    /// Marks it as holding (or no longer holding) a whole picture's luminance.
    void setHolds(bool holds) { holds_ = holds; }

private:
    Image storage_;
    std::size_t pixels_ = 0;
    bool holds_ = false;
};

/// The luminance of `pixels` RGBA pixels from `rgba` into `out`, four pixels a register: the same
/// products and sums in the same order as the one-pixel form.
void luminanceRow(const float* rgba, float* out, int pixels);

} // namespace kestrune
