/*
 * Paints a synthetic picture from a seed. One random generator supplies the layout, the light and
 * the grain in sequence, so adding or removing a draw changes what follows it. Each pixel is
 * coloured in OKLab from the background, the patches over it and, for one kind of scene, a
 * gradient; it is then mapped to RGB, lit and grained. A last pass over the whole picture sets its
 * black and white levels, which is why it can start only when all pixels are done. The noise
 * functions keep no state and depend only on their arguments.
 */
#include "Scenes.hpp"

#include "Ardenhue/ColorMath.hpp"

#include <algorithm>
#include <cmath>

namespace styletrainer {

using ardenhue::Float3;
namespace CM = ardenhue::ColorMath;

namespace {

// Hash-based value noise on an integer lattice, smoothly interpolated.
float lattice(std::uint32_t seed, int x, int y)
{
    // Different factors for x and y keep (1, 2) and (2, 1) apart. Negative coordinates wrap as
    // unsigned values, which is well defined.
    std::uint32_t h = seed ^ (static_cast<std::uint32_t>(x) * 0x8da6b343u) ^ (static_cast<std::uint32_t>(y) * 0xd8163841u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The low 24 bits fit a float exactly, so the result runs from 0 to 1, both included.
    return static_cast<float>(h & 0xffffff) / static_cast<float>(0xffffff);
}

float valueNoise(std::uint32_t seed, float x, float y)
{
    // Floor, not a bare cast, puts −0.3 in cell −1 and keeps the fraction between 0 and 1.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    float fx = x - x0, fy = y - y0;
    // The curve is flat at both ends, so no crease shows along the lattice lines; 0.25 becomes
    // about 0.156.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float a = lattice(seed, x0, y0), b = lattice(seed, x0 + 1, y0);
    const float c = lattice(seed, x0, y0 + 1), d = lattice(seed, x0 + 1, y0 + 1);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

float fractal(std::uint32_t seed, float x, float y, int octaves)
{
    float sum = 0, amplitude = 0.5f, frequency = 1;
    for (int o = 0; o < octaves; ++o) {
        // Each octave has its own seed, half the amplitude and twice the frequency of the one
        // before. Four octaves stay within ±0.469, three within ±0.4375.
        sum += amplitude * (valueNoise(seed + static_cast<std::uint32_t>(o) * 101u, x * frequency, y * frequency) - 0.5f);
        amplitude *= 0.5f;
        frequency *= 2.0f;
    }
    return sum; // about −0.5 … 0.5
}

Float3 lab(float L, float C, float h) { return CM::lchToLab(Float3(L, C, h)); }

// Centre and radii are fractions of the picture's width and height, so equal radii look round only
// in a square picture.
struct Patch {
    float cx, cy, rx, ry;
    bool ellipse;
    Float3 colour; // OKLab
    float texture;
    float shade; // lightness change across the patch
};

} // namespace

// Needs a width and height of at least 1, because the levels step reads elements of the sorted
// pixels.
Scene makeScene(std::uint64_t seed, int width, int height)
{
    // The wrapping product spreads neighbouring seeds over the 64-bit range, and the offset keeps
    // seed 0 from becoming 0.
    std::mt19937_64 rng(seed * 0x9e3779b97f4a7c15ULL + 17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto range = [&](float lo, float hi) { return lo + (hi - lo) * u(rng); };
    const float twoPi = CM::twoPi;

    // Kind of scene: 0 landscape, 1 portrait-like, 2 abstract patches, 3 interior, 4 gradient study.
    const int kind = static_cast<int>(u(rng) * 5) % 5;

    // Sky and ground.
    const float horizon = kind == 0 ? range(0.3f, 0.65f) : (kind == 4 ? range(-0.2f, 1.2f) : range(-0.3f, 0.4f));
    const float skyHue = range(3.6f, 4.6f);
    // The sky is lighter at its bottom, capped at 0.97: a top of 0.8 plus 0.25 would otherwise
    // give 1.05.
    const float skyTopL = range(0.45f, 0.8f), skyBottomL = std::min(skyTopL + range(0.05f, 0.25f), 0.97f);
    const float skyC = range(0.02f, 0.12f);
    const bool sunset = u(rng) < 0.2f;
    const float groundHue = u(rng) < 0.5f ? range(2.0f, 2.6f) : range(0.6f, 1.4f);
    const float groundL = range(0.25f, 0.6f), groundC = range(0.01f, 0.1f);
    const float groundTexture = range(0.05f, 0.3f);
    const std::uint32_t noiseSeed = static_cast<std::uint32_t>(rng());

    // Patches: objects, some skin-like.
    std::vector<Patch> patches;
    // Abstract scenes get 6 to 19 patches, the others 0 to 6 before the additions below.
    const int patchCount = kind == 2 ? 6 + static_cast<int>(u(rng) * 14) : static_cast<int>(u(rng) * 7);
    for (int i = 0; i < patchCount; ++i) {
        Patch p;
        p.cx = u(rng);
        p.cy = range(0.1f, 1.0f);
        p.rx = range(0.03f, 0.3f);
        p.ry = p.rx * range(0.5f, 2.0f);
        p.ellipse = u(rng) < 0.5f;
        // One roll picks the palette: a quarter skin-like, a fifth near-neutral, the rest free. A
        // portrait's first patch, if there is one, is skin-like whatever the roll.
        const float roll = u(rng);
        if (roll < 0.25f || (kind == 1 && i == 0)) // skin-like
            p.colour = lab(range(0.5f, 0.82f), range(0.03f, 0.09f), range(0.5f, 1.1f));
        else if (roll < 0.45f) // near-neutral
            p.colour = lab(range(0.1f, 0.95f), range(0.0f, 0.02f), range(0.0f, twoPi));
        else
            p.colour = lab(range(0.2f, 0.9f), range(0.02f, 0.2f), range(0.0f, twoPi));
        p.texture = range(0.0f, 0.2f);
        p.shade = range(-0.25f, 0.1f);
        patches.push_back(p);
    }
    if (kind == 1) { // a face-sized skin patch in the middle
        // Appended last, so it covers the random patches.
        patches.push_back(Patch{range(0.35f, 0.65f), range(0.35f, 0.6f), range(0.12f, 0.22f), range(0.18f, 0.3f), true,
                                lab(range(0.55f, 0.8f), range(0.04f, 0.08f), range(0.6f, 1.0f)), 0.05f, -0.15f});
    }
    if (kind == 3) { // interior: dark walls and a bright window
        // Inserted first, so the other patches lie over it. With radii of 1 around the centre it
        // covers the whole picture and hides sky and ground.
        patches.insert(patches.begin(), Patch{0.5f, 0.5f, 1.0f, 1.0f, false, lab(range(0.15f, 0.45f), range(0.0f, 0.05f), range(0.5f, 1.5f)),
                                              0.1f, -0.1f});
        patches.push_back(Patch{range(0.2f, 0.8f), range(0.2f, 0.5f), range(0.08f, 0.2f), range(0.1f, 0.25f), false,
                                lab(range(0.85f, 0.99f), 0.01f, 4.0f), 0.0f, 0.0f});
    }

    // Light: exposure, colour of the light, directional shading and vignetting.
    const float exposure = std::exp2(range(-1.2f, 0.8f));
    const float warmth = range(-0.15f, 0.15f);
    // Positive warmth raises red and lowers blue a little more: 0.1 gives 1.1, 1 and 0.88.
    const Float3 lightColour(1.0f + warmth, 1.0f, 1.0f - warmth * 1.2f);
    const float shadeAngle = range(0.0f, twoPi);
    const float shadeAmount = range(0.0f, 0.5f);
    const float vignette = range(0.0f, 0.6f);
    const float noise = range(0.0f, 0.02f);
    const float scale = range(3.0f, 12.0f);

    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.pixels.resize(static_cast<std::size_t>(width) * height);
    std::uniform_real_distribution<float> grain(-1.0f, 1.0f);
    for (int y = 0; y < height; ++y) {
        // Sampled at pixel centres: a height of 4 gives 0.125, 0.375, 0.625 and 0.875.
        const float fy = (y + 0.5f) / height;
        for (int x = 0; x < width; ++x) {
            const float fx = (x + 0.5f) / width;
            // The factor 1.33 makes the noise cells about square in a 4:3 picture.
            const float n1 = fractal(noiseSeed, fx * scale * 1.33f, fy * scale, 4);
            Float3 c;
            // A horizon at or below 0 leaves only ground, and one of 1 or more only sky.
            if (fy < horizon) {
                const float t = fy / std::max(horizon, 0.01f);
                float L = skyTopL + (skyBottomL - skyTopL) * t + 0.05f * n1;
                float h = skyHue;
                float C = skyC * (1.0f - 0.6f * t);
                // In the lower half of a sunset sky the hue switches and the chroma restarts at 0,
                // reaching skyC at the horizon; t = 0.75 gives half of it.
                if (sunset && t > 0.5f) {
                    h = 0.9f;
                    C = skyC * (t - 0.5f) * 2.0f;
                }
                c = lab(L, C, h);
            } else {
                const float t = (fy - horizon) / std::max(1.0f - horizon, 0.01f);
                const float L = groundL * (0.8f + 0.4f * t) + groundTexture * n1;
                c = lab(L, groundC * (1.0f + n1), groundHue + 0.6f * n1);
            }
            // A patch replaces the colour under it, so where several overlap the last in the list
            // shows.
            for (const Patch& p : patches) {
                const float dx = (fx - p.cx) / p.rx, dy = (fy - p.cy) / p.ry;
                const bool inside = p.ellipse ? dx * dx + dy * dy <= 1.0f : std::fabs(dx) <= 1.0f && std::fabs(dy) <= 1.0f;
                if (!inside)
                    continue;
                const float detail = p.texture * fractal(noiseSeed + 7u, fx * scale * 3, fy * scale * 3, 3);
                // Lightness shifts along the diagonal: with a shade of −0.15, dx = dy = 0.6
                // darkens by 0.09. The texture acts mainly on lightness, with a tenth on the two
                // colour axes in opposite directions.
                c = p.colour + Float3(p.shade * (dx + dy) * 0.5f + detail, detail * 0.1f, -detail * 0.1f);
            }
            if (kind == 4) { // a smooth colour gradient over everything
                const float t = fx * 0.7f + fy * 0.3f;
                // The hue makes one full turn from the top left to the bottom right, mixed half
                // and half with what is already there.
                c = c * 0.5f + lab(0.2f + 0.7f * t, 0.08f, t * twoPi) * 0.5f;
            }
            // Texture and shading can push lightness out of range, so it is limited before the
            // gamut mapping.
            c.x = std::clamp(c.x, 0.0f, 1.0f);
            Float3 rgb = CM::gamutMapToSrgb(c);
            const float shade = 1.0f + shadeAmount * ((fx - 0.5f) * std::cos(shadeAngle) + (fy - 0.5f) * std::sin(shadeAngle));
            const float r2 = (fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f);
            // r2 nears 0.5 in the corners, so the strongest vignette, 0.6, leaves about 0.52 of
            // the light there.
            const float light = exposure * shade * (1.0f - vignette * r2 * 1.6f);
            rgb = rgb * lightColour * light;
            // One draw serves all three channels, which keeps the grain grey; it grows with the
            // green value. Grain can take dark pixels below zero, hence the limits that follow.
            const float g = noise * grain(rng);
            rgb = rgb + Float3(g, g, g) * (0.1f + rgb.y);
            rgb.x = std::max(rgb.x, 0.0f);
            rgb.y = std::max(rgb.y, 0.0f);
            rgb.z = std::max(rgb.z, 0.0f);
            scene.pixels[static_cast<std::size_t>(y) * width + x] = rgb;
        }
    }
    // Levels like a finished photo: blacks near black and whites near white, with a little
    // spread, so that what a grade does to the tones is visible against a typical picture.
    std::vector<float> luminance;
    luminance.reserve(scene.pixels.size());
    for (const Float3& p : scene.pixels)
        luminance.push_back(CM::luminance(p));
    std::vector<float> sorted = luminance;
    // Skips half a percent of the pixels at each end, so a few outliers do not set the levels:
    // 40000 pixels give positions 200 and 39799. Below 200 pixels these are the extremes.
    const std::size_t low = sorted.size() / 200, high = sorted.size() - 1 - sorted.size() / 200;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(low), sorted.end());
    // Must be read before the second nth_element, which may move this element.
    const float black = sorted[low];
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(high), sorted.end());
    const float white = sorted[high];
    // Drawn after one grain value per pixel, so the same seed at another picture size gets other
    // levels.
    const float targetBlack = range(0.0005f, 0.004f);
    const float targetWhite = range(0.7f, 1.0f);
    // The lower limit on the divisor keeps the gain finite for a flat picture. Black 0.02 and
    // white 0.42 with targets 0.002 and 0.8 give about 2.
    const float gain = (targetWhite - targetBlack) / std::max(white - black, 1e-4f);
    for (Float3& p : scene.pixels) {
        // All channels share one offset and gain. Values under black stop at 0, while highlights
        // above white are not limited and may pass 1.
        for (int c = 0; c < 3; ++c)
            p[c] = std::max((p[c] - black) * gain + targetBlack, 0.0f);
    }
    return scene;
}

} // namespace styletrainer
