// The engine's colour value: three 32-bit floats (an sRGB-encoded, linear-light or OKLab
// colour, or any other triple), with the component-wise arithmetic the colour code uses.
#pragma once

namespace ardenhue {

struct Float3 {
    float x = 0;
    float y = 0;
    float z = 0;

    constexpr Float3() = default;
    constexpr Float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    /// All three components equal to `v`.
    constexpr explicit Float3(float v) : x(v), y(v), z(v) {}

    constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr Float3& operator+=(Float3 o) { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr Float3& operator-=(Float3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr Float3& operator*=(Float3 o) { x *= o.x; y *= o.y; z *= o.z; return *this; }
    constexpr Float3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    constexpr Float3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    friend constexpr Float3 operator+(Float3 a, Float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Float3 operator-(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Float3 operator-(Float3 a) { return {-a.x, -a.y, -a.z}; }
    /// Component-wise product.
    friend constexpr Float3 operator*(Float3 a, Float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    friend constexpr Float3 operator*(Float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Float3 operator*(float s, Float3 a) { return {s * a.x, s * a.y, s * a.z}; }
    friend constexpr Float3 operator/(Float3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
    /// Component-wise quotient.
    friend constexpr Float3 operator/(Float3 a, Float3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }

    /// 32-bit float equality per component: -0 equals 0, NaN equals nothing.
    friend constexpr bool operator==(Float3 a, Float3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

/// a.x·b.x + a.y·b.y + a.z·b.z, summed left to right.
constexpr float dot(Float3 a, Float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

static_assert(sizeof(Float3) == 3 * sizeof(float), "colour buffers are packed float triples");

} // namespace ardenhue
