// Blurs and the filters built on them: Gaussian, box, unsharp mask, luminance sharpening, noise
// reduction and the shadow/highlight adjustment.
#include "Platform/Filters.hpp"
#include "Platform/FiltersInternal.hpp"
#include "Platform/TransferCurve.hpp"

#include <stdexcept>

namespace kestrune::filters {

using namespace detail;

void detail::requireSameExtent(const Image& a, const Image& b)
{
    if (!(a.extent() == b.extent()))
        throw std::invalid_argument("images of different extents");
}

Image gaussianBlur(const Image& image, double sigma)
{
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    gaussianInPlace<4>(out.data(), out.width(), out.height(), sigma, image.data());
    return out;
}

void gaussianBlurPlane(float* plane, int width, int height, double sigma)
{
    gaussianInPlace<1>(plane, width, height, sigma);
}

Image boxBlur(const Image& image, int radius)
{
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    boxInPlace<4>(out.data(), out.width(), out.height(), radius, image.data());
    return out;
}

Image unsharpMask(const Image& image, double radius, double intensity)
{
    Image out = gaussianBlur(image, radius);
    const float k = static_cast<float>(intensity);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        float* dst = out.row(y);
        for (int i = 0; i < 4 * w; i += 4) {
            for (int c = 0; c < 3; ++c)
                dst[i + c] = src[i + c] + k * (src[i + c] - dst[i + c]);
            dst[i + 3] = src[i + 3];
        }
    });
    return out;
}

Image sharpenLuminance(const Image& image, double sharpness, double radius)
{
    const auto blurred = luminancePlane(image);
    gaussianInPlace<1>(blurred.get(), image.width(), image.height(), radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const float k = static_cast<float>(sharpness);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* base = blurred.get() + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            const float detail = k * (luminance(p) - base[x]);
            for (int c = 0; c < 3; ++c)
                dst[4 * x + c] = p[c] + detail;
            dst[4 * x + 3] = p[3];
        }
    });
    return out;
}

Image noiseReduction(const Image& image, double noiseLevel, double sharpness)
{
    Image out = gaussianBlur(image, 1.0);
    const float n = static_cast<float>(noiseLevel);
    const float gain = 1.0f + static_cast<float>(sharpness);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float* p = src + 4 * x;
            float* b = dst + 4 * x;
            const float d = std::fabs(luminance(p) - luminance(b));
            const float m = n > 0.0f ? clamp01((d - n) / n) : 1.0f;
            const float k = m * gain;
            for (int c = 0; c < 4; ++c)
                b[c] = b[c] + (p[c] - b[c]) * k;
        }
    });
    return out;
}

Image highlightShadowAdjust(const Image& image, double highlightAmount, double shadowAmount, double radius)
{
    const float h = static_cast<float>(highlightAmount);
    const float s = static_cast<float>(shadowAmount);
    if (h == 1.0f && s == 0.0f)
        return image;
    const auto base = luminancePlane(image);
    gaussianInPlace<1>(base.get(), image.width(), image.height(), radius);
    Image out(image.width(), image.height(), image.extent().x, image.extent().y);
    const int w = image.width();
    forRows(image.height(), [&](int y) {
        const float* src = image.row(y);
        const float* yb = base.get() + static_cast<std::size_t>(y) * w;
        float* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const float e = transfer::linearToSrgb(std::max(0.0f, yb[x]));
            float gainS = 1.0f;
            if (s != 0.0f && e > 1e-4f) {
                const float sw = 1.0f - smoothstep(0.0f, 0.5f, e);
                if (sw > 0.0f) {
                    const float ec = std::min(e, 1.0f);
                    const float lifted = std::pow(ec, std::exp2(-s * sw));
                    gainS = std::clamp(transfer::srgbToLinear(lifted) / transfer::srgbToLinear(ec), 0.25f, 4.0f);
                }
            }
            const float gainH = 1.0f - (1.0f - h) * smoothstep(0.5f, 1.0f, e) * 0.5f;
            const float g = gainS * gainH;
            const float* p = src + 4 * x;
            float* q = dst + 4 * x;
            q[0] = p[0] * g;
            q[1] = p[1] * g;
            q[2] = p[2] * g;
            q[3] = p[3];
        }
    });
    return out;
}

} // namespace kestrune::filters
