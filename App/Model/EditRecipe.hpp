// The complete non-destructive edit of one photo, a plain value stored as JSON text in the photo
// record. A recipe equal to the default one means the photo is unedited.
#pragma once

#include "Ardenhue/ColorHighlight.hpp"
#include "Model/Geometry.hpp"
#include "Model/HSLBand.hpp"
#include "Model/ToneCurves.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct EditRecipe {
    std::int64_t version = 1;
    double temperature = 0;
    double tint = 0;
    double exposure = 0;
    double contrast = 0;
    double highlights = 0;
    double shadows = 0;
    double whites = 0;
    double blacks = 0;
    double brightness = 0;
    double saturation = 0;
    double vibrance = 0;
    /// Exactly eight bands; position i is the band with raw value i.
    std::vector<HSLBand> hsl = std::vector<HSLBand>(8);
    double shadowTintHue = 220;
    double shadowTintAmount = 0;
    double highlightTintHue = 45;
    double highlightTintAmount = 0;
    double tintBalance = 0;
    ToneCurves curves;
    std::optional<std::string> lutHash;
    std::optional<std::string> lutAssetID;
    std::optional<std::string> lutName;
    double lutIntensity = 100;
    std::optional<ardenhue::ColorHighlight> colorHighlight;
    std::int64_t pipeline = 1;
    double clarity = 0;
    double dehaze = 0;
    double sharpen = 0;
    double noiseReduction = 0;
    double vignette = 0;
    double grain = 0;
    double fade = 0;
    bool rawLensCorrection = true;
    bool rawHighlightRecovery = true;
    double rawBoost = 100;
    Geometry geometry;

    /// The colour highlight's lift and dimming for the highlight section's sliders: computed, with
    /// no stored field or key of their own. Reading gives the highlight's value, or 40 and 60
    /// without a highlight; writing sets it only when a highlight exists (never creating one).
    double highlightAmount() const;
    void setHighlightAmount(double value);
    double dimAmount() const;
    void setDimAmount(double value);

    /// The default recipe, shared; photo records compare against it.
    static const EditRecipe& identity();

    /// Field-by-field equality (a NaN anywhere makes a recipe unequal even to itself).
    friend bool operator==(const EditRecipe&, const EditRecipe&) = default;

    /// The stored JSON object: the field names as keys, in field order; absent optionals write
    /// no key. Throws kestrune::json::EncodingError when a number is not finite.
    nlohmann::ordered_json toJson() const;
    /// toJson() as compact text.
    std::string encode() const;

    /// Reads leniently at the top level: each field that is missing, null or unreadable keeps
    /// its default; nested values are read strictly and fall back to their defaults as a whole.
    /// Throws std::invalid_argument when `value` is not an object.
    static EditRecipe fromJson(const nlohmann::json& value);
    /// The recipe in `text`, or nothing when the text is not JSON or not a JSON object.
    static std::optional<EditRecipe> decode(std::string_view text);
};

} // namespace kestrune
