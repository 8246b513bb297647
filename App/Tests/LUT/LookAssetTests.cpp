// Look records and their index objects: key order, optional keys left out, strict reading, and
// stored names that would become file names read as missing unless they are safe.
#include "LUT/LookAsset.hpp"

#include "Platform/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

using namespace kestrune;

namespace {

// Both hashes have the form that from_json accepts: 20 lower-case hexadecimal digits. This one
// contains letters, so its upper-case spelling is a different text and can serve as a rejected
// value below.
const std::string hashA = "6691d695ee690a5ece01";
const std::string hashB = "00112233445566778899";

// Sets the required texts and the date and leaves every optional field empty, so each test starts
// from a valid record and adds only what it examines.
LookAsset importedLook()
{
    LookAsset look;
    look.id = "2F1A8E4C-0B7D-4D6E-9A51-3C2B1F0E9D8A";
    look.name = "Film";
    look.kind = LookAsset::Kind::imported;
    look.cubeHash = hashA;
    // A quarter second is exact in binary, so the number prints as 788918400.25 and can be
    // compared as text.
    look.createdAt = 788918400.25;
    return look;
}

// Relies on ordered_json iterating in insertion order; a plain nlohmann::json would sort the keys
// and hide the order in which to_json wrote them.
std::vector<std::string> keysOf(const nlohmann::ordered_json& j)
{
    std::vector<std::string> keys;
    for (const auto& item : j.items())
        keys.push_back(item.key());
    return keys;
}

// Starts from a default look, so a key that is absent leaves its default, and lets decoding
// exceptions through to the caller's EXPECT_THROW.
LookAsset decoded(const std::string& text)
{
    LookAsset look;
    from_json(json::decode(text), look);
    return look;
}

// The index object of the imported look with `edit` applied to it.
std::string objectWith(const std::function<void(nlohmann::json&)>& edit)
{
    nlohmann::ordered_json ordered;
    to_json(ordered, importedLook());
    // Parsing into plain json sorts the keys, so from_json also gets its input in an order other
    // than the written one.
    nlohmann::json j = nlohmann::json::parse(ordered.dump());
    edit(j);
    return j.dump();
}

} // namespace

TEST(LookAssetTests, importedLookHasExactlyTheEightKeysInOrder)
{
    nlohmann::ordered_json j;
    to_json(j, importedLook());
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "name", "kind", "cubeHash", "favorite", "createdAt",
                                                   "descriptors", "targetSpecific"}));
    // The full text also pins that false and the empty list are written out, while unset optionals
    // leave no null behind.
    EXPECT_EQ(j.dump(), "{\"id\":\"2F1A8E4C-0B7D-4D6E-9A51-3C2B1F0E9D8A\",\"name\":\"Film\",\"kind\":\"imported\","
                        "\"cubeHash\":\"6691d695ee690a5ece01\",\"favorite\":false,\"createdAt\":788918400.25,"
                        "\"descriptors\":[],\"targetSpecific\":false}");
}

TEST(LookAssetTests, everyFieldRoundTripsInFieldOrder)
{
    LookAsset look = importedLook();
    look.kind = LookAsset::Kind::learned;
    look.favorite = true;
    look.parentHash = hashB;
    ardenhue::Grade tweaks;
    tweaks.contrast = 12.5f;
    look.tweaks = tweaks;
    look.amount = 0.7f;
    look.learnedKind = "faithful";
    look.descriptors = {"warm", "soft"};
    // The thumbnail name must pass the check for safe file names, or it would read back as missing
    // and the round trip would fail.
    look.referenceThumb = look.id + ".jpg";
    look.targetSpecific = true;
    look.category = "film";

    nlohmann::ordered_json j;
    to_json(j, look);
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "name", "kind", "cubeHash", "favorite", "createdAt",
                                                   "parentHash", "tweaks", "amount", "learnedKind", "descriptors",
                                                   "referenceThumb", "targetSpecific", "category"}));
    // Widening 0.7f to double would print 0.699999988079071. The comma in the searched text makes
    // sure that no further digits follow 0.7.
    EXPECT_NE(j.dump().find("\"amount\":0.7,"), std::string::npos) << j.dump();
    EXPECT_EQ(decoded(j.dump()), look);
}

TEST(LookAssetTests, kindsUseTheirRawTexts)
{
    // lookAssetKind returns an optional, and an empty one never equals a kind, so an unrecognised
    // text fails here too.
    for (auto kind : {LookAsset::Kind::stock, LookAsset::Kind::imported, LookAsset::Kind::learned,
                      LookAsset::Kind::custom})
        EXPECT_EQ(lookAssetKind(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(LookAsset::Kind::imported), "imported");
    EXPECT_FALSE(lookAssetKind("Imported"));
    EXPECT_FALSE(lookAssetKind(""));
}

TEST(LookAssetTests, undecodableObjects)
{
    // Each edit spoils one key of an otherwise valid object, so the exception can come only from
    // that key.
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases{
        {"kind in other letter case", [](nlohmann::json& j) { j["kind"] = "Imported"; }},
        {"unknown kind", [](nlohmann::json& j) { j["kind"] = "builtin"; }},
        {"no descriptors", [](nlohmann::json& j) { j.erase("descriptors"); }},
        {"no targetSpecific", [](nlohmann::json& j) { j.erase("targetSpecific"); }},
        {"no id", [](nlohmann::json& j) { j.erase("id"); }},
        {"no createdAt", [](nlohmann::json& j) { j.erase("createdAt"); }},
        {"favorite as a number", [](nlohmann::json& j) { j["favorite"] = 1; }},
        {"createdAt as a text", [](nlohmann::json& j) { j["createdAt"] = "2024"; }},
        {"createdAt as a Boolean", [](nlohmann::json& j) { j["createdAt"] = true; }},
        {"name null", [](nlohmann::json& j) { j["name"] = nullptr; }},
        {"descriptor not a text", [](nlohmann::json& j) { j["descriptors"] = {1}; }},
        {"incomplete tweaks", [](nlohmann::json& j) { j["tweaks"] = {{"contrast", 1}}; }},
        {"amount too large for a float", [](nlohmann::json& j) { j["amount"] = 1e40; }},
        {"parentHash a number", [](nlohmann::json& j) { j["parentHash"] = 5; }},
    };
    for (const auto& [what, edit] : cases)
        EXPECT_THROW(decoded(objectWith(edit)), nlohmann::json::exception) << what;
    EXPECT_THROW(decoded("[]"), nlohmann::json::exception);
}

TEST(LookAssetTests, optionalKeysMayBeNullAndUnknownKeysAreIgnored)
{
    const LookAsset look = decoded(objectWith([](nlohmann::json& j) {
        j["parentHash"] = nullptr;
        j["tweaks"] = nullptr;
        j["amount"] = nullptr;
        j["category"] = nullptr;
        j["extra"] = {{"anything", 1}};
    }));
    // Equality with the untouched look shows that null means the same as an absent key and that
    // the extra key leaves no trace.
    EXPECT_EQ(look, importedLook());
    EXPECT_FALSE(look.parentHash);
}

// A bad name does not reject the record: the required cubeHash becomes empty text and the optional
// names become unset, while the other fields still load.
TEST(LookAssetTests, storedNamesThatWouldEscapeTheirFolderReadAsMissing)
{
    const LookAsset look = decoded(objectWith([](nlohmann::json& j) {
        j["cubeHash"] = "../../../etc/passwd";
        j["parentHash"] = "6691D695EE690A5ECE01"; // upper case is not a content hash
        j["referenceThumb"] = "../secret.jpg";
    }));
    EXPECT_EQ(look.cubeHash, "");
    EXPECT_FALSE(look.parentHash);
    EXPECT_FALSE(look.referenceThumb);

    const LookAsset kept = decoded(objectWith([](nlohmann::json& j) {
        j["parentHash"] = hashB;
        // Thumbnail names, unlike hashes, may contain upper-case letters.
        j["referenceThumb"] = "A.jpg";
    }));
    EXPECT_EQ(kept.cubeHash, hashA);
    EXPECT_EQ(kept.parentHash, hashB);
    EXPECT_EQ(kept.referenceThumb, "A.jpg");
}

TEST(LookAssetTests, equalityCoversEveryFieldAndHashingIdAndCube)
{
    const LookAsset a = importedLook();
    LookAsset b = a;
    EXPECT_EQ(a, b);
    b.amount = 1.0f;
    EXPECT_NE(a, b);
    b = a;
    // An engaged optional never equals an empty one, so even default tweaks differ from none.
    b.tweaks = ardenhue::Grade();
    EXPECT_NE(a, b);
    b = a;
    b.descriptors = {"warm"};
    EXPECT_NE(a, b);

    LookAsset renamed = a;
    renamed.name = "Other";
    EXPECT_EQ(std::hash<LookAsset>{}(a), std::hash<LookAsset>{}(renamed));
    // The two looks share a hash value, so the set has to tell them apart by equality; both stay
    // because their names differ.
    std::unordered_set<LookAsset> set{a, renamed};
    EXPECT_EQ(set.size(), 2u);
}

TEST(LookAssetTests, datesCountFromTheStoredEpoch)
{
    const double now = LookAsset::now();
    // Unix time 1.7e9 (late 2023) lies 722,692,800 seconds after 2001.
    EXPECT_GT(now, 1.7e9 - 978307200.0);
    // The bound is about 3.02e9 seconds; a count in milliseconds would be far above it.
    EXPECT_LT(now, 4.0e9 - 978307200.0);
    nlohmann::ordered_json j;
    LookAsset look = importedLook();
    // JSON has no NaN and nlohmann would dump it as null, so to_json has to throw instead of
    // writing a date that is lost.
    look.createdAt = std::nan("");
    EXPECT_THROW(to_json(j, look), json::EncodingError);
}
