// A warning about a learning run or one of its looks.
// Raw values are the case names, case-sensitive; they are stored by the looks library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace ardenhue {

enum class LearningWarning {
    lowConfidence,
    narrowPalette,
    monochromeReference,
    borderDetected,
    tinyImage,
    possibleLogFootage,
    reducedStrength,
};

/// Every case in declaration order.
extern const std::array<LearningWarning, 7> allLearningWarnings;

/// The stored text of a case: its own name.
std::string_view rawValue(LearningWarning value);
/// The case whose name is exactly `text`, else nothing.
std::optional<LearningWarning> learningWarningFromRawValue(std::string_view text);

void to_json(nlohmann::json& json, const LearningWarning& value);
/// Throws `nlohmann::json::exception` for a text that is no case name.
void from_json(const nlohmann::json& json, LearningWarning& value);
void to_json(nlohmann::ordered_json& json, const LearningWarning& value);
void from_json(const nlohmann::ordered_json& json, LearningWarning& value);

} // namespace ardenhue
