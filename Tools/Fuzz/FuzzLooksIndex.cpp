// The looks library's index file of arbitrary bytes: strict decoding, and for an index that
// decodes, encoding it again.
#include "LUT/LookStoreIndex.hpp"
#include "Platform/Json.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const LookStoreIndex index = LookStoreIndex::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        LookStoreIndex::decode(index.encode());
    } catch (const nlohmann::json::exception&) {
    } catch (const json::EncodingError&) {
    }
    return 0;
}
