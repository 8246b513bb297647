/*
 * Converts a tone curve's control points to and from a JSON object with a single "points" key,
 * keeping their order.
 */
#include "Model/CurvePoints.hpp"

#include "Model/RecipeCoding.hpp"

namespace kestrune {

bool CurvePoints::isIdentity() const
{
    // Exact comparison: an extra point on the diagonal, such as (0.5, 0.5), already makes this
    // false.
    return points.size() == 2 && points[0] == Point{0, 0} && points[1] == Point{1, 1};
}

nlohmann::ordered_json CurvePoints::toJson() const
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : points)
        list.push_back(nlohmann::ordered_json(p));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["points"] = std::move(list);
    return j;
}

CurvePoints CurvePoints::fromJson(const nlohmann::json& value)
{
    const auto& list = recipecoding::required(value, "points");
    if (!list.is_array())
        throw std::invalid_argument("expected an array of points");
    CurvePoints curve;
    // Drops the two default points; otherwise a stored three-point curve would load as five.
    curve.points.clear();
    curve.points.reserve(list.size());
    for (const auto& element : list)
        curve.points.push_back(element.get<Point>());
    return curve;
}

} // namespace kestrune
