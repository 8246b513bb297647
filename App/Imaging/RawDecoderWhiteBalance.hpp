// White balance of RAW decoding: colour temperature and tint of a white point, to and from its
// chromaticity, and to and from a camera's channel multipliers through the camera's colour matrix.
//
// Temperatures come from Robertson's isotemperature lines in the CIE 1960 (u, v) plane (1667 K
// to infinity). The tint scale: one unit is 1/3000 of a (u, v) unit measured along the
// isotemperature line through the white point; positive tints lie on the green side of the
// Planckian locus (a greener white point, which the decoder compensates toward magenta), so a
// higher neutral tint makes the picture more magenta. D65 reads as about 6500 K and tint +10.
#pragma once

#include <array>

namespace kestrune::RawDecoderWhiteBalance {

/// Tint units per CIE 1960 (u, v) unit along the isotemperature line.
inline constexpr double tintScale = 3000;

/// Row-major 3 × 3: out[i] = Σ m[3i + j] · in[j].
using Matrix3 = std::array<double, 9>;
using Vector3 = std::array<double, 3>;

struct Chromaticity {
    double x = 0;
    double y = 0;
};

struct TemperatureTint {
    double kelvin = 6500;
    double tint = 0;
};

/// The white point of a temperature (Kelvin) and tint. Temperatures below 1667 K count as 1667 K.
Chromaticity chromaticity(TemperatureTint white);
/// Temperature and tint of a chromaticity; beyond the table's ends the nearest end is used
/// (1667 K at the warm end, 1 000 000 K for bluer points).
TemperatureTint temperatureTint(Chromaticity xy);

/// XYZ (Y = 1) of a chromaticity.
Vector3 xyz(Chromaticity xy);

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Vector3 multiply(const Matrix3& m, const Vector3& v);
/// The inverse, or nothing useful (all zeros) when the matrix is singular.
Matrix3 inverse(const Matrix3& m);
bool isZero(const Matrix3& m);

/// Linear sRGB (D65) to XYZ.
inline constexpr Matrix3 xyzFromSRGB{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                     0.0721750, 0.0193339, 0.1191920, 0.9503041};

/// White-balanced camera RGB to linear sRGB for a camera whose colour matrix maps XYZ to camera
/// RGB: the camera-from-sRGB matrix with each row scaled to sum 1 (so white stays white once the
/// camera's channels are balanced), inverted.
Matrix3 srgbFromBalancedCamera(const Matrix3& cameraFromXYZ);

/// Channel multipliers that make the white point (kelvin, tint) neutral: 1 / camera response,
/// scaled so that the smallest is 1.
Vector3 multipliers(const Matrix3& cameraFromXYZ, TemperatureTint white);
/// The white point that the multipliers make neutral.
TemperatureTint temperatureTint(const Matrix3& cameraFromXYZ, const Vector3& multipliers);

} // namespace kestrune::RawDecoderWhiteBalance
