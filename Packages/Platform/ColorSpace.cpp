/*
 * Turns 8- and 16-bit RGBA pixels of an ICC profile into premultiplied linear sRGB floats, and
 * turns such floats back into encoded sRGB, Display P3 or linear output. A conversion is built
 * once per profile, either as curve tables plus a 3×3 matrix or as a pair of lcms2 transforms, and
 * is then shared through a small cache. Profiles that can't be used fall back to sRGB. Output
 * unpremultiplies, applies the P3 matrix if asked, clamps, encodes and rounds, four pixels at a
 * time with a single-pixel tail. The lookup tables are function-local statics, made on first use
 * and read-only afterwards.
 */
#include "Platform/ColorSpace.hpp"

#include "Platform/TransferCurve.hpp"

#include <emmintrin.h>
#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace kestrune {

namespace {

using Matrix3d = std::array<double, 9>;

// Row-major product a·b. Applied to a column vector, b acts first, so chains of conversions read
// from right to left.
Matrix3d multiply(const Matrix3d& a, const Matrix3d& b)
{
    Matrix3d r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

// Adjugate divided by the determinant. There is no check for a zero determinant, which would yield
// infinities or NaN, so m must be invertible; the callers pass matrices built from the fixed
// primaries below or from rgbToXYZ itself.
Matrix3d inverse(const Matrix3d& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// RGB → XYZ for primaries (x, y) and a white point (x, y), white mapping to Y = 1.
Matrix3d rgbToXYZ(const std::array<double, 6>& p, double wx, double wy)
{
    // Each primary starts as a column of XYZ at Y = 1. For sRGB red (0.640, 0.330) that is X =
    // 0.640 / 0.330 ≈ 1.939 and Z = 0.030 / 0.330 ≈ 0.091.
    Matrix3d m{};
    for (int c = 0; c < 3; ++c) {
        const double x = p[2 * c], y = p[2 * c + 1];
        m[c] = x / y;
        m[3 + c] = 1.0;
        m[6 + c] = (1 - x - y) / y;
    }
    // Solving m·s = W gives the luminance each primary needs for R = G = B = 1 to land on the
    // white point; scaling the columns by s then makes the Y row sum to 1.
    const Matrix3d inv = inverse(m);
    const double W[3] = {wx / wy, 1.0, (1 - wx - wy) / wy};
    double s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = inv[3 * i] * W[0] + inv[3 * i + 1] * W[1] + inv[3 * i + 2] * W[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[3 * r + c] *= s[c];
    return m;
}

// Chromaticities are stored as x, y pairs in the order red, green, blue, which rgbToXYZ and the
// profile builders index directly.
constexpr std::array<double, 6> kSRGBPrimaries{0.640, 0.330, 0.300, 0.600, 0.150, 0.060};
constexpr std::array<double, 6> kP3Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
constexpr std::array<double, 6> kAdobePrimaries{0.640, 0.330, 0.210, 0.710, 0.150, 0.060};
constexpr double kD65x = 0.3127, kD65y = 0.3290;

// The matrix arithmetic stays in double and is narrowed only here, so rounding to float happens
// once per entry.
Matrix3 toFloat(const Matrix3d& m)
{
    Matrix3 r{};
    for (int i = 0; i < 9; ++i)
        r[i] = static_cast<float>(m[i]);
    return r;
}

// D50 (the ICC connection space) → D65, Bradford.
constexpr Matrix3d kBradfordD50ToD65{0.9555766, -0.0230393, 0.0631636, -0.0282895, 1.0099416,
                                     0.0210077, 0.0122982, -0.0204830, 1.3299098};

struct LcmsQuiet {
    LcmsQuiet() { cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {}); }
};
// The handler belongs to lcms2's default context, so it applies to the whole process. The
// function-local static installs it once, even when several threads arrive together; call this
// before any lcms2 work that may report errors.
void quietLcms()
{
    static LcmsQuiet quiet;
}

// Takes ownership of the profile and closes it, so the handle must not be used after the call.
std::vector<std::uint8_t> saveProfile(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size needed; the second call writes into a vector
    // of exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The caller owns the returned curve. buildProfile releases it when the curve is passed there.
cmsToneCurve* srgbCurve()
{
    // Order for lcms2's parametric type 4: g, a, b, c, d, meaning (a·x + b)^g from d upwards and
    // c·x below it.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// cmsWriteTag stores its own copy, so the text object is freed here, and the profile still belongs
// to the caller.
void setDescription(cmsHPROFILE profile, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

// Takes ownership of the curve and frees it, so pass a freshly built one. The same curve serves
// all three channels, and the white point is D65 for each set of primaries.
std::vector<std::uint8_t> buildProfile(const std::array<double, 6>& p, cmsToneCurve* curve, const char* name)
{
    quietLcms();
    cmsCIExyY white{kD65x, kD65y, 1.0};
    cmsCIExyYTRIPLE primaries{{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // cmsCreateRGBProfile has copied the curve into the profile by now, so freeing it does not
    // affect the tags.
    cmsFreeToneCurve(curve);
    setDescription(profile, name);
    return saveProfile(profile);
}

// The caller must close the returned handle: iccProfile does so through saveProfile,
// ProfileConversion::build directly.
cmsHPROFILE linearSRGBProfile()
{
    cmsCIExyY white{kD65x, kD65y, 1.0};
    const auto& p = kSRGBPrimaries;
    cmsCIExyYTRIPLE primaries{{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return profile;
}

// Linear → sRGB-encoded through a table indexed by the float's exponent and top mantissa bits,
// interpolated linearly inside each step: 16 octaves below 1, 256 steps each.
constexpr int kOctaves = 16;
// kSteps must equal 1 << kStepBits: the table is filled by kSteps but indexed by the top kStepBits
// mantissa bits.
constexpr int kSteps = 256;
constexpr int kStepBits = 8;

// Entry i holds the encoded value of (1 + step/256) · 2^(octave − 16). Entry 3968 is octave 15,
// step 128, so x = 1.5 · 2^−1 = 0.75. The one extra entry at the end is x = 1, which lets the last
// step interpolate towards its upper neighbour without a bounds check.
struct EncodeTable {
    std::array<float, kOctaves * kSteps + 1> values{};
    EncodeTable()
    {
        for (int i = 0; i <= kOctaves * kSteps; ++i) {
            const int octave = i / kSteps, step = i % kSteps;
            const double x = std::ldexp(1.0 + static_cast<double>(step) / kSteps, octave - kOctaves);
            const double v = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            values[static_cast<std::size_t>(i)] = static_cast<float>(v);
        }
    }
};

const EncodeTable& encodeTable()
{
    static const EncodeTable table;
    return table;
}

inline float encodeFast(const EncodeTable& table, float a)
{
    // a ≥ 0 and a < 1 here.
    if (a < 1.0f / 65536.0f)
        return a * 12.92f;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(a);
    const int exponent = static_cast<int>(bits >> 23) - 127; // -16 … -1
    const std::uint32_t mantissa = bits & 0x7FFFFFu;
    const std::size_t index = static_cast<std::size_t>((exponent + kOctaves) * kSteps) + (mantissa >> (23 - kStepBits));
    // The low 15 mantissa bits give the position inside the step, scaled to [0, 1).
    const float frac = static_cast<float>(mantissa & ((1u << (23 - kStepBits)) - 1)) * (1.0f / (1u << (23 - kStepBits)));
    const float lo = table.values[index];
    return lo + (table.values[index + 1] - lo) * frac;
}

// One linear value for each possible 8-bit and 16-bit sRGB code. build copies these into sRGB
// conversions and compares profile curves against t8 to recognise the sRGB curve.
struct DecodeTables {
    std::vector<float> t8, t16;
    DecodeTables() : t8(256), t16(65536)
    {
        for (int i = 0; i < 256; ++i)
            t8[static_cast<std::size_t>(i)] = static_cast<float>(transferDecode(i / 255.0));
        for (int i = 0; i < 65536; ++i)
            t16[static_cast<std::size_t>(i)] = static_cast<float>(transferDecode(i / 65535.0));
    }
    static double transferDecode(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }
};

const DecodeTables& decodeTables()
{
    static const DecodeTables tables;
    return tables;
}

// The comparison is written as v > 0 rather than v <= 0 because a NaN fails it and so falls
// through to 0.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN → 0

} // namespace

namespace colorspace {

// The first call builds all three profiles, whichever space is asked for. The returned references
// stay valid for the rest of the program.
const std::vector<std::uint8_t>& iccProfile(ColorSpace space)
{
    static const std::vector<std::uint8_t> srgb = [] {
        quietLcms();
        cmsHPROFILE p = cmsCreate_sRGBProfile();
        setDescription(p, "sRGB IEC61966-2.1");
        return saveProfile(p);
    }();
    static const std::vector<std::uint8_t> p3 = buildProfile(kP3Primaries, srgbCurve(), "Display P3");
    static const std::vector<std::uint8_t> linear = [] {
        quietLcms();
        cmsHPROFILE p = linearSRGBProfile();
        setDescription(p, "Linear sRGB");
        return saveProfile(p);
    }();
    switch (space) {
    case ColorSpace::displayP3:
        return p3;
    case ColorSpace::extendedLinearSRGB:
        return linear;
    case ColorSpace::sRGB:
        break;
    }
    // sRGB leaves the switch by its break and shares this return with values outside the
    // enumeration.
    return srgb;
}

const std::vector<std::uint8_t>& adobeRGBProfile()
{
    // The exponent is 563 / 256 = 2.19921875, not a rounded 2.2. buildProfile frees the curve made
    // here.
    static const std::vector<std::uint8_t> adobe = buildProfile(kAdobePrimaries, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
    return adobe;
}

// P3 to XYZ, then XYZ to linear sRGB. Both spaces share the D65 white, so no chromatic adaptation
// is needed and white stays at (1, 1, 1) up to rounding.
const Matrix3& displayP3ToSRGB()
{
    static const Matrix3 m = toFloat(multiply(inverse(rgbToXYZ(kSRGBPrimaries, kD65x, kD65y)), rgbToXYZ(kP3Primaries, kD65x, kD65y)));
    return m;
}

const Matrix3& srgbToDisplayP3()
{
    static const Matrix3 m = toFloat(multiply(inverse(rgbToXYZ(kP3Primaries, kD65x, kD65y)), rgbToXYZ(kSRGBPrimaries, kD65x, kD65y)));
    return m;
}

// Negative values are encoded by magnitude and given their sign back, so the table curve is
// mirrored around zero. The negated test sends NaN, as well as magnitudes of 1 and above, to the
// transfer function, because encodeFast only accepts values in [0, 1).
float encodeSRGB(float linear)
{
    const float a = std::fabs(linear);
    if (!(a < 1.0f))
        return transfer::linearToSrgb(linear);
    return std::copysign(encodeFast(encodeTable(), a), linear);
}

float decodeSRGB(float encoded) { return transfer::srgbToLinear(encoded); }

} // namespace colorspace

// MARK: - ProfileConversion

ProfileConversion::~ProfileConversion()
{
    // curves_ points at tone curves owned by this profile, so it has to stay open for as long as
    // the conversion may still build its 16-bit tables.
    if (profile_)
        cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
    if (lcms8_)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(lcms8_));
    if (lcms_)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(lcms_));
}

std::shared_ptr<const ProfileConversion> ProfileConversion::forSpace(ColorSpace space)
{
    // Both conversions are made on the first call and kept for good, so they don't depend on
    // staying in make's cache. Any space other than Display P3 gets the untagged sRGB conversion.
    static const auto srgb = make({});
    static const auto p3 = make(colorspace::iccProfile(ColorSpace::displayP3));
    return space == ColorSpace::displayP3 ? p3 : srgb;
}

// Conversions are immutable once made, so each decoded file of a profile seen lately shares one
// (an untagged file would otherwise copy the sRGB tables, 768 KiB, every time).
std::shared_ptr<const ProfileConversion> ProfileConversion::make(std::span<const std::uint8_t> icc)
{
    // An empty profile means untagged data, which has its own permanent instance and neither takes
    // the lock nor uses a cache slot.
    if (icc.empty()) {
        static const std::shared_ptr<const ProfileConversion> untagged = [] {
            auto c = build({});
            c->makeColumns8();
            return c;
        }();
        return untagged;
    }
    struct Entry {
        std::vector<std::uint8_t> icc;
        std::shared_ptr<const ProfileConversion> conversion;
    };
    // Guards recent, which is ordered from most to least recently used. It is held for lookup and
    // insertion but not while a profile is being built, so a slow build does not hold up other
    // threads.
    static std::mutex mutex;
    static std::vector<Entry> recent;
    constexpr std::size_t capacity = 8;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < recent.size(); ++i)
            if (std::equal(icc.begin(), icc.end(), recent[i].icc.begin(), recent[i].icc.end())) {
                // Moves the hit to the front and keeps the order of the rest: a hit at index 2
                // turns A B C D into C A B D.
                std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i), recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return recent.front().conversion;
            }
    }
    auto made = build(icc);
    // The column tables must be filled before the pointer becomes const and shared, since
    // toLinear8 reads them without a lock.
    made->makeColumns8();
    std::shared_ptr<const ProfileConversion> conversion = std::move(made);
    // Each entry keeps a copy of its profile bytes as the key. Leaving out profiles above 1 MiB
    // limits those keys to 8 MiB in total.
    if (icc.size() <= (std::size_t(1) << 20)) {
        std::lock_guard lock(mutex);
        recent.insert(recent.begin(), Entry{std::vector<std::uint8_t>(icc.begin(), icc.end()), conversion});
        // Eviction only drops the cache's reference; files still holding the conversion keep it
        // alive.
        if (recent.size() > capacity)
            recent.pop_back();
    }
    return conversion;
}

// Multiplies each matrix column by every 8-bit decoded value in advance, so converting a pixel
// needs three loads and two additions instead of nine products. Must run after build has settled
// table8_ and matrix_, because later changes to them would not reach the columns.
void ProfileConversion::makeColumns8()
{
    // lcms2 conversions have no table8_ to read; an empty columns8_ later tells toLinearStreaming
    // to take the general path.
    if (lcms8_)
        return;
    columns8_.assign(3 * 256, Quad{});
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < 256; ++i) {
            const float v = table8_[c][i];
            Quad& q = columns8_[c * 256 + i];
            // Only lanes 0 to 2 are written. Lane 3 stays zero and is replaced by alpha in
            // toLinear8.
            for (std::size_t row = 0; row < 3; ++row)
                q.v[row] = identityMatrix_ ? (row == c ? v : 0.0f) : matrix_[row * 3 + c] * v;
        }
    alpha8_.resize(256);
    for (int i = 0; i < 256; ++i) {
        const float a = static_cast<float>(i) * (1.0f / 255.0f);
        // Alpha fills all four lanes, so one load serves both as the multiplier for the colours
        // and as the value of the last lane.
        alpha8_[static_cast<std::size_t>(i)] = Quad{{a, a, a, a}};
    }
}

// Never returns null: input that is missing, out of the size limits, not RGB or not convertible
// yields the sRGB conversion. A matrix-and-curve profile becomes tables and a matrix, and other
// RGB profiles become lcms2 transforms.
std::shared_ptr<ProfileConversion> ProfileConversion::build(std::span<const std::uint8_t> icc)
{
    quietLcms();
    auto conversion = std::shared_ptr<ProfileConversion>(new ProfileConversion());
    const auto& tables = decodeTables();
    // Overwrites any tables a half-finished attempt has left behind, so it can be returned from
    // any point before the conversion takes over handles. Filling table16_ as well means the lazy
    // 16-bit step finds nothing to do.
    auto useSRGB = [&] {
        conversion->isSRGB_ = true;
        conversion->identityMatrix_ = true;
        for (int c = 0; c < 3; ++c) {
            conversion->table8_[static_cast<std::size_t>(c)] = tables.t8;
            conversion->table16_[static_cast<std::size_t>(c)] = tables.t16;
        }
        return conversion;
    };
    // The upper limit of 64 MiB also keeps the size within the 32-bit count that lcms2 takes.
    if (icc.empty() || icc.size() < 132 || icc.size() > (64u << 20))
        return useSRGB();
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!profile)
        return useSRGB();
    // Closes the profile on every return path below, unless ownership moves to the conversion,
    // which clears p.
    struct Closer {
        cmsHPROFILE p;
        ~Closer()
        {
            if (p)
                cmsCloseProfile(p);
        }
    } closer{profile};
    if (cmsGetColorSpace(profile) != cmsSigRgbData)
        return useSRGB();

    bool matrixShaper = cmsIsMatrixShaper(profile);
    if (matrixShaper) {
        // Pointers from cmsReadTag belong to the profile; they must not be freed and are valid
        // only while it is open.
        const auto* r = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
        const auto* g = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag));
        const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag));
        const cmsToneCurve* curves[3] = {static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag)),
                                         static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGreenTRCTag)),
                                         static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigBlueTRCTag))};
        // A profile that claims to be a matrix shaper but lacks a colorant or a curve goes on to
        // the lcms2 path below.
        if (!r || !g || !b || !curves[0] || !curves[1] || !curves[2]) {
            matrixShaper = false;
        } else {
            // One primary per column and X, Y, Z per row, the same layout that rgbToXYZ produces.
            const Matrix3d colorants{r->X, g->X, b->X, r->Y, g->Y, b->Y, r->Z, g->Z, b->Z};
            // Read from the right: profile RGB to D50 XYZ, D50 to D65, then D65 XYZ to linear
            // sRGB.
            const Matrix3d toSRGB = multiply(inverse(rgbToXYZ(kSRGBPrimaries, kD65x, kD65y)), multiply(kBradfordD50ToD65, colorants));
            bool identity = true, finite = true;
            for (int i = 0; i < 9; ++i) {
                // Indices 0, 4 and 8 are the diagonal of the row-major matrix.
                const double expected = (i % 4 == 0) ? 1.0 : 0.0;
                if (std::fabs(toSRGB[static_cast<std::size_t>(i)] - expected) > 2e-3)
                    identity = false;
                if (!std::isfinite(toSRGB[static_cast<std::size_t>(i)]) || std::fabs(toSRGB[static_cast<std::size_t>(i)]) > 100)
                    finite = false;
            }
            // Must come before identity is used: a NaN entry fails the > comparison above and
            // would leave identity true.
            if (!finite)
                return useSRGB();
            bool srgbCurves = true;
            for (int c = 0; c < 3; ++c) {
                auto& t8 = conversion->table8_[static_cast<std::size_t>(c)];
                t8.resize(256);
                for (int i = 0; i < 256; ++i) {
                    float v = cmsEvalToneCurveFloat(curves[c], static_cast<float>(i / 255.0));
                    if (!std::isfinite(v))
                        v = 0.0f;
                    t8[static_cast<std::size_t>(i)] = v;
                    // The tolerance is in linear light, about an eighth of 1/255. All 256 values
                    // of all three channels must stay within it to count as the sRGB curve.
                    if (std::fabs(v - tables.t8[static_cast<std::size_t>(i)]) > 5e-4f)
                        srgbCurves = false;
                }
                conversion->curves_[static_cast<std::size_t>(c)] = curves[c];
            }
            // A profile that amounts to sRGB gets isSRGB_ set, which lets toSRGB8 copy its pixels
            // unchanged.
            if (identity && srgbCurves)
                return useSRGB();
            conversion->isSRGB_ = false;
            conversion->identityMatrix_ = identity;
            // A matrix within the tolerance is replaced by the exact identity, so small profile
            // rounding does not tint the result.
            conversion->matrix_ = identity ? Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1} : toFloat(toSRGB);
            // Display P3 itself: use the exact matrix, free of the profile's fixed-point rounding.
            bool p3 = srgbCurves;
            for (int i = 0; i < 9 && p3; ++i)
                p3 = std::fabs(toSRGB[static_cast<std::size_t>(i)] - colorspace::displayP3ToSRGB()[static_cast<std::size_t>(i)]) < 2e-3;
            // With sRGB curves the exact tables replace the profile's evaluated ones, while the
            // matrix remains the profile's own unless it matched P3.
            if (p3 || srgbCurves) {
                if (p3)
                    conversion->matrix_ = colorspace::displayP3ToSRGB();
                conversion->table8_ = {tables.t8, tables.t8, tables.t8};
                conversion->table16_ = {tables.t16, tables.t16, tables.t16};
                // Uses up the flag, so the lazy builder never runs for this conversion. That
                // matters because the profile closes on return and curves_ then points at freed
                // curves.
                std::call_once(conversion->table16Once_, [] {});
            } else {
                // The 16-bit tables (65536 curve evaluations a channel) wait for a 16-bit file.
                conversion->profile_ = profile;
                closer.p = nullptr;
            }
            return conversion;
        }
    }
    // Any other RGB profile: lcms2 into linear sRGB floats.
    cmsHPROFILE linear = linearSRGBProfile();
    // Without lcms2's one-pixel cache the transform carries no pixel state from call to call,
    // which suits a conversion shared between files. The linear target and float output leave
    // premultiplying to toLinear.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
    cmsHTRANSFORM t8 = cmsCreateTransform(profile, TYPE_RGBA_8, linear, TYPE_RGBA_FLT, INTENT_PERCEPTUAL, flags);
    cmsHTRANSFORM t16 = cmsCreateTransform(profile, TYPE_RGBA_16, linear, TYPE_RGBA_FLT, INTENT_PERCEPTUAL, flags);
    // A finished transform no longer needs its profiles, so this one closes now and the source
    // closes through closer.
    cmsCloseProfile(linear);
    // Both depths must work, otherwise the survivor is deleted and sRGB is used. lcms8_ and lcms_
    // are therefore either both set or both null.
    if (!t8 || !t16) {
        if (t8)
            cmsDeleteTransform(t8);
        if (t16)
            cmsDeleteTransform(t16);
        return useSRGB();
    }
    conversion->isSRGB_ = false;
    conversion->lcms8_ = t8;
    conversion->lcms_ = t16;
    return conversion;
}

namespace {

// Reads alpha from out[3], so the caller must have stored it first. A colour value that is not
// finite becomes 0 instead of spreading into later arithmetic.
inline void premultiplyFinish(float* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i, out += 4) {
        const float a = out[3];
        out[0] = std::isfinite(out[0]) ? out[0] * a : 0.0f;
        out[1] = std::isfinite(out[1]) ? out[1] * a : 0.0f;
        out[2] = std::isfinite(out[2]) ? out[2] * a : 0.0f;
    }
}

template <class T>
void matrixShaperToLinear(const T* in, float* out, std::size_t count, const std::array<std::vector<float>, 3>& tables,
                          bool identity, const Matrix3& m, float alphaScale)
{
    // Samples index the tables without a bounds check, so each table needs an entry for every
    // value of T: 256 for 8-bit input, 65536 for 16-bit.
    const float* t0 = tables[0].data();
    const float* t1 = tables[1].data();
    const float* t2 = tables[2].data();
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const float r = t0[in[0]], g = t1[in[1]], b = t2[in[2]];
        const float a = static_cast<float>(in[3]) * alphaScale;
        if (identity) {
            out[0] = r * a;
            out[1] = g * a;
            out[2] = b * a;
        } else {
            out[0] = (m[0] * r + m[1] * g + m[2] * b) * a;
            out[1] = (m[3] * r + m[4] * g + m[5] * b) * a;
            out[2] = (m[6] * r + m[7] * g + m[8] * b) * a;
        }
        out[3] = a;
    }
}

} // namespace

// The matrix-and-curve conversion of 8-bit values, one pixel a vector: the three looked-up
// columns summed (the matrix product in the scalar order, m0·r + m1·g + m2·b, each product made in
// float beforehand), times alpha, with alpha itself in the last lane.
template <bool streaming>
void ProfileConversion::toLinear8(const std::uint8_t* in, float* out, std::size_t count) const
{
    // columns8_ is laid out as 256 red, 256 green and 256 blue entries in a row. They are read
    // with aligned loads, so Quad has to be 16-byte aligned.
    const Quad* c0 = columns8_.data();
    const Quad* c1 = c0 + 256;
    const Quad* c2 = c0 + 512;
    const Quad* alpha = alpha8_.data();
    // All ones in lanes 0 to 2 and zero in lane 3: it selects colour from one vector and alpha
    // from the other.
    const __m128 rgb = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    auto convert = [&](const std::uint8_t* p) {
        const __m128 a = _mm_load_ps(alpha[p[3]].v);
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_load_ps(c0[p[0]].v), _mm_load_ps(c1[p[1]].v)), _mm_load_ps(c2[p[2]].v));
        return _mm_or_ps(_mm_and_ps(rgb, _mm_mul_ps(v, a)), _mm_andnot_ps(rgb, a));
    };
    // Opaque pixels (alpha 255, which is 1.0 exactly): the product by alpha changes nothing.
    const __m128 opaque = _mm_load_ps(alpha[255].v);
    // Confirms that 255 · (1/255) rounded to exactly 1 in float; if it had not, the shortcut would
    // give results different from convert.
    const bool opaqueIsOne = alpha[255].v[0] == 1.0f;
    auto convertOpaque = [&](const std::uint8_t* p) {
        const __m128 v = _mm_add_ps(_mm_add_ps(_mm_load_ps(c0[p[0]].v), _mm_load_ps(c1[p[1]].v)), _mm_load_ps(c2[p[2]].v));
        return _mm_or_ps(_mm_and_ps(rgb, v), _mm_andnot_ps(rgb, opaque));
    };
    std::size_t i = 0;
    // A pixel is 16 bytes of output, so a misaligned start never becomes aligned: the loop below
    // then converts the whole run with plain stores, and the streaming loops have nothing left.
    if constexpr (streaming) {
        // Aligned stores only; a start off the 16-byte grid (never for an Image row) goes plain.
        for (; i < count && (reinterpret_cast<std::uintptr_t>(out) & 15) != 0; ++i, in += 4, out += 4)
            _mm_storeu_ps(out, convert(in));
    }
    auto store = [](float* o, __m128 v) {
        if constexpr (streaming)
            _mm_stream_ps(o, v);
        else
            _mm_storeu_ps(o, v);
    };
    const __m128i full = _mm_set1_epi8(-1);
    for (; i + 4 <= count; i += 4, in += 16, out += 16) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        // Bits 3, 7, 11 and 15 of the mask belong to the four alpha bytes. The shortcut applies
        // only when all four are 255.
        if (opaqueIsOne && (_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, full)) & 0x8888) == 0x8888) {
            for (int k = 0; k < 4; ++k)
                store(out + 4 * k, convertOpaque(in + 4 * k));
        } else {
            for (int k = 0; k < 4; ++k)
                store(out + 4 * k, convert(in + 4 * k));
        }
    }
    for (; i < count; ++i, in += 4, out += 4)
        store(out, convert(in));
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows, such as a flag telling another thread that the row is ready.
    if constexpr (streaming)
        _mm_sfence();
}

void ProfileConversion::toLinear(const std::uint8_t* rgba, float* out, std::size_t count) const
{
    // lcms2 writes unpremultiplied colours. Alpha is then set from the source bytes with the same
    // scale as the table path, and only after that can premultiplyFinish use it.
    if (lcms8_) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(lcms8_), rgba, out, static_cast<cmsUInt32Number>(count));
        for (std::size_t i = 0; i < count; ++i)
            out[4 * i + 3] = rgba[4 * i + 3] * (1.0f / 255.0f);
        premultiplyFinish(out, count);
        return;
    }
    // Scalar route for a conversion whose columns have not been built; it uses the same tables and
    // the same order of additions as toLinear8.
    if (columns8_.empty()) {
        matrixShaperToLinear(rgba, out, count, table8_, identityMatrix_, matrix_, 1.0f / 255.0f);
        return;
    }
    toLinear8<false>(rgba, out, count);
}

// Same results as toLinear, but the stores bypass the cache, which pays off for large outputs that
// are not read again straight away.
void ProfileConversion::toLinearStreaming(const std::uint8_t* rgba, float* out, std::size_t count) const
{
    // lcms2 does its own writing, and without columns there is no vector path, so both cases use
    // the ordinary conversion.
    if (lcms8_ || columns8_.empty()) {
        toLinear(rgba, out, count);
        return;
    }
    toLinear8<true>(rgba, out, count);
}

void ProfileConversion::toLinear(const std::uint16_t* rgba, float* out, std::size_t count) const
{
    if (lcms_) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(lcms_), rgba, out, static_cast<cmsUInt32Number>(count));
        for (std::size_t i = 0; i < count; ++i)
            out[4 * i + 3] = rgba[4 * i + 3] * (1.0f / 65535.0f);
        premultiplyFinish(out, count);
        return;
    }
    // The conversion is shared and const, so several threads may bring its first 16-bit pixels at
    // once. One of them builds the tables while the others wait; afterwards the tables are only
    // read.
    std::call_once(table16Once_, [this] {
        for (std::size_t c = 0; c < 3; ++c) {
            // Already filled when build chose the sRGB conversion, and curves_ must not be touched
            // in that case.
            if (!table16_[c].empty())
                continue;
            table16_[c].resize(65536);
            const auto* curve = static_cast<const cmsToneCurve*>(curves_[c]);
            for (int i = 0; i < 65536; ++i) {
                // A channel without a curve is treated as linear, and values that are not finite
                // become 0, as in the 8-bit table.
                float v = curve ? cmsEvalToneCurveFloat(curve, static_cast<float>(i / 65535.0)) : static_cast<float>(i / 65535.0);
                table16_[c][static_cast<std::size_t>(i)] = std::isfinite(v) ? v : 0.0f;
            }
        }
    });
    matrixShaperToLinear(rgba, out, count, table16_, identityMatrix_, matrix_, 1.0f / 65535.0f);
}

// Converts through premultiplied floats in small pieces. Outside the sRGB shortcut, a pixel with
// alpha 0 therefore loses its colour and comes out as four zeros.
void ProfileConversion::toSRGB8(const std::uint8_t* rgba, std::uint8_t* out, std::size_t count) const
{
    // Copies the bytes exactly, including colour under zero alpha. memcpy requires that the two
    // ranges do not overlap.
    if (isSRGB_) {
        std::memcpy(out, rgba, count * 4);
        return;
    }
    // 256 pixels of four floats take 4 KiB of stack, whatever the length of the row.
    constexpr std::size_t chunk = 256;
    float buffer[chunk * 4];
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = std::min(chunk, count - start);
        toLinear(rgba + start * 4, buffer, n);
        linearToOutput8(buffer, out + start * 4, n, ColorSpace::sRGB);
    }
}

// MARK: - Output

namespace {

// 8-bit encoded output straight from a clamped value's bits. Within one step of the curve table
// (1/256 of an octave) the 8-bit result changes at most once, so each step keeps the code at its
// start and the bits from which the next code holds (none: INT32_MAX); the result is the same as
// rounding the interpolated curve. Built from that very computation, once.
struct Encode8Table {
    static constexpr std::size_t entries = kOctaves * kSteps + 1; // the last one: 1.0 itself
    std::vector<std::uint32_t> packed; // per step: threshold bits, code (two 32-bit halves)
    bool valid = true;

    // Scalar reference for the table: encode, scale to 255 and round half up. Constructor and
    // search both use it, so thresholds agree with the curve they stand for.
    static std::uint8_t code(const EncodeTable& table, float c)
    {
        const float e = c < 1.0f ? encodeFast(table, c) : 1.0f;
        return static_cast<std::uint8_t>(e * 255 + 0.5f);
    }
    Encode8Table() : packed(2 * entries)
    {
        const auto& table = encodeTable();
        // The bits of 2^−16, the lowest value in the curve table. For positive floats the order of
        // the bit patterns is the order of the values, so steps can be walked and searched as
        // integers.
        const std::uint32_t firstBits = static_cast<std::uint32_t>(127 - kOctaves) << 23;
        for (std::size_t step = 0; step + 1 < entries; ++step) {
            const std::uint32_t begin = firstBits + (static_cast<std::uint32_t>(step) << (23 - kStepBits));
            const std::uint32_t end = begin + (1u << (23 - kStepBits)); // exclusive
            // Code at both ends of the step. The step starting at 0.5 encodes to about 0.7354 at
            // its start and 0.7366 at its end; both round to 188, so it needs no threshold.
            const std::uint8_t base = code(table, std::bit_cast<float>(begin));
            const std::uint8_t last = code(table, std::bit_cast<float>(end - 1));
            std::uint32_t threshold = 0x7FFFFFFFu;
            if (last == base + 1) {
                std::uint32_t lo = begin, hi = end - 1; // code(lo) = base, code(hi) = base + 1
                // A step spans 2^15 bit patterns, so about fifteen halvings find the first one
                // with the higher code. This relies on the code not decreasing within a step.
                while (hi - lo > 1) {
                    const std::uint32_t mid = lo + (hi - lo) / 2;
                    (code(table, std::bit_cast<float>(mid)) == base ? lo : hi) = mid;
                }
                threshold = hi;
            } else if (last != base) {
                // A step whose code moves by anything other than 0 or 1 can't be described by one
                // threshold; the output then goes back to the interpolated curve.
                valid = false;
            }
            packed[2 * step] = threshold;
            packed[2 * step + 1] = base;
        }
        // Reached only by a clamped value of exactly 1.0, whose bits can never exceed this
        // threshold.
        packed[2 * (entries - 1)] = 0x7FFFFFFFu;
        packed[2 * (entries - 1) + 1] = code(table, 1.0f);
    }
};

const Encode8Table& encode8Table()
{
    static const Encode8Table table;
    return table;
}

// One pixel a vector: alpha clamped to [0, 1] (NaN → 0), the colour unpremultiplied, the P3
// matrix as three scaled columns summed in row order, clamped, then the curve from the table
// (the linear segment below it), each lane rounded to the output's range.
template <class T, int maxValue>
void linearToOutputPixels(const float* in, T* out, std::size_t count, ColorSpace space)
{
    const float* table = encodeTable().values.data();
    const bool p3 = space == ColorSpace::displayP3;
    const bool linear = space == ColorSpace::extendedLinearSRGB;
    const Matrix3& m = colorspace::srgbToDisplayP3();
    // The row-major matrix turned into columns: lane k holds row k, so scaling the columns by R, G
    // and B and adding them gives all three outputs at once.
    const __m128 columnR = _mm_setr_ps(m[0], m[3], m[6], 0.0f);
    const __m128 columnG = _mm_setr_ps(m[1], m[4], m[7], 0.0f);
    const __m128 columnB = _mm_setr_ps(m[2], m[5], m[8], 0.0f);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 tiny = _mm_set1_ps(1.0f / 65536.0f), slope = _mm_set1_ps(12.92f);
    const __m128 fracScale = _mm_set1_ps(1.0f / (1u << (23 - kStepBits)));
    const __m128 scale = _mm_set1_ps(static_cast<float>(maxValue)), half = _mm_set1_ps(0.5f);
    const __m128 alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128i fracMask = _mm_set1_epi32((1 << (23 - kStepBits)) - 1);
    // (exponent + octaves) · steps + top mantissa bits, from the bits shifted down once.
    const __m128i indexBias = _mm_set1_epi32((127 - kOctaves) << kStepBits);
    for (std::size_t i = 0; i < count; ++i, in += 4, out += 4) {
        const __m128 v = _mm_loadu_ps(in);
        const __m128 clamped = _mm_min_ps(_mm_max_ps(v, zero), one); // NaN → 0
        // Without branches: alpha after filtering lies a rounding either side of 1 at random.
        const __m128 a = _mm_shuffle_ps(clamped, clamped, 0xFF);
        const __m128 partial = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_cmplt_ps(a, one));
        // The division by a zero alpha gives infinity, but partial masks that result out. At alpha
        // 1 the colour passes through untouched, free of the rounding of a product.
        __m128 c = _mm_or_ps(_mm_and_ps(partial, _mm_mul_ps(v, _mm_div_ps(one, a))), _mm_andnot_ps(partial, v));
        // Fully transparent pixels come out with zero colour, whatever their colour lanes held.
        c = _mm_andnot_ps(_mm_cmpeq_ps(a, zero), c);
        if (p3)
            c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(columnR, _mm_shuffle_ps(c, c, 0x00)), _mm_mul_ps(columnG, _mm_shuffle_ps(c, c, 0x55))),
                           _mm_mul_ps(columnB, _mm_shuffle_ps(c, c, 0xAA)));
        // Clamping follows the matrix, because a colour with a negative sRGB component can still
        // lie inside P3.
        c = _mm_min_ps(_mm_max_ps(c, zero), one);
        if (!linear) {
            const __m128i bits = _mm_castps_si128(c);
            const __m128 below = _mm_cmplt_ps(c, tiny);
            const __m128 inTable = _mm_andnot_ps(below, _mm_cmplt_ps(c, one));
            // Lanes outside the table get index 0, so the loads below stay in bounds; what they
            // fetch is masked away afterwards. Lane 3 is alpha and is not looked up.
            const __m128i index = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(bits, 23 - kStepBits), indexBias), _mm_castps_si128(inTable));
            const float* t0 = table + _mm_cvtsi128_si32(index);
            const float* t1 = table + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55));
            const float* t2 = table + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA));
            const __m128 lo = _mm_setr_ps(t0[0], t1[0], t2[0], 0.0f);
            const __m128 hi = _mm_setr_ps(t0[1], t1[1], t2[1], 0.0f);
            const __m128 frac = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, fracMask)), fracScale);
            const __m128 encoded = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), frac));
            // Below the table: the linear segment; at 1: 1; else the table.
            c = _mm_or_ps(_mm_and_ps(below, _mm_mul_ps(c, slope)),
                          _mm_andnot_ps(below, _mm_or_ps(_mm_and_ps(inTable, encoded), _mm_andnot_ps(inTable, c))));
        }
        // Puts the clamped alpha back, since lane 3 went through the colour arithmetic above.
        // Alpha is never curve-encoded.
        c = _mm_or_ps(_mm_andnot_ps(alphaLane, c), _mm_and_ps(alphaLane, clamped));
        // Adding a half before truncating rounds to nearest for these non-negative values: 0.5 ·
        // 255 + 0.5 = 128.
        const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half));
        if constexpr (sizeof(T) == 1) {
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, q), _mm_setzero_si128());
            const std::int32_t word = _mm_cvtsi128_si32(packed);
            std::memcpy(out, &word, 4);
        } else {
            // No unsigned 32 → 16 pack in SSE2: shift into the signed range and back.
            const __m128i bias = _mm_set1_epi32(32768);
            // 65535 − 32768 = 32767 just fits a signed 16-bit lane, and flipping the top bit
            // brings 65535 back; 0 goes through −32768 in the same way.
            const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(q, bias), _mm_setzero_si128()), _mm_set1_epi16(static_cast<short>(0x8000)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        }
    }
}

// Four pixels at a time, one channel a vector: the same operations as above, lane for lane.
template <class T, int maxValue>
void linearToOutputQuads(const float* in, T* out, std::size_t quads, ColorSpace space, bool bgra = false)
{
    const float* table = encodeTable().values.data();
    const auto& table8 = encode8Table();
    // The threshold table holds 8-bit sRGB codes, so it serves sRGB and P3, which share the curve,
    // but not linear output or 16-bit samples.
    const bool direct8 = sizeof(T) == 1 && space != ColorSpace::extendedLinearSRGB && table8.valid;
    const std::uint32_t* packed = table8.packed.data();
    const bool p3 = space == ColorSpace::displayP3;
    const bool linear = space == ColorSpace::extendedLinearSRGB;
    const Matrix3& m = colorspace::srgbToDisplayP3();
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 tiny = _mm_set1_ps(1.0f / 65536.0f), slope = _mm_set1_ps(12.92f);
    const __m128 fracScale = _mm_set1_ps(1.0f / (1u << (23 - kStepBits)));
    const __m128 scale = _mm_set1_ps(static_cast<float>(maxValue)), half = _mm_set1_ps(0.5f);
    const __m128i fracMask = _mm_set1_epi32((1 << (23 - kStepBits)) - 1);
    const __m128i indexBias = _mm_set1_epi32((127 - kOctaves) << kStepBits);
    // Expects values already clamped to [0, 1]; anything larger would pass through unencoded.
    auto encode = [&](__m128 c) {
        const __m128i bits = _mm_castps_si128(c);
        const __m128 below = _mm_cmplt_ps(c, tiny);
        const __m128 inTable = _mm_andnot_ps(below, _mm_cmplt_ps(c, one));
        const __m128i index = _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(bits, 23 - kStepBits), indexBias), _mm_castps_si128(inTable));
        const float* t0 = table + _mm_cvtsi128_si32(index);
        const float* t1 = table + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x55));
        const float* t2 = table + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xAA));
        const float* t3 = table + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0xFF));
        // Each lane's two neighbouring entries in one load, then sorted into lows and highs.
        auto pair = [](const float* t) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)); };
        const __m128 p01 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(t0), pair(t1)));
        const __m128 p23 = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(t2), pair(t3)));
        // The even positions of the loaded pairs are the lower entries of the four lanes, the odd
        // positions the upper ones.
        const __m128 lo = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 hi = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 frac = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, fracMask)), fracScale);
        const __m128 encoded = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), frac));
        return _mm_or_ps(_mm_and_ps(below, _mm_mul_ps(c, slope)),
                         _mm_andnot_ps(below, _mm_or_ps(_mm_and_ps(inTable, encoded), _mm_andnot_ps(inTable, c))));
    };
    auto clamp = [&](__m128 c) { return _mm_min_ps(_mm_max_ps(c, zero), one); }; // NaN → 0
    auto quantise = [&](__m128 c) { return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, scale), half)); };
    // The 8-bit codes of clamped values through `Encode8Table`.
    auto code8 = [&](__m128 c) {
        const __m128i bits = _mm_castps_si128(c);
        // Uses the same index arithmetic as the curve table, but a value of 1.0 gives 4096 and has
        // an entry of its own, so no upper mask is needed.
        __m128i step = _mm_sub_epi32(_mm_srli_epi32(bits, 23 - kStepBits), indexBias);
        // Values below 2^−16 give a negative step. Step 0 is right for them, because its code is 0
        // and their bits lie below its threshold.
        step = _mm_and_si128(step, _mm_cmpgt_epi32(step, _mm_setzero_si128())); // below the table: step 0
        auto entry = [&](int s) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packed + 2 * static_cast<std::size_t>(s))); };
        const __m128 e01 = _mm_castsi128_ps(_mm_unpacklo_epi64(entry(_mm_cvtsi128_si32(step)), entry(_mm_cvtsi128_si32(_mm_shuffle_epi32(step, 0x55)))));
        const __m128 e23 = _mm_castsi128_ps(_mm_unpacklo_epi64(entry(_mm_cvtsi128_si32(_mm_shuffle_epi32(step, 0xAA))), entry(_mm_cvtsi128_si32(_mm_shuffle_epi32(step, 0xFF)))));
        // Each entry is a threshold followed by a code, so the even positions collect the
        // thresholds and the odd ones the codes.
        const __m128i threshold = _mm_castps_si128(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i base = _mm_castps_si128(_mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1)));
        // bits ≥ threshold: one code more (the mask is −1).
        return _mm_sub_epi32(base, _mm_cmpgt_epi32(bits, _mm_sub_epi32(threshold, _mm_set1_epi32(1))));
    };
    for (std::size_t q = 0; q < quads; ++q, in += 16, out += 16) {
        __m128 r = _mm_loadu_ps(in), g = _mm_loadu_ps(in + 4), b = _mm_loadu_ps(in + 8), a = _mm_loadu_ps(in + 12);
        // Turns four RGBA pixels into one vector per channel, so that alpha can be applied to a
        // whole channel at a time.
        _MM_TRANSPOSE4_PS(r, g, b, a);
        a = clamp(a);
        const __m128 partial = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_cmplt_ps(a, one));
        const __m128 transparent = _mm_cmpeq_ps(a, zero);
        // Infinite for transparent lanes, where unpremultiply discards the product and returns
        // zero.
        const __m128 inv = _mm_div_ps(one, a);
        auto unpremultiply = [&](__m128 c) {
            return _mm_andnot_ps(transparent, _mm_or_ps(_mm_and_ps(partial, _mm_mul_ps(c, inv)), _mm_andnot_ps(partial, c)));
        };
        r = unpremultiply(r);
        g = unpremultiply(g);
        b = unpremultiply(b);
        if (p3) {
            const __m128 pr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[0]), r), _mm_mul_ps(_mm_set1_ps(m[1]), g)), _mm_mul_ps(_mm_set1_ps(m[2]), b));
            const __m128 pg = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[3]), r), _mm_mul_ps(_mm_set1_ps(m[4]), g)), _mm_mul_ps(_mm_set1_ps(m[5]), b));
            const __m128 pb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(m[6]), r), _mm_mul_ps(_mm_set1_ps(m[7]), g)), _mm_mul_ps(_mm_set1_ps(m[8]), b));
            r = pr;
            g = pg;
            b = pb;
        }
        r = clamp(r);
        g = clamp(g);
        b = clamp(b);
        if constexpr (sizeof(T) == 1) {
            // Colours go straight to their codes without interpolation; alpha has no curve and is
            // only scaled and rounded.
            if (direct8) {
                const __m128i qa = quantise(a);
                const __m128i first = code8(bgra ? b : r), third = code8(bgra ? r : b);
                // Each 32-bit lane is one pixel. On little-endian x86 the lowest byte is stored
                // first, which gives R G B A, or B G R A when red and blue are exchanged. No field
                // exceeds 255, so none spills into its neighbour.
                const __m128i pixels = _mm_or_si128(_mm_or_si128(first, _mm_slli_epi32(code8(g), 8)),
                                                    _mm_or_si128(_mm_slli_epi32(third, 16), _mm_slli_epi32(qa, 24)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
                continue;
            }
        }
        if (!linear) {
            r = encode(r);
            g = encode(g);
            b = encode(b);
        }
        const __m128i qr = quantise(r), qg = quantise(g), qb = quantise(b), qa = quantise(a);
        if constexpr (sizeof(T) == 1) {
            const __m128i first = bgra ? qb : qr, third = bgra ? qr : qb;
            const __m128i pixels = _mm_or_si128(_mm_or_si128(first, _mm_slli_epi32(qg, 8)), _mm_or_si128(_mm_slli_epi32(third, 16), _mm_slli_epi32(qa, 24)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
        } else {
            // Joins two 16-bit samples per lane. Interleaving rg and ba then restores pixel order,
            // two pixels per store; the bgra switch has no effect at this depth.
            const __m128i rg = _mm_or_si128(qr, _mm_slli_epi32(qg, 16));
            const __m128i ba = _mm_or_si128(qb, _mm_slli_epi32(qa, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(rg, ba));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi32(rg, ba));
        }
    }
}

// Whole groups of four go to the vector loop and the remaining zero to three pixels to the
// single-pixel loop. A group is 16 samples in both buffers, which is where the offsets come from.
template <class T, int maxValue>
void linearToOutput(const float* in, T* out, std::size_t count, ColorSpace space)
{
    const std::size_t quads = count / 4;
    linearToOutputQuads<T, maxValue>(in, out, quads, space);
    linearToOutputPixels<T, maxValue>(in + quads * 16, out + quads * 16, count - quads * 4, space);
}

} // namespace

// Takes premultiplied linear sRGB and writes unpremultiplied RGBA in the given space. No alignment
// is required, as loads and stores are unaligned.
void linearToOutput8(const float* rgba, std::uint8_t* out, std::size_t count, ColorSpace space)
{
    linearToOutput<std::uint8_t, 255>(rgba, out, count, space);
}

void linearToOutput8BGRA(const float* rgba, std::uint8_t* out, std::size_t count, ColorSpace space)
{
    const std::size_t quads = count / 4;
    linearToOutputQuads<std::uint8_t, 255>(rgba, out, quads, space, true);
    std::uint8_t* tail = out + quads * 16;
    const std::size_t rest = count - quads * 4;
    // The single-pixel loop only writes RGBA, so red and blue of these last pixels are swapped
    // afterwards.
    linearToOutputPixels<std::uint8_t, 255>(rgba + quads * 16, tail, rest, space);
    for (std::size_t i = 0; i < rest; ++i)
        std::swap(tail[4 * i], tail[4 * i + 2]);
}

// The 16-bit form always evaluates the interpolated curve, unless the space is linear, where
// values are only clamped, scaled to 65535 and rounded.
void linearToOutput16(const float* rgba, std::uint16_t* out, std::size_t count, ColorSpace space)
{
    linearToOutput<std::uint16_t, 65535>(rgba, out, count, space);
}

} // namespace kestrune
