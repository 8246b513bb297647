/*
 * Holds a colour cube as a flat table, red running fastest, and looks colours up in it by
 * tetrahedral or trilinear interpolation. The constructor checks the table against the size and
 * derives the corner offsets that the tetrahedral lookups read, so those offsets hold as long as
 * the size stays fixed. New cubes of another size or a chained look come from bake, which
 * evaluates a function at each lattice point in parallel, often with sample as that function. The
 * SSE2 and the scalar branches follow the same scheme: clamp, pick a cell, pick one of six
 * tetrahedra, then walk four corners.
 */
#include "Ardenhue/CubeLUT.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/Precondition.hpp"
#include "Platform/ThreadPool.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ardenhue {

namespace {

// size³, or 0 when the size is below 2 or the cube has more entries than 32-bit indices reach.
std::size_t cubeCount(int size)
{
    // Sizes below 2 have no cell to interpolate in, and size - 1 is a divisor elsewhere, so 0
    // stands for refusal here.
    if (size < 2)
        return 0;
    const auto n = static_cast<std::size_t>(size);
    std::size_t square = 0;
    std::size_t cube = 0;
    // Both products are checked for overflow before the 32-bit limit is compared. The largest size
    // that passes is 1625 (4,291,015,625 entries); 1626 would give 4,298,942,376, above
    // 4,294,967,295.
    if (__builtin_mul_overflow(n, n, &square) || __builtin_mul_overflow(square, n, &cube)
        || cube > std::size_t{0xFFFFFFFF})
        return 0;
    return cube;
}

// [0, 1], NaN to 0.
inline float clamp01(float v)
{
#if defined(__SSE2__)
    // The operand order matters: max_ss returns its second operand when either is NaN, so zero has
    // to come second for NaN to become 0.
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(1.0f)));
#else
    return v > 0 ? (v < 1 ? v : 1) : 0;
#endif
}

inline float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }
inline float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }

// One lattice cell and the position inside it; each fraction lies in [0, 1], and 1 occurs only at
// the upper end of an axis.
struct Cell {
    std::uint32_t base; // table index of the cell's lowest corner
    float fr, fg, fb;
};

inline Cell cellOf(Float3 c, int size)
{
    // The cell index stops at size - 2 so that the corner one step up on each axis is still in the
    // table. With 33 points, an input of 1.0 scales to 32, is held to cell 31 and gets fraction 1,
    // which lands exactly on the last lattice point.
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
    // Red steps by 1, green by n and blue by n². The sum is done in 32 bits, which is enough
    // because cubeCount refuses larger tables.
    return {static_cast<std::uint32_t>(ir) + (static_cast<std::uint32_t>(ig) + static_cast<std::uint32_t>(ib) * n) * n,
            xr - static_cast<float>(ir), xg - static_cast<float>(ig), xb - static_cast<float>(ib)};
}

} // namespace

std::string_view toString(LUTInterpolation interpolation)
{
    return interpolation == LUTInterpolation::trilinear ? "trilinear" : "tetrahedral";
}

// Accepts exactly the two names toString produces, case included; other text gives nothing and
// leaves the caller to decide how to fail.
std::optional<LUTInterpolation> lutInterpolationFromString(std::string_view text)
{
    if (text == "trilinear")
        return LUTInterpolation::trilinear;
    if (text == "tetrahedral")
        return LUTInterpolation::tetrahedral;
    return std::nullopt;
}

namespace {
// Shared by both from_json overloads, since json and ordered_json are distinct types. The target
// is assigned only after both checks pass, so a throw leaves the caller's value as it was.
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

// Takes entries as they are, without clamping; bake clamps before it calls this. The table must
// already hold exactly size³ entries in red-fastest order.
CubeLUT::CubeLUT(int size, std::string title_, std::vector<Float3> table)
    : title(std::move(title_)), size_(size), table_(std::move(table))
{
    const std::size_t count = cubeCount(size);
    if (count == 0)
        preconditionFailure("a cube needs at least 2 points a side and fewer than 2^32 entries");
    if (table_.size() != count)
        preconditionFailure("a cube's table must hold size³ entries");
    const auto n = static_cast<std::uint32_t>(size);
    // Offsets from a cell's lowest corner to its neighbours. At 33 points they are 1, 33 and 1089,
    // and the opposite corner lies 1123 entries on.
    const std::uint32_t r = 1, g = n, b = n * n;
    // Indexed by tetrahedron 0 to 5. The path from the lowest to the highest corner steps first
    // along the axis with the largest fraction (corner1_), then also along the middle one
    // (corner2_). Index 0 is fr > fg > fb, hence r and then r + g. The order must match
    // TetrahedronTable and the scalar index arithmetic.
    corner1_ = {r, r, b, b, g, g};
    corner2_ = {r + g, r + b, r + b, g + b, g + b, r + g};
    diagonal_ = r + g + b;
    top_ = static_cast<float>(size - 1);
    lastCell_ = static_cast<float>(size - 2);
}

// The length must stay the same because size_, the corner offsets and the scale factors are not
// recomputed here. Values are stored unclamped.
void CubeLUT::setTable(std::vector<Float3> table)
{
    if (table.size() != table_.size())
        preconditionFailure("a cube's table must hold size³ entries");
    table_ = std::move(table);
}

// Samples f at each lattice point and clamps the result, so NaN becomes 0. Ranges of rows are
// handed to parallelForRanges, so f has to tolerate being called from several threads at once.
CubeLUT CubeLUT::bake(int size, std::string title, const ColorFunction& f)
{
    // Checked before the allocation and before the division by size - 1, which would be zero for a
    // one-point cube.
    const std::size_t count = cubeCount(size);
    if (count == 0)
        preconditionFailure("a cube needs at least 2 points a side and fewer than 2^32 entries");
    std::vector<Float3> table(count);
    const float s = 1.0f / static_cast<float>(size - 1);
    const auto n = static_cast<std::size_t>(size);
    Float3* const out = table.data();
    // One job per run of lattice rows (green and blue fixed, red running): a 33-point cube has
    // 1089 rows, which spread evenly over the workers where its 33 blue slices leave most of them
    // idle for the last round. The runs are disjoint, so no job takes a lock.
    kestrune::parallelForRanges(n * n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t line = begin; line < end; ++line) {
            const float green = static_cast<float>(line % n) * s;
            const float blue = static_cast<float>(line / n) * s;
            Float3* row = out + line * n;
            for (std::size_t r = 0; r < n; ++r) {
                const Float3 v = f(Float3{static_cast<float>(r) * s, green, blue});
                row[r] = Float3{clamp01(v.x), clamp01(v.y), clamp01(v.z)};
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
    // Each index is tested by itself, because an out-of-range red could still add up to a valid
    // position in a neighbouring row.
    if (r < 0 || g < 0 || b < 0 || r >= size_ || g >= size_ || b >= size_)
        preconditionFailure("lattice index out of range");
    const auto n = static_cast<std::size_t>(size_);
    return table_[static_cast<std::size_t>(r) + (static_cast<std::size_t>(g) + static_cast<std::size_t>(b) * n) * n];
}

#if defined(__SSE2__)
namespace {

// Tetrahedron index 0 … 5 for each pattern of the six fraction comparisons: bits 0–2 hold
// (fr > fg, fg > fb, fb > fr), bits 3–5 hold (fg > fr, fb > fg, fr > fb).
struct TetrahedronTable {
    std::array<std::uint8_t, 64> index{};
    constexpr TetrahedronTable()
    {
        for (int code = 0; code < 64; ++code) {
            // Bit 3 (fg > fr) is not consulted, so codes with and without it map alike; sampleFour
            // relies on this and leaves it out. With fractions (0.2, 0.7, 0.5) the single lookup
            // builds code 14 and sampleFour builds 6, and both give tetrahedron 4: green first,
            // then green and blue. Equal fractions may fall to either neighbour, since the corner
            // on which the two differ then has weight zero.
            const bool rg = code & 1, gb = code & 2, rb = code & 32, bg = code & 16, br = code & 4;
            int t;
            if (rg)
                t = gb ? 0 : (rb ? 1 : 2);
            else
                t = bg ? 3 : (br ? 4 : 5);
            index[static_cast<std::size_t>(code)] = static_cast<std::uint8_t>(t);
        }
    }
};
constexpr TetrahedronTable tetrahedra;

// (x, y, z, 0) of an entry; the entries are only 4-byte aligned, so the pair goes through memcpy.
inline __m128 load3(const Float3* p)
{
    // Reads exactly 12 bytes, x and y as one pair and z alone, so loading the last entry does not
    // run past the table. This needs y to follow x directly in Float3.
    double xy;
    std::memcpy(&xy, &p->x, sizeof xy);
    return _mm_movelh_ps(_mm_castpd_ps(_mm_set_sd(xy)), _mm_load_ss(&p->z));
}

// The counterpart of load3: writes 12 bytes and drops the fourth lane.
inline void store3(Float3* p, __m128 v)
{
    double xy;
    _mm_store_sd(&xy, _mm_castps_pd(v));
    std::memcpy(&p->x, &xy, sizeof xy);
    _mm_store_ss(&p->z, _mm_movehl_ps(v, v));
}

} // namespace

Float3 CubeLUT::sample(Float3 c) const
{
    // All three channels at once in one SSE register; no data-dependent branches.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 v = _mm_movelh_ps(_mm_unpacklo_ps(_mm_set_ss(c.x), _mm_set_ss(c.y)), _mm_set_ss(c.z));
    v = _mm_min_ps(_mm_max_ps(v, zero), one); // max first: a NaN channel becomes 0
    const __m128 x = _mm_mul_ps(v, _mm_set1_ps(top_));
    // Truncates to the cell index and caps it at size - 2, as cellOf does, so an input of 1.0 uses
    // the last cell with fraction 1. The fourth lane stays 0 throughout.
    const __m128 cell = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), _mm_set1_ps(lastCell_));
    const __m128 f = _mm_sub_ps(x, cell);
    const __m128i i = _mm_cvttps_epi32(cell);
    const auto n = static_cast<std::uint32_t>(size_);
    const auto ir = static_cast<std::uint32_t>(_mm_cvtsi128_si32(i));
    const auto ig = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 1, 1, 1))));
    const auto ib = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i, _MM_SHUFFLE(2, 2, 2, 2))));

    // (fg, fb, fr) and (fb, fr, fg) against (fr, fg, fb).
    const __m128 f1 = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 f2 = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 0, 2));
    // The mask of 7 drops the fourth lane, which carries no channel.
    const int greater = _mm_movemask_ps(_mm_cmpgt_ps(f, f1)) & 7; // fr>fg, fg>fb, fb>fr
    const int less = _mm_movemask_ps(_mm_cmpgt_ps(f1, f)) & 7;    // fg>fr, fb>fg, fr>fb
    const std::size_t tetra = tetrahedra.index[static_cast<std::size_t>(greater | (less << 3))];
    // The weights are the fractions from largest to smallest, in every lane.
    const __m128 lo01 = _mm_min_ps(f, f1);
    const __m128 hi01 = _mm_max_ps(f, f1);
    const __m128 w1 = _mm_max_ps(hi01, f2);
    const __m128 w3 = _mm_min_ps(lo01, f2);
    // The middle value of three without a branch: for 0.2, 0.7 and 0.5, lo is 0.2, hi is 0.7,
    // min(hi, 0.5) is 0.5, and the larger of 0.2 and 0.5 is 0.5.
    const __m128 w2 = _mm_max_ps(lo01, _mm_min_ps(hi01, f2));

    const Float3* t = table_.data() + (ir + (ig + ib * n) * n);
    const __m128 c000 = load3(t);
    const __m128 c1 = load3(t + corner1_[tetra]);
    const __m128 c2 = load3(t + corner2_[tetra]);
    const __m128 c111 = load3(t + diagonal_);
    // Walks the path corner by corner, adding each step scaled by its fraction. With weights 0.7,
    // 0.5 and 0.2 the four corners contribute 0.3, 0.2, 0.3 and 0.2, which sum to 1. For a grey
    // position with equal fractions the two middle corners cancel out, leaving a blend of the
    // lowest and highest corner.
    __m128 r = _mm_add_ps(c000, _mm_mul_ps(w1, _mm_sub_ps(c1, c000)));
    r = _mm_add_ps(r, _mm_mul_ps(w2, _mm_sub_ps(c2, c1)));
    r = _mm_add_ps(r, _mm_mul_ps(w3, _mm_sub_ps(c111, c2)));
    alignas(16) float out[4];
    _mm_store_ps(out, r);
    return {out[0], out[1], out[2]};
}
#else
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
    // Each comparison is 0 or 1, so the products act as selects. For fractions (0.2, 0.7, 0.5), rg
    // and bg are 0 and br is 1, so otherwise is 3 + 1 · (1 + 0) = 4 and tetra stays 4.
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
#endif

// Blends all eight corners of the cell: four edges along red, then two along green, then one along
// blue.
Float3 CubeLUT::sampleTrilinear(Float3 c) const
{
    const Cell cell = cellOf(c, size_);
    const auto n = static_cast<std::uint32_t>(size_);
    const Float3* t = table_.data() + cell.base;
    // This form returns b exactly at f = 1 for finite entries, so the upper end of an axis
    // reproduces its lattice value.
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

// Input and output may be the very same buffer, because each colour, or each group of four, is
// read in full before its result is written.
void CubeLUT::sample(std::span<const Float3> input, std::span<Float3> output, LUTInterpolation interpolation) const
{
    if (input.size() != output.size())
        preconditionFailure("lookup buffers of different lengths");
    const std::size_t count = input.size();
    if (interpolation != LUTInterpolation::tetrahedral) {
        for (std::size_t i = 0; i < count; ++i)
            output[i] = sampleTrilinear(input[i]);
        return;
    }
    // Shared by both loops: ten colours go through as two groups of four and two singles, while a
    // cube above 256 points leaves i at 0 and the single lookup handles them all.
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four colours at a time; lattice indices stay exact in float up to 256 points a side.
    if (size_ <= 256)
        for (; i + 4 <= count; i += 4)
            sampleFour(&input[i], &output[i]);
#endif
    for (; i < count; ++i)
        output[i] = sample(input[i]);
}

#if defined(__SSE2__)
// Needs four readable colours at in, room for four at out, and at most 256 points a side.
void CubeLUT::sampleFour(const Float3* in, Float3* out) const
{
    // The cell choice, the tetrahedron tests and the weights for four colours side by side
    // (one colour per lane); then each colour's four corners are blended as in sample(c), with
    // the same operations in the same order, so the results are identical.
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 top = _mm_set1_ps(top_);
    const __m128 last = _mm_set1_ps(lastCell_);
    const __m128 nf = _mm_set1_ps(static_cast<float>(size_));
    // Returns the cell index as a float and hands the fraction back through f, for one channel of
    // all four colours.
    const auto axis = [&](__m128 v, __m128& f) {
        v = _mm_min_ps(_mm_max_ps(v, zero), one);
        const __m128 x = _mm_mul_ps(v, top);
        const __m128 cell = _mm_min_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), last);
        f = _mm_sub_ps(x, cell);
        return cell;
    };
    __m128 fr, fg, fb;
    const __m128 ir = axis(_mm_setr_ps(in[0].x, in[1].x, in[2].x, in[3].x), fr);
    const __m128 ig = axis(_mm_setr_ps(in[0].y, in[1].y, in[2].y, in[3].y), fg);
    const __m128 ib = axis(_mm_setr_ps(in[0].z, in[1].z, in[2].z, in[3].z), fb);
    alignas(16) std::int32_t base[4];
    // The table index is computed in float, which is exact for integers up to 2^24. At 256 points
    // the table has 2^24 entries, so the largest index still fits; at 257 points indices would
    // pass that limit and could round to a wrong entry.
    _mm_store_si128(reinterpret_cast<__m128i*>(base),
                    _mm_cvttps_epi32(_mm_add_ps(ir, _mm_mul_ps(nf, _mm_add_ps(ig, _mm_mul_ps(nf, ib))))));

    // A comparison yields all ones or all zeros per lane, so masking it with a value leaves that
    // code bit or nothing.
    const auto bit = [](__m128 mask, int value) { return _mm_and_si128(_mm_castps_si128(mask), _mm_set1_epi32(value)); };
    const __m128i codes = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(bit(_mm_cmpgt_ps(fr, fg), 1), bit(_mm_cmpgt_ps(fg, fb), 2)),
                     _mm_or_si128(bit(_mm_cmpgt_ps(fb, fr), 4), bit(_mm_cmpgt_ps(fb, fg), 16))),
        bit(_mm_cmpgt_ps(fr, fb), 32));
    alignas(16) std::int32_t code[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(code), codes);

    const __m128 lo = _mm_min_ps(fr, fg);
    const __m128 hi = _mm_max_ps(fr, fg);
    alignas(16) float w1[4], w2[4], w3[4];
    _mm_store_ps(w1, _mm_max_ps(hi, fb));
    _mm_store_ps(w2, _mm_max_ps(lo, _mm_min_ps(hi, fb)));
    _mm_store_ps(w3, _mm_min_ps(lo, fb));

    const Float3* table = table_.data();
    for (int k = 0; k < 4; ++k) {
        const Float3* t = table + base[k];
        const std::size_t tetra = tetrahedra.index[static_cast<std::size_t>(code[k])];
        const __m128 c000 = load3(t);
        const __m128 c1 = load3(t + corner1_[tetra]);
        const __m128 c2 = load3(t + corner2_[tetra]);
        const __m128 c111 = load3(t + diagonal_);
        __m128 r = _mm_add_ps(c000, _mm_mul_ps(_mm_set1_ps(w1[k]), _mm_sub_ps(c1, c000)));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(w2[k]), _mm_sub_ps(c2, c1)));
        r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(w3[k]), _mm_sub_ps(c111, c2)));
        store3(&out[k], r); // three floats only: a fourth would overwrite the next colour
    }
}
#endif

// An equal size returns a plain copy, which avoids passing the entries through interpolation
// again; otherwise the new lattice is filled by tetrahedral lookup and the title is kept.
CubeLUT CubeLUT::resampled(int to) const
{
    if (to == size_)
        return *this;
    return bake(to, title, [this](Float3 c) { return sample(c); });
}

// Applies this cube first and other second, and keeps this cube's title. Without a size the finer
// of the two is used, so 17 followed by 33 gives 33 points.
CubeLUT CubeLUT::then(const CubeLUT& other, std::optional<int> size) const
{
    const int n = size.value_or(std::max(size_, other.size_));
    return bake(n, title, [this, &other](Float3 c) { return other.sample(sample(c)); });
}

// Moves each entry along the line from its own lattice colour: an entry of 0.8 at input 0.5 with t
// = 0.25 becomes 0.575. From 0.999 upward the cube is copied unchanged, so t never pushes beyond
// the stored look.
CubeLUT CubeLUT::withIntensity(float t) const
{
    if (t >= 0.999f)
        return *this;
    // Negative and NaN amounts both fail the comparison and become 0, which yields the identity
    // for finite entries.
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

// The mean Oklab difference between each lattice colour and the entry stored for it, with equal
// weight per lattice point. The loops run blue, green, red so that entry advances in table order.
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

// Four floats per entry in table order with alpha 1; a 33-point cube gives 35,937 · 4 = 143,748
// floats.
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
