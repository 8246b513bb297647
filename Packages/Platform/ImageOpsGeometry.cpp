// Exact flips, turns, orientation, crops, edge extension and affine resampling.
#include "Platform/ImageOps.hpp"

#include "Platform/ImageOpsSimd.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kestrune::imageops {

using detail::Float4;
using detail::load4;
using detail::splat;
using detail::store4;

namespace {

constexpr std::size_t pixelBytes = Image::channels * sizeof(float);

// A copy whose memory pixel (ox, oy) is the source's pixel (sx, sy) with (sx, sy) = (oy, ox) when
// `transpose`, else (ox, oy), then mirrored by `flipX` (sx ↦ W − 1 − sx) and `flipY`
// (sy ↦ H − 1 − sy). These eight maps are every exact flip and quarter turn.
Image remapped(const Image& source, bool transpose, bool flipX, bool flipY, int originX, int originY)
{
    const int sw = source.width(), sh = source.height();
    const int ow = transpose ? sh : sw, oh = transpose ? sw : sh;
    Image result(ow, oh, originX, originY);
    if (result.isEmpty())
        return result;
    if (!transpose) {
        parallelForRanges(static_cast<std::size_t>(oh), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t oy = r0; oy < r1; ++oy) {
                const int sy = flipY ? sh - 1 - static_cast<int>(oy) : static_cast<int>(oy);
                const float* in = source.row(sy);
                float* out = result.row(static_cast<int>(oy));
                if (!flipX) {
                    std::memcpy(out, in, static_cast<std::size_t>(sw) * pixelBytes);
                    continue;
                }
                for (int ox = 0; ox < ow; ++ox)
                    std::memcpy(out + 4 * static_cast<std::size_t>(ox), in + 4 * static_cast<std::size_t>(sw - 1 - ox), pixelBytes);
            }
        }, 16);
        return result;
    }
    // Transposing reads columns; tiles keep both sides in cache.
    constexpr int tile = 32;
    const std::size_t rowTiles = (static_cast<std::size_t>(oh) + tile - 1) / tile;
    parallelForRanges(rowTiles, [&](std::size_t t0, std::size_t t1) {
        for (std::size_t t = t0; t < t1; ++t) {
            const int y0 = static_cast<int>(t) * tile, y1 = std::min(oh, y0 + tile);
            for (int x0 = 0; x0 < ow; x0 += tile) {
                const int x1 = std::min(ow, x0 + tile);
                for (int oy = y0; oy < y1; ++oy) {
                    const int sx = flipX ? sw - 1 - oy : oy;
                    float* out = result.row(oy);
                    for (int ox = x0; ox < x1; ++ox) {
                        const int sy = flipY ? sh - 1 - ox : ox;
                        std::memcpy(out + 4 * static_cast<std::size_t>(ox), source.pixel(sx, sy), pixelBytes);
                    }
                }
            }
        }
    });
    return result;
}

// Catmull-Rom weights for the taps at −1, 0, 1, 2 around a fraction t in [0, 1), all four at once:
// (−t³/2 + t² − t/2, 3t³/2 − 5t²/2 + 1, −3t³/2 + 2t² + t/2, t³/2 − t²/2). At t = 0 they are
// exactly (0, 1, 0, 0).
inline Float4 cubicWeights(float t)
{
    const Float4 a = {-0.5f, 1.5f, -1.5f, 0.5f}, b = {1.0f, -2.5f, 2.0f, -0.5f};
    const Float4 c = {-0.5f, 0.0f, 0.5f, 0.0f}, d = {0.0f, 1.0f, 0.0f, 0.0f};
    return ((a * t + b) * t + c) * t + d;
}

// Lane k of v in all four lanes (a copy: the same bits whichever form the compiler picks).
template <int k>
inline Float4 broadcast(Float4 v)
{
    return splat(v[k]);
}

// One output row of an affine resample. (u, m) is the source position in memory coordinates
// (column, row from the top; whole numbers are pixel centres) of the row's first pixel, (du, dm)
// the step per output pixel.
template <Sampling sampling>
void resampleRow(const Image& source, Edge edge, double u0, double m0, double du, double dm, float* out, int count)
{
    constexpr int taps = sampling == Sampling::bicubic ? 4 : 2;
    constexpr int before = sampling == Sampling::bicubic ? 1 : 0;
    const int w = source.width(), h = source.height();
    const std::size_t stride = source.rowStride();
    const float* base = source.data();
    // Positions far outside only ever see the edge (or nothing); bounding them keeps the
    // conversion to int defined.
    const double lowX = -taps - 1.0, highX = w + taps + 1.0;
    const double lowY = -taps - 1.0, highY = h + taps + 1.0;
    // Bounds that also turn NaN into the low bound; a floor through int conversion (the values
    // are bounded), since std::floor is a library call without SSE4.1.
    const auto bound = [](double v, double low, double high) { return !(v >= low) ? low : v > high ? high : v; };
    const auto floorOf = [](double v) {
        const int i = static_cast<int>(v);
        return i - (v < i ? 1 : 0);
    };
    for (int i = 0; i < count; ++i) {
        const double u = bound(u0 + i * du, lowX, highX);
        const double m = bound(m0 + i * dm, lowY, highY);
        const int ui = floorOf(u), mi = floorOf(m);
        const double fu = ui, fm = mi;
        const int xi = ui - before, yi = mi - before;
        float wx[4], wy[4];
        Float4 acc = {0, 0, 0, 0};
        const bool inside = xi >= 0 && xi + taps <= w && yi >= 0 && yi + taps <= h;
        if constexpr (sampling == Sampling::bicubic) {
            const Float4 vx = cubicWeights(static_cast<float>(u - fu));
            const Float4 vy = cubicWeights(static_cast<float>(m - fm));
            if (inside) {
                const float* p = base + static_cast<std::size_t>(yi) * stride + 4 * static_cast<std::size_t>(xi);
                const Float4 x0 = broadcast<0>(vx), x1 = broadcast<1>(vx), x2 = broadcast<2>(vx), x3 = broadcast<3>(vx);
                const auto rowSum = [&](const float* r) {
                    return (x0 * load4(r) + x1 * load4(r + 4)) + (x2 * load4(r + 8) + x3 * load4(r + 12));
                };
                acc = (broadcast<0>(vy) * rowSum(p) + broadcast<1>(vy) * rowSum(p + stride)) +
                      (broadcast<2>(vy) * rowSum(p + 2 * stride) + broadcast<3>(vy) * rowSum(p + 3 * stride));
                store4(out + 4 * static_cast<std::size_t>(i), acc);
                continue;
            }
            store4(wx, vx);
            store4(wy, vy);
        } else {
            wx[1] = static_cast<float>(u - fu);
            wx[0] = 1.0f - wx[1];
            wy[1] = static_cast<float>(m - fm);
            wy[0] = 1.0f - wy[1];
        }
        if (inside) {
            const float* p = base + static_cast<std::size_t>(yi) * stride + 4 * static_cast<std::size_t>(xi);
            for (int ky = 0; ky < taps; ++ky, p += stride)
                acc += wy[ky] * (wx[0] * load4(p) + wx[1] * load4(p + 4));
        } else {
            int cols[taps], rows[taps];
            for (int k = 0; k < taps; ++k) {
                const int x = xi + k, y = yi + k;
                if (edge == Edge::transparent) {
                    if (x < 0 || x >= w)
                        wx[k] = 0;
                    if (y < 0 || y >= h)
                        wy[k] = 0;
                }
                cols[k] = std::clamp(x, 0, w - 1);
                rows[k] = std::clamp(y, 0, h - 1);
            }
            for (int ky = 0; ky < taps; ++ky) {
                if (wy[ky] == 0)
                    continue;
                const float* r = base + static_cast<std::size_t>(rows[ky]) * stride;
                Float4 s = {0, 0, 0, 0};
                for (int kx = 0; kx < taps; ++kx)
                    s += wx[kx] * load4(r + 4 * static_cast<std::size_t>(cols[kx]));
                acc += wy[ky] * s;
            }
        }
        store4(out + 4 * static_cast<std::size_t>(i), acc);
    }
}

} // namespace

Image flippedHorizontally(const Image& source)
{
    return remapped(source, false, true, false, source.extent().x, source.extent().y);
}

Image flippedVertically(const Image& source)
{
    return remapped(source, false, false, true, source.extent().x, source.extent().y);
}

Image rotatedQuarterTurns(const Image& source, int quarterTurns)
{
    const IntRect e = source.extent();
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1: // (x, y) ↦ (−y, x)
        return remapped(source, true, true, false, -e.maxY(), e.x);
    case 2: // (x, y) ↦ (−x, −y)
        return remapped(source, false, true, true, -e.maxX(), -e.maxY());
    case 3: // (x, y) ↦ (y, −x)
        return remapped(source, true, false, true, e.y, -e.maxX());
    default:
        return source;
    }
}

Image oriented(const Image& source, int exifOrientation)
{
    switch (exifOrientation) {
    case 2: return remapped(source, false, true, false, 0, 0);
    case 3: return remapped(source, false, true, true, 0, 0);
    case 4: return remapped(source, false, false, true, 0, 0);
    case 5: return remapped(source, true, false, false, 0, 0);
    case 6: return remapped(source, true, false, true, 0, 0);
    case 7: return remapped(source, true, true, true, 0, 0);
    case 8: return remapped(source, true, true, false, 0, 0);
    default: return movedToOrigin(source);
    }
}

Image cropped(const Image& source, const IntRect& rect)
{
    const IntRect e = source.extent();
    const int x0 = std::max(e.x, rect.x), y0 = std::max(e.y, rect.y);
    const int x1 = std::min(e.maxX(), rect.maxX()), y1 = std::min(e.maxY(), rect.maxY());
    if (rect.isEmpty() || x1 <= x0 || y1 <= y0)
        return Image();
    Image result(x1 - x0, y1 - y0, x0, y0);
    const int top = e.maxY() - y1; // memory row of the result's first row
    const std::size_t bytes = static_cast<std::size_t>(result.width()) * pixelBytes;
    parallelForRanges(static_cast<std::size_t>(result.height()), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r)
            std::memcpy(result.row(static_cast<int>(r)), source.pixel(x0 - e.x, top + static_cast<int>(r)), bytes);
    }, 32);
    return result;
}

Image cropped(Image&& source, const IntRect& rect)
{
    const IntRect e = source.extent();
    if (!e.isEmpty() && rect.x <= e.x && rect.y <= e.y && rect.maxX() >= e.maxX() && rect.maxY() >= e.maxY())
        return std::move(source);
    return cropped(static_cast<const Image&>(source), rect);
}

Image extendedByEdges(const Image& source, const IntRect& region)
{
    if (source.isEmpty() || region.isEmpty())
        return Image();
    const IntRect e = source.extent();
    Image result(region.width, region.height, region.x, region.y);
    // Columns of the region: [0, left) repeat the first column, [left, right) copy, the rest
    // repeat the last column.
    const int left = std::clamp(e.x - region.x, 0, region.width);
    const int right = std::clamp(e.maxX() - region.x, left, region.width);
    parallelForRanges(static_cast<std::size_t>(region.height), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const int y = region.maxY() - 1 - static_cast<int>(r);
            const float* in = source.row(source.rowForY(std::clamp(y, e.y, e.maxY() - 1)));
            float* out = result.row(static_cast<int>(r));
            for (int i = 0; i < left; ++i)
                std::memcpy(out + 4 * static_cast<std::size_t>(i), in, pixelBytes);
            if (right > left)
                std::memcpy(out + 4 * static_cast<std::size_t>(left), in + 4 * static_cast<std::size_t>(region.x + left - e.x),
                            static_cast<std::size_t>(right - left) * pixelBytes);
            const float* last = in + 4 * static_cast<std::size_t>(e.width - 1);
            for (int i = right; i < region.width; ++i)
                std::memcpy(out + 4 * static_cast<std::size_t>(i), last, pixelBytes);
        }
    }, 32);
    return result;
}

IntRect transformedExtent(const IntRect& extent, const AffineTransform& transform)
{
    if (extent.isEmpty())
        return {};
    const Rect r = transform.apply(extent.toRect());
    // Corners within 0.000001 of a whole pixel count as on it, so that rounding noise of a
    // rotation by a multiple of 90° does not grow the extent.
    const auto snap = [](double v, bool up) {
        const double whole = std::round(v);
        return std::fabs(v - whole) <= 0.000001 ? whole : up ? std::ceil(v) : std::floor(v);
    };
    const double x0 = snap(r.minX(), false), y0 = snap(r.minY(), false);
    const double x1 = snap(r.maxX(), true), y1 = snap(r.maxY(), true);
    constexpr double limit = std::numeric_limits<int>::max() / 2;
    if (!(std::fabs(x0) < limit && std::fabs(y0) < limit && std::fabs(x1) < limit && std::fabs(y1) < limit))
        return {};
    return IntRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

Image resampleAffine(const Image& source, const AffineTransform& transform, const IntRect& outputExtent, Edge edge,
                     Sampling sampling)
{
    if (source.isEmpty() || outputExtent.isEmpty())
        return Image();
    const auto inverse = transform.inverted();
    if (!inverse)
        return Image();
    const AffineTransform& t = *inverse;
    const IntRect e = source.extent();
    Image result(outputExtent.width, outputExtent.height, outputExtent.x, outputExtent.y);
    parallelForRanges(static_cast<std::size_t>(outputExtent.height), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            // Centre of the row's first output pixel, y up.
            const double qx = outputExtent.x + 0.5;
            const double qy = outputExtent.maxY() - 0.5 - static_cast<double>(r);
            const double px = t.a * qx + t.c * qy + t.tx, py = t.b * qx + t.d * qy + t.ty;
            // Memory coordinates: column from the left, row from the top, centres on whole numbers.
            const double u0 = px - e.x - 0.5, m0 = e.maxY() - 0.5 - py;
            float* out = result.row(static_cast<int>(r));
            if (sampling == Sampling::bicubic)
                resampleRow<Sampling::bicubic>(source, edge, u0, m0, t.a, -t.b, out, outputExtent.width);
            else
                resampleRow<Sampling::bilinear>(source, edge, u0, m0, t.a, -t.b, out, outputExtent.width);
        }
    }, 4);
    return result;
}

Image resampleAffine(const Image& source, const AffineTransform& transform, Edge edge, Sampling sampling)
{
    return resampleAffine(source, transform, transformedExtent(source.extent(), transform), edge, sampling);
}

double straightenScale(double width, double height, double degrees)
{
    const double alpha = std::fabs(degrees) * std::numbers::pi / 180;
    if (alpha <= 0.000001)
        return 1;
    const double cs = std::cos(alpha), sn = std::sin(alpha);
    return std::min(width / (width * cs + height * sn), height / (height * cs + width * sn));
}

AffineTransform straightenTransform(double width, double height, double degrees)
{
    const double k = straightenScale(width, height, degrees);
    return AffineTransform::translation(-width / 2, -height / 2)
        .concatenating(AffineTransform::rotation(-std::numbers::pi * degrees / 180))
        .concatenating(AffineTransform::translation(k * width / 2, k * height / 2));
}

Image straightened(const Image& source, double degrees)
{
    if (source.isEmpty())
        return Image();
    const double w = source.width(), h = source.height();
    const double k = straightenScale(w, h, degrees);
    const AffineTransform t = AffineTransform::translation(-source.extent().x, -source.extent().y)
                                  .concatenating(straightenTransform(w, h, degrees));
    const int ow = static_cast<int>(std::max(1L, std::lround(k * w)));
    const int oh = static_cast<int>(std::max(1L, std::lround(k * h)));
    return resampleAffine(source, t, IntRect{0, 0, ow, oh}, Edge::clamp, Sampling::bicubic);
}

} // namespace kestrune::imageops
