// Hald CLUT images of arbitrary bytes, through the file reader as an import takes them.
#include "FuzzInput.hpp"

#include "Ardenhue/CubeIO.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzFile file(data, size);
    try {
        ardenhue::CubeIO::readHald(file.path);
    } catch (const ardenhue::LUTFileError&) {
    }
    return 0;
}
