// Baking a learned transform into a cube, and the safety check every baked candidate passes.
#include "Ardenhue/Learning/LookTransform.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Learning/Cancellation.hpp"
#include "Platform/ThreadPool.hpp"

#include <cmath>
#include <string>

namespace ardenhue {

namespace {

// Neighbouring entries that differ visibly more than a lattice step allows.
bool jump(int n, Float3 p, Float3 q)
{
    const Float3 d = p - q;
    const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float step = static_cast<float>(n - 1);
    if (distance <= 2 / step + 0.12f)
        return false;
    return ColorMath::deltaE(ColorMath::srgbToOklab(p), ColorMath::srgbToOklab(q)) > 100 / step + 4;
}

bool inUnit(float v) { return v >= 0 && v <= 1; } // NaN fails

constexpr float hueRingLevels[] = {0.44f, 0.62f, 0.74f};

} // namespace

std::pair<CubeLUT, float> LookTransform::bake(int n, std::stop_token stop, LearningExecution execution) const
{
    const std::string title(rawValue(kind));
    const auto size = static_cast<std::size_t>(n);
    const float e = 1.0f / static_cast<float>(n - 1);
    for (const float strength : strengthSchedule()) {
        std::vector<Float3> table(size * size * size);
        Float3* const out = table.data();
        // One blue slice per job; each slice writes its own entries, so the result does not
        // depend on how the slices are spread over threads.
        const auto slice = [&](std::size_t b) {
            checkCancellation(stop);
            const float blue = static_cast<float>(b) * e;
            Float3* entry = out + b * size * size;
            for (std::size_t g = 0; g < size; ++g) {
                const float green = static_cast<float>(g) * e;
                for (std::size_t r = 0; r < size; ++r)
                    *entry++ = apply(Float3(static_cast<float>(r) * e, green, blue), strength);
            }
        };
        if (execution == LearningExecution::parallel)
            kestrune::parallelFor(size, slice);
        else
            for (std::size_t b = 0; b < size; ++b)
                slice(b);
        CubeLUT cube(n, title, std::move(table));
        if (valid(cube, mono, stop))
            return {std::move(cube), strength};
    }
    checkCancellation(stop);
    return {CubeLUT::identity(n, title), 0.0f};
}

bool LookTransform::valid(const CubeLUT& cube, bool mono, const std::stop_token& stop)
{
    const int n = cube.size();
    const auto& table = cube.table();
    const std::size_t N = table.size();
    const auto side = static_cast<std::size_t>(n);
    const std::size_t square = side * side;
    std::size_t clipped = 0;
    for (std::size_t j = 0; j < N; ++j) {
        if (j % 4096 == 0)
            checkCancellation(stop);
        const Float3 c = table[j];
        if (!inUnit(c.x) || !inUnit(c.y) || !inUnit(c.z))
            return false;
        const float smallest = std::min(std::min(c.x, c.y), c.z);
        const float largest = std::max(std::max(c.x, c.y), c.z);
        if (smallest <= 0.0001f || largest >= 0.9999f)
            ++clipped;
        if (j % side != 0 && jump(n, c, table[j - 1]))
            return false;
        if ((j / side) % side > 0 && jump(n, c, table[j - side]))
            return false;
        if (j >= square && jump(n, c, table[j - square]))
            return false;
    }
    // The surface points clip naturally; beyond them one twelfth of all entries may.
    const std::size_t inner = (side - 2) * (side - 2) * (side - 2);
    if (clipped > N - inner + N / 12)
        return false;

    // The grey ramp never darkens.
    float previous = -1;
    for (int k = 0; k <= 1024; ++k) {
        const float x = static_cast<float>(k) * 0.0009765625f;
        const float L = ColorMath::srgbToOklab(cube.sampleTrilinear(Float3(x, x, x))).x;
        if (L < previous - 0.000001f)
            return false;
        previous = L;
    }
    if (mono)
        return true;

    // Around a ring of hues, the output hue never runs backwards nor leaps ahead.
    for (const float level : hueRingLevels) {
        float previousHue = 0;
        for (int o = 0; o <= 72; ++o) {
            const float theta = static_cast<float>(o) * ColorMath::pi / 36;
            const Float3 input =
                ColorMath::oklabToSrgb(Float3(level, 0.068f * std::cos(theta), 0.068f * std::sin(theta)));
            const Float3 lab = ColorMath::srgbToOklab(cube.sampleTrilinear(input));
            const float hue = std::atan2(lab.z, lab.y);
            if (o > 0) {
                const float delta = ColorMath::angleDiff(hue, previousHue);
                if (delta < -0.01f || delta > 0.35f)
                    return false;
            }
            previousHue = hue;
        }
    }
    return true;
}

} // namespace ardenhue
