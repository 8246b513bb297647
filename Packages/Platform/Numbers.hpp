// Number text in the C locale, whatever the process locale: for every fixed format (.cube files,
// JSON, file names). Texts formatted "with the current locale" use QLocale instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::numbers {

/// The whole of `text` as a number ("1", "-0.5", "1e-3", "inf" is refused), else nothing.
std::optional<double> parseDouble(std::string_view text);
std::optional<float> parseFloat(std::string_view text);
std::optional<std::int64_t> parseInt(std::string_view text);

/// `value` with exactly `decimals` digits after the point, like printf("%.*f") in the C locale.
std::string formatFixed(double value, int decimals);

/// The shortest text that reads back as the same double.
std::string formatShortest(double value);

} // namespace kestrune::numbers
