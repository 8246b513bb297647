// Helpers for the image I/O tests: temporary folders and generated pictures.
#pragma once

#include "Platform/Bitmap.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune::testing {

// Gives image tests a scratch folder tied to an object's lifetime, repeatable 8-bit and 16-bit
// gradients, and whole-file byte access. A test creates the folder first and joins file names onto
// it with the slash operator. Leaving the scope deletes everything inside, also when a failed
// ASSERT returns early.
struct ImageTempDir {
    std::filesystem::path path;
    ImageTempDir()
    {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-image-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ImageTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

/// A smooth picture: red across, green down, blue constant; opaque.
inline Bitmap8 gradient8(int w, int h, ColorSpace space = ColorSpace::sRGB)
{
    Bitmap8 b(w, h, space);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.pixel(x, y);
            // The lower bound of 1 avoids dividing by zero for a one-pixel width; at width 40, x =
            // 39 gives 255.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = 96;
            p[3] = 255;
        }
    return b;
}

inline Bitmap16 gradient16(int w, int h, ColorSpace space = ColorSpace::sRGB)
{
    Bitmap16 b(w, h, space);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = b.pixel(x, y);
            // The product is an int, which holds it up to x = 32768.
            p[0] = static_cast<std::uint16_t>(x * 65535 / std::max(1, w - 1));
            p[1] = static_cast<std::uint16_t>(y * 65535 / std::max(1, h - 1));
            p[2] = static_cast<std::uint16_t>(12345 + x + y);
            p[3] = 65535;
        }
    return b;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace kestrune::testing
