// A 3D colour lookup table: size³ output colours on a regular lattice over the unit RGB cube
// (red index fastest), with a title; baked from a colour function in parallel over blue slices,
// read by tetrahedral or trilinear lookup. Every look is stored and applied as one.
#pragma once

#include "Ardenhue/Float3.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardenhue {

enum class LUTInterpolation { trilinear, tetrahedral };

/// "trilinear" or "tetrahedral".
std::string_view toString(LUTInterpolation interpolation);
/// The case whose text is exactly `text`; any other text (other letter case too) gives none.
std::optional<LUTInterpolation> lutInterpolationFromString(std::string_view text);
// JSON: the text; decoding any other value throws nlohmann::json::exception.
void to_json(nlohmann::json& j, LUTInterpolation interpolation);
void to_json(nlohmann::ordered_json& j, LUTInterpolation interpolation);
void from_json(const nlohmann::json& j, LUTInterpolation& interpolation);
void from_json(const nlohmann::ordered_json& j, LUTInterpolation& interpolation);

class CubeLUT {
public:
    /// A colour function for baking: sRGB-encoded in, out. Called concurrently from several
    /// threads, so it must be pure.
    using ColorFunction = std::function<Float3(Float3)>;

    /// Preconditions (checked; a violation stops the program): size ≥ 2, size³ below 2³², and
    /// table.size() == size³. Entries are kept as given, unclamped.
    CubeLUT(int size, std::string title, std::vector<Float3> table);

    /// Bakes `f` at every lattice point, one parallel job per blue slice, every channel of the
    /// result clamped to [0, 1] (NaN becomes 0). Precondition: size ≥ 2.
    static CubeLUT bake(int size, std::string title, const ColorFunction& f);
    /// The bake of the unchanged colour.
    static CubeLUT identity(int size, std::string title = {});

    std::string title;

    int size() const { return size_; }
    const std::vector<Float3>& table() const { return table_; }
    /// Replaces the table; precondition: table.size() == size³.
    void setTable(std::vector<Float3> table);
    /// The entries for writing in place (the count is fixed).
    std::span<Float3> mutableTable() { return table_; }

    /// The entry at lattice indices (r, g, b); an index out of range stops the program.
    Float3 at(int r, int g, int b) const;

    /// Tetrahedral lookup; the input is clamped to [0, 1] first (NaN becomes 0).
    Float3 sample(Float3 c) const;
    /// Trilinear lookup; the input is clamped to [0, 1] first (NaN becomes 0).
    Float3 sampleTrilinear(Float3 c) const;
    /// Tetrahedral for `tetrahedral`, trilinear otherwise.
    Float3 sample(Float3 c, LUTInterpolation interpolation) const;
    /// Looks up every colour of `input` into `output` (same length; they may be the same
    /// buffer); single-threaded, allocation-free.
    void sample(std::span<const Float3> input, std::span<Float3> output,
                LUTInterpolation interpolation = LUTInterpolation::tetrahedral) const;

    /// The same mapping at another size (this cube itself at the same size).
    CubeLUT resampled(int to) const;
    /// This cube followed by `other`, at `size` or else the larger of the two sizes.
    CubeLUT then(const CubeLUT& other, std::optional<int> size = std::nullopt) const;
    /// The mapping blended toward the identity by factor t (this cube itself when t ≥ 0.999).
    CubeLUT withIntensity(float t) const;
    /// The mean colour change of the cube in deltaE units (0 for the identity).
    float strength() const;
    /// size³ × 4 native-endian floats: each entry's red, green, blue and 1.0, in table order.
    std::vector<float> colorCubeData() const;

    /// Equal titles, sizes and tables (entries compared as 32-bit floats).
    friend bool operator==(const CubeLUT& a, const CubeLUT& b)
    {
        return a.title == b.title && a.size_ == b.size_ && a.table_ == b.table_;
    }

private:
    void sampleFour(const Float3* input, Float3* output) const;

    int size_;
    std::vector<Float3> table_;
    // Table offsets of the first and second corner of the six tetrahedra, in the order of the
    // tetrahedron tests.
    std::array<std::uint32_t, 6> corner1_{};
    std::array<std::uint32_t, 6> corner2_{};
    std::uint32_t diagonal_ = 0; // table offset of the far corner of a cell
    float top_ = 0;              // size − 1
    float lastCell_ = 0;         // size − 2
};

} // namespace ardenhue
