#include "Model/Geometry.hpp"

#include "Model/RecipeCoding.hpp"

namespace kestrune {

void Geometry::rotate(std::int64_t quarters)
{
    const std::int64_t n = quarters & 3;
    for (std::int64_t i = 0; i < n; ++i) {
        const Rect c = crop;
        crop = Rect(1 - c.maxY(), c.minX(), c.height(), c.width());
        if (aspect)
            aspect = 1 / *aspect;
        // Reduced to 0...3 first (the AND takes the two's-complement bits, as for `quarters`), so
        // that a stored value near the integer limits never overflows.
        quarterTurns = ((quarterTurns & 3) + 1) & 3;
    }
}

bool operator==(const Geometry& a, const Geometry& b)
{
    // Rectangles compare as regions: a crop with negative extent equals its standardized form.
    return a.crop.standardized() == b.crop.standardized() && a.straighten == b.straighten
        && a.quarterTurns == b.quarterTurns && a.flipHorizontal == b.flipHorizontal
        && a.flipVertical == b.flipVertical && a.aspect == b.aspect;
}

nlohmann::ordered_json Geometry::toJson() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["crop"] = nlohmann::ordered_json(crop);
    j["straighten"] = straighten;
    j["quarterTurns"] = quarterTurns;
    j["flipHorizontal"] = flipHorizontal;
    j["flipVertical"] = flipVertical;
    if (aspect)
        j["aspect"] = *aspect;
    return j;
}

Geometry Geometry::fromJson(const nlohmann::json& value)
{
    using namespace recipecoding;
    Geometry g;
    g.crop = required(value, "crop").get<Rect>();
    g.straighten = number(required(value, "straighten"));
    g.quarterTurns = integer(required(value, "quarterTurns"));
    g.flipHorizontal = boolean(required(value, "flipHorizontal"));
    g.flipVertical = boolean(required(value, "flipVertical"));
    auto it = value.find("aspect");
    if (it != value.end() && !it->is_null())
        g.aspect = number(*it);
    return g;
}

} // namespace kestrune
