// Row loops and bilinear tap tables shared by the filters and the imaging kernels built on them.
#pragma once

#include "Platform/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrune::filters {

/// Calls `body(row)` for every memory row of a picture of `height` rows, in parallel, each worker
/// taking at least `minimumRows` rows at a time.
template <class Body>
void eachRow(int height, const Body& body, std::size_t minimumRows = 4)
{
    parallelForRanges(
        static_cast<std::size_t>(std::max(0, height)),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                body(static_cast<int>(r));
        },
        minimumRows);
}

/// Where one output position samples a line bilinearly: between entries `i0` and `i1`, `f` of the
/// way to `i1`.
struct BilinearTap {
    int i0, i1;
    float f;
};

/// Bilinear sample positions from a grid of `to` pixels onto one of `from` pixels covering the
/// same span: centre o + 0.5 maps to (o + 0.5)·from/to − 0.5, clamped to the grid (as the guided
/// filter scales its coefficients up).
inline std::vector<BilinearTap> bilinearTaps(int to, int from)
{
    std::vector<BilinearTap> taps(static_cast<std::size_t>(std::max(0, to)));
    const double ratio = static_cast<double>(from) / to;
    for (int o = 0; o < to; ++o) {
        const double u = std::clamp((o + 0.5) * ratio - 0.5, 0.0, static_cast<double>(from - 1));
        const int i0 = static_cast<int>(std::floor(u));
        taps[static_cast<std::size_t>(o)] = {i0, std::min(i0 + 1, from - 1),
                                             static_cast<float>(u - i0)};
    }
    return taps;
}

} // namespace kestrune::filters
