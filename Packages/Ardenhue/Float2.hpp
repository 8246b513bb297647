// A pair of 32-bit floats: tone-curve points (x, y), OKLab (a, b) offsets and smoothstep edges.
#pragma once

namespace ardenhue {

struct Float2 {
    float x = 0;
    float y = 0;

    constexpr Float2() = default;
    constexpr Float2(float x_, float y_) : x(x_), y(y_) {}

    friend constexpr Float2 operator+(Float2 a, Float2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Float2 operator-(Float2 a, Float2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Float2 operator*(Float2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr Float2 operator*(float s, Float2 a) { return {s * a.x, s * a.y}; }

    /// 32-bit float equality per component: -0 equals 0, NaN equals nothing.
    friend constexpr bool operator==(Float2 a, Float2 b) { return a.x == b.x && a.y == b.y; }
};

} // namespace ardenhue
