// Four-float pixel vectors for the image operations' inner loops (GCC vector extensions: one SSE
// register per RGBA pixel). Internal to the ImageOps sources.
#pragma once

#include <cstring>

namespace kestrune::imageops::detail {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat(float s) { return Float4{s, s, s, s}; }

} // namespace kestrune::imageops::detail
