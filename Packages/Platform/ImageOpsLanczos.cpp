// Separable Lanczos-3 resampling. Each worker takes a band of output rows, filters the source rows
// the band needs horizontally into a buffer of its own and then filters that buffer vertically,
// so no full-size intermediate image is ever held. Bands are at least twice the kernel's height so
// that the source rows two bands share stay a small part of the work.
#include "Platform/ImageOps.hpp"

#include "Platform/ImageOpsSimd.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kestrune::imageops {

using detail::Float4;
using detail::load4;
using detail::splat;
using detail::store4;

namespace {

constexpr double lobes = 3;

double lanczos(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1;
    if (x >= lobes)
        return 0;
    const double px = std::numbers::pi * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// The taps of one direction: for every output index, `taps` source indices (clamped to the
// source) and their normalised weights; unused taps have weight 0.
struct Taps {
    int taps = 0;
    std::vector<int> index;
    std::vector<float> weight;
    /// The first source index when all `taps` indices run on from it without clamping, else −1.
    std::vector<int> contiguous;

    int at(int out, int k) const { return index[static_cast<std::size_t>(out) * taps + k]; }
    float weightAt(int out, int k) const { return weight[static_cast<std::size_t>(out) * taps + k]; }
};

// Output pixel j (coordinate outMin + j + 0.5) maps to the source position (q − offset) / scale;
// source index i has its centre at srcMin + i + 0.5.
Taps makeTaps(int srcMin, int srcCount, int outMin, int outCount, double scale, double offset)
{
    // The kernel widens by 1 / scale when shrinking, but never past the whole source (a reduction
    // to a pixel or two would otherwise ask for billions of taps).
    const double support = std::min(lobes / std::min(1.0, scale), srcCount + 3.0);
    const double filterScale = lobes / support;
    Taps t;
    t.taps = static_cast<int>(std::ceil(2 * support)) + 1;
    t.index.assign(static_cast<std::size_t>(outCount) * t.taps, 0);
    t.weight.assign(static_cast<std::size_t>(outCount) * t.taps, 0.0f);
    t.contiguous.assign(static_cast<std::size_t>(outCount), -1);
    std::vector<double> w(static_cast<std::size_t>(t.taps));
    for (int j = 0; j < outCount; ++j) {
        const double q = outMin + j + 0.5;
        double c = (q - offset) / scale - srcMin - 0.5;
        c = std::clamp(c, -support - 1, srcCount + support);
        const int first = static_cast<int>(std::floor(c - support)) + 1;
        double sum = 0;
        int used = 0;
        for (int k = 0; k < t.taps; ++k) {
            const int i = first + k;
            const double d = (i - c) * filterScale;
            w[static_cast<std::size_t>(k)] = std::fabs(i - c) < support ? lanczos(d) : 0.0;
            sum += w[static_cast<std::size_t>(k)];
            if (w[static_cast<std::size_t>(k)] != 0)
                used = k + 1;
        }
        if (sum == 0) { // cannot happen with a positive centre tap; guard against rounding anyway
            w.assign(w.size(), 0.0);
            w[0] = 1;
            sum = 1;
            used = 1;
        }
        if (first >= 0 && first + t.taps <= srcCount)
            t.contiguous[static_cast<std::size_t>(j)] = first;
        for (int k = 0; k < t.taps; ++k) {
            const std::size_t slot = static_cast<std::size_t>(j) * t.taps + k;
            t.index[slot] = std::clamp(first + std::min(k, used - 1), 0, srcCount - 1);
            t.weight[slot] = static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
        }
    }
    return t;
}

double snappedFloor(double v)
{
    const double r = std::round(v);
    return std::fabs(v - r) <= 0.0001 ? r : std::floor(v);
}

double snappedCeil(double v)
{
    const double r = std::round(v);
    return std::fabs(v - r) <= 0.0001 ? r : std::ceil(v);
}

} // namespace

Image lanczosResampled(const Image& source, double scaleX, double scaleY, double offsetX, double offsetY,
                       const IntRect& outputExtent)
{
    if (source.isEmpty() || outputExtent.isEmpty() || !(scaleX > 0) || !(scaleY > 0) || !std::isfinite(scaleX) ||
        !std::isfinite(scaleY) || !std::isfinite(offsetX) || !std::isfinite(offsetY))
        return Image();
    const IntRect e = source.extent();
    const int outW = outputExtent.width, outH = outputExtent.height;
    const Taps horizontal = makeTaps(e.x, e.width, outputExtent.x, outW, scaleX, offsetX);
    // Vertical taps in y-up indices, then turned into memory rows (top first) on both sides.
    Taps vertical = makeTaps(e.y, e.height, outputExtent.y, outH, scaleY, offsetY);
    {
        Taps flipped = vertical;
        for (int j = 0; j < outH; ++j)
            for (int k = 0; k < vertical.taps; ++k) {
                const std::size_t to = static_cast<std::size_t>(outH - 1 - j) * vertical.taps + k;
                flipped.index[to] = e.height - 1 - vertical.at(j, k);
                flipped.weight[to] = vertical.weightAt(j, k);
            }
        vertical = std::move(flipped);
    }

    Image result(outW, outH, outputExtent.x, outputExtent.y);
    const std::size_t outStride = result.rowStride();
    parallelForRanges(static_cast<std::size_t>(outH), [&](std::size_t r0, std::size_t r1) {
        int lo = e.height, hi = -1;
        for (std::size_t r = r0; r < r1; ++r)
            for (int k = 0; k < vertical.taps; ++k) {
                if (vertical.weightAt(static_cast<int>(r), k) == 0)
                    continue;
                lo = std::min(lo, vertical.at(static_cast<int>(r), k));
                hi = std::max(hi, vertical.at(static_cast<int>(r), k));
            }
        if (hi < lo) { // no weights at all: cannot happen, keep the rows defined
            for (std::size_t r = r0; r < r1; ++r)
                std::fill_n(result.row(static_cast<int>(r)), outStride, 0.0f);
            return;
        }
        const std::size_t bandRows = static_cast<std::size_t>(hi - lo + 1);
        auto band = std::make_unique_for_overwrite<float[]>(bandRows * outStride);
        for (int s = lo; s <= hi; ++s) {
            const float* in = source.row(s);
            float* out = band.get() + static_cast<std::size_t>(s - lo) * outStride;
            const int* idx = horizontal.index.data();
            const float* wt = horizontal.weight.data();
            const int taps = horizontal.taps;
            for (int j = 0; j < outW; ++j, idx += taps, wt += taps) {
                // Two sums side by side shorten the chain of dependent additions.
                Float4 even = splat(0), odd = splat(0);
                const int first = horizontal.contiguous[static_cast<std::size_t>(j)];
                if (first >= 0) {
                    const float* run = in + 4 * static_cast<std::size_t>(first);
                    int k = 0;
                    for (; k + 1 < taps; k += 2) {
                        even += wt[k] * load4(run + 4 * k);
                        odd += wt[k + 1] * load4(run + 4 * k + 4);
                    }
                    if (k < taps)
                        even += wt[k] * load4(run + 4 * k);
                } else {
                    for (int k = 0; k < taps; ++k)
                        even += wt[k] * load4(in + 4 * static_cast<std::size_t>(idx[k]));
                }
                store4(out + 4 * static_cast<std::size_t>(j), even + odd);
            }
        }
        for (std::size_t r = r0; r < r1; ++r) {
            float* out = result.row(static_cast<int>(r));
            std::fill_n(out, outStride, 0.0f);
            for (int k = 0; k < vertical.taps; ++k) {
                const float w = vertical.weightAt(static_cast<int>(r), k);
                if (w == 0)
                    continue;
                const float* in = band.get() + static_cast<std::size_t>(vertical.at(static_cast<int>(r), k) - lo) * outStride;
                for (std::size_t i = 0; i < outStride; i += 4)
                    store4(out + i, load4(out + i) + w * load4(in + i));
            }
        }
    }, std::max<std::size_t>(16, static_cast<std::size_t>(2 * vertical.taps)));
    return result;
}

Image lanczosScaled(const Image& source, double scale, double aspectRatio)
{
    const double sx = scale * aspectRatio, sy = scale;
    if (source.isEmpty() || !(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy))
        return Image();
    const IntRect e = source.extent();
    const double x0 = snappedFloor(e.x * sx), y0 = snappedFloor(e.y * sy);
    const double x1 = std::max(x0 + 1, snappedCeil(e.maxX() * sx));
    const double y1 = std::max(y0 + 1, snappedCeil(e.maxY() * sy));
    constexpr double limit = 1 << 30;
    if (!(std::fabs(x0) < limit && std::fabs(x1) < limit && std::fabs(y0) < limit && std::fabs(y1) < limit))
        return Image();
    const IntRect out{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    return lanczosResampled(source, sx, sy, 0, 0, out);
}

Image lanczosResized(const Image& source, int width, int height)
{
    if (source.isEmpty() || width <= 0 || height <= 0)
        return Image();
    const double sx = static_cast<double>(width) / source.width();
    const double sy = static_cast<double>(height) / source.height();
    return lanczosResampled(source, sx, sy, -source.extent().x * sx, -source.extent().y * sy,
                            IntRect{0, 0, width, height});
}

} // namespace kestrune::imageops
