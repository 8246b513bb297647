// A parametric colour grade as a plain value (exposure, white balance, tone and colour sliders,
// eight colour bands, split toning, four tone curves, shoulder, shadow/highlight saturation,
// monochrome and a channel mixer). It is applied through its prepared form, one colour at a
// time, or baked into a cube.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Float3.hpp"
#include "Ardenhue/ToneCurve.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ardenhue {

/// OKLab hue angles (radians) of the eight colour band centres: red, orange, yellow, green,
/// aqua, blue, purple, magenta (29°, 60°, 105°, 142°, 195°, 255°, 300°, 340°).
inline constexpr std::array<float, 8> hslCentres{0.50614548f, 1.0471975f, 1.8325957f, 2.4783673f,
                                                 3.4033918f,  4.4505892f, 5.2359872f, 5.9341192f};

struct Grade {
    // Fields in declaration order, which is also the JSON key order and the order of ==.
    float exposure = 0;    ///< stops
    float temperature = 0; ///< ±100
    float tint = 0;        ///< ±100
    float contrast = 0;
    float highlights = 0;
    float shadows = 0;
    float whites = 0;
    float blacks = 0;
    float brightness = 0;
    float fade = 0;
    float saturation = 0;
    float vibrance = 0;
    float hueShift = 0; ///< degrees
    /// Eight bands (hue shift, saturation, luminance), ±100; decoded grades may hold any count.
    std::vector<Float3> hsl = std::vector<Float3>(8, Float3{});
    float shadowTintHue = 220; ///< degrees
    float shadowTintAmount = 0;
    float highlightTintHue = 45; ///< degrees
    float highlightTintAmount = 0;
    float tintBalance = 0;
    ToneCurve curveMaster;
    ToneCurve curveRed;
    ToneCurve curveGreen;
    ToneCurve curveBlue;
    float shoulder = 0;
    float shadowSaturation = 1;
    float highlightSaturation = 1;
    float monochrome = 0;
    Float3 monoMix{0.2126f, 0.7152f, 0.0722f};
    /// Three rows; output channel i = row i · linear input. Decoded grades may hold any count.
    std::vector<Float3> mixer{Float3{1, 0, 0}, Float3{0, 1, 0}, Float3{0, 0, 1}};

    /// The neutral grade.
    Grade() = default;

    /// The neutral grade, built once.
    static const Grade& identity();
    bool isIdentity() const;

    /// Field by field in declaration order, floats as 32-bit float equality.
    friend bool operator==(const Grade&, const Grade&) = default;

    /// OKLab (a, b) offset of a split-tone tint: length amount / 1000 toward the hue of
    /// hsv(hue, 0.7, 0.8); (0, 0) unless amount > 0.
    static Float2 tintVector(float hue, float amount);
    /// Hue in degrees, saturation and value to an sRGB-encoded colour.
    static Float3 hsv(float h, float s, float v);

    class Prepared;
    /// The precomputed form: curve tables, white-balance gains, tint vectors, stage switches.
    Prepared prepared() const;
    /// prepared(), baked with apply(c, includeBase: true).
    CubeLUT bake(int size, std::string title) const;
};

/// A grade ready to apply: a pure, immutable value; apply() allocates nothing and may be
/// called from many threads at once.
class Grade::Prepared {
public:
    /// An sRGB-encoded colour through every stage; every channel of the result in [0, 1].
    /// With includeBase false the exposure and white-balance base step is skipped.
    Float3 apply(Float3 c, bool includeBase) const;
    /// The stages of apply() before the four curves, sRGB-encoded out and not clamped;
    /// apply(c, b) is applyCurves(applyBeforeCurves(c, b)) to the bit.
    Float3 applyBeforeCurves(Float3 c, bool includeBase) const;
    /// The four curves and the final clamp to [0, 1].
    Float3 applyCurves(Float3 c) const;
    /// True when a curve table is present (the curves change something).
    bool hasCurves() const { return master_ || red_ || green_ || blue_; }
    /// The exposure and white-balance base step alone, sRGB-encoded in and out.
    Float3 applyBase(Float3 c) const;
    /// The same step from the linear form of its input, `srgbToLinear(c)`, computed beforehand.
    Float3 applyBaseToLinear(Float3 linear) const;
    /// applyBase at every point of the lattice of `size` points a side (2 or more) that a cube of
    /// that size bakes, red running fastest, then green, then blue: the same values, worked out
    /// channel by channel wherever the highlight shoulder leaves the point alone. `then`, when
    /// given, maps each value on the workers before it is stored.
    std::vector<Float3> applyBaseOnLattice(int size, const std::function<Float3(Float3)>& then = {}) const;
    /// The tone curve on one OKLab lightness value.
    float tone(float L) const;
    /// The colour stage on one OKLab colour.
    Float3 colour(Float3 lab) const;

    const Grade& g() const { return g_; }
    const std::optional<std::vector<float>>& master() const { return master_; }
    const std::optional<std::vector<float>>& red() const { return red_; }
    const std::optional<std::vector<float>>& green() const { return green_; }
    const std::optional<std::vector<float>>& blue() const { return blue_; }
    Float3 wbGains() const { return wbGains_; }
    Float2 shadowTint() const { return shadowTint_; }
    Float2 highlightTint() const { return highlightTint_; }
    bool hasHSL() const { return hasHSL_; }
    bool hasMixer() const { return hasMixer_; }
    bool hasTone() const { return hasTone_; }
    bool hasColour() const { return hasColour_; }

private:
    friend struct Grade;
    explicit Prepared(const Grade& grade);

    Grade g_;
    std::optional<std::vector<float>> master_, red_, green_, blue_;
    Float3 wbGains_;
    Float2 shadowTint_, highlightTint_;
    float exposureGain_ = 1;       // 2^exposure
    float brightnessExponent_ = 1; // 2^((brightness / −100)·0.55)
    bool hasHSL_ = false, hasMixer_ = false, hasTone_ = false, hasColour_ = false;
    // The bands and rows the stages read: exactly eight and three. Missing bands of a decoded
    // grade are zero, missing rows neutral; extra ones are ignored.
    std::array<Float3, 8> bands_{};
    std::array<Float3, 3> rows_{};
};

// JSON: one key per field, named as the field, all 29 written in declaration order (keep it with
// ordered_json). Decoding is strict: every key is required with a value of the right type
// (nlohmann::json::exception otherwise); `hsl` and `mixer` of any length are accepted. Encoding
// throws kestrune::json::EncodingError on a non-finite number.
void to_json(nlohmann::json& j, const Grade& grade);
void to_json(nlohmann::ordered_json& j, const Grade& grade);
void from_json(const nlohmann::json& j, Grade& grade);
void from_json(const nlohmann::ordered_json& j, Grade& grade);

} // namespace ardenhue
