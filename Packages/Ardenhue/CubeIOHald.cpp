// Hald CLUT images: a table of level² points a side stored as a square image of level³ pixels,
// one pixel per entry in table order (red fastest), pixels counted row by row from the top.
#include "Ardenhue/CubeIO.hpp"

#include "Platform/ColorSpace.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/ThreadPool.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace ardenhue::CubeIO {

namespace {

// The table size (points a side) of a Hald image of width × height pixels; throws `notHald`
// or `unsupportedSize`.
int haldTableSize(std::int64_t width, std::int64_t height)
{
    if (width != height || width <= 0)
        throw LUTFileError::notHald();
    const auto level = static_cast<std::int64_t>(std::round(std::cbrt(static_cast<double>(width))));
    if (level < 2 || level * level * level != width)
        throw LUTFileError::notHald();
    const std::int64_t size = level * level;
    if (size > max3DSize)
        throw LUTFileError::unsupportedSize(size);
    return static_cast<int>(size);
}

inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Fills `table` (one entry per pixel) from `pixelCount` pixels, `convert(p)` giving the
// sRGB-encoded colour of pixel p, every channel clamped to [0, 1]. Parallel over ranges.
template <class Convert>
void fillTable(std::vector<Float3>& table, const Convert& convert)
{
    kestrune::parallelForRanges(
        table.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                const Float3 c = convert(p);
                table[p] = Float3(clamp01(c.x), clamp01(c.y), clamp01(c.z));
            }
        },
        65536);
}

// An integer bitmap in sRGB read exactly: each channel value / max, premultiplied by alpha as
// a premultiplied bitmap holds it.
template <class T>
CubeLUT haldFromSRGB(const kestrune::BitmapOf<T>& image, float maxValue)
{
    const int size = haldTableSize(image.width, image.height);
    std::vector<Float3> table(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    const T* pixels = image.pixels.data();
    fillTable(table, [&](std::size_t p) {
        const T* px = pixels + p * 4;
        // Divisions, so that an opaque value v reads as exactly the float nearest v / max.
        const float a = static_cast<float>(px[3]) / maxValue;
        return Float3(static_cast<float>(px[0]) / maxValue * a, static_cast<float>(px[1]) / maxValue * a,
                      static_cast<float>(px[2]) / maxValue * a);
    });
    return CubeLUT(size, {}, std::move(table));
}

} // namespace

CubeLUT hald(const kestrune::Image& image)
{
    const int size = haldTableSize(image.width(), image.height());
    std::vector<Float3> table(image.pixelCount());
    // Rows are stored top first, so memory order is the Hald pixel order.
    const float* pixels = image.data();
    fillTable(table, [&](std::size_t p) {
        const float* px = pixels + p * 4;
        const float a = px[3] < 1 ? px[3] : 1;
        if (!(a > 0))
            return Float3(0, 0, 0);
        // Premultiplied linear light → sRGB-encoded colour, premultiplied again, as a
        // premultiplied sRGB bitmap holds it.
        auto encode = [&](float v) { return clamp01(kestrune::colorspace::encodeSRGB(v / a)) * a; };
        return Float3(encode(px[0]), encode(px[1]), encode(px[2]));
    });
    return CubeLUT(size, {}, std::move(table));
}

CubeLUT hald(const kestrune::Bitmap8& image)
{
    if (image.space == kestrune::ColorSpace::sRGB)
        return haldFromSRGB(image, 255.0f);
    haldTableSize(image.width, image.height);
    return hald(kestrune::imagefile::imageFromBitmap(image));
}

CubeLUT hald(const kestrune::Bitmap16& image)
{
    if (image.space == kestrune::ColorSpace::sRGB)
        return haldFromSRGB(image, 65535.0f);
    haldTableSize(image.width, image.height);
    return hald(kestrune::imagefile::imageFromBitmap(image));
}

CubeLUT readHald(const std::filesystem::path& url)
{
    // A named pipe, a device or a folder is refused at once: opening a pipe would wait for a
    // writer. A missing file is left to the image reader (unreadable).
    std::error_code statusError;
    const auto status = std::filesystem::status(url, statusError);
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::filesystem::filesystem_error("not a regular file", url,
                                                std::make_error_code(std::errc::invalid_argument));
    const auto properties = kestrune::imagefile::readProperties(url);
    if (!properties)
        throw LUTFileError::unreadable();
    // The pixel size decides before any pixel is decoded, so an image far too large for a
    // table is refused without the memory its decode would take.
    haldTableSize(properties->pixelWidth, properties->pixelHeight);

    CubeLUT lut = [&] {
        kestrune::imagefile::DecodeOptions options;
        options.applyOrientation = false;
        try {
            // An 8-bit file is read as 8-bit sRGB: an sRGB file (untagged or tagged so) passes
            // through exactly, another profile is converted at the precision the file holds.
            // Deeper files go through floats, so no 16-bit step is lost.
            if (properties->bitsPerComponent <= 8)
                return hald(kestrune::imagefile::decodeSRGB8(url, options));
            return hald(kestrune::imagefile::decodeLinear(url, options));
        } catch (const kestrune::ImageFileError&) {
            throw LUTFileError::unreadable();
        }
    }();
    lut.title = titleFromFileName(url);
    return lut;
}

std::optional<kestrune::Bitmap8> haldImage(const CubeLUT& lut, int level)
{
    if (level < 2 || level * level > max3DSize)
        return std::nullopt;
    const int size = level * level;
    const int side = size * level;
    std::optional<CubeLUT> resized;
    if (lut.size() != size)
        resized = lut.resampled(size);
    const auto& table = (resized ? *resized : lut).table();
    kestrune::Bitmap8 image(side, side, kestrune::ColorSpace::sRGB);
    std::uint8_t* out = image.pixels.data();
    auto byte = [](float v) {
        const float c = clamp01(v);
        return static_cast<std::uint8_t>(std::floor(c * 255.0f + 0.5f));
    };
    kestrune::parallelForRanges(
        table.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p) {
                std::uint8_t* px = out + p * 4;
                px[0] = byte(table[p].x);
                px[1] = byte(table[p].y);
                px[2] = byte(table[p].z);
                px[3] = 255;
            }
        },
        65536);
    return image;
}

} // namespace ardenhue::CubeIO
