// RAW decoding over LibRaw (its thread-safe build): the sensor data is read once, demosaiced
// into a white-balanced camera-linear picture per (decode size, lens correction, highlight mode,
// noise reduction), and every output applies white balance, exposure and boost to that picture
// without demosaicing again. The last two demosaiced pictures are kept, so that two users of one
// decoder with different decoder-side settings (the editor's render and a look preview's base at
// the default settings, say) take turns without demosaicing at every turn.
//
// Settings follow the render engine's RAW decoder: a scale factor (half-size decoding when it is
// 0.5 or less, then a Lanczos reduction), exposure in stops, a neutral temperature (Kelvin) and
// tint (see RawDecoderWhiteBalance for the tint scale), lens correction through lensfun when the
// camera and lens are in its database, highlight recovery (LibRaw's blend mode; off: clipping),
// boost as a blend from the linear response toward a fixed base tone curve, and luminance and
// colour noise reduction amounts in 0...1. A decoder is used by one task at a time.
#pragma once

#include "Imaging/RawDecoderWhiteBalance.hpp"
#include "Platform/Image.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrune {

class RawDecoder {
public:
    struct Settings {
        float scaleFactor = 1;
        float exposure = 0;
        float neutralTemperature = 6500;
        float neutralTint = 0;
        bool lensCorrectionEnabled = false;
        bool highlightRecoveryEnabled = false;
        float boostAmount = 1;
        float luminanceNoiseReductionAmount = 0;
        float colorNoiseReductionAmount = 0;
        /// Kept for the decoder's interface; the output is standard range plus what highlight
        /// recovery and exposure carry above 1.
        float extendedDynamicRangeAmount = 0;
    };

    /// Opens a RAW file of a three-colour sensor; nothing when LibRaw cannot read it as one. The
    /// neutral temperature and tint start at the as-shot white balance.
    static std::unique_ptr<RawDecoder> open(const std::filesystem::path& url);
    ~RawDecoder();
    RawDecoder(const RawDecoder&) = delete;
    RawDecoder& operator=(const RawDecoder&) = delete;

    /// The sensor picture's size before orientation.
    int nativeWidth() const { return nativeWidth_; }
    int nativeHeight() const { return nativeHeight_; }
    /// EXIF orientation 1–8 of the shot.
    int orientation() const { return orientation_; }

    /// The white balance the camera recorded (its as-shot multipliers through the colour matrix).
    float asShotTemperature() const { return asShotTemperature_; }
    float asShotTint() const { return asShotTint_; }

    bool isLensCorrectionSupported();
    bool isHighlightRecoverySupported() const { return true; }
    bool isLuminanceNoiseReductionSupported() const { return true; }
    bool isColorNoiseReductionSupported() const { return true; }

    /// The settings of the next output; they stay until changed.
    Settings settings;

    /// The picture for the current settings: linear extended-range sRGB, oriented, origin (0, 0),
    /// alpha 1. Nothing when the sensor data cannot be decoded.
    std::optional<Image> outputImage();

    /// Demosaiced pictures kept at most (the most recently used first).
    static constexpr int keptPictures = 2;

    /// How often the sensor data was demosaiced so far.
    int demosaicCount() const { return demosaicCount_; }

    /// The boost tone curve on one linear value: x + boost × (base(x) − x).
    static float boostCurve(float linear, float boost);

private:
    RawDecoder();
    struct Demosaiced;
    struct Engine;
    bool ensureDemosaiced();

    std::unique_ptr<Engine> engine_;
    // The kept pictures, most recently used first; [0] is the one `outputImage` reads.
    std::array<std::unique_ptr<Demosaiced>, keptPictures> demosaiced_;
    int nativeWidth_ = 0;
    int nativeHeight_ = 0;
    int orientation_ = 1;
    float asShotTemperature_ = 6500;
    float asShotTint_ = 0;
    RawDecoderWhiteBalance::Matrix3 cameraFromXYZ_{};
    RawDecoderWhiteBalance::Matrix3 srgbFromCamera_{};
    RawDecoderWhiteBalance::Vector3 asShotMultipliers_{1, 1, 1};
    int demosaicCount_ = 0;
};

/// EXIF orientation (1–8) of LibRaw's flip code.
int exifOrientationFromLibRawFlip(int flip);

} // namespace kestrune
