// Procedural training pictures for the style model: sky-like gradients, textured ground, patches,
// skin-like tones and smooth gradients under varying light, in linear sRGB.
#pragma once

#include "Ardenhue/Float3.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace styletrainer {

struct Scene {
    int width = 0;
    int height = 0;
    std::vector<ardenhue::Float3> pixels; ///< linear sRGB, top row first
};

/// One picture drawn from `seed`; the same seed gives the same picture.
Scene makeScene(std::uint64_t seed, int width, int height);

} // namespace styletrainer
