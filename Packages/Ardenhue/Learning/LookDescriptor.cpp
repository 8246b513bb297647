/*
 * Maps the descriptive words of a look to their stored names and back, and uses those names as the
 * JSON strings. The enum value is the index into the name table, and a name's index there is the
 * index of its case in the array, so all three orders must agree. The JSON functions add no text
 * rules of their own and go through the two plain-text functions.
 */
#include "Ardenhue/Learning/LookDescriptor.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace ardenhue {

const std::array<LookDescriptor, 16> allLookDescriptors = {
    LookDescriptor::warmHighlights,
    LookDescriptor::coolHighlights,
    LookDescriptor::warmShadows,
    LookDescriptor::coolShadows,
    LookDescriptor::tealShadows,
    LookDescriptor::warmMidtones,
    LookDescriptor::coolMidtones,
    LookDescriptor::liftedBlacks,
    LookDescriptor::softHighlights,
    LookDescriptor::higherContrast,
    LookDescriptor::lowerContrast,
    LookDescriptor::mutedColours,
    LookDescriptor::richColours,
    LookDescriptor::mutedGreens,
    LookDescriptor::monochrome,
    LookDescriptor::sepiaTone,
};

namespace {
// Index 15 has to be "sepiaTone" because that case has the value 15; a case inserted in the middle
// shifts every later index in all three lists.
constexpr std::array<std::string_view, 16> names = {
    "warmHighlights",
    "coolHighlights",
    "warmShadows",
    "coolShadows",
    "tealShadows",
    "warmMidtones",
    "coolMidtones",
    "liftedBlacks",
    "softHighlights",
    "higherContrast",
    "lowerContrast",
    "mutedColours",
    "richColours",
    "mutedGreens",
    "monochrome",
    "sepiaTone",
};

template <class Json>
void decodeInto(const Json& json, LookDescriptor& value)
{
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, "LookDescriptor must be a string", &json);
    const auto found = lookDescriptorFromRawValue(json.template get_ref<const std::string&>());
    if (!found)
        throw nlohmann::json::other_error::create(501, "unknown LookDescriptor", &json);
    value = *found;
}
} // namespace

std::string_view rawValue(LookDescriptor value)
{
    return names[static_cast<std::size_t>(value)];
}

// Compares whole texts, so "Monochrome" or "monochrome " finds nothing, which decodeInto turns
// into an exception.
std::optional<LookDescriptor> lookDescriptorFromRawValue(std::string_view text)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return allLookDescriptors[i];
    return std::nullopt;
}

// The view is copied into a std::string so that the JSON value owns its text.
void to_json(nlohmann::json& json, const LookDescriptor& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::json& json, LookDescriptor& value) { decodeInto(json, value); }
void to_json(nlohmann::ordered_json& json, const LookDescriptor& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::ordered_json& json, LookDescriptor& value) { decodeInto(json, value); }

} // namespace ardenhue
