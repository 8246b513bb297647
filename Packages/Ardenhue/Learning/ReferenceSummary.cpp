/*
 * Converts the summary to and from JSON through free functions that nlohmann::json finds by
 * argument-dependent lookup.
 */
#include "Ardenhue/Learning/ReferenceSummary.hpp"

#include <nlohmann/json.hpp>

namespace ardenhue {

void to_json(nlohmann::json& json, const ReferenceSummary& value)
{
    json = nlohmann::json{{"sampleCount", value.sampleCount},
                          {"medianLightness", value.medianLightness},
                          {"medianChroma", value.medianChroma},
                          {"isMonochrome", value.isMonochrome}};
}

void from_json(const nlohmann::json& json, ReferenceSummary& value)
{
    // A missing key or a wrong type throws, and fields read before that point keep their new
    // values.
    value.sampleCount = json.at("sampleCount").get<int>();
    value.medianLightness = json.at("medianLightness").get<float>();
    value.medianChroma = json.at("medianChroma").get<float>();
    value.isMonochrome = json.at("isMonochrome").get<bool>();
}

} // namespace ardenhue
