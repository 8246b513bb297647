/*
 * Enlarges a bitmap in two passes of integer arithmetic, using SSE2, and leaves any reduction to
 * Qt. The sampling positions of both axes are computed once, before the parallel part, and then
 * only read by the workers. For each output row a worker blends two source rows vertically into a
 * 16-bit buffer, then blends neighbouring pixels of that buffer horizontally. Both passes carry
 * weights in 128ths, so the result is scaled by 128 × 128 until the single rounding at the end.
 */
#include "Imaging/BitmapScale.hpp"

#include "Platform/ThreadPool.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kestrune {

namespace {

// Weights are in 128ths, so that a blend of bytes stays within a signed 16-bit lane and a blend of
// those within 32 bits.
constexpr int weightBits = 7;
constexpr std::uint32_t one = 1u << weightBits;

// Where each of `outputs` pixels samples a line of `inputs`: the lower source pixel, the upper one
// (the same at the edges) and the upper one's weight in 128ths.
struct Tap {
    int lower = 0;
    int upper = 0;
    std::uint32_t weight = 0;
};

// Maps the centre of each output pixel back to the source and splits the position into a whole
// pixel and a fraction. For 2 inputs and 4 outputs the positions are 0, 0.25, 0.75 and 1: the
// second one takes pixel 0 with weight 32 for pixel 1, and the last takes pixel 1 alone. Both
// counts must be positive.
std::vector<Tap> taps(int inputs, int outputs)
{
    std::vector<Tap> t(static_cast<std::size_t>(outputs));
    const double step = double(inputs) / outputs;
    for (int o = 0; o < outputs; ++o) {
        // The clamp repeats the edge pixels, because the outermost centres of an enlargement fall
        // outside the range of source centres.
        const double at = std::clamp((o + 0.5) * step - 0.5, 0.0, double(inputs - 1));
        const int lower = std::min(static_cast<int>(at), inputs - 1);
        const auto weight = static_cast<std::uint32_t>(std::lround((at - lower) * one));
        Tap& tap = t[static_cast<std::size_t>(o)];
        // A fraction close to 1 rounds to a full 128, which means the upper pixel alone. It is
        // carried into `lower` with weight 0, so a stored weight stays within 0...127.
        tap.lower = weight == one ? std::min(lower + 1, inputs - 1) : lower;
        tap.upper = std::min(tap.lower + 1, inputs - 1);
        tap.weight = weight == one ? 0 : weight;
    }
    return t;
}

} // namespace

QImage scaledBitmap(const QImage& bitmap, QSize size)
{
    if (bitmap.isNull() || size.isEmpty())
        return {};
    // One smaller axis is enough to take Qt's path. An equal size goes on to the code below, where
    // all weights are 0 and each pixel is copied.
    if (size.width() < bitmap.width() || size.height() < bitmap.height())
        return bitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Blending needs premultiplied colour: with straight alpha, the hidden colour of transparent
    // pixels would bleed into their neighbours.
    const QImage source =
        bitmap.format() == QImage::Format_RGB32 || bitmap.format() == QImage::Format_ARGB32_Premultiplied
            ? bitmap
            : bitmap.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(size, source.format());
    if (out.isNull())
        return {};
    const int sw = source.width();
    const std::vector<Tap> xs = taps(sw, size.width());
    const std::vector<Tap> ys = taps(source.height(), size.height());
    const auto bytes = static_cast<std::size_t>(sw) * 4;
    // Each range has its own row buffer and writes only its own output rows, so the workers share
    // nothing but read-only data.
    parallelForRanges(
        static_cast<std::size_t>(size.height()),
        [&](std::size_t begin, std::size_t end) {
            // The two source rows blended first, in 128ths: each byte as a 16-bit lane.
            std::vector<std::int16_t> blended(bytes + 16);
            const __m128i zero = _mm_setzero_si128();
            for (std::size_t y = begin; y < end; ++y) {
                const Tap& ty = ys[y];
                const uchar* top = source.constScanLine(ty.lower);
                const uchar* bottom = source.constScanLine(ty.upper);
                // The two weights add up to 128, so a blended byte is at most 255 × 128 = 32640
                // and still fits a signed 16-bit lane.
                const auto b = static_cast<std::int16_t>(ty.weight), a = static_cast<std::int16_t>(one - ty.weight);
                const __m128i va = _mm_set1_epi16(a), vb = _mm_set1_epi16(b);
                std::size_t i = 0;
                for (; i + 16 <= bytes; i += 16) {
                    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
                    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
                    // Unpacking with zero widens eight bytes to 16-bit lanes; keeping only the low
                    // half of each product loses nothing, because of the bound above.
                    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), va),
                                                     _mm_mullo_epi16(_mm_unpacklo_epi8(u, zero), vb));
                    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), va),
                                                     _mm_mullo_epi16(_mm_unpackhi_epi8(u, zero), vb));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended.data() + i), lo);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(blended.data() + i + 8), hi);
                }
                // Finishes the last bytes of a row that do not fill 16, with the same integer
                // arithmetic, so the tail matches the vector part exactly.
                for (; i < bytes; ++i)
                    blended[i] = static_cast<std::int16_t>(top[i] * a + bottom[i] * b);
                // Then each output pixel from its two blended neighbours: the pairs of lanes
                // interleaved, multiplied by their weights and summed in one step, rounded.
                auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(static_cast<int>(y)));
                // Half of the combined scale of 2^14, added before the shift so that it rounds to
                // the nearest value instead of down.
                const __m128i half = _mm_set1_epi32(1 << (2 * weightBits - 1));
                for (int x = 0; x < size.width(); ++x) {
                    const Tap& tx = xs[static_cast<std::size_t>(x)];
                    // Eight bytes are the four 16-bit channels of one blended pixel, hence the
                    // offset of 4 lanes per pixel.
                    const __m128i left = _mm_loadl_epi64(
                        reinterpret_cast<const __m128i*>(blended.data() + 4 * static_cast<std::size_t>(tx.lower)));
                    const __m128i right = _mm_loadl_epi64(
                        reinterpret_cast<const __m128i*>(blended.data() + 4 * static_cast<std::size_t>(tx.upper)));
                    // The left weight must sit in the low half and the right one in the high half,
                    // matching the order in which the pixels are interleaved on the next line.
                    const __m128i weights = _mm_set1_epi32(static_cast<int>((tx.weight << 16) | (one - tx.weight)));
                    // For blended lanes of 12800 and 25600 (bytes 100 and 200) and weight 32, the
                    // sum is 12800 × 96 + 25600 × 32 = 2048000, which becomes 125 after the
                    // rounding and the shift by 14.
                    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(left, right), weights), half);
                    const __m128i value = _mm_srai_epi32(sum, 2 * weightBits);
                    // Narrows 32-bit lanes to 16 and then to 8 bits without changing the channel
                    // order, leaving the finished pixel in the lowest four bytes.
                    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(value, zero), zero);
                    row[x] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
                }
            }
        },
        8);
    return out;
}

} // namespace kestrune
