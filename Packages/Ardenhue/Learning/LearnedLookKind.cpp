/*
 * Converts LearnedLookKind to and from its stored text and its JSON string. The array of cases and
 * the table of names run in parallel, in the enum's declaration order: writing indexes the names
 * by the enum value, reading searches the names and returns the case at the same index. Both JSON
 * flavours decode through one template.
 */
#include "Ardenhue/Learning/LearnedLookKind.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace ardenhue {

const std::array<LearnedLookKind, 10> allLearnedLookKinds = {
    LearnedLookKind::balanced,
    LearnedLookKind::colour,
    LearnedLookKind::tone,
    LearnedLookKind::expressive,
    LearnedLookKind::match,
    LearnedLookKind::palette,
    LearnedLookKind::monochromeClassic,
    LearnedLookKind::monochromePortrait,
    LearnedLookKind::monochromeDramatic,
    LearnedLookKind::monochromeToned,
};

namespace {
// Must keep the order of the enum and of the array above: "match" is at index 4, so it is written
// for value 4 and read back as allLearnedLookKinds[4]. Swapped entries would still compile but
// change the meaning of stored texts.
constexpr std::array<std::string_view, 10> names = {
    "balanced",
    "colour",
    "tone",
    "expressive",
    "match",
    "palette",
    "monochromeClassic",
    "monochromePortrait",
    "monochromeDramatic",
    "monochromeToned",
};

template <class Json>
void decodeInto(const Json& json, LearnedLookKind& value)
{
    if (!json.is_string())
        throw nlohmann::json::type_error::create(302, "LearnedLookKind must be a string", &json);
    const auto found = learnedLookKindFromRawValue(json.template get_ref<const std::string&>());
    if (!found)
        throw nlohmann::json::other_error::create(501, "unknown LearnedLookKind", &json);
    // Assigned only after both checks, so a failed decode leaves the old value in place.
    value = *found;
}
} // namespace

std::string_view rawValue(LearnedLookKind value)
{
    return names[static_cast<std::size_t>(value)];
}

std::optional<LearnedLookKind> learnedLookKindFromRawValue(std::string_view text)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return allLearnedLookKinds[i];
    return std::nullopt;
}

void to_json(nlohmann::json& json, const LearnedLookKind& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::json& json, LearnedLookKind& value) { decodeInto(json, value); }
void to_json(nlohmann::ordered_json& json, const LearnedLookKind& value) { json = std::string(rawValue(value)); }
void from_json(const nlohmann::ordered_json& json, LearnedLookKind& value) { decodeInto(json, value); }

} // namespace ardenhue
