// The words that name what a learned cube does, measured by probing it with a few fixed OKLab
// colours: lifted blacks, soft highlights, contrast, warm or cool zones, colourfulness, toning.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Learning/LookDescriptor.hpp"

#include <vector>

namespace ardenhue {

/// The descriptors of `cube` in their fixed order; `monochrome` for a black-and-white look
/// (then only the tone words, `monochrome` and `sepiaTone` apply). The identity gives none.
std::vector<LookDescriptor> describe(const CubeLUT& cube, bool monochrome);

} // namespace ardenhue
