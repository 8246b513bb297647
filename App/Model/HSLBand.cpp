/*
 * Writes one colour band's three shifts as a JSON object and reads them back.
 */
#include "Model/HSLBand.hpp"

#include "Model/RecipeCoding.hpp"

namespace kestrune {

nlohmann::ordered_json HSLBand::toJson() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["hue"] = hue;
    j["saturation"] = saturation;
    j["luminance"] = luminance;
    return j;
}

// A single missing key fails the whole band, which makes EditRecipe::fromJson keep all eight
// default bands.
HSLBand HSLBand::fromJson(const nlohmann::json& value)
{
    using namespace recipecoding;
    HSLBand band;
    band.hue = number(required(value, "hue"));
    band.saturation = number(required(value, "saturation"));
    band.luminance = number(required(value, "luminance"));
    return band;
}

} // namespace kestrune
