// The OKLab → linear sRGB step as an inline function, for hot loops (the learner's per-sample
// measurements, the colour-highlight kernels) where a call per colour costs more than the
// arithmetic. Only for code compiled without fused multiply-add (the engine's settings, or the
// x86-64 baseline without an FMA target), so every caller gets exactly the values of
// ColorMath::oklabToLinear.
#pragma once

#include "Ardenhue/Float3.hpp"

namespace ardenhue::ColorMath::detail {

[[gnu::always_inline]] inline Float3 oklabToLinear(Float3 lab)
{
    const float l_ = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
    const float m_ = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
    const float s_ = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
    const float l = l_ * l_ * l_;
    const float m = m_ * m_ * m_;
    const float s = s_ * s_ * s_;
    return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
            -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
            -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

} // namespace ardenhue::ColorMath::detail
