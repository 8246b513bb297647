// The effect chains of the render order: dehaze (step 3), clarity (step 6), vignette (step 9) and
// grain (step 10). Each takes a picture in the linear working space and an amount already divided
// by 100, and returns a picture with exactly the input's extent.
//
// Sizes: `longEdge` is L, the long edge of the framed picture at the current render size, so
// dehaze and clarity look the same at every render size; `pixelScale` is s, decoded pixels per
// original pixel, so grain keeps its size in pixels of the original.
#pragma once

#include "Platform/Image.hpp"
#include "Platform/LuminancePlane.hpp"

#include <memory>

namespace kestrune::Effects {

/// The linear working-space value of the haze colour, the sRGB grey 0.92 (about 0.828).
float hazeGrey();

/// Dehaze by `amount` (−1...1; larger values act as 1). Negative amounts dissolve toward a flat
/// haze of the sRGB grey 0.92 by −0.45 × amount. Non-negative amounts remove haze by the
/// dark-channel prior with air light A = 0.92: D = the dark channel min(r, g, b) eroded over a
/// window of radius r = max(2, 0.006 × L) and blurred with sigma 1.5 × r; the transmission is
/// t = clamp(1 − ω × D / A, 0.25, 1) with ω = min(amount, 1) × 0.85; the result is
/// (I − A) / t + A per colour channel.
Image dehaze(const Image& image, double amount, double longEdge);

/// Clarity by `amount`. Positive: unsharp mask of radius max(3, 0.012 × L) and intensity
/// 0.65 × amount. Otherwise a dissolve toward the Gaussian blur of sigma max(1, 0.003 × L) by
/// min(1, −0.6 × amount): a soft glow. `result`, when given, holds the luminance of the output
/// afterwards if the unsharp mask made it on the way (a positive amount), else nothing.
Image clarity(const Image& image, double amount, double longEdge, LuminancePlane* result = nullptr);

/// Vignette by `amount`: centred on the extent, radius 0.31 × its diagonal, intensity
/// 0.9 × amount, falloff 0.55. Positive amounts darken the corners, negative ones lighten them.
Image vignette(const Image& image, double amount);

/// Film grain by `amount` (0...1) for pixel scale s. The noise field is a pure function of the
/// picture's coordinates: one noise cell covers g × g pixels with g = max(1, 1.6 × s), i.e. 1.6
/// pixels of the original whenever s ≥ 0.625, so every render of the same framing, at preview or
/// export size, sees the same grain. Each channel becomes 0.5 + k × (n − 0.5), k = 0.22 × amount,
/// blurred with sigma 0.35 × g and soft-light blended over the picture (0.5 leaves it unchanged).
Image grain(const Image& image, double amount, double pixelScale);

/// `grain(vignette(image, vignetteAmount), grainAmount, pixelScale)` with the same values, in one
/// pass over the picture instead of two: for a render that has both.
Image vignetteThenGrain(const Image& image, double vignetteAmount, double grainAmount, double pixelScale);

/// The red channel of the platform's random noise field scaled by `scale` about the origin
/// (`filters::randomNoise`), over `extent` as one plane of floats, rows top first.
std::unique_ptr<float[]> noisePlane(const IntRect& extent, double scale);

} // namespace kestrune::Effects
