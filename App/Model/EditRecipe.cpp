/*
 * Turns an edit recipe into JSON text and back. Writing goes from encode through toJson, which
 * nests the JSON of the bands, curves, colour highlight and geometry. Reading goes from decode
 * through fromJson, which starts with a default recipe and overwrites one field per readable key,
 * so incomplete text still gives a usable recipe. The key strings in toJson and fromJson must
 * match, because a mismatched key would silently load as the default.
 */
#include "Model/EditRecipe.hpp"

#include "Model/RecipeCoding.hpp"
#include "Platform/Json.hpp"

namespace kestrune {

const EditRecipe& EditRecipe::identity()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const EditRecipe value;
    return value;
}

double EditRecipe::highlightAmount() const { return colorHighlight ? colorHighlight->highlight : 40; }

void EditRecipe::setHighlightAmount(double value)
{
    // Without a highlight the value is dropped: after setting 55, highlightAmount() still returns
    // 40.
    if (colorHighlight)
        colorHighlight->highlight = value;
}

double EditRecipe::dimAmount() const { return colorHighlight ? colorHighlight->dim : 60; }

void EditRecipe::setDimAmount(double value)
{
    if (colorHighlight)
        colorHighlight->dim = value;
}

// ordered_json keeps insertion order, so the order of these statements is the key order of the
// stored text. Moving a line changes what encode() gives for the same recipe.
nlohmann::ordered_json EditRecipe::toJson() const
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = version;
    j["temperature"] = temperature;
    j["tint"] = tint;
    j["exposure"] = exposure;
    j["contrast"] = contrast;
    j["highlights"] = highlights;
    j["shadows"] = shadows;
    j["whites"] = whites;
    j["blacks"] = blacks;
    j["brightness"] = brightness;
    j["saturation"] = saturation;
    j["vibrance"] = vibrance;
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (const auto& band : hsl)
        bands.push_back(band.toJson());
    j["hsl"] = std::move(bands);
    j["shadowTintHue"] = shadowTintHue;
    j["shadowTintAmount"] = shadowTintAmount;
    j["highlightTintHue"] = highlightTintHue;
    j["highlightTintAmount"] = highlightTintAmount;
    j["tintBalance"] = tintBalance;
    j["curves"] = curves.toJson();
    // An empty optional writes no key, and on reading the missing key leaves the optional empty
    // again.
    if (lutHash)
        j["lutHash"] = *lutHash;
    if (lutAssetID)
        j["lutAssetID"] = *lutAssetID;
    if (lutName)
        j["lutName"] = *lutName;
    j["lutIntensity"] = lutIntensity;
    if (colorHighlight) {
        nlohmann::ordered_json highlight;
        to_json(highlight, *colorHighlight);
        j["colorHighlight"] = std::move(highlight);
    }
    j["pipeline"] = pipeline;
    j["clarity"] = clarity;
    j["dehaze"] = dehaze;
    j["sharpen"] = sharpen;
    j["noiseReduction"] = noiseReduction;
    j["vignette"] = vignette;
    j["grain"] = grain;
    j["fade"] = fade;
    j["rawLensCorrection"] = rawLensCorrection;
    j["rawHighlightRecovery"] = rawHighlightRecovery;
    j["rawBoost"] = rawBoost;
    j["geometry"] = geometry.toJson();
    return j;
}

std::string EditRecipe::encode() const { return json::encode(toJson()); }

namespace {

// Reads one top-level key: a missing or null key, or a value the reader refuses, leaves the
// field at its default.
template <class Field, class Reader>
void readField(const nlohmann::json& object, const char* key, Field& field, Reader read)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    try {
        // The assignment runs only after the reader has returned, so a throw halfway through a
        // nested value leaves the field as it was.
        field = read(*it);
    } catch (const std::exception&) {
    }
}

} // namespace

// Each key is handled on its own: {"exposure": 0.5, "contrast": null} gives exposure 0.5, contrast
// 0 and defaults for the rest. Keys not asked for below are ignored, so encoding the result again
// drops them.
EditRecipe EditRecipe::fromJson(const nlohmann::json& value)
{
    using namespace recipecoding;
    // Without this check an array would simply contain none of the keys and would pass as the
    // default recipe.
    if (!value.is_object())
        throw std::invalid_argument("a recipe is a JSON object");
    EditRecipe r;
    const auto num = [](const nlohmann::json& v) { return number(v); };
    const auto optText = [](const nlohmann::json& v) { return std::optional<std::string>(text(v)); };
    readField(value, "version", r.version, integer);
    readField(value, "temperature", r.temperature, num);
    readField(value, "tint", r.tint, num);
    readField(value, "exposure", r.exposure, num);
    readField(value, "contrast", r.contrast, num);
    readField(value, "highlights", r.highlights, num);
    readField(value, "shadows", r.shadows, num);
    readField(value, "whites", r.whites, num);
    readField(value, "blacks", r.blacks, num);
    readField(value, "brightness", r.brightness, num);
    readField(value, "saturation", r.saturation, num);
    readField(value, "vibrance", r.vibrance, num);
    // One unreadable band throws out of the loop and leaves the whole list at its defaults; seven
    // or nine readable bands end the same way.
    readField(value, "hsl", r.hsl, [&](const nlohmann::json& v) {
        if (!v.is_array())
            throw std::invalid_argument("expected an array of bands");
        std::vector<HSLBand> bands;
        bands.reserve(v.size());
        for (const auto& element : v)
            bands.push_back(HSLBand::fromJson(element));
        // Anything but exactly eight bands keeps the eight zero bands.
        return bands.size() == 8 ? bands : r.hsl;
    });
    readField(value, "shadowTintHue", r.shadowTintHue, num);
    readField(value, "shadowTintAmount", r.shadowTintAmount, num);
    readField(value, "highlightTintHue", r.highlightTintHue, num);
    readField(value, "highlightTintAmount", r.highlightTintAmount, num);
    readField(value, "tintBalance", r.tintBalance, num);
    readField(value, "curves", r.curves, ToneCurves::fromJson);
    readField(value, "lutHash", r.lutHash, optText);
    readField(value, "lutAssetID", r.lutAssetID, optText);
    readField(value, "lutName", r.lutName, optText);
    readField(value, "lutIntensity", r.lutIntensity, num);
    readField(value, "colorHighlight", r.colorHighlight, [](const nlohmann::json& v) {
        return std::optional<ardenhue::ColorHighlight>(v.get<ardenhue::ColorHighlight>());
    });
    readField(value, "pipeline", r.pipeline, integer);
    readField(value, "clarity", r.clarity, num);
    readField(value, "dehaze", r.dehaze, num);
    readField(value, "sharpen", r.sharpen, num);
    readField(value, "noiseReduction", r.noiseReduction, num);
    readField(value, "vignette", r.vignette, num);
    readField(value, "grain", r.grain, num);
    readField(value, "fade", r.fade, num);
    readField(value, "rawLensCorrection", r.rawLensCorrection, boolean);
    readField(value, "rawHighlightRecovery", r.rawHighlightRecovery, boolean);
    readField(value, "rawBoost", r.rawBoost, num);
    readField(value, "geometry", r.geometry, Geometry::fromJson);
    return r;
}

// Malformed text and JSON of the wrong kind both end as nothing, whereas an empty object gives the
// default recipe. Exceptions from parsing stop here, so callers only need to test the optional.
std::optional<EditRecipe> EditRecipe::decode(std::string_view text)
{
    try {
        const nlohmann::json value = json::decode(text);
        if (!value.is_object())
            return std::nullopt;
        return fromJson(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kestrune
