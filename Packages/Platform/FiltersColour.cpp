// Per-pixel filters: colour matrix, clamp, the blends, the sRGB tone curve, the vignette, the
// random noise field, the area average and cropping.
#include "Platform/Filters.hpp"
#include "Platform/Cpu.hpp"
#include "Platform/FiltersInternal.hpp"
#include "Platform/TransferCurve.hpp"

#include <cstring>
#include <immintrin.h>

namespace kestrune::filters {

using namespace detail;

namespace {

// Carries over the extent's origin as well as the size, so a filter's result keeps its place in
// the plane. No pixels are copied; the caller has to write every row.
Image sameShape(const Image& image) { return Image(image.width(), image.height(), image.extent().x, image.extent().y); }

// Writes op(pixel) into `out` (a fresh image of the same shape, or the image itself: every op
// reads a pixel whole before writing it).
template <class PixelOp>
void mapPixelsInto(const Image& image, Image& out, const PixelOp& op)
{
    const int w = image.width();
    eachRow(image.height(), [&](int y) {
        const float* p = image.row(y);
        float* q = out.row(y);
        float pixel[4];
        for (int i = 0; i < 4 * w; i += 4) {
            // This copy is what allows p and q to be the same memory. matrixOp, for one, writes
            // q[0] and then still reads p[0] for q[1]; without the copy it would mix in the new
            // red.
            std::memcpy(pixel, p + i, sizeof pixel);
            op(pixel, q + i);
        }
    });
}

template <class PixelOp>
Image mapPixels(const Image& image, const PixelOp& op)
{
    Image out = sameShape(image);
    mapPixelsInto(image, out, op);
    return out;
}

template <class PixelOp>
Image mapPixels(Image&& image, const PixelOp& op)
{
    // Takes over the buffer instead of allocating one. From here on only `out` holds the pixels,
    // which is why it is passed as both source and destination.
    Image out = std::move(image);
    mapPixelsInto(out, out, op);
    return out;
}

// Two-image form; `out` is a fresh image or one of the two inputs.
template <class PixelOp>
void mapPixels2Into(const Image& a, const Image& b, Image& out, const PixelOp& op)
{
    // The loop bounds come from `a` alone, so `b` and `out` must have the same size; mapPixels2
    // checks the inputs before it gets here.
    const int w = a.width();
    eachRow(a.height(), [&](int y) {
        const float* p = a.row(y);
        const float* r = b.row(y);
        float* q = out.row(y);
        float pa[4], pb[4];
        for (int i = 0; i < 4 * w; i += 4) {
            // Both pixels are copied before op runs, since q may lie in either input's buffer.
            std::memcpy(pa, p + i, sizeof pa);
            std::memcpy(pb, r + i, sizeof pb);
            op(pa, pb, q + i);
        }
    });
}

// `reuse` selects the input whose buffer takes the result: 0 none, 1 the first, 2 the second.
template <class PixelOp>
Image mapPixels2(const Image& a, const Image& b, const PixelOp& op, Image* reuse = nullptr)
{
    // Checked before the move below, while both inputs still hold their pixels.
    requireSameExtent(a, b);
    // A non-null `reuse` must be the address of `a` or `b`: its buffer becomes the result, so it
    // has to have their shape.
    Image out = reuse ? std::move(*reuse) : sameShape(a);
    // The input that gave up its buffer is now moved-from, so reads of it are redirected to `out`,
    // where its pixels are. If both arguments are the same image, both reads are redirected.
    mapPixels2Into(reuse == &a ? out : a, reuse == &b ? out : b, out, op);
    return out;
}

// Alternates xor-shifts with multiplications by odd constants, modulo 2^64. Each step can be
// undone, so different inputs give different outputs. mix64x4 repeats the same steps in vector
// form, and the two have to change together.
std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

namespace {

// Output channel c is the dot product of the whole input pixel with row c, plus bias[c], and is
// not clamped. With a red row of (0, 1, 0, 0) and a red bias of 0.1, the pixel (0.2, 0.5, 0.3, 1)
// gets red 0.5 + 0.1 = 0.6. The vectors are captured by value, so the returned op does not depend
// on the caller's arguments staying alive.
auto matrixOp(const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha, const Vec4& bias)
{
    return [=](const float* p, float* q) {
        const Vec4* rows[4] = {&red, &green, &blue, &alpha};
        for (int c = 0; c < 4; ++c) {
            const Vec4& v = *rows[c];
            q[c] = p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3] + bias[static_cast<std::size_t>(c)];
        }
    };
}

auto clampOp(const Vec4& minimum, const Vec4& maximum)
{
    return [=](const float* p, float* q) {
        // The maximum is applied last, so it wins if a channel's minimum is the larger of the two.
        // The argument order also matters for NaN: under IEEE comparisons std::max returns its
        // first argument, so a NaN component becomes the minimum.
        for (int c = 0; c < 4; ++c)
            q[c] = std::min(maximum[static_cast<std::size_t>(c)], std::max(minimum[static_cast<std::size_t>(c)], p[c]));
    };
}

// Spreads the smallest colour component over all three and keeps alpha: (0.7, 0.2, 0.5, 1) becomes
// (0.2, 0.2, 0.2, 1).
const auto minimumComponentOp = [](const float* p, float* q) {
    const float m = std::min(p[0], std::min(p[1], p[2]));
    q[0] = q[1] = q[2] = m;
    q[3] = p[3];
};

// The curve is applied to the colour values as stored, with no division by alpha first; alpha
// itself passes through.
const auto toneCurveOp = [](const float* p, float* q) {
    for (int c = 0; c < 3; ++c)
        q[c] = transfer::linearToSrgb(p[c]);
    q[3] = p[3];
};

// The first image is the divisor and the second the dividend: s = 0.5 and b = 0.8 give 1.6, which
// is not clamped. A divisor of exactly zero leaves the background value, and alpha comes from the
// background.
const auto divideOp = [](const float* s, const float* b, float* q) {
    for (int c = 0; c < 3; ++c)
        q[c] = s[c] != 0.0f ? b[c] / s[c] : b[c];
    q[3] = b[3];
};

// The weight is worked out once, when the op is built. Alpha is mixed like the colours: at t =
// 0.25, values 0.8 and 0.4 give 0.6 + 0.1 = 0.7.
auto dissolveOp(double time)
{
    const float t = clamp01(static_cast<float>(time));
    return [t](const float* a, const float* b, float* q) {
        for (int c = 0; c < 4; ++c)
            q[c] = a[c] * (1.0f - t) + b[c] * t;
    };
}

// The source value s decides whether the background b is darkened or lightened. At s = 0.5 both
// formulas give b unchanged, so the branches meet there; s = 0.25 over b = 0.5 gives 0.5 - 0.5 *
// 0.5 * 0.5 = 0.375. Alpha is the background's.
const auto softLightOp = [](const float* s, const float* b, float* q) {
    for (int c = 0; c < 3; ++c) {
        const float bc = b[c];
        const float sc = s[c];
        if (sc <= 0.5f) {
            q[c] = bc - (1.0f - 2.0f * sc) * bc * (1.0f - bc);
        } else {
            // The polynomial and the square root meet at bc = 0.25, where both give 0.5. Negative
            // backgrounds take the polynomial, so the square root does not see them.
            const float d = bc <= 0.25f ? ((16.0f * bc - 12.0f) * bc + 4.0f) * bc : std::sqrt(bc);
            q[c] = bc + (2.0f * sc - 1.0f) * (d - bc);
        }
    }
    q[3] = b[3];
};

void vignetteRowInto(const float* p, float* q, int row, const IntRect& e, double centreX, double centreY,
                     double radius, double intensity, double falloff)
{
    // The lower bound keeps outer - inner above zero, since it is the divisor of the ramp. A
    // falloff of 0.5 fades from 0.5 to 1.5 times the radius.
    const double f = std::clamp(falloff, 0.001, 1.0);
    const float inner = static_cast<float>(1.0 - f);
    const float outer = static_cast<float>(1.0 + f);
    const double invRadius = radius > 0.0 ? 1.0 / radius : 0.0;
    const float k = static_cast<float>(intensity);
    // Rows count down from the top while y counts up, so row 0 of an extent with y = 0 and height
    // 4 has its pixel centre at 3.5.
    const double dy = (e.y + (e.height - 1 - row) + 0.5) - centreY;
    int x = 0;
    if (radius > 0.0) {
        // Four pixels at a time: the distances two a register in double, the rest four a register,
        // each step the same operation as below (so the same values).
        const __m128d dy2 = _mm_set1_pd(dy * dy);
        const __m128d inv = _mm_set1_pd(invRadius);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 vInner = _mm_set1_ps(inner), span = _mm_set1_ps(outer - inner), vk = _mm_set1_ps(k);
        // All bits set for the three colour lanes and none for alpha; the store below uses it to
        // choose between the scaled and the original value.
        const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (; x + 4 <= e.width; x += 4) {
            const double x0 = e.x + x + 0.5 - centreX, x1 = e.x + (x + 1) + 0.5 - centreX;
            const double x2 = e.x + (x + 2) + 0.5 - centreX, x3 = e.x + (x + 3) + 0.5 - centreX;
            const __m128d dxa = _mm_setr_pd(x0, x1), dxb = _mm_setr_pd(x2, x3);
            const __m128d da = _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dxa, dxa), dy2)), inv);
            const __m128d db = _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dxb, dxb), dy2)), inv);
            // Narrowed to float only after the square root and the scaling, as in the scalar loop.
            // The join keeps pixel order: two distances from da, then two from db.
            const __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(da), _mm_cvtpd_ps(db));
            const __m128 t = _mm_min_ps(_mm_max_ps(_mm_div_ps(_mm_sub_ps(d, vInner), span), zero), one);
            // The smoothstep polynomial t * t * (3 - 2t). At t = 0.25 it is 0.0625 * 2.5 =
            // 0.15625, so an intensity of 1 leaves a gain of 0.84375.
            const __m128 smooth = _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_set1_ps(2.0f), t)));
            // The floor at zero makes an intensity above 1 end in black instead of negative
            // colour.
            const __m128 g = _mm_max_ps(_mm_sub_ps(one, _mm_mul_ps(vk, smooth)), zero);
            // Each pixel's gain is repeated across four lanes, to multiply that pixel's four
            // channels at once.
            const __m128 gains[4] = {_mm_shuffle_ps(g, g, 0x00), _mm_shuffle_ps(g, g, 0x55), _mm_shuffle_ps(g, g, 0xAA),
                                     _mm_shuffle_ps(g, g, 0xFF)};
            for (int j = 0; j < 4; ++j) {
                const __m128 v = _mm_loadu_ps(p + 4 * (x + j));
                // Colour lanes take the product and the alpha lane takes v's own bits. v was
                // loaded before this store, so q may equal p.
                _mm_storeu_ps(q + 4 * (x + j), _mm_or_ps(_mm_and_ps(colour, _mm_mul_ps(v, gains[j])), _mm_andnot_ps(colour, v)));
            }
        }
    }
    // Handles the one to three pixels left over from the groups of four, or the whole row when the
    // radius is not positive.
    for (; x < e.width; ++x) {
        const double dx = e.x + x + 0.5 - centreX;
        // Without a positive radius the distance is fixed at 2, which `outer` cannot exceed, so
        // the whole row gets the full effect: a gain of 1 - k, floored at zero.
        const float d = radius > 0.0 ? static_cast<float>(std::sqrt(dx * dx + dy * dy) * invRadius) : 2.0f;
        const float g = std::max(0.0f, 1.0f - k * smoothstep(inner, outer, d));
        q[4 * x] = p[4 * x] * g;
        q[4 * x + 1] = p[4 * x + 1] * g;
        q[4 * x + 2] = p[4 * x + 2] * g;
        q[4 * x + 3] = p[4 * x + 3];
    }
}

void vignetteInto(const Image& image, Image& out, double centreX, double centreY, double radius, double intensity,
                  double falloff)
{
    eachRow(image.height(), [&](int row) {
        vignetteRowInto(image.row(row), out.row(row), row, image.extent(), centreX, centreY, radius, intensity,
                        falloff);
    });
}

} // namespace

Image minimumComponent(const Image& image) { return mapPixels(image, minimumComponentOp); }
Image minimumComponent(Image&& image) { return mapPixels(std::move(image), minimumComponentOp); }

Image colorMatrix(const Image& image, const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                  const Vec4& bias)
{
    return mapPixels(image, matrixOp(red, green, blue, alpha, bias));
}
Image colorMatrix(Image&& image, const Vec4& red, const Vec4& green, const Vec4& blue, const Vec4& alpha,
                  const Vec4& bias)
{
    return mapPixels(std::move(image), matrixOp(red, green, blue, alpha, bias));
}

Image colorClamp(const Image& image, const Vec4& minimum, const Vec4& maximum)
{
    return mapPixels(image, clampOp(minimum, maximum));
}
Image colorClamp(Image&& image, const Vec4& minimum, const Vec4& maximum)
{
    return mapPixels(std::move(image), clampOp(minimum, maximum));
}

Image divideBlend(const Image& input, const Image& background) { return mapPixels2(input, background, divideOp); }
Image divideBlend(const Image& input, Image&& background)
{
    // `background` is passed both as the second input and as the buffer to reuse, so it is moved
    // from here. `input` is only read.
    return mapPixels2(input, background, divideOp, &background);
}

Image dissolve(const Image& input, const Image& target, double time)
{
    return mapPixels2(input, target, dissolveOp(time));
}
Image dissolve(Image&& input, const Image& target, double time)
{
    // Here the first image gives up its buffer, and `target` is left untouched.
    return mapPixels2(input, target, dissolveOp(time), &input);
}

Image softLightBlend(const Image& input, const Image& background)
{
    return mapPixels2(input, background, softLightOp);
}
Image softLightBlend(const Image& input, Image&& background)
{
    return mapPixels2(input, background, softLightOp, &background);
}

Image linearToSRGBToneCurve(const Image& image) { return mapPixels(image, toneCurveOp); }
Image linearToSRGBToneCurve(Image&& image) { return mapPixels(std::move(image), toneCurveOp); }

Image vignetteEffect(const Image& image, double centreX, double centreY, double radius, double intensity,
                     double falloff)
{
    Image out = sameShape(image);
    vignetteInto(image, out, centreX, centreY, radius, intensity, falloff);
    return out;
}
Image vignetteEffect(Image&& image, double centreX, double centreY, double radius, double intensity, double falloff)
{
    Image out = std::move(image);
    vignetteInto(out, out, centreX, centreY, radius, intensity, falloff);
    return out;
}
// Computes one row, numbered from the top, with the same arithmetic as vignetteEffect. `out` must
// have room for four floats per pixel of the image's width.
void vignetteRow(const Image& image, int row, float* out, double centreX, double centreY, double radius,
                 double intensity, double falloff)
{
    vignetteRowInto(image.row(row), out, row, image.extent(), centreX, centreY, radius, intensity, falloff);
}

namespace {

// The four channel values of lattice cell (i, j): two 64-bit hashes of (i, j, seed), each cut
// into two independent 24-bit fractions.
void noiseCell(std::int64_t i, std::int64_t j, std::uint32_t seed, float* out)
{
    // Only the column and the seed enter this first step, which lets noiseLattice compute it once
    // per column. Negative coordinates wrap modulo 2^64 in the cast, so they are valid cells.
    std::uint64_t z = mix64(static_cast<std::uint64_t>(i) * 0xD1B54A32D192ED03ull + static_cast<std::uint64_t>(seed));
    z = mix64(z ^ (static_cast<std::uint64_t>(j) * 0xABC98388FB8FAC03ull));
    const std::uint64_t a = mix64(z + 0x9E3779B97F4A7C15ull);
    const std::uint64_t b = mix64(z + 2 * 0x9E3779B97F4A7C15ull);
    // This is 2^-24. A 24-bit integer converts to float exactly, so the values lie in [0, 1), the
    // largest being 16777215 / 16777216.
    constexpr float unit = 1.0f / 16777216.0f;
    out[0] = static_cast<float>(a >> 40) * unit;
    out[1] = static_cast<float>((a >> 8) & 0xFFFFFFu) * unit;
    out[2] = static_cast<float>(b >> 40) * unit;
    out[3] = static_cast<float>((b >> 8) & 0xFFFFFFu) * unit;
}

} // namespace

float noiseValue(std::int64_t i, std::int64_t j, int channel, std::uint32_t seed)
{
    float values[4];
    noiseCell(i, j, seed, values);
    // Out-of-range channels go to the nearest valid one: -1 reads channel 0 and 7 reads channel 3.
    return values[std::clamp(channel, 0, 3)];
}

namespace {

// The low 64 bits of a × c in each 64-bit lane (AVX2 has no 64-bit multiply): the three partial
// products of the 32-bit halves that reach the low half.
__attribute__((target("avx2"))) inline __m256i multiply64(__m256i a, std::uint64_t c)
{
    const __m256i cLow = _mm256_set1_epi64x(static_cast<long long>(c & 0xFFFFFFFFu));
    const __m256i cHigh = _mm256_set1_epi64x(static_cast<long long>(c >> 32));
    // _mm256_mul_epu32 reads only the low 32 bits of each lane, so the high half of `a` is shifted
    // down first while its low half needs no mask. The product of the two high halves starts at
    // bit 64 and is left out.
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), cLow), _mm256_mul_epu32(a, cHigh));
    return _mm256_add_epi64(_mm256_mul_epu32(a, cLow), _mm256_slli_epi64(cross, 32));
}

// mix64 on four lanes. Shifts and constants have to match the scalar version, or the cells done
// here would disagree with the scalar tail of the same row.
__attribute__((target("avx2"))) inline __m256i mix64x4(__m256i z)
{
    z = multiply64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), 0xBF58476D1CE4E5B9ull);
    z = multiply64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), 0x94D049BB133111EBull);
    return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
}

// One lattice row of `noiseLattice`, four cells at a time; returns the number of cells done.
__attribute__((target("avx2"))) int noiseRowAvx2(const std::uint64_t* columns, std::uint64_t rowKey,
                                                 std::uint64_t offset, bool high, int width, float* q)
{
    const __m256i key = _mm256_set1_epi64x(static_cast<long long>(rowKey));
    const __m256i add = _mm256_set1_epi64x(static_cast<long long>(offset));
    const __m256i low24 = _mm256_set1_epi64x(0xFFFFFF);
    // The low 32-bit half of each 64-bit lane gathered into the lower 128 bits.
    const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128 unit = _mm_set1_ps(1.0f / 16777216.0f);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + x));
        // The inner mix joins column and row, and the outer one, after the offset, gives the word
        // that holds the wanted channel; these are z and v of the scalar loop in noiseLattice.
        const __m256i v = mix64x4(_mm256_add_epi64(mix64x4(_mm256_xor_si256(c, key)), add));
        // Either slice leaves a value below 2^24, so the low 32-bit half of each lane holds all of
        // it and the signed conversion below is correct.
        const __m256i bits = high ? _mm256_srli_epi64(v, 40) : _mm256_and_si256(_mm256_srli_epi64(v, 8), low24);
        const __m128i packed = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bits, lowHalves));
        // Values below 2^24: exact as floats, as the scalar conversion is.
        _mm_storeu_ps(q + x, _mm_mul_ps(_mm_cvtepi32_ps(packed), unit));
    }
    return x;
}

} // namespace

// Writes one channel for a width by height block, row by row without gaps. The first row is
// lattice row jTop and later rows go down in j. Each value equals noiseValue for the same cell,
// channel and seed.
void noiseLattice(std::int64_t i0, std::int64_t jTop, int width, int height, int channel, float* out,
                  std::uint32_t seed)
{
    // Must come before the casts to size_t, which would turn a negative size into a huge one.
    if (width <= 0 || height <= 0)
        return;
    // The steps of noiseCell, the first (the column's own) done once per column.
    std::vector<std::uint64_t> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[static_cast<std::size_t>(x)] =
            mix64(static_cast<std::uint64_t>(i0 + x) * 0xD1B54A32D192ED03ull + static_cast<std::uint64_t>(seed));
    const int c = std::clamp(channel, 0, 3);
    // Channels 0 and 1 come from noiseCell's word a, 2 and 3 from word b; `high` then picks the
    // upper slice for even channels. Channel 3 thus uses the doubled offset and bits 8 to 31.
    const std::uint64_t offset = c < 2 ? 0x9E3779B97F4A7C15ull : 2 * 0x9E3779B97F4A7C15ull;
    const bool high = c % 2 == 0;
    constexpr float unit = 1.0f / 16777216.0f;
    // noiseRowAvx2 may run only where the processor has AVX2. Otherwise x starts at 0 and the
    // scalar loop does the whole row, with the same values.
    const bool avx2 = cpu::useAvx2();
    for (int row = 0; row < height; ++row) {
        const std::uint64_t rowKey = static_cast<std::uint64_t>(jTop - row) * 0xABC98388FB8FAC03ull;
        float* q = out + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
        int x = avx2 ? noiseRowAvx2(columns.data(), rowKey, offset, high, width, q) : 0;
        for (; x < width; ++x) {
            const std::uint64_t z = mix64(columns[static_cast<std::size_t>(x)] ^ rowKey);
            const std::uint64_t v = mix64(z + offset);
            q[x] = static_cast<float>(high ? v >> 40 : (v >> 8) & 0xFFFFFFu) * unit;
        }
    }
}

Image randomNoise(const IntRect& extent, std::uint32_t seed, double scale)
{
    Image out(std::max(0, extent.width), std::max(0, extent.height), extent.x, extent.y);
    if (out.isEmpty())
        return out;
    const int w = out.width();
    const int h = out.height();
    // Written as a negation so that a NaN scale also lands here, along with zero and negative
    // ones. Each pixel then takes its own lattice cell.
    if (!(scale > 0.0) || scale == 1.0) {
        eachRow(h, [&](int row) {
            const std::int64_t y = extent.y + (h - 1 - row);
            float* q = out.row(row);
            for (int x = 0; x < w; ++x)
                noiseCell(extent.x + x, y, seed, q + 4 * x);
        });
        return out;
    }
    // Bilinear sampling of the scaled lattice; each row evaluates its two lattice rows once.
    const double inv = 1.0 / scale;
    const std::int64_t iMin = static_cast<std::int64_t>(std::floor((extent.x + 0.5) * inv - 0.5));
    // The extra cell is the right-hand neighbour needed by the last pixel. For extent.x = 0, w = 4
    // and scale 2, the sample positions run from -0.25 to 1.25, so the cells run from -1 to 2,
    // four in all.
    const std::int64_t iMax = static_cast<std::int64_t>(std::floor((extent.x + w - 0.5) * inv - 0.5)) + 1;
    const std::size_t cells = static_cast<std::size_t>(iMax - iMin + 1);
    parallelForRanges(
        static_cast<std::size_t>(h),
        [&](std::size_t begin, std::size_t end) {
            // Each range has its own pair of lattice rows, so ranges share no scratch data. Cells
            // depend only on their coordinates and the seed, so the split into ranges does not
            // change the result.
            std::vector<float> lower(cells * 4), upper(cells * 4);
            std::int64_t cachedJ = INT64_MIN;
            for (std::size_t row = begin; row < end; ++row) {
                // The half-pixel shifts line up pixel centres with cell centres.
                const double v = (extent.y + (h - 1 - static_cast<int>(row)) + 0.5) * inv - 0.5;
                const std::int64_t j = static_cast<std::int64_t>(std::floor(v));
                const float fv = static_cast<float>(v - static_cast<double>(j));
                // When enlarging, neighbouring rows often fall between the same two lattice rows,
                // and the cached ones serve again. The INT64_MIN start value makes the first row
                // of a range fill them.
                if (j != cachedJ) {
                    for (std::size_t i = 0; i < cells; ++i) {
                        noiseCell(iMin + static_cast<std::int64_t>(i), j, seed, &lower[i * 4]);
                        noiseCell(iMin + static_cast<std::int64_t>(i), j + 1, seed, &upper[i * 4]);
                    }
                    cachedJ = j;
                }
                float* q = out.row(static_cast<int>(row));
                for (int x = 0; x < w; ++x) {
                    const double u = (extent.x + x + 0.5) * inv - 0.5;
                    const std::int64_t i = static_cast<std::int64_t>(std::floor(u));
                    const float fu = static_cast<float>(u - static_cast<double>(i));
                    const std::size_t at = static_cast<std::size_t>(i - iMin) * 4;
                    for (int c = 0; c < 4; ++c) {
                        // Interpolates along x in both lattice rows, then between them along y.
                        // With lower cells 0.2 and 0.6, upper cells 0.4 and 0.8, fu = 0.25 and fv
                        // = 0.5, a is 0.3, b is 0.5 and the result 0.4.
                        const float a = lower[at + c] + (lower[at + 4 + c] - lower[at + c]) * fu;
                        const float b = upper[at + c] + (upper[at + 4 + c] - upper[at + c]) * fu;
                        q[4 * x + c] = a + (b - a) * fv;
                    }
                }
            }
        },
        4);
    return out;
}

std::array<double, 4> areaAverage(const Image& image, const IntRect& rect)
{
    const IntRect& e = image.extent();
    const int x0 = std::max(rect.x, e.x), x1 = std::min(rect.maxX(), e.maxX());
    const int y0 = std::max(rect.y, e.y), y1 = std::min(rect.maxY(), e.maxY());
    std::array<double, 4> mean{0.0, 0.0, 0.0, 0.0};
    // A rectangle that misses the image gives four zeros, and the division below never sees a zero
    // count.
    if (x0 >= x1 || y0 >= y1)
        return mean;
    const int rows = y1 - y0;
    // One slot per row, so rows do not share an accumulator. Adding the slots in index order
    // afterwards keeps the floating-point result independent of the order in which rows finish.
    std::vector<std::array<double, 4>> sums(static_cast<std::size_t>(rows));
    eachRow(rows, [&](int k) {
        const float* p = image.row(image.rowForY(y0 + k));
        std::array<double, 4> s{0.0, 0.0, 0.0, 0.0};
        for (int x = x0 - e.x; x < x1 - e.x; ++x)
            for (int c = 0; c < 4; ++c)
                s[static_cast<std::size_t>(c)] += p[4 * x + c];
        sums[static_cast<std::size_t>(k)] = s;
    });
    for (const auto& s : sums)
        for (std::size_t c = 0; c < 4; ++c)
            mean[c] += s[c];
    // Counts only the pixels inside the image: a rectangle reaching past the edge is averaged over
    // its overlap. The factors are converted first, so the product cannot overflow an int.
    const double n = static_cast<double>(x1 - x0) * static_cast<double>(rows);
    for (double& m : mean)
        m /= n;
    return mean;
}

Image cropped(const Image& image, const IntRect& rect)
{
    const IntRect& e = image.extent();
    const int x0 = std::max(rect.x, e.x), x1 = std::min(rect.maxX(), e.maxX());
    const int y0 = std::max(rect.y, e.y), y1 = std::min(rect.maxY(), e.maxY());
    if (x0 >= x1 || y0 >= y1)
        return Image();
    // When the rectangle covers the whole image, the image is returned as it is, with no
    // row-by-row copy.
    if (IntRect{x0, y0, x1 - x0, y1 - y0} == e)
        return image;
    // The result's origin is the corner of the overlap, so the kept pixels hold on to their
    // coordinates.
    Image out(x1 - x0, y1 - y0, x0, y0);
    eachRow(out.height(), [&](int row) {
        // Goes from the output row to its y and from there to the source row, because the two
        // images can have different top edges.
        const int y = out.extent().y + out.height() - 1 - row;
        std::memcpy(out.row(row), image.pixel(x0 - e.x, image.rowForY(y)),
                    static_cast<std::size_t>(out.width()) * 4 * sizeof(float));
    });
    return out;
}

} // namespace kestrune::filters
