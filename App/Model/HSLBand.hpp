// The hue, saturation and luminance shift of one colour band of the colour mix (slider amounts).
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

struct HSLBand {
    double hue = 0;
    double saturation = 0;
    double luminance = 0;

    friend bool operator==(const HSLBand&, const HSLBand&) = default;

    nlohmann::ordered_json toJson() const;
    /// Strict: "hue", "saturation" and "luminance" are all required; throws std::invalid_argument.
    static HSLBand fromJson(const nlohmann::json& value);
};

} // namespace kestrune
