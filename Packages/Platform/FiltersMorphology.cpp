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
    for (int j = 0; j < m; ++j)
        for (int c = 0; c < C; ++c) {
            const std::size_t at = static_cast<std::size_t>(j) * C + c;
            g[at] = j % window == 0 ? pad[at] : std::min(g[at - C], pad[at]);
        }
    for (int j = m - 1; j >= 0; --j)
        for (int c = 0; c < C; ++c) {
            const std::size_t at = static_cast<std::size_t>(j) * C + c;
            h[at] = (j == m - 1 || (j + 1) % window == 0) ? pad[at] : std::min(h[at + C], pad[at]);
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
    forEachRow<1>(plane, width, height, op);
    forEachColumn<1>(plane, width, height, op);
}

} // namespace kestrune::filters
