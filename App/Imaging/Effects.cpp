// Dehaze, clarity, vignette and grain as chains of the platform filters.
#include "Imaging/Effects.hpp"

#include "Platform/Filters.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::Effects {

namespace {

constexpr float airLight = 0.92f;

// Calls body(row) for every memory row of an image of `height` rows, in parallel.
template <class Body>
void eachRow(int height, const Body& body)
{
    parallelForRanges(
        static_cast<std::size_t>(std::max(0, height)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                body(static_cast<int>(r));
        },
        8);
}

} // namespace

float hazeGrey() { return transfer::srgbToLinear(0.92f); }

Image dehaze(const Image& image, double amount, double longEdge)
{
    if (image.isEmpty())
        return image;
    if (amount < 0) {
        // Dissolve toward a flat grey (alpha 1) of the extent: in × (1 − t) + grey × t, written as
        // one colour matrix instead of a second whole picture.
        const float t = std::clamp(static_cast<float>(-0.45 * amount), 0.0f, 1.0f);
        const float keep = 1 - t;
        const float g = hazeGrey() * t;
        return filters::colorMatrix(image, {keep, 0, 0, 0}, {0, keep, 0, 0}, {0, 0, keep, 0}, {0, 0, 0, keep},
                                    {g, g, g, t});
    }

    // The dark channel, eroded over radius r (its edges repeated) and blurred with sigma 1.5 r.
    const float omega = static_cast<float>(std::min(amount, 1.0) * 0.85);
    const double r = std::max(2.0, 0.006 * longEdge);
    Image dark = filters::minimumComponent(image);
    dark = filters::morphologyMinimum(dark, r);
    dark = filters::gaussianBlur(dark, 1.5 * r);

    // Per pixel, in one pass over the picture:
    //   t = clamp(1 − ω / A × D, 0.25, 1)    (colour matrix, then colour clamp; alpha of t is 1)
    //   J = (I − A) / t + A                  (bias −A, divide blend, bias +A; the picture's alpha)
    const float slope = -omega / airLight;
    eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* d = dark.row(row);
        for (int x = 0; x < image.width(); ++x, in += 4, d += 4)
            for (int c = 0; c < 3; ++c) {
                const float t = std::clamp(d[c] * slope + 1.0f, 0.25f, 1.0f);
                d[c] = (in[c] - airLight) / t + airLight;
            }
        // Alpha: the picture's.
        d = dark.row(row);
        in = image.row(row);
        for (int x = 0; x < image.width(); ++x)
            d[4 * x + 3] = in[4 * x + 3];
    });
    return dark;
}

Image clarity(const Image& image, double amount, double longEdge)
{
    if (image.isEmpty())
        return image;
    if (amount > 0)
        return filters::unsharpMask(image, std::max(3.0, 0.012 * longEdge), 0.65 * amount);
    // A soft glow: dissolve toward the blur (its edges repeated), in × (1 − t) + blur × t.
    Image blur = filters::gaussianBlur(image, std::max(1.0, 0.003 * longEdge));
    const float t = std::clamp(static_cast<float>(-0.6 * amount), 0.0f, 1.0f);
    if (t >= 1)
        return blur;
    const float keep = 1 - t;
    eachRow(image.height(), [&](int row) {
        const float* in = image.row(row);
        float* b = blur.row(row);
        for (std::size_t i = 0; i < image.rowStride(); ++i)
            b[i] = in[i] * keep + b[i] * t;
    });
    return blur;
}

Image vignette(const Image& image, double amount)
{
    if (image.isEmpty())
        return image;
    const IntRect& e = image.extent();
    const double centreX = e.x + e.width / 2.0;
    const double centreY = e.y + e.height / 2.0;
    const double radius = 0.31 * std::hypot(static_cast<double>(e.width), static_cast<double>(e.height));
    return filters::vignetteEffect(image, centreX, centreY, radius, 0.9 * amount, 0.55);
}

Image grain(const Image& image, double amount, double pixelScale)
{
    if (image.isEmpty())
        return image;
    const double g = std::max(1.0, 1.6 * pixelScale);
    const float k = static_cast<float>(0.22 * amount);
    const double sigma = 0.35 * g;
    // The noise field has no edges: render it with a margin of over three sigma so that the blur
    // sees real noise at the border, then crop to the extent.
    const int margin = static_cast<int>(std::ceil(3 * sigma)) + 2;
    const IntRect& e = image.extent();
    const IntRect grown{e.x - margin, e.y - margin, e.width + 2 * margin, e.height + 2 * margin};
    Image noise = filters::randomNoise(grown, 0, g);
    const float bias = 0.5f - 0.5f * k;
    noise = filters::colorMatrix(std::move(noise), {k, 0, 0, 0}, {k, 0, 0, 0}, {k, 0, 0, 0}, {0, 0, 0, 1},
                                 {bias, bias, bias, 0});
    noise = filters::cropped(filters::gaussianBlur(noise, sigma), e);
    return filters::softLightBlend(noise, image);
}

} // namespace kestrune::Effects
