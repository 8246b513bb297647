// The image filters of the render pipeline: blurs, morphology, colour arithmetic, blends, noise,
// the guided filter and the area average, as plain functions over `Image` (RGBA float32, linear
// extended-range sRGB). Each returns its result and never changes an input passed by reference.
//
// Common rules, unless a function says otherwise:
// - The result has exactly the input's extent (same size and origin). Neighbourhood filters read
//   beyond the extent by repeating the edge pixels (clamp-to-edge), which is what every caller of
//   the render order asks for ("extend by its edge pixels, filter, crop to the extent"); so a
//   caller never needs to grow or crop around them.
// - Radii and sigmas are in pixels of the image passed in.
// - Blurs and the minimum filter cost O(1) per pixel whatever the radius; all filters run in
//   parallel over rows or column strips on the shared thread pool, with scratch buffers per call.
// - Colour arithmetic works on the stored values (for the opaque pictures of the render order
//   premultiplied and straight colour are the same); alpha is kept unless a function says so.
// - Two-image operations take images of equal extent (else std::invalid_argument).
// - Per-pixel filters also take an rvalue image (`std::move(picture)`) and then write the result
//   into its buffer instead of a new one, which saves the allocation and first touch of a whole
//   picture in chains of filters.
#pragma once

#include "Platform/Image.hpp"
#include "Platform/LuminancePlane.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune::filters {

using Vec4 = std::array<float, 4>;

// MARK: Blurs

/// Gaussian blur of standard deviation `sigma` (the "radius" of a Gaussian blur is its sigma),
/// all four channels. Three passes of an extended box filter in each direction (Gwosdek et al.
/// 2011): a box of half-width r plus fractional end weights, sized so that each pass has variance
/// sigma² / 3 exactly; the cascade's variance is therefore exactly sigma², its shape a smooth bell
/// whose peak lies about 6 % per axis below the Gaussian's. sigma ≤ 0 returns a copy.
Image gaussianBlur(const Image& image, double sigma);

/// The blocks of columns in which `gaussianBlurColumns` hands its result over.
constexpr int columnBlockPixels = 8;

/// `gaussianBlur(image, sigma)` handed over in blocks of columns instead of stored, for a caller
/// that needs the blurred picture only once, pixel by pixel: `sink(x, count, block)` receives
/// pixels x ... x + count − 1 (count ≤ columnBlockPixels) of every row, row r of the block at
/// block + 4 · columnBlockPixels · r (RGBA, rows top first), each block once, on pool threads, in
/// no particular order. The values are those of `gaussianBlur`. `buffer` (an image of the same
/// size) holds the row passes; its contents are unspecified afterwards. A block is read from
/// `buffer` whole before it is handed over, so the sink may write that block's own pixels there.
void gaussianBlurColumns(const Image& image, double sigma, Image& buffer,
                         const std::function<void(int, int, const float*)>& sink);

/// Mean over the (2·radius + 1)² square around each pixel (box filter), all four channels.
Image boxBlur(const Image& image, int radius);

/// Unsharp mask: out = I + intensity × (I − G_radius(I)) on red, green and blue, alpha kept, with
/// G_radius the Gaussian blur whose sigma is `radius` pixels. `result`, when given, is filled with
/// the luminance of the output on the way.
Image unsharpMask(const Image& image, double radius, double intensity, LuminancePlane* result = nullptr);

/// Luminance sharpening: Y = Rec. 709 luminance of the linear colour; each of red, green and blue
/// gains sharpness × (Y − G_radius(Y)), so only the luminance detail is raised and colours keep
/// their chroma; `radius` is the sigma of the Gaussian, in pixels. When `luminance` holds Y of
/// `image` it is taken (and used up) instead of being worked out.
Image sharpenLuminance(const Image& image, double sharpness, double radius, LuminancePlane* luminance = nullptr);

/// Edge-aware noise reduction with a noise threshold `noiseLevel` (in linear luminance units) and
/// an edge `sharpness`. B = Gaussian blur of sigma 1 pixel; d = Y(I) − Y(B), the pixel's luminance
/// detail; m = clamp((|d| − noiseLevel) / noiseLevel, 0, 1). out = B + (I − B) × m × (1 + sharpness):
/// detail below the threshold is noise and blurred away, detail above twice the threshold is an
/// edge and sharpened like an unsharp mask of amount `sharpness`, with a smooth change between.
/// noiseLevel ≤ 0 leaves the blur out (only edges are sharpened).
Image noiseReduction(const Image& image, double noiseLevel, double sharpness);

/// Shadow and highlight adjustment by local tone mapping. `highlightAmount` runs 0...1 (1 = no
/// change, lower values pull highlights down), `shadowAmount` −1...1 (0 = no change, positive lifts
/// shadows, negative deepens them), `radius` is the sigma, in pixels, of the Gaussian that gives
/// the local base luminance Yb (0 = the pixel's own luminance). With e = sRGB-encoded Yb:
///   shadow weight sW = 1 − smoothstep(0, 0.5, e), highlight weight hW = smoothstep(0.5, 1, e);
///   shadow gain = lin(e^(2^(−shadowAmount·sW))) / lin(e), limited to 0.25...4 (1 where e ≈ 0);
///   highlight gain = 1 − (1 − highlightAmount) × hW × 0.5;
/// red, green and blue are multiplied by the product of the two gains, so local contrast and colour
/// ratios are kept. Both amounts neutral returns a copy. When `luminance` holds the luminance of
/// `image` it is taken (and used up) instead of being worked out; `result`, when given (it may be
/// the same plane), is filled with the luminance of the output on the way.
Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount, double radius,
                            LuminancePlane* luminance = nullptr, LuminancePlane* result = nullptr);

// MARK: Morphology

/// min(r, g, b) in each of the three colour channels; alpha kept.
Image minimumComponent(const Image& image);
Image minimumComponent(Image&& image);

/// Morphological minimum (erosion) of each channel over the square of half-width
/// k = round(radius) around each pixel, i.e. a (2k + 1)² window; van Herk/Gil-Werman in each
/// direction, about three comparisons per pixel whatever the radius. radius < 0.5 returns a copy.
Image morphologyMinimum(const Image& image, double radius);

// MARK: Single-channel planes

/// The Gaussian blur and the morphological minimum above, in place on one plane of width ×
/// height floats (rows top first, clamp-to-edge), for masks and dark channels whose channels
/// would all hold the same value: a quarter of the work of the four-channel forms.
void gaussianBlurPlane(float* plane, int width, int height, double sigma);
void morphologyMinimumPlane(float* plane, int width, int height, double radius);

// MARK: Colour arithmetic

/// Colour matrix: out.r = r·R, out.g = g·G, out.b = b·B, out.a = a·A (dot products with the
/// pixel (r, g, b, a)), each plus its component of `bias`.
Image colorMatrix(const Image& image, const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                  const Vec4& bias);
Image colorMatrix(Image&& image, const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                  const Vec4& bias);

/// Each component limited to [minimum, maximum] of its channel (alpha too).
Image colorClamp(const Image& image, const Vec4& minimum, const Vec4& maximum);
Image colorClamp(Image&& image, const Vec4& minimum, const Vec4& maximum);

/// Divide blend: out = background / input per colour channel (a zero divisor leaves the
/// background value); alpha is the background's.
Image divideBlend(const Image& input, const Image& background);
Image divideBlend(const Image& input, Image&& background);

/// Dissolve: out = input × (1 − t) + target × t in every channel, t = time limited to 0...1.
Image dissolve(const Image& input, const Image& target, double time);
Image dissolve(Image&& input, const Image& target, double time);

/// Soft-light blend of `input` over `background` (the W3C compositing formula, per colour channel):
/// s ≤ 0.5: b − (1 − 2s)·b·(1 − b); s > 0.5: b + (2s − 1)·(D(b) − b) with D(b) = ((16b − 12)b + 4)b
/// for b ≤ 0.25 and √b above. s = 0.5 leaves b unchanged; alpha is the background's.
Image softLightBlend(const Image& input, const Image& background);
Image softLightBlend(const Image& input, Image&& background);

/// The sRGB transfer curve applied to red, green and blue (extended range: mirrored below 0,
/// continued above 1); alpha kept.
Image linearToSRGBToneCurve(const Image& image);
Image linearToSRGBToneCurve(Image&& image);

/// Vignette around `centreX, centreY` (image coordinates, y up, pixel centres at +0.5): with
/// d = distance / radius and t = smoothstep(1 − falloff, 1 + falloff, d), red, green and blue are
/// multiplied by max(0, 1 − intensity × t). Positive intensity darkens the periphery, negative
/// lightens it; inside (1 − falloff) × radius nothing changes. falloff is limited to 0.001...1.
Image vignetteEffect(const Image& image, double centreX, double centreY, double radius, double intensity,
                     double falloff);
Image vignetteEffect(Image&& image, double centreX, double centreY, double radius, double intensity, double falloff);
/// Row `row` (memory row, top first) of `vignetteEffect(image, ...)` written to `out` (4 × width
/// floats), with the same values: for a caller that combines the vignette with a later step in one
/// pass over the picture.
void vignetteRow(const Image& image, int row, float* out, double centreX, double centreY, double radius,
                 double intensity, double falloff);

// MARK: Noise

/// Uniform noise in 0...1, independent in each of the four channels, over `extent`. The value of
/// lattice cell (i, j) is a hash of (i, j, seed) alone, so any region of the unbounded noise field
/// renders identically whatever extent, tiling or thread split asks for it. With `scale` s > 0
/// the field is scaled by s about the origin: the pixel whose centre is (x + 0.5, y + 0.5) samples
/// the lattice bilinearly at ((x + 0.5) / s − 0.5, (y + 0.5) / s − 0.5), so one cell covers
/// s × s pixels; s = 1 gives exactly one cell value per pixel. The field has no edges: a caller
/// that blurs it (grain) renders it over its extent grown by about 3 sigma and crops afterwards
/// (`cropped`), so the blur sees real noise at the border rather than repeated edge pixels.
Image randomNoise(const IntRect& extent, std::uint32_t seed = 0, double scale = 1.0);

/// The noise value of lattice cell (i, j) in channel c (0...3): a pure function, in [0, 1).
float noiseValue(std::int64_t i, std::int64_t j, int channel, std::uint32_t seed = 0);

/// `noiseValue` of the cells (i0 + x, jTop − row) for x in [0, width) and row in [0, height), in
/// `out` rows first (row 0 is lattice row jTop): the same values, each part of the hash that
/// depends on the column alone worked out once per column.
void noiseLattice(std::int64_t i0, std::int64_t jTop, int width, int height, int channel, float* out,
                  std::uint32_t seed = 0);

// MARK: Guided filter, resampling and statistics

/// Guided filter (He, Sun and Tang) of `input` by `guide` with window radius `radius` (the window is
/// (2·radius + 1)² pixels, clamp-to-edge means) and regulariser `epsilon`, using the colour guide:
/// per window a = (Σ + ε·U)⁻¹ · cov(I, p), b = mean(p) − a · mean(I), and q = mean(a) · I + mean(b).
/// Each channel of the input is filtered (channels equal to an earlier one are computed once).
/// When the input is smaller than the guide (the mask is reduced before filtering), the guide is
/// reduced to the input's size by area averaging, the coefficients are computed there — so
/// `radius` is measured in pixels of the input — and mean(a), mean(b) are scaled up bilinearly
/// and applied to the full guide (the fast guided filter). The input is taken to cover the
/// guide's extent; the result has the guide's extent.
Image guidedFilter(const Image& input, const Image& guide, int radius, double epsilon);
/// The same, writing the result into the guide's buffer (a full-size picture less at once).
Image guidedFilter(const Image& input, Image&& guide, int radius, double epsilon);

/// The first half of the guided filter for a one-channel input: `input` is a plane of the guide's
/// width × height floats (rows top first) and `guide` its colour guide at the same size. Returns,
/// per pixel, the box means (mean a_r, mean a_g, mean a_b, mean b) of the coefficients, so that the
/// filtered value at a guide colour I is mean(a) · I + mean(b) — the same arithmetic as
/// `guidedFilter` on an input whose colour channels hold the plane. A flat input filters to itself:
/// then the result is empty and `constant` holds its value.
Image guidedFilterCoefficients(const float* input, const Image& guide, int radius, double epsilon, float& constant);

/// The box means of a guide's colours and of their products, the part of the coefficients that
/// depends on the guide alone, with the size and radius they were made for.
struct GuideMeans {
    int width = 0;
    int height = 0;
    int radius = -1;
    std::vector<Image> planes;
    bool holds() const { return !planes.empty(); }
};

/// The same, the guide's box means taken from `means` when it holds them for this size and radius
/// (the caller makes sure it is the same guide), else worked out and kept there: several inputs
/// filtered against one guide. The values are those of the form above.
Image guidedFilterCoefficients(const float* input, const Image& guide, int radius, double epsilon, float& constant,
                               GuideMeans& means);

/// One row of `pixels` RGBA pixels with the sRGB transfer curve on red, green and blue (the values
/// of `colorspace::encodeSRGB`), alpha copied: `linearToSRGBToneCurve` for a row into `out`.
void toneCurveRow(const float* in, float* out, int pixels);

/// `resampled(linearToSRGBToneCurve(image), width, height)` (origin 0, 0) without the tone-curved
/// picture at full size: the guide of a guided filter reduced to its input's size.
Image resampledToneCurve(const Image& image, int width, int height);

/// `downsampled` for one plane of extent.width × extent.height floats (rows top first); `result`
/// receives the reduced extent, and the reduced plane's floats are the first ones of the returned
/// image's `data()` (an image buffer, so that it is recycled). factor ≥ 1 returns a copy.
Image downsampledPlane(const float* plane, const IntRect& extent, double factor, IntRect& result);

/// Area-averaging resample of the whole image to width × height pixels (each output pixel is the
/// mean of the source area it covers, fractional coverage weighted): the high-quality reduction.
/// The result's origin is `originX, originY`.
Image resampled(const Image& image, int width, int height, int originX = 0, int originY = 0);

/// Reduction by a factor f (0 < f ≤ 1) in both directions about the origin: the result covers
/// the extent scaled by f and rounded outward to whole pixels (floor of the minimum, ceiling of the
/// maximum), each pixel the area average of what it covers. f ≥ 1 returns a copy.
Image downsampled(const Image& image, double factor);

/// The mean of every channel over `rect` ∩ the extent (in double precision); zero when empty.
std::array<double, 4> areaAverage(const Image& image, const IntRect& rect);

/// The part of the image inside `rect` (y up, image coordinates) as its own image with that
/// origin; an empty image when they do not meet.
Image cropped(const Image& image, const IntRect& rect);

} // namespace kestrune::filters
