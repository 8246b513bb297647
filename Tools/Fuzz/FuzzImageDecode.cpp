// Properties, thumbnails and (small) whole decodes of arbitrary bytes: every format the reader knows.
#include "FuzzInput.hpp"

#include "Platform/ImageFile.hpp"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    imagefile::exifOrientation({data, size});
    FuzzFile file(data, size);
    const auto properties = imagefile::readProperties(file.path);
    try {
        imagefile::thumbnail(file.path, 48);
    } catch (const ImageFileError&) {
    }
    // Whole decodes only of small pictures, so the fuzzer's memory limit measures leaks, not sizes.
    if (properties && static_cast<std::uint64_t>(properties->pixelWidth) * static_cast<std::uint64_t>(properties->pixelHeight) <= 4'000'000) {
        try {
            imagefile::decodeLinear(file.path);
        } catch (const ImageFileError&) {
        }
    }
    return 0;
}
