// Universally unique identifiers in the stored text form: upper case, no braces
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class Uuid {
public:
    /// The nil identifier (all zero).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    /// A new random (version 4) identifier.
    static Uuid random();

    /// The identifier written as 8-4-4-4-12 hexadecimal digits in either case, else nothing.
    static std::optional<Uuid> parse(std::string_view text);

    /// Upper-case 8-4-4-4-12 form.
    std::string toString() const;

    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace kestrune

template <>
struct std::hash<kestrune::Uuid> {
    std::size_t operator()(const kestrune::Uuid& id) const noexcept;
};
