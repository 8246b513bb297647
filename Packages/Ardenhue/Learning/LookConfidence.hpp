// How far a learning run can be trusted, per aspect (tone, tint, saturation, palette) and overall;
// each value lies in 0…1 for ordinary input.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ardenhue {

struct LookConfidence {
    float tone = 0;
    float tint = 0;
    float saturation = 0;
    float palette = 0;
    float overall = 0;

    friend bool operator==(const LookConfidence&, const LookConfidence&) = default;
};

/// A keyed object whose keys are the field names; decoding requires every key.
void to_json(nlohmann::json& json, const LookConfidence& value);
void from_json(const nlohmann::json& json, LookConfidence& value);

} // namespace ardenhue
