/*
 * Turns looks into JSON objects and back, and supplies their timestamps, kind texts and hash.
 * Reading goes through small typed helpers that throw on a value of the wrong type, so one bad
 * field ends the whole read. Values that become file names are treated more gently: a string of
 * the wrong form is dropped and the look survives. Writing and reading share the kind texts, so
 * both directions must change together.
 */
#include "LUT/LookAsset.hpp"

#include "Ardenhue/StrictJson.hpp"
#include "Platform/StoredPath.hpp"

#include <chrono>
#include <functional>

namespace kestrune {

namespace sj = ardenhue::strictjson;

namespace {

// 1 January 2001 00:00:00 UTC in Unix seconds.
constexpr double referenceDateUnix = 978307200.0;

// A missing key and an explicit null both give a null pointer. The pointer refers into `j`, so it
// must not outlive that document.
const nlohmann::json* optionalKey(const nlohmann::json& j, const char* name)
{
    const auto found = j.find(name);
    if (found == j.end() || found->is_null())
        return nullptr;
    return &*found;
}

std::string readString(const nlohmann::json& j)
{
    if (!j.is_string())
        sj::typeMismatch(j, "expected a string");
    return j.get<std::string>();
}

std::optional<std::string> optionalString(const nlohmann::json& j, const char* name)
{
    if (const nlohmann::json* value = optionalKey(j, name))
        return readString(*value);
    return std::nullopt;
}

// Asks for the same 20 digits that `LookBaker::cube` demands before it builds a path from a hash.
bool isContentHash(std::string_view text) { return storedpath::isLowerHex(text, 20); }

} // namespace

double LookAsset::now()
{
    // The system clock counts from 1970, so subtracting the offset moves zero to 2001: Unix time
    // 978307260 gives 60.
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since1970).count() - referenceDateUnix;
}

std::string_view rawValue(LookAsset::Kind kind)
{
    switch (kind) {
    case LookAsset::Kind::stock: return "stock";
    case LookAsset::Kind::imported: return "imported";
    case LookAsset::Kind::learned: return "learned";
    case LookAsset::Kind::custom: return "custom";
    }
    // Reached only by a value outside the four enumerators.
    return {};
}

std::optional<LookAsset::Kind> lookAssetKind(std::string_view rawValue)
{
    for (LookAsset::Kind kind : {LookAsset::Kind::stock, LookAsset::Kind::imported, LookAsset::Kind::learned,
                                 LookAsset::Kind::custom}) {
        // The parameter hides the function of the same name, hence the qualified call. A new kind
        // must join the list above too, or its stored text will not read back.
        if (kestrune::rawValue(kind) == rawValue)
            return kind;
    }
    return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const LookAsset& look)
{
    j = nlohmann::ordered_json::object();
    j["id"] = look.id;
    j["name"] = look.name;
    j["kind"] = std::string(rawValue(look.kind));
    j["cubeHash"] = look.cubeHash;
    j["favorite"] = look.favorite;
    // A throw here leaves `j` partly filled, so the caller must discard it.
    j["createdAt"] = sj::checked(look.createdAt);
    if (look.parentHash)
        j["parentHash"] = *look.parentHash;
    if (look.tweaks) {
        nlohmann::ordered_json grade;
        to_json(grade, *look.tweaks);
        j["tweaks"] = std::move(grade);
    }
    if (look.amount)
        j["amount"] = sj::widen(*look.amount);
    if (look.learnedKind)
        j["learnedKind"] = *look.learnedKind;
    j["descriptors"] = look.descriptors;
    if (look.referenceThumb)
        j["referenceThumb"] = *look.referenceThumb;
    j["targetSpecific"] = look.targetSpecific;
    if (look.category)
        j["category"] = *look.category;
}

void from_json(const nlohmann::json& j, LookAsset& look)
{
    if (!j.is_object())
        sj::typeMismatch(j, "expected a look object");
    // Fields gather in a local look, so an exception midway leaves the caller's object unchanged.
    LookAsset result;
    result.id = readString(sj::key(j, "id"));
    result.name = readString(sj::key(j, "name"));
    const nlohmann::json& kindValue = sj::key(j, "kind");
    const auto kind = lookAssetKind(readString(kindValue));
    if (!kind)
        sj::typeMismatch(kindValue, "unknown look kind");
    result.kind = *kind;
    result.cubeHash = readString(sj::key(j, "cubeHash"));
    if (!isContentHash(result.cubeHash))
        result.cubeHash.clear();
    result.favorite = sj::readBool(sj::key(j, "favorite"));
    result.createdAt = sj::readDouble(sj::key(j, "createdAt"));
    result.parentHash = optionalString(j, "parentHash");
    // Only the hash is dropped; `tweaks` and `amount` stay as read and can be present without a
    // parent.
    if (result.parentHash && !isContentHash(*result.parentHash))
        result.parentHash.reset();
    if (const nlohmann::json* tweaks = optionalKey(j, "tweaks")) {
        ardenhue::Grade grade;
        from_json(*tweaks, grade);
        result.tweaks = grade;
    }
    if (const nlohmann::json* amount = optionalKey(j, "amount"))
        result.amount = sj::readFloat(*amount);
    result.learnedKind = optionalString(j, "learnedKind");
    const nlohmann::json& descriptors = sj::key(j, "descriptors");
    // Iterating a JSON object visits its values and iterating null visits nothing, so without this
    // check either could pass as a word list.
    if (!descriptors.is_array())
        sj::typeMismatch(descriptors, "expected an array of strings");
    for (const nlohmann::json& word : descriptors)
        result.descriptors.push_back(readString(word));
    result.referenceThumb = optionalString(j, "referenceThumb");
    if (result.referenceThumb && !storedpath::isPlainFileName(*result.referenceThumb))
        result.referenceThumb.reset();
    result.targetSpecific = sj::readBool(sj::key(j, "targetSpecific"));
    result.category = optionalString(j, "category");
    look = std::move(result);
}

} // namespace kestrune

std::size_t std::hash<kestrune::LookAsset>::operator()(const kestrune::LookAsset& look) const noexcept
{
    const std::size_t a = std::hash<std::string>{}(look.id);
    const std::size_t b = std::hash<std::string>{}(look.cubeHash);
    // The shifts and the added constant make the order of the two hashes matter; a plain XOR would
    // give 0 whenever both texts are equal.
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}
