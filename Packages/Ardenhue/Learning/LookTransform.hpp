// The learned colour transform of one candidate look: a tone curve on OKLab lightness, five
// colour bands (one per lightness zone), a hue-sector palette and three switches; maps one
// sRGB-encoded colour, and bakes itself into a cube that passes the safety check.
#pragma once

#include "Ardenhue/CubeLUT.hpp"
#include "Ardenhue/Float3.hpp"
#include "Ardenhue/Learning/ColourBand.hpp"
#include "Ardenhue/Learning/LearnedLookKind.hpp"
#include "Ardenhue/Learning/LearnedToneCurve.hpp"
#include "Ardenhue/Learning/LearningExecution.hpp"
#include "Ardenhue/Learning/Palette.hpp"

#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace ardenhue {

struct LookTransform {
    LearnedLookKind kind = LearnedLookKind::balanced;
    LearnedToneCurve curve;
    std::vector<ColourBand> bands; ///< five, one per lightness zone
    Palette palette;
    bool protect = false;    ///< protect skin tones from hue changes
    bool mono = false;       ///< render in black and white
    bool keepColour = false; ///< with `mono`: keep 42 % of the input chroma

    /// The transformed colour (sRGB-encoded in and out, every output channel in [0, 1]), with
    /// the learned change scaled by `strength`. Pure; safe on many threads at once. Fewer than
    /// five bands or eight curve values stop the program.
    Float3 apply(Float3 rgb, float strength = 1) const;

    /// The strengths tried by `bake`, strongest first.
    std::span<const float> strengthSchedule() const;

    /// The cube of the strongest scheduled strength that passes `valid`, with that strength;
    /// the identity cube and strength 0 when none passes. The title is the kind's raw value.
    /// Throws `CancellationError` (checked once per blue slice and during validation).
    std::pair<CubeLUT, float> bake(int size, std::stop_token stop = {},
                                   LearningExecution execution = LearningExecution::parallel) const;

    /// The safety check: entries inside the unit cube, no jump between neighbouring lattice
    /// points, not too many clipped entries, a grey ramp that never darkens and (unless `mono`)
    /// a hue ring that keeps its order. Throws `CancellationError` (checked every 4096 entries).
    static bool valid(const CubeLUT& cube, bool mono, const std::stop_token& stop = {});

    friend bool operator==(const LookTransform&, const LookTransform&) = default;
};

} // namespace ardenhue
