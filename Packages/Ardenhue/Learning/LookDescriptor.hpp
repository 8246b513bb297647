// A descriptive word derived from a learned look's cube.
// Raw values are the case names, case-sensitive; they are stored by the looks library.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace ardenhue {

enum class LookDescriptor {
    warmHighlights,
    coolHighlights,
    warmShadows,
    coolShadows,
    tealShadows,
    warmMidtones,
    coolMidtones,
    liftedBlacks,
    softHighlights,
    higherContrast,
    lowerContrast,
    mutedColours,
    richColours,
    mutedGreens,
    monochrome,
    sepiaTone,
};

/// Every case in declaration order.
extern const std::array<LookDescriptor, 16> allLookDescriptors;

/// The stored text of a case: its own name.
std::string_view rawValue(LookDescriptor value);
/// The case whose name is exactly `text`, else nothing.
std::optional<LookDescriptor> lookDescriptorFromRawValue(std::string_view text);

void to_json(nlohmann::json& json, const LookDescriptor& value);
/// Throws `nlohmann::json::exception` for a text that is no case name.
void from_json(const nlohmann::json& json, LookDescriptor& value);
void to_json(nlohmann::ordered_json& json, const LookDescriptor& value);
void from_json(const nlohmann::ordered_json& json, LookDescriptor& value);

} // namespace ardenhue
