// Strict readers of JSON values for the recipe's stored form: each throws
// std::invalid_argument when a value is missing or is not of the expected kind, so a nested
// value fails as a whole.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrune::recipecoding {

inline const nlohmann::json& required(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        throw std::invalid_argument("expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw std::invalid_argument(std::string("missing key ") + key);
    return *it;
}

inline double number(const nlohmann::json& value)
{
    if (!value.is_number())
        throw std::invalid_argument("expected a number");
    return value.get<double>();
}

/// An integer; a number written with a fraction part of zero counts, a fraction does not.
inline std::int64_t integer(const nlohmann::json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw std::invalid_argument("integer out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    throw std::invalid_argument("expected an integer");
}

inline bool boolean(const nlohmann::json& value)
{
    if (!value.is_boolean())
        throw std::invalid_argument("expected a boolean");
    return value.get<bool>();
}

inline std::string text(const nlohmann::json& value)
{
    if (!value.is_string())
        throw std::invalid_argument("expected a string");
    return value.get<std::string>();
}

} // namespace kestrune::recipecoding
