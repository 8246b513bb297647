// The style model: a small fixed network that estimates from a picture's samples how it was
// graded (a lightness shift and tint per lightness zone, a saturation change, and its evidence).
#pragma once

#include "Ardenhue/Learning/Sample.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardenhue {

struct StyleEstimate {
    /// One per lightness zone (centres L = 0.1, 0.3, 0.5, 0.7, 0.9): (lightness, a, b) shift.
    std::vector<Float3> shifts;
    float saturation = 0; ///< global saturation change, −0.8…0.55
    float evidence = 0;   ///< 0…1

    enum class ModelError { invalidWeights };
    /// Thrown for a `ModelError`.
    class ModelFailure : public std::exception {
    public:
        ModelError error() const noexcept { return ModelError::invalidWeights; }
        const char* what() const noexcept override;
    };

    /// The eight arrays of the network: input means and scales, then weights and biases of the
    /// three layers (rows are output units).
    using Weights = std::array<std::vector<float>, 8>;
    static constexpr std::array<std::uint32_t, 8> weightCounts = {174, 174, 13920, 80, 3840, 48, 768, 16};
    /// Size of the decoded blob: eight counts and 19,020 floats.
    static constexpr std::size_t blobBytes = 76112;
    static constexpr std::size_t minimumSamples = 1024;

    /// The built-in weights, decoded once per process on first use (thread-safe); a decoding
    /// failure is kept and thrown again on every call.
    static const Weights& weights();

    /// Base64 text (line breaks ignored) → the eight arrays; throws `ModelFailure` unless the
    /// data is exactly the blob's form, every value finite and every scale positive.
    static Weights decode(std::string_view text);
    /// The inverse of `decode`: the blob as base64 in lines of 112 characters joined by "\n".
    static std::string encode(const Weights& weights);

    /// Nothing below 1024 samples; otherwise the estimate from the built-in weights.
    static std::optional<StyleEstimate> predict(const std::vector<Sample>& samples, float quality);
    /// The same with the given weights.
    static std::optional<StyleEstimate> predict(const std::vector<Sample>& samples, float quality,
                                                const Weights& weights);
    /// The raw 16 network outputs for a measured signal (no clamps); used by the trainer.
    static std::array<float, 16> network(const std::vector<float>& signal, const Weights& weights,
                                         float* outlierRate = nullptr);

    /// The lightness shift at lightness L, interpolated between the zones.
    float light(float lightness) const;

    friend bool operator==(const StyleEstimate&, const StyleEstimate&) = default;
};

} // namespace ardenhue
