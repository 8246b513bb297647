// Lens correction for RAW decoding through the lensfun database: distortion, lateral chromatic
// aberration and vignetting of a camera and lens that the database knows. A lens that is found
// is what "lens correction supported" means to the decoder.
#pragma once

#include "Platform/Image.hpp"

#include <memory>
#include <string>

namespace kestrune {

class RawDecoderLens {
public:
    struct Shot {
        std::string cameraMaker;
        std::string cameraModel;
        std::string lensMaker;
        std::string lensModel;
        float focalLength = 0; ///< millimetres
        float aperture = 0;    ///< f-number
        float distance = 1000; ///< metres to the subject
    };

    /// The correction for a shot, or nothing when the database lacks the camera or the lens, or
    /// the shot has no focal length. The database is loaded once per run, on the first call.
    static std::unique_ptr<RawDecoderLens> find(const Shot& shot);

    ~RawDecoderLens();
    RawDecoderLens(const RawDecoderLens&) = delete;
    RawDecoderLens& operator=(const RawDecoderLens&) = delete;

    /// The camera and lens names as the database spells them.
    const std::string& cameraName() const { return cameraName_; }
    const std::string& lensName() const { return lensName_; }

    /// The image corrected: vignetting first, then distortion and lateral chromatic aberration
    /// (each colour channel resampled bilinearly at its own distorted position, edge-clamped).
    /// The image is the sensor's picture as decoded (unturned), at any decode size; its extent
    /// stays.
    Image corrected(const Image& image) const;

private:
    RawDecoderLens() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string cameraName_;
    std::string lensName_;
};

} // namespace kestrune
