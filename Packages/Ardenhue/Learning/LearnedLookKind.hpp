// The kind of a learned candidate look.
// Raw values are the case names, case-sensitive; they are stored by the looks library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace ardenhue {

enum class LearnedLookKind {
    balanced,
    colour,
    tone,
    expressive,
    match,
    palette,
    monochromeClassic,
    monochromePortrait,
    monochromeDramatic,
    monochromeToned,
};

/// Every case in declaration order.
extern const std::array<LearnedLookKind, 10> allLearnedLookKinds;

/// The stored text of a case: its own name.
std::string_view rawValue(LearnedLookKind value);
/// The case whose name is exactly `text`, else nothing.
std::optional<LearnedLookKind> learnedLookKindFromRawValue(std::string_view text);

void to_json(nlohmann::json& json, const LearnedLookKind& value);
/// Throws `nlohmann::json::exception` for a text that is no case name.
void from_json(const nlohmann::json& json, LearnedLookKind& value);
void to_json(nlohmann::ordered_json& json, const LearnedLookKind& value);
void from_json(const nlohmann::ordered_json& json, LearnedLookKind& value);

} // namespace ardenhue
