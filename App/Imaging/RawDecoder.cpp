// LibRaw behind the decoder's settings: one unpack per file, one demosaic per decode key, and a
// per-output pass for white balance, exposure and boost.
#include "Imaging/RawDecoder.hpp"

#include "Imaging/RawDecoderLens.hpp"
#include "Platform/Filters.hpp"
#include "Platform/ImageOps.hpp"
#include "Platform/ThreadPool.hpp"
#include "Platform/TransferCurve.hpp"

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrune {

namespace wb = RawDecoderWhiteBalance;

namespace {

// Contrast of the base tone curve, in sRGB encoding: e + k·e(1 − e)(2e − 1) on [0, 1], slope
// 1 − k at both ends, continued with that slope outside.
constexpr float baseContrast = 0.3f;

float baseCurveEncoded(float e)
{
    if (e < 0)
        return (1 - baseContrast) * e;
    if (e > 1)
        return 1 + (1 - baseContrast) * (e - 1);
    return e + baseContrast * e * (1 - e) * (2 * e - 1);
}

// The boost curve over [0, 1] sampled at x = s² for evenly spaced s, read with linear
// interpolation in s; values outside [0, 1] are computed directly.
class BoostTable {
public:
    static constexpr int count = 4096;
    explicit BoostTable(float boost) : boost_(boost)
    {
        table_.resize(count + 1);
        for (int i = 0; i <= count; ++i) {
            const float s = static_cast<float>(i) / count;
            table_[static_cast<std::size_t>(i)] = RawDecoder::boostCurve(s * s, boost);
        }
    }
    float operator()(float x) const
    {
        if (!(x >= 0 && x <= 1))
            return RawDecoder::boostCurve(x, boost_);
        const float position = std::sqrt(x) * count;
        const int i = std::min(static_cast<int>(position), count - 1);
        const float f = position - static_cast<float>(i);
        return table_[static_cast<std::size_t>(i)] + f * (table_[static_cast<std::size_t>(i) + 1] - table_[static_cast<std::size_t>(i)]);
    }

private:
    float boost_;
    std::vector<float> table_;
};

// Colour noise reduction, in place: the chroma of each pixel (its difference from the channel
// mean) moves toward the chroma of a Gaussian blur of the picture; `amount` 0...1 sets both the
// radius and the share.
void reduceColourNoise(Image& image, float amount, double pixelsPerSensorPixel)
{
    const double sigma = (1.0 + 3.0 * amount) * pixelsPerSensorPixel * 2;
    const float share = std::min(1.0f, 2 * amount);
    if (sigma < 0.3 || share <= 0)
        return;
    const Image blurred = filters::gaussianBlur(image, sigma);
    parallelForRanges(static_cast<std::size_t>(image.height()), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            float* p = image.row(static_cast<int>(r));
            const float* blur = blurred.row(static_cast<int>(r));
            for (int x = 0; x < image.width(); ++x, p += 4, blur += 4) {
                const float mean = (p[0] + p[1] + p[2]) / 3;
                const float blurMean = (blur[0] + blur[1] + blur[2]) / 3;
                for (int c = 0; c < 3; ++c) {
                    const float chroma = p[c] - mean;
                    const float smooth = blur[c] - blurMean;
                    p[c] = mean + chroma + share * (smooth - chroma);
                }
            }
        }
    }, 8);
}

bool usable(const wb::Matrix3& m)
{
    return !wb::isZero(m) && !wb::isZero(wb::inverse(m));
}

// The camera's colour matrix (XYZ to camera RGB): LibRaw's own table, else a DNG matrix (the
// one calibrated for D65 first), else one derived from the camera-to-sRGB matrix and the
// daylight multipliers; a camera without any is taken to see sRGB.
wb::Matrix3 cameraMatrix(const libraw_colordata_t& color)
{
    wb::Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = color.cam_xyz[i][j];
    if (usable(m))
        return m;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 1; k >= 0; --k) {
            const auto& dng = color.dng_color[k];
            if (pass == 0 && dng.illuminant != 21)
                continue;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[3 * i + j] = dng.colormatrix[i][j];
            if (usable(m))
                return m;
        }
    wb::Matrix3 rgbCam{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rgbCam[3 * i + j] = color.rgb_cam[i][j];
    const bool daylight = color.pre_mul[0] > 0 && color.pre_mul[1] > 0 && color.pre_mul[2] > 0;
    if (usable(rgbCam) && daylight) {
        m = wb::multiply(wb::inverse(rgbCam), wb::inverse(wb::xyzFromSRGB));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m[3 * i + j] /= color.pre_mul[i];
        if (usable(m))
            return m;
    }
    return wb::inverse(wb::xyzFromSRGB);
}

} // namespace

int exifOrientationFromLibRawFlip(int flip)
{
    switch (flip) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    case 7: return 7;
    default: return 1;
    }
}

float RawDecoder::boostCurve(float linear, float boost)
{
    const float base = transfer::srgbToLinear(baseCurveEncoded(transfer::linearToSrgb(linear)));
    return linear + boost * (base - linear);
}

struct RawDecoder::Engine {
    LibRaw raw;
    bool unpacked = false;
    bool unpackFailed = false;
    bool lensSearched = false;
    std::unique_ptr<RawDecoderLens> lens;
    RawDecoderLens::Shot shot;
};

struct RawDecoder::Demosaiced {
    bool halfSize = false;
    int width = 0, height = 0; // the output size before orientation
    bool lens = false;
    bool highlightRecovery = false;
    float luminanceNoise = 0, colourNoise = 0;
    Image image; // balanced at the as-shot multipliers, oriented

    bool matches(const Demosaiced& other) const
    {
        return halfSize == other.halfSize && width == other.width && height == other.height && lens == other.lens &&
               highlightRecovery == other.highlightRecovery && luminanceNoise == other.luminanceNoise &&
               colourNoise == other.colourNoise;
    }
};

RawDecoder::RawDecoder() : engine_(std::make_unique<Engine>()) {}
RawDecoder::~RawDecoder() = default;

std::unique_ptr<RawDecoder> RawDecoder::open(const std::filesystem::path& url)
{
    std::unique_ptr<RawDecoder> decoder(new RawDecoder());
    LibRaw& raw = decoder->engine_->raw;
    if (raw.open_file(url.c_str()) != LIBRAW_SUCCESS)
        return nullptr;
    const auto& sizes = raw.imgdata.sizes;
    // Three-colour sensors only (Bayer and X-Trans); others are read as image files.
    if (sizes.width == 0 || sizes.height == 0 || raw.imgdata.idata.colors != 3)
        return nullptr;
    decoder->nativeWidth_ = sizes.width;
    decoder->nativeHeight_ = sizes.height;
    decoder->orientation_ = exifOrientationFromLibRawFlip(sizes.flip);

    const auto& color = raw.imgdata.color;
    const wb::Matrix3 matrix = cameraMatrix(color);
    decoder->cameraFromXYZ_ = matrix;
    decoder->srgbFromCamera_ = wb::srgbFromBalancedCamera(matrix);

    // As-shot multipliers, else the daylight ones, scaled so that the smallest is 1.
    wb::Vector3 multipliers{color.cam_mul[0], color.cam_mul[1], color.cam_mul[2]};
    if (!(multipliers[0] > 0 && multipliers[1] > 0 && multipliers[2] > 0))
        multipliers = {color.pre_mul[0], color.pre_mul[1], color.pre_mul[2]};
    if (!(multipliers[0] > 0 && multipliers[1] > 0 && multipliers[2] > 0))
        multipliers = wb::multipliers(matrix, {6500, 0});
    const double smallest = std::min({multipliers[0], multipliers[1], multipliers[2]});
    for (double& m : multipliers)
        m /= smallest;
    decoder->asShotMultipliers_ = multipliers;
    const wb::TemperatureTint asShot = wb::temperatureTint(matrix, multipliers);
    decoder->asShotTemperature_ = static_cast<float>(asShot.kelvin);
    decoder->asShotTint_ = static_cast<float>(asShot.tint);
    decoder->settings.neutralTemperature = decoder->asShotTemperature_;
    decoder->settings.neutralTint = decoder->asShotTint_;

    auto& shot = decoder->engine_->shot;
    shot.cameraMaker = raw.imgdata.idata.make;
    shot.cameraModel = raw.imgdata.idata.model;
    shot.lensMaker = raw.imgdata.lens.LensMake;
    shot.lensModel = raw.imgdata.lens.Lens;
    shot.focalLength = raw.imgdata.other.focal_len;
    shot.aperture = raw.imgdata.other.aperture;
    return decoder;
}

bool RawDecoder::isLensCorrectionSupported()
{
    if (!engine_->lensSearched) {
        engine_->lensSearched = true;
        engine_->lens = RawDecoderLens::find(engine_->shot);
    }
    return engine_->lens != nullptr;
}

bool RawDecoder::ensureDemosaiced()
{
    Demosaiced wanted;
    float scale = settings.scaleFactor;
    if (!(scale > 0) || scale >= 1)
        scale = 1;
    wanted.halfSize = scale <= 0.5f;
    wanted.width = std::max(1, static_cast<int>(std::lround(nativeWidth_ * static_cast<double>(scale))));
    wanted.height = std::max(1, static_cast<int>(std::lround(nativeHeight_ * static_cast<double>(scale))));
    wanted.lens = settings.lensCorrectionEnabled && isLensCorrectionSupported();
    wanted.highlightRecovery = settings.highlightRecoveryEnabled;
    wanted.luminanceNoise = std::clamp(settings.luminanceNoiseReductionAmount, 0.0f, 1.0f);
    wanted.colourNoise = std::clamp(settings.colorNoiseReductionAmount, 0.0f, 1.0f);
    if (demosaiced_[0] && demosaiced_[0]->matches(wanted))
        return true;
    if (demosaiced_[1] && demosaiced_[1]->matches(wanted)) {
        std::swap(demosaiced_[0], demosaiced_[1]);
        return true;
    }
    // The older picture goes before the new one is made, so at most two are ever held.
    demosaiced_[1].reset();

    LibRaw& raw = engine_->raw;
    if (engine_->unpackFailed)
        return false;
    if (!engine_->unpacked) {
        if (raw.unpack() != LIBRAW_SUCCESS) {
            engine_->unpackFailed = true;
            return false;
        }
        engine_->unpacked = true;
    }

    auto& params = raw.imgdata.params;
    params.half_size = wanted.halfSize ? 1 : 0;
    params.use_camera_wb = 0;
    params.use_auto_wb = 0;
    params.user_mul[0] = static_cast<float>(asShotMultipliers_[0]);
    params.user_mul[1] = static_cast<float>(asShotMultipliers_[1]);
    params.user_mul[2] = static_cast<float>(asShotMultipliers_[2]);
    params.user_mul[3] = static_cast<float>(asShotMultipliers_[1]);
    params.output_color = 0; // camera colour: the matrix is applied per output
    params.output_bps = 16;
    params.gamm[0] = 1;
    params.gamm[1] = 1;
    params.no_auto_bright = 1;
    params.user_flip = 0;
    params.highlight = wanted.highlightRecovery ? 2 : 0;
    params.adjust_maximum_thr = 0; // the white level is the file's, whatever the picture holds
    if (raw.dcraw_process() != LIBRAW_SUCCESS)
        return false;
    ++demosaicCount_;

    const auto& sizes = raw.imgdata.sizes;
    const int w = sizes.iwidth, h = sizes.iheight;
    if (raw.imgdata.idata.colors != 3 || !raw.imgdata.image || w <= 0 || h <= 0)
        return false;
    // Clipping normalises the multipliers by their smallest value, the other modes by their
    // largest; undo the latter so every mode shares one scale (1 = a saturated channel).
    const float normal = (wanted.highlightRecovery
                              ? static_cast<float>(std::max({asShotMultipliers_[0], asShotMultipliers_[1], asShotMultipliers_[2]}))
                              : 1.0f) / 65535.0f;
    const auto* pixels = raw.imgdata.image;
    const auto convertRow = [pixels, w, normal](int r, float* out) {
        const auto* in = pixels + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
            out[4 * x] = in[x][0] * normal;
            out[4 * x + 1] = in[x][1] * normal;
            out[4 * x + 2] = in[x][2] * normal;
            out[4 * x + 3] = 1;
        }
    };
    const double decodeScale = wanted.halfSize ? 0.5 : 1.0;
    const bool filtered = wanted.lens || wanted.luminanceNoise > 0 || wanted.colourNoise > 0;
    Image picture;
    if (!filtered && (w != wanted.width || h != wanted.height)) {
        // Nothing to do at the decoded size: reduce straight from LibRaw's buffer, converting each
        // row as the reduction reads it, so the decoded size is never held as floats.
        picture = imageops::lanczosResized(imageops::RowSource{w, h, convertRow}, wanted.width, wanted.height);
        raw.free_image();
        if (picture.isEmpty())
            return false;
    } else {
        picture = Image(w, h);
        parallelForRanges(static_cast<std::size_t>(h), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r)
                convertRow(static_cast<int>(r), picture.row(static_cast<int>(r)));
        }, 16);
        raw.free_image();
        if (wanted.lens)
            picture = engine_->lens->corrected(picture);
        if (wanted.luminanceNoise > 0)
            picture = filters::noiseReduction(picture, 0.02 * wanted.luminanceNoise, 0);
        if (wanted.colourNoise > 0)
            reduceColourNoise(picture, wanted.colourNoise, decodeScale);
        if (picture.width() != wanted.width || picture.height() != wanted.height)
            picture = imageops::lanczosResized(picture, wanted.width, wanted.height);
    }
    if (orientation_ != 1)
        picture = imageops::oriented(picture, orientation_);
    picture.setOrigin(0, 0);
    wanted.image = std::move(picture);
    demosaiced_[1] = std::move(demosaiced_[0]);
    demosaiced_[0] = std::make_unique<Demosaiced>(std::move(wanted));
    return true;
}

std::optional<Image> RawDecoder::outputImage()
{
    if (!ensureDemosaiced())
        return std::nullopt;
    const Image& source = demosaiced_[0]->image;

    const wb::Vector3 target = wb::multipliers(cameraFromXYZ_, {settings.neutralTemperature, settings.neutralTint});
    std::array<float, 3> ratio{};
    for (int c = 0; c < 3; ++c)
        ratio[static_cast<std::size_t>(c)] = static_cast<float>(target[c] / asShotMultipliers_[c]);
    // Without recovery, clipped highlights stay neutral: every channel stops where the weakest
    // saturated one does.
    const float clip = demosaiced_[0]->highlightRecovery ? std::numeric_limits<float>::infinity()
                                                         : std::min({ratio[0], ratio[1], ratio[2]});
    std::array<float, 9> m{};
    const float gain = std::exp2(settings.exposure);
    for (int i = 0; i < 9; ++i)
        m[static_cast<std::size_t>(i)] = static_cast<float>(srgbFromCamera_[i]) * gain;
    const BoostTable boost(settings.boostAmount);

    Image result(source.width(), source.height());
    parallelForRanges(static_cast<std::size_t>(source.height()), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r) {
            const float* in = source.row(static_cast<int>(r));
            float* out = result.row(static_cast<int>(r));
            for (int x = 0; x < source.width(); ++x, in += 4, out += 4) {
                const float c0 = std::min(in[0] * ratio[0], clip);
                const float c1 = std::min(in[1] * ratio[1], clip);
                const float c2 = std::min(in[2] * ratio[2], clip);
                out[0] = boost(m[0] * c0 + m[1] * c1 + m[2] * c2);
                out[1] = boost(m[3] * c0 + m[4] * c1 + m[5] * c2);
                out[2] = boost(m[6] * c0 + m[7] * c1 + m[8] * c2);
                out[3] = 1;
            }
        }
    }, 8);
    return result;
}

} // namespace kestrune
