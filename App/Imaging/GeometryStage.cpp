// Flips, quarter turns, straightening and the crop, in that fixed order.
#include "Imaging/GeometryStage.hpp"

#include "Platform/ImageOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace kestrune::GeometryStage {

namespace {

const Rect wholeFrame{0, 0, 1, 1};

int turnsModulo4(std::int64_t quarterTurns)
{
    return static_cast<int>(((quarterTurns % 4) + 4) % 4);
}

// The straightening angle the stage uses: the stored one within the range the straighten control
// offers (a stored recipe may hold anything), and none for a value that is not finite, so that no
// angle reaches the trigonometry as an infinity or a NaN and no size becomes one.
constexpr double maxStraighten = 45;

double straightenAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return 0;
    return std::clamp(degrees, -maxStraighten, maxStraighten);
}

bool straightens(double degrees)
{
    return straightenAngle(degrees) != 0;
}

// Rounds to the nearest whole number, halves away from zero, kept inside a range that every
// pixel rectangle of a real picture fits in, so the integer conversion is always defined.
std::int64_t roundedPixel(double value)
{
    constexpr double limit = 1 << 30;
    return static_cast<std::int64_t>(std::round(std::clamp(value, -limit, limit)));
}

// The exact flips and turn of steps 3 to 5 as one transform from the picture's coordinates
// (extent at the origin, `width` × `height`) to the turned picture's, which again starts at the
// origin; `turnedWidth` and `turnedHeight` receive its size.
AffineTransform orientation(const Geometry& geometry, double width, double height, double& turnedWidth,
                            double& turnedHeight)
{
    AffineTransform t;
    if (geometry.flipHorizontal)
        t = t.concatenating({-1, 0, 0, 1, width, 0});
    if (geometry.flipVertical)
        t = t.concatenating({1, 0, 0, -1, 0, height});
    turnedWidth = width;
    turnedHeight = height;
    switch (turnsModulo4(geometry.quarterTurns)) {
    case 1: // clockwise: (x, y) ↦ (y, w − x)
        t = t.concatenating({0, -1, 1, 0, 0, width});
        std::swap(turnedWidth, turnedHeight);
        break;
    case 2: // (x, y) ↦ (w − x, h − y)
        t = t.concatenating({-1, 0, 0, -1, width, height});
        break;
    case 3: // counter-clockwise: (x, y) ↦ (h − y, x)
        t = t.concatenating({0, 1, -1, 0, height, 0});
        std::swap(turnedWidth, turnedHeight);
        break;
    default:
        break;
    }
    return t;
}

int straightenedSide(double k, double side)
{
    return static_cast<int>(std::max<std::int64_t>(1, roundedPixel(k * side)));
}

// Every non-identity geometry, reading `source` only.
Image framed(const Geometry& geometry, const Image& source)
{
    if (source.isEmpty())
        return imageops::movedToOrigin(source);
    const double w = source.width(), h = source.height();
    if (straightens(geometry.straighten)) {
        double tw = 0, th = 0;
        const AffineTransform turn = orientation(geometry, w, h, tw, th);
        const double angle = straightenAngle(geometry.straighten);
        const double k = imageops::straightenScale(tw, th, angle);
        const int sw = straightenedSide(k, tw), sh = straightenedSide(k, th);
        const IntRect region = cropRect(geometry.crop, sw, sh).value_or(IntRect{0, 0, sw, sh});
        const AffineTransform transform = AffineTransform::translation(-source.extent().x, -source.extent().y)
                                              .concatenating(turn)
                                              .concatenating(imageops::straightenTransform(tw, th, angle));
        Image result = imageops::resampleAffine(source, transform, region, imageops::Edge::clamp,
                                                imageops::Sampling::bicubic);
        return imageops::movedToOrigin(std::move(result));
    }

    const int turns = turnsModulo4(geometry.quarterTurns);
    const bool exactCopy = geometry.flipHorizontal || geometry.flipVertical || turns != 0;
    Image current;
    const Image* picture = &source;
    if (exactCopy) {
        current = imageops::movedToOrigin(source);
        if (geometry.flipHorizontal)
            current = imageops::flippedHorizontally(current);
        if (geometry.flipVertical)
            current = imageops::flippedVertically(current);
        if (turns != 0)
            current = imageops::movedToOrigin(imageops::rotatedQuarterTurns(current, -turns));
        picture = &current;
    }
    const auto rect = cropRect(geometry.crop, picture->width(), picture->height());
    if (rect) {
        const IntRect inSource{rect->x + picture->extent().x, rect->y + picture->extent().y, rect->width, rect->height};
        return imageops::movedToOrigin(imageops::cropped(*picture, inSource));
    }
    if (exactCopy)
        return current;
    return imageops::movedToOrigin(source);
}

} // namespace

bool isIdentity(const Geometry& geometry)
{
    return geometry.crop == wholeFrame && geometry.straighten == 0 && turnsModulo4(geometry.quarterTurns) == 0 &&
           !geometry.flipHorizontal && !geometry.flipVertical;
}

Image apply(const Geometry& geometry, const Image& image)
{
    if (isIdentity(geometry))
        return image;
    return framed(geometry, image);
}

Image apply(const Geometry& geometry, Image&& image)
{
    if (isIdentity(geometry))
        return std::move(image);
    // Only a crop that is skipped, with nothing else to do, leaves the pixels as they are.
    if (!straightens(geometry.straighten) && !geometry.flipHorizontal && !geometry.flipVertical &&
        turnsModulo4(geometry.quarterTurns) == 0 && !cropRect(geometry.crop, image.width(), image.height()))
        return imageops::movedToOrigin(std::move(image));
    return framed(geometry, image);
}

Size straightenedSize(const Size& size, const Geometry& geometry)
{
    double w = size.width, h = size.height;
    if (turnsModulo4(geometry.quarterTurns) % 2 == 1)
        std::swap(w, h);
    const double alpha = std::abs(straightenAngle(geometry.straighten)) * std::numbers::pi / 180;
    double k = 1;
    if (!(alpha <= 0.000001))
        k = std::min(w / (w * std::cos(alpha) + h * std::sin(alpha)), h / (h * std::cos(alpha) + w * std::sin(alpha)));
    return {k * w, k * h};
}

double decodeSize(double target, const Size& full, const Geometry& geometry)
{
    const double cw = geometry.crop.width(), ch = geometry.crop.height();
    if (full.width > 0 && full.height > 0) {
        const Size s = straightenedSize(full, geometry);
        const double m = std::max(cw * s.width, ch * s.height);
        return std::ceil(target * std::max(full.width, full.height) / std::max(1.0, m)) + 2;
    }
    return target / std::max(0.1, std::min(cw, ch)) * 1.5;
}

std::optional<IntRect> cropRect(const Rect& crop, int width, int height)
{
    const Rect c = crop.standardized();
    if (c == wholeFrame)
        return std::nullopt;
    if (!std::isfinite(c.minX()) || !std::isfinite(c.minY()) || !std::isfinite(c.maxX()) || !std::isfinite(c.maxY()))
        return std::nullopt;
    const double W = width, H = height;
    const std::int64_t x0 = roundedPixel(W * c.minX()), y0 = roundedPixel(H * (1 - c.maxY()));
    const std::int64_t x1 = roundedPixel(W * c.maxX()), y1 = roundedPixel(H * (1 - c.minY()));
    const std::int64_t rw = std::max<std::int64_t>(1, x1 - x0), rh = std::max<std::int64_t>(1, y1 - y0);
    const std::int64_t left = std::max<std::int64_t>(x0, 0), bottom = std::max<std::int64_t>(y0, 0);
    const std::int64_t right = std::min<std::int64_t>(x0 + rw, width), top = std::min<std::int64_t>(y0 + rh, height);
    if (right <= left || top <= bottom)
        return std::nullopt; // wholly outside: skipped rather than an empty picture
    return IntRect{static_cast<int>(left), static_cast<int>(bottom), static_cast<int>(right - left),
                   static_cast<int>(top - bottom)};
}

} // namespace kestrune::GeometryStage
