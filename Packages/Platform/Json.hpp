// JSON text for stored formats. nlohmann::json would write a NaN or infinity as `null`; here a
// non-finite number is an encoding failure, so nothing is ever stored in a form that reads back
// as something else.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace kestrune::json {

struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// True when no number anywhere in `value` is NaN or infinite.
bool isFinite(const nlohmann::json& value);
bool isFinite(const nlohmann::ordered_json& value);

/// `value.dump(indent)`, throwing EncodingError when it holds a non-finite number.
std::string encode(const nlohmann::json& value, int indent = -1);
std::string encode(const nlohmann::ordered_json& value, int indent = -1);

/// Parses `text`, throwing nlohmann::json::parse_error on malformed input.
nlohmann::json decode(std::string_view text);
nlohmann::ordered_json decodeOrdered(std::string_view text);

} // namespace kestrune::json
