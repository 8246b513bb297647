// The colour spaces the application names (sRGB, extended linear sRGB, Display P3), their ICC
// profiles, and conversions between embedded file profiles, the pipeline's linear extended-range
// sRGB floats and 8/16-bit output bitmaps. Matrix-and-curve profiles take a fast path of our own;
// any other RGB profile goes through lcms2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrune {

enum class ColorSpace {
    sRGB,               // sRGB primaries and curve, D65
    extendedLinearSRGB, // sRGB primaries, linear light, values outside [0, 1] allowed
    displayP3,          // D65, primaries 0.680/0.320, 0.265/0.690, 0.150/0.060, sRGB curve
};

using Matrix3 = std::array<float, 9>; // row major: out[i] = Σ m[3i + j] · in[j]

namespace colorspace {

/// The ICC profile (v4 matrix/TRC, built with lcms2) that tags a file in `space`; cached.
const std::vector<std::uint8_t>& iccProfile(ColorSpace space);
/// An Adobe RGB (1998) compatible profile, for files from cameras set to that space.
const std::vector<std::uint8_t>& adobeRGBProfile();

/// Linear Display P3 → linear sRGB and back.
const Matrix3& displayP3ToSRGB();
const Matrix3& srgbToDisplayP3();

/// The sRGB curve extended past 0 and 1 by mirroring, through fast tables (error below 1e-6).
float encodeSRGB(float linear);
float decodeSRGB(float encoded);

} // namespace colorspace

/// Converts encoded RGB(A) values of one embedded profile into linear extended-range sRGB or into
/// 8-bit sRGB. Made once per decoded file; its conversions are safe to call from many threads.
class ProfileConversion {
public:
    /// The conversion for `icc` (empty: sRGB). A profile that cannot be parsed, or that is not an
    /// RGB profile, counts as sRGB, as untagged files do.
    static std::shared_ptr<const ProfileConversion> make(std::span<const std::uint8_t> icc);
    static std::shared_ptr<const ProfileConversion> forSpace(ColorSpace space);

    ~ProfileConversion();
    ProfileConversion(const ProfileConversion&) = delete;
    ProfileConversion& operator=(const ProfileConversion&) = delete;

    /// True when the source is sRGB itself (8-bit values pass through unchanged).
    bool isSRGB() const { return isSRGB_; }
    /// True when the fast matrix-and-curve path is used (else lcms2).
    bool isMatrixShaper() const { return lcms_ == nullptr; }

    /// `count` RGBA pixels → linear extended sRGB RGBA floats, premultiplied by alpha.
    void toLinear(const std::uint8_t* rgba, float* out, std::size_t count) const;
    void toLinear(const std::uint16_t* rgba, float* out, std::size_t count) const;
    /// As `toLinear` for 8-bit values, for large outputs written once and read much later (a whole
    /// decode): the stores bypass the caches. The same values to the bit.
    void toLinearStreaming(const std::uint8_t* rgba, float* out, std::size_t count) const;
    /// `count` RGBA pixels → 8-bit sRGB RGBA (alpha copied), clamped to the sRGB gamut.
    void toSRGB8(const std::uint8_t* rgba, std::uint8_t* out, std::size_t count) const;

private:
    ProfileConversion() = default;
    static std::shared_ptr<ProfileConversion> build(std::span<const std::uint8_t> icc);
    void makeColumns8();
    template <bool streaming>
    void toLinear8(const std::uint8_t* rgba, float* out, std::size_t count) const;

    struct alignas(16) Quad {
        float v[4];
    };
    bool isSRGB_ = true;
    bool identityMatrix_ = true;
    Matrix3 matrix_{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::array<std::vector<float>, 3> table8_;  // 256 entries per channel
    std::vector<Quad> columns8_;                // 3 × 256: the matrix's column c times curve c (RGB, 0)
    std::vector<Quad> alpha8_;                  // 256: the alpha value in every lane
    mutable std::array<std::vector<float>, 3> table16_; // 65536 entries per channel, made on first use
    mutable std::once_flag table16Once_;
    std::array<const void*, 3> curves_{};      // the profile's tone curves while tables are pending
    void* profile_ = nullptr;                   // kept open for the pending 16-bit tables
    void* lcms8_ = nullptr;                     // cmsHTRANSFORM RGBA8 → linear float
    void* lcms_ = nullptr;                      // cmsHTRANSFORM RGBA16 → linear float
};

/// The pipeline's premultiplied linear extended-range sRGB pixels → straight-alpha output values
/// in `space` (sRGB or Display P3), clamped to [0, 1] and rounded. `count` pixels.
void linearToOutput8(const float* rgba, std::uint8_t* out, std::size_t count, ColorSpace space);
/// The same 8-bit codes in blue, green, red, alpha byte order (a 0xAARRGGBB word on a
/// little-endian machine).
void linearToOutput8BGRA(const float* rgba, std::uint8_t* out, std::size_t count, ColorSpace space);
void linearToOutput16(const float* rgba, std::uint16_t* out, std::size_t count, ColorSpace space);

} // namespace kestrune
