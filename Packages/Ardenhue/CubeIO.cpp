#include "Ardenhue/CubeIO.hpp"

#include "Platform/Files.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <system_error>
#include <utility>
#include <vector>

namespace ardenhue::CubeIO {

namespace {

// MARK: Text helpers

// The length of the valid UTF-8 sequence at `p` (shortest form, no surrogates, at most
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    const auto remaining = static_cast<std::size_t>(end - p);
    auto continuation = [&](std::size_t i) { return i < remaining && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if (c == 0xE0 && p[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && p[1] >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (c == 0xF0 && p[1] < 0x90)
            return 0; // overlong
        if (c == 0xF4 && p[1] >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

bool isValidUTF8(std::string_view text)
{
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        // Plain ASCII eight bytes at a time: the common case of a .cube file.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

std::string latin1ToUTF8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            text += ch;
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view text)
{
    if (isValidUTF8(text))
        return std::string(text);
    std::string out;
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const auto end = p + text.size();
    while (p < end) {
        const std::size_t n = utf8SequenceLength(p, end);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

// The Unicode code point at the start of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c = p[0];
    if (c < 0x80)
        return {c, 1};
    if (c < 0xE0 && s.size() >= 2)
        return {static_cast<char32_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)), 2};
    if (c < 0xF0 && s.size() >= 3)
        return {static_cast<char32_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
    if (s.size() >= 4)
        return {static_cast<char32_t>(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
                4};
    return {0xFFFD, 1};
}

// Horizontal white space: space, tab and the other space separators (general category Zs).
bool isHorizontalSpace(char32_t c)
{
    return c == U' ' || c == U'\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
           || c == 0x205F || c == 0x3000;
}

// The length in bytes of the horizontal space that ends `s`, if any, else 0.
std::size_t trailingSpaceLength(std::string_view s)
{
    const char last = s.back();
    if (last == ' ' || last == '\t')
        return 1;
    if (static_cast<unsigned char>(last) < 0x80)
        return 0;
    // Walk back to the start of the last code point (at most four bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    const auto [c, n] = firstCodePoint(s.substr(start));
    return start + n == s.size() && isHorizontalSpace(c) ? n : 0;
}

std::string_view trimHorizontalSpace(std::string_view s)
{
    while (!s.empty()) {
        if (s[0] == ' ' || s[0] == '\t') {
            s.remove_prefix(1);
            continue;
        }
        if (static_cast<unsigned char>(s[0]) < 0x80)
            break;
        const auto [c, n] = firstCodePoint(s);
        if (!isHorizontalSpace(c))
            break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        const std::size_t n = trailingSpaceLength(s);
        if (n == 0)
            break;
        s.remove_suffix(n);
    }
    return s;
}

// The keyword of a keyword line in upper case. Only ASCII matters for the keywords matched; the
// few other letters whose upper case is plain ASCII (long s, dotless i, the Latin ligatures) are
// mapped too, so no spelling that upper-cases to a keyword is missed.
std::string upperKeyword(std::string_view token)
{
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size();) {
        const auto c = static_cast<unsigned char>(token[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            ++i;
            continue;
        }
        const auto [cp, n] = firstCodePoint(token.substr(i));
        switch (cp) {
        case 0x017F: out += 'S'; break;   // ſ
        case 0x0131: out += 'I'; break;   // ı
        case 0xFB00: out += "FF"; break;  // ﬀ
        case 0xFB01: out += "FI"; break;  // ﬁ
        case 0xFB02: out += "FL"; break;  // ﬂ
        case 0xFB03: out += "FFI"; break; // ﬃ
        case 0xFB04: out += "FFL"; break; // ﬄ
        case 0xFB05:
        case 0xFB06: out += "ST"; break; // ﬅ ﬆ
        default: out.append(token.substr(i, n)); break;
        }
        i += n;
    }
    return out;
}

// MARK: Numbers

// The C locale for the rare number the fast reader reports as out of range.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A token that is wholly a decimal number (an optional sign, digits with an optional point, an
// optional exponent) as a 32-bit float, in the C locale whatever the process locale. A value
// too small for a float reads as the nearest float (0 or a subnormal), one too large as
// infinity; the callers refuse values that are not finite.
std::optional<float> parseNumber(std::string_view token)
{
    if (token.empty())
        return std::nullopt;
    const char* begin = token.data();
    const char* end = begin + token.size();
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-' || *begin == '+')
            return std::nullopt;
    }
    float value = 0;
    const auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ptr != end)
        return std::nullopt;
    if (error == std::errc())
        return value;
    if (error != std::errc::result_out_of_range)
        return std::nullopt;
    // Out of the float range: strtof rounds it to 0 or infinity as the value demands.
    const std::string copy(begin, end);
    return strtof_l(copy.c_str(), nullptr, cLocale());
}

std::optional<float> parseFinite(std::string_view token)
{
    const auto value = parseNumber(token);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// MARK: Lines and tokens

// The next token of a line at or after `position`, split at spaces and tabs, with `position`
// moved past it; empty when the line has no more tokens.
std::string_view nextToken(std::string_view line, std::size_t& position)
{
    const std::size_t n = line.size();
    std::size_t i = position;
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    std::size_t j = i;
    while (j < n && line[j] != ' ' && line[j] != '\t')
        ++j;
    position = j;
    return line.substr(i, j - i);
}

// Up to `N` tokens of a line (empty tokens skipped); `count` is the number of tokens found,
// counting past `N` only as far as N + 1.
template <std::size_t N>
struct Tokens {
    std::array<std::string_view, N> token{};
    std::size_t count = 0;

    explicit Tokens(std::string_view line)
    {
        std::size_t position = 0;
        while (count <= N) {
            const std::string_view next = nextToken(line, position);
            if (next.empty())
                break;
            if (count == N) {
                ++count;
                break;
            }
            token[count++] = next;
        }
    }
};

// MARK: Rows

// The data rows of a file. Only the first `max1DSize` rows (a 1D curve) and the last
// `max3DSize`³ rows (a 3D table) can ever be used, so rows in between are dropped once the store
// has grown large: memory stays bounded whatever the row count, and `count` keeps the total.
class RowStore {
public:
    static constexpr std::size_t head = static_cast<std::size_t>(max1DSize);
    static constexpr std::size_t tail = static_cast<std::size_t>(max3DSize) * max3DSize * max3DSize;


    void append(std::span<const Float3> more)
    {
        while (!more.empty()) {
            if (rows_.size() >= head + 2 * tail) {
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(head),
                            rows_.end() - static_cast<std::ptrdiff_t>(tail));
            }
            const std::size_t n = std::min(more.size(), head + 2 * tail - rows_.size());
            rows_.insert(rows_.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(n));
            count_ += n;
            more = more.subspan(n);
        }
    }

    std::uint64_t count() const { return count_; }
    /// The first `n` rows (n ≤ head and n ≤ count).
    std::span<const Float3> first(std::size_t n) const { return {rows_.data(), n}; }
    /// The last `n` rows (n ≤ tail and n ≤ count).
    std::span<const Float3> last(std::size_t n) const { return {rows_.data() + rows_.size() - n, n}; }

private:
    std::vector<Float3> rows_;
    std::uint64_t count_ = 0;
};

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

bool isDefaultDomain(Float3 minimum, Float3 maximum)
{
    return minimum == Float3(0, 0, 0) && maximum == Float3(1, 1, 1);
}

} // namespace

// MARK: Reading

CubeLUT read(const std::filesystem::path& url)
{
    std::string bytes;
    try {
        bytes = kestrune::files::readFile(url, maxFileBytes);
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.code() == std::errc::file_too_large)
            throw LUTFileError::unreadable();
        throw;
    }
    CubeLUT lut = parse(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (lut.title.empty())
        lut.title = titleFromFileName(url);
    return lut;
}

std::string titleFromFileName(const std::filesystem::path& url) { return repairedUTF8(url.stem().native()); }

CubeLUT parse(std::span<const std::byte> data)
{
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (isValidUTF8(bytes))
        return parse(bytes);
    // ISO Latin-1 maps every byte to a character, so this decoding cannot fail.
    return parse(std::string_view(latin1ToUTF8(bytes)));
}

namespace {

// What one stretch of whole lines holds: its settings (the last of each), its data rows in order,
// and the local number of its first bad line, where parsing stopped.
struct ChunkResult {
    std::int64_t lines = 0;
    std::optional<std::int64_t> badLine;
    std::optional<std::string> title;
    std::optional<std::int64_t> size3D;
    std::optional<std::int64_t> size1D;
    std::optional<Float3> domainMin;
    std::optional<Float3> domainMax;
    std::vector<Float3> rows;
};

// The title of a TITLE line whose comment cut left a single double quote, as in
// TITLE "Film #2": the number sign stood inside the quotes, so the title runs from the first
// double quote to the first later one that only white space or a comment follows. Nothing when
// there is no such closing quote.
std::optional<std::string_view> titleAcrossNumberSign(std::string_view whole)
{
    const std::size_t open = whole.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    for (std::size_t close = whole.find('"', open + 1); close != std::string_view::npos;
         close = whole.find('"', close + 1)) {
        const std::string_view rest = trimHorizontalSpace(whole.substr(close + 1));
        if (rest.empty() || rest[0] == '#')
            return whole.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

void parseLines(std::string_view text, ChunkResult& out)
{
    std::size_t position = 0;
    const std::size_t length = text.size();
    std::int64_t& lineNumber = out.lines;
    while (position < length) {
        // One line: up to the next line feed or carriage return; CR LF is one line end.
        std::size_t end = position;
        while (end < length && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::string_view line = text.substr(position, end - position);
        position = end;
        if (position < length) {
            if (text[position] == '\r' && position + 1 < length && text[position + 1] == '\n')
                position += 2;
            else
                position += 1;
        }
        ++lineNumber;

        const std::string_view whole = line;
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        line = trimHorizontalSpace(line);
        if (line.empty())
            continue;

        // A line that starts with a letter of any script is a keyword line.
        const auto first = static_cast<unsigned char>(line[0]);
        const bool keywordLine = first < 0x80 ? ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')
                                              : kestrune::unicode::isLetter(firstCodePoint(line).first);
        if (!keywordLine) {
            // A data row: the first three tokens are the red, green and blue values.
            const Tokens<3> tokens(line);
            std::optional<float> r, g, b;
            if (tokens.count < 3 || !(r = parseFinite(tokens.token[0])) || !(g = parseFinite(tokens.token[1]))
                || !(b = parseFinite(tokens.token[2]))) {
                out.badLine = lineNumber;
                return;
            }
            out.rows.emplace_back(*r, *g, *b);
            continue;
        }

        const Tokens<4> tokens(line);
        const std::string keyword = upperKeyword(tokens.token[0]);
        if (keyword == "TITLE") {
            const std::size_t open = line.find('"');
            const std::size_t close = line.rfind('"');
            std::optional<std::string_view> across;
            if (open != std::string_view::npos && close == open)
                across = titleAcrossNumberSign(whole);
            if (across) {
                out.title = std::string(*across);
            } else if (open != std::string_view::npos && close > open) {
                out.title = std::string(line.substr(open + 1, close - open - 1));
            } else {
                // The words after the keyword, joined by single spaces.
                std::string title;
                std::size_t position = 0;
                nextToken(line, position);
                for (std::string_view word = nextToken(line, position); !word.empty();
                     word = nextToken(line, position)) {
                    if (!title.empty())
                        title += ' ';
                    title += word;
                }
                out.title = std::move(title);
            }
        } else if (keyword == "LUT_3D_SIZE" || keyword == "LUT_1D_SIZE") {
            // One optional sign only: "+-2" is no integer (the number reader would take it as −2).
            const auto value = tokens.count >= 2 && !tokens.token[1].starts_with("+-")
                ? kestrune::numbers::parseInt(tokens.token[1])
                : std::nullopt;
            if (!value) {
                out.badLine = lineNumber;
                return;
            }
            (keyword == "LUT_3D_SIZE" ? out.size3D : out.size1D) = *value;
        } else if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
            std::array<float, 3> values{};
            std::size_t found = 0;
            for (std::size_t i = 1; i < std::min<std::size_t>(tokens.count, 4); ++i) {
                if (const auto v = parseFinite(tokens.token[i]))
                    values[found++] = *v;
            }
            if (found != 3) {
                out.badLine = lineNumber;
                return;
            }
            (keyword == "DOMAIN_MIN" ? out.domainMin : out.domainMax) = Float3(values[0], values[1], values[2]);
        } else if (keyword == "LUT_3D_INPUT_RANGE" || keyword == "LUT_1D_INPUT_RANGE") {
            const auto lo = tokens.count >= 3 ? parseFinite(tokens.token[1]) : std::nullopt;
            const auto hi = tokens.count >= 3 ? parseFinite(tokens.token[2]) : std::nullopt;
            if (!lo || !hi) {
                out.badLine = lineNumber;
                return;
            }
            out.domainMin = Float3(*lo);
            out.domainMax = Float3(*hi);
        }
        // Any other keyword line (LUT_IN_VIDEO_RANGE, a stray word, "nan 0 0") is ignored.
    }
}

// The position just after the first line end at or after `from` (the end of the text when
// there is none), so that a cut there never splits a line or a CR LF pair.
std::size_t afterLineEnd(std::string_view text, std::size_t from)
{
    std::size_t i = from;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r')
        ++i;
    if (i >= text.size())
        return text.size();
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        return i + 2;
    return i + 1;
}

// Lines are parsed in windows of this many bytes, each window in parallel stretches of at least
// `minimumChunk` bytes; rows then join the bounded row store, so memory stays bounded too.
constexpr std::size_t windowBytes = std::size_t{32} << 20;
constexpr std::size_t minimumChunk = std::size_t{256} << 10;

} // namespace

CubeLUT parse(std::string_view text)
{
    std::string title;
    std::int64_t size3D = 0;
    std::int64_t size1D = 0;
    Float3 domainMin(0, 0, 0);
    Float3 domainMax(1, 1, 1);
    RowStore rows;

    std::int64_t linesBefore = 0;
    for (std::size_t windowStart = 0; windowStart < text.size();) {
        const std::size_t windowEnd = afterLineEnd(text, std::min(text.size(), windowStart + windowBytes));
        const std::string_view window = text.substr(windowStart, windowEnd - windowStart);
        windowStart = windowEnd;

        const std::size_t chunkCount = std::clamp<std::size_t>(window.size() / minimumChunk, 1, 64);
        std::vector<std::string_view> chunks;
        chunks.reserve(chunkCount);
        for (std::size_t begin = 0, i = 1; begin < window.size(); ++i) {
            const std::size_t end = i == chunkCount ? window.size() : afterLineEnd(window, window.size() * i / chunkCount);
            if (end > begin)
                chunks.push_back(window.substr(begin, end - begin));
            begin = std::max(begin, end);
        }
        std::vector<ChunkResult> results(chunks.size());
        if (chunks.size() == 1) {
            results[0].rows.reserve(33 * 33 * 33);
            parseLines(chunks[0], results[0]);
        } else {
            kestrune::parallelFor(chunks.size(), [&](std::size_t i) {
                results[i].rows.reserve(chunks[i].size() / 24);
                parseLines(chunks[i], results[i]);
            });
        }

        // Joined in text order: the first bad line stops everything, later settings win.
        for (ChunkResult& result : results) {
            if (result.badLine)
                throw LUTFileError::badValue(linesBefore + *result.badLine);
            linesBefore += result.lines;
            if (result.title)
                title = std::move(*result.title);
            if (result.size3D)
                size3D = *result.size3D;
            if (result.size1D)
                size1D = *result.size1D;
            if (result.domainMin)
                domainMin = *result.domainMin;
            if (result.domainMax)
                domainMax = *result.domainMax;
            rows.append(result.rows);
            result.rows = {};
        }
    }

    const Float3 width = domainMax - domainMin;
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(width[k]) || !(width[k] > 1e-6f))
            throw LUTFileError::badDomain();
    }

    if (size3D > 0) {
        if (size3D == 1 || size3D > max3DSize)
            throw LUTFileError::unsupportedSize(size3D);
        const int size = static_cast<int>(size3D);
        const auto need = static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        if (rows.count() < need)
            throw LUTFileError::wrongCount(static_cast<std::int64_t>(need), static_cast<std::int64_t>(rows.count()));
        const auto last = rows.last(need);
        std::vector<Float3> table(last.begin(), last.end());
        if (!isDefaultDomain(domainMin, domainMax)) {
            const CubeLUT file(size, {}, std::move(table));
            // bake clamps every entry to [0, 1].
            return CubeLUT::bake(size, std::move(title), [&](Float3 c) { return file.sample((c - domainMin) / width); });
        }
        for (Float3& entry : table)
            entry = Float3(clamp01(entry.x), clamp01(entry.y), clamp01(entry.z));
        return CubeLUT(size, std::move(title), std::move(table));
    }

    if (size1D > 0) {
        if (size1D == 1 || size1D > max1DSize)
            throw LUTFileError::unsupportedSize(size1D);
        const auto size = static_cast<std::size_t>(size1D);
        if (rows.count() < size)
            throw LUTFileError::wrongCount(size1D, static_cast<std::int64_t>(rows.count()));
        const auto curve = rows.first(size);
        const float top = static_cast<float>(size - 1);
        const int lastIndex = static_cast<int>(size) - 2;
        return CubeLUT::bake(33, std::move(title), [&](Float3 c) {
            Float3 out;
            for (int k = 0; k < 3; ++k) {
                const float t = std::clamp((c[k] - domainMin[k]) / width[k], 0.0f, 1.0f) * top;
                const int i = std::min(static_cast<int>(std::floor(t)), lastIndex);
                const float f = t - static_cast<float>(i);
                out[k] = curve[static_cast<std::size_t>(i)][k] * (1 - f) + curve[static_cast<std::size_t>(i) + 1][k] * f;
            }
            return out;
        });
    }

    throw LUTFileError::noSize();
}

// MARK: Writing

namespace {

// "%.6f" of a value already in [0, 1], appended. A float has a 24-bit significand and
// 10^6 = 15625 · 2^6 needs 14 more bits, so v · 10^6 is exact in a double and rounding it half
// to even gives the correctly rounded six decimals; checked against the general formatter for
// every float in [0, 1].
inline void appendValue(std::string& out, float v)
{
    const auto n = static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(v) * 1e6));
    char digits[8];
    digits[0] = static_cast<char>('0' + n / 1000000);
    digits[1] = '.';
    std::uint32_t fraction = n % 1000000;
    for (int i = 7; i >= 2; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(digits, sizeof digits);
}

void appendRows(std::string& out, std::span<const Float3> entries)
{
    for (const Float3& e : entries) {
        appendValue(out, clamp01(e.x));
        out += ' ';
        appendValue(out, clamp01(e.y));
        out += ' ';
        appendValue(out, clamp01(e.z));
        out += '\n';
    }
}

} // namespace

std::string write(const CubeLUT& lut, std::optional<std::string_view> comment)
{
    const auto& table = lut.table();
    std::string text;
    text.reserve(table.size() * 28 + 200);

    if (comment) {
        // One "# " line for each non-empty line; a carriage return ends a line too, so no part
        // of the comment can escape onto a line of its own.
        std::string_view rest = *comment;
        for (;;) {
            const std::size_t end = rest.find_first_of("\n\r");
            const std::string_view line = rest.substr(0, end);
            if (!line.empty()) {
                text += "# ";
                text += line;
                text += '\n';
            }
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }

    // The title stays on its one line: double quotes become single quotes, line breaks spaces.
    text += "TITLE \"";
    for (const char c : lut.title)
        text += c == '"' ? '\'' : (c == '\n' || c == '\r' ? ' ' : c);
    text += "\"\n";
    text += "LUT_3D_SIZE ";
    text += std::to_string(lut.size());
    text += '\n';
    text += "DOMAIN_MIN 0.0 0.0 0.0\n";
    text += "DOMAIN_MAX 1.0 1.0 1.0\n";

    // Rows are formatted in parallel chunks and joined in order.
    constexpr std::size_t chunkRows = 16384;
    const std::size_t chunks = (table.size() + chunkRows - 1) / chunkRows;
    if (chunks <= 1) {
        appendRows(text, table);
        return text;
    }
    std::vector<std::string> parts(chunks);
    kestrune::parallelFor(chunks, [&](std::size_t i) {
        const std::size_t begin = i * chunkRows;
        const std::size_t count = std::min(chunkRows, table.size() - begin);
        parts[i].reserve(count * 28);
        appendRows(parts[i], std::span(table).subspan(begin, count));
    });
    for (const std::string& part : parts)
        text += part;
    return text;
}

void write(const CubeLUT& lut, const std::filesystem::path& to, std::optional<std::string_view> comment)
{
    kestrune::files::writeAtomically(to, write(lut, comment));
}

} // namespace ardenhue::CubeIO
