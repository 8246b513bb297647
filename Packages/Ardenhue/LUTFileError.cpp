#include "Ardenhue/LUTFileError.hpp"

#include <utility>

namespace ardenhue {

namespace {

// The pattern with each "%lld" replaced by the next value, in order.
std::string fill(std::string_view pattern, const std::vector<std::int64_t>& values)
{
    std::string text;
    text.reserve(pattern.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 4, "%lld") == 0 && next < values.size()) {
            text += std::to_string(values[next++]);
            i += 3;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

} // namespace

LUTFileError::LUTFileError(Kind kind, std::vector<std::int64_t> values)
    : kind_(kind), values_(std::move(values)), description_(fill(key(kind), values_))
{
}

LUTFileError LUTFileError::badValue(std::int64_t line) { return {Kind::badValue, {line}}; }
LUTFileError LUTFileError::wrongCount(std::int64_t expected, std::int64_t found)
{
    return {Kind::wrongCount, {expected, found}};
}
LUTFileError LUTFileError::unsupportedSize(std::int64_t size) { return {Kind::unsupportedSize, {size}}; }
LUTFileError LUTFileError::unreadable() { return {Kind::unreadable, {}}; }
LUTFileError LUTFileError::noSize() { return {Kind::noSize, {}}; }
LUTFileError LUTFileError::notHald() { return {Kind::notHald, {}}; }
LUTFileError LUTFileError::badDomain() { return {Kind::badDomain, {}}; }

std::string_view LUTFileError::key(Kind kind) noexcept
{
    switch (kind) {
    case Kind::badValue: return "Line %lld has a value that is not a number.";
    case Kind::wrongCount: return "Expected %lld table rows but found %lld.";
    case Kind::unsupportedSize: return "A LUT size of %lld is not supported.";
    case Kind::unreadable: return "The file could not be read as text.";
    case Kind::noSize: return "The file has no LUT_3D_SIZE or LUT_1D_SIZE line.";
    case Kind::notHald:
        return "The image is not a Hald CLUT (its width and height must be a cube number such as 512 or 1728).";
    case Kind::badDomain: return "The LUT\u2019s input range is empty or not a number.";
    }
    return {};
}

std::string_view toString(LUTFileError::Kind kind) noexcept
{
    switch (kind) {
    case LUTFileError::Kind::badValue: return "badValue";
    case LUTFileError::Kind::wrongCount: return "wrongCount";
    case LUTFileError::Kind::unsupportedSize: return "unsupportedSize";
    case LUTFileError::Kind::unreadable: return "unreadable";
    case LUTFileError::Kind::noSize: return "noSize";
    case LUTFileError::Kind::notHald: return "notHald";
    case LUTFileError::Kind::badDomain: return "badDomain";
    }
    return {};
}

} // namespace ardenhue
