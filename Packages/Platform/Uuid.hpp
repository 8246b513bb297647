// Universally unique identifiers in the stored text form: upper case, no braces
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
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
    /// Two 8-byte compares (the defaulted form calls memcmp, which hash lookups of large
    /// selections feel).
    friend bool operator==(const Uuid& a, const Uuid& b) noexcept
    {
        return std::memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0;
    }

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace kestrune

/// Both halves mixed with a multiply-xorshift finaliser, inline: lookups in sets of hundreds of
/// thousands of identifiers (a Select All) spend their time here.
template <>
struct std::hash<kestrune::Uuid> {
    std::size_t operator()(const kestrune::Uuid& id) const noexcept
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, id.bytes().data(), 8);
        std::memcpy(&b, id.bytes().data() + 8, 8);
        std::uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
};
