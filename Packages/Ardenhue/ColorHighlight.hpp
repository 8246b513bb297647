// The colour-highlight setting of an edit: a picked colour, exact or loose matching, and how
// strongly matching colours are lifted and the rest dimmed; with the OKLab matching limits and
// the reference computation for one colour on the CPU.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Float3.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace ardenhue {

struct ColorHighlight {
    /// The picked colour, sRGB-encoded, 0…1.
    double red = 0;
    double green = 0;
    double blue = 0;
    /// Tight matching limits when true, loose ones when false.
    bool exact = false;
    /// Per cent: lift of matching colours (blend uses highlight/100).
    double highlight = 0;
    /// Per cent: dimming of the other colours (blend uses dim/100).
    double dim = 0;

    /// Four smoothstep ramps (edge pairs) of the match.
    struct Limits {
        Float2 hue;     ///< hue-angle difference, radians
        Float2 neutral; ///< OKLab a/b distance for a grey target
        Float2 light;   ///< OKLab lightness difference
        Float2 chroma;  ///< fraction of the target's chroma a colour needs
    };
    static constexpr Limits exactLimits{{0.10471976f, 0.2268928f}, {0.012f, 0.028f}, {0.10f, 0.20f}, {0.45f, 0.70f}};
    static constexpr Limits looseLimits{{0.29670596f, 0.57595867f}, {0.022f, 0.05f}, {0.42f, 0.70f}, {0.16f, 0.42f}};
    /// Ramp of the target's own chroma over which matching moves from the grey rule to the
    /// colour rule.
    static constexpr Float2 grey{0.018f, 0.04f};

    ColorHighlight() = default;
    ColorHighlight(double red_, double green_, double blue_, bool exact_, double highlight_, double dim_)
        : red(red_), green(green_), blue(blue_), exact(exact_), highlight(highlight_), dim(dim_)
    {
    }

    /// (red, green, blue) as 32-bit floats.
    Float3 rgb() const;
    void setRgb(Float3 c);
    /// No visible effect: highlight ≤ 0 and dim ≤ 0.
    bool isIdentity() const;
    /// exactLimits when exact, else looseLimits.
    const Limits& limits() const { return exact ? exactLimits : looseLimits; }

    /// Match weight in [0, 1] of OKLab colour x against OKLab target t.
    static float match(Float3 x, Float3 t, const Limits& limits);
    /// The highlight of one linear-light colour; the weight comes from `seen` when given
    /// (a smoothed copy of the image), else from c.
    Float3 apply(Float3 c, std::optional<Float3> seen = std::nullopt) const;
    /// OKLab result o pulled back toward the gamut as linear light, never below base's chroma.
    static Float3 fit(Float3 o, Float3 base);

    friend bool operator==(const ColorHighlight&, const ColorHighlight&) = default;
};

// JSON: keys "red", "green", "blue", "exact", "highlight", "dim" in that order (numbers, and a
// Boolean for "exact"). Decoding is strict: all six keys with the right types or
// nlohmann::json::exception. Encoding throws kestrune::json::EncodingError on a non-finite number.
void to_json(nlohmann::json& j, const ColorHighlight& highlight);
void to_json(nlohmann::ordered_json& j, const ColorHighlight& highlight);
void from_json(const nlohmann::json& j, ColorHighlight& highlight);
void from_json(const nlohmann::ordered_json& j, ColorHighlight& highlight);

} // namespace ardenhue
