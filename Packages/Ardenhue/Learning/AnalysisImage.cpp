#include "Ardenhue/Learning/AnalysisImage.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Ardenhue/Learning/LearningError.hpp"
#include "Platform/Image.hpp"
#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace ardenhue {

namespace {

constexpr std::size_t cancellationPixels = 16384;

// One output column (or row) of an area-averaging reduction: the source lines it covers and
// how much of each.
struct Span {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Span> spans(int source, int target)
{
    std::vector<Span> result(static_cast<std::size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int o = 0; o < target; ++o) {
        const double x0 = o * step;
        const double x1 = std::min((o + 1) * step, static_cast<double>(source));
        const int first = static_cast<int>(std::floor(x0));
        const int last = std::max(first, std::min(static_cast<int>(std::ceil(x1)) - 1, source - 1));
        Span& span = result[static_cast<std::size_t>(o)];
        span.first = first;
        double total = 0;
        for (int i = first; i <= last; ++i) {
            const double w = std::max(std::min(i + 1.0, x1) - std::max(static_cast<double>(i), x0), 0.0);
            span.weights.push_back(static_cast<float>(w));
            total += w;
        }
        if (total > 0)
            for (float& w : span.weights)
                w = static_cast<float>(w / total);
    }
    return result;
}

float norm(Float3 v) { return std::sqrt(dot(v, v)); }

} // namespace

AnalysisImage::AnalysisImage(int width, int height, std::vector<Float3> pixels, std::optional<std::vector<float>> weights,
                             std::stop_token stop)
    : width_(width), height_(height)
{
    if (width < 1 || height < 1 || INT_MAX / height < width)
        throw LearningFailure(LearningError::invalidImage);
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (pixels.size() != n || (weights && weights->size() != n))
        throw LearningFailure(LearningError::invalidImage);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % cancellationPixels == 0)
            checkCancellation(stop);
        if (weights) {
            const float w = (*weights)[i];
            if (!(w >= 0.0f && w <= 1.0f))
                throw LearningFailure(LearningError::invalidImage);
            if (w == 0.0f)
                continue;
        }
        const Float3 p = pixels[i];
        for (int c = 0; c < 3; ++c)
            if (!(std::fabs(p[c]) <= 65536.0f))
                throw LearningFailure(LearningError::invalidImage);
    }
    pixels_ = std::move(pixels);
    weights_ = std::move(weights);
}

AnalysisImage AnalysisImage::fromImage(const kestrune::Image& image, int maxDimension, std::stop_token stop)
{
    checkCancellation(stop);
    if (image.isEmpty() || maxDimension < 1)
        throw LearningFailure(LearningError::invalidImage);
    const int sw = image.width();
    const int sh = image.height();
    const double scale = std::min(static_cast<double>(maxDimension) / std::max(sw, sh), 1.0);
    const int w = std::max(static_cast<int>(std::round(sw * scale)), 1);
    const int h = std::max(static_cast<int>(std::round(sh * scale)), 1);
    if (w > (INT_MAX / 16) / h)
        throw LearningFailure(LearningError::colourConversionFailed);

    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<float> rgba(n * 4);
    if (w == sw && h == sh) {
        std::copy(image.data(), image.data() + n * 4, rgba.begin());
    } else {
        const std::vector<Span> columns = spans(sw, w);
        const std::vector<Span> rows = spans(sh, h);
        kestrune::parallelForRanges(
            static_cast<std::size_t>(h),
            [&](std::size_t begin, std::size_t end) {
                std::vector<float> line(static_cast<std::size_t>(sw) * 4);
                for (std::size_t oy = begin; oy < end; ++oy) {
                    checkCancellation(stop);
                    const Span& rowSpan = rows[oy];
                    std::fill(line.begin(), line.end(), 0.0f);
                    for (std::size_t k = 0; k < rowSpan.weights.size(); ++k) {
                        const float wy = rowSpan.weights[k];
                        const float* src = image.row(rowSpan.first + static_cast<int>(k));
                        for (std::size_t i = 0; i < line.size(); ++i)
                            line[i] += wy * src[i];
                    }
                    float* out = rgba.data() + oy * static_cast<std::size_t>(w) * 4;
                    for (int ox = 0; ox < w; ++ox) {
                        const Span& span = columns[static_cast<std::size_t>(ox)];
                        float r = 0, g = 0, b = 0, a = 0;
                        const float* src = line.data() + static_cast<std::size_t>(span.first) * 4;
                        for (std::size_t k = 0; k < span.weights.size(); ++k) {
                            const float wx = span.weights[k];
                            r += wx * src[4 * k];
                            g += wx * src[4 * k + 1];
                            b += wx * src[4 * k + 2];
                            a += wx * src[4 * k + 3];
                        }
                        out[4 * ox] = r;
                        out[4 * ox + 1] = g;
                        out[4 * ox + 2] = b;
                        out[4 * ox + 3] = a;
                    }
                }
            },
            8);
    }

    std::vector<Float3> pixels;
    std::vector<float> weights;
    pixels.reserve(n);
    weights.reserve(n);
    bool opaque = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % cancellationPixels == 0)
            checkCancellation(stop);
        const float* p = rgba.data() + 4 * i;
        float a = std::isnan(p[3]) ? p[3] : std::clamp(p[3], 0.0f, 1.0f);
        // Averaging fully covered pixels may land a rounding step below 1.
        if (a > 0.99999f)
            a = 1.0f;
        if (a != 1.0f)
            opaque = false;
        weights.push_back(a);
        pixels.push_back(a > 0 ? Float3{p[0] / a, p[1] / a, p[2] / a} : Float3{0, 0, 0});
    }
    std::optional<std::vector<float>> stored;
    if (!opaque)
        stored = std::move(weights);
    return AnalysisImage(w, h, std::move(pixels), std::move(stored), stop);
}

int AnalysisImage::margin(bool vertical, const std::stop_token& stop) const
{
    const int length = vertical ? height_ : width_;
    const int span = vertical ? width_ : height_;
    if (length < 32 || span < 16)
        return 0;
    struct Line {
        Float3 mean;
        float spread = 0;
    };
    const int n = std::min(span, 80);
    auto line = [&](int i) -> std::optional<Line> {
        Float3 sum{0, 0, 0};
        float squares = 0;
        for (int k = 0; k < n; ++k) {
            const int r = static_cast<int>(static_cast<std::int64_t>(span) * (2 * k + 1) / (2 * n));
            const std::size_t index = vertical ? static_cast<std::size_t>(i) * width_ + r
                                               : static_cast<std::size_t>(r) * width_ + i;
            if (weights_) {
                const float w = (*weights_)[index];
                if (!(w >= 0.95f))
                    return std::nullopt;
            }
            const Float3 c = ColorMath::linearToSrgb(pixels_[index]);
            sum += c;
            squares += dot(c, c);
        }
        const Float3 mean = sum / static_cast<float>(n);
        const float spread = std::sqrt(std::max(squares / static_cast<float>(n) - dot(mean, mean), 0.0f));
        return Line{mean, spread};
    };

    const auto first = line(0);
    const auto last = line(length - 1);
    if (!first || !last || std::max(first->spread, last->spread) >= 0.025f || norm(first->mean - last->mean) >= 0.03f)
        return 0;
    const Float3 reference = first->mean;
    const int maxScan = std::min(length / 5, 512);

    // Scans inward from one edge; `at(r)` is the line index r steps in.
    auto scan = [&](auto at) -> int {
        for (int r = 1;; ++r) {
            if (r % 16 == 0)
                checkCancellation(stop);
            const auto current = line(at(r));
            if (!current)
                return 0;
            if (norm(current->mean - reference) > 0.05f || current->spread > 0.04f) {
                const auto next = line(at(r + 1));
                if (!next || norm(next->mean - reference) + next->spread <= 0.13f)
                    return 0;
                return r;
            }
            if (r >= maxScan)
                return 0;
        }
    };
    const int lead = scan([](int r) { return r; });
    const int trail = scan([&](int c) { return length - 1 - c; });
    const int d = std::abs(lead - trail);
    const bool agree = (lead < 16 && d < 3) || (lead >= 16 && d <= lead / 8);
    const int m = std::min(lead, trail);
    return agree && m >= 2 ? m : 0;
}

AnalysisImage::Sampling AnalysisImage::sample(int budget, std::stop_token stop) const
{
    const int mx = margin(false, stop);
    const int my = margin(true, stop);
    const int iw = width_ - 2 * mx;
    const int ih = height_ - 2 * my;
    const double t = std::min(std::sqrt(static_cast<double>(budget) / (static_cast<double>(iw) * ih)), 1.0);
    const int columns = std::min(std::max(static_cast<int>(iw * t), 1), budget);
    const int rows = std::min(std::max(static_cast<int>(ih * t), 1), budget / columns);

    std::uint64_t state = 73419;
    auto draw = [&state](int bound) -> int {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 32) % static_cast<std::uint64_t>(bound));
    };

    Sampling result;
    result.samples.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    double totalWeight = 0;
    for (int row = 0; row < rows; ++row) {
        const int r0 = static_cast<int>(static_cast<std::int64_t>(row) * ih / rows);
        const int r1 = static_cast<int>(static_cast<std::int64_t>(row + 1) * ih / rows);
        for (int column = 0; column < columns; ++column) {
            const std::int64_t cell = static_cast<std::int64_t>(row) * columns + column;
            if (cell % 2048 == 0)
                checkCancellation(stop);
            const int c0 = static_cast<int>(static_cast<std::int64_t>(column) * iw / columns);
            const int c1 = static_cast<int>(static_cast<std::int64_t>(column + 1) * iw / columns);
            const int x = c0 + draw(c1 - c0);
            const int y = r0 + draw(r1 - r0);
            const std::size_t index = static_cast<std::size_t>(y + my) * width_ + static_cast<std::size_t>(x + mx);
            double w = 1;
            if (weights_) {
                w = (*weights_)[index];
                if (w <= 0.001)
                    continue;
            }
            const Float3 p = pixels_[index];
            Float3 lab = ColorMath::linearToOklab(p);
            const float lo = std::min({p.x, p.y, p.z});
            const float hi = std::max({p.x, p.y, p.z});
            if (lo < 0.0f || hi > 1.0f)
                lab = ColorMath::linearToOklab(ColorMath::gamutMapToSrgb(lab));
            const float Y = 0.2126f * p.x + 0.7152f * p.y + 0.0722f * p.z;
            const bool clipped = Y < 0.001f || Y > 0.985f || hi > 0.997f;
            const int tile = (y * 12 / ih) * 12 + (x * 12 / iw);
            result.samples.push_back(Sample{lab, std::sqrt(lab.y * lab.y + lab.z * lab.z), w, tile, clipped});
            totalWeight += w;
        }
    }
    if (result.samples.size() < 16 || totalWeight < 8)
        throw LearningFailure(LearningError::insufficientPixels);
    result.border = mx + my >= 1;
    return result;
}

} // namespace ardenhue
