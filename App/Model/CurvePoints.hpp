// The control points of one tone curve in the unit square (x = input, y = output).
#pragma once

#include "Platform/Geometry.hpp"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace kestrune {

struct CurvePoints {
    /// Default: the identity curve through (0, 0) and (1, 1).
    std::vector<Point> points{{0, 0}, {1, 1}};

    friend bool operator==(const CurvePoints&, const CurvePoints&) = default;

    /// True when the list is exactly (0, 0), (1, 1).
    bool isIdentity() const;

    nlohmann::ordered_json toJson() const;
    /// Strict: "points" is required, an array of [x, y] pairs (an empty array is an empty list).
    static CurvePoints fromJson(const nlohmann::json& value);
};

} // namespace kestrune
