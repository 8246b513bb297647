// The four tone curves of a recipe: master, red, green and blue.
#pragma once

#include "Model/CurvePoints.hpp"

namespace kestrune {

struct ToneCurves {
    CurvePoints master;
    CurvePoints red;
    CurvePoints green;
    CurvePoints blue;

    friend bool operator==(const ToneCurves&, const ToneCurves&) = default;

    /// True when all four curves are exactly (0, 0), (1, 1).
    bool isIdentity() const;

    nlohmann::ordered_json toJson() const;
    /// Strict: "master", "red", "green" and "blue" are all required.
    static ToneCurves fromJson(const nlohmann::json& value);
};

} // namespace kestrune
