// The failures of the LUT file readers (.cube text and Hald CLUT images): each case carries its
// payload and one user text. The English text with "%lld" placeholders is also the lookup key of
// the localised text, so the application can translate it and fill in the values itself.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace ardenhue {

class LUTFileError : public std::exception {
public:
    /// The seven cases, in this order.
    enum class Kind { badValue, wrongCount, unsupportedSize, unreadable, noSize, notHald, badDomain };

    /// Line `line` (1-based) holds a value that is not a number.
    static LUTFileError badValue(std::int64_t line);
    /// The file holds `found` table rows where `expected` are needed.
    static LUTFileError wrongCount(std::int64_t expected, std::int64_t found);
    /// A LUT of `size` points (a side, or 1D entries) is outside the accepted range.
    static LUTFileError unsupportedSize(std::int64_t size);
    static LUTFileError unreadable();
    static LUTFileError noSize();
    static LUTFileError notHald();
    static LUTFileError badDomain();

    Kind kind() const noexcept { return kind_; }
    /// The payload values in the order of the description's placeholders: (line), (expected,
    /// found), (size), or none.
    const std::vector<std::int64_t>& values() const noexcept { return values_; }

    /// The English description pattern, "%lld" standing for each payload value in order; the
    /// key of the localised text.
    std::string_view descriptionKey() const noexcept { return key(kind_); }
    /// The English description with the values filled in.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    /// Equal cases with equal payloads.
    friend bool operator==(const LUTFileError& a, const LUTFileError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.values_ == b.values_;
    }

    /// The description pattern of a case.
    static std::string_view key(Kind kind) noexcept;

private:
    LUTFileError(Kind kind, std::vector<std::int64_t> values);

    Kind kind_;
    std::vector<std::int64_t> values_;
    std::string description_;
};

/// The case's name ("badValue", …), for test output and logs.
std::string_view toString(LUTFileError::Kind kind) noexcept;

} // namespace ardenhue
