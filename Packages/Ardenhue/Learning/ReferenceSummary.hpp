// What feature extraction tells about the reference picture as a whole: how many samples were
// taken, its median lightness and chroma, and whether it is monochrome.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace ardenhue {

struct ReferenceSummary {
    int sampleCount = 0;
    float medianLightness = 0; ///< OKLab L
    float medianChroma = 0;    ///< OKLab chroma
    bool isMonochrome = false;

    friend bool operator==(const ReferenceSummary&, const ReferenceSummary&) = default;
};

/// A keyed object whose keys are the field names; decoding requires every key.
void to_json(nlohmann::json& json, const ReferenceSummary& value);
void from_json(const nlohmann::json& json, ReferenceSummary& value);

} // namespace ardenhue
