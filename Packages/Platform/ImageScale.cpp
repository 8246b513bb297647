/*
 * Reduces RGBA float pictures with a separable Lanczos filter, and also computes fitted sizes and
 * turns pictures upright. makeKernel works out for one axis which source samples an output sample
 * reads and with what weights; cachedKernel shares the result between scalers. A scaler narrows
 * each source row as it arrives and stores it, then sums stored rows into target rows. Downscaler
 * keeps the narrowed rows until finish, while OrderedDownscaler keeps a ring of them and emits
 * target rows from flush, so its source rows must come band by band. cpu::useAvx() chooses the AVX
 * loops, and the SSE2 loops do what those leave over.
 */
#include "Platform/ImageScale.hpp"

#include "Platform/Cpu.hpp"
#include "Platform/ThreadPool.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kestrune::imagescale {

namespace {

// The product sinc(x) · sinc(x / 3), with x in units of the output spacing. It is 1 at the centre
// and 0 from 3 outward, and dips below zero in between: x = 1.5 gives 3 · (−1) · 1 / 22.2 ≈
// −0.135. Through those negative lobes filtered values can overshoot the input range.
double lanczos3(double x)
{
    x = std::fabs(x);
    // The formula below is 0 / 0 at the centre, so its limit is returned there.
    if (x < 1e-9)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

} // namespace

// Samples the filter around each output centre, divides by the sum, cuts the windows down to the
// taps in use and lays the weights out again for the vector loops. On return each window lies
// inside the source (first[i] + taps ≤ source), and the row filters rely on that because they read
// without bounds checks. Sizes below 1 and enlargements throw.
Kernel makeKernel(int source, int target)
{
    if (source < 1 || target < 1 || target > source)
        throw std::invalid_argument("bad resampling sizes");
    Kernel k;
    // Dividing the filter's reach of 3 by the scale widens it in source samples: 4000 → 1000 gives
    // scale 0.25, support 12 and ceil(24) + 1 = 25 taps. Equal sizes get one tap of weight 1, a
    // plain copy.
    const double scale = static_cast<double>(target) / source;
    const double support = 3.0 / scale;
    k.taps = target == source ? 1 : static_cast<int>(std::ceil(support * 2.0)) + 1;
    k.first.resize(static_cast<std::size_t>(target));
    k.weights.assign(static_cast<std::size_t>(target) * static_cast<std::size_t>(k.taps), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(k.taps));
    for (int i = 0; i < target; ++i) {
        float* out = &k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.taps)];
        if (target == source) {
            k.first[static_cast<std::size_t>(i)] = i;
            out[0] = 1.0f;
            continue;
        }
        // Sample centres sit at half positions. For 4000 → 1000, output 100 is centred on 100.5 /
        // 0.25 − 0.5 = 401.5, halfway between samples 401 and 402.
        const double center = (i + 0.5) / scale - 0.5;
        // The first sample inside the reach, here floor(401.5 − 12) + 1 = 390. The clamp moves
        // windows near the edges inward, but the weights are still measured from the true centre,
        // so the filter itself does not move.
        int start = static_cast<int>(std::floor(center - support)) + 1;
        start = std::clamp(start, 0, std::max(0, source - k.taps));
        k.first[static_cast<std::size_t>(i)] = start;
        double sum = 0;
        for (int t = 0; t < k.taps; ++t) {
            const int j = start + t;
            // The distance goes back to filter units: sample 390 is at −11.5 · 0.25 = −2.875, and
            // sample 414 at 3.125, where the weight is 0.
            const double v = j < source ? lanczos3((j - center) * scale) : 0.0;
            w[static_cast<std::size_t>(t)] = v;
            sum += v;
        }
        if (sum == 0)
            sum = 1;
        // Dividing by the sum keeps a flat area at its value, also at the edges, where part of the
        // filter has no samples to weigh.
        for (int t = 0; t < k.taps; ++t)
            out[t] = static_cast<float>(w[static_cast<std::size_t>(t)] / sum);
    }
    // A source shorter than the tap count: the clamped window may run past the end.
    if (k.taps > source) {
        for (int i = 0; i < target; ++i)
            for (int t = source; t < k.taps; ++t)
                k.weights[static_cast<std::size_t>(i) * static_cast<std::size_t>(k.taps) + static_cast<std::size_t>(t)] = 0.0f;
    }
    // The window is a sample wider than the filter's reach (and shifted at the edges), so some
    // taps weigh exactly zero; they are dropped: a zero product added to a sum of finite samples
    // leaves it as it was.
    if (k.taps > 1) {
        const auto taps = static_cast<std::size_t>(k.taps);
        std::vector<int> lead(static_cast<std::size_t>(target), 0);
        int used = 1;
        // Finds the first weighted tap of each output and the widest run of weighted taps. Zeros
        // inside a run stay, since a window must be contiguous. For 4000 → 1000 inner outputs use
        // taps 0 to 23, so 24 of the 25 taps remain.
        for (std::size_t i = 0; i < static_cast<std::size_t>(target); ++i) {
            int lo = -1, hi = -1;
            for (int t = 0; t < k.taps; ++t)
                if (k.weights[i * taps + static_cast<std::size_t>(t)] != 0.0f) {
                    lo = lo < 0 ? t : lo;
                    hi = t;
                }
            if (lo >= 0) {
                lead[i] = lo;
                used = std::max(used, hi - lo + 1);
            }
        }
        if (used < k.taps) {
            std::vector<float> weights(static_cast<std::size_t>(target) * static_cast<std::size_t>(used), 0.0f);
            for (std::size_t i = 0; i < static_cast<std::size_t>(target); ++i) {
                // Starts at the first weighted sample unless the shorter window would then pass
                // the end. The last output of 4000 → 1000 has first 3975 and lead 11; 3986 + 24
                // passes 4000, so its window starts at 3976.
                int start = k.first[i] + lead[i];
                if (start + used > source)
                    start = std::max(0, source - used);
                // Weights must stay with their source samples: with shift 1, new tap t takes old
                // tap t + 1. Places the old window did not cover keep weight 0.
                const int shift = start - k.first[i];
                for (int t = 0; t < used; ++t) {
                    const int from = t + shift;
                    if (from >= 0 && from < k.taps)
                        weights[i * static_cast<std::size_t>(used) + static_cast<std::size_t>(t)] = k.weights[i * taps + static_cast<std::size_t>(from)];
                }
                k.first[i] = start;
            }
            k.taps = used;
            k.weights = std::move(weights);
        }
    }
    const auto taps = static_cast<std::size_t>(k.taps);
    // An odd target is rounded up to a whole pair whose second half stays zero. With taps = 2,
    // output 3 and tap 1 start at (1 · 2 + 1) · 8 + 4 = 28.
    k.spread.assign((static_cast<std::size_t>(target) + 1) / 2 * taps * 8, 0.0f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(target); ++i)
        for (std::size_t t = 0; t < taps; ++t)
            std::fill_n(&k.spread[((i / 2) * taps + t) * 8 + (i % 2) * 4], 4, k.weights[i * taps + t]);
    return k;
}

// Looks the pair up in a process-wide list ordered by last use and builds it on a miss. Callers
// share one constant kernel through the shared_ptr, so a kernel that drops off the list lives on
// while a scaler holds it.
std::shared_ptr<const Kernel> cachedKernel(int source, int target)
{
    // A few recent sizes: a library's photos come in a handful of sizes, and each thumbnail asks
    // for the same pair of kernels again.
    struct Entry {
        int source, target;
        std::shared_ptr<const Kernel> kernel;
    };
    static std::mutex mutex;
    static std::vector<Entry> entries;
    constexpr std::size_t capacity = 16;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].source == source && entries[i].target == target) {
                // Moves entry i to the front and those before it back by one, which leaves the
                // least recently used pair at the end for pop_back.
                std::rotate(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i), entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return entries.front().kernel;
            }
    }
    // Built without the lock, so that threads wanting other sizes need not wait. Two threads that
    // miss on the same pair each build and insert an equal kernel; if makeKernel throws, the list
    // stays as it was.
    auto kernel = std::make_shared<const Kernel>(makeKernel(source, target));
    std::lock_guard lock(mutex);
    entries.insert(entries.begin(), Entry{source, target, kernel});
    if (entries.size() > capacity)
        entries.pop_back();
    return kernel;
}

namespace {

// Output sample i's weight for tap 0 in `Kernel::spread`; the next tap's is 8 floats on.
inline const float* spreadWeights(const float* spread, int taps, int i)
{
    return spread + (static_cast<std::size_t>(i / 2) * static_cast<std::size_t>(taps)) * 8 + static_cast<std::size_t>(i % 2) * 4;
}

// One source row filtered horizontally: each RGBA pixel is one vector, and four target pixels are
// summed side by side so their additions do not wait on each other. Each sum runs over the taps in
// order from zero, as a plain loop would, so the result is the same to the bit.
void filterRowSSE2(const Kernel& k, int limit, const float* in, float* out, int begin, int count)
{
    // Here count is the index to stop at, not a number of pixels: the AVX callers pass begin =
    // count − 1 to get the last odd pixel. k.taps gives the layout of the weights, while limit
    // says how many taps are summed.
    const int taps = k.taps;
    const float* weights = k.spread.data(); // four lanes a weight: one load, no shuffle
    const int* first = k.first.data();
    int i = begin;
    for (; i + 4 <= count; i += 4) {
        const float* w0 = spreadWeights(weights, taps, i);
        const float* w1 = spreadWeights(weights, taps, i + 1);
        const float* w2 = spreadWeights(weights, taps, i + 2);
        const float* w3 = spreadWeights(weights, taps, i + 3);
        const float* s0 = in + static_cast<std::size_t>(first[i]) * 4;
        const float* s1 = in + static_cast<std::size_t>(first[i + 1]) * 4;
        const float* s2 = in + static_cast<std::size_t>(first[i + 2]) * 4;
        const float* s3 = in + static_cast<std::size_t>(first[i + 3]) * 4;
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (int t = 0; t < limit; ++t) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(w0 + 8 * t), _mm_loadu_ps(s0 + 4 * t)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(w1 + 8 * t), _mm_loadu_ps(s1 + 4 * t)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(w2 + 8 * t), _mm_loadu_ps(s2 + 4 * t)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(w3 + 8 * t), _mm_loadu_ps(s3 + 4 * t)));
        }
        _mm_storeu_ps(out + 4 * i, a0);
        _mm_storeu_ps(out + 4 * i + 4, a1);
        _mm_storeu_ps(out + 4 * i + 8, a2);
        _mm_storeu_ps(out + 4 * i + 12, a3);
    }
    for (; i < count; ++i) {
        const float* w = spreadWeights(weights, taps, i);
        const float* s = in + static_cast<std::size_t>(first[i]) * 4;
        __m128 a = _mm_setzero_ps();
        for (int t = 0; t < limit; ++t)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(w + 8 * t), _mm_loadu_ps(s + 4 * t)));
        _mm_storeu_ps(out + 4 * i, a);
    }
}

// The same with two target pixels a 256-bit vector (their weights side by side in `spread`),
// four pairs at a time; the same operations lane for lane (no fused multiply-add).
__attribute__((target("avx"))) void filterRowAVX(const Kernel& k, int limit, const float* in, float* out, int count)
{
    // May run only where the processor has AVX, which the callers test first. The last pixel of an
    // odd count is not written here; the caller adds it with filterRowSSE2.
    const std::size_t taps = static_cast<std::size_t>(k.taps);
    const float* weights = k.spread.data();
    const int* first = k.first.data();
    const int pairs = count / 2;
    int p = 0;
    for (; p + 4 <= pairs; p += 4) {
        const float* w = weights + static_cast<std::size_t>(p) * taps * 8;
        const float* s[8];
        for (int j = 0; j < 8; ++j)
            s[j] = in + static_cast<std::size_t>(first[2 * p + j]) * 4;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        for (int t = 0; t < limit; ++t) {
            const std::size_t o = static_cast<std::size_t>(t) * 8, q = static_cast<std::size_t>(t) * 4;
            // _mm256_loadu2_m128 takes the high half first. The even output belongs in the low
            // half, because spread holds its weight there and the store writes that half first.
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w + o), _mm256_loadu2_m128(s[1] + q, s[0] + q)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w + taps * 8 + o), _mm256_loadu2_m128(s[3] + q, s[2] + q)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(w + taps * 16 + o), _mm256_loadu2_m128(s[5] + q, s[4] + q)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(w + taps * 24 + o), _mm256_loadu2_m128(s[7] + q, s[6] + q)));
        }
        _mm256_storeu_ps(out + 8 * p, a0);
        _mm256_storeu_ps(out + 8 * p + 8, a1);
        _mm256_storeu_ps(out + 8 * p + 16, a2);
        _mm256_storeu_ps(out + 8 * p + 24, a3);
    }
    for (; p < pairs; ++p) {
        const float* w = weights + static_cast<std::size_t>(p) * taps * 8;
        const float* s0 = in + static_cast<std::size_t>(first[2 * p]) * 4;
        const float* s1 = in + static_cast<std::size_t>(first[2 * p + 1]) * 4;
        __m256 a = _mm256_setzero_ps();
        for (int t = 0; t < limit; ++t)
            a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(w + static_cast<std::size_t>(t) * 8),
                                               _mm256_loadu2_m128(s1 + static_cast<std::size_t>(t) * 4, s0 + static_cast<std::size_t>(t) * 4)));
        _mm256_storeu_ps(out + 8 * p, a);
    }
    // Clears the upper register halves, so that SSE code running next does not pay for mixing the
    // two instruction sets.
    _mm256_zeroupper();
}

// Two source rows at once, sharing each weight load between them.
__attribute__((target("avx"))) void filterTwoRowsAVX(const Kernel& k, int limit, const float* inA, const float* inB, float* outA, float* outB, int count)
{
    // Each output pair needs one sum per source row, so two pairs at a time already keep four
    // independent sums going. An odd last pixel is left to the caller, as in filterRowAVX.
    const std::size_t taps = static_cast<std::size_t>(k.taps);
    const float* weights = k.spread.data();
    const int* first = k.first.data();
    const int pairs = count / 2;
    int p = 0;
    for (; p + 2 <= pairs; p += 2) {
        const float* w = weights + static_cast<std::size_t>(p) * taps * 8;
        const std::size_t f0 = static_cast<std::size_t>(first[2 * p]) * 4, f1 = static_cast<std::size_t>(first[2 * p + 1]) * 4;
        const std::size_t f2 = static_cast<std::size_t>(first[2 * p + 2]) * 4, f3 = static_cast<std::size_t>(first[2 * p + 3]) * 4;
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
        for (int t = 0; t < limit; ++t) {
            const std::size_t o = static_cast<std::size_t>(t) * 8, q = static_cast<std::size_t>(t) * 4;
            const __m256 w0 = _mm256_loadu_ps(w + o), w1 = _mm256_loadu_ps(w + taps * 8 + o);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(w0, _mm256_loadu2_m128(inA + f1 + q, inA + f0 + q)));
            b0 = _mm256_add_ps(b0, _mm256_mul_ps(w0, _mm256_loadu2_m128(inB + f1 + q, inB + f0 + q)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(w1, _mm256_loadu2_m128(inA + f3 + q, inA + f2 + q)));
            b1 = _mm256_add_ps(b1, _mm256_mul_ps(w1, _mm256_loadu2_m128(inB + f3 + q, inB + f2 + q)));
        }
        _mm256_storeu_ps(outA + 8 * p, a0);
        _mm256_storeu_ps(outA + 8 * p + 8, a1);
        _mm256_storeu_ps(outB + 8 * p, b0);
        _mm256_storeu_ps(outB + 8 * p + 8, b1);
    }
    for (; p < pairs; ++p) {
        const float* w = weights + static_cast<std::size_t>(p) * taps * 8;
        const std::size_t f0 = static_cast<std::size_t>(first[2 * p]) * 4, f1 = static_cast<std::size_t>(first[2 * p + 1]) * 4;
        __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
        for (int t = 0; t < limit; ++t) {
            const std::size_t q = static_cast<std::size_t>(t) * 4;
            const __m256 wt = _mm256_loadu_ps(w + static_cast<std::size_t>(t) * 8);
            a = _mm256_add_ps(a, _mm256_mul_ps(wt, _mm256_loadu2_m128(inA + f1 + q, inA + f0 + q)));
            b = _mm256_add_ps(b, _mm256_mul_ps(wt, _mm256_loadu2_m128(inB + f1 + q, inB + f0 + q)));
        }
        _mm256_storeu_ps(outA + 8 * p, a);
        _mm256_storeu_ps(outB + 8 * p, b);
    }
    _mm256_zeroupper();
}

// Takes the widest loop allowed and completes odd rows. With 5 target pixels the AVX loop writes 0
// to 3 and the SSE2 loop is asked for the range [4, 5).
void filterRow(const Kernel& k, int limit, const float* in, float* out, int count)
{
    if (cpu::useAvx()) {
        filterRowAVX(k, limit, in, out, count);
        if (count % 2)
            filterRowSSE2(k, limit, in, out, count - 1, count);
        return;
    }
    filterRowSSE2(k, limit, in, out, 0, count);
}

// One target row from the reduced rows of its nonzero taps (`rows[t]`, weight `w[t]`, in tap
// order): each value is summed from zero over them in order; alpha is then clamped to [0, 1] (a
// NaN stays).
void verticalRowSSE2(const float* w, const float* const* rows, int n, float* out, std::size_t k, std::size_t floats)
{
    // k is the float index to start from and floats the one to stop at. Both must be multiples of
    // 4, as the last loop steps by whole pixels.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    auto clampAlpha = [&](__m128 v) {
        // The operand order carries the NaN: these min and max instructions return their second
        // operand when either one is NaN. With the operands swapped, a NaN alpha would become 0.
        const __m128 c = _mm_min_ps(one, _mm_max_ps(zero, v));
        return _mm_or_ps(_mm_and_ps(alphaLane, c), _mm_andnot_ps(alphaLane, v));
    };
    for (; k + 16 <= floats; k += 16) {
        __m128 a0 = zero, a1 = zero, a2 = zero, a3 = zero;
        for (int t = 0; t < n; ++t) {
            const __m128 wt = _mm_set1_ps(w[t]);
            const float* in = rows[t] + k;
            a0 = _mm_add_ps(a0, _mm_mul_ps(wt, _mm_loadu_ps(in)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(wt, _mm_loadu_ps(in + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(wt, _mm_loadu_ps(in + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(wt, _mm_loadu_ps(in + 12)));
        }
        _mm_storeu_ps(out + k, clampAlpha(a0));
        _mm_storeu_ps(out + k + 4, clampAlpha(a1));
        _mm_storeu_ps(out + k + 8, clampAlpha(a2));
        _mm_storeu_ps(out + k + 12, clampAlpha(a3));
    }
    for (; k < floats; k += 4) {
        __m128 a = zero;
        for (int t = 0; t < n; ++t)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(w[t]), _mm_loadu_ps(rows[t] + k)));
        _mm_storeu_ps(out + k, clampAlpha(a));
    }
}

// The same, eight floats (two pixels) a vector; returns how far it got.
__attribute__((target("avx"))) std::size_t verticalRowAVX(const float* w, const float* const* rows, int n, float* out, std::size_t floats)
{
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 alphaLanes = _mm256_castsi256_ps(_mm256_set_epi32(-1, 0, 0, 0, -1, 0, 0, 0));
    // Advances by 32 floats, which is 8 pixels. A row of 100 pixels has 400 floats, so this
    // returns 384 and verticalRowSSE2 writes the last 16.
    std::size_t k = 0;
    for (; k + 32 <= floats; k += 32) {
        __m256 a[4] = {zero, zero, zero, zero};
        for (int t = 0; t < n; ++t) {
            const __m256 wt = _mm256_set1_ps(w[t]);
            const float* in = rows[t] + k;
            a[0] = _mm256_add_ps(a[0], _mm256_mul_ps(wt, _mm256_loadu_ps(in)));
            a[1] = _mm256_add_ps(a[1], _mm256_mul_ps(wt, _mm256_loadu_ps(in + 8)));
            a[2] = _mm256_add_ps(a[2], _mm256_mul_ps(wt, _mm256_loadu_ps(in + 16)));
            a[3] = _mm256_add_ps(a[3], _mm256_mul_ps(wt, _mm256_loadu_ps(in + 24)));
        }
        for (int j = 0; j < 4; ++j) {
            const __m256 c = _mm256_min_ps(one, _mm256_max_ps(zero, a[j]));
            _mm256_storeu_ps(out + k + 8 * static_cast<std::size_t>(j), _mm256_or_ps(_mm256_and_ps(alphaLanes, c), _mm256_andnot_ps(alphaLanes, a[j])));
        }
    }
    _mm256_zeroupper();
    return k;
}

void verticalRow(const float* w, const float* const* rows, int n, float* out, std::size_t floats)
{
    const std::size_t done = cpu::useAvx() ? verticalRowAVX(w, rows, n, out, floats) : 0;
    verticalRowSSE2(w, rows, n, out, done, floats);
}

// Target row `j` of `kernel` with source row r at `row(r)`; zero weights are left out.
template <class Row>
void verticalRowOf(const Kernel& kernel, std::size_t j, int limit, Row row, float* out, std::size_t floats)
{
    // The lists stay on the stack for reductions down to about a tenth; steeper ones use the heap.
    constexpr int maximumTaps = 64;
    const float* w = &kernel.weights[j * static_cast<std::size_t>(kernel.taps)];
    const int first = kernel.first[j];
    float weights[maximumTaps];
    const float* rows[maximumTaps];
    std::vector<float> moreWeights;
    std::vector<const float*> moreRows;
    float* wp = weights;
    const float** rp = rows;
    if (limit > maximumTaps) {
        moreWeights.resize(static_cast<std::size_t>(limit));
        moreRows.resize(static_cast<std::size_t>(limit));
        wp = moreWeights.data();
        rp = moreRows.data();
    }
    int n = 0;
    // Packing keeps the tap order, on which the exact bits of the sum depend. Rows of zero weight
    // are not read, so a NaN or infinity in them cannot reach this target row.
    for (int t = 0; t < limit; ++t)
        if (w[t] != 0.0f) {
            wp[n] = w[t];
            rp[n++] = row(first + t);
        }
    verticalRow(wp, rp, n, out, floats);
}

} // namespace

// The kernels come before the row store, so bad sizes throw before it is allocated. It takes 16
// bytes for each of target width × source height pixels: 4000 × 3000 → 400 × 300 needs 19.2 MB,
// against 192 MB for the full picture.
Downscaler::Downscaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight)
    : sw_(sourceWidth), sh_(sourceHeight), tw_(targetWidth), th_(targetHeight),
      horizontal_(cachedKernel(sourceWidth, targetWidth)), vertical_(cachedKernel(sourceHeight, targetHeight)),
      rows_(new float[static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(sourceHeight) * 4])
{
}

// Touches only row y's part of the store, which is what lets threads give different rows at once.
// y must lie in [0, source height).
void Downscaler::setRow(int y, const float* rgba)
{
    filterRow(*horizontal_, std::min(horizontal_->taps, sw_), rgba, &rows_[static_cast<std::size_t>(y) * static_cast<std::size_t>(tw_) * 4], tw_);
}

// The vertical pass. A target row reads stored rows up to the end of its window, and a source row
// that was not given would be read uninitialised.
Image Downscaler::finish()
{
    Image result(tw_, th_);
    const int taps = vertical_->taps;
    const int limit = std::min(taps, sh_);
    const std::size_t stride = static_cast<std::size_t>(tw_) * 4;
    const float* rows = rows_.get();
    parallelForRanges(static_cast<std::size_t>(th_), [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j)
            verticalRowOf(*vertical_, j, limit, [&](int r) { return rows + static_cast<std::size_t>(r) * stride; },
                          result.row(static_cast<int>(j)), stride);
    }, 8);
    // Frees the narrowed rows before returning, so neither setRow nor a second finish may follow.
    rows_.reset();
    return result;
}

OrderedDownscaler::OrderedDownscaler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int band)
    : sw_(sourceWidth), sh_(sourceHeight), tw_(targetWidth), th_(targetHeight), band_(std::max(1, band)),
      horizontal_(cachedKernel(sourceWidth, targetWidth)), vertical_(cachedKernel(sourceHeight, targetHeight))
{
    // Rows still wanted after a flush reach back at most taps − 1 rows; a band comes on top.
    capacity_ = std::min(sh_, vertical_->taps + band_);
    // With 24 vertical taps and a band of 16 the ring has 40 slots. After flush(100) the oldest
    // row still wanted is 77 and the newest allowed is 115: 39 rows, each in its own slot.
    ring_.reset(new float[static_cast<std::size_t>(tw_) * 4 * static_cast<std::size_t>(capacity_)]);
}

void OrderedDownscaler::setRow(int y, const float* rgba)
{
    // A row before the band may already have been used, and one past it could land in a slot whose
    // old row is still wanted, so both throw before the ring is touched.
    if (y < flushed_ || y >= flushed_ + band_ || y >= sh_)
        throw std::out_of_range("source row outside the current band");
    const std::size_t slot = static_cast<std::size_t>(y % capacity_);
    filterRow(*horizontal_, std::min(horizontal_->taps, sw_), rgba, &ring_[slot * static_cast<std::size_t>(tw_) * 4], tw_);
}

void OrderedDownscaler::setRows(int y, const float* first, const float* second)
{
    if (y < flushed_ || y + 1 >= flushed_ + band_ || y + 1 >= sh_)
        throw std::out_of_range("source row outside the current band");
    if (!cpu::useAvx()) {
        setRow(y, first);
        setRow(y + 1, second);
        return;
    }
    const int limit = std::min(horizontal_->taps, sw_);
    const std::size_t stride = static_cast<std::size_t>(tw_) * 4;
    // The two slots need not be neighbours: with 40 slots, rows 39 and 40 go to slots 39 and 0.
    float* outA = &ring_[static_cast<std::size_t>(y % capacity_) * stride];
    float* outB = &ring_[static_cast<std::size_t>((y + 1) % capacity_) * stride];
    filterTwoRowsAVX(*horizontal_, limit, first, second, outA, outB, tw_);
    if (tw_ % 2) {
        filterRowSSE2(*horizontal_, limit, first, outA, tw_ - 1, tw_);
        filterRowSSE2(*horizontal_, limit, second, outB, tw_ - 1, tw_);
    }
}

// Moves the band on and emits the target rows that have become ready. It reads the ring and
// changes flushed_ and nextTarget_ without a lock, so no setRow may run at the same time. One call
// may advance by at most band rows, and the call that reaches the source height releases the
// remaining target rows.
void OrderedDownscaler::flush(int rowsGiven, const Output& output)
{
    rowsGiven = std::min(rowsGiven, sh_);
    if (rowsGiven < flushed_ || rowsGiven > flushed_ + band_)
        throw std::out_of_range("rows given out of order");
    flushed_ = rowsGiven;
    const int taps = vertical_->taps;
    const int limit = std::min(taps, sh_);
    // Target rows whose last source row is in; `first` grows with the row, so they form a run.
    int end = nextTarget_;
    // With first = 390 and 24 taps a target row waits for rowsGiven = 414, when source rows 390 to
    // 413 are in.
    while (end < th_ && vertical_->first[static_cast<std::size_t>(end)] + limit <= rowsGiven)
        ++end;
    if (end == nextTarget_)
        return;
    const std::size_t stride = static_cast<std::size_t>(tw_) * 4;
    auto make = [&](std::size_t begin, std::size_t stop) {
        // One buffer per range, overwritten by the next row, so output must use or copy the values
        // before it returns.
        std::vector<float> row(stride);
        for (std::size_t j = begin; j < stop; ++j) {
            verticalRowOf(*vertical_, j, limit, [&](int r) { return &ring_[static_cast<std::size_t>(r % capacity_) * stride]; },
                          row.data(), stride);
            output(static_cast<int>(j), row.data());
        }
    };
    const auto count = static_cast<std::size_t>(end - nextTarget_);
    const std::size_t begin = static_cast<std::size_t>(nextTarget_);
    // Estimates the work in multiply-adds against 2^21 = 2097152. Sixteen rows of 400 pixels with
    // 24 taps make 16 · 1600 · 24 = 614400 and stay on this thread; at 2000 pixels they make
    // 3072000 and go to the pool.
    if (count * stride * static_cast<std::size_t>(limit) < (std::size_t(1) << 21))
        make(begin, begin + count); // little work: a hand-off to the pool would cost more
    else
        parallelForRanges(count, [&](std::size_t b, std::size_t e) { make(begin + b, begin + e); }, 4);
    nextTarget_ = end;
}

// Narrows the source rows on the pool, then lets finish do the vertical pass once they are in. The
// result's origin is (0, 0), whatever the source's was.
Image downscale(const Image& source, int width, int height)
{
    Downscaler scaler(source.width(), source.height(), width, height);
    parallelForRanges(static_cast<std::size_t>(source.height()), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y)
            scaler.setRow(static_cast<int>(y), source.row(static_cast<int>(y)));
    }, 16);
    Image result = scaler.finish();
    result.setOrigin(0, 0);
    return result;
}

// 6000 × 4000 into 1024 gives 1024 × 683, as 4000 · 0.17067 = 682.67. 10000 × 3 into 100 would
// round to a height of 0 and gets 1 instead. A maxPixel below 1 means no limit. The inputs come by
// value, so the outputs may be the same variables.
void fitSize(int width, int height, int maxPixel, int& outWidth, int& outHeight)
{
    const int longEdge = std::max(width, height);
    if (maxPixel < 1 || longEdge <= maxPixel) {
        outWidth = width;
        outHeight = height;
        return;
    }
    const double scale = static_cast<double>(maxPixel) / longEdge;
    if (width >= height) {
        outWidth = maxPixel;
        outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
    } else {
        outHeight = maxPixel;
        outWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    }
}

// Copies each source pixel to its place in the turned picture; orientations 5 to 8 exchange the
// sides. For orientation 6 a 4 × 3 source becomes 3 × 4, with pixel (0, 0) going to (2, 0) and (3,
// 0) to (2, 3), a quarter turn clockwise.
Image oriented(const Image& source, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return source;
    const int w = source.width(), h = source.height();
    const bool swap = orientation >= 5;
    Image out(swap ? h : w, swap ? w : h);
    const int ow = out.width();
    // Source rows can be handled in parallel because, within one orientation, no two source pixels
    // share a destination.
    parallelForRanges(static_cast<std::size_t>(h), [&](std::size_t b, std::size_t e) {
        for (std::size_t yy = b; yy < e; ++yy) {
            const int y = static_cast<int>(yy);
            const float* s = source.row(y);
            for (int x = 0; x < w; ++x, s += 4) {
                int dx = x, dy = y;
                switch (orientation) {
                case 2: dx = w - 1 - x; break;
                case 3: dx = w - 1 - x; dy = h - 1 - y; break;
                case 4: dy = h - 1 - y; break;
                case 5: dx = y; dy = x; break;
                case 6: dx = h - 1 - y; dy = x; break;
                case 7: dx = h - 1 - y; dy = w - 1 - x; break;
                case 8: dx = y; dy = w - 1 - x; break;
                default: break;
                }
                std::memcpy(out.data() + (static_cast<std::size_t>(dy) * static_cast<std::size_t>(ow) + static_cast<std::size_t>(dx)) * 4, s, 4 * sizeof(float));
            }
        }
    }, 16);
    return out;
}

} // namespace kestrune::imagescale
