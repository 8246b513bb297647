// The hue palette of a learned look: for each of twelve 30° hue sectors a hue rotation and a
// relative chroma gain, learned from the reference's hue statistics and applied before the bands.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Learning/Features.hpp"
#include "Ardenhue/Learning/LearnedLookKind.hpp"

#include <vector>

namespace ardenhue {

struct Palette {
    /// Twelve (rotation in radians, gain) pairs; entry k belongs to hue k × 30° (atan2(b, a)).
    std::vector<Float2> sectors;

    Palette() = default;
    /// The palette of one candidate from the reference's sectors, the kind and the run's palette
    /// confidence; as many entries as the features have sectors.
    Palette(const Features& reference, LearnedLookKind kind, float confidence);

    /// Turns and scales an (a, b) colour of chroma `chroma` by its hue sector. A colour of
    /// chroma above 0.008 needs twelve entries (else the program stops).
    Float2 map(Float2 p, float chroma) const;

    friend bool operator==(const Palette&, const Palette&) = default;
};

} // namespace ardenhue
