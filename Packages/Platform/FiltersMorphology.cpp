// Morphology: the minimum component and the morphological minimum (erosion) by van Herk/Gil-Werman.
#include "Platform/Filters.hpp"
#include "Platform/FiltersInternal.hpp"

namespace kestrune::filters {

using namespace detail;

namespace {

// Sliding minimum over [i − k, i + k] of a clamp-to-edge line, in place: the padded line is cut
// into blocks of 2k + 1; g holds minima from each block's start, h minima to each block's end, and
// every window spans at most two blocks, so its minimum is min(h[start], g[end]).
template <int C>
void minimumLine(float* line, int n, int k, std::vector<float>& scratch)
{
    const int m = n + 2 * k;
    const int window = 2 * k + 1;
    const std::size_t size = static_cast<std::size_t>(m) * C;
    scratch.resize(3 * size);
    float* pad = scratch.data();
    float* g = pad + size;
    float* h = g + size;
    for (int i = 0; i < k; ++i) {
        __builtin_memcpy(pad + static_cast<std::size_t>(i) * C, line, C * sizeof(float));
        __builtin_memcpy(pad + static_cast<std::size_t>(n + k + i) * C, line + static_cast<std::size_t>(n - 1) * C,
                         C * sizeof(float));
    }
    __builtin_memcpy(pad + static_cast<std::size_t>(k) * C, line, static_cast<std::size_t>(n) * C * sizeof(float));
    for (int start = 0; start < m; start += window) {
        const int end = std::min(start + window, m); // one block: [start, end)
        for (int c = 0; c < C; ++c) {
            const std::size_t first = static_cast<std::size_t>(start) * C + c;
            g[first] = pad[first];
            const std::size_t last = static_cast<std::size_t>(end - 1) * C + c;
            h[last] = pad[last];
        }
        for (std::size_t at = (static_cast<std::size_t>(start) + 1) * C; at < static_cast<std::size_t>(end) * C; ++at)
            g[at] = std::min(g[at - C], pad[at]);
        for (std::size_t at = static_cast<std::size_t>(end - 1) * C; at-- > static_cast<std::size_t>(start) * C;)
            h[at] = std::min(h[at + C], pad[at]);
    }
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c)
            line[static_cast<std::size_t>(i) * C + c] = std::min(h[static_cast<std::size_t>(i) * C + c],
                                                                 g[static_cast<std::size_t>(i + 2 * k) * C + c]);
}

} // namespace

Image morphologyMinimum(const Image& image, double radius)
{
    const int k = static_cast<int>(std::lround(std::max(0.0, radius)));
    if (k <= 0 || image.isEmpty())
        return image;
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const auto op = [&](float* line, int n, std::vector<float>& scratch) { minimumLine<4>(line, n, k, scratch); };
    forEachRow<4>(out.data(), out.width(), out.height(), op, image.data());
    forEachColumn<4>(out.data(), out.width(), out.height(), op);
    return out;
}

void morphologyMinimumPlane(float* plane, int width, int height, double radius)
{
    const int k = static_cast<int>(std::lround(std::max(0.0, radius)));
    if (k <= 0 || width <= 0 || height <= 0)
        return;
    const auto op = [&](float* line, int n, std::vector<float>& scratch) { minimumLine<1>(line, n, k, scratch); };
    const auto op4 = [&](float* line, int n, std::vector<float>& scratch) { minimumLine<4>(line, n, k, scratch); };
    forEachRowInFours(plane, width, height, op, op4);
    // Columns in strips of 64, four columns interleaved a line (a strip's columns beyond the plane
    // repeat its last one and are not written back). Rows lie a whole plane row apart, each in a
    // page of its own, so a strip reads a good part of each row it visits.
    constexpr int strip = 64;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    parallelForRanges((w + strip - 1) / strip, [&](std::size_t begin, std::size_t end) {
        std::vector<float> lines(strip * h), scratch;
        for (std::size_t s = begin; s < end; ++s) {
            const std::size_t x0 = s * strip;
            const std::size_t sw = std::min<std::size_t>(strip, w - x0);
            for (std::size_t y = 0; y < h; ++y) {
                const float* src = plane + y * w + x0;
                for (std::size_t c = 0; c < strip; ++c)
                    lines[(c / 4) * 4 * h + 4 * y + c % 4] = src[std::min(c, sw - 1)];
            }
            for (std::size_t q = 0; q < (sw + 3) / 4; ++q)
                minimumLine<4>(lines.data() + q * 4 * h, height, k, scratch);
            for (std::size_t y = 0; y < h; ++y) {
                float* dst = plane + y * w + x0;
                for (std::size_t c = 0; c < sw; ++c)
                    dst[c] = lines[(c / 4) * 4 * h + 4 * y + c % 4];
            }
        }
    });
}

} // namespace kestrune::filters
