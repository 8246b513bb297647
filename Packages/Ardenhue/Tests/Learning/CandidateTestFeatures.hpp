// Hand-made features for the candidate tests: well-formed (nine quantiles, five zones, twelve
// sectors, 144 tiles) with values a test changes where it needs to.
#pragma once

#include "Ardenhue/Learning/Features.hpp"

namespace learningtests {

/// An ordinary photo's features: typical quantiles, no cast, no style estimate.
inline ardenhue::Features plainFeatures()
{
    ardenhue::Features f;
    f.summary = {4096, 0.57f, 0.05f, false};
    f.lightness = {0.13f, 0.21f, 0.27f, 0.41f, 0.57f, 0.73f, 0.85f, 0.91f, 0.96f};
    f.chroma = 0.06f;
    f.zones.resize(5);
    for (auto& zone : f.zones) {
        zone.support = 1;
        zone.covariance = ardenhue::Float3(0.001f, 0, 0.001f);
        zone.reliability = 0.5f;
        zone.chroma = 0.06f;
    }
    f.sectors.resize(12);
    f.diversity = 4;
    f.tails = {0.1f, 0.98f, 0.12f, 0.16f};
    f.structure.assign(144, 0.5f);
    f.texture = 0.15f;
    f.quality = 1;
    return f;
}

} // namespace learningtests
