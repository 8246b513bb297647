// A tone curve: control points in the unit square mapping an input level to an output level,
// sampled into a table by monotone cubic (Fritsch–Carlson) interpolation.
#pragma once

#include "Ardenhue/Float2.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <vector>

namespace ardenhue {

class ToneCurve {
public:
    /// The identity curve (0, 0), (1, 1).
    ToneCurve();
    /// The given points sorted by x with a stable sort; nothing else is validated.
    explicit ToneCurve(std::vector<Float2> points);

    /// Control points (x input, y output). Assigning keeps the given order (no sorting).
    std::vector<Float2> points;

    /// Exactly the two points (0, 0) and (1, 1), in that order.
    bool isIdentity() const;

    /// The curve sampled at x = i / (count − 1) for i = 0 … count − 1.
    std::vector<float> table(std::size_t count) const;

    /// Same number of points, each equal as 32-bit floats.
    friend bool operator==(const ToneCurve& a, const ToneCurve& b) { return a.points == b.points; }
};

// JSON: {"points": [[x, y], …]} in stored order. Decoding is strict (the key is required, each
// point is an array of exactly two numbers) and throws nlohmann::json::exception; encoding throws
// kestrune::json::EncodingError on a non-finite number.
void to_json(nlohmann::json& j, const ToneCurve& curve);
void to_json(nlohmann::ordered_json& j, const ToneCurve& curve);
void from_json(const nlohmann::json& j, ToneCurve& curve);
void from_json(const nlohmann::ordered_json& j, ToneCurve& curve);

} // namespace ardenhue
