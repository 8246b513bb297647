// Tonal statistics on a small 8-bit sRGB render and the fixed rules that turn them into slider
// values.
#include "Imaging/AutoEnhance.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrune::AutoEnhance {

namespace {

// Nearest integer, halves away from zero.
double rounded(double v) { return std::round(v); }

} // namespace

// Reduces the picture, encodes it to 8-bit sRGB, takes the OKLab lightness and chroma of each
// pixel, and then reads the quantiles from the sorted lightness values. It works on its own
// buffers, so the caller's image is left as it was.
std::optional<Stats> stats(const Image& image)
{
    const int longSide = std::max(image.width(), image.height());
    if (image.isEmpty() || longSide <= 0)
        return std::nullopt;
    // The small render: an area-averaged reduction by s about the origin over the integral
    // rectangle of the scaled extent, then 8-bit sRGB as drawn over black without alpha.
    const double s = std::min(256.0 / static_cast<double>(longSide), 1.0);
    // A 6000 × 4000 picture has s = 256 / 6000 ≈ 0.043 and shrinks to about 256 × 171. One whose
    // long side is 256 or less is used as it is, since s is capped at 1 and nothing is enlarged.
    const Image small = s < 1 ? filters::downsampled(image, s) : image;
    if (small.width() <= 0 || small.height() <= 0)
        return std::nullopt;
    const std::size_t n = small.pixelCount();
    std::vector<std::uint8_t> bytes(4 * n);
    linearToOutput8(small.data(), bytes.data(), n, ColorSpace::sRGB);

    std::vector<float> lightness(n);
    double chromaSum = 0;
    std::size_t clipped = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* p = &bytes[4 * i];
        // Adding 127 before dividing by 255 rounds to the nearest integer: 200 at alpha 128 gives
        // 25727 / 255, so 100. Transparent areas therefore count as black in the quantiles.
        if (p[3] != 255) // straight alpha drawn over the zero-filled buffer
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>((p[c] * p[3] + 127) / 255);
        const ardenhue::Float3 lab = ardenhue::ColorMath::srgbToOklab(
            {static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f, static_cast<float>(p[2]) / 255.0f});
        lightness[i] = lab.x;
        chromaSum += std::sqrt(lab.y * lab.y + lab.z * lab.z);
        if (p[0] >= 254 || p[1] >= 254 || p[2] >= 254)
            ++clipped;
    }
    if (n == 0)
        return std::nullopt;
    std::sort(lightness.begin(), lightness.end());
    // The index is cut down to a whole number without interpolating: for n = 1000 and p = 0.01,
    // 9.99 picks entry 9. The lightness values must already be sorted.
    auto q = [&](float p) {
        const auto index = static_cast<std::size_t>(static_cast<float>(n - 1) * p);
        return lightness[std::min(n - 1, index)];
    };
    Stats out;
    out.q01 = q(0.01f);
    out.q10 = q(0.1f);
    out.q50 = q(0.5f);
    out.q90 = q(0.9f);
    out.q99 = q(0.99f);
    out.spread = q(0.75f) - q(0.25f);
    out.meanChroma = static_cast<float>(chromaSum / static_cast<double>(n));
    out.clippedFraction = static_cast<float>(static_cast<double>(clipped) / static_cast<double>(n));
    return out;
}

EditRecipe suggest(const Stats& st, const EditRecipe& current)
{
    EditRecipe r = current;
    // A median of 0.58 needs no change, and each 0.26 below it asks for 0.75 more exposure. A
    // median of 0.45 gives 0.375, rounded below to 0.4.
    double e = ((0.58 - static_cast<double>(st.q50)) / 0.26) * 0.75;
    // Limits only the brightening of a picture that already has bright areas; a negative value
    // passes through unchanged.
    if (st.q90 > 0.93f)
        e = std::min(e, 0.15);
    // A picture dark throughout keeps part of its mood: a median of 0.2 asks for about 1.1, and
    // 0.7 of that ends as 0.8.
    if (st.q90 < 0.6f && st.q50 < 0.3f)
        e = 0.7 * e;
    e = rounded(10 * e) / 10;
    r.exposure = std::clamp(e, -1.5, 1.5);
    r.contrast = st.spread < 0.25f ? 10 : 0;
    // Below this threshold the highlights of `current` stay, as the shadows do in the next rule;
    // the other five sliders are overwritten each time. With 1 % clipped pixels the result is -(9
    // + 15) = -24.
    if (st.q99 > 0.985f)
        r.highlights = -rounded(std::min(static_cast<double>(st.clippedFraction) * 900 + 15, 45.0));
    // The darker the 10 % quantile, the stronger the lift: 0.10 gives 0.08 × 260 = 20.8, so 21.
    if (st.q10 < 0.18f)
        r.shadows = rounded(std::min((0.18 - static_cast<double>(st.q10)) * 260, 35.0));
    // Steers the 99 % quantile towards 0.96: at 0.90 whites rise by 12. Blacks do the same around
    // 0.04 with the sign reversed, so a 1 % quantile of 0.10 gives -15.
    r.whites = std::clamp(rounded(200 * (0.96 - static_cast<double>(st.q99))), -20.0, 30.0);
    r.blacks = std::clamp(rounded(-250 * (static_cast<double>(st.q01) - 0.04)), -30.0, 20.0);
    r.vibrance = st.meanChroma < 0.06f ? 18 : 10;
    return r;
}

EditRecipe suggest(const Image& image, bool /*isRAW*/, const EditRecipe& current)
{
    const std::optional<Stats> measured = stats(image);
    if (!measured)
        return current;
    return suggest(*measured, current);
}

} // namespace kestrune::AutoEnhance
