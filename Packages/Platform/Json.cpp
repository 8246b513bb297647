/*
 * Writes and reads JSON text, walking a value for NaN and infinity before any text is made, so a
 * refused value yields no partial output.
 */
#include "Platform/Json.hpp"

#include <cmath>

namespace kestrune::json {

template <class Json>
static bool finite(const Json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.template get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        // Ranging over an object visits its values, not its keys; one bad number at any depth ends
        // the walk, and an empty container passes.
        for (const auto& element : value)
            if (!finite(element))
                return false;
        return true;
    // Integers, strings, booleans and null cannot hold a NaN.
    default:
        return true;
    }
}

bool isFinite(const nlohmann::json& value) { return finite(value); }
bool isFinite(const nlohmann::ordered_json& value) { return finite(value); }

std::string encode(const nlohmann::json& value, int indent)
{
    if (!finite(value))
        throw EncodingError("a number is not finite");
    return value.dump(indent);
}

std::string encode(const nlohmann::ordered_json& value, int indent)
{
    if (!finite(value))
        throw EncodingError("a number is not finite");
    return value.dump(indent);
}

nlohmann::json decode(std::string_view text) { return nlohmann::json::parse(text.begin(), text.end()); }
nlohmann::ordered_json decodeOrdered(std::string_view text)
{
    return nlohmann::ordered_json::parse(text.begin(), text.end());
}

} // namespace kestrune::json
