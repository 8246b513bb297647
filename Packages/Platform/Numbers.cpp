/*
 * Converts between numbers and text through std::from_chars and std::to_chars, which ignore the
 * process locale; the three parsers share one template.
 */
#include "Platform/Numbers.hpp"

#include <charconv>
#include <cmath>

namespace kestrune::numbers {

template <class T>
static std::optional<T> parseWhole(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (*begin == '+') // from_chars refuses a leading plus sign; printf-style readers accept it
        ++begin;
    T value{};
    const auto [ptr, error] = std::from_chars(begin, end, value);
    // Stopping before the end refuses trailing characters, so "12px" gives nothing, as do a lone
    // "+" and a value out of the type's range.
    if (error != std::errc() || ptr != end)
        return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        // from_chars itself accepts "inf" and "nan", so they are refused here.
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view text) { return parseWhole<double>(text); }
std::optional<float> parseFloat(std::string_view text) { return parseWhole<float>(text); }
std::optional<std::int64_t> parseInt(std::string_view text) { return parseWhole<std::int64_t>(text); }

std::string formatFixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, so 512 leaves room for about 200
    // decimals.
    char buffer[512];
    const auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string(buffer, ptr);
}

std::string formatShortest(double value)
{
    char buffer[64];
    const auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return {};
    return std::string(buffer, ptr);
}

} // namespace kestrune::numbers
