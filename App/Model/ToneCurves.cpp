/*
 * Converts a recipe's tone curves to and from JSON and tells whether they change nothing, handing
 * each channel's curve to CurvePoints. Writing uses an ordered object, so the keys keep the order
 * master, red, green, blue; reading looks every key up through recipecoding::required before
 * parsing its value.
 */
#include "Model/ToneCurves.hpp"

#include "Model/RecipeCoding.hpp"

namespace kestrune {

bool ToneCurves::isIdentity() const
{
    return master.isIdentity() && red.isIdentity() && green.isIdentity() && blue.isIdentity();
}

nlohmann::ordered_json ToneCurves::toJson() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["master"] = master.toJson();
    j["red"] = red.toJson();
    j["green"] = green.toJson();
    j["blue"] = blue.toJson();
    return j;
}

ToneCurves ToneCurves::fromJson(const nlohmann::json& value)
{
    using recipecoding::required;
    ToneCurves curves;
    curves.master = CurvePoints::fromJson(required(value, "master"));
    curves.red = CurvePoints::fromJson(required(value, "red"));
    curves.green = CurvePoints::fromJson(required(value, "green"));
    curves.blue = CurvePoints::fromJson(required(value, "blue"));
    return curves;
}

} // namespace kestrune
