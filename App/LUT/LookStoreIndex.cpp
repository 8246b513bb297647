/*
 * Turns the looks index into JSON text and back. Encoding fills an ordered object, which keeps its
 * keys in insertion order, and leaves each look to `to_json`. Decoding checks the shape level by
 * level and throws at the first mismatch, so a caller gets either a complete index or an
 * exception, not a partly filled one.
 */
#include "LUT/LookStoreIndex.hpp"

#include "Platform/Json.hpp"

namespace kestrune {

std::string LookStoreIndex::encode() const
{
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    nlohmann::ordered_json looks = nlohmann::ordered_json::array();
    for (const LookAsset& look : user) {
        nlohmann::ordered_json object;
        to_json(object, look);
        looks.push_back(std::move(object));
    }
    root["user"] = std::move(looks);
    root["stockFavorites"] = stockFavorites;
    return json::encode(root);
}

LookStoreIndex LookStoreIndex::decode(std::string_view bytes)
{
    const nlohmann::json root = json::decode(bytes);
    if (!root.is_object())
        throw nlohmann::json::type_error::create(302, "the index is not an object", &root);
    LookStoreIndex index;
    // Only the two known keys are looked up; any other root key is passed over and is therefore
    // gone once the index is encoded again.
    const auto user = root.find("user");
    if (user == root.end())
        throw nlohmann::json::out_of_range::create(403, "key 'user' not found", &root);
    if (!user->is_array())
        throw nlohmann::json::type_error::create(302, "'user' is not an array", &*user);
    index.user.reserve(user->size());
    for (const nlohmann::json& object : *user) {
        LookAsset look;
        from_json(object, look);
        index.user.push_back(std::move(look));
    }
    const auto favorites = root.find("stockFavorites");
    if (favorites == root.end())
        throw nlohmann::json::out_of_range::create(403, "key 'stockFavorites' not found", &root);
    if (!favorites->is_array())
        throw nlohmann::json::type_error::create(302, "'stockFavorites' is not an array", &*favorites);
    // Identifiers are taken as they stand: order and duplicates are kept, and none is checked
    // against the built-in looks.
    for (const nlohmann::json& id : *favorites) {
        if (!id.is_string())
            throw nlohmann::json::type_error::create(302, "a favourite is not a string", &id);
        index.stockFavorites.push_back(id.get<std::string>());
    }
    return index;
}

} // namespace kestrune
