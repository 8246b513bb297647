// The colour highlight of the render order (step 8): a match kernel turns the picture into a soft
// membership mask of the picked colour, the mask is refined to follow the picture's edges with a
// guided filter, and a blend kernel lifts the matching parts and mutes the others. The kernels run
// per pixel on the CPU, in parallel over rows, with the arithmetic of the colour engine's
// `ColorHighlight` (OKLab matching by hue, chroma and lightness; lift and dim; gamut fit).
#pragma once

#include "Ardenhue/ColorHighlight.hpp"
#include "Platform/Filters.hpp"
#include "Platform/Image.hpp"

#include <stop_token>
#include <vector>

namespace kestrune::HighlightKernel {

/// What the refined highlight works out from the picture alone: the OKLab colours of its softened
/// copy, the guide of the guided filter and the guide's box means, with the sizes they were made
/// for. A caller that
/// renders the same picture again with another colour or other amounts (a drag on the colour
/// wheel) passes it back, so that the picture is neither softened nor converted again.
struct PictureWork {
    double sigma = 0;
    double longEdge = 0;
    int width = 0;
    int height = 0;
    std::vector<float> L, A, B;
    Image guide;
    filters::GuideMeans guideMeans;
    bool holds() const { return !L.empty(); }
};

/// The colour highlight of `image` for a render whose framed long edge is `longEdge` pixels. Both
/// amounts ≤ 0 return the picture unchanged. The match runs on a copy softened with a Gaussian of
/// sigma max(0.4, 0.0012 × L) (0.0003 × L unrefined); with `refined` the mask then follows the
/// picture's edges. The render engine always passes refined = true. A refined highlight whose
/// `stop` is asked for stops between its stages and gives an empty image.
Image apply(const ardenhue::ColorHighlight& setting, const Image& image, double longEdge, bool refined = true,
            const std::stop_token& stop = {});
/// The same, refined, with the picture's own work taken from `work` when it holds that of a picture
/// of this size and long edge (the caller makes sure it is the same picture), else worked out and
/// kept there. The pixels are those of `apply`; a stopped highlight leaves `work` usable.
Image apply(const ardenhue::ColorHighlight& setting, const Image& image, double longEdge, PictureWork& work,
            const std::stop_token& stop = {});

/// Works out `work` for `image` at the framed long edge `longEdge` ahead of any highlight, as the
/// first refined `apply` with `work` would, but for the guide's box means, which that `apply` adds
/// (nothing when `work` already holds that of a picture of this size and long edge): a later
/// `apply` with it then starts from it, with the same pixels.
void prepare(const Image& image, double longEdge, PictureWork& work);

/// The match kernel over the whole picture: each pixel becomes (w, w, w, 1), w the membership of
/// its colour in the picked colour `pick` (OKLab) under `limits`.
Image match(const Image& picture, ardenhue::Float3 pick, const ardenhue::ColorHighlight::Limits& limits);

/// The match weight of one OKLab colour against the OKLab pick.
float matchWeight(ardenhue::Float3 lab, ardenhue::Float3 pick, const ardenhue::ColorHighlight::Limits& limits);

/// The blend kernel: each pixel of `picture` lifted by `highlight` and dimmed by `dim` (the
/// amounts divided by 100) in proportion to the red channel of `mask` (limited to 0...1), with
/// the gamut fit that never cuts chroma below the pixel's own; alpha is the picture's.
Image blend(const Image& picture, const Image& mask, float highlight, float dim);

/// The factor by which the mask is reduced before the guided filter: at most 1400 pixels on its
/// long edge (1 when L ≤ 1400 or L ≤ 1).
double maskReduction(double longEdge);

} // namespace kestrune::HighlightKernel
