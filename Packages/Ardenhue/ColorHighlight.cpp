/*
 * Weighs how well a colour matches a picked one and blends between a lifted and a dimmed version
 * of it by that weight. The blend runs in OKLab: apply converts target and input, gets the weight
 * from match and passes the result to fit, which returns linear light with chroma cut back where
 * needed. One template pair serves both JSON types.
 */
#include "Ardenhue/ColorHighlight.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/StrictJson.hpp"

#include <algorithm>
#include <cmath>

namespace ardenhue {

namespace {

using ColorMath::smoothstep;

inline float chroma(Float3 lab) { return std::sqrt(lab.y * lab.y + lab.z * lab.z); }

inline bool nearlyInCube(Float3 c)
{
    const float lo = std::min(std::min(c.x, c.y), c.z);
    const float hi = std::max(std::max(c.x, c.y), c.z);
    return lo >= -0.0005f && hi <= 1.0005f;
}

} // namespace

Float3 ColorHighlight::rgb() const
{
    return {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
}

void ColorHighlight::setRgb(Float3 c)
{
    red = c.x;
    green = c.y;
    blue = c.z;
}

bool ColorHighlight::isIdentity() const { return highlight <= 0 && dim <= 0; }

float ColorHighlight::match(Float3 x, Float3 t, const Limits& limits)
{
    const float Ct = chroma(t);
    const float C = chroma(x);
    const float dL = std::fabs(x.x - t.x);
    const float da = x.y - t.y;
    const float db = x.z - t.z;
    const float dab = std::sqrt(da * da + db * db);
    const float dh = std::fabs(ColorMath::angleDiff(std::atan2(x.z, x.y), std::atan2(t.z, t.y)));

    // Grey rule: hue means little near the neutral axis, so plain a/b distance decides, with the
    // lightness edges scaled down. The exact limits 0.10 and 0.20 become 0.045 and 0.09.
    const float wn = (1 - smoothstep(limits.neutral.x, limits.neutral.y, dab))
        * (1 - smoothstep(0.45f * limits.light.x, 0.45f * limits.light.y, dL));
    const float g = smoothstep(grey.x, grey.y, Ct);
    // A target without chroma (g is 0 for any Ct below the grey ramp) uses the grey rule alone;
    // the colour rule's chroma ramp would have no width at Ct = 0 and give an undefined value.
    if (g == 0)
        return wn;
    // The chroma ramp scales with the target: at Ct = 0.2 the exact limits give 0 up to C = 0.09
    // and 1 from 0.14. This also shuts out near-greys, whose hue angle is unstable.
    const float wc = (1 - smoothstep(limits.hue.x, limits.hue.y, dh))
        * smoothstep(limits.chroma.x * Ct, limits.chroma.y * Ct, C)
        * (1 - smoothstep(limits.light.x, limits.light.y, dL));
    return wn + (wc - wn) * g;
}

Float3 ColorHighlight::apply(Float3 c, std::optional<Float3> seen) const
{
    const Float3 target = ColorMath::srgbToOklab(rgb());
    // Only the weight comes from `seen`; the colour changed below is still c.
    const float w = match(ColorMath::linearToOklab(seen.value_or(c)), target, limits());
    const Float3 lab = ColorMath::linearToOklab(c);
    const float L = lab.x;
    const float h = static_cast<float>(highlight / 100);
    const float d = static_cast<float>(dim / 100);
    // Peaks at 1 for L = 0.5 and is 0 at black and white, so those stay put; at h = 1, L = 0.5
    // rises to 0.6.
    const float room = std::max(0.0f, L) * std::max(0.0f, 1 - L) * 4;
    const float lift = 1 + 0.75f * h;
    const Float3 up{L + 0.1f * h * room, lab.y * lift, lab.z * lift};
    const Float3 down{L * (1 - 0.42f * d), lab.y * (1 - d), lab.z * (1 - d)};
    const Float3 o = down + (up - down) * w;
    return fit(o, lab);
}

Float3 ColorHighlight::fit(Float3 o, Float3 base)
{
    const Float3 lin = ColorMath::oklabToLinear(o);
    if (nearlyInCube(lin))
        return lin;
    const float co = chroma(o);
    const float c0 = std::min(co, chroma(base));
    if (co <= c0 + 0.00001f)
        return lin;
    // Bisects the scale of o's chroma. The lower end, the base's chroma, is never tested: if no
    // larger scale fits, it is the result even outside the cube.
    float lo = c0 / co;
    float hi = 1;
    for (int step = 0; step < 7; ++step) {
        const float mid = (lo + hi) * 0.5f;
        if (nearlyInCube(ColorMath::oklabToLinear({o.x, o.y * mid, o.z * mid})))
            lo = mid;
        else
            hi = mid;
    }
    return ColorMath::oklabToLinear({o.x, o.y * lo, o.z * lo});
}

namespace {

template <class Json>
void encodeHighlight(Json& j, const ColorHighlight& h)
{
    using strictjson::checked;
    Json out = Json::object(); // moved into `j` only when complete
    out["red"] = checked(h.red);
    out["green"] = checked(h.green);
    out["blue"] = checked(h.blue);
    out["exact"] = h.exact;
    out["highlight"] = checked(h.highlight);
    out["dim"] = checked(h.dim);
    j = std::move(out);
}

template <class Json>
void decodeHighlight(const Json& j, ColorHighlight& out)
{
    using strictjson::key;
    using strictjson::readDouble;
    // Filled aside, so an exception from a bad key leaves `out` unchanged.
    ColorHighlight h;
    h.red = readDouble(key(j, "red"));
    h.green = readDouble(key(j, "green"));
    h.blue = readDouble(key(j, "blue"));
    h.exact = strictjson::readBool(key(j, "exact"));
    h.highlight = readDouble(key(j, "highlight"));
    h.dim = readDouble(key(j, "dim"));
    out = h;
}

} // namespace

void to_json(nlohmann::json& j, const ColorHighlight& highlight) { encodeHighlight(j, highlight); }
void to_json(nlohmann::ordered_json& j, const ColorHighlight& highlight) { encodeHighlight(j, highlight); }
void from_json(const nlohmann::json& j, ColorHighlight& highlight) { decodeHighlight(j, highlight); }
void from_json(const nlohmann::ordered_json& j, ColorHighlight& highlight) { decodeHighlight(j, highlight); }

} // namespace ardenhue
