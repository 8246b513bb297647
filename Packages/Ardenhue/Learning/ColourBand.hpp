// The colour change of one lightness zone of a learned look: a tint, a chroma gain and, for looks
// matched to a target photo, a small local linear map of the (a, b) plane that carries the target
// zone's colour distribution toward the reference zone's.
#pragma once

#include "Ardenhue/Float2.hpp"
#include "Ardenhue/Float3.hpp"
#include "Ardenhue/Learning/Features.hpp"
#include "Ardenhue/Learning/LearnedLookKind.hpp"
#include "Ardenhue/Learning/Zone.hpp"

#include <vector>

namespace ardenhue {

struct ColourBand {
    Float2 tint;          ///< offset added to the colour, scaled by the fade
    float saturation = 1; ///< chroma gain; 1 = unchanged
    Float2 origin;        ///< centre of the local map (the target zone's mean colour)
    Float2 displacement;  ///< shift of the local map
    Float3 matrix;        ///< (xx, xy, yy): the local map's linear part minus the identity, scaled

    /// The band applied to an (a, b) colour; `fade` scales the tint and any chroma increase.
    Float2 map(Float2 p, float fade) const;

    /// The bands of one candidate, one per zone of `reference` in zone order (none without
    /// zones). `expected` is the prior's expected chroma, `confidence` the run's saturation
    /// confidence and `affinity` the match affinity (0 unless `kind` is `match` with a target).
    /// `target` may be null. A target with fewer zones, or a style estimate with fewer shifts,
    /// than the reference has zones stops the program.
    static std::vector<ColourBand> fit(const Features& reference, float expected, LearnedLookKind kind,
                                       const Features* target, float confidence, float affinity, bool mono);

    /// Fits the band toward carrying the target zone's colours onto the reference zone's.
    void match(const Zone& target, const Zone& reference, float affinity);

    friend bool operator==(const ColourBand&, const ColourBand&) = default;
};

} // namespace ardenhue
