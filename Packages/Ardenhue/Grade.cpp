/*
 * Turns a grade's slider values into colours. A grade is first prepared: gains, tint vectors,
 * curve tables and stage switches are worked out once, so the work per colour only reads them. A
 * colour then passes through exposure and white balance in linear light, the channel mixer, tone
 * and colour in OKLab, a gamut map, sRGB encoding and finally the curves. Each stage works on the
 * result of the one before, so their order is part of the look. The lattice routine repeats the
 * base step for a whole cube and has to stay in step with the single-colour path. The JSON
 * functions at the end write and read the same set of keys.
 */
#include "Ardenhue/Grade.hpp"

#include "Ardenhue/ColorMath.hpp"
#include "Ardenhue/StrictJson.hpp"
#include "Platform/ThreadPool.hpp"

#include <cmath>

namespace ardenhue {

namespace {

using ColorMath::smoothstep;

// [0, 1], NaN to 0.
inline float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
// Clamped below at 0, NaN to 0.
inline float atLeastZero(float v) { return v > 0 ? v : 0; }
// "Non-zero" and "differs" of the stage switches: NaN counts as set.
inline bool set(float v) { return !(v == 0); }
inline bool differs(float v, float from) { return !(v == from); }

// The identity matrix, used both to detect a mixer that changes something and to fill rows a
// decoded grade lacks.
constexpr std::array<Float3, 3> neutralRows{Float3{1, 0, 0}, Float3{0, 1, 0}, Float3{0, 0, 1}};

// Linear interpolation in an evenly spaced table over [0, 1]; needs at least two entries. With
// 1024 entries, v = 0.5 gives x = 511.5, the mean of entries 511 and 512.
inline float lookup(const std::vector<float>& t, float v)
{
    const std::size_t n = t.size();
    const float x = clamp01(v) * static_cast<float>(n - 1);
    // Capped at n − 2 so that t[i + 1] exists: v = 1 gives f = 1 on the last interval and so
    // returns the last entry.
    const std::size_t i = std::min(static_cast<std::size_t>(x), n - 2);
    const float f = x - static_cast<float>(i);
    return (1 - f) * t[i] + f * t[i + 1];
}

// No table for an identity curve, so applyCurves skips it and the value avoids the rounding of an
// interpolation.
std::optional<std::vector<float>> curveTable(const ToneCurve& curve)
{
    if (curve.isIdentity())
        return std::nullopt;
    return curve.table(1024);
}

} // namespace

const Grade& Grade::identity()
{
    static const Grade neutral;
    return neutral;
}

// Compares every field, even ones without effect: a changed tint hue at amount 0, or a band list
// of another length, is not the identity.
bool Grade::isIdentity() const { return *this == identity(); }

Float3 Grade::hsv(float h, float s, float v)
{
    // The second fmod brings negative hues into range: −30 becomes 330, so hh = 5.5.
    const float hh = std::fmod(std::fmod(h, 360.0f) + 360.0f, 360.0f) / 60.0f;
    // The range test comes before the cast because converting NaN to int is undefined. For the
    // default shadow hue, hsv(220, 0.7, 0.8) has hh ≈ 3.67, sector 3, and gives about (0.24, 0.43,
    // 0.8).
    const int i = hh >= 0 && hh < 6 ? static_cast<int>(hh) : 0; // NaN hue: any sector
    const float f = hh - static_cast<float>(i);
    const float p = v * (1 - s);
    const float q = v * (1 - s * f);
    const float t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

Float2 Grade::tintVector(float hue, float amount)
{
    // Written as a negation so that a NaN amount also gives no tint.
    if (!(amount > 0))
        return {0, 0};
    // The fixed saturation of 0.7 keeps this colour away from grey, so the length divided by below
    // is not zero for a finite hue.
    const Float3 lab = ColorMath::linearToOklab(ColorMath::srgbToLinear(hsv(hue, 0.7f, 0.8f)));
    const float length = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    // Only the direction of the hue survives the division by length; an amount of 50 gives an
    // offset 0.05 long.
    const float scale = amount / 100;
    return {lab.y / length * scale * 0.1f, lab.z / length * scale * 0.1f};
}

Grade::Prepared Grade::prepared() const { return Prepared(*this); }

CubeLUT Grade::bake(int size, std::string title) const
{
    const Prepared p = prepared();
    // The lambda borrows p and is called from several threads at once; this works because apply()
    // is const and changes no member.
    return CubeLUT::bake(size, std::move(title), [&p](Float3 c) { return p.apply(c, true); });
}

Grade::Prepared::Prepared(const Grade& grade)
    : g_(grade),
      master_(curveTable(grade.curveMaster)),
      red_(curveTable(grade.curveRed)),
      green_(curveTable(grade.curveGreen)),
      blue_(curveTable(grade.curveBlue))
{
    const Grade& g = g_;
    // Dividing by Y makes the luminance-weighted sum of the gains 1, so white balance alone leaves
    // the luminance of white unchanged. Temperature 100 gives weights of about 1.248, 1 and 0.801,
    // Y ≈ 1.038, and gains of about 1.202, 0.963 and 0.771.
    const float wR = std::pow(2.0f, 0.32f * g.temperature / 100);
    const float wG = std::pow(2.0f, -0.22f * g.tint / 100);
    const float wB = std::pow(2.0f, -0.32f * g.temperature / 100);
    const float Y = 0.2126f * wR + 0.7152f * wG + 0.0722f * wB;
    wbGains_ = {wR / Y, wG / Y, wB / Y};

    exposureGain_ = std::pow(2.0f, g.exposure);
    // Positive brightness gives an exponent below 1, which lifts midtones and leaves 0 and 1
    // fixed: 100 gives about 0.683, taking 0.5 to about 0.62.
    brightnessExponent_ = std::pow(2.0f, g.brightness / -100 * 0.55f);
    shadowTint_ = tintVector(g.shadowTintHue, g.shadowTintAmount);
    highlightTint_ = tintVector(g.highlightTintHue, g.highlightTintAmount);

    for (const Float3& band : g.hsl)
        if (set(band.x) || set(band.y) || set(band.z))
            hasHSL_ = true;
    // A list of another length turns the mixer on by itself, even if the rows it holds are
    // neutral.
    hasMixer_ = g.mixer.size() != 3;
    for (std::size_t i = 0; i < g.mixer.size() && i < 3; ++i)
        if (!(g.mixer[i] == neutralRows[i]))
            hasMixer_ = true;
    hasTone_ = set(g.contrast) || set(g.highlights) || set(g.shadows) || set(g.whites) || set(g.blacks)
        || set(g.brightness) || set(g.fade) || set(g.shoulder);
    // A slider missing from these switches has no effect when it is the only one set, since
    // applyBeforeCurves then skips colour(). Tint balance and monoMix are left out because they
    // matter only once a tint amount or monochrome is set.
    hasColour_ = set(g.saturation) || set(g.vibrance) || set(g.hueShift) || set(g.shadowTintAmount)
        || set(g.highlightTintAmount) || differs(g.shadowSaturation, 1) || differs(g.highlightSaturation, 1)
        || set(g.monochrome);

    // Eight bands and three rows, whatever a decoded grade holds: missing bands are zero,
    // missing rows neutral, extra ones ignored.
    for (std::size_t i = 0; i < bands_.size(); ++i)
        bands_[i] = i < g.hsl.size() ? g.hsl[i] : Float3{};
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i] = i < g.mixer.size() ? g.mixer[i] : neutralRows[i];
}

Float3 Grade::Prepared::applyBase(Float3 c) const
{
    const Grade& g = g_;
    // Returning early spares the colour a decode and encode, so a neutral base hands it back bit
    // for bit.
    if (g.exposure == 0 && g.temperature == 0 && g.tint == 0)
        return c;
    return applyBaseToLinear(ColorMath::srgbToLinear(c));
}

Float3 Grade::Prepared::applyBaseToLinear(Float3 lin) const
{
    const Grade& g = g_;
    if (g.exposure == 0 && g.temperature == 0 && g.tint == 0)
        return ColorMath::linearToSrgb(lin);
    const float e = exposureGain_;
    lin = {lin.x * wbGains_.x * e, lin.y * wbGains_.y * e, lin.z * wbGains_.z * e};
    const float m = std::max(std::max(lin.x, lin.y), lin.z);
    // Highlight shoulder: the largest channel is bent toward 1 and all three are scaled by the
    // same factor, which keeps their ratios. A maximum of 1.15 becomes about 0.995, so k ≈ 0.865.
    // At 0.85 the factor is 1, so the curve joins without a step.
    if (m > 0.85f) {
        const float k = (0.85f + 0.14999998f * std::tanh((m - 0.85f) / 0.14999998f)) / m;
        lin = lin * k;
    }
    lin = {atLeastZero(lin.x), atLeastZero(lin.y), atLeastZero(lin.z)};
    return ColorMath::linearToSrgb(lin);
}

std::vector<Float3> Grade::Prepared::applyBaseOnLattice(int size, const std::function<Float3(Float3)>& then) const
{
    const auto n = static_cast<std::size_t>(size);
    // Needs size ≥ 2, or this divides by zero.
    const float step = 1.0f / static_cast<float>(size - 1);
    std::vector<float> coordinate(n), linear(n);
    for (std::size_t i = 0; i < n; ++i) {
        coordinate[i] = static_cast<float>(i) * step;
        // The three axes share the same coordinates, so n decodes serve all n³ points.
        linear[i] = ColorMath::srgbToLinear(coordinate[i]);
    }
    std::vector<Float3> out(n * n * n);
    const Grade& g = g_;
    if (g.exposure == 0 && g.temperature == 0 && g.tint == 0) {
        for (std::size_t b = 0, i = 0; b < n; ++b)
            for (std::size_t gr = 0; gr < n; ++gr)
                for (std::size_t r = 0; r < n; ++r, ++i) {
                    // The lattice point itself, just as applyBase returns its input for a neutral
                    // base.
                    const Float3 c{coordinate[r], coordinate[gr], coordinate[b]};
                    out[i] = then ? then(c) : c;
                }
        return out;
    }
    // Each channel's gained value and its encoding as applyBaseToLinear forms them; the shoulder
    // alone joins the channels.
    const float e = exposureGain_;
    // Entry i holds three separate results, the red, green and blue value for coordinate i, not
    // one colour to be used together. The unclamped gains are kept for the shoulder test.
    std::vector<Float3> gained(n), encoded(n);
    for (std::size_t i = 0; i < n; ++i) {
        gained[i] = {linear[i] * wbGains_.x * e, linear[i] * wbGains_.y * e, linear[i] * wbGains_.z * e};
        encoded[i] = ColorMath::linearToSrgb(
            Float3{atLeastZero(gained[i].x), atLeastZero(gained[i].y), atLeastZero(gained[i].z)});
    }
    // One job per run of lattice rows, as a cube's bake spreads them.
    kestrune::parallelForRanges(n * n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t line = begin; line < end; ++line) {
            const std::size_t gr = line % n, b = line / n;
            Float3* row = out.data() + line * n;
            for (std::size_t r = 0; r < n; ++r) {
                // The same maximum and the same 0.85 limit as in applyBaseToLinear; change them
                // together. Up to the limit the channels do not affect one another, so the stored
                // encodings can be combined; above it the point takes the full path from its
                // ungained linear values.
                const float m = std::max(std::max(gained[r].x, gained[gr].y), gained[b].z);
                const Float3 c = m > 0.85f ? applyBaseToLinear({linear[r], linear[gr], linear[b]})
                                           : Float3{encoded[r].x, encoded[gr].y, encoded[b].z};
                row[r] = then ? then(c) : c;
            }
        }
    });
    return out;
}

// Each step works on the x the previous one left, so reordering them changes the look. Steps may
// push x out of [0, 1]; the clamp at the end brings it back.
float Grade::Prepared::tone(float L) const
{
    const Grade& g = g_;
    float x = clamp01(L);
    if (set(g.blacks)) {
        const float u = 1 - x;
        // Weighted by (1 − x)³: blacks at 50 lift x = 0 by 0.04 and leave x = 1 alone. Whites
        // below mirror this with x³.
        x = x + g.blacks / 100 * 0.08f * (u * u * u);
    }
    if (set(g.whites))
        x = x + g.whites / 100 * 0.08f * (x * x * x);
    if (set(g.shadows)) {
        const float u = 1 - x;
        // The factor 6.75 makes the bump (1 − x)²·x peak at exactly 1, at x = 1/3, so shadows at
        // 100 add at most 0.1 for x in [0, 1]. Highlights mirror it, with the peak at x = 2/3.
        x = x + g.shadows / 100 * 0.1f * (6.75f * (u * u) * x);
    }
    if (set(g.highlights))
        x = x + g.highlights / 100 * 0.09f * (6.75f * (1 - x) * (x * x));
    // Negative blacks can leave x below 0, where pow with a fractional exponent gives NaN; hence
    // the clamp.
    if (set(g.brightness))
        x = std::pow(atLeastZero(x), brightnessExponent_);
    if (set(g.contrast)) {
        // 0.92166853 is tanh(1.6), which pins the S-curve at 0, 0.5 and 1. For x = 0.25, s ≈ 0.14,
        // so contrast 50 gives about 0.195; negative contrast moves x away from s.
        const float s = std::tanh((x - 0.5f) * 3.2f) * 0.5f / 0.92166853f + 0.5f;
        x = x + (s - x) * (g.contrast / 100);
    }
    if (g.shoulder > 0 && x > 0.7f) {
        // u runs from 0 at x = 0.7 to 1 at x = 1. The slope at 0.7 stays 1, so there is no kink; a
        // shoulder of 1 lowers white to 0.895.
        const float u = (x - 0.7f) / 0.3f;
        x = (g.shoulder * -0.35f * u * u + u) * 0.3f + 0.7f;
    }
    if (g.fade > 0) {
        // Fade at 100 gives o = 0.14, which raises black to 0.14 and lowers white to 0.986.
        const float o = g.fade / 100 * 0.14f;
        x = (1 - 1.1f * o) * x + o;
    }
    return clamp01(x);
}

// Works on chroma C and hue h until the tints, which are added as (a, b) vectors. Later steps see
// the L, C and h already changed by earlier ones.
Float3 Grade::Prepared::colour(Float3 lab) const
{
    const Grade& g = g_;
    float L = lab.x;
    float a = lab.y;
    float b = lab.z;
    float C = std::sqrt(a * a + b * b);
    float h = std::atan2(b, a);
    if (g.hueShift != 0)
        h = ColorMath::pi * g.hueShift / 180 + h;

    // Almost grey colours have no meaningful hue to match against the bands.
    if (C > 0.0001f && hasHSL_) {
        float W = 0, Sh = 0, Ss = 0, Sl = 0;
        for (std::size_t i = 0; i < bands_.size(); ++i) {
            const float d = ColorMath::angleDiff(h, hslCentres[i]);
            // Gaussian weight by hue distance: 0.42 radians (about 24°) from a centre weighs about
            // 0.61.
            const float w = std::exp(d * d / -0.35279998f);
            W += w;
            Sh += w * bands_[i].x;
            Ss += w * bands_[i].y;
            Sl += w * bands_[i].z;
        }
        // Dividing by the total weight makes the result an average of the bands, so eight equal
        // sliders act at their full value at any hue.
        if (W > 0) {
            Sh /= W;
            Ss /= W;
            Sl /= W;
        }
        // gC fades the band effect in with chroma, so it does not start abruptly near grey; gL
        // does the same for the lightness change in dark colours.
        const float gC = smoothstep(0.01f, 0.07f, C);
        const float gL = smoothstep(0.0f, 0.25f, L);
        h = h + Sh / 100 * 0.52f * gC;
        // Held at 0 because a negative chroma would flip the colour to the opposite hue.
        C = C * std::max(Ss / 100 * gC + 1, 0.0f);
        // The first factor falls to 0 as L goes from 0.85 to 1, so white keeps its lightness.
        L = (1 - smoothstep(0.85f, 1.0f, L)) * (Sl / 100 * 0.14f * gC * gL) + L;
    }

    if (g.shadowSaturation != 1 || g.highlightSaturation != 1) {
        // The shadow weight 1 − s ends at L = 0.55, where the highlight weight k begins, so the
        // two never overlap.
        const float s = smoothstep(0.15f, 0.55f, L);
        const float k = smoothstep(0.55f, 0.92f, L);
        C = C * (1 + (g.shadowSaturation - 1) * (1 - s) + (g.highlightSaturation - 1) * k);
    }

    if (g.vibrance != 0) {
        const float v = g.vibrance / 100;
        float amount;
        if (v > 0) {
            const float u = ColorMath::angleDiff(h, 0.8203047f);
            const float skin = std::exp(u * u / -0.21780002f);
            const float low = smoothstep(0.03f, 0.2f, C);
            const float near = smoothstep(0.02f, 0.05f, C);
            // Pale colours gain most, and hues near 0.82 radians (about 47°) are held back. At
            // vibrance 100 the gain is 0.75 at very low chroma and 0.2625 from C = 0.2 up, which
            // falls to 0.105 right at the protected hue.
            amount = ((1 - low) * 0.65f + 0.35f) * (0.75f * v) * (1 - 0.6f * near * skin);
        } else {
            amount = 0.8f * v;
        }
        C = C * std::max(1 + amount, 0.0f);
    }

    if (g.saturation != 0)
        C = C * std::max(1 + g.saturation / 100, 0.0f);

    a = C * std::cos(h);
    b = C * std::sin(h);

    const bool tinted = g.shadowTintAmount > 0 || g.highlightTintAmount > 0;
    if (tinted) {
        // A balance of 100 moves both lightness ranges up by 0.2, giving more of the scale to the
        // shadow tint.
        const float beta = g.tintBalance / 100 * 0.2f;
        const float hi = smoothstep(0.38f + beta, 0.9f + beta, L);
        const float sh = 1 - smoothstep(0.12f + beta, 0.62f + beta, L);
        const float q = C / 0.14f;
        // Weakens the tint on colourful input: full strength on grey, half at C = 0.14.
        const float damp = 1 / (q * q + 1);
        a = a + damp * (sh * shadowTint_.x + hi * highlightTint_.x);
        b = b + damp * (sh * shadowTint_.y + hi * highlightTint_.y);
    }

    const float m = g.monochrome;
    if (m > 0) {
        Float3 lin = ColorMath::oklabToLinear({L, a, b});
        lin = {atLeastZero(lin.x), atLeastZero(lin.y), atLeastZero(lin.z)};
        const float Y = atLeastZero(dot(g.monoMix, lin));
        // The OKLab lightness of the grey with luminance Y, toward which L is blended by m.
        const float Lg = ColorMath::linearToOklab(Float3{Y, Y, Y}).x;
        L = (Lg - L) * m + L;
        a = a * (1 - m);
        b = b * (1 - m);
        // Scaling a and b by 1 − m also removed that share of the tint. It is added back here by
        // m, weighted by the new lightness, so a full monochrome is a grey carrying only the tint.
        if (tinted) {
            const float sh = 1 - smoothstep(0.12f, 0.62f, L);
            const float hi = smoothstep(0.38f, 0.9f, L);
            a = a + m * (sh * shadowTint_.x + hi * highlightTint_.x);
            b = b + m * (sh * shadowTint_.y + hi * highlightTint_.y);
        }
    }
    return {L, a, b};
}

Float3 Grade::Prepared::apply(Float3 c, bool includeBase) const
{
    return applyCurves(applyBeforeCurves(c, includeBase));
}

Float3 Grade::Prepared::applyBeforeCurves(Float3 c, bool includeBase) const
{
    if (includeBase)
        c = applyBase(c);
    Float3 lin = ColorMath::srgbToLinear(c);
    if (hasMixer_) {
        // Rows may hold negative weights, so the mixed channels are clamped at 0 before the later
        // conversions.
        lin = {atLeastZero(dot(rows_[0], lin)), atLeastZero(dot(rows_[1], lin)), atLeastZero(dot(rows_[2], lin))};
    }
    // With these stages off, the colour skips the OKLab round trip and the gamut map; mixer
    // results above 1 then stay until applyCurves clamps them.
    if (hasTone_ || hasColour_ || hasHSL_) {
        Float3 lab = ColorMath::linearToOklab(lin);
        if (hasTone_) {
            const float L = lab.x;
            const float toned = tone(L);
            float r = 1;
            // Near black the ratio would be unstable or divide by zero, so chroma is left alone
            // there.
            if (L > 0.02f)
                r = std::min(std::max(toned / L, 0.6f), 1.6f);
            // Chroma follows the lightness change only in part: L from 0.4 to 0.5 gives r = 1.25
            // and scales a and b by about 1.13.
            const float f = std::pow(r, 0.55f);
            lab = {toned, lab.y * f, lab.z * f};
        }
        if (hasColour_ || hasHSL_)
            lab = colour(lab);
        lin = ColorMath::gamutMapToSrgb(lab);
    }
    return ColorMath::linearToSrgb(lin);
}

// The master curve acts on each channel first, so the channel curves read its output. The final
// clamp is needed even without tables, since the earlier stages may leave values outside [0, 1].
Float3 Grade::Prepared::applyCurves(Float3 c) const
{
    if (master_) {
        c.x = lookup(*master_, c.x);
        c.y = lookup(*master_, c.y);
        c.z = lookup(*master_, c.z);
    }
    if (red_)
        c.x = lookup(*red_, c.x);
    if (green_)
        c.y = lookup(*green_, c.y);
    if (blue_)
        c.z = lookup(*blue_, c.z);
    return {clamp01(c.x), clamp01(c.y), clamp01(c.z)};
}

namespace {

// One body for both JSON types. A new field needs its key here and in decodeGrade, at its place in
// the declaration order, which ordered_json preserves.
template <class Json>
void encodeGrade(Json& j, const Grade& g)
{
    using strictjson::array;
    using strictjson::widen;
    // Built aside and moved in at the end: a throw while encoding must not leave `j` half made
    // (nlohmann's converting constructor would leak it).
    Json out = Json::object();
    out["exposure"] = widen(g.exposure);
    out["temperature"] = widen(g.temperature);
    out["tint"] = widen(g.tint);
    out["contrast"] = widen(g.contrast);
    out["highlights"] = widen(g.highlights);
    out["shadows"] = widen(g.shadows);
    out["whites"] = widen(g.whites);
    out["blacks"] = widen(g.blacks);
    out["brightness"] = widen(g.brightness);
    out["fade"] = widen(g.fade);
    out["saturation"] = widen(g.saturation);
    out["vibrance"] = widen(g.vibrance);
    out["hueShift"] = widen(g.hueShift);
    out["hsl"] = array<Json>(g.hsl);
    out["shadowTintHue"] = widen(g.shadowTintHue);
    out["shadowTintAmount"] = widen(g.shadowTintAmount);
    out["highlightTintHue"] = widen(g.highlightTintHue);
    out["highlightTintAmount"] = widen(g.highlightTintAmount);
    out["tintBalance"] = widen(g.tintBalance);
    out["curveMaster"] = Json(g.curveMaster);
    out["curveRed"] = Json(g.curveRed);
    out["curveGreen"] = Json(g.curveGreen);
    out["curveBlue"] = Json(g.curveBlue);
    out["shoulder"] = widen(g.shoulder);
    out["shadowSaturation"] = widen(g.shadowSaturation);
    out["highlightSaturation"] = widen(g.highlightSaturation);
    out["monochrome"] = widen(g.monochrome);
    out["monoMix"] = array<Json>(g.monoMix);
    out["mixer"] = array<Json>(g.mixer);
    j = std::move(out);
}

template <class Json>
void decodeGrade(const Json& j, Grade& out)
{
    using strictjson::key;
    using strictjson::readFloat;
    // Filled aside and moved out at the end, so a missing key or wrong type throws with `out`
    // unchanged.
    Grade g;
    g.exposure = readFloat(key(j, "exposure"));
    g.temperature = readFloat(key(j, "temperature"));
    g.tint = readFloat(key(j, "tint"));
    g.contrast = readFloat(key(j, "contrast"));
    g.highlights = readFloat(key(j, "highlights"));
    g.shadows = readFloat(key(j, "shadows"));
    g.whites = readFloat(key(j, "whites"));
    g.blacks = readFloat(key(j, "blacks"));
    g.brightness = readFloat(key(j, "brightness"));
    g.fade = readFloat(key(j, "fade"));
    g.saturation = readFloat(key(j, "saturation"));
    g.vibrance = readFloat(key(j, "vibrance"));
    g.hueShift = readFloat(key(j, "hueShift"));
    // Any length is accepted here, as for the mixer; Prepared later pads or cuts the lists to
    // eight bands and three rows.
    g.hsl = strictjson::readFloat3List(key(j, "hsl"));
    g.shadowTintHue = readFloat(key(j, "shadowTintHue"));
    g.shadowTintAmount = readFloat(key(j, "shadowTintAmount"));
    g.highlightTintHue = readFloat(key(j, "highlightTintHue"));
    g.highlightTintAmount = readFloat(key(j, "highlightTintAmount"));
    g.tintBalance = readFloat(key(j, "tintBalance"));
    from_json(key(j, "curveMaster"), g.curveMaster);
    from_json(key(j, "curveRed"), g.curveRed);
    from_json(key(j, "curveGreen"), g.curveGreen);
    from_json(key(j, "curveBlue"), g.curveBlue);
    g.shoulder = readFloat(key(j, "shoulder"));
    g.shadowSaturation = readFloat(key(j, "shadowSaturation"));
    g.highlightSaturation = readFloat(key(j, "highlightSaturation"));
    g.monochrome = readFloat(key(j, "monochrome"));
    g.monoMix = strictjson::readFloat3(key(j, "monoMix"));
    g.mixer = strictjson::readFloat3List(key(j, "mixer"));
    out = std::move(g);
}

} // namespace

void to_json(nlohmann::json& j, const Grade& grade) { encodeGrade(j, grade); }
void to_json(nlohmann::ordered_json& j, const Grade& grade) { encodeGrade(j, grade); }
void from_json(const nlohmann::json& j, Grade& grade) { decodeGrade(j, grade); }
void from_json(const nlohmann::ordered_json& j, Grade& grade) { decodeGrade(j, grade); }

} // namespace ardenhue
