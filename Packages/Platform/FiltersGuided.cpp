// Area-averaging resampling and the guided filter.
#include "Platform/Filters.hpp"
#include "Platform/FiltersInternal.hpp"
#include "Platform/ColorSpace.hpp"
#include "Platform/Cpu.hpp"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <memory>

namespace kestrune::filters {

using namespace detail;

namespace {

// For each output index o, the source pixels and weights of the interval
// [start + o·step, start + (o + 1)·step) in source pixel units, clamped to 0...size − 1 (so an
// interval beyond the source repeats its edge pixels); weights sum to 1.
struct AreaTable {
    std::vector<std::size_t> offsets; // into index/weight, one more than outputs
    std::vector<int> index;
    std::vector<float> weight;
};

AreaTable areaTable(int outputs, double start, double step, int size)
{
    AreaTable t;
    t.offsets.reserve(static_cast<std::size_t>(outputs) + 1);
    t.offsets.push_back(0);
    for (int o = 0; o < outputs; ++o) {
        const double a = start + o * step;
        const double b = a + step;
        const auto first = static_cast<long long>(std::floor(a));
        const auto last = static_cast<long long>(std::ceil(b)) - 1;
        for (long long k = first; k <= last; ++k) {
            const double cover = std::min(b, static_cast<double>(k + 1)) - std::max(a, static_cast<double>(k));
            if (cover <= 0.0)
                continue;
            t.index.push_back(static_cast<int>(std::clamp<long long>(k, 0, size - 1)));
            t.weight.push_back(static_cast<float>(cover / step));
        }
        t.offsets.push_back(t.index.size());
    }
    return t;
}

// Area resample of a plane of C floats per pixel: output column o covers source columns
// [startX + o·stepX, ...), output memory row o covers source memory rows [startRow + o·stepRow, ...).
// `sourceRow(y, scratch)` gives source memory row y (from the picture, or made in `scratch`).
template <int C, class SourceRow>
void areaResampleInto(const SourceRow& sourceRow, int srcW, int srcH, float* out, int ow, int oh, double startX,
                      double stepX, double startRow, double stepRow)
{
    const AreaTable cols = areaTable(ow, startX, stepX, srcW);
    const AreaTable rows = areaTable(oh, startRow, stepRow, srcH);
    const std::size_t wideFloats = static_cast<std::size_t>(ow) * C;
    // Horizontal pass over every source row, then the vertical pass into the result.
    Scratch wide(wideFloats * static_cast<std::size_t>(srcH));
    parallelForRanges(
        static_cast<std::size_t>(srcH),
        [&](std::size_t begin, std::size_t end) {
            std::vector<float> scratch;
            for (std::size_t y = begin; y < end; ++y) {
                const float* src = sourceRow(static_cast<int>(y), scratch);
                float* dst = wide.data() + y * wideFloats;
                for (int o = 0; o < ow; ++o) {
                    float acc[C];
                    for (int c = 0; c < C; ++c)
                        acc[c] = 0;
                    for (std::size_t k = cols.offsets[static_cast<std::size_t>(o)];
                         k < cols.offsets[static_cast<std::size_t>(o) + 1]; ++k) {
                        const float* p = src + C * cols.index[k];
                        const float wgt = cols.weight[k];
                        for (int c = 0; c < C; ++c)
                            acc[c] += p[c] * wgt;
                    }
                    for (int c = 0; c < C; ++c)
                        dst[C * o + c] = acc[c];
                }
            }
        },
        4);
    eachRow(oh, [&](int o) {
        float* dst = out + static_cast<std::size_t>(o) * wideFloats;
        std::fill(dst, dst + wideFloats, 0.0f);
        for (std::size_t k = rows.offsets[static_cast<std::size_t>(o)]; k < rows.offsets[static_cast<std::size_t>(o) + 1]; ++k) {
            const float* src = wide.data() + static_cast<std::size_t>(rows.index[k]) * wideFloats;
            const float wgt = rows.weight[k];
            for (std::size_t i = 0; i < wideFloats; ++i)
                dst[i] += src[i] * wgt;
        }
    });
}

Image areaResample(const Image& image, const IntRect& outExtent, double startX, double stepX, double startRow,
                   double stepRow)
{
    Image out(outExtent.width, outExtent.height, outExtent.x, outExtent.y);
    if (out.isEmpty() || image.isEmpty())
        return out;
    areaResampleInto<4>([&](int y, std::vector<float>&) { return image.row(y); }, image.width(), image.height(),
                        out.data(), out.width(), out.height(), startX, stepX, startRow, stepRow);
    return out;
}

// The extent and source mapping of a reduction by `factor` of `e` (see `downsampled`).
struct Reduction {
    IntRect extent;
    double startX, startRow, step;
};
Reduction reductionOf(const IntRect& e, double factor)
{
    const int x0 = static_cast<int>(std::floor(e.x * factor));
    const int y0 = static_cast<int>(std::floor(e.y * factor));
    const int x1 = static_cast<int>(std::ceil(e.maxX() * factor));
    const int y1 = static_cast<int>(std::ceil(e.maxY() * factor));
    const double step = 1.0 / factor;
    return {{x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)}, x0 * step - e.x, e.maxY() - y1 * step, step};
}

} // namespace

Image resampled(const Image& image, int width, int height, int originX, int originY)
{
    if (width <= 0 || height <= 0 || image.isEmpty())
        return Image();
    return areaResample(image, {originX, originY, width, height}, 0.0, static_cast<double>(image.width()) / width, 0.0,
                        static_cast<double>(image.height()) / height);
}

Image downsampled(const Image& image, double factor)
{
    if (!(factor < 1.0) || !(factor > 0.0) || image.isEmpty())
        return image;
    const Reduction r = reductionOf(image.extent(), factor);
    return areaResample(image, r.extent, r.startX, r.step, r.startRow, r.step);
}

Image downsampledPlane(const float* plane, const IntRect& extent, double factor, IntRect& result)
{
    if (!(factor < 1.0) || !(factor > 0.0) || extent.width <= 0 || extent.height <= 0) {
        result = extent;
        const std::size_t n = static_cast<std::size_t>(std::max(0, extent.width)) * std::max(0, extent.height);
        Image copy(static_cast<int>(std::max<std::size_t>(1, (n + 3) / 4)), 1);
        std::copy(plane, plane + n, copy.data());
        return copy;
    }
    const Reduction r = reductionOf(extent, factor);
    result = r.extent;
    Image out(static_cast<int>(std::max<std::size_t>(1, (static_cast<std::size_t>(r.extent.width) * r.extent.height + 3) / 4)), 1);
    const int w = extent.width;
    areaResampleInto<1>([&](int y, std::vector<float>&) { return plane + static_cast<std::size_t>(y) * w; }, w,
                        extent.height, out.data(), r.extent.width, r.extent.height, r.startX, r.step, r.startRow,
                        r.step);
    return out;
}

// `EncodeTable::operator()` for two pixels at a time (the colour lanes; alpha copied), with the
// same arithmetic: the node index is the float's bits shifted right by 15 less 111 × 256 (the
// octave and the top 8 mantissa bits), the fraction the lower 15 mantissa bits as a float times
// 2^−15. Lanes at or above 1, below 2^−16 or not numbers are done one by one by the scalar form.
// Returns the number of floats done (a multiple of 8).
__attribute__((target("avx2"))) std::size_t toneCurveAvx2(const EncodeTable& table, const float* in, float* out,
                                                         std::size_t n)
{
    const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 colourLanes = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 smallest = _mm256_set1_ps(1.0f / 65536.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i base = _mm256_set1_epi32(111 * 256);
    const __m256i fractionBits = _mm256_set1_epi32((1 << 15) - 1);
    const __m256 fractionUnit = _mm256_set1_ps(1.0f / (1u << 15));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(in + i);
        const __m256 a = _mm256_andnot_ps(signMask, v);
        const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(a, smallest, _CMP_GE_OQ), _mm256_cmp_ps(a, one, _CMP_LT_OQ));
        const __m256 tabled = _mm256_and_ps(inRange, colourLanes);
        const __m256i bits = _mm256_castps_si256(a);
        const __m256i index =
            _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(bits, 15), base), _mm256_castps_si256(tabled));
        const __m256 lo = _mm256_i32gather_ps(table.values, index, 4);
        const __m256 hi = _mm256_i32gather_ps(table.values + 1, index, 4);
        const __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(bits, fractionBits)), fractionUnit);
        const __m256 value = _mm256_or_ps(_mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), frac)),
                                          _mm256_and_ps(signMask, v));
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(v, value, tabled));
        const int missing = _mm256_movemask_ps(_mm256_andnot_ps(tabled, colourLanes));
        if (missing != 0)
            for (int k = 0; k < 8; ++k)
                if (missing & (1 << k))
                    out[i + k] = table(in[i + k]);
    }
    return i;
}

void toneCurveRow(const float* in, float* out, int pixels)
{
    const EncodeTable& table = encodeTable();
    const std::size_t n = 4 * static_cast<std::size_t>(std::max(0, pixels));
    if (table.same && cpu::useAvx2()) {
        const std::size_t done = toneCurveAvx2(table, in, out, n);
        in += done;
        out += done;
        pixels -= static_cast<int>(done / 4);
    }
    if (!table.same) {
        for (std::size_t i = 0; i < n; i += 4) {
            out[i] = colorspace::encodeSRGB(in[i]);
            out[i + 1] = colorspace::encodeSRGB(in[i + 1]);
            out[i + 2] = colorspace::encodeSRGB(in[i + 2]);
            out[i + 3] = in[i + 3];
        }
        return;
    }
    for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(std::max(0, pixels)); i += 4) {
        out[i] = table(in[i]);
        out[i + 1] = table(in[i + 1]);
        out[i + 2] = table(in[i + 2]);
        out[i + 3] = in[i + 3];
    }
}

Image resampledToneCurve(const Image& image, int width, int height)
{
    if (width <= 0 || height <= 0 || image.isEmpty())
        return Image();
    Image out(width, height);
    const int w = image.width();
    areaResampleInto<4>(
        [&](int y, std::vector<float>& scratch) {
            scratch.resize(4 * static_cast<std::size_t>(w));
            toneCurveRow(image.row(y), scratch.data(), w);
            return static_cast<const float*>(scratch.data());
        },
        w, image.height(), out.data(), width, height, 0.0, static_cast<double>(w) / width, 0.0,
        static_cast<double>(image.height()) / height);
    return out;
}

namespace {

// The guided filter's coefficients at the input's size: for each of `u` input channels (value of
// pixel i in channel k: `pv(i, k)`) a plane of (mean a_r, mean a_g, mean a_b, mean b) per pixel,
// from the guide `lowGuide` of the input's size.
__attribute__((target("avx2"))) inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
__attribute__((target("avx2"))) inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }

// The coefficients of one channel (the 13 box means packed four to a plane in p0...p3) for
// `count` pixels from pixel 0 of the given pointers, four pixels a register with AVX2: the
// arithmetic of the scalar loop in coefficientPlanes, in double, operation by operation (no fused
// multiply-add), so the same values. Returns the pixels done (a multiple of four).
__attribute__((target("avx2"))) int solveFourAtATime(const float* p0, const float* p1, const float* p2, const float* p3,
                                                    float* out, int count, double epsilon)
{
    const __m256d eps = _mm256_set1_pd(epsilon);
    int x = 0;
    for (; x + 4 <= count; x += 4) {
        __m256d v[16];
        const float* planes[4] = {p0, p1, p2, p3};
        for (int k = 0; k < 4; ++k) {
            const float* q = planes[k] + 4 * static_cast<std::size_t>(x);
            __m128 a = _mm_loadu_ps(q), b = _mm_loadu_ps(q + 4), c = _mm_loadu_ps(q + 8), d = _mm_loadu_ps(q + 12);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            v[4 * k] = _mm256_cvtps_pd(a);
            v[4 * k + 1] = _mm256_cvtps_pd(b);
            v[4 * k + 2] = _mm256_cvtps_pd(c);
            v[4 * k + 3] = _mm256_cvtps_pd(d);
        }
        const __m256d mr = v[0], mg = v[1], mb = v[2];
        const __m256d srr = _mm256_add_pd(sub(v[3], mul(mr, mr)), eps), srg = sub(v[4], mul(mr, mg)),
                      srb = sub(v[5], mul(mr, mb));
        const __m256d sgg = _mm256_add_pd(sub(v[6], mul(mg, mg)), eps), sgb = sub(v[7], mul(mg, mb)),
                      sbb = _mm256_add_pd(sub(v[8], mul(mb, mb)), eps);
        const __m256d c00 = sub(mul(sgg, sbb), mul(sgb, sgb)), c01 = sub(mul(srb, sgb), mul(srg, sbb)),
                      c02 = sub(mul(srg, sgb), mul(srb, sgg));
        const __m256d c11 = sub(mul(srr, sbb), mul(srb, srb)), c12 = sub(mul(srg, srb), mul(srr, sgb)),
                      c22 = sub(mul(srr, sgg), mul(srg, srg));
        const __m256d det = _mm256_add_pd(_mm256_add_pd(mul(srr, c00), mul(srg, c01)), mul(srb, c02));
        const __m256d zero = _mm256_setzero_pd();
        const __m256d invDet = _mm256_blendv_pd(_mm256_div_pd(_mm256_set1_pd(1.0), det), zero,
                                                _mm256_cmp_pd(det, zero, _CMP_EQ_OQ));
        const __m256d mp = v[9];
        const __m256d cr = sub(v[10], mul(mr, mp)), cg = sub(v[11], mul(mg, mp)), cb = sub(v[12], mul(mb, mp));
        const __m256d ar = mul(_mm256_add_pd(_mm256_add_pd(mul(c00, cr), mul(c01, cg)), mul(c02, cb)), invDet);
        const __m256d ag = mul(_mm256_add_pd(_mm256_add_pd(mul(c01, cr), mul(c11, cg)), mul(c12, cb)), invDet);
        const __m256d ab = mul(_mm256_add_pd(_mm256_add_pd(mul(c02, cr), mul(c12, cg)), mul(c22, cb)), invDet);
        const __m256d b = sub(sub(sub(mp, mul(ar, mr)), mul(ag, mg)), mul(ab, mb));
        __m128 o0 = _mm256_cvtpd_ps(ar), o1 = _mm256_cvtpd_ps(ag), o2 = _mm256_cvtpd_ps(ab), o3 = _mm256_cvtpd_ps(b);
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        float* o = out + 4 * static_cast<std::size_t>(x);
        _mm_storeu_ps(o, o0);
        _mm_storeu_ps(o + 4, o1);
        _mm_storeu_ps(o + 8, o2);
        _mm_storeu_ps(o + 12, o3);
    }
    return x;
}

// The two planes of box means that depend on the guide alone: I (3) with I_r² and the products
// I_r·I_g, I_r·I_b, I_g², I_g·I_b.
constexpr int guidePlanes = 2;

template <class PValue>
std::vector<Image> coefficientPlanes(const Image& lowGuide, int u, const PValue& pv, int radius, double epsilon,
                                     GuideMeans* means = nullptr)
{
    const int w = lowGuide.width();
    const int h = lowGuide.height();
    // Box means of I (3), I·Iᵀ (6) and, per unique channel, p and I·p (4): packed four to a plane.
    const int values = 9 + 4 * u;
    const int planes = (values + 3) / 4;
    const bool reuse = means && means->width == w && means->height == h && means->radius == radius &&
                       means->planes.size() == static_cast<std::size_t>(guidePlanes);
    const bool keep = means && !reuse;
    const int first = reuse ? guidePlanes : 0; // the first plane made here
    // Uninitialised buffers, first touched by the parallel loops below.
    std::vector<Image> stats;
    float* plane[16] = {};
    for (int k = 0; k < planes; ++k) {
        if (k < first) {
            plane[k] = means->planes[static_cast<std::size_t>(k)].data();
            continue;
        }
        stats.emplace_back(w, h);
        plane[k] = stats.back().data();
    }
    const auto at = [&plane](std::size_t pixel, int v) -> float& { return plane[v >> 2][4 * pixel + (v & 3)]; };
    // Each row of the planes made here is box-filtered along the row as soon as it is filled,
    // while it is still in the cache (the row passes of `boxInPlace`); the column passes follow.
    const std::size_t rowFloats = 4 * static_cast<std::size_t>(w);
    const auto boxRows = [&](float* const* rows, int count, std::size_t offset) {
        if (radius <= 0)
            return;
        thread_local std::vector<float> scratch;
        for (int k = 0; k < count; ++k)
            extendedBoxLine4(rows[k] + offset, w, radius, 0.0f, scratch);
    };
    eachRow(h, [&](int row) {
        const auto filled = [&] { boxRows(plane + first, planes - first, static_cast<std::size_t>(row) * rowFloats); };
        if (u == 1 && planes == 4) {
            // One channel: the values that depend on it as two registers of the same products (a
            // factor 1 where a value is taken as it stands, which changes nothing).
            const __m128 one = _mm_set1_ps(1.0f);
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(row) * w + x;
                const __m128 g = _mm_loadu_ps(lowGuide.data() + 4 * i);
                const float p = pv(i, 0);
                if (!reuse) {
                    const float* q = lowGuide.data() + 4 * i;
                    for (int v = 0; v < 3; ++v)
                        at(i, v) = q[v];
                    at(i, 3) = q[0] * q[0];
                    at(i, 4) = q[0] * q[1];
                    at(i, 5) = q[0] * q[2];
                    at(i, 6) = q[1] * q[1];
                    at(i, 7) = q[1] * q[2];
                }
                // (g2·g2, p, g0·p, g1·p) and (g2·p, 0, 0, 0).
                const __m128 g2 = _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 2, 2, 2));
                const __m128 left = _mm_move_ss(_mm_set1_ps(p), g2);
                const __m128 ones = _mm_unpacklo_ps(one, g); // (1, g0, 1, g1)
                const __m128 right = _mm_move_ss(_mm_shuffle_ps(ones, ones, _MM_SHUFFLE(3, 1, 0, 0)), g2);
                _mm_storeu_ps(plane[2] + 4 * i, _mm_mul_ps(left, right));
                _mm_storeu_ps(plane[3] + 4 * i, _mm_set_ss(_mm_cvtss_f32(g2) * p));
            }
            filled();
            return;
        }
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(row) * w + x;
            const float* g = lowGuide.data() + 4 * i;
            if (!reuse) {
                at(i, 0) = g[0];
                at(i, 1) = g[1];
                at(i, 2) = g[2];
                at(i, 3) = g[0] * g[0];
                at(i, 4) = g[0] * g[1];
                at(i, 5) = g[0] * g[2];
                at(i, 6) = g[1] * g[1];
                at(i, 7) = g[1] * g[2];
            }
            at(i, 8) = g[2] * g[2];
            for (int k = 0; k < u; ++k) {
                const float p = pv(i, k);
                at(i, 9 + 4 * k) = p;
                at(i, 10 + 4 * k) = g[0] * p;
                at(i, 11 + 4 * k) = g[1] * p;
                at(i, 12 + 4 * k) = g[2] * p;
            }
            for (int v = values; v < planes * 4; ++v)
                at(i, v) = 0.0f;
        }
        filled();
    });
    for (int k = first; k < planes && radius > 0; ++k)
        verticalBoxPasses(plane[k], rowFloats, h, radius, 0.0f, 1);

    // Per unique channel the coefficients (a_r, a_g, a_b, b), then their box means.
    std::vector<Image> coeff;
    float* coeffPlane[4] = {};
    for (int k = 0; k < u; ++k) {
        coeff.emplace_back(w, h);
        coeffPlane[k] = coeff.back().data();
    }
    const double eps = epsilon;
    const bool fourAtATime = u == 1 && planes == 4 && cpu::useAvx2();
    eachRow(h, [&](int row) {
        int x = 0;
        if (fourAtATime) {
            const std::size_t first = 4 * static_cast<std::size_t>(row) * w;
            x = solveFourAtATime(plane[0] + first, plane[1] + first, plane[2] + first, plane[3] + first,
                                 coeffPlane[0] + first, w, eps);
        }
        for (; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(row) * w + x;
            const double mr = at(i, 0), mg = at(i, 1), mb = at(i, 2);
            const double srr = at(i, 3) - mr * mr + eps, srg = at(i, 4) - mr * mg, srb = at(i, 5) - mr * mb;
            const double sgg = at(i, 6) - mg * mg + eps, sgb = at(i, 7) - mg * mb, sbb = at(i, 8) - mb * mb + eps;
            // Inverse of the symmetric covariance by its adjugate.
            const double c00 = sgg * sbb - sgb * sgb, c01 = srb * sgb - srg * sbb, c02 = srg * sgb - srb * sgg;
            const double c11 = srr * sbb - srb * srb, c12 = srg * srb - srr * sgb, c22 = srr * sgg - srg * srg;
            const double det = srr * c00 + srg * c01 + srb * c02;
            const double invDet = det != 0.0 ? 1.0 / det : 0.0;
            for (int k = 0; k < u; ++k) {
                const double mp = at(i, 9 + 4 * k);
                const double cr = at(i, 10 + 4 * k) - mr * mp;
                const double cg = at(i, 11 + 4 * k) - mg * mp;
                const double cb = at(i, 12 + 4 * k) - mb * mp;
                const double ar = (c00 * cr + c01 * cg + c02 * cb) * invDet;
                const double ag = (c01 * cr + c11 * cg + c12 * cb) * invDet;
                const double ab = (c02 * cr + c12 * cg + c22 * cb) * invDet;
                float* out = coeffPlane[k] + 4 * i;
                out[0] = static_cast<float>(ar);
                out[1] = static_cast<float>(ag);
                out[2] = static_cast<float>(ab);
                out[3] = static_cast<float>(mp - ar * mr - ag * mg - ab * mb);
            }
        }
        boxRows(coeffPlane, u, static_cast<std::size_t>(row) * rowFloats);
    });
    if (keep) {
        means->planes.clear();
        for (int k = 0; k < guidePlanes; ++k)
            means->planes.push_back(std::move(stats[static_cast<std::size_t>(k)]));
        means->width = w;
        means->height = h;
        means->radius = radius;
    }
    stats.clear();
    for (int k = 0; k < u && radius > 0; ++k)
        verticalBoxPasses(coeffPlane[k], rowFloats, h, radius, 0.0f, 1);
    return coeff;
}

// The guided filter; with `reuse` (the guide itself) the result is written over the guide, each
// pixel after its guide value was read.
Image guided(const Image& input, const Image& guide, int radius, double epsilon, Image* reuse)
{
    if (input.isEmpty() || guide.isEmpty())
        return guide.isEmpty() ? Image() : input;
    const int w = input.width();
    const int h = input.height();
    const std::size_t n = input.pixelCount();
    const bool reduced = guide.width() != w || guide.height() != h;
    const Image small = reduced ? resampled(guide, w, h) : Image();
    const Image& lowGuide = reduced ? small : guide;

    // Channels of the input that are constant (they filter to themselves) or equal to an earlier
    // one are not filtered again.
    int sourceOf[4] = {0, 1, 2, 3};
    bool constant[4] = {false, false, false, false};
    std::vector<int> unique;
    const float* pixels = input.data();
    for (int c = 0; c < 4; ++c) {
        bool flat = true;
        for (std::size_t i = 1; i < n && flat; ++i)
            flat = pixels[4 * i + c] == pixels[c];
        if (flat) {
            constant[c] = true;
            continue;
        }
        for (int d : unique) {
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i)
                same = pixels[4 * i + c] == pixels[4 * i + d];
            if (same) {
                sourceOf[c] = d;
                break;
            }
        }
        if (sourceOf[c] == c)
            unique.push_back(c);
    }
    const int u = static_cast<int>(unique.size());
    int slotOf[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < u; ++k)
            if (unique[static_cast<std::size_t>(k)] == sourceOf[c])
                slotOf[c] = k;

    const auto pv = [&](std::size_t i, int k) { return pixels[4 * i + unique[static_cast<std::size_t>(k)]]; };
    const std::vector<Image> coeff = coefficientPlanes(lowGuide, u, pv, radius, epsilon);
    const float* coeffPlane[4] = {};
    for (int k = 0; k < u; ++k)
        coeffPlane[k] = coeff[static_cast<std::size_t>(k)].data();

    // q = mean(a) · I + mean(b) on the full guide, the coefficients scaled up bilinearly.
    Image fresh;
    if (!reuse)
        fresh = Image(guide.width(), guide.height(), guide.extent().x, guide.extent().y);
    Image& out = reuse ? *reuse : fresh;
    const std::vector<BilinearTap> tx = bilinearTaps(guide.width(), w);
    const std::vector<BilinearTap> ty = bilinearTaps(guide.height(), h);
    eachRow(guide.height(), [&](int row) {
        const BilinearTap& vy = ty[static_cast<std::size_t>(row)];
        const float* g = guide.row(row);
        float* q = out.row(row);
        float values4[4][1];
        for (int x = 0; x < guide.width(); ++x) {
            const BilinearTap& vx = tx[static_cast<std::size_t>(x)];
            const std::size_t i00 = 4 * (static_cast<std::size_t>(vy.i0) * w + vx.i0);
            const std::size_t i01 = 4 * (static_cast<std::size_t>(vy.i0) * w + vx.i1);
            const std::size_t i10 = 4 * (static_cast<std::size_t>(vy.i1) * w + vx.i0);
            const std::size_t i11 = 4 * (static_cast<std::size_t>(vy.i1) * w + vx.i1);
            const float* gp = g + 4 * x;
            for (int k = 0; k < u; ++k) {
                const float* cf = coeffPlane[k];
                float a[4];
                for (int c = 0; c < 4; ++c) {
                    const float top = cf[i00 + c] + (cf[i01 + c] - cf[i00 + c]) * vx.f;
                    const float bottom = cf[i10 + c] + (cf[i11 + c] - cf[i10 + c]) * vx.f;
                    a[c] = top + (bottom - top) * vy.f;
                }
                values4[k][0] = a[0] * gp[0] + a[1] * gp[1] + a[2] * gp[2] + a[3];
            }
            for (int c = 0; c < 4; ++c)
                q[4 * x + c] = constant[c] ? pixels[c] : values4[slotOf[c]][0];
        }
    });
    return std::move(out);
}

} // namespace

namespace {

// The coefficients of one input plane, or none (with `constant` its value) for a flat plane;
// `means` keeps the guide's box means across inputs when given.
Image coefficientsOfPlane(const float* input, const Image& guide, int radius, double epsilon, float& constant,
                          GuideMeans* means)
{
    const std::size_t n = guide.pixelCount();
    constant = n > 0 ? input[0] : 0.0f;
    bool flat = true;
    for (std::size_t i = 1; i < n && flat; ++i)
        flat = input[i] == input[0];
    if (flat)
        return Image();
    const auto pv = [input](std::size_t i, int) { return input[i]; };
    return std::move(coefficientPlanes(guide, 1, pv, radius, epsilon, means)[0]);
}

} // namespace

Image guidedFilterCoefficients(const float* input, const Image& guide, int radius, double epsilon, float& constant)
{
    return coefficientsOfPlane(input, guide, radius, epsilon, constant, nullptr);
}

Image guidedFilterCoefficients(const float* input, const Image& guide, int radius, double epsilon, float& constant,
                               GuideMeans& means)
{
    return coefficientsOfPlane(input, guide, radius, epsilon, constant, &means);
}

Image guidedFilter(const Image& input, const Image& guide, int radius, double epsilon)
{
    return guided(input, guide, radius, epsilon, nullptr);
}

Image guidedFilter(const Image& input, Image&& guide, int radius, double epsilon)
{
    return guided(input, guide, radius, epsilon, &guide);
}

} // namespace kestrune::filters
