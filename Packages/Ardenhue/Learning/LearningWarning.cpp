/*
 * Turns learning warnings into their stored names and back, for plain text and for JSON. Two
 * tables tied together by index do the work: the enum value selects the name, and the position of
 * a matching name selects the case. A new case therefore has to be added to the enum and to both
 * tables, at the same position.
 */
#include "Ardenhue/Learning/LearningWarning.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace ardenhue {

const std::array<LearningWarning, 7> allLearningWarnings = {
    LearningWarning::lowConfidence,
    LearningWarning::narrowPalette,
    LearningWarning::monochromeReference,
    LearningWarning::borderDetected,
    LearningWarning::tinyImage,
    LearningWarning::possibleLogFootage,
    LearningWarning::reducedStrength,
};

namespace {
// With too few names for the stated size this still compiles and ends in an empty view, so raise
// the size and add the name together.
constexpr std::array<std::string_view, 7> names = {
    "lowConfidence",
    "narrowPalette",
    "monochromeReference",
    "borderDetected",
    "tinyImage",
    "possibleLogFootage",
    "reducedStrength",
};

// json and ordered_json are distinct types, hence the template. A non-string and an unknown name
// throw different exception types, both caught as nlohmann::json::exception.
template <class Json>
void decodeInto(const Json& json, LearningWarning& value)
{
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, "LearningWarning must be a string", &json);
    const auto found = learningWarningFromRawValue(json.template get_ref<const std::string&>());
    if (!found)
        throw nlohmann::json::other_error::create(501, "unknown LearningWarning", &json);
    value = *found;
}
} // namespace

std::string_view rawValue(LearningWarning value)
{
    return names[static_cast<std::size_t>(value)];
}

std::optional<LearningWarning> learningWarningFromRawValue(std::string_view text)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return allLearningWarnings[i];
    return std::nullopt;
}

void to_json(nlohmann::json& json, const LearningWarning& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::json& json, LearningWarning& value) { decodeInto(json, value); }
void to_json(nlohmann::ordered_json& json, const LearningWarning& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::ordered_json& json, LearningWarning& value) { decodeInto(json, value); }

} // namespace ardenhue
