#include "Ardenhue/CubeLUT.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Precondition.hpp"
#include "Platform/ThreadPool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ardenhue {

namespace {

// size³, or 0 when the size is below 2 or the cube has more entries than 32-bit indices reach.
std::size_t cubeCount(int size)
{
    if (size < 2)
        return 0;
    const auto n = static_cast<std::size_t>(size);
    std::size_t square = 0;
    std::size_t cube = 0;
    if (__builtin_mul_overflow(n, n, &square) || __builtin_mul_overflow(square, n, &cube)
        || cube > std::size_t{0xFFFFFFFF})
        return 0;
    return cube;
}

// [0, 1], NaN to 0.
inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

inline float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }
inline float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }

struct Cell {
    std::uint32_t base; // table index of the cell's lowest corner
    float fr, fg, fb;
};

inline Cell cellOf(Float3 c, int size)
{
    const float top = static_cast<float>(size - 1);
    const int last = size - 2;
    const float xr = clamp01(c.x) * top;
    const float xg = clamp01(c.y) * top;
    const float xb = clamp01(c.z) * top;
    // The values are ≥ 0, so truncation is the floor.
    const int ir = std::min(static_cast<int>(xr), last);
    const int ig = std::min(static_cast<int>(xg), last);
    const int ib = std::min(static_cast<int>(xb), last);
    const auto n = static_cast<std::uint32_t>(size);
    return {static_cast<std::uint32_t>(ir) + (static_cast<std::uint32_t>(ig) + static_cast<std::uint32_t>(ib) * n) * n,
            xr - static_cast<float>(ir), xg - static_cast<float>(ig), xb - static_cast<float>(ib)};
}

} // namespace

std::string_view toString(LUTInterpolation interpolation)
{
    return interpolation == LUTInterpolation::trilinear ? "trilinear" : "tetrahedral";
}

std::optional<LUTInterpolation> lutInterpolationFromString(std::string_view text)
{
    if (text == "trilinear")
        return LUTInterpolation::trilinear;
    if (text == "tetrahedral")
        return LUTInterpolation::tetrahedral;
    return std::nullopt;
}

namespace {
template <class Json>
void decodeInterpolation(const Json& j, LUTInterpolation& interpolation)
{
    if (!j.is_string())
        throw nlohmann::json::type_error::create(302, "expected an interpolation name", &j);
    const auto value = lutInterpolationFromString(j.template get_ref<const std::string&>());
    if (!value)
        throw nlohmann::json::type_error::create(302, "unknown interpolation", &j);
    interpolation = *value;
}
} // namespace

void to_json(nlohmann::json& j, LUTInterpolation interpolation) { j = std::string(toString(interpolation)); }
void to_json(nlohmann::ordered_json& j, LUTInterpolation interpolation) { j = std::string(toString(interpolation)); }
void from_json(const nlohmann::json& j, LUTInterpolation& interpolation) { decodeInterpolation(j, interpolation); }
void from_json(const nlohmann::ordered_json& j, LUTInterpolation& interpolation)
{
    decodeInterpolation(j, interpolation);
}

CubeLUT::CubeLUT(int size, std::string title_, std::vector<Float3> table)
    : title(std::move(title_)), size_(size), table_(std::move(table))
{
    const std::size_t count = cubeCount(size);
    if (count == 0)
        preconditionFailure("a cube needs at least 2 points a side and fewer than 2^32 entries");
    if (table_.size() != count)
        preconditionFailure("a cube's table must hold size³ entries");
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint32_t r = 1, g = n, b = n * n;
    corner1_ = {r, r, b, b, g, g};
    corner2_ = {r + g, r + b, r + b, g + b, g + b, r + g};
}

void CubeLUT::setTable(std::vector<Float3> table)
{
    if (table.size() != table_.size())
        preconditionFailure("a cube's table must hold size³ entries");
    table_ = std::move(table);
}

CubeLUT CubeLUT::bake(int size, std::string title, const ColorFunction& f)
{
    const std::size_t count = cubeCount(size);
    if (count == 0)
        preconditionFailure("a cube needs at least 2 points a side and fewer than 2^32 entries");
    std::vector<Float3> table(count);
    const float s = 1.0f / static_cast<float>(size - 1);
    const auto n = static_cast<std::size_t>(size);
    Float3* const out = table.data();
    // One job per blue slice; the slices are disjoint, so no job takes a lock.
    kestrune::parallelFor(n, [&](std::size_t b) {
        const float blue = static_cast<float>(b) * s;
        Float3* slice = out + b * n * n;
        for (std::size_t g = 0; g < n; ++g) {
            const float green = static_cast<float>(g) * s;
            for (std::size_t r = 0; r < n; ++r) {
                const Float3 v = f(Float3{static_cast<float>(r) * s, green, blue});
                *slice++ = Float3{clamp01(v.x), clamp01(v.y), clamp01(v.z)};
            }
        }
    });
    return CubeLUT(size, std::move(title), std::move(table));
}

CubeLUT CubeLUT::identity(int size, std::string title)
{
    return bake(size, std::move(title), [](Float3 c) { return c; });
}

Float3 CubeLUT::at(int r, int g, int b) const
{
    if (r < 0 || g < 0 || b < 0 || r >= size_ || g >= size_ || b >= size_)
        preconditionFailure("lattice index out of range");
    const auto n = static_cast<std::size_t>(size_);
    return table_[static_cast<std::size_t>(r) + (static_cast<std::size_t>(g) + static_cast<std::size_t>(b) * n) * n];
}

Float3 CubeLUT::sample(Float3 c) const
{
    const Cell cell = cellOf(c, size_);
    const float fr = cell.fr, fg = cell.fg, fb = cell.fb;
    // The six tetrahedron tests as an index 0 … 5, without branches:
    //   fr > fg: 0 when fg > fb, 1 when fr > fb, else 2;
    //   otherwise: 3 when fb > fg, 4 when fb > fr, else 5.
    const int rg = fr > fg;
    const int gb = fg > fb;
    const int rb = fr > fb;
    const int bg = fb > fg;
    const int br = fb > fr;
    const int whenRG = (1 - gb) * (1 + (1 - rb));
    const int otherwise = 3 + (1 - bg) * (1 + (1 - br));
    const int tetra = otherwise + rg * (whenRG - otherwise);
    // In every tetrahedron the weights are the fractions from largest to smallest.
    const float w1 = max3(fr, fg, fb);
    const float w3 = min3(fr, fg, fb);
    const float w2 = std::max(std::min(fr, fg), std::min(std::max(fr, fg), fb));
    const Float3* t = table_.data() + cell.base;
    const auto n = static_cast<std::uint32_t>(size_);
    const Float3 c000 = t[0];
    const Float3 c1 = t[corner1_[static_cast<std::size_t>(tetra)]];
    const Float3 c2 = t[corner2_[static_cast<std::size_t>(tetra)]];
    const Float3 c111 = t[1 + n + n * n];
    return c000 + w1 * (c1 - c000) + w2 * (c2 - c1) + w3 * (c111 - c2);
}

Float3 CubeLUT::sampleTrilinear(Float3 c) const
{
    const Cell cell = cellOf(c, size_);
    const auto n = static_cast<std::uint32_t>(size_);
    const Float3* t = table_.data() + cell.base;
    const auto lerp = [](Float3 a, Float3 b, float f) { return (1 - f) * a + f * b; };
    const Float3 c00 = lerp(t[0], t[1], cell.fr);
    const Float3 c10 = lerp(t[n], t[n + 1], cell.fr);
    const Float3 c01 = lerp(t[n * n], t[n * n + 1], cell.fr);
    const Float3 c11 = lerp(t[n * n + n], t[n * n + n + 1], cell.fr);
    const Float3 c0 = lerp(c00, c10, cell.fg);
    const Float3 c1 = lerp(c01, c11, cell.fg);
    return lerp(c0, c1, cell.fb);
}

Float3 CubeLUT::sample(Float3 c, LUTInterpolation interpolation) const
{
    return interpolation == LUTInterpolation::tetrahedral ? sample(c) : sampleTrilinear(c);
}

void CubeLUT::sample(std::span<const Float3> input, std::span<Float3> output, LUTInterpolation interpolation) const
{
    if (input.size() != output.size())
        preconditionFailure("lookup buffers of different lengths");
    const std::size_t count = input.size();
    if (interpolation == LUTInterpolation::tetrahedral) {
        for (std::size_t i = 0; i < count; ++i)
            output[i] = sample(input[i]);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            output[i] = sampleTrilinear(input[i]);
    }
}

CubeLUT CubeLUT::resampled(int to) const
{
    if (to == size_)
        return *this;
    return bake(to, title, [this](Float3 c) { return sample(c); });
}

CubeLUT CubeLUT::then(const CubeLUT& other, std::optional<int> size) const
{
    const int n = size.value_or(std::max(size_, other.size_));
    return bake(n, title, [this, &other](Float3 c) { return other.sample(sample(c)); });
}

CubeLUT CubeLUT::withIntensity(float t) const
{
    if (t >= 0.999f)
        return *this;
    const float k = t > 0 ? t : 0;
    const float s = 1.0f / static_cast<float>(size_ - 1);
    CubeLUT result = *this;
    Float3* entry = result.table_.data();
    for (int b = 0; b < size_; ++b)
        for (int g = 0; g < size_; ++g)
            for (int r = 0; r < size_; ++r, ++entry) {
                const Float3 id{static_cast<float>(r) * s, static_cast<float>(g) * s, static_cast<float>(b) * s};
                *entry = (*entry - id) * k + id;
            }
    return result;
}

float CubeLUT::strength() const
{
    const float s = 1.0f / static_cast<float>(size_ - 1);
    float sum = 0;
    const Float3* entry = table_.data();
    for (int b = 0; b < size_; ++b)
        for (int g = 0; g < size_; ++g)
            for (int r = 0; r < size_; ++r, ++entry) {
                const Float3 id{static_cast<float>(r) * s, static_cast<float>(g) * s, static_cast<float>(b) * s};
                sum += ColorMath::deltaE(ColorMath::srgbToOklab(id), ColorMath::srgbToOklab(*entry));
            }
    return sum / static_cast<float>(table_.size());
}

std::vector<float> CubeLUT::colorCubeData() const
{
    std::vector<float> data(table_.size() * 4);
    float* out = data.data();
    for (const Float3& entry : table_) {
        *out++ = entry.x;
        *out++ = entry.y;
        *out++ = entry.z;
        *out++ = 1.0f;
    }
    return data;
}

} // namespace ardenhue
