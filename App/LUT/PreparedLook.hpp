// A baked look ready for rendering: the cube edge, the cube as the colour-cube stage reads it
// (size³ entries of red, green, blue and 1.0 as 32-bit floats, red index fastest) and the key of
// the recipe it was baked for. Copies share the one immutable table.
#pragma once

#include "Platform/ImageOps.hpp"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrune {

struct PreparedLook {
    /// Points per side.
    int size = 0;
    /// size³ × 4 floats in the machine's byte order (little-endian here).
    std::shared_ptr<const std::vector<float>> data;
    /// `lookKey(recipe, isRAW, size)` of the recipe it was baked for.
    std::string key;

    PreparedLook() = default;
    PreparedLook(int size, std::vector<float> data, std::string key);

    /// The table as bytes: size³ × 16 of them.
    std::span<const std::byte> bytes() const;
    /// The table as the colour-cube stage takes it.
    imageops::ColorCube colorCube() const;
};

} // namespace kestrune
