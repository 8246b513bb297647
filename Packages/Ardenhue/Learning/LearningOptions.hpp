// The settings of one learning run: cube size, skin protection, monochrome candidates and the
// number of pixels sampled per picture.
#pragma once

namespace ardenhue {

struct LearningOptions {
    int cubeSize = 33;             ///< points per side of every baked cube, 17…65
    bool protectSkinTones = true;  ///< copied into each candidate transform
    bool allowMonochrome = true;   ///< a monochrome reference yields the monochrome kinds
    int sampleBudget = 49152;      ///< pixels sampled per picture, 16…1048576

    friend bool operator==(const LearningOptions&, const LearningOptions&) = default;
};

} // namespace ardenhue
