/*
 * Stores a confidence as a JSON object with one number per field and reads it back by the same
 * keys.
 */
#include "Ardenhue/Learning/LookConfidence.hpp"

#include <nlohmann/json.hpp>

namespace ardenhue {

void to_json(nlohmann::json& json, const LookConfidence& value)
{
    json = nlohmann::json{{"tone", value.tone},
                          {"tint", value.tint},
                          {"saturation", value.saturation},
                          {"palette", value.palette},
                          {"overall", value.overall}};
}

void from_json(const nlohmann::json& json, LookConfidence& value)
{
    // at() throws for a missing key. Fields are assigned one by one, so a throw at "palette"
    // leaves tone, tint and saturation already overwritten.
    value.tone = json.at("tone").get<float>();
    value.tint = json.at("tint").get<float>();
    value.saturation = json.at("saturation").get<float>();
    value.palette = json.at("palette").get<float>();
    value.overall = json.at("overall").get<float>();
}

} // namespace ardenhue
