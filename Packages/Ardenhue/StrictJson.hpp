// Strict readers and checked writers for the engine's JSON forms: every key is required, every
// value must have the right type (a Boolean is not a number), and a non-finite number is never
// written. Floats are written in their shortest 32-bit form, so 0.2126f is stored as 0.2126.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Float3.hpp"
#include "Platform/Json.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace ardenhue::strictjson {

/// The double whose shortest text is the shortest text of `value` as a float.
inline double widen(float value)
{
    if (!std::isfinite(value))
        throw kestrune::json::EncodingError("a number is not finite");
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = 0;
    std::from_chars(text, written.ptr, result);
    return result;
}

inline double checked(double value)
{
    if (!std::isfinite(value))
        throw kestrune::json::EncodingError("a number is not finite");
    return value;
}

template <class Json>
Json array(Float2 v)
{
    return Json::array({widen(v.x), widen(v.y)});
}

template <class Json>
Json array(Float3 v)
{
    return Json::array({widen(v.x), widen(v.y), widen(v.z)});
}

template <class Json>
Json array(const std::vector<Float3>& list)
{
    Json result = Json::array();
    for (const Float3& v : list)
        result.push_back(array<Json>(v));
    return result;
}

template <class Json>
[[noreturn]] void typeMismatch(const Json& j, const std::string& what)
{
    throw nlohmann::json::type_error::create(302, what, &j);
}

template <class Json>
const Json& key(const Json& j, const char* name)
{
    if (!j.is_object())
        typeMismatch(j, "expected an object");
    const auto found = j.find(name);
    if (found == j.end())
        throw nlohmann::json::out_of_range::create(403, std::string("key '") + name + "' not found", &j);
    return *found;
}

template <class Json>
double readDouble(const Json& j)
{
    if (!j.is_number())
        typeMismatch(j, "expected a number");
    return j.template get<double>();
}

template <class Json>
float readFloat(const Json& j)
{
    const float value = static_cast<float>(readDouble(j));
    if (!std::isfinite(value))
        typeMismatch(j, "number does not fit in a 32-bit float");
    return value;
}

template <class Json>
bool readBool(const Json& j)
{
    if (!j.is_boolean())
        typeMismatch(j, "expected a Boolean");
    return j.template get<bool>();
}

template <class Json>
Float2 readFloat2(const Json& j)
{
    if (!j.is_array() || j.size() != 2)
        typeMismatch(j, "expected an array of two numbers");
    return {readFloat(j[0]), readFloat(j[1])};
}

template <class Json>
Float3 readFloat3(const Json& j)
{
    if (!j.is_array() || j.size() != 3)
        typeMismatch(j, "expected an array of three numbers");
    return {readFloat(j[0]), readFloat(j[1]), readFloat(j[2])};
}

template <class Json>
std::vector<Float3> readFloat3List(const Json& j)
{
    if (!j.is_array())
        typeMismatch(j, "expected an array");
    std::vector<Float3> result;
    result.reserve(j.size());
    for (const auto& element : j)
        result.push_back(readFloat3(element));
    return result;
}

} // namespace ardenhue::strictjson
