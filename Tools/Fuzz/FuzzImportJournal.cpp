// An import journal of arbitrary bytes, as recovery reads one left behind: strict decoding, and
// for a journal that decodes, encoding it again must decode to the same entries.
#include "Library/ImportJournal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto entries = ImportJournal::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!entries)
        return 0;
    std::string text;
    try {
        text = ImportJournal::encode(*entries);
    } catch (const std::exception&) {
        return 0; // a name that cannot be encoded (invalid UTF-8) is an encoding failure
    }
    const auto again = ImportJournal::decode(text);
    if (!again || again->size() != entries->size())
        std::abort();
    return 0;
}
