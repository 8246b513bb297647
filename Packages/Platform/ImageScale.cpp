#include "Platform/ImageScale.hpp"

#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrune::imagescale {

namespace {

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

} // namespace

Kernel makeKernel(int source, int target)
{
    if (source < 1 || target < 1 || target > source)
        throw std::invalid_argument("bad resampling sizes");
    Kernel k;
    const double scale = static_cast<double>(target) / source;
    const double support = 3.0 / scale;
    k.taps = target == source ? 1 : static_cast<int>(std::ceil(support * 2.0)) + 1;
    k.first.resize(static_cast<std::size_t>(target));
    k.weights.assign(static_cast<std::size_t>(target) * static_cast<std::size_t>(k.taps), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(k.taps));
    for (int i = 0; i < target; ++i) {
        float* out = &k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.taps)];
        if (target == source) {
            k.first[static_cast<std::size_t>(i)] = i;
            out[0] = 1.0f;
            continue;
        }
        const double center = (i + 0.5) / scale - 0.5;
        int start = static_cast<int>(std::floor(center - support)) + 1;
        start = std::clamp(start, 0, std::max(0, source - k.taps));
        k.first[static_cast<std::size_t>(i)] = start;
        double sum = 0;
        for (int t = 0; t < k.taps; ++t) {
            const int j = start + t;
            const double v = j < source ? lanczos3((j - center) * scale) : 0.0;
            w[static_cast<std::size_t>(t)] = v;
            sum += v;
        }
        if (sum == 0)
            sum = 1;
        for (int t = 0; t < k.taps; ++t)
            out[t] = static_cast<float>(w[static_cast<std::size_t>(t)] / sum);
    }
    // A source shorter than the tap count: the clamped window may run past the end.
    if (k.taps > source) {
        for (int i = 0; i < target; ++i)
            for (int t = source; t < k.taps; ++t)
                k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.taps) + static_cast<std::size_t>(t)] = 0.0f;
    }
    return k;
}

Downscaler::Downscaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : sw_(sourceWidth), sh_(sourceHeight), tw_(targetWidth), th_(targetHeight),
      horizontal_(makeKernel(sourceWidth, targetWidth)), vertical_(makeKernel(sourceHeight, targetHeight)),
      rows_(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(sourceHeight) * 4)
{
}

void Downscaler::setRow(int y, const float* rgba)
{
    float* out = &rows_[static_cast<std::size_t>(y) * static_cast<std::size_t>(tw_) * 4];
    const int taps = horizontal_.taps;
    const int limit = std::min(taps, sw_);
    for (int i = 0; i < tw_; ++i) {
        const float* w = &horizontal_.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps)];
        const float* s = rgba + static_cast<std::size_t>(horizontal_.first[static_cast<std::size_t>(i)]) * 4;
        float r = 0, g = 0, b = 0, a = 0;
        for (int t = 0; t < limit; ++t, s += 4) {
            r += w[t] * s[0];
            g += w[t] * s[1];
            b += w[t] * s[2];
            a += w[t] * s[3];
        }
        out[4 * i] = r;
        out[4 * i + 1] = g;
        out[4 * i + 2] = b;
        out[4 * i + 3] = a;
    }
}

Image Downscaler::finish()
{
    Image result(tw_, th_);
    const int taps = vertical_.taps;
    const int limit = std::min(taps, sh_);
    const std::size_t stride = static_cast<std::size_t>(tw_) * 4;
    parallelForRanges(static_cast<std::size_t>(th_), [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            float* out = result.row(static_cast<int>(j));
            std::fill(out, out + stride, 0.0f);
            const float* w = &vertical_.weights[j * static_cast<std::size_t>(taps)];
            const std::size_t first = static_cast<std::size_t>(vertical_.first[j]);
            for (int t = 0; t < limit; ++t) {
                const float wt = w[t];
                if (wt == 0.0f)
                    continue;
                const float* in = &rows_[(first + static_cast<std::size_t>(t)) * stride];
                for (std::size_t k = 0; k < stride; ++k)
                    out[k] += wt * in[k];
            }
            for (int x = 0; x < tw_; ++x) {
                float& a = out[4 * x + 3];
                a = std::clamp(a, 0.0f, 1.0f);
            }
        }
    }, 8);
    rows_.clear();
    rows_.shrink_to_fit();
    return result;
}

Image downscale(const Image& source, int width, int height)
{
    Downscaler scaler(source.width(), source.height(), width, height);
    parallelForRanges(static_cast<std::size_t>(source.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            scaler.setRow(static_cast<int>(y), source.row(static_cast<int>(y)));
    }, 16);
    Image result = scaler.finish();
    result.setOrigin(0, 0);
    return result;
}

void fitSize(int width, int height, int maxPixel, int& outWidth, int& outHeight)
{
    const int longEdge = std::max(width, height);
    if (maxPixel < 1 || longEdge <= maxPixel) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double scale = static_cast<double>(maxPixel) / longEdge;
    if (width >= height) {
        outWidth = maxPixel;
        outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
    } else {
        outHeight = maxPixel;
        outWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    }
}

Image oriented(const Image& source, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return source;
    const int w = source.width(), h = source.height();
    const bool swap = orientation >= 5;
    Image out(swap ? h : w, swap ? w : h);
    const int ow = out.width();
    parallelForRanges(static_cast<std::size_t>(h), [&](std::size_t b, std::size_t e) {
        for (std::size_t yy = b; yy < e; ++yy) {
            const int y = static_cast<int>(yy);
            const float* s = source.row(y);
            for (int x = 0; x < w; ++x, s += 4) {
                int dx = x, dy = y;
                switch (orientation) {
                case 2: dx = w - 1 - x; break;
                case 3: dx = w - 1 - x; dy = h - 1 - y; break;
                case 4: dy = h - 1 - y; break;
                case 5: dx = y; dy = x; break;
                case 6: dx = h - 1 - y; dy = x; break;
                case 7: dx = h - 1 - y; dy = w - 1 - x; break;
                case 8: dx = y; dy = w - 1 - x; break;
                default: break;
                }
                std::memcpy(out.data() + (static_cast<std::size_t>(dy) * static_cast<std::size_t>(ow) + static_cast<std::size_t>(dx)) * 4, s, 4 * sizeof(float));
            }
        }
    }, 16);
    return out;
}

} // namespace kestrune::imagescale
