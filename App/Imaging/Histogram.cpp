/*
 * Turns a picture into four normalised 256-bin curves and two clipping fractions. `compute`
 * shrinks the picture through `countedImage` when its long edge exceeds 360 pixels, encodes it in
 * parallel to 8-bit sRGB, multiplies alpha in and hands the buffer to `count`. `count` tallies the
 * bytes in one serial pass and then scales the tallies. No state is kept between calls.
 */
#include "Imaging/Histogram.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrune {

std::optional<Histogram> Histogram::count(const unsigned char* rgbx, int width, int height, long bytesPerRow)
{
    if (rgbx == nullptr || width <= 0 || height <= 0)
        return std::nullopt;
    std::array<std::uint32_t, binCount> red{}, green{}, blue{}, luma{};
    std::uint64_t shadows = 0, highlights = 0;
    for (int y = 0; y < height; ++y) {
        const unsigned char* p = rgbx + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
        for (int x = 0; x < width; ++x, p += 4) {
            const unsigned r = p[0], g = p[1], b = p[2];
            ++red[r];
            ++green[g];
            ++blue[b];
            // The weights add up to 256, so the shift by 8 divides by their sum and white stays at
            // 255. Pure red gives 54 × 255 >> 8 = 53.
            ++luma[std::min(255u, (54 * r + 183 * g + 19 * b) >> 8)];
            if (r < 2 && g < 2 && b < 2)
                ++shadows;
            // One channel is enough here, while a shadow needs all three: (255, 0, 0) counts as a
            // clipped highlight and not as a shadow.
            if (r >= 254 || g >= 254 || b >= 254)
                ++highlights;
        }
    }
    // The peak ignores the two darkest and two brightest bins, so clipping does not flatten the
    // rest of the curves.
    std::uint32_t peak = 0;
    for (const auto* list : {&red, &green, &blue, &luma})
        for (int i = 2; i <= 253; ++i)
            peak = std::max(peak, (*list)[i]);
    // With every pixel in the ignored end bins the peak is 0; a divisor of 1 then avoids dividing
    // by zero.
    const float divisor = static_cast<float>(std::max<std::uint32_t>(peak, 1));

    Histogram result;
    // End bins can exceed the peak, hence the cap: 900 pixels in bin 0 over a peak of 300 give 1,
    // not 3.
    const auto normalise = [&](const std::array<std::uint32_t, binCount>& counts, std::array<float, binCount>& bins) {
        for (int i = 0; i < binCount; ++i)
            bins[i] = std::min(1.0f, static_cast<float>(counts[i]) / divisor);
    };
    normalise(red, result.red);
    normalise(green, result.green);
    normalise(blue, result.blue);
    normalise(luma, result.luma);
    const double total = static_cast<double>(width) * static_cast<double>(height);
    result.clippedShadows = static_cast<float>(static_cast<double>(shadows) / total);
    result.clippedHighlights = static_cast<float>(static_cast<double>(highlights) / total);
    return result;
}

namespace {

// A long edge of 720 gives 0.5, one of 100 gives min(1, 3.6) = 1. Callers rule out an empty image
// first, as its long edge of 0 would be the divisor.
double countingScale(const Image& image)
{
    const double longEdge = std::max(image.width(), image.height());
    return std::min(1.0, Histogram::countedLongEdge / longEdge);
}

} // namespace

Image Histogram::countedImage(const Image& image)
{
    if (image.isEmpty())
        return {};
    const double scale = countingScale(image);
    if (!(scale < 1.0))
        return image; // never enlarged
    // Sampled bilinearly at the scaled pixel centres, as a scaled picture is rendered: the
    // counts describe the picture's own values, not a filtered copy of them.
    const auto transform = AffineTransform::scale(scale, scale);
    const IntRect extent = imageops::transformedExtent(image.extent(), transform);
    if (extent.isEmpty())
        return {};
    return imageops::resampleAffine(image, transform, extent, imageops::Edge::clamp, imageops::Sampling::bilinear);
}

std::optional<Histogram> Histogram::compute(const Image& image)
{
    if (image.isEmpty())
        return std::nullopt;
    Image scaled;
    const bool shrink = countingScale(image) < 1.0;
    if (shrink) {
        scaled = countedImage(image);
        if (scaled.isEmpty())
            return std::nullopt;
    }
    const Image& counted = shrink ? scaled : image;

    const int w = counted.width();
    const int h = counted.height();
    std::vector<unsigned char> bitmap(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    // Each range writes only its own rows of `bitmap`, so the workers need no lock.
    parallelForRanges(
        static_cast<std::size_t>(h),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                unsigned char* out = bitmap.data() + row * static_cast<std::size_t>(w) * 4;
                linearToOutput8(counted.row(static_cast<int>(row)), out, static_cast<std::size_t>(w), ColorSpace::sRGB);
                // The picture is drawn over black without alpha: premultiply the codes.
                for (int x = 0; x < w; ++x, out += 4) {
                    const unsigned a = out[3];
                    // `count` ignores the fourth byte, so alpha must be in the colours by now.
                    // Adding 127 rounds to nearest: code 200 at alpha 128 gives 25727 / 255 = 100.
                    if (a != 255)
                        for (int c = 0; c < 3; ++c)
                            out[c] = static_cast<unsigned char>((out[c] * a + 127) / 255);
                }
            }
        },
        32);
    return count(bitmap.data(), w, h, static_cast<long>(w) * 4);
}

} // namespace kestrune
