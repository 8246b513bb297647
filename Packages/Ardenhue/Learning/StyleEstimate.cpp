/*
 * Estimates a picture's style, as five zone shifts, a saturation change and an evidence factor,
 * with a small fixed neural network. predict turns the samples into 174 inputs, runs network
 * through layers of 80, 48 and 16 values, and limits the outputs before storing them. The weights
 * come from base64 text that decode checks and weights caches; encode writes the same layout. Too
 * few samples give an empty result, while unusable weights or outputs throw ModelFailure. light
 * then reads the lightness shift at a given L from a finished estimate.
 */
#include "Ardenhue/Learning/StyleEstimate.hpp"

#include "Ardenhue/Learning/StyleModelData.hpp"
#include "Ardenhue/Learning/StyleSignal.hpp"
#include "Ardenhue/Learning/ZonePosition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace ardenhue {

const char* StyleEstimate::ModelFailure::what() const noexcept
{
    return "The style model’s weights are invalid.";
}

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for anything outside the alphabet, including "=" and line breaks, so decode strips
// newlines beforehand.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict standard base64: length a multiple of four, only the alphabet, "=" padding at the end.
std::optional<std::vector<std::uint8_t>> decodeBase64(const std::string& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int value;
            // Padding is accepted just in the third and fourth place of the last group; elsewhere
            // "=" fails the alphabet lookup.
            if (c == '=' && last && k >= 2) {
                value = 0;
                ++padding;
            } else {
                // A normal character after padding, as in "AB=C", is rejected.
                if (padding > 0)
                    return std::nullopt;
                value = base64Value(c);
                if (value < 0)
                    return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Four characters carry 24 bits, and each "=" drops one byte from the end: "TQ==" yields
        // the single byte 77.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

// Assembles the bytes lowest first, so the result does not depend on the machine's byte order.
// writeU32 is the inverse.
std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void writeU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

float smooth(float t)
{
    const float c = std::clamp(t, 0.0f, 1.0f);
    return c * c * (3.0f - 2.0f * c);
}

// Negative values keep a tenth of their size: -2 becomes -0.2.
float leaky(float o) { return o > 0 ? o : 0.1f * o; }

} // namespace

StyleEstimate::Weights StyleEstimate::decode(std::string_view text)
{
    std::string joined;
    joined.reserve(text.size());
    for (char c : text)
        if (c != '\n')
            joined.push_back(c);
    const auto data = decodeBase64(joined);
    // The exact size is settled here because the pointer reads below do no bounds checks.
    if (!data || data->size() != blobBytes)
        throw ModelFailure();
    const std::uint8_t* p = data->data();
    // The blob starts with eight 32-bit array lengths, 32 bytes in total, which must match the
    // expected layout.
    for (std::size_t k = 0; k < 8; ++k)
        if (readU32(p + 4 * k) != weightCounts[k])
            throw ModelFailure();
    p += 32;
    Weights weights;
    for (std::size_t k = 0; k < 8; ++k) {
        weights[k].resize(weightCounts[k]);
        for (std::size_t i = 0; i < weightCounts[k]; ++i) {
            const std::uint32_t bits = readU32(p);
            p += 4;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Array 1 holds the divisors that network uses to scale its inputs, so its values must
            // be above zero. Other arrays need only be finite.
            if (!std::isfinite(value) || (k == 1 && !(value > 0)))
                throw ModelFailure();
            weights[k][i] = value;
        }
    }
    return weights;
}

std::string StyleEstimate::encode(const Weights& weights)
{
    std::vector<std::uint8_t> data;
    data.reserve(blobBytes);
    // Writes the actual lengths without checking them; decode refuses the text if they differ from
    // weightCounts.
    for (std::size_t k = 0; k < 8; ++k)
        writeU32(data, static_cast<std::uint32_t>(weights[k].size()));
    for (const auto& array : weights)
        for (float value : array) {
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            writeU32(data, bits);
        }
    std::string text;
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break is written before the next character, so the text does not end in a newline.
        // As 112 is a multiple of four, no group is split.
        if (column == 112) {
            text.push_back('\n');
            column = 0;
        }
        text.push_back(c);
        ++column;
    };
    // A final group of one or two bytes is filled with zero bits and marked with "==" or "=".
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::size_t left = data.size() - i;
        const std::uint32_t group = std::uint32_t(data[i]) << 16 | (left > 1 ? std::uint32_t(data[i + 1]) << 8 : 0)
            | (left > 2 ? std::uint32_t(data[i + 2]) : 0);
        put(alphabet[group >> 18 & 63]);
        put(alphabet[group >> 12 & 63]);
        put(left > 1 ? alphabet[group >> 6 & 63] : '=');
        put(left > 2 ? alphabet[group & 63] : '=');
    }
    return text;
}

const StyleEstimate::Weights& StyleEstimate::weights()
{
    // Storing the failure as a value makes the static initialisation complete, so decoding runs
    // once and later calls throw the same failure. If the exception left the initialiser, each
    // call would decode again.
    static const std::variant<Weights, ModelFailure> stored = []() -> std::variant<Weights, ModelFailure> {
        try {
            return decode(styleModelText());
        } catch (const ModelFailure& failure) {
            return failure;
        }
    }();
    if (const auto* failure = std::get_if<ModelFailure>(&stored))
        throw *failure;
    return std::get<Weights>(stored);
}

std::array<float, 16> StyleEstimate::network(const std::vector<float>& x, const Weights& w, float* outlierRate)
{
    // The remaining arrays are read with fixed strides and are not checked here, so callers must
    // pass weights of the matching layout.
    if (x.size() != w[0].size() || w[0].size() != 174)
        throw ModelFailure();
    std::array<float, 174> input;
    float excess = 0;
    for (std::size_t k = 0; k < 174; ++k) {
        const float z = (x[k] - w[0][k]) / w[1][k];
        input[k] = std::clamp(z, -3.0f, 3.0f);
        // Uses z before clamping: z = 5 enters the network as 3 but adds 3 to the excess, which
        // becomes the outlier rate when averaged over the inputs.
        excess += std::max(std::fabs(z) - 2.0f, 0.0f);
    }
    std::array<float, 80> h1;
    for (std::size_t j = 0; j < 80; ++j) {
        float sum = 0;
        // Weight matrices are stored row by row, one row of input weights per output unit.
        const float* row = w[2].data() + j * 174;
        for (std::size_t i = 0; i < 174; ++i)
            sum += input[i] * row[i];
        h1[j] = leaky(w[3][j] + sum);
    }
    std::array<float, 48> h2;
    for (std::size_t j = 0; j < 48; ++j) {
        float sum = 0;
        const float* row = w[4].data() + j * 80;
        for (std::size_t i = 0; i < 80; ++i)
            sum += h1[i] * row[i];
        h2[j] = leaky(w[5][j] + sum);
    }
    std::array<float, 16> out;
    for (std::size_t j = 0; j < 16; ++j) {
        float sum = 0;
        const float* row = w[6].data() + j * 48;
        for (std::size_t i = 0; i < 48; ++i)
            sum += h2[i] * row[i];
        // No leaky step in the last layer, so negative outputs keep their full size.
        out[j] = w[7][j] + sum;
    }
    if (outlierRate)
        *outlierRate = excess / static_cast<float>(x.size());
    return out;
}

std::optional<StyleEstimate> StyleEstimate::predict(const std::vector<Sample>& samples, float quality)
{
    // Tested before weights() is called, so a picture with too few samples gets an empty result
    // even if the model cannot be decoded.
    if (samples.size() < minimumSamples)
        return std::nullopt;
    return predict(samples, quality, weights());
}

std::optional<StyleEstimate> StyleEstimate::predict(const std::vector<Sample>& samples, float quality,
                                                    const Weights& w)
{
    if (samples.size() < minimumSamples)
        return std::nullopt;
    std::vector<Float3> colours;
    std::vector<float> sampleWeights;
    colours.reserve(samples.size());
    sampleWeights.reserve(samples.size());
    for (const Sample& s : samples) {
        colours.push_back(s.lab);
        sampleWeights.push_back(static_cast<float>(s.weight));
    }
    const std::vector<float> x = StyleSignal::measure(colours, sampleWeights);
    float omega = 0;
    const std::array<float, 16> out = network(x, w, &omega);
    // Must come before the clamps below, which would turn an infinity into an ordinary limit value
    // and let NaN through.
    for (float o : out)
        if (!std::isfinite(o))
            throw ModelFailure();

    StyleEstimate estimate;
    estimate.saturation = std::clamp(out[15], -0.8f, 0.55f);
    float mu = 0;
    for (int z = 0; z < 5; ++z) {
        // Outputs 0 to 14 are (L, a, b) triples, one per zone; output 15 is the saturation.
        const float L = std::clamp(out[3 * z], -0.085f, 0.085f);
        float a = out[3 * z + 1];
        float b = out[3 * z + 2];
        const float length = std::sqrt(a * a + b * b);
        if (length >= 1e-9f) {
            // Limits the length of the (a, b) shift and keeps its direction: (0.13, 0) becomes
            // (0.065, 0). The test above avoids dividing by zero.
            const float factor = std::min(0.065f / length, 1.0f);
            a *= factor;
            b *= factor;
        }
        estimate.shifts.push_back(Float3{L, a, b});
        mu += std::sqrt(L * L + a * a + b * b + 0.0025f * (estimate.saturation * estimate.saturation));
    }
    mu /= 5.0f;
    // Evidence rises from 0.63 to 1.15 as the mean change mu goes from 0.01 to 0.031. An outlier
    // rate of 0.12 or less costs nothing, while 0.6 or more leaves a fifth. Quality counts in full
    // from about 0.71.
    estimate.evidence = (0.63f + 0.52f * smooth((mu - 0.01f) / 0.021f)) * (1.0f - 0.8f * smooth((omega - 0.12f) / 0.48f))
        * std::clamp(1.4f * quality, 0.0f, 1.0f);
    return estimate;
}

float StyleEstimate::light(float L) const
{
    if (shifts.size() < 5)
        std::abort();
    const ZonePosition zone = zonePosition(L);
    const float v = shifts[zone.index][0] + zone.fraction * (shifts[zone.index + 1][0] - shifts[zone.index][0]);
    // Towards black the shift fades into e, which is not negative, so L = 0 is not darkened. With
    // v = -0.04 and e = 0, L = 0.05 gives -0.02.
    if (L < 0.1f) {
        const float e = std::max(shifts[0][0], 0.0f);
        return e + (v - e) * 10.0f * L;
    }
    // The mirror case: at L = 1 the shift equals e, which is at most 0, so white is not lifted.
    if (L > 0.9f) {
        const float e = std::min(shifts[4][0], 0.0f);
        return v + (e - v) * 10.0f * (L - 0.9f);
    }
    return v;
}

} // namespace ardenhue
