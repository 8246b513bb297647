// The recipe's geometry: crop, straighten, quarter turns and flips, applied by the render
// engine's geometry stage.
#pragma once

#include "Platform/Geometry.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrune {

struct Geometry {
    /// Crop in unit coordinates of the turned and straightened frame, origin top left.
    Rect crop{0, 0, 1, 1};
    /// Straightening angle in degrees.
    double straighten = 0;
    /// Clockwise quarter turns, 0 to 3.
    std::int64_t quarterTurns = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    /// Locked crop aspect (width / height); absent when the crop is free.
    std::optional<double> aspect;

    /// Turns in place by `quarters` clockwise quarter turns (negative turns counter-clockwise).
    /// `quarterTurns` is left in 0...3 whatever it held (a stored value outside is taken modulo 4).
    void rotate(std::int64_t quarters);

    friend bool operator==(const Geometry& a, const Geometry& b);

    nlohmann::ordered_json toJson() const;
    /// Strict: every key but "aspect" is required; "aspect" may be missing or null.
    static Geometry fromJson(const nlohmann::json& value);
};

} // namespace kestrune
