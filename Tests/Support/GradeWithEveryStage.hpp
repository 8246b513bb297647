// A grade that switches on every stage of the engine, for tests and benchmarks that must
// exercise the whole of Grade::Prepared::apply.
#pragma once

#include "Ardenhue/Grade.hpp"
#include "Ardenhue/ToneCurve.hpp"

namespace kestrune::testing {

inline ardenhue::Grade gradeWithEveryStage()
{
    using ardenhue::ToneCurve;
    ardenhue::Grade g;
    g.exposure = 0.3f;
    g.temperature = 20;
    g.tint = -10;
    g.contrast = 25;
    g.highlights = -30;
    g.shadows = 20;
    g.whites = 10;
    g.blacks = -10;
    g.brightness = 5;
    g.fade = 10;
    g.saturation = 10;
    g.vibrance = 20;
    g.hueShift = 5;
    g.hsl = {{10, 20, -5}, {0, -10, 5}, {5, 10, 0}, {-10, 20, 5}, {0, 0, 10}, {20, -20, 0}, {0, 10, -10}, {5, 5, 5}};
    g.shadowTintAmount = 20;
    g.highlightTintAmount = 15;
    g.tintBalance = 10;
    g.curveMaster = ToneCurve({{0, 0.02f}, {0.5f, 0.52f}, {1, 0.98f}});
    g.curveRed = ToneCurve({{0, 0}, {0.5f, 0.55f}, {1, 1}});
    g.curveGreen = ToneCurve({{0, 0}, {0.5f, 0.48f}, {1, 1}});
    g.curveBlue = ToneCurve({{0, 0.03f}, {1, 1}});
    g.shoulder = 0.5f;
    g.shadowSaturation = 0.9f;
    g.highlightSaturation = 1.1f;
    g.monochrome = 0.2f;
    g.mixer = {{0.9f, 0.1f, 0}, {0.05f, 0.9f, 0.05f}, {0, 0.1f, 0.9f}};
    return g;
}

} // namespace kestrune::testing
