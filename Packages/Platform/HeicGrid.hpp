// HEIC files written as a grid of 512 × 512 HEVC tiles (the layout phones write): the tiles are
// converted to YCbCr 4:2:0 and encoded by x265 in parallel on the shared pool, then put into a
// HEIF container of our own (one grid item, hidden tile items, EXIF and XMP items, ICC and nclx
// colour boxes). libheif 1.15 can read such grids but not write them, and one x265 picture of
// 24 MP only partly fills the cores. Reading stays with libheif.
#pragma once

#include "Platform/Bitmap.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrune::heicgrid {

inline constexpr int tileSize = 512;

/// The colour description every item carries in its nclx box and every tile in its VUI. The
/// pixels are converted with the BT.601 matrix at full range, which the box always says.
struct Colour {
    int primaries = 1;
    int transfer = 13;
};

/// What to encode. `quality` 0–100 maps to x265's constant rate factor (100 − quality) / 2;
/// `preset` names x265's speed preset.
struct Settings {
    int quality = 90;
    const char* preset = "fast";
};

/// One tile's planes: Y `size` × `size`, Cb and Cr `size`/2 × `size`/2, rows packed.
struct Planes {
    int size = 0;
    std::vector<std::uint8_t> y, cb, cr;
};

/// The tile of `b` (RGB of RGBA, alpha ignored) whose top-left pixel is (`x0`, `y0`), both
/// even, converted to full-range BT.601 YCbCr 4:2:0 with the arithmetic libheif uses (float
/// coefficients, rounding half up; chroma from the truncated mean of each 2 × 2 block, of the
/// pair or the single pixel at an odd edge). Beyond the picture the last column and row repeat.
void convertTile(const Bitmap8& b, int x0, int y0, Planes& tile);

/// The HEIC file of the opaque picture `b`: `exif` (a TIFF-structured EXIF block, may be
/// empty) and `xmp` (a packet, may be empty) describe the grid item. Throws std::runtime_error
/// when x265 fails or the picture is too large for a grid (more than 256 tiles a side).
std::vector<std::uint8_t> encode(const Bitmap8& b, const Settings& settings, std::span<const std::uint8_t> icc,
                                 const Colour& colour, const std::string& exif, const std::string& xmp);

} // namespace kestrune::heicgrid
