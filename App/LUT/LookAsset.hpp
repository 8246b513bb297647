// One look of the looks library: a built-in look, an imported LUT file, a learned look or a look
// made in the look editor, naming its colour cube by content hash. Its JSON form is one object of
// the looks index (`LUTs/index.json`), keys in field order, optional keys left out when absent.
#pragma once

#include "Ardenhue/Grade.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct LookAsset {
    /// Where a look comes from; stored as its raw text.
    enum class Kind { stock, imported, learned, custom };

    /// A built-in look's `StockLook` identifier, else the upper-case text of a random UUID.
    std::string id;
    /// The look's name (for built-in looks the English name; views show the display name).
    std::string name;
    Kind kind = Kind::custom;
    /// The content hash of the look's cube: 20 lower-case hexadecimal digits. A stored value of
    /// any other form reads as the empty text (the look has no cube).
    std::string cubeHash;
    bool favorite = false;
    /// Seconds since 1 January 2001 00:00:00 UTC (the stored epoch), fractions kept.
    double createdAt = 0;
    /// Looks made or re-baked in the look editor: the cube the adjustments were baked on, the
    /// adjustment grade and the strength of the parent (a fraction, up to 1.5).
    std::optional<std::string> parentHash;
    std::optional<ardenhue::Grade> tweaks;
    std::optional<float> amount;
    /// Learned looks: the learned kind's raw name, the descriptor words' raw names, the file name
    /// of the reference picture inside `LUTs/References`, and whether it matches one photo.
    std::optional<std::string> learnedKind;
    std::vector<std::string> descriptors;
    std::optional<std::string> referenceThumb;
    bool targetSpecific = false;
    /// Built-in looks (and duplicates of them): the raw value of the category.
    std::optional<std::string> category;

    /// The date of built-in looks: 1 January of year 1, 00:00 UTC, in the stored epoch (the
    /// reference date the stored form shares with the desktop frameworks, which count that
    /// day in the Julian calendar).
    static constexpr double distantPast = -63114076800.0;

    /// The current time in the stored epoch.
    static double now();

    /// All 14 fields equal (grades field by field, `amount` as floats).
    friend bool operator==(const LookAsset&, const LookAsset&) = default;
};

/// "stock", "imported", "learned", "custom".
std::string_view rawValue(LookAsset::Kind kind);
/// The kind of exactly that raw text (letter case included), else nothing.
std::optional<LookAsset::Kind> lookAssetKind(std::string_view rawValue);

/// The index object of the look: keys "id", "name", "kind", "cubeHash", "favorite",
/// "createdAt", "parentHash", "tweaks", "amount", "learnedKind", "descriptors",
/// "referenceThumb", "targetSpecific", "category" in this order, the six optional ones left out
/// when absent. A non-finite number throws kestrune::json::EncodingError.
void to_json(nlohmann::ordered_json& j, const LookAsset& look);
/// Strict reading (nlohmann::json::exception on any violation): the eight non-optional keys are
/// required with their types, "kind" one of the four raw texts, the optional keys may be missing
/// or null, "tweaks" a complete grade, other keys ignored. A stored "parentHash" that is not a
/// content hash and a "referenceThumb" that is not a plain file name read as absent, and such a
/// "cubeHash" as the empty text: these values become file names.
void from_json(const nlohmann::json& j, LookAsset& look);

} // namespace kestrune

/// Combines `id` and `cubeHash` only.
template <>
struct std::hash<kestrune::LookAsset> {
    std::size_t operator()(const kestrune::LookAsset& look) const noexcept;
};
