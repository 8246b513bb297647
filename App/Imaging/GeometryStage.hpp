// The geometry stage: a recipe's crop, straighten angle, quarter turns and flips turned into
// pixels and sizes. Step 1 of the render order; look previews and the learn sheet frame their
// pictures with it, and the thumbnail service and the exporter size their decodes with it.
//
// Images are y up, one unit per decoded pixel; every result starts at (0, 0). The crop is stored
// in unit coordinates with the origin at the top left, so its y values are mirrored (y ↦ 1 − y).
// Order: flips on the unturned picture, then quarter turns, then straightening, then the crop.
#pragma once

#include "Model/Geometry.hpp"
#include "Platform/Geometry.hpp"
#include "Platform/Image.hpp"

#include <optional>

namespace kestrune::GeometryStage {

/// True when the geometry changes nothing: crop (0, 0, 1, 1), no straightening, quarter turns a
/// multiple of 4 and no flip.
bool isIdentity(const Geometry& geometry);

/// The framed picture. The identity geometry returns the input untouched (not moved to the
/// origin); any other result has its origin at (0, 0). Straightening resamples once, edge-clamped
/// and bicubic, with the flips, turns and crop folded into the same transform; without it every
/// step is an exact pixel copy. A crop that lies wholly outside the picture is skipped.
Image apply(const Geometry& geometry, const Image& image);
/// The same; the identity geometry hands the very same pixels back, and a skipped crop after
/// nothing else moves them instead of copying.
Image apply(const Geometry& geometry, Image&& image);

/// Size of the picture after quarter turns and straightening (crop and flips not applied):
/// (k·w′, k·h′) with (w′, h′) the turned size and k the straightening scale. `apply` renders that
/// extent rounded to whole pixels (halves away from zero, at least one pixel a side).
Size straightenedSize(const Size& size, const Geometry& geometry);

/// The long edge, in pixels, at which to decode an original of oriented size `full` so that the
/// framed result reaches `target` pixels on its long edge: ceil(T × max(F) / max(1, m)) + 2 with
/// m the larger side of the crop of the straightened size; for an unknown full size (a side of
/// 0) the estimate T / max(0.1, min(crop sides)) × 1.5.
double decodeSize(double target, const Size& full, const Geometry& geometry);

/// The pixel rectangle that the crop selects in a picture of `width` × `height` pixels whose
/// extent starts at (0, 0): corners rounded to whole pixels (halves away from zero), each side at
/// least one pixel, intersected with the picture. Nothing when the crop is exactly the whole frame
/// (after standardising), holds a non-finite value, or lies wholly outside the picture.
std::optional<IntRect> cropRect(const Rect& crop, int width, int height);

} // namespace kestrune::GeometryStage
