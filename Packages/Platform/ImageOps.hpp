// The pixel operations of the render order that are not filters: exact flips and quarter turns,
// crops and moves of the extent, affine resampling (straightening), the colour-cube lookup in
// sRGB encoding and Lanczos scaling. Plain functions over `Image`, parallel on the shared pool.
//
// Coordinates are the image's own: y up, one unit per pixel, a pixel (i, j) of the extent covers
// [x + i, x + i + 1) × [y + j, y + j + 1) and is sampled at its centre. Operations that have "no
// output" (an empty source, a degenerate transform, a non-positive scale) return an empty image,
// and callers keep the image they had.
#pragma once

#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"
#include "Platform/LuminancePlane.hpp"

#include <functional>

namespace kestrune::imageops {

// ---- Exact operations (no resampling) -------------------------------------------------------

/// Mirrors the columns within the extent (x ↦ 2·minX + width − x); on an image at the origin that
/// is x ↦ width − x. The extent stays.
Image flippedHorizontally(const Image& source);
/// Mirrors the rows within the extent (y ↦ 2·minY + height − y). The extent stays.
Image flippedVertically(const Image& source);
/// Rotates by `quarterTurns` × 90° counter-clockwise (as the picture is seen, y up; negative
/// turns go clockwise) about the coordinate origin, exactly as transforming by
/// `AffineTransform::rotation(quarterTurns × π / 2)`: one turn maps the extent (x, y, w, h) to
/// (−y − h, x, h, w). Any count is taken modulo 4; 0 returns a copy.
Image rotatedQuarterTurns(const Image& source, int quarterTurns);
/// Applies an EXIF orientation (1...8) to pixels stored as the file stores them, giving the
/// picture as it is meant to be seen (6: turned a quarter clockwise, 8: counter-clockwise; 5 and
/// 7 swap width and height too). The result has its origin at (0, 0); other values act as 1.
Image oriented(const Image& source, int exifOrientation);

/// The part of `source` inside `rect` (intersected with the extent); the result keeps its place
/// (its extent is that intersection). No overlap gives an empty image.
Image cropped(const Image& source, const IntRect& rect);
/// The same; when `rect` covers the whole extent the source's pixels are moved, not copied.
Image cropped(Image&& source, const IntRect& rect);

/// Moves the extent by (dx, dy) without touching the pixels.
inline Image translated(Image image, int dx, int dy)
{
    image.setOrigin(image.extent().x + dx, image.extent().y + dy);
    return image;
}
/// Moves the extent so that it starts at (0, 0).
inline Image movedToOrigin(Image image)
{
    image.setOrigin(0, 0);
    return image;
}

/// The source extended without bound by repeating its edge pixels, read over `region`: pixels of
/// `region` outside the extent take the nearest edge pixel. The result's extent is `region`.
Image extendedByEdges(const Image& source, const IntRect& region);

// ---- Affine resampling -----------------------------------------------------------------------

enum class Edge {
    clamp,       ///< the source extended by its edge pixels without bound
    transparent, ///< nothing (0, 0, 0, 0) outside the extent
};

enum class Sampling {
    bilinear, ///< 2 × 2 taps
    bicubic,  ///< 4 × 4 taps, Catmull-Rom (interpolating: whole-pixel moves are exact)
};

/// The smallest integer rectangle that holds the transformed extent (the platform's extent of a
/// transformed image; a corner within 0.000001 of a whole pixel counts as on it); empty for an
/// empty extent or a non-finite result.
IntRect transformedExtent(const IntRect& extent, const AffineTransform& transform);

/// `source` transformed by `transform` (source coordinates → output coordinates, y up), sampled at
/// the pixel centres of `outputExtent`. Interpolation has no anti-aliasing filter: use it for
/// turns, small scales and moves; shrink with `lanczosScaled`. A transform that cannot be inverted
/// or an empty output extent gives an empty image.
Image resampleAffine(const Image& source, const AffineTransform& transform, const IntRect& outputExtent,
                     Edge edge = Edge::clamp, Sampling sampling = Sampling::bicubic);
/// The same over `transformedExtent(source.extent(), transform)`.
Image resampleAffine(const Image& source, const AffineTransform& transform, Edge edge = Edge::transparent,
                     Sampling sampling = Sampling::bicubic);

/// The largest scale at which a rectangle of the picture's own aspect ratio fits inside the
/// picture of size (width, height) turned by `degrees`: 1 when |degrees| × π / 180 ≤ 0.000001,
/// else min(w / (w·cos α + h·sin α), h / (h·cos α + w·sin α)) with α = |degrees| in radians.
double straightenScale(double width, double height, double degrees);

/// Straightening of a picture of size (width, height) whose extent starts at (0, 0): the transform
/// that rotates it about its centre c = (w / 2, h / 2) by −degrees (a positive angle turns the
/// picture clockwise) and then moves the centred rectangle of size (k·w, k·h), k =
/// `straightenScale`, so that its origin c − (k·w, k·h) / 2 lands on (0, 0). Pass it to
/// `resampleAffine` with `Edge::clamp` and an output extent inside (0, 0, k·w, k·h); a crop of
/// the straightened picture can be resampled directly by passing the crop rectangle.
AffineTransform straightenTransform(double width, double height, double degrees);

/// The whole straightened picture: `resampleAffine` of `source` (moved to the origin) with
/// `straightenTransform`, edge-clamped and bicubic, over (0, 0, round(k·w), round(k·h)), each
/// side at least 1 pixel, halves rounded away from zero. Its pixel grid starts at the rotated
/// rectangle's origin, as the transform's does.
Image straightened(const Image& source, double degrees);

// ---- Colour cube -----------------------------------------------------------------------------

/// A colour cube in sRGB encoding: `size`³ entries of 4 floats (red, green, blue, alpha), red
/// index fastest, then green, then blue. Entries may hold any values.
struct ColorCube {
    const float* data = nullptr;
    int size = 0;
};

/// Looks every pixel up in the cube, in place: the linear colour (unpremultiplied) is encoded with
/// the extended sRGB curve, clamped to [0, 1] (no extrapolation), looked up trilinearly, decoded
/// back to linear with the extended curve and premultiplied again. Alpha stays; the cube's fourth
/// component is not used. Throws `std::invalid_argument` for a cube smaller than 2 or without data.
void applyColorCube(Image& image, const ColorCube& cube, LuminancePlane* result = nullptr);
/// The same into a new image. Either fills `result`, when given, with the luminance of the
/// looked-up picture on the way.
Image colorCubeApplied(const Image& source, const ColorCube& cube, LuminancePlane* result = nullptr);

/// What a lookup in any cube of `size` points a side works out from a picture alone (each
/// pixel's place in the cube and its alpha), so that lookups of one picture in many cubes of that
/// size, as while a colour slider is dragged, do it once.
struct ColorCubeInput {
    Image places;
    int size = 0;
};
/// The places of `source`'s pixels in a cube of `size` points a side (at least 2, else throws
/// `std::invalid_argument`).
ColorCubeInput colorCubeInput(const Image& source, int size);
/// `colorCubeApplied(source, cube)` of the picture the input was made from, to the bit. Throws
/// `std::invalid_argument` for a cube smaller than 2, without data or of another size.
Image colorCubeApplied(const ColorCubeInput& input, const ColorCube& cube, LuminancePlane* result = nullptr);

// ---- Lanczos scaling -------------------------------------------------------------------------

/// Separable Lanczos-3 resampling (edge-clamped; the kernel widens by 1 / scale when shrinking, so
/// it filters rather than aliases): the source scaled by (scaleX, scaleY) about the coordinate
/// origin and then moved by (offsetX, offsetY), sampled at the pixel centres of `outputExtent`.
/// Non-positive or non-finite scales, or an empty source or output, give an empty image.
Image lanczosResampled(const Image& source, double scaleX, double scaleY, double offsetX, double offsetY,
                       const IntRect& outputExtent);

/// The Lanczos scale transform: horizontal scale `scale` × `aspectRatio`, vertical scale `scale`,
/// about the coordinate origin; the output extent is the scaled extent grown outward to whole
/// pixels (a side within 0.0001 pixel of a whole number counts as that number), each side at
/// least 1 pixel. Pixels of the grown border take the clamped edge of the source.
Image lanczosScaled(const Image& source, double scale, double aspectRatio = 1.0);

/// The source's extent stretched onto (0, 0, width, height) with Lanczos-3: the high-quality
/// resize for thumbnails and scale-after-decode.
Image lanczosResized(const Image& source, int width, int height);

/// A picture of `width` × `height` pixels read a row at a time: `read(row, out)` writes memory
/// row `row` (0 = top) as RGBA floats to `out`. It is called from several threads at once, for
/// each row once or (where two workers' bands meet) a few times.
struct RowSource {
    int width = 0;
    int height = 0;
    std::function<void(int row, float* out)> read;
};

/// `lanczosResized` of a picture at the origin that is never held whole: for reductions straight
/// from a decoder's own buffer.
Image lanczosResized(const RowSource& source, int width, int height);

} // namespace kestrune::imageops
