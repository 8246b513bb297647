// `.cube` text of arbitrary bytes: decoding (UTF-8 or Latin-1), parsing and, for a table that
// parses, writing it out again.
#include "Ardenhue/CubeIO.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const ardenhue::CubeLUT lut = ardenhue::CubeIO::parse(std::as_bytes(std::span(data, size)));
        const std::string text = ardenhue::CubeIO::write(lut);
        ardenhue::CubeIO::parse(std::string_view(text));
    } catch (const ardenhue::LUTFileError&) {
    }
    return 0;
}
